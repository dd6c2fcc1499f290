"""The window and webview services on the real GTK window, on X11 (Xvfb and openbox) or, with
HALVERD_E2E_DESKTOP=wayland, under weston. Dashboard runs build/halverd-loopback with its
compiled-in access policy: the queries, as the window system has the window, at scale factors 1
and 2; the title bar (a press-drag on a drag region moves the window, a double press maximises
it) and the refusals. Setters runs build/halverd-window-e2e, which grants what the dashboard is
refused, and watches each setter's effect from outside (xwininfo and xprop, or weston's scene
graph), or the answer that says Wayland does not do it."""

import re
import threading
import unittest

import harness

WAYLAND_NO_POSITION = "Wayland does not tell a window where it is on the desktop"

PAGES = harness.PAGES_DIR / "window"


def page(scenario):
    return (f"<!doctype html><title>window {scenario}</title><body>"
            f"<script>window.SCENARIO = {scenario!r}</script>"
            f"<script src=\"/window/window.js\"></script>")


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


def serve(session, scenario, executable="halverd-loopback", steps=None, env=None):
    pages = {"/": harness.Response(200, page(scenario),
                                   {"Content-Type": "text/html; charset=utf-8"}),
             "/window/window.js": harness.Response(
                 200, (PAGES / "window.js").read_bytes(), {"Content-Type": "text/javascript"})}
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


def xprop(s, window, *names):
    return s.display.run(["xprop", "-id", str(window), *names])


def frame_extents(s, window):
    """left, right, top, bottom of the window manager's frame."""
    out = xprop(s, window, "_NET_FRAME_EXTENTS")
    return [int(n) for n in re.findall(r"\d+", out.partition("=")[2])]


def maximized(s, window):
    if s.display.wayland:
        # A maximised GTK window shows no shadow and covers the whole output.
        g = s.display.geometry(window)
        return (g["width"], g["height"]) == (s.display.output_width, s.display.output_height)
    return "_NET_WM_STATE_MAXIMIZED_HORZ" in xprop(s, window, "_NET_WM_STATE")


