;(function () {
  'use strict'
  const osName = __TEMPLATE_os_name__
  const minimum = 0.2
  const maximum = 10
  const step = 0.2
  let zoom = 1

  function setZoom(value) {
    zoom = Math.min(maximum, Math.max(minimum, value))
    window.__CAIRN__.invoke('plugin:webview|set_webview_zoom', { value: zoom })
  }

  window.addEventListener('keydown', function (event) {
    if (!(osName === 'macos' ? event.metaKey : event.ctrlKey)) return
    if (event.key === '-') setZoom(zoom - step)
    else if (event.key === '=' || event.key === '+') setZoom(zoom + step)
    else if (event.key === '0') setZoom(1)
  })
  window.addEventListener(
    'mousewheel',
    function (event) {
      if (!event.ctrlKey) return
      event.preventDefault()
      setZoom(event.deltaY < 0 ? zoom + step : zoom - step)
    },
    { passive: false }
  )
})()
