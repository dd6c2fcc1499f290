;(function () {
  Object.defineProperty(window.__CAIRN__, 'ipc', {
    value: Object.freeze(function (message) {
      window.__CAIRN__.postMessage(message)
    })
  })
})()
