// Scenarios of the hostile-page tests, run by the dashboard page (window.SCENARIO names one;
// window.FRAMES is the origin of the frames it embeds). Each posts what it saw to
// /__results__/<name>. Frame pages are served by the test itself.

function report(name, value) {
  return fetch('/__results__/' + name, { method: 'POST', body: JSON.stringify(value) })
}

function settle(promise) {
  return promise.then(
    (value) => ({ ok: value }),
    (error) => ({ error: String(error && error.message !== undefined ? error.message : error) })
  )
}

function nested(depth) {
  let value = 0
  for (let i = 0; i < depth; i++) value = [value]
  return value
}

const scenarios = {}

// A frame of another origin posts a message nested 200,000 levels deep; the page then sends a
// body as deep over the custom scheme, and payloads at and past the bound through invoke. Each
// fails alone, and the next calls are answered.
scenarios.deep = async function () {
  const bridge = window.__CAIRN__
  const out = {}
  const consoleErrors = []
  let sawError
  const errorSeen = new Promise((resolve) => (sawError = resolve))
  const realError = console.error
  console.error = function (...args) {
    consoleErrors.push(args.map(String).join(' '))
    sawError()
    return realError.apply(console, args)
  }
  const frame = document.createElement('iframe')
  frame.src = window.FRAMES + '/deep-frame'
  document.body.appendChild(frame)
  // The shell reports a posted text it cannot read in this page's console.
  await errorSeen
  out.frameConsole = consoleErrors.slice()
  out.afterFrame = await settle(bridge.invoke('plugin:e2e|echo', { value: 'after the frame' }))
  // The engine's own JSON.stringify gives up long before 200,000 levels, so the body is
  // written out and sent with the key the test handed this page.
  const deepBody = '{"value":' + '['.repeat(200000) + ']'.repeat(200000) + '}'
  out.deepBody = await fetch('ipc://localhost/plugin%3Ae2e%7Cecho', {
    method: 'POST',
    body: deepBody,
    headers: { 'Content-Type': 'application/json', 'Cairn-Callback': '1', 'Cairn-Error': '2', 'Cairn-Invoke-Key': window.KEY }
  }).then(async (response) => ({ status: response.status, text: await response.text() }))
  // Through invoke: the body nests one level more than its payload's "value".
  out.pastBound = await settle(bridge.invoke('plugin:e2e|echo', { value: nested(128) }))
  out.atBound = await settle(bridge.invoke('plugin:e2e|echo', { value: nested(127) }).then((v) => JSON.stringify(v).length))
  out.afterPayload = await settle(bridge.invoke('plugin:e2e|echo', { value: 'after the payload' }))
  await report('deep', out)
}

// Frames post a granted command with the key, answered through callbacks of this page: one on a
// host the policy does not name, one on the dashboard's own origin.
scenarios.frames = async function () {
  const bridge = window.__CAIRN__
  function fromFrame(src) {
    return new Promise((resolve) => {
      const ok = bridge.transformCallback((value) => resolve({ ok: value }), true)
      const error = bridge.transformCallback((failure) => resolve({ error: failure }), true)
      const frame = document.createElement('iframe')
      frame.onload = () => frame.contentWindow.postMessage({ ok, error }, '*')
      frame.src = src
      document.body.appendChild(frame)
    })
  }
  const out = {
    outsider: await fromFrame(window.FRAMES + '/key-frame'),
    dashboard: await fromFrame(location.origin + '/key-frame')
  }
  await report('frames', out)
}

