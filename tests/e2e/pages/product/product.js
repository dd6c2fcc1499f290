// The dashboard of the product-window e2e tests: it reports where its elements are, what it is
// asked to do and what it saw to /__results__/<name>, and waits at /__go__/<step> until the test
// has acted from outside.

function report(name, value) {
  return fetch('/__results__/' + name, { method: 'POST', body: JSON.stringify(value) })
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

async function waitFor(step) {
  for (;;) {
    const answer = await fetch('/__go__/' + step)
    if (answer.ok) return
    await sleep(100)
  }
}

// Set once per page load: the same value later shows that the page was not replaced.
const loadToken = Math.random().toString(36).slice(2)

function centres() {
  const out = {}
  for (const element of document.querySelectorAll('[id]')) {
    const r = element.getBoundingClientRect()
    out[element.id] = [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]
  }
  return out
}

function state() {
  return {
    token: loadToken,
    href: location.href,
    frame: document.getElementById('frame').contentWindow.location.href
  }
}

async function main() {
  const bridge = window.__CAIRN__
  document.getElementById('own').addEventListener('contextmenu', (event) => {
    event.preventDefault()
    report('own-menu', true)
  })
  const field = document.getElementById('field')
  field.addEventListener('select', () => {
    report('selected', [field.selectionStart, field.selectionEnd])
  })
  const spelling = document.getElementById('spelling')
  spelling.addEventListener('input', () => report('spelling', spelling.value))
  document.getElementById('full').addEventListener('click', () => {
    document.documentElement.requestFullscreen().catch((e) => report('failure', String(e)))
  })
  let sizeTimer
  addEventListener('resize', () => {
    clearTimeout(sizeTimer)
    sizeTimer = setTimeout(() => report('size', [innerWidth, innerHeight]), 200)
  })

  await report('ready', {
    ...state(),
    centres: centres(),
    size: [innerWidth, innerHeight],
    theme: await bridge.invoke('plugin:window|theme')
  })

  await waitFor('clicked')
  await report('after-clicks', state())

  await waitFor('dialogs')
  alert('Saved.')
  const confirmed = confirm('Leave the draft?')
  const named = prompt('Name of the copy?', 'draft')
  await report('dialogs', { confirmed: confirmed, named: named })

  await waitFor('mnemonic')
  field.focus()
  field.setSelectionRange(field.value.length, field.value.length)
  await report('focused', true)
}

main().catch((e) => report('failure', String((e && e.stack) || e)))
