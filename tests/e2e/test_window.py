"""The main window of build/halverd-loopback: the dashboard at https://127.0.0.1:47443/ is
loaded into a 1320 x 860 window that cannot be made smaller than 960 x 640; closing the window
ends the process with status 0; the page cannot open windows, and a dropped file does not
navigate it."""

import os
import signal
import tempfile
import unittest

import harness

DASHBOARD = """<!doctype html><title>dashboard</title>
<body style="background:#1d3557;color:#f1faee;font-family:sans-serif"><h1>loopback dashboard</h1>
<script>
function post(name, value) {
  return fetch('/__results__/' + name, {method: 'POST', body: JSON.stringify(value)});
}
addEventListener('load', () => post('loaded', {size: [innerWidth, innerHeight],
                                                 opened: window.open('/popup') === null}));
let timer;
addEventListener('resize', () => {
  clearTimeout(timer);
  timer = setTimeout(() => post('resized', [innerWidth, innerHeight]), 300);
});
addEventListener('drop', () => post('page-saw-drop', true));
// The shell's word that a file was dropped on the window.
window.__CAIRN__.invoke('plugin:event|listen', {
  event: 'cairn://drag-drop', target: {kind: 'Window', label: 'main'},
  handler: window.__CAIRN__.transformCallback((envelope) => post('dropped', envelope.payload))});
// A page that is still there says so; one navigated away falls silent.
setInterval(() => post('alive', location.href), 250);
</script>"""


def beats(server, count):
    """Waits until the page has said `count` more times that it is still there."""
    seen = len(server.results.get("alive", []))
    harness.wait_until(lambda: len(server.results.get("alive", [])) >= seen + count, 120,
                       what=f"{count} more beats of the dashboard")


class MainWindow(unittest.TestCase):
    def test_dashboard_loads_into_the_main_window(self):
        with harness.Session() as s:
            server = s.server(pages={"/": DASHBOARD})
            app = s.app()
            loaded = server.wait_for_result("loaded", 60)
            self.assertEqual(server.requests_for("/")[0].method, "GET")
            self.assertEqual(loaded["size"], [1320, 860], app.describe())

            # window.open answers with no window and requests nothing, while the page goes on.
            self.assertTrue(loaded["opened"])
            beats(server, 4)
            self.assertEqual(server.requests_for("/popup"), [])
            self.assertEqual(len(s.display.windows_of(app.pid)), 1)

            window = app.window()
            path = s.screenshot(harness.BUILD_DIR / "e2e-screenshots" / "main-window.png", window)
            self.assertTrue(path.stat().st_size > 0)

            s.display.resize(window, 500, 400)
            self.assertEqual(server.wait_for_result("resized", 30), [960, 640])
            self.assertTrue(app.running())

    def test_closing_the_window_ends_the_process_with_status_0(self):
        cases = [
            ("Ctrl+W", lambda s, app: s.display.key(app.window(), "ctrl+w")),
            ("close request from the window manager", lambda s, app: s.display.close(app.window())),
            ("Ctrl+Q, the menu's Quit", lambda s, app: s.display.key(app.window(), "ctrl+q")),
        ]
        # Logout, shutdown, kill and Ctrl+C in a terminal end through the same exit path.
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            cases.append((number.name, lambda s, app, n=number: os.kill(app.pid, n)))
        for name, close in cases:
            with self.subTest(name), harness.Session() as s:
                server = s.server(pages={"/": DASHBOARD})
                app = s.app()
                try:
                    server.wait_for_result("loaded", 60)
                except TimeoutError as error:
                    raise AssertionError(f"{error}\n{app.describe()}")
                close(s, app)
                self.assertEqual(app.wait(30), 0, app.describe())
                # The exit event ran and released what pages held.
                self.assertTrue(any("exit event handled; exiting with status 0" in line
                                    for line in app.lines()), app.describe())

    def test_dropped_file_does_not_navigate_the_webview(self):
        with tempfile.NamedTemporaryFile(suffix=".txt") as dropped, harness.Session() as s:
            server = s.server(pages={"/": DASHBOARD})
            app = s.app()
            server.wait_for_result("loaded", 60)
            target = s.display.geometry(app.window())
            s.display.drop_file(dropped.name, (target["x"] + 600, target["y"] + 400))
            self.assertEqual(server.wait_for_result("dropped", 60)["paths"], [dropped.name])
            # The page is still the dashboard, beating on after the drop: it saw no drop, was
            # not reloaded and the process is alive.
            beats(server, 4)
            self.assertTrue(app.running(), app.describe())
            self.assertNotIn("page-saw-drop", server.results)
            self.assertEqual(len(server.requests_for("/")), 1)
            self.assertEqual(len(server.results["loaded"]), 1)
            self.assertEqual(server.results["alive"][-1], server.url("/"))


if __name__ == "__main__":
    unittest.main()
