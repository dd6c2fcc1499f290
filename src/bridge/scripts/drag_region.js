;(function () {
  'use strict'
  const osName = __TEMPLATE_os_name__
  const attribute = 'data-cairn-drag-region'
  const clickableTags = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY'])
  const clickableRoles = new Set([
    'button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'
  ])

  function isClickable(element) {
    // HTML tag names come upper-cased, SVG and MathML ones as written.
    if (clickableTags.has(element.tagName.toUpperCase())) return true
    const editable = element.getAttribute('contenteditable')
    if (editable !== null && editable !== 'false') return true
    const tabindex = element.getAttribute('tabindex')
    if (tabindex !== null && tabindex !== '-1') return true
    return clickableRoles.has(element.getAttribute('role'))
  }

  // The press's own element is the path's first: event.target is retargeted to the shadow host
  // when the press lands inside a shadow root.
  function isDragRegion(event) {
    let innermost = null
    for (const element of event.composedPath()) {
      if (!(element instanceof Element)) continue
      if (innermost === null) innermost = element
      const value = element.getAttribute(attribute)
      if (value === null) {
        if (isClickable(element)) return false
        continue
      }
      if (value === 'false') return false
      if (value === 'deep') return true
      if (value === '' || value === 'true') return element === innermost
    }
    return false
  }

  function invokeWindow(command) {
    window.__CAIRN__.invoke('plugin:window|' + command).catch(function () {})
  }

  // On macOS a double click maximises on release, and moving in between cancels it.
  let pressX = 0
  let pressY = 0
  document.addEventListener('mousedown', function (event) {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return
    if (!isDragRegion(event)) return
    if (osName === 'macos' && event.detail === 2) {
      pressX = event.clientX
      pressY = event.clientY
      return
    }
    event.preventDefault()
    event.stopImmediatePropagation()
    invokeWindow(event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging')
  })
  if (osName === 'macos') {
    document.addEventListener('mouseup', function (event) {
      if (event.button !== 0 || event.detail !== 2) return
      if (event.clientX !== pressX || event.clientY !== pressY) return
      if (isDragRegion(event)) invokeWindow('internal_toggle_maximize')
    })
  }
})()
