"""The dashboard as a desktop product in the real window of build/halverd-loopback, not as a
browser tab: F5 and Ctrl+R bring it back after a failed first load; mail and phone links go to
the system opener and other schemes are refused, the page staying as it was; the context menu
holds only what a product offers, a misspelled word's suggestions among it (in American English
where the user's language has no dictionary); alert, confirm and prompt are titled with the
product's name; a mnemonic opens the Edit menu; full screen leaves no menu bar; theme() follows
GTK_THEME.
DesktopServices puts a private session bus with a notification server and the settings portal
beside it: the dashboard's notifications reach the server and a click on one raises the window;
other origins and other permissions are refused, each with one record; theme() and the
theme-changed event follow the desktop's colour scheme."""

import stat
import unittest

import harness
from test_services import Steps

PAGE = """<!doctype html><title>product</title>
<style>body { margin: 0 } .box { display: block; width: 300px; height: 36px; margin: 4px }</style>
<a id="mail" class="box" href="mailto:ana@example.com">mail</a>
<a id="phone" class="box" href="tel:030123456">phone</a>
<a id="unknown" class="box" href="halverd-unknown:thing">unknown scheme</a>
<a id="link" class="box" href="https://example.com/docs">link</a>
<input id="field" class="box" value="hello">
<input id="spelling" class="box" style="width: 6em; font-size: 20px">
<img id="image" class="box" alt="image" src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==">
<div id="own" class="box">a menu of the page's own</div>
<p id="plain" class="box">plain text</p>
<button id="full" class="box">full screen</button>
<iframe id="frame" src="mailto:frame@example.com"></iframe>
<script src="/product/product.js"></script>"""


def dashboard(steps):
    return {"/": harness.Response(200, PAGE, {"Content-Type": "text/html; charset=utf-8"}),
            "/product/product.js": harness.Response(
                200, (harness.PAGES_DIR / "product" / "product.js").read_bytes(),
                {"Content-Type": "text/javascript"}),
            "/updates/desktop/stable/manifest/latest.json": harness.Response(204),
            **steps.pages}


