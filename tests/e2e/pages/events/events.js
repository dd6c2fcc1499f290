// Scenarios of the event bus's e2e tests. The served page sets window.SCENARIO (and for the
// window scenario window.CLOSE_TARGET, the target of its close-request listener); each scenario
// posts what it saw to /__results__/<name>.

function report(name, value) {
  return fetch('/__results__/' + name, { method: 'POST', body: JSON.stringify(value) })
}

const bridge = window.__CAIRN__

// As the dashboard's client library does it: the handler becomes a callback that stays.
function listen(event, target, handler) {
  return bridge.invoke('plugin:event|listen', {
    event,
    target,
    handler: bridge.transformCallback(handler)
  })
}

const emit = (event, payload) => bridge.invoke('plugin:event|emit', { event, payload })
const emitTo = (target, event, payload) =>
  bridge.invoke('plugin:event|emit_to', { target, event, payload })

// Listens for the event with target Any; `heard` resolves with the first envelope.
async function armed(event) {
  let resolve
  const heard = new Promise((r) => (resolve = r))
  await listen(event, { kind: 'Any' }, (envelope) => resolve({ ...envelope }))
  return { heard }
}

const targets = {
  Any: { kind: 'Any' },
  App: { kind: 'App' },
  'AnyLabel main': { kind: 'AnyLabel', label: 'main' },
  'Window main': { kind: 'Window', label: 'main' },
  'Webview main': { kind: 'Webview', label: 'main' },
  'WebviewWindow main': { kind: 'WebviewWindow', label: 'main' }
}

const scenarios = {}

// Emits from the page: to its own listener, then to App only.
scenarios.emit = async function () {
  const out = {}
  const own = await armed('e2e/own')
  const ownId = await listen('e2e/own-twice', { kind: 'Any' }, () => {})
  await emit('e2e/own', { hello: 'w\u00f6rld', list: [1, 2] })
  out.own = await own.heard
  out.idsIncrease = (await listen('e2e/own-twice', { kind: 'Any' }, () => {})) === ownId + 1

  const heard = []
  for (const [name, target] of Object.entries(targets)) {
    await listen('e2e/app', target, (envelope) => heard.push({ name, envelope }))
  }
  const done = await armed('e2e/done')
  out.emitTo = await emitTo({ kind: 'App' }, 'e2e/app', 7)
  // One webview's scripts run in order: once this arrives, the emit before it has been handled.
  await emit('e2e/done')
  await done.heard
  out.app = heard.map((h) => h.name).sort()
  out.payloads = heard.map((h) => h.envelope.payload)

  // After unlisten and unregisterListener, the handler is gone from both sides.
  let after = 0
  const gone = await listen('e2e/gone', { kind: 'Any' }, () => after++)
  await bridge.invoke('plugin:event|unlisten', { event: 'e2e/gone', eventId: gone })
  window.__CAIRN_EVENTS__.unregisterListener('e2e/gone', gone)
  const done2 = await armed('e2e/done2')
  await emit('e2e/gone')
  await emit('e2e/done2')
  await done2.heard
  out.afterUnlisten = after

  out.badName = await emit('a.b').then(
    () => 'accepted',
    (e) => e
  )
  await report('emit', out)
}

// A page load that listened before a reload: the new page hears only its own listener.
scenarios.reload = async function () {
  if (!sessionStorage.getItem('listened')) {
    const old = await listen('e2e/stale', { kind: 'Any' }, () => {})
    sessionStorage.setItem('listened', String(old))
    location.reload()
    return
  }
  const heard = []
  const fresh = await listen('e2e/stale', { kind: 'Any' }, (envelope) => heard.push(envelope.id))
  const done = await armed('e2e/done')
  await emit('e2e/stale')
  await emit('e2e/done')
  await done.heard
  await report('reload', { old: Number(sessionStorage.getItem('listened')), fresh, heard })
}

// The shell's own events about the window: each one heard is reported as it comes, and the
// page's size is reported with the last resize event heard.
scenarios.window = async function () {
  const seen = (name) => (envelope) => report('event', { listener: name, ...envelope })
  for (const event of ['focus', 'blur', 'drag-enter', 'drag-over', 'drag-drop', 'drag-leave']) {
    await listen('cairn://' + event, targets['Window main'], seen('Window main'))
  }
  await listen('cairn://close-requested', window.CLOSE_TARGET, seen('close'))

  let lastResize = null
  let anyLabelResizes = 0
  const state = () =>
    report('size', { inner: [innerWidth, innerHeight], lastResize, anyLabelResizes })
  await listen('cairn://resize', targets['Window main'], (envelope) => {
    lastResize = envelope.payload
    state()
  })
  // The shell's window events do not go to AnyLabel listeners; the same script that calls the
  // Window listener would have called this one.
  await listen('cairn://resize', targets['AnyLabel main'], () => anyLabelResizes++)
  let timer
  addEventListener('resize', () => {
    clearTimeout(timer)
    timer = setTimeout(state, 300)
  })
  await report('listening', true)
}

addEventListener('load', () => {
  scenarios[window.SCENARIO]().catch((e) => report('failure', String(e && e.stack ? e.stack : e)))
})
