;(function () {
  'use strict'
  Object.defineProperty(window.__CAIRN__, 'metadata', {
    value: {
      currentWindow: { label: __TEMPLATE_window_label__ },
      currentWebview: { label: __TEMPLATE_webview_label__ }
    }
  })
})()