class ProductWindow(unittest.TestCase):
    def result(self, name, timeout=60):
        try:
            return self.server.wait_for_result(name, timeout)
        except TimeoutError:
            failure = self.server.results.get("failure")
            raise AssertionError(f"no {name} result; page failure: {failure}\n"
                                 f"{self.app.describe()}")

    def results(self, name, predicate, what):
        try:
            return harness.wait_until(
                lambda: next((r for r in self.server.results.get(name, []) if predicate(r)), None),
                60, what=what)
        except TimeoutError:
            raise AssertionError(f"no {what}: {self.server.results.get(name)}\n"
                                 f"{self.app.describe()}")

    def context_menus(self):
        return [line.partition("context menu: ")[2] for line in self.app.lines()
                if "[cairn_window][DEBUG] context menu: " in line]

    def test_a_product_window(self):
        steps = Steps(["clicked", "dialogs", "mnemonic"])
        with harness.Session() as s:
            work = s.tmpdir()
            opened = work / "opened.txt"
            recorder = work / "browser.sh"
            recorder.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> {opened}\n")
            recorder.chmod(recorder.stat().st_mode | stat.S_IXUSR)
            # The dashboard is not there yet: the window shows the engine's error page. The
            # user's language has no dictionary here: spelling is checked in American English.
            self.app = app = s.app(env={"GTK_THEME": "Adwaita:dark", "BROWSER": str(recorder),
                                        "LANGUAGE": "fy_NL"})
            window = app.window()
            app.wait_for_line("page load failed: https://127.0.0.1:47443/", 60)

            # Once it is, F5 brings it back, and Ctrl+R loads it again.
            self.server = server = s.server(pages=dashboard(steps))
            s.display.key(window, "F5")
            first = self.result("ready")
            s.display.key(window, "ctrl+r")
            ready = self.results("ready", lambda r: r["token"] != first["token"],
                                 "the page loaded again")
            self.assertEqual(ready["theme"], "dark")

            client = s.display.geometry(window)
            top = client["y"] + client["height"] - ready["size"][1]  # below the menu bar

            def at(name):
                x, y = ready["centres"][name]
                return str(client["x"] + x), str(top + y)

            def click(name, button="1"):
                s.display.run(["xdotool", "mousemove", *at(name), "click", button])

            # Mail and phone links go to the opener; an unknown scheme and a frame's mail link
            # go nowhere; the page stays as it was.
            s.display.activate(window)
            for name in ("mail", "phone", "unknown"):
                click(name)
            lines = harness.wait_until(
                lambda: opened.exists() and len(opened.read_text().splitlines()) >= 2 and
                opened.read_text().splitlines(), 30, what="two opened links")
            steps.release("clicked")
            after = self.result("after-clicks")
            self.assertEqual(after, {"token": ready["token"], "href": "https://127.0.0.1:47443/",
                                     "frame": "about:blank"})
            self.assertEqual(sorted(lines), ["mailto:ana@example.com", "tel:030123456"])

            # The context menu: nothing on plain text; editing in a field; the page's own menu
            # where it takes the event; the link's address; the image.
            expected = []
            for name, items in (("plain", "none"), ("field", "Cut, Copy, Paste, Select All"),
                                ("own", None), ("link", "Copy Link Address"),
                                ("image", "Copy Image")):
                known = s.display.windows_of(app.pid)
                click(name, "3")
                if items is None:
                    self.result("own-menu")
                    continue
                expected.append(items)
                try:
                    harness.wait_until(lambda: len(self.context_menus()) == len(expected),
                                       what=f"the context menu on {name}")
                except TimeoutError:
                    raise AssertionError(f"{self.context_menus()} != {expected}\n"
                                         f"{app.describe()}")
                if items != "none":
                    harness.wait_until(lambda: set(s.display.windows_of(app.pid)) - set(known),
                                       what=f"the context menu on {name} to show")
                    s.display.run(["xdotool", "key", "Escape"])
                    harness.wait_until(lambda: not set(s.display.windows_of(app.pid)) - set(known),
                                       what=f"the context menu on {name} to close")
            self.assertEqual(self.context_menus(), expected)

            # A misspelled word typed into a field: its menu offers the dictionary's suggestions
            # before the editing items, and the first one chosen takes the word's place.
            self.assertIn("spell checking: en_US", app.stdout())
            click("spelling")
            s.display.run(["xdotool", "type", "--delay", "20", "recieve "])
            self.results("spelling", lambda value: value == "recieve ", "the typed word")
            known = s.display.windows_of(app.pid)
            click("spelling", "3")
            menu = harness.wait_until(lambda: self.context_menus()[len(expected):],
                                      what="the context menu on the misspelled word")
            self.assertRegex(menu[0], r"^(Spelling Suggestion, )+Ignore Spelling, Learn Spelling, "
                                      r"Cut, Copy, Paste, Select All$")
            harness.wait_until(lambda: set(s.display.windows_of(app.pid)) - set(known),
                               what="the context menu on the misspelled word to show")
            s.display.run(["xdotool", "key", "Down", "Return"])
            self.results("spelling", lambda value: value == "receive ", "the suggestion")
            self.assertFalse([line for line in app.stderr().splitlines()
                              if any(word in line.lower() for word in
                                     ("spell", "enchant", "hunspell", "dictionar"))])

            # alert, confirm and prompt carry the product's name, not the page's address.
            steps.release("dialogs")
            answered = {window}
            for _ in range(3):
                dialog = harness.wait_until(lambda: self.dialog(s, answered), 30,
                                            what="a dialog of the page")
                answered.add(dialog)
                s.display.key(dialog, "Return")
            self.assertEqual(self.result("dialogs"), {"confirmed": True, "named": "draft"})

            # Alt+E opens the Edit menu; its "Select &All" is chosen with its letter.
            steps.release("mnemonic")
            self.result("focused")
            known = s.display.windows_of(app.pid)
            s.display.key(window, "alt+e")
            harness.wait_until(lambda: set(s.display.windows_of(app.pid)) - set(known),
                               what="the Edit menu to open")
            s.display.run(["xdotool", "key", "a"])
            self.assertEqual(self.result("selected"), [0, 5])

            # Full screen, by F11 and by the page, leaves no menu bar above the page.
            s.display.key(window, "F11")
            self.results("size", lambda size: size == [1920, 1080], "the whole screen")
            s.display.key(window, "F11")
            self.results("size", lambda size: size == ready["size"], "the window again")
            click("full")
            harness.wait_until(lambda: self.server.results["size"][-1] == [1920, 1080],
                               what="the whole screen for the page's full screen")
            s.display.run(["xdotool", "key", "Escape"])
            harness.wait_until(lambda: self.server.results["size"][-1] == ready["size"],
                               what="the window again after the page's full screen")
            self.assertTrue(app.running(), app.describe())

    @staticmethod
    def dialog(s, known):
        """A window titled with the product's name that is not one of known."""
        found = s.display.run(["xdotool", "search", "--onlyvisible", "--name", "^Halverd$"],
                              check=False).split()
        others = [int(w) for w in found if int(w) not in known]
        return others[0] if others else None


