;(function () {
  'use strict'
  function deepFreeze(value) {
    for (const name of Object.getOwnPropertyNames(value)) {
      const member = value[name]
      if (member && typeof member === 'object') deepFreeze(member)
    }
    return Object.freeze(value)
  }
  Object.defineProperty(window.__CAIRN__, 'ipcPattern', { value: deepFreeze(__TEMPLATE_pattern__) })
})()
