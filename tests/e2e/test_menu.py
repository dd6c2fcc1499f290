"""Menus the dashboard builds, in the real window of build/halverd-loopback under its compiled-in
policy: the page installs a menu bar of its own in place of the default one, and a click on the
GTK menu bar, the item's accelerator and a click in a context menu each send the item's id over
its channel; a check item keeps its state, the About item shows its dialog. On X11 or, with
HALVERD_E2E_DESKTOP=wayland, under weston, where the menus are pop-up surfaces."""

import time
import unittest

import harness
from test_services import Steps

# GTK's own delay before a release in a menu that has just opened chooses an item (seconds).
MENU_SHELL_TIMEOUT = 0.5

PAGE = ("<!doctype html><title>menus</title><body><h1>menus</h1>"
        "<script src=\"/menu/menu.js\"></script>")


class DashboardMenus(unittest.TestCase):
    def result(self, server, app, name, timeout=60):
        try:
            return server.wait_for_result(name, timeout)
        except TimeoutError:
            failure = server.results.get("failure")
            raise AssertionError(f"no {name} result; page failure: {failure}\n{app.describe()}")

    @staticmethod
    def menu_windows(s, app, known):
        """Geometries of the windows the application shows on screen besides `known`: its
        drop-down and context menus. GTK also maps small helper windows off screen; those do not
        count, nor do windows that went away while being looked at."""
        out = []
        for w in s.display.windows_of(app.pid):
            if w in known:
                continue
            try:
                geometry = s.display.geometry(w)
            except RuntimeError:
                continue
            if geometry["x"] >= 0 and geometry["y"] >= 0 and geometry["width"] > 20:
                out.append(geometry)
        return out

    def new_window(self, s, app, known):
        """The menu that opened, once it stays where it is (under Wayland its surface is in the
        scene before GTK has given it its size and place), and once a click in it counts: GTK
        takes a release in a menu as a choice only MENU_SHELL_TIMEOUT after the press that
        opened it, by the time stamps of the window system's events. The press came before this
        call, so that long after the call is enough, however late the compositor handles input
        on a busy machine."""
        last, called = [None], time.monotonic()

        def settled():
            found = (self.menu_windows(s, app, known) or [None])[0]
            if found and found == last[0]:
                return found
            last[0] = found
            return None
        menu = harness.wait_until(settled, what="a menu window")
        time.sleep(max(0.0, called + MENU_SHELL_TIMEOUT - time.monotonic()))
        return menu

    def menu_windows_closed(self, s, app, known):
        harness.wait_until(lambda: not self.menu_windows(s, app, known), what="the menu to close")

    def assert_opens_at(self, s, menu, x, y):
        """The menu's top-left corner is at x, y (None: any y). Under Wayland its pop-up surface
        also holds GTK's shadow, which the compositor does not show where it begins: the corner
        is within the first few pixels of it, and the click on its first item shows the rest."""
        for got, wanted in ((menu["x"], x), (menu["y"], y)):
            if wanted is None:
                continue
            if s.display.wayland:
                self.assertTrue(0 <= wanted - got <= 16 * s.display.scale, (got, wanted))
            else:
                self.assertAlmostEqual(got, wanted, delta=2)

    def click(self, s, x, y):
        s.display.run(["xdotool", "mousemove", str(x), str(y), "click", "1"])

    def test_page_menus_deliver_clicks_on_their_channels(self):
        steps = Steps(["popup", "popup-at"])
        with harness.Session() as s:
            pages = {"/": harness.Response(200, PAGE, {"Content-Type": "text/html; charset=utf-8"}),
                     "/menu/menu.js": harness.Response(
                         200, (harness.PAGES_DIR / "menu" / "menu.js").read_bytes(),
                         {"Content-Type": "text/javascript"}),
                     **steps.pages}
            server = s.server(pages=pages)
            app = s.app()
            window = app.window()
            installed = self.result(server, app, "installed")
            self.assertEqual(len(installed["bar"]), 2)
            self.assertIsInstance(installed["bar"][0], int)
            # What set_as_app_menu handed back is the default menu.
            self.assertEqual(len(installed["previous"]), 2)
            self.assertEqual(installed["previousTitles"],
                             ["Halverd", "File", "Edit", "View", "Window", "Help"])
            self.assertEqual(installed["tray"], {"error": "Command new not found"})

            # The menu bar's "Page", then one of its five items, which are all one line high. The
            # menu bar is right above the page (below GTK's title bar, where GTK draws one).
            client = s.display.geometry(window)
            page_top = client["y"] + client["height"] - 860
            self.assertGreater(page_top - client["y"], 20)

            def choose(index, opens_window=False):
                known = s.display.windows_of(app.pid)
                self.click(s, client["x"] + 20, page_top - 10)
                dropdown = self.new_window(s, app, known)
                self.click(s, dropdown["x"] + dropdown["width"] // 2,
                           dropdown["y"] + dropdown["height"] * (2 * index + 1) // 10)
                if not opens_window:
                    self.menu_windows_closed(s, app, known)

            choose(0)
            self.assertEqual(self.result(server, app, "click-0"), "ping")

            # Its accelerator: CmdOrCtrl is Ctrl here.
            s.display.key(window, "ctrl+shift+k")
            self.assertEqual(self.result(server, app, "click-1"), "ping")

            # A check item knows its state after the click.
            choose(3)
            self.assertEqual(self.result(server, app, "click-2"), "mode")
            self.assertIs(self.result(server, app, "mode-checked"), True)

            # The predefined About item shows the About dialog of the data it was given.
            choose(4, opens_window=True)
            harness.wait_until(lambda: s.display.find_window("About Dashboard"),
                               what="the About dialog")

            # A context menu at the cursor: its second item.
            s.display.run(["xdotool", "mousemove", str(client["x"] + 400), str(page_top + 300)])
            known = s.display.windows_of(app.pid)
            steps.release("popup")
            self.assertEqual(self.result(server, app, "popup"), {"ok": None})
            context = self.new_window(s, app, known)
            self.assert_opens_at(s, context, client["x"] + 400, None)
            self.click(s, context["x"] + context["width"] // 2,
                       context["y"] + context["height"] * 3 // 4)
            self.assertEqual(self.result(server, app, "click-3"), "context-second")

            # At a point of the page: 200, 150 logical pixels from the content's corner.
            self.menu_windows_closed(s, app, known)
            known = s.display.windows_of(app.pid)
            steps.release("popup-at")
            self.assertEqual(self.result(server, app, "popup-at"), {"ok": None})
            context = self.new_window(s, app, known)
            self.assert_opens_at(s, context, client["x"] + 200, page_top + 150)
            self.click(s, context["x"] + context["width"] // 2,
                       context["y"] + context["height"] // 4)
            self.assertEqual(self.result(server, app, "click-4"), "context-first")
            self.assertTrue(app.running(), app.describe())
            self.assertIsNone(harness.UI_WARNINGS.search(app.stderr()), app.stderr())


if __name__ == "__main__":
    unittest.main()
