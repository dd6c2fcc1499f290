;(function () {
  'use strict'
  const bridge = window.__CAIRN__
  // Taken before any script of the page runs, like everything the invoke script uses.
  const call = Function.prototype.call
  const uncurry = (fn) => call.bind(fn)
  const Promise = window.Promise
  const Uint32Array = window.Uint32Array
  const setTimeout = window.setTimeout
  const encodeURIComponent = window.encodeURIComponent
  const crypto = window.crypto
  const getRandomValues = uncurry(Crypto.prototype.getRandomValues)
  const mapGet = uncurry(Map.prototype.get)
  const mapSet = uncurry(Map.prototype.set)
  const mapDelete = uncurry(Map.prototype.delete)
  const callbacks = new Map()

  // Random ids drawn 64 at a time: one call into the engine's crypto per 32 invokes.
  const ids = new Uint32Array(64)
  let nextId = ids.length
  function uid() {
    if (nextId === ids.length) {
      getRandomValues(crypto, ids)
      nextId = 0
    }
    return ids[nextId++]
  }

  function transformCallback(callback, once) {
    const id = uid()
    mapSet(callbacks, id, function (data) {
      if (once) mapDelete(callbacks, id)
      return callback && callback(data)
    })
    return id
  }

  function unregisterCallback(id) {
    mapDelete(callbacks, id)
  }

  function runCallback(id, data) {
    const callback = mapGet(callbacks, id)
    if (callback) {
      callback(data)
    } else {
      console.warn(
        `[Cairn] No callback with id ${id}. This can happen when the page was reloaded while native code was still running an asynchronous operation.`
      )
    }
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    return `${protocol}://localhost/${encodeURIComponent(filePath)}`
  }

  // Calls made before the ipc member exists wait here; one poll loop serves them all.
  const queued = []
  let polling = false
  function runQueuedWhenIpcReady() {
    if ('ipc' in bridge) {
      const sends = queued.length
      for (let i = 0; i < sends; i++) queued[i]()
      queued.length = 0
    } else {
      setTimeout(runQueuedWhenIpcReady, 50)
    }
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise(function (resolve, reject) {
      const callback = transformCallback(function (result) {
        resolve(result)
        unregisterCallback(error)
      }, true)
      const error = transformCallback(function (failure) {
        reject(failure)
        unregisterCallback(callback)
      }, true)
      const send = function () {
        bridge.ipc({ cmd, callback, error, payload, options })
      }
      if ('ipc' in bridge) {
        send()
      } else {
        queued[queued.length] = send
        if (!polling) {
          polling = true
          runQueuedWhenIpcReady()
        }
      }
    })
  }

  Object.defineProperty(bridge, 'convertFileSrc', { value: convertFileSrc })
  Object.defineProperty(bridge, 'transformCallback', { value: transformCallback })
  Object.defineProperty(bridge, 'unregisterCallback', { value: unregisterCallback })
  Object.defineProperty(bridge, 'runCallback', { value: runCallback })
  Object.defineProperty(bridge, 'callbacks', { value: callbacks })
  Object.defineProperty(bridge, 'invoke', { value: invoke })
})()
