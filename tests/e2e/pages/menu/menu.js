// The dashboard's menus, as the e2e test of the menu plugin drives them: it posts what it saw to
// /__results__/<name> and waits at /__go__/<step> until the test has acted from outside.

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

async function main() {
  const bridge = window.__CAIRN__
  const invoke = (cmd, args) => bridge.invoke(cmd, args)
  let clicks = 0
  let bar
  const channel = bridge.transformCallback(async function (data) {
    if (data.end) return
    report('click-' + clicks++, data.message)
    if (data.message === 'mode') {
      const [rid] = await invoke('plugin:menu|get', { rid: bar[0], kind: 'Menu', id: 'mode' })
      report('mode-checked', await invoke('plugin:menu|is_checked', { rid }))
    }
  })

  // 16 by 16 pixels of one colour.
  const pixels = { rgba: Array.from({ length: 16 * 16 * 4 }, (_, i) => (i % 4 === 3 ? 255 : 180)), width: 16, height: 16 }
  bar = await invoke('plugin:menu|new', {
    kind: 'Menu',
    options: {
      items: [
        {
          text: 'Page',
          items: [
            { id: 'ping', text: 'Ping', handler: '__CHANNEL__:' + channel, accelerator: 'CmdOrCtrl+Shift+K' },
            { text: 'Add', icon: 'Add' },
            { text: 'Pixels', icon: pixels },
            { id: 'mode', text: 'Mode', checked: false, handler: '__CHANNEL__:' + channel },
            {
              item: {
                About: {
                  name: 'Dashboard',
                  version: '2.0.1',
                  shortVersion: '2.0',
                  authors: ['Brenmoor'],
                  comments: 'The dashboard',
                  copyright: '© Brenmoor',
                  license: 'Licensed to you',
                  website: 'https://127.0.0.1:47443/',
                  websiteLabel: 'Home',
                  credits: 'Everyone',
                  icon: pixels
                }
              }
            }
          ]
        }
      ]
    }
  })
  const previous = await invoke('plugin:menu|set_as_app_menu', { rid: bar[0] })
  const previousItems = await invoke('plugin:menu|items', { rid: previous[0], kind: 'Menu' })
  const titles = []
  for (const [rid, , kind] of previousItems) {
    titles.push(await invoke('plugin:menu|text', { rid, kind }))
  }
  await report('installed', {
    bar,
    previous,
    previousTitles: titles,
    tray: await settle(invoke('plugin:tray|new', { options: {} }))
  })

  const context = await invoke('plugin:menu|new', {
    kind: 'Menu',
    options: {
      items: [
        { id: 'context-first', text: 'First choice', handler: '__CHANNEL__:' + channel },
        { id: 'context-second', text: 'Second choice', handler: '__CHANNEL__:' + channel }
      ]
    }
  })
  await waitFor('popup')
  await report('popup', await settle(invoke('plugin:menu|popup', { rid: context[0], kind: 'Menu' })))
  await waitFor('popup-at')
  await report(
    'popup-at',
    await settle(invoke('plugin:menu|popup', { rid: context[0], kind: 'Menu', at: { Logical: { x: 200, y: 150 } } }))
  )
}

main().catch((e) => report('failure', String(e && e.stack ? e.stack : e)))
