"""The demo dashboard (tests/e2e/pages/demo on the page client library) in build/halverd-loopback
under Xvfb, as tests/e2e/demo.py serves it: what each service answers the library on load, and
the dashboard's controls clicked from outside as a user would (the update's download with its
progress bar and its installation, a link handed to the system's browser)."""

import shutil
import stat
import tempfile
import unittest
from pathlib import Path

import demo
import harness

IDENTIFIER = "com.brenmoor.halverd.loopback"


class DemoDashboard(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="halverd-demo-e2e-"))
        self.addCleanup(shutil.rmtree, self.work, True)

    def start(self, session, env=None):
        """The demo's server and the application from a bundle copy; returns the page's report
        of what it found on load."""
        self.server = demo.serve(session, harness, self.work, paced=False)
        self.app = harness.App(session.display, env=env)
        self.app.path = demo.make_bundle(self.work, harness.BUILD_DIR)
        self.app.start()
        self.addCleanup(self.app.stop)
        return self.result("demo")

    def result(self, name, timeout=90):
        try:
            return self.server.wait_for_result(name, timeout)
        except TimeoutError:
            self.fail(f"no {name} result; page failure: {self.server.results.get('failure')}\n"
                      f"{self.app.describe()}")

    def click(self, session, report, control):
        """A click on one of the page's controls, where the page's report placed it."""
        window = self.app.window()
        area = session.display.geometry(window)
        # The menu bar sits above the page inside the window.
        top = area["y"] + area["height"] - report["page"]["height"]
        point = report["controls"][control]
        session.display.activate(window)
        session.display.run(["xdotool", "mousemove", str(area["x"] + point["x"]),
                             str(top + point["y"]), "click", "1"])

    def test_each_service_answers_the_library_on_load(self):
        with harness.Session() as s:
            out = self.start(s)
            home = self.app.home

            application = out["application"]
            self.assertEqual({key: value.get("ok") for key, value in application.items()}, {
                "name": "Halverd", "version": "0.1.1", "identifier": IDENTIFIER,
                "framework": "2.11.3", "bundle": "app"})

            directories = out["directories"]
            self.assertEqual(len(directories), 24)  # 23 base directories and a join
            self.assertEqual(directories["AppLog"],
                             {"ok": str(home / ".local/state" / IDENTIFIER / "logs")})
            self.assertEqual(directories["Resource"],
                             {"ok": str(self.app.path.parent / "resources")})
            self.assertEqual(directories["Home"], {"ok": str(home)})
            self.assertEqual(directories["joined"], {"ok": "reports/latest.csv"})

            # Made by the shell, read back byte for byte, closed: its id is gone.
            picture = out["image"]
            self.assertEqual(picture["size"], {"width": 16, "height": 16})
            self.assertTrue(picture["same"])
            self.assertEqual(picture["afterClose"]["kind"], "invalid-resource")

            # The shell's log is not granted to the dashboard; the library says so by kind.
            self.assertEqual(out["log"], {"error": "Command plugin:log|log not allowed by ACL",
                                          "kind": "not-allowed"})

            self.assertEqual(out["update"], {"ok": {
                "version": "0.2.0", "currentVersion": "0.1.1",
                "date": "2025-03-04T09:05:07+02:00", "body": demo.RELEASE_NOTES}})
            # The shell's own check at start-up was offered nothing.
            self.assertIn(None, [r.headers.get(demo.DEMO_HEADER)
                                 for r in self.server.requests_for(demo.MANIFEST)])

    def test_update_downloads_with_a_progress_bar_and_installs_from_the_buttons(self):
        with harness.Session() as s:
            out = self.start(s)
            self.assertIn("ok", out["update"], out["update"].get("error"))
            self.click(s, out, "update-download")
            download = self.result("update-download")
            self.assertIn("ok", download, download.get("error"))

            # Started with the archive's length, progress adding up to it, finished; the bar
            # full.
            events = download["events"]
            archive = self.server.requests_for(demo.RELEASE)
            self.assertEqual(len(archive), 1)
            length = events[0]["data"]["contentLength"]
            self.assertEqual(events[0]["event"], "Started")
            self.assertEqual(events[-1], {"event": "Finished"})
            self.assertTrue(all(e["event"] == "Progress" for e in events[1:-1]), events)
            self.assertEqual(download["received"], length)
            self.assertEqual(download["bar"], {"value": length, "max": length})
            self.assertEqual(archive[0].headers.get(demo.DEMO_HEADER), "page")

            # The progress bar moved the buttons: the download's report says where they are now.
            self.click(s, download, "update-install")
            self.assertEqual(self.result("update-install"), {"ok": None}, self.app.describe())
            bundle = self.app.path.parent
            self.assertEqual((bundle / "VERSION").read_text(), demo.RELEASE_VERSION + "\n")
            self.assertTrue(self.app.running())

    def results(self, name, predicate, what):
        """The first result posted under name that satisfies predicate."""
        def found():
            return next((r for r in list(self.server.results.get(name, [])) if predicate(r)), None)
        try:
            return harness.wait_until(found, 60, what=what)
        except TimeoutError:
            self.fail(f"no {what}: {self.server.results.get(name)}\n{self.app.describe()}")

    def test_window_facts_follow_the_window_and_the_page_menu_shows_its_clicks(self):
        with harness.Session() as s:
            out = self.start(s)
            self.assertEqual(out["watching"], ["listening"] * 3)
            self.assertEqual(out["menu"]["menus"],
                             [["demo", "Submenu"], ["edit", "Submenu"], ["help", "Submenu"]])
            self.assertEqual(out["events"].get("n"), 1, out["events"])
            loaded = out["window"]
            window = self.app.window()

            # Resized from outside: the event's size is what the page shows and what the shell
            # answers afterwards.
            s.display.resize(window, 1000, 700)
            resized = self.results("window-facts", lambda f: f["reason"] == "resize" and
                                   f["innerSize"]["width"] == 1000, "facts after the resize")
            size = resized["innerSize"]
            self.assertNotEqual(size, loaded["innerSize"])
            self.assertEqual(resized["shown"]["size"], f"{size['width']} × {size['height']}")

            s.display.run(["xdotool", "windowmove", str(window), "40", "50"])
            moved = self.results("window-facts", lambda f: f["reason"] == "move" and
                                 f["outerPosition"] != loaded["outerPosition"],
                                 "facts after the move")
            position = moved["outerPosition"]
            self.assertEqual(moved["shown"]["position"], f"{position['x']}, {position['y']}")

            # Demo ▸ Say hello from the menu bar, then by its accelerator: the page shows both.
            area = s.display.geometry(window)
            menu_bar = area["height"] - size["height"]  # the menu bar sits above the page
            self.assertGreater(menu_bar, 0)
            known = s.display.windows_of(self.app.pid)
            s.display.activate(window)
            s.display.run(["xdotool", "mousemove", str(area["x"] + 20),
                           str(area["y"] + menu_bar // 2), "click", "1"])
            harness.wait_until(lambda: set(s.display.windows_of(self.app.pid)) - set(known),
                               what="the Demo menu to open")
            s.display.run(["xdotool", "key", "Down", "Return"])
            click = self.results("menu-click", lambda c: c["clicks"] == 1, "the menu click")
            self.assertEqual(click["id"], "say-hello")
            self.assertTrue(click["shown"].startswith("say-hello at "), click)

            s.display.key(window, "ctrl+shift+h")
            click = self.results("menu-click", lambda c: c["clicks"] == 2, "the accelerator")
            self.assertEqual(click["id"], "say-hello")

    def test_the_link_button_hands_the_link_to_the_browser(self):
        opened = self.work / "opened.txt"
        browser = self.work / "browser.sh"
        browser.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> {opened}\n")
        browser.chmod(browser.stat().st_mode | stat.S_IXUSR)
        with harness.Session() as s:
            out = self.start(s, env={"BROWSER": str(browser)})
            self.click(s, out, "open-link")
            self.assertEqual(self.result("open"), {"ok": None})
            lines = harness.wait_until(lambda: opened.exists() and opened.read_text().split(),
                                       30, what="the opened link")
            self.assertEqual(lines, ["https://halverd.io/"])


if __name__ == "__main__":
    unittest.main()
