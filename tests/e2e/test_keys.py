"""Keys in the real window of build/halverd-loopback with its default menu bar: the page sees
editing and find keys before the menu's accelerators, WebKit's own editing commands still act,
F11 toggles full screen, and Close Window stays the shell's even when the page refuses the key."""

import unittest

import harness

# Every keydown is posted as "key-<ctrl->key"; the page refuses Ctrl+W, which must not matter.
PAGE = """<!doctype html><title>keys</title><body><input id="field" autofocus>
<script>
const post = (name, value) => fetch('/__results__/' + encodeURIComponent(name),
    {method: 'POST', body: JSON.stringify(value)});
const field = document.getElementById('field');
document.addEventListener('keydown', (e) => {
  if (['Control', 'Shift', 'Alt'].includes(e.key)) return;
  const name = (e.ctrlKey ? 'ctrl-' : '') + e.key.toLowerCase();
  if (name === 'ctrl-w') e.preventDefault();
  post('key-' + name, true);
});
field.addEventListener('input', (e) => {
  if (field.value === 'ab') post('typed', true);
  if (e.inputType === 'historyUndo') post('undone', field.value);
});
window.addEventListener('load', () => { field.focus(); post('ready', true); });
</script>"""


def xprop_state(s, window):
    return s.display.run(["xprop", "-id", str(window), "_NET_WM_STATE"])


class PageKeys(unittest.TestCase):
    def test_the_page_gets_editing_and_find_keys_before_the_menu(self):
        with harness.Session() as s:
            server = s.server(pages={"/": harness.Response(
                200, PAGE, {"Content-Type": "text/html; charset=utf-8"})})
            app = s.app()
            window = app.window()
            server.wait_for_result("ready", 60)
            s.display.activate(window)
            s.display.run(["xdotool", "type", "--delay", "50", "ab"])
            server.wait_for_result("typed")

            # Ctrl+Z reaches the page, then WebKit's own undo acts on the field.
            s.display.key(window, "ctrl+z")
            self.assertIs(server.wait_for_result("key-ctrl-z"), True)
            self.assertEqual(server.wait_for_result("undone"), "")

            # Ctrl+F is the page's find key, not full screen; F11 is full screen, both ways.
            s.display.key(window, "ctrl+f")
            self.assertIs(server.wait_for_result("key-ctrl-f"), True)
            s.display.key(window, "F11")
            self.assertIs(server.wait_for_result("key-f11"), True)
            harness.wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" in xprop_state(s, window),
                               what="full screen after F11")
            s.display.key(window, "F11")
            harness.wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" not in xprop_state(s, window),
                               what="no full screen after the second F11")

            # Close Window is taken before the page, which would refuse it.
            s.display.key(window, "ctrl+w")
            self.assertEqual(app.wait(30), 0, app.describe())
            self.assertNotIn("key-ctrl-w", server.results)


if __name__ == "__main__":
    unittest.main()
