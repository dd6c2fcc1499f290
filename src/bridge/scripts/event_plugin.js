;(function () {
  'use strict'
  function unregisterListener(event, eventId) {
    const registry = window['__internal_unstable_listeners_object_id__']
    const listeners = registry && registry[event]
    if (listeners) window.__CAIRN__.unregisterCallback(listeners[eventId].handlerId)
  }
  Object.defineProperty(window, '__CAIRN_EVENTS__', { value: { unregisterListener } })
})()