class Dashboard(unittest.TestCase):
    def check_against_the_window_system(self, s, window, out, scale):
        """Positions and sizes as the window system has the window, to the pixel."""
        geometry = s.display.geometry(window)
        outer = out["outerSize"]["ok"]
        if s.display.wayland:
            # What the window shows, its title bar included and GTK's shadow left out; where it
            # is only the compositor knows.
            self.assertEqual(outer, {"width": geometry["width"], "height": geometry["height"]})
            self.assertEqual(out["innerPosition"], {"error": WAYLAND_NO_POSITION})
            self.assertEqual(out["outerPosition"], {"error": WAYLAND_NO_POSITION})
            return
        # The inner position is where the X server has the webview's area: the client area
        # below the menu bar. The outer rectangle is the window manager's frame around it.
        left, right, top, bottom = frame_extents(s, window)
        inner = out["innerPosition"]["ok"]
        self.assertEqual(inner["x"], geometry["x"])
        self.assertEqual(inner["y"] + 860 * scale, geometry["y"] + geometry["height"])
        self.assertEqual(out["outerPosition"],
                         {"ok": {"x": geometry["x"] - left, "y": geometry["y"] - top}})
        self.assertEqual(outer, {"width": geometry["width"] + left + right,
                                 "height": geometry["height"] + top + bottom})

    def test_queries_and_refusals(self):
        for scale in (1, 2):
            with self.subTest(scale=scale):
                self.queries_and_refusals(scale)

    def queries_and_refusals(self, scale):
        steps = Steps(["moved"])
        with harness.Session(width=1920 * scale, height=1080 * scale, scale=scale) as s:
            server, app = serve(s, "dashboard", steps=steps)
            window = app.window()
            out = result(server, app, "dashboard")
            page = {"width": 1320 * scale, "height": 860 * scale}
            self.assertEqual(out["innerSize"], {"ok": page})
            self.assertEqual(out["scaleFactor"], {"ok": float(scale)})
            self.assertEqual(out["title"], {"ok": "Halverd"})
            monitor = out["currentMonitor"]["ok"]
            self.assertEqual(monitor["size"], {"width": 1920 * scale, "height": 1080 * scale})
            self.assertEqual(monitor["position"], {"x": 0, "y": 0})
            self.assertEqual(monitor["scaleFactor"], float(scale))
            area = monitor["workArea"]
            self.assertEqual(sorted(area), ["position", "size"])
            self.assertLessEqual(area["size"]["width"], 1920 * scale)
            self.assertIn("name", monitor)
            self.check_against_the_window_system(s, window, out, scale)
            if scale == 1:
                # The rest does not depend on the scale.
                self.assertEqual(out["windows"], {"ok": ["main"]})
                self.assertEqual(out["webviews"],
                                 {"ok": [{"window_label": "main", "label": "main"}]})
                self.assertEqual(out["webviewSize"], {"ok": page})
                self.assertEqual(out["resizable"], {"ok": True})
                self.assertEqual(out["missing"], {"error": "window not found"})
                self.assertEqual(out["devtools"],
                                 {"error": "Command internal_toggle_devtools not found"})
                self.assertEqual(out["setTitle"],
                                 {"error": "Command plugin:window|set_title not allowed by ACL"})
                self.assertEqual(out["print"],
                                 {"error": "Command plugin:webview|print not allowed by ACL"})
            self.moved(s, app, window, server, steps, scale)

    def moved(self, s, app, window, server, steps, scale):
        """The answers after the window and the pointer moved: on X11 to odd pixels, which
        GDK's logical coordinates cannot hold at scale 2."""
        if not s.display.wayland:
            s.display.run(["xdotool", "windowmove", "--sync", str(window), "301", "203"])
        s.display.run(["xdotool", "mousemove", "301", "403"])
        steps.release("moved")
        out = result(server, app, "moved")
        self.check_against_the_window_system(s, window, out, scale)
        if s.display.wayland:
            self.assertEqual(out["cursor"], {"error": "Wayland does not tell a window where the "
                                             "pointer is on the desktop"})
        else:
            self.assertEqual(out["cursor"], {"ok": {"x": 301.0, "y": 403.0}})
        # No query warned.
        self.assertIsNone(harness.UI_WARNINGS.search(app.stderr()), app.stderr())

    def test_the_title_area_drags_and_maximises_the_window(self):
        with harness.Session() as s:
            # Under Wayland, the compositor's socket by its path, as nested sessions name it:
            # the engine's sandbox does not look there by itself.
            env = {"WAYLAND_DISPLAY": s.display.socket} if s.display.wayland else None
            server, app = serve(s, "drag", env=env)
            window = app.window()
            result(server, app, "ready")
            s.display.activate(window)
            before = s.display.geometry(window)
            # Well inside the 300 pixels of the drag region, below the menu bar.
            start = (before["x"] + 400, before["y"] + 150)
            # The sandboxed web process shows the page.
            harness.wait_until(lambda: s.display.pixel(*start) == (0x45, 0x7b, 0x9d), 30,
                               what="the title area on the screen")
            s.display.run(["xdotool", "mousemove", str(start[0]), str(start[1])])
            s.display.run(["xdotool", "mousedown", "1"])
            offset = [0]

            def follows():
                # The window manager moves the window with the pointer once the drag is on.
                offset[0] = min(offset[0] + 10, 300)
                s.display.run(["xdotool", "mousemove", str(start[0] + offset[0]),
                               str(start[1] + offset[0] // 2)])
                return s.display.geometry(window)["x"] >= before["x"] + 50

            try:
                harness.wait_until(follows, 30, interval=0.1, what="the window to follow the drag")
            finally:
                s.display.run(["xdotool", "mouseup", "1"])
            after = s.display.geometry(window)
            self.assertGreater(after["x"], before["x"], app.describe())
            self.assertGreater(after["y"], before["y"])
            self.assertFalse(maximized(s, window))

            s.display.run(["xdotool", "mousemove", str(after["x"] + 400), str(after["y"] + 150)])
            s.display.run(["xdotool", "click", "--repeat", "2", "--delay", "80", "1"])
            harness.wait_until(lambda: maximized(s, window), 30, what="the window maximised")
            self.assertTrue(app.running(), app.describe())
            self.assertIsNone(harness.UI_WARNINGS.search(app.stderr()), app.stderr())


# What the setters' scenario changes, and then every window and webview command answers, where
# Wayland gives no window a way to do or know it.
WAYLAND_REFUSALS = {
    "set_position": "Wayland does not let a window place itself",
    "center": "Wayland does not let a window place itself",
    "unminimize": "Wayland does not let a minimised window restore itself",
    "is_minimized": "Wayland does not tell a window whether it is minimised",
    "inner_position": WAYLAND_NO_POSITION,
    "outer_position": WAYLAND_NO_POSITION,
    "cursor_position": "Wayland does not tell a window where the pointer is on the desktop",
    "set_cursor_position": "Wayland does not let a window move the pointer",
    "set_cursor_grab true": "Wayland does not let a window grab the pointer",
    "set_always_on_top true":
        "Wayland does not let a window keep itself above or below the others",
    "set_always_on_bottom true":
        "Wayland does not let a window keep itself above or below the others",
    "set_visible_on_all_workspaces true":
        "Wayland does not let a window show itself on every workspace",
}
# No mouse button is down when the page asks for a drag.
NO_PRESS = "no mouse button is pressed on the window"


class Setters(unittest.TestCase):
    maxDiff = None

    def test_setters_change_the_window_and_no_command_warns(self):
        names = ["huge", "size", "position", "title", "onTop", "undecorated", "fullscreen",
                 "minimized", "restored"]
        steps = Steps(names)
        with harness.Session() as s:
            server, app = serve(s, "setters", "halverd-window-e2e", steps)
            window = app.window()
            wayland = s.display.wayland

            def expect(name, looks_right, what, answer=None):
                self.assertEqual(result(server, app, name), {"error": answer} if answer
                                 else {"ok": None}, name)
                if looks_right:
                    harness.wait_until(looks_right, 30, what=what)
                steps.release(name)

            def geometry():
                return s.display.geometry(window)

            before = geometry()
            chrome = before["height"] - 860  # the menu bar above the webviews (and GTK's title bar)
            # The process lives on, and the next steps show that it still answers.
            expect("huge", app.running, "the application running")
            expect("size", lambda: (geometry()["width"], geometry()["height"]) == (1000, 700 + chrome),
                   "1000 x 700")
            if wayland:
                expect("position", None, "", WAYLAND_REFUSALS["set_position"])
                expect("title", lambda: s.display.title(window) == "Renamed", "the title Renamed")
                expect("onTop", None, "", WAYLAND_REFUSALS["set_always_on_top true"])
                # GTK's title bar and shadow go: the window is all of its buffer, as large as
                # what it showed.
                def bare():
                    surface = s.display.windows_of(app.pid)[0]
                    x1, y1, x2, y2 = surface.rect
                    return surface.opaque is None and (x2 - x1, y2 - y1) == (1000, 700 + chrome)
                expect("undecorated", bare, "no title bar or shadow")
                output = {"x": 0, "y": 0, "width": s.display.output_width,
                          "height": s.display.output_height}
                expect("fullscreen", lambda: geometry() == output, "full screen")
                self.every_command(server, app, wayland)
                expect("minimized", lambda: window not in s.display.windows_of(app.pid),
                       "minimised")
                expect("restored", None, "", WAYLAND_REFUSALS["unminimize"])
            else:
                def placed():
                    left, _, top, _ = frame_extents(s, window)
                    g = geometry()
                    return (g["x"], g["y"]) == (100 + left, 150 + top)
                expect("position", placed, "the frame at 100, 150")
                expect("title", lambda: '"Renamed"' in xprop(s, window, "_NET_WM_NAME"),
                       "the title Renamed")
                expect("onTop",
                       lambda: "_NET_WM_STATE_ABOVE" in xprop(s, window, "_NET_WM_STATE"),
                       "always on top")
                expect("undecorated", lambda: frame_extents(s, window) == [0, 0, 0, 0],
                       "no frame")
                expect("fullscreen", lambda: "_NET_WM_STATE_FULLSCREEN" in xprop(
                    s, window, "_NET_WM_STATE") and geometry()["width"] == 1920, "full screen")
                self.every_command(server, app, wayland)
                expect("minimized", lambda: "Iconic" in xprop(s, window, "WM_STATE"), "iconified")
                expect("restored", lambda: "Normal" in xprop(s, window, "WM_STATE"), "shown again")
            self.assertIsNone(harness.UI_WARNINGS.search(app.stderr()), app.stderr())

    def every_command(self, server, app, wayland):
        every = result(server, app, "every")
        # The answers go by command, and by the value for a switch ("set_cursor_grab true").
        refused = {name if name.endswith((" true", " false")) else name.split(" ")[0]:
                   answer["error"] for name, answer in every.items() if "error" in answer}
        expected = dict(WAYLAND_REFUSALS) if wayland else {}
        expected.pop("unminimize", None)  # not among them: it comes after
        expected["start_dragging"] = expected["start_resize_dragging"] = NO_PRESS
        self.assertEqual(refused, expected)
        self.assertTrue(app.running(), app.describe())
        self.assertIsNone(harness.UI_WARNINGS.search(app.stderr()), app.stderr())

    @unittest.skipIf(harness.DESKTOP == "wayland", "a page script alone, the same on any desktop")
    def test_drag_region_script_for_macos(self):
        with harness.Session() as s:
            server, app = serve(s, "macos", "halverd-window-e2e")
            out = result(server, app, "macos")
            self.assertEqual(out, {
                "single": {"prevented": [True, False], "calls": ["plugin:window|start_dragging"]},
                # On release, where the press was.
                "double": {"prevented": [False, False],
                           "calls": ["plugin:window|internal_toggle_maximize"]},
                "doubleMoved": {"prevented": [False, False], "calls": []},
                "doubleOnButton": {"prevented": [False, False], "calls": []},
            })


if __name__ == "__main__":
    unittest.main()
