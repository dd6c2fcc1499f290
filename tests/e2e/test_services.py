"""The application, path, image and resources services as a page in WebKitGTK reaches them.
DashboardPolicy runs build/halverd-loopback with its compiled-in access policy; Actions runs
build/halverd-services-e2e, which grants the application-wide actions the dashboard is refused,
and watches their effect on the window from outside."""

import json
import shutil
import tempfile
import threading
import unittest
import uuid
from pathlib import Path

import harness

PAGES = harness.PAGES_DIR / "services"
IDENTIFIER = "com.brenmoor.halverd.loopback"


def page(scenario, store=None):
    return (f"<!doctype html><title>services {scenario}</title><body>"
            f"<script>window.SCENARIO = {scenario!r}; window.STORE = {json.dumps(store)}</script>"
            f"<script src=\"/services/services.js\"></script>")


class Steps:
    """The /__go__/<step> answers a scenario waits for: 404 until the test lets it go on."""

    def __init__(self, names):
        self._released = set()
        self._lock = threading.Lock()
        self.pages = {f"/__go__/{name}": self._answer(name) for name in names}

    def _answer(self, name):
        def answer(_request):
            with self._lock:
                released = name in self._released
            return harness.Response(200 if released else 404, "", {"Cache-Control": "no-store"})
        return answer

    def release(self, name):
        with self._lock:
            self._released.add(name)


def serve(session, scenario, executable, steps=None, store=None, env=None):
    pages = {"/": harness.Response(200, page(scenario, store),
                                   {"Content-Type": "text/html; charset=utf-8"}),
             "/services/services.js": harness.Response(
                 200, (PAGES / "services.js").read_bytes(), {"Content-Type": "text/javascript"})}
    if steps:
        pages.update(steps.pages)
    server = session.server(pages=pages)
    app = session.app(executable, env=env)
    return server, app


def result(server, app, name, timeout=60):
    try:
        return server.wait_for_result(name, timeout)
    except TimeoutError:
        failure = server.results.get("failure")
        raise AssertionError(f"no {name} result; page failure: {failure}\n{app.describe()}")


class DashboardPolicy(unittest.TestCase):
    def test_facts_directories_and_images(self):
        with harness.Session() as s:
            server, app = serve(s, "dashboard", "halverd-loopback")
            out = result(server, app, "dashboard")
            self.assertEqual(out["version"], {"ok": "0.1.1"})
            self.assertEqual(out["cairnVersion"], {"ok": "2.11.3"})
            self.assertEqual(out["appLog"],
                             {"ok": str(app.home / ".local/state" / IDENTIFIER / "logs")})
            numbers = ", ".join(str(n) for n in range(1, 24))
            self.assertEqual(out["badDirectory"], {
                "error": "invalid args `directory` for command `resolve_directory`: "
                         f"invalid value: 24, expected one of: {numbers}"})
            # plugins.path is read-only on the bridge object.
            self.assertEqual(out["path"], {"sep": "/", "delimiter": ":", "kept": True})
            # Image bytes come back as bytes.
            self.assertEqual(out["made"], {"type": "number"})
            self.assertEqual(out["rgba"], {"ok": {"type": "ArrayBuffer",
                                                  "values": [255, 0, 0, 255, 0, 0, 255, 255]}})
            self.assertEqual(out["size"], {"ok": {"width": 2, "height": 1}})
            self.assertEqual(out["close"], {"ok": None})
            self.assertRegex(out["sizeAfterClose"]["error"], r"^The resource id \d+ is invalid\.$")
            self.assertEqual(out["hide"], {"error": "Command plugin:app|app_hide not allowed by ACL"})


class Actions(unittest.TestCase):
    def window_state(self, s, window):
        return s.display.run(["xprop", "-id", str(window), "WM_STATE", "_NET_WM_STATE"])

    def test_application_wide_actions_on_gtk(self):
        store = uuid.uuid4()
        # A store left by an earlier run, in a data directory made before the start.
        data_home = Path(tempfile.mkdtemp(prefix="halverd-data-"))
        self.addCleanup(shutil.rmtree, data_home, True)
        store_dir = data_home / IDENTIFIER / "webview-data-stores" / str(store)
        store_dir.mkdir(parents=True)
        (store_dir / "cookies.sqlite").write_bytes(b"x")

        steps = Steps(["hidden", "shown", "undocked"])
        with harness.Session() as s:
            server, app = serve(s, "actions", "halverd-services-e2e", steps, list(store.bytes),
                                env={"XDG_DATA_HOME": str(data_home)})
            window = app.window()
            out = result(server, app, "actions")
            self.assertEqual(out["iconSize"], {"ok": {"width": 512, "height": 512}})
            self.assertEqual(out["stores"], {"ok": [list(store.bytes)]})
            self.assertEqual(out["removed"], {"ok": None})
            self.assertEqual(out["storesAfter"], {"ok": []})
            self.assertFalse(store_dir.exists())
            # The page follows a forced dark theme, and the system's again after null.
            self.assertEqual(out["setDark"], {"ok": None})
            self.assertFalse(out["darkBefore"])
            self.assertTrue(out["darkForced"])
            self.assertEqual(out["setSystem"], {"ok": None})
            self.assertFalse(out["darkAfterReset"])

            # Hidden: iconified, as the menu's Hide does; shown: back to normal.
            self.assertEqual(result(server, app, "hide"), {"ok": None})
            harness.wait_until(lambda: "Iconic" in self.window_state(s, window),
                               what="the window iconified")
            steps.release("hidden")
            self.assertEqual(result(server, app, "show"), {"ok": None})
            harness.wait_until(lambda: "Normal" in self.window_state(s, window),
                               what="the window shown again")
            steps.release("shown")

            # Without a Dock, the taskbar entry is what disappears.
            self.assertEqual(result(server, app, "undock"), {"ok": None})
            harness.wait_until(
                lambda: "_NET_WM_STATE_SKIP_TASKBAR" in self.window_state(s, window),
                what="the taskbar entry hidden")
            steps.release("undocked")
            self.assertEqual(result(server, app, "dock"), {"ok": None})
            harness.wait_until(
                lambda: "_NET_WM_STATE_SKIP_TASKBAR" not in self.window_state(s, window),
                what="the taskbar entry back")


if __name__ == "__main__":
    unittest.main()
