// Scenarios of the window services' e2e tests. The served page sets window.SCENARIO; each
// scenario posts what it saw to /__results__/<name>, and waits at /__go__/<step> until the test
// has looked at the window from outside.

function report(name, value) {
  return fetch('/__results__/' + name, { method: 'POST', body: JSON.stringify(value) })
}

function settle(promise) {
  return promise.then(
    (value) => ({ ok: value }),
    (error) => ({ error: error })
  )
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

async function waitFor(step) {
  for (;;) {
    const answer = await fetch('/__go__/' + step)
    if (answer.ok) return
    await sleep(100)
  }
}

const invoke = (cmd, args) => settle(window.__CAIRN__.invoke(cmd, args))

const scenarios = {}

// What the dashboard's own policy gives it.
scenarios.dashboard = async function () {
  await report('dashboard', {
    innerSize: await invoke('plugin:window|inner_size'),
    outerSize: await invoke('plugin:window|outer_size'),
    innerPosition: await invoke('plugin:window|inner_position'),
    outerPosition: await invoke('plugin:window|outer_position'),
    scaleFactor: await invoke('plugin:window|scale_factor'),
    title: await invoke('plugin:window|title'),
    currentMonitor: await invoke('plugin:window|current_monitor'),
    windows: await invoke('plugin:window|get_all_windows'),
    webviews: await invoke('plugin:webview|get_all_webviews'),
    webviewSize: await invoke('plugin:webview|webview_size'),
    resizable: await invoke('plugin:window|is_resizable'),
    missing: await invoke('plugin:window|title', { label: 'nope' }),
    devtools: await invoke('plugin:webview|internal_toggle_devtools'),
    setTitle: await invoke('plugin:window|set_title', { value: 'Other' }),
    print: await settle(window.print())
  })
  // Again once the test has moved the window and the pointer.
  await waitFor('moved')
  await report('moved', {
    cursor: await invoke('plugin:window|cursor_position'),
    innerPosition: await invoke('plugin:window|inner_position'),
    outerPosition: await invoke('plugin:window|outer_position'),
    innerSize: await invoke('plugin:window|inner_size'),
    outerSize: await invoke('plugin:window|outer_size'),
    scaleFactor: await invoke('plugin:window|scale_factor')
  })
}

// A title area to drag the window by.
scenarios.drag = async function () {
  const header = document.createElement('header')
  header.setAttribute('data-cairn-drag-region', '')
  header.style.cssText = 'height: 300px; background: #457b9d'
  document.body.style.margin = '0'
  document.body.prepend(header)
  await report('ready', true)
}

// Setters the dashboard is refused, under a policy that grants them; one step each.
scenarios.setters = async function () {
  const steps = [
    // Beyond what X11 can hold: cut down to its largest size, never fatal.
    ['huge', 'set_size', { value: { Physical: { width: 4294967295, height: 4294967295 } } }],
    ['size', 'set_size', { value: { Physical: { width: 1000, height: 700 } } }],
    ['position', 'set_position', { value: { Physical: { x: 100, y: 150 } } }],
    ['title', 'set_title', { value: 'Renamed' }],
    ['onTop', 'set_always_on_top', { value: true }],
    ['undecorated', 'set_decorations', { value: false }],
    ['fullscreen', 'set_fullscreen', { value: true }],
    // Last: under Wayland a page no one can see runs no timers, and only the user can bring a
    // minimised window back.
    ['every'],
    ['minimized', 'minimize', {}],
    ['restored', 'unminimize', {}]
  ]
  for (const [name, command, args] of steps) {
    if (name === 'every') {
      await scenarios.every()
      continue
    }
    await report(name, await invoke('plugin:window|' + command, args))
    await waitFor(name)
  }
}

// Every window and webview command once, with values that leave the window usable, after the
// setters above: what each answers.
scenarios.every = async function () {
  const calls = [
    ['window', 'scale_factor'], ['window', 'inner_position'], ['window', 'outer_position'],
    ['window', 'inner_size'], ['window', 'outer_size'], ['window', 'is_fullscreen'],
    ['window', 'is_minimized'], ['window', 'is_maximized'], ['window', 'is_focused'],
    ['window', 'is_decorated'], ['window', 'is_visible'], ['window', 'is_always_on_top'],
    ['window', 'theme'], ['window', 'current_monitor'], ['window', 'primary_monitor'],
    ['window', 'available_monitors'], ['window', 'monitor_from_point', { x: 10, y: 10 }],
    ['window', 'cursor_position'], ['window', 'get_all_windows'],
    // Out of full screen before anything maximises: weston 10 ends a client that leaves full
    // screen while maximised (it asks for a maximised size of 0 x 0, then refuses the old one).
    ['window', 'set_fullscreen', { value: false }],
    ['window', 'set_simple_fullscreen', { value: true }],
    ['window', 'set_simple_fullscreen', { value: false }],
    ['window', 'start_dragging'], ['window', 'set_focus'], ['window', 'center'],
    ['window', 'hide'], ['window', 'show'],
    ['window', 'set_resizable', { value: false }], ['window', 'set_resizable', { value: true }],
    ['window', 'set_maximizable', { value: false }], ['window', 'set_maximizable', { value: true }],
    ['window', 'set_minimizable', { value: false }], ['window', 'set_minimizable', { value: true }],
    ['window', 'set_closable', { value: false }], ['window', 'set_closable', { value: true }],
    ['window', 'set_decorations', { value: true }], ['window', 'set_shadow', { value: false }],
    ['window', 'set_always_on_top', { value: true }],
    ['window', 'set_always_on_top', { value: false }],
    ['window', 'set_always_on_bottom', { value: true }],
    ['window', 'set_always_on_bottom', { value: false }],
    ['window', 'set_content_protected', { value: true }],
    ['window', 'set_focusable', { value: true }], ['window', 'set_skip_taskbar', { value: true }],
    ['window', 'set_skip_taskbar', { value: false }],
    ['window', 'set_cursor_grab', { value: true }], ['window', 'set_cursor_grab', { value: false }],
    ['window', 'set_cursor_visible', { value: false }],
    ['window', 'set_cursor_visible', { value: true }],
    ['window', 'set_ignore_cursor_events', { value: true }],
    ['window', 'set_ignore_cursor_events', { value: false }],
    ['window', 'set_visible_on_all_workspaces', { value: true }],
    ['window', 'set_visible_on_all_workspaces', { value: false }],
    ['window', 'set_enabled', { value: false }], ['window', 'set_enabled', { value: true }],
    ['window', 'set_title', { value: 'Every' }],
    ['window', 'set_size', { value: { Logical: { width: 900, height: 600 } } }],
    ['window', 'set_min_size', { value: { Logical: { width: 300, height: 200 } } }],
    ['window', 'set_max_size', { value: null }],
    ['window', 'set_size_constraints', { value: { minWidth: 200 } }],
    ['window', 'set_position', { value: { Logical: { x: 40, y: 30 } } }],
    ['window', 'set_cursor_position', { value: { Logical: { x: 40, y: 30 } } }],
    ['window', 'set_theme', { value: 'dark' }], ['window', 'set_theme', { value: null }],
    ['window', 'set_background_color', { value: [10, 20, 30, 255] }],
    ['window', 'set_cursor_icon', { value: 'text' }],
    ['window', 'start_resize_dragging', { value: 'East' }],
    ['window', 'request_user_attention', { value: 'Critical' }],
    ['window', 'request_user_attention', { value: null }],
    ['window', 'set_progress_bar', { value: { status: 'normal', progress: 50 } }],
    ['window', 'set_badge_count', { value: 3 }], ['window', 'set_badge_label', { value: 'x' }],
    ['window', 'set_title_bar_style', { value: 'overlay' }],
    ['window', 'set_effects', { value: null }],
    ['window', 'set_icon', { value: { rgba: [255, 0, 0, 255], width: 1, height: 1 } }],
    ['webview', 'get_all_webviews'], ['webview', 'webview_position'], ['webview', 'webview_size'],
    ['webview', 'set_webview_focus'], ['webview', 'set_webview_zoom', { value: 1.0 }],
    ['webview', 'set_webview_background_color', { value: [255, 255, 255, 255] }],
    ['webview', 'set_webview_auto_resize', { value: true }], ['webview', 'webview_hide'],
    ['webview', 'webview_show'],
    ['window', 'internal_toggle_maximize'], ['window', 'internal_toggle_maximize'],
    ['window', 'maximize'], ['window', 'unmaximize'], ['window', 'toggle_maximize'],
    ['window', 'toggle_maximize']
  ]
  const answers = {}
  for (const [plugin, command, args] of calls) {
    const answer = await invoke('plugin:' + plugin + '|' + command, args || {})
    const key = command + (args && 'value' in args ? ' ' + JSON.stringify(args.value) : '')
    answers[key] = answer
  }
  await report('every', answers)
}

// The drag-region script as built for macOS, run in a frame of its own with an invoke that
// records the commands: a double press maximises on release, unless the mouse moved.
scenarios.macos = async function () {
  const frame = document.createElement('iframe')
  frame.srcdoc =
    '<div id="region" data-cairn-drag-region>title <button id="button">b</button></div>'
  await new Promise((resolve) => {
    frame.onload = resolve
    document.body.append(frame)
  })
  const inner = frame.contentWindow
  const calls = []
  inner.__CAIRN__ = {
    invoke: (command) => {
      calls.push(command)
      return Promise.resolve(null)
    }
  }
  inner.eval(window.__DRAG_REGION_MACOS__)
  const press = (type, id, detail, x) => {
    const event = new inner.MouseEvent(type, {
      bubbles: true, cancelable: true, composed: true, detail: detail, button: 0, clientX: x, clientY: 5
    })
    inner.document.getElementById(id).dispatchEvent(event)
    return event.defaultPrevented
  }
  const step = (actions) => {
    calls.length = 0
    const prevented = actions.map(([type, id, detail, x]) => press(type, id, detail, x))
    return { prevented: prevented, calls: calls.slice() }
  }
  await report('macos', {
    single: step([['mousedown', 'region', 1, 5], ['mouseup', 'region', 1, 5]]),
    double: step([['mousedown', 'region', 2, 5], ['mouseup', 'region', 2, 5]]),
    doubleMoved: step([['mousedown', 'region', 2, 5], ['mouseup', 'region', 2, 9]]),
    doubleOnButton: step([['mousedown', 'button', 2, 5], ['mouseup', 'button', 2, 5]])
  })
}

addEventListener('load', () => {
  scenarios[window.SCENARIO]().catch((e) => report('failure', String((e && e.stack) || e)))
})
