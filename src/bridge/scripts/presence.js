'use strict'
Object.defineProperty(window, 'isCairn', { value: true })
if (!('__CAIRN__' in window)) {
  Object.defineProperty(window, '__CAIRN__', { value: { plugins: {} } })
}
