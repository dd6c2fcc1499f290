;(function () {
  const bridge = window.__CAIRN__
  const callbacks = new Map()

  function uid() {
    return window.crypto.getRandomValues(new Uint32Array(1))[0]
  }

  function transformCallback(callback, once) {
    const id = uid()
    callbacks.set(id, function (data) {
      if (once) callbacks.delete(id)
      return callback && callback(data)
    })
    return id
  }

  function unregisterCallback(id) {
    callbacks.delete(id)
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id)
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
      for (const send of queued.splice(0)) send()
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
        queued.push(send)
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
