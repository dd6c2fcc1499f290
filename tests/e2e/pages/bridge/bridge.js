// Scenarios of the bridge's e2e tests. The served page sets window.SCENARIO; each scenario
// posts what it saw to /__results__/<name>.

function report(name, value) {
  return fetch('/__results__/' + name, { method: 'POST', body: JSON.stringify(value) })
}

function describeValue(value) {
  if (value instanceof ArrayBuffer) {
    return { type: 'ArrayBuffer', length: value.byteLength, values: Array.from(new Uint8Array(value)) }
  }
  if (Array.isArray(value)) return { type: 'Array', length: value.length, values: value }
  return { type: typeof value, value: value }
}

function settle(promise) {
  return promise.then(
    (value) => ({ ok: value }),
    (error) => ({ error: error })
  )
}

const scenarios = {}

scenarios.invoke = async function () {
  const bridge = window.__CAIRN__
  const sent = new Uint8Array(256)
  for (let i = 0; i < sent.length; i++) sent[i] = 255 - i
  const out = {
    presence: window.isCairn,
    pattern: bridge.ipcPattern,
    patternFrozen: Object.isFrozen(bridge.ipcPattern),
    metadata: bridge.metadata,
    echo: await settle(
      bridge.invoke('plugin:e2e|echo', { value: { text: 'h\u00e9llo', list: [1, 2, 3], map: new Map([['a', 1]]) } })
    ),
    bytes: await settle(bridge.invoke('plugin:e2e|bytes', sent.buffer).then(describeValue)),
    made: await settle(bridge.invoke('plugin:e2e|make_bytes', { size: 1000 }).then(describeValue)),
    argumentError: await settle(bridge.invoke('plugin:e2e|make_bytes', { size: -1 })),
    refused: await settle(bridge.invoke('plugin:e2e|secret')),
    print: await settle(window.print())
  }
  if (out.bytes.ok) out.bytes.ok.values = out.bytes.ok.values.slice(0, 4)
  if (out.made.ok) out.made.ok.values = out.made.ok.values.slice(250, 254)
  await report('invoke', out)
}

scenarios.channel = async function () {
  const bridge = window.__CAIRN__
  const messages = []
  const done = new Promise((resolve) => {
    const id = bridge.transformCallback(function (data) {
      if (data.end) {
        messages.push({ end: true, index: data.index })
        resolve()
      } else {
        const d = describeValue(data.message)
        messages.push({ index: data.index, type: d.type, length: d.type === 'string' ? d.value.length : d.length })
      }
    })
    bridge.invoke('plugin:e2e|channel', {
      onEvent: '__CHANNEL__:' + id,
      json: [8191, 8192, 100],
      bytes: [1023, 1024, 5]
    })
  })
  await done
  // Queued messages arrive after later direct ones; wait for every index the end marker counts.
  const count = messages.find((m) => m.end).index
  const start = Date.now()
  while (messages.filter((m) => !m.end).length < count && Date.now() - start < 10000) {
    await new Promise((r) => setTimeout(r, 50))
  }
  await report('channel', messages)
}

scenarios.stale = async function () {
  const stale = '0123456789abcdefghij'
  const result = {}
  // Over the custom scheme the webview fails the request at once rather than keep it.
  result.scheme = await fetch('ipc://localhost/plugin%3Ae2e%7Cecho', {
    method: 'POST',
    body: '{"value":1}',
    headers: { 'Content-Type': 'application/json', 'Cairn-Callback': '1', 'Cairn-Error': '2', 'Cairn-Invoke-Key': stale }
  }).then(
    () => 'answered',
    () => 'failed'
  )
  // Posted texts are handled in order, and one that does not parse is reported in this page's
  // console: once that report is in, the stale call has had its chance to be answered.
  let posted = 'pending'
  const id = window.__CAIRN__.transformCallback(() => (posted = 'answered'), true)
  const realError = console.error
  const reported = new Promise((resolve) => {
    console.error = function (...args) {
      console.error = realError
      resolve()
    }
  })
  window.ipc.postMessage(
    JSON.stringify({ cmd: 'plugin:e2e|echo', callback: id, error: id, payload: { value: 1 }, options: {}, __CAIRN_INVOKE_KEY__: stale })
  )
  window.ipc.postMessage('not a call')
  await reported
  result.postMessage = posted
  // The same calls with the bridge's own key are answered.
  result.fresh = await settle(window.__CAIRN__.invoke('plugin:e2e|echo', { value: 1 }))
  await report('stale', result)
}

scenarios.drag = async function () {
  const component = document.getElementById('component').attachShadow({ mode: 'open' })
  component.innerHTML = '<div id="shadow-region" data-cairn-drag-region>title</div>'
  const host = document.getElementById('host').attachShadow({ mode: 'open' })
  host.innerHTML = '<span id="host-child">inside the host</span>'
  const find = (id) =>
    document.getElementById(id) || component.getElementById(id) || host.getElementById(id)
  const cases = [
    ['region', 1, 0],
    ['region-child', 1, 0],
    ['deep-child', 1, 0],
    ['deep-button', 1, 0],
    ['marked-button', 1, 0],
    ['nodrag-child', 1, 0],
    ['role', 1, 0],
    ['tab', 1, 0],
    ['untab', 1, 0],
    ['region', 2, 0],
    ['region', 1, 2],
    ['region', 3, 0],
    ['svg-region', 1, 0],
    ['svg-deep-child', 1, 0],
    ['shadow-region', 1, 0],
    ['host-child', 1, 0],
    ['outside', 1, 0]
  ]
  const out = {}
  for (const [id, detail, button] of cases) {
    const event = new MouseEvent('mousedown', {
      bubbles: true, cancelable: true, composed: true, detail: detail, button: button, clientX: 5, clientY: 5
    })
    find(id).dispatchEvent(event)
    out[id + '/' + detail + '/' + button] = event.defaultPrevented
  }
  // Let the invoked calls reach native code before reporting.
  await window.__CAIRN__.invoke('plugin:e2e|noop')
  await report('drag', out)
}

addEventListener('load', () => {
  scenarios[window.SCENARIO]().catch((e) => report('failure', String(e && e.stack || e)))
})
