;(function () {
  'use strict'
  const postMessage = window.__CAIRN__.postMessage
  Object.defineProperty(window.__CAIRN__, 'ipc', {
    value: Object.freeze(function (message) {
      postMessage(message)
    })
  })
})()
