;(function () {
  // Held here only: page code can read neither this closure nor its source through the bridge.
  const invokeKey = __TEMPLATE_invoke_key__
  const bridge = window.__CAIRN__
  let customProtocolIpcFailed = false

  function toIpcValue(_key, value) {
    if (value instanceof Map) return Object.fromEntries(value.entries())
    if (value instanceof Uint8Array) return Array.from(value)
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value))
    if (value !== null && typeof value === 'object' && typeof value.__CAIRN_TO_IPC__ === 'function') {
      return value.__CAIRN_TO_IPC__()
    }
    return value
  }

  function encode(payload) {
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
      return { contentType: 'application/octet-stream', data: payload }
    }
    if (Array.isArray(payload)) {
      return { contentType: 'application/octet-stream', data: Uint8Array.from(payload) }
    }
    return { contentType: 'application/json', data: JSON.stringify(payload, toIpcValue) }
  }

  function readBody(response) {
    const contentType = (response.headers.get('content-type') || '').split(',')[0]
    if (contentType === 'application/json') return response.json()
    if (contentType === 'text/plain') return response.text()
    return response.arrayBuffer()
  }

  function sendOverPostMessage(message) {
    const options = Object.assign({}, message.options, {
      customProtocolIpcBlocked: customProtocolIpcFailed
    })
    if (options.headers instanceof Headers) {
      options.headers = Object.fromEntries(options.headers.entries())
    }
    const call = {
      cmd: message.cmd,
      callback: message.callback,
      error: message.error,
      payload: message.payload,
      options: options,
      __CAIRN_INVOKE_KEY__: invokeKey
    }
    window.ipc.postMessage(JSON.stringify(call, toIpcValue))
  }

  function sendOverCustomProtocol(message) {
    const { cmd, callback, error, payload, options } = message
    const { contentType, data } = encode(payload)
    const headers = new Headers((options && options.headers) || {})
    headers.set('Content-Type', contentType)
    headers.set('Cairn-Callback', callback)
    headers.set('Cairn-Error', error)
    headers.set('Cairn-Invoke-Key', invokeKey)
    fetch(bridge.convertFileSrc(cmd, 'ipc'), { method: 'POST', body: data, headers: headers })
      .then((response) => {
        const id = response.headers.get('Cairn-Response') === 'ok' ? callback : error
        return readBody(response).then((value) => [id, value])
      })
      .then(
        ([id, value]) => bridge.runCallback(id, value),
        (e) => {
          console.warn(
            'The ipc custom protocol failed, Cairn will use the postMessage interface instead',
            e
          )
          customProtocolIpcFailed = true
          sendOverPostMessage(message)
        }
      )
  }

  function postMessage(message) {
    if (customProtocolIpcFailed) sendOverPostMessage(message)
    else sendOverCustomProtocol(message)
  }

  Object.defineProperty(bridge, 'postMessage', { value: postMessage })
})()
