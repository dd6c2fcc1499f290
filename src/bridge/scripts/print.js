;(function () {
  'use strict'
  window.print = function () {
    return window.__CAIRN__.invoke('plugin:webview|print')
  }
})()
