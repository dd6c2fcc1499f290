"""The event bus in the real window (build/halverd-loopback, its compiled-in access policy): emits
from the dashboard, records of an earlier page load, and the shell's own window events caused
from outside the application: a resize, focus moving to another window, a file dragged in from
another program, and the window manager's close request, which a page listener can refuse. The
window events on X11 or, with HALVERD_E2E_DESKTOP=wayland, under weston."""

import json
import os
import subprocess
import tempfile
import unittest

import harness

PAGES = harness.PAGES_DIR / "events"


def page(scenario, close_target=None):
    return (f"<!doctype html><title>events {scenario}</title><body>"
            f"<script>window.SCENARIO = {scenario!r}; "
            f"window.CLOSE_TARGET = {json.dumps(close_target or {'kind': 'Window', 'label': 'main'})}"
            f"</script><script src=\"/events/events.js\"></script>")


def serve(session, scenario, close_target=None):
    pages = {"/": harness.Response(200, page(scenario, close_target),
                                   {"Content-Type": "text/html; charset=utf-8"}),
             "/events/events.js": harness.Response(
                 200, (PAGES / "events.js").read_bytes(), {"Content-Type": "text/javascript"})}
    server = session.server(pages=pages)
    app = session.app()
    return server, app


def result(server, app, name, timeout=60):
    try:
        return server.wait_for_result(name, timeout)
    except TimeoutError:
        failure = server.results.get("failure")
        raise AssertionError(f"no {name} result; page failure: {failure}\n{app.describe()}")


def heard(server, event, after=0):
    """The envelopes of `event` the page reported, from the after-th report on."""
    return [e for e in server.results.get("event", [])[after:] if e["event"] == event]


def warnings(app):
    """The lines of GDK, GTK or GLib warnings the application printed."""
    return [m[0] for m in harness.UI_WARNINGS.finditer(app.stderr())]


def wait_heard(server, app, event, after=0, timeout=30):
    try:
        return harness.wait_until(lambda: heard(server, event, after), timeout, what=event)
    except TimeoutError:
        raise AssertionError(f"{event} not heard; reports {server.results.get('event')}\n"
                             f"{app.describe()}")


@unittest.skipIf(harness.DESKTOP == "wayland", "the page and the bus alone, the same on any desktop")
class PageEmits(unittest.TestCase):
    def test_emit_reaches_the_pages_own_listener_and_emit_to_app_only_app_and_any(self):
        with harness.Session() as s:
            server, app = serve(s, "emit")
            out = result(server, app, "emit")
            own = out["own"]
            self.assertEqual(own["event"], "e2e/own")
            self.assertEqual(own["payload"], {"hello": "w\u00f6rld", "list": [1, 2]})
            self.assertIsInstance(own["id"], int)
            self.assertTrue(out["idsIncrease"])
            self.assertIsNone(out["emitTo"])
            self.assertEqual(out["app"], ["Any", "App"])
            self.assertEqual(out["payloads"], [7, 7])
            self.assertEqual(out["afterUnlisten"], 0)
            self.assertEqual(out["badName"],
                             "invalid args `event` for command `emit`: Event name must include "
                             "only alphanumeric characters, `-`, `/`, `:` and `_`.")

    def test_a_listener_of_an_earlier_page_load_is_not_called_in_the_new_one(self):
        with harness.Session() as s:
            server, app = serve(s, "reload")
            out = result(server, app, "reload")
            self.assertNotEqual(out["old"], out["fresh"])
            self.assertEqual(out["heard"], [out["fresh"]])


class WindowEvents(unittest.TestCase):
    def test_a_resize_from_outside_reaches_a_window_listener_in_physical_pixels(self):
        with harness.Session() as s:
            server, app = serve(s, "window")
            result(server, app, "listening")
            s.display.resize(app.window(), 1100, 800)

            def settled():
                for report in server.results.get("size", []):
                    inner = report["inner"]
                    if inner[0] == 1100 and report["lastResize"] == {"width": inner[0],
                                                                      "height": inner[1]}:
                        return report
                return None
            try:
                report = harness.wait_until(settled, 30, what="the resize event")
            except TimeoutError:
                raise AssertionError(f"sizes {server.results.get('size')}\n{app.describe()}")
            # The menu bar is inside the window, above the page.
            self.assertLess(report["inner"][1], 800)
            self.assertEqual(report["anyLabelResizes"], 0)
            self.assertEqual(warnings(app), [], app.stderr())

    def test_focus_and_blur_when_another_window_is_activated(self):
        with tempfile.NamedTemporaryFile() as file, harness.Session() as s:
            server, app = serve(s, "window")
            result(server, app, "listening")
            window = app.window()
            other = subprocess.Popen([str(harness.executable("halverd-drag-source")), file.name],
                                     env={**os.environ, **s.display.env})
            try:
                found = harness.wait_until(lambda: s.display.find_window("drag source"),
                                           what="the other window")
                s.display.activate(window)
                reports = len(server.results.get("event", []))
                s.display.activate(found)
                blur = wait_heard(server, app, "cairn://blur", reports)
                reports = len(server.results.get("event", []))
                s.display.activate(window)
                focus = wait_heard(server, app, "cairn://focus", reports)
            finally:
                other.terminate()
                other.wait(10)
            for envelope in blur + focus:
                self.assertEqual(envelope["listener"], "Window main")
                self.assertIsNone(envelope["payload"])
            self.assertEqual(warnings(app), [], app.stderr())

    def test_a_file_dragged_in_from_another_program(self):
        with tempfile.NamedTemporaryFile(suffix=" dropped.txt") as file, harness.Session() as s:
            server, app = serve(s, "window")
            result(server, app, "listening")
            target = s.display.geometry(app.window())
            s.display.drop_file(file.name, (target["x"] + 600, target["y"] + 400))
            drop = wait_heard(server, app, "cairn://drag-drop")[0]
            enter = heard(server, "cairn://drag-enter")[0]
            overs = heard(server, "cairn://drag-over")
            self.assertEqual(enter["payload"]["paths"], [file.name])
            self.assertEqual(drop["payload"]["paths"], [file.name])
            self.assertTrue(overs)
            for over in overs:
                self.assertEqual(set(over["payload"]), {"position"})
            # Physical pixels of the page's area, below the menu bar.
            position = drop["payload"]["position"]
            self.assertAlmostEqual(position["x"], 600, delta=2)
            self.assertGreater(position["y"], 300)
            self.assertLess(position["y"], 400)
            self.assertEqual(heard(server, "cairn://drag-leave"), [])
            self.assertEqual(warnings(app), [], app.stderr())


class CloseRequest(unittest.TestCase):
    def test_a_window_targeted_listener_keeps_the_window_open_and_hears_the_request(self):
        with harness.Session() as s:
            server, app = serve(s, "window")
            result(server, app, "listening")
            window = app.window()
            s.display.close(window)
            close = wait_heard(server, app, "cairn://close-requested")
            self.assertEqual(close[0]["listener"], "close")
            self.assertIsNone(close[0]["payload"])
            self.assertTrue(app.running(), app.describe())
            self.assertIn(window, s.display.windows_of(app.pid))
            self.assertEqual(warnings(app), [], app.stderr())

    def test_an_any_listener_does_not_keep_the_window_open(self):
        with harness.Session() as s:
            server, app = serve(s, "window", close_target={"kind": "Any"})
            result(server, app, "listening")
            s.display.close(app.window())
            self.assertEqual(app.wait(30), 0, app.describe())


if __name__ == "__main__":
    unittest.main()
