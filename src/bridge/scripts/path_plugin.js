;(function () {
  'use strict'
  Object.defineProperty(window.__CAIRN__.plugins, 'path', {
    value: { sep: __TEMPLATE_sep__, delimiter: __TEMPLATE_delimiter__ }
  })
})()
