// Scenarios of the services' e2e tests. The served page sets window.SCENARIO (and window.STORE,
// a data-store identifier as 16 numbers); each scenario posts what it saw to
// /__results__/<name>, and waits at /__go__/<step> until the test has looked from outside.

function report(name, value) {
  return fetch('/__results__/' + name, { method: 'POST', body: JSON.stringify(value) })
}

function settle(promise) {
  return promise.then(
    (value) => ({ ok: value }),
    (error) => ({ error: error })
  )
}

function describeValue(value) {
  if (value instanceof ArrayBuffer) {
    return { type: 'ArrayBuffer', values: Array.from(new Uint8Array(value)) }
  }
  if (Array.isArray(value)) return { type: 'Array', values: value }
  return { type: typeof value, value: value }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

async function waitFor(step) {
  for (;;) {
    const answer = await fetch('/__go__/' + step)
    if (answer.ok) return
    await sleep(100)
  }
}

const prefersDark = () => window.matchMedia('(prefers-color-scheme: dark)').matches

const scenarios = {}

// What the dashboard's policy lets it do.
scenarios.dashboard = async function () {
  const bridge = window.__CAIRN__
  const invoke = (cmd, args) => settle(bridge.invoke(cmd, args))
  const path = bridge.plugins.path
  bridge.plugins.path = { sep: '\\' }
  const made = await invoke('plugin:image|new', {
    rgba: new Uint8Array([255, 0, 0, 255, 0, 0, 255, 255]), width: 2, height: 1
  })
  const rid = made.ok
  await report('dashboard', {
    version: await invoke('plugin:app|version'),
    cairnVersion: await invoke('plugin:app|cairn_version'),
    appLog: await invoke('plugin:path|resolve_directory', { directory: 17 }),
    badDirectory: await invoke('plugin:path|resolve_directory', { directory: 24 }),
    path: { sep: path.sep, delimiter: path.delimiter, kept: bridge.plugins.path === path },
    made: { type: typeof rid },
    rgba: await settle(bridge.invoke('plugin:image|rgba', { rid: rid }).then(describeValue)),
    size: await invoke('plugin:image|size', { rid: rid }),
    close: await invoke('plugin:resources|close', { rid: rid }),
    sizeAfterClose: await invoke('plugin:image|size', { rid: rid }),
    hide: await invoke('plugin:app|app_hide')
  })
}

// The application-wide actions, under a policy that grants them.
scenarios.actions = async function () {
  const bridge = window.__CAIRN__
  const invoke = (cmd, args) => settle(bridge.invoke(cmd, args))
  const icon = await invoke('plugin:app|default_window_icon')
  const out = {
    iconSize: await invoke('plugin:image|size', { rid: icon.ok }),
    stores: await invoke('plugin:app|fetch_data_store_identifiers'),
    removed: await invoke('plugin:app|remove_data_store', { uuid: window.STORE }),
    storesAfter: await invoke('plugin:app|fetch_data_store_identifiers'),
    darkBefore: prefersDark()
  }
  out.setDark = await invoke('plugin:app|set_app_theme', { theme: 'dark' })
  await sleep(300)
  out.darkForced = prefersDark()
  out.setSystem = await invoke('plugin:app|set_app_theme', { theme: null })
  await sleep(300)
  out.darkAfterReset = prefersDark()
  await report('actions', out)

  await report('hide', await invoke('plugin:app|app_hide'))
  await waitFor('hidden')
  await report('show', await invoke('plugin:app|app_show'))
  await waitFor('shown')
  await report('undock', await invoke('plugin:app|set_dock_visibility', { visible: false }))
  await waitFor('undocked')
  await report('dock', await invoke('plugin:app|set_dock_visibility', { visible: true }))
}

scenarios[window.SCENARIO]().catch((e) => report('failure', String(e && e.stack ? e.stack : e)))