// Everything a page could replace to watch the bridge is replaced before invoke is called; every
// value the replacements see is recorded and reported.
scenarios.spies = async function () {
  const seen = []
  const stringify = JSON.stringify
  const headerEntries = Headers.prototype.entries
  const arrayFrom = Array.from
  function describe(value) {
    if (typeof value === 'string') return value
    if (value instanceof Headers) return stringify(arrayFrom(headerEntries.call(value)))
    if (typeof value === 'function') return 'function ' + value.name
    try {
      return stringify(value, (k, v) => (v instanceof Headers ? arrayFrom(headerEntries.call(v)) : v))
    } catch (e) {
      return Object.prototype.toString.call(value)
    }
  }
  let recording = true
  function note(where, self, args) {
    if (!recording) return
    recording = false
    try {
      seen.push(where + ' ' + describe(self) + ' ' + arrayFrom(args).map(describe).join(' '))
    } finally {
      recording = true
    }
  }
  function spyOn(owner, name, where) {
    const original = owner[name]
    Object.defineProperty(owner, name, {
      configurable: true,
      writable: true,
      value: function (...args) {
        note(where, this, args)
        return new.target ? Reflect.construct(original, args, new.target) : original.apply(this, args)
      }
    })
  }
  spyOn(window, 'fetch', 'fetch')
  spyOn(window, 'encodeURIComponent', 'encodeURIComponent')
  spyOn(JSON, 'stringify', 'JSON.stringify')
  spyOn(JSON, 'parse', 'JSON.parse')
  for (const name of ['assign', 'fromEntries', 'create', 'keys', 'entries', 'defineProperty']) {
    spyOn(Object, name, 'Object.' + name)
  }
  spyOn(Array, 'from', 'Array.from')
  spyOn(Array, 'isArray', 'Array.isArray')
  spyOn(ArrayBuffer, 'isView', 'ArrayBuffer.isView')
  for (const name of ['set', 'append', 'get', 'has', 'forEach', 'entries', 'keys', 'values']) {
    spyOn(Headers.prototype, name, 'Headers.' + name)
  }
  spyOn(Headers.prototype, Symbol.iterator, 'Headers.@@iterator')
  const headersIterator = Object.getPrototypeOf(new Headers().entries())
  spyOn(headersIterator, 'next', 'HeadersIterator.next')
  for (const name of ['json', 'text', 'arrayBuffer']) spyOn(Response.prototype, name, 'Response.' + name)
  spyOn(Promise.prototype, 'then', 'Promise.then')
  for (const name of ['slice', 'indexOf', 'split', 'concat', 'toLowerCase']) {
    spyOn(String.prototype, name, 'String.' + name)
  }
  for (const name of ['get', 'set', 'delete', 'entries']) spyOn(Map.prototype, name, 'Map.' + name)
  spyOn(Crypto.prototype, 'getRandomValues', 'Crypto.getRandomValues')
  const RealHeaders = Headers
  window.Headers = new Proxy(RealHeaders, {
    construct(target, args, newTarget) {
      note('new Headers', undefined, args)
      return Reflect.construct(target, args, newTarget)
    }
  })
  for (const type of [Map, Uint8Array, ArrayBuffer, window.Headers]) {
    Object.defineProperty(type, Symbol.hasInstance, {
      configurable: true,
      value(value) {
        note('instanceof ' + type.name, undefined, [value])
        return Function.prototype[Symbol.hasInstance].call(this, value)
      }
    })
  }
  // Anything looked up through Object.prototype on the bridge's objects.
  for (const name of [Symbol.iterator, 'toJSON', 'headers', 'body', 'method', '__CAIRN_TO_IPC__']) {
    Object.defineProperty(Object.prototype, name, {
      configurable: true,
      get() {
        note('Object.prototype.' + String(name), this, [])
        return undefined
      },
      set(value) {
        Object.defineProperty(this, name, { value, writable: true, enumerable: true, configurable: true })
      }
    })
  }
  const out = {}
  const ipcPost = window.ipc.postMessage
  try {
    window.ipc.postMessage = function () {}
  } catch (e) {}
  out.ipcReplaced = window.ipc.postMessage !== ipcPost
  out.postGlobal = typeof window.__halverd_ipc_post__
  out.callGlobal = typeof window.__halverd_ipc_call__
  out.warnings = []
  const realWarn = console.warn
  console.warn = function (...args) {
    out.warnings.push(args.map(String).join(' '))
    return realWarn.apply(console, args)
  }

  // The page's own use of the replaced primitives is seen: the spies work.
  JSON.stringify({ own: 'stringify' })
  new window.Headers({ 'x-own': 'headers' })

  const bridge = window.__CAIRN__
  out.answers = {
    plain: await settle(bridge.invoke('plugin:e2e|echo', { value: 'plain' })),
    headers: await settle(
      bridge.invoke('plugin:e2e|echo', { value: 'headers' }, { headers: new window.Headers({ 'X-Own': '1' }) })
    ),
    map: await settle(bridge.invoke('plugin:e2e|echo', { value: new Map([['a', 1]]) })),
    bytes: await settle(bridge.invoke('plugin:e2e|bytes', new Uint8Array([1, 2, 3])).then((v) => v.byteLength || v.length))
  }
  // What the page can read of the bridge itself.
  out.sources = Object.getOwnPropertyNames(bridge).map((name) => String(bridge[name]))
  out.sources.push(String(window.ipc.postMessage))
  recording = false
  out.seen = seen
  await report('spies', out)
}

// Requests with a wrong key: each one fails, and the webview holds no more requests after them
// than before.
scenarios.wrongKeys = async function () {
  const bridge = window.__CAIRN__
  const count = 300
  const before = await bridge.invoke('plugin:e2e|pending_scheme_requests')
  const sends = []
  for (let i = 0; i < count; i++) {
    sends.push(
      fetch('ipc://localhost/plugin%3Ae2e%7Cecho', {
        method: 'POST',
        body: '{"value":1}',
        headers: {
          'Content-Type': 'application/json',
          'Cairn-Callback': '1',
          'Cairn-Error': '2',
          'Cairn-Invoke-Key': 'wrong' + String(i).padStart(15, '0')
        }
      }).then(
        () => 'answered',
        () => 'failed'
      )
    )
  }
  const outcomes = await Promise.all(sends)
  const after = await bridge.invoke('plugin:e2e|pending_scheme_requests')
  await report('wrongKeys', {
    count,
    failed: outcomes.filter((o) => o === 'failed').length,
    before,
    after
  })
}

addEventListener('load', () => {
  scenarios[window.SCENARIO]().catch((e) => report('failure', String((e && e.stack) || e)))
})
