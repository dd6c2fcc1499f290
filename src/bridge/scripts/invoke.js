;(function () {
  'use strict'
  // The key of this launch. It lives in this closure only, and no function the page can reach
  // contains it: it leaves through the two transports below, and through nothing else.
  const invokeKey = __TEMPLATE_invoke_key__
  const bridge = window.__CAIRN__
  let customProtocolIpcFailed = false
  // The webview's calling function, where the shell's webview has one: calls with answers,
  // bytes as bytes, and no script evaluated for an answer. Taken and removed before any script
  // of the page runs.
  const callFunctionName = __TEMPLATE_call_function__
  const callShell = window[callFunctionName]
  delete window[callFunctionName]
  let callFailed = typeof callShell !== 'function'

  // Every primitive a call goes through is taken now: these scripts run at document start,
  // before any script of the page, so what is taken here is the engine's own. A page that later
  // replaces fetch, Headers, JSON, Object or Promise methods sees its own calls, never the key.
  const call = Function.prototype.call
  const uncurry = (fn) => call.bind(fn)
  const fetch = window.fetch
  const Headers = window.Headers
  const ArrayBuffer = window.ArrayBuffer
  const Uint8Array = window.Uint8Array
  const Map = window.Map
  const String = window.String
  const encodeURIComponent = window.encodeURIComponent
  const isView = ArrayBuffer.isView
  const isArray = Array.isArray
  const arrayFrom = Array.from
  const create = Object.create
  const assign = Object.assign
  const fromEntries = Object.fromEntries
  const stringify = JSON.stringify
  const mapEntries = uncurry(Map.prototype.entries)
  const headersForEach = uncurry(Headers.prototype.forEach)
  const headersGet = uncurry(Headers.prototype.get)
  const responseHeaders = uncurry(Object.getOwnPropertyDescriptor(Response.prototype, 'headers').get)
  const responseJson = uncurry(Response.prototype.json)
  const responseText = uncurry(Response.prototype.text)
  const responseArrayBuffer = uncurry(Response.prototype.arrayBuffer)
  const then = uncurry(Promise.prototype.then)
  const indexOf = uncurry(String.prototype.indexOf)
  const slice = uncurry(String.prototype.slice)
  const postToShell = window.ipc && window.ipc.postMessage
  const getPrototypeOf = Object.getPrototypeOf
  const getter = (proto, name) => uncurry(Object.getOwnPropertyDescriptor(proto, name).get)
  const typedArray = getPrototypeOf(Uint8Array.prototype)
  const typedArrayBuffer = getter(typedArray, 'buffer')
  const typedArrayOffset = getter(typedArray, 'byteOffset')
  const typedArrayLength = getter(typedArray, 'byteLength')
  const DataView = window.DataView
  const dataViewBuffer = getter(DataView.prototype, 'buffer')
  const dataViewOffset = getter(DataView.prototype, 'byteOffset')
  const dataViewLength = getter(DataView.prototype, 'byteLength')
  // The key's member of a call's text, added to the encoded text last (see keyedText).
  const invokeKeyMember = '"__CAIRN_INVOKE_KEY__":' + stringify(invokeKey)

  function toIpcValue(_key, value) {
    if (value instanceof Map) return fromEntries(mapEntries(value))
    if (value instanceof Uint8Array) return arrayFrom(value)
    if (value instanceof ArrayBuffer) return arrayFrom(new Uint8Array(value))
    if (value !== null && typeof value === 'object' && typeof value.__CAIRN_TO_IPC__ === 'function') {
      return value.__CAIRN_TO_IPC__()
    }
    return value
  }

  // The key joins the text after it is encoded, so that no replacer, toJSON or getter of the
  // page holds it, and last, so that a member of the same name in the call cannot displace it.
  function keyedText(call) {
    const text = stringify(call, toIpcValue)
    return slice(text, 0, -1) + ',' + invokeKeyMember + '}'
  }

  function encode(payload) {
    if (payload instanceof ArrayBuffer || isView(payload)) {
      return { contentType: 'application/octet-stream', data: payload }
    }
    if (isArray(payload)) {
      return { contentType: 'application/octet-stream', data: new Uint8Array(payload) }
    }
    return { contentType: 'application/json', data: stringify(payload, toIpcValue) }
  }

  function readBody(response) {
    const contentType = headersGet(responseHeaders(response), 'content-type') || ''
    const comma = indexOf(contentType, ',')
    const essence = comma < 0 ? contentType : slice(contentType, 0, comma)
    if (essence === 'application/json') return responseJson(response)
    if (essence === 'text/plain') return responseText(response)
    return responseArrayBuffer(response)
  }

  // Objects without a prototype: nothing the page defines on Object.prototype is consulted when
  // the engine reads them.
  function plainHeaders(headers) {
    const out = create(null)
    headersForEach(headers, function (value, name) {
      out[name] = value
    })
    return out
  }

  function sendOverPostMessage(message) {
    if (typeof postToShell !== 'function') throw new Error('the shell cannot receive messages from this page')
    const options = assign(create(null), message.options, {
      customProtocolIpcBlocked: customProtocolIpcFailed
    })
    if (options.headers instanceof Headers) options.headers = plainHeaders(options.headers)
    const posted = create(null)
    posted.cmd = message.cmd
    posted.callback = message.callback
    posted.error = message.error
    // A binary payload goes beside the text as bytes, as on the custom scheme.
    const payload = message.payload
    const binary = payload instanceof ArrayBuffer || isView(payload) || isArray(payload)
    posted.payload = binary ? null : payload
    posted.options = options
    const withKey = keyedText(posted)
    if (binary) postToShell(withKey, isArray(payload) ? new Uint8Array(payload) : bytesOf(payload))
    else postToShell(withKey)
  }

  function fallBack(message, e) {
    console.warn('The ipc custom protocol failed, Cairn will use the postMessage interface instead', e)
    customProtocolIpcFailed = true
    sendOverPostMessage(message)
  }

  function sendOverCustomProtocol(message) {
    const callback = message.callback
    const error = message.error
    const options = message.options
    const url = 'ipc://localhost/' + encodeURIComponent(message.cmd)
    const body = encode(message.payload)
    // The caller's headers (as Headers reads them, lower-cased), then the bridge's, which replace
    // any of the same name. The key goes in last, once no code of the page is left to run.
    const own = options && options.headers
    const headers = own ? plainHeaders(new Headers(own)) : create(null)
    headers['content-type'] = body.contentType
    headers['cairn-callback'] = String(callback)
    headers['cairn-error'] = String(error)
    headers['cairn-invoke-key'] = invokeKey
    const init = create(null)
    init.method = 'POST'
    init.body = body.data
    init.headers = headers
    then(
      fetch(url, init),
      function (response) {
        try {
          const id = headersGet(responseHeaders(response), 'Cairn-Response') === 'ok' ? callback : error
          then(
            readBody(response),
            function (value) {
              bridge.runCallback(id, value)
            },
            function (e) {
              fallBack(message, e)
            }
          )
        } catch (e) {
          fallBack(message, e)
        }
      },
      function (e) {
        fallBack(message, e)
      }
    )
  }

  // The bytes of a binary payload as the calling function takes them: an ArrayBuffer or a
  // Uint8Array, read through the engine's own accessors.
  function bytesOf(payload) {
    if (payload instanceof ArrayBuffer || payload instanceof Uint8Array) return payload
    if (payload instanceof DataView) {
      return new Uint8Array(dataViewBuffer(payload), dataViewOffset(payload), dataViewLength(payload))
    }
    return new Uint8Array(typedArrayBuffer(payload), typedArrayOffset(payload), typedArrayLength(payload))
  }

  // Returns false when the calling function refused the call; a fault of the payload's encoding
  // is the page's and goes to the caller, as on the custom scheme.
  function sendOverCall(message) {
    const callback = message.callback
    const error = message.error
    const body = encode(message.payload)
    let data = body.contentType === 'application/json' ? body.data : bytesOf(body.data)
    // The shell refuses a call without a payload, as it does a posted one.
    if (data === undefined) data = ''
    const head = create(null)
    head.cmd = message.cmd
    head.callback = callback
    head.error = error
    const options = assign(create(null), message.options)
    if (options.headers instanceof Headers) options.headers = plainHeaders(options.headers)
    head.options = options
    const text = keyedText(head)
    try {
      callShell(text, data, function (ok, value) {
        bridge.runCallback(ok ? callback : error, value)
      })
      return true
    } catch (e) {
      console.warn('The shell\'s calling function failed, Cairn will use the ipc custom protocol instead', e)
      callFailed = true
      return false
    }
  }

  function postMessage(message) {
    if (!callFailed && sendOverCall(message)) return
    if (customProtocolIpcFailed) sendOverPostMessage(message)
    else sendOverCustomProtocol(message)
  }

  Object.defineProperty(bridge, 'postMessage', { value: postMessage })
})()