NOTIFYING = """<!doctype html><title>notifying</title><script>
const post = (name, value) => fetch('/__results__/' + name,
    {method: 'POST', body: JSON.stringify(value)});
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function waitFor(step) {
  while (!(await fetch('/__go__/' + step)).ok) await sleep(100);
}
addEventListener('load', async () => {
  const bridge = window.__CAIRN__;
  await bridge.invoke('plugin:event|listen', {event: 'cairn://theme-changed',
      target: {kind: 'Any'}, handler: bridge.transformCallback((e) => post('theme-changed', e.payload))});
  const out = {permission: Notification.permission,
               query: (await navigator.permissions.query({name: 'notifications'})).state,
               asked: await Notification.requestPermission()};
  out.location = await new Promise((resolve) => navigator.geolocation.getCurrentPosition(
      () => resolve('granted'), (e) => resolve(e.code === e.PERMISSION_DENIED ? 'denied' : e.code)));
  const shown = new Notification('Build finished', {body: 'all green'});
  shown.onclick = () => post('clicked', true);
  shown.onshow = () => post('notifications', out);
  await waitFor('theme');
  post('theme', await bridge.invoke('plugin:window|theme'));
  await waitFor('leave');
  location.href = 'https://127.0.0.4:47443/other';
});
</script>"""

# Another origin: it asks when the user clicks, as pages must.
OTHER = """<!doctype html><title>other</title><body style="margin: 0">
<button id="ask" style="width: 300px; height: 100px">notify me</button><script>
const post = (name, value) => fetch('/__results__/' + name,
    {method: 'POST', body: JSON.stringify(value)});
document.getElementById('ask').onclick = async () => {
  const asked = await Notification.requestPermission();
  new Notification('from another origin');
  post('asked', {asked: asked, permission: Notification.permission});
};
addEventListener('load', () => post('ready', [innerHeight]));
</script>"""


class DesktopServices(unittest.TestCase):
    def test_notifications_permissions_and_the_desktop_colour_scheme(self):
        steps = Steps(["theme", "leave"])
        with harness.Session() as s:
            bus = s.desktop_bus(color_scheme=1)  # the desktop prefers dark
            server = s.server(pages={
                "/": harness.Response(200, NOTIFYING, {"Content-Type": "text/html"}),
                "/updates/desktop/stable/manifest/latest.json": harness.Response(204),
                **steps.pages})
            other = s.server(host="127.0.0.4", pages={
                "/other": harness.Response(200, OTHER, {"Content-Type": "text/html"})})
            app = s.app(env=bus.env)
            window = app.window()

            def result(on, name):
                try:
                    return on.wait_for_result(name, 60)
                except TimeoutError:
                    raise AssertionError(f"no {name}: {on.results}\n{app.describe()}")

            # Allowed from the start, without a prompt; shown by the desktop's server.
            self.assertEqual(result(server, "notifications"), {
                "permission": "granted", "query": "granted", "asked": "granted",
                "location": "denied"})
            shown = bus.wait_for(lambda r: r.get("call") == "Notify")
            self.assertEqual(shown["args"][3:5], ["Build finished", "all green"])

            # A click on it brings the window back from the taskbar, in front.
            s.display.run(["xdotool", "windowminimize", "--sync", str(window)])
            bus.send("click 1")
            self.assertIs(result(server, "clicked"), True)
            harness.wait_until(lambda: "Normal" in s.display.run(
                ["xprop", "-id", str(window), "WM_STATE"]), 30, what="the window shown again")
            harness.wait_until(
                lambda: s.display.run(["xdotool", "getactivewindow"]).strip() == str(window),
                30, what="the window active")

            # The desktop's colour scheme: dark at start, then light, with the event.
            app.wait_for_line("desktop colour scheme: dark")
            steps.release("theme")
            self.assertEqual(result(server, "theme"), "dark")
            bus.send("color-scheme 2")
            self.assertEqual(result(server, "theme-changed"), "light")

            # Another origin asks on a click and is refused.
            steps.release("leave")
            [height] = result(other, "ready")
            client = s.display.geometry(window)
            s.display.run(["xdotool", "mousemove", str(client["x"] + 150),
                           str(client["y"] + client["height"] - height + 50), "click", "1"])
            self.assertEqual(result(other, "asked"), {"asked": "denied", "permission": "denied"})
            refused = [line.partition("[INFO] ")[2] for line in app.lines()
                       if "[cairn_window][INFO] refused" in line]
            self.assertEqual(refused, [
                "refused the geolocation permission to https://127.0.0.1:47443",
                "refused the notifications permission to https://127.0.0.4:47443"])
            self.assertEqual([r for r in bus.records() if r.get("call") == "Notify"], [shown])


if __name__ == "__main__":
    unittest.main()
