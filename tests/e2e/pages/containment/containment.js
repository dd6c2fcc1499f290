// Scenarios of the containment e2e tests. The served page sets window.SCENARIO (and window.KEY,
// the launch's invoke key, where the test hands it over); each scenario posts what it saw to
// /__results__/<name>.

const bridge = window.__CAIRN__

function report(name, value) {
  return fetch('/__results__/' + name, { method: 'POST', body: JSON.stringify(value) })
}

function settle(promise) {
  return promise.then(
    (value) => ({ ok: value }),
    (error) => ({ error })
  )
}

// What page code finds behind a function's caller while that function runs.
function reach(fn) {
  try {
    const caller = fn.caller
    return caller === null ? null : 'reached ' + String(caller).slice(0, 60)
  } catch (e) {
    return e.constructor.name
  }
}

// A strict function has no caller of its own to ask for.
function strict(fn) {
  try {
    void fn.caller
    return false
  } catch (e) {
    return e instanceof TypeError
  }
}

// A call posted straight to window.ipc with the key, bypassing the custom scheme.
function posted(cmd, payload) {
  return new Promise((resolve) => {
    const ok = bridge.transformCallback((value) => resolve({ ok: value }), true)
    const error = bridge.transformCallback((value) => resolve({ error: value }), true)
    window.ipc.postMessage(
      JSON.stringify({ cmd, callback: ok, error, payload, options: {}, __CAIRN_INVOKE_KEY__: window.KEY })
    )
  })
}

const scenarios = {}

// The dashboard: nothing of the bridge behind caller, both channels answer it, then the page
// moves to a user upload served as a sandboxed document.
scenarios.dashboard = async function () {
  const out = {}
  let hook
  await bridge.invoke('plugin:e2e|echo', {
    value: {
      __CAIRN_TO_IPC__: function toIpc() {
        hook = reach(toIpc)
        return 1
      }
    }
  })
  out.hook = hook
  out.callback = await new Promise((resolve) => {
    const id = bridge.transformCallback(function answered() {
      resolve(reach(answered))
    }, true)
    bridge.ipc({ cmd: 'plugin:e2e|noop', callback: id, error: id, payload: {} })
  })
  // The listener registry, defined by the page first: the bridge's scripts read it.
  const trapped = []
  const registry = Object.create(null)
  Object.defineProperty(window, '__internal_unstable_listeners_object_id__', {
    value: new Proxy(registry, {
      get: function get(target, name) {
        trapped.push(reach(get))
        return target[name]
      }
    })
  })
  let listener
  const heard = new Promise((resolve) => {
    listener = function listened() {
      resolve(reach(listened))
    }
  })
  await bridge.invoke('plugin:event|listen', {
    event: 'e2e/caller',
    target: { kind: 'Any' },
    handler: bridge.transformCallback(listener)
  })
  await bridge.invoke('plugin:e2e|emit_event', { event: 'e2e/caller', size: 1 })
  out.listener = await heard
  out.registry = trapped
  const own = {
    invoke: bridge.invoke,
    runCallback: bridge.runCallback,
    transformCallback: bridge.transformCallback,
    postMessage: bridge.postMessage,
    ipc: bridge.ipc,
    'window.ipc.postMessage': window.ipc.postMessage,
    emit: window.__internal_unstable_listeners_function_id__,
    unregisterListener: window.__CAIRN_EVENTS__.unregisterListener,
    print: window.print
  }
  out.strict = Object.fromEntries(Object.entries(own).map(([name, fn]) => [name, strict(fn)]))
  out.scheme = await settle(bridge.invoke('plugin:e2e|echo', { value: 'scheme' }))
  out.posted = await posted('plugin:e2e|echo', { value: 'posted' })
  await report('dashboard', out)
  location.href = '/uploads/42/report.html'
}

// A user upload the dashboard serves with "Content-Security-Policy: sandbox allow-scripts": an
// opaque origin on a granted URL. The second time (?meta) it also forbids itself the custom
// scheme, so the bridge falls back to posting.
scenarios.upload = async function () {
  const meta = location.search === '?meta'
  const out = { origin: self.origin }
  if (meta) {
    out.ipcFetch = await fetch('ipc://localhost/x', { method: 'POST' }).then(
      () => 'fetched',
      () => 'blocked'
    )
  }
  out.invoke = await settle(bridge.invoke('plugin:e2e|echo', { value: 'upload' }))
  out.posted = await posted('plugin:e2e|echo', { value: 'upload posted' })
  await report(meta ? 'upload-meta' : 'upload', out)
  if (!meta) location.href = '/uploads/42/report.html?meta'
}

// The dashboard listens for its window's resizes, dropped files and close requests, then goes
// to a page outside the policy.
scenarios.listening = async function () {
  const target = { kind: 'Window', label: 'main' }
  for (const event of ['cairn://resize', 'cairn://drag-drop', 'cairn://close-requested']) {
    await bridge.invoke('plugin:event|listen', { event, target, handler: bridge.transformCallback(() => {}) })
  }
  await report('listening', true)
  location.href = 'https://127.0.0.4:47443/'
}

// The page outside the policy: refused the listen, it defines a listener registry that has a
// record for every event and id, and reports what reaches it each time its window is resized.
scenarios.foreign = async function () {
  const heard = []
  const handler = bridge.transformCallback((envelope) => heard.push(envelope))
  const record = new Proxy({}, { get: () => ({ handlerId: handler }) })
  Object.defineProperty(window, '__internal_unstable_listeners_object_id__', {
    value: new Proxy({}, { get: () => record })
  })
  const refused = await settle(
    bridge.invoke('plugin:event|listen', { event: 'cairn://resize', target: { kind: 'Window', label: 'main' }, handler })
  )
  addEventListener('resize', async () => {
    const width = innerWidth
    // Refused, and answered over post-message (the page forbids itself the custom scheme): its
    // answer is evaluated after whatever the shell queued for this page before it.
    await settle(bridge.invoke('plugin:app|version'))
    report('synced', { width, heard: heard.slice() })
  })
  await report('foreign', { refused })
}

scenarios[window.SCENARIO]().catch((e) => report('failure', String((e && e.stack) || e)))
