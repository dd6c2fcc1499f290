"""The GTK toolkit on its own, through halverd-gtk-driver (one window, one webview, every
toolkit event printed as a JSON line): the page-side primitives, TLS trust, closing, size limits,
drag and drop, the navigation check and the reload after a web process dies."""

import os
import signal
import tempfile
import unittest

import harness

CA = str(harness.TLS_DIR / "ca.pem")

PRIMITIVES_PAGE = """<!doctype html><title>backend</title><h1>backend</h1><script>
async function main() {
  const out = {driver: window.__driver, ipcType: typeof window.ipc,
               frozen: Object.isFrozen(window.ipc),
               replaced: (() => { try { window.ipc = 1; } catch (e) {} return typeof window.ipc; })(),
               postGlobal: typeof window.__halverd_ipc_post__};
  const r = await fetch('ipc://localhost/echo?x=1', {method: 'POST', body: 'hello',
      headers: {'X-Test': 'abc', 'Content-Type': 'text/plain'}});
  out.status = r.status;
  out.echoHeader = r.headers.get('X-Echo');
  out.echo = await r.json();
  out.opened = window.open('https://127.0.0.1:47443/popup') === null;
  out.other = await (await fetch('https://127.0.0.2:47443/other.json')).json();
  window.ipc.postMessage('from the page');
  // A frame of another host posts through the function the toolkit leaves it.
  const frame = document.createElement('iframe');
  frame.src = 'https://127.0.0.2:47443/frame.html';
  document.body.appendChild(frame);
  // So does a sandboxed one, whose document has an opaque origin.
  const sandboxed = document.createElement('iframe');
  sandboxed.sandbox = 'allow-scripts';
  sandboxed.srcdoc = '<script>window.__halverd_ipc_post__("from a sandboxed frame")</' + 'script>';
  document.body.appendChild(sandboxed);
  // And one of a custom scheme.
  const custom = document.createElement('iframe');
  custom.src = 'ipc://localhost/page.html';
  document.body.appendChild(custom);
  await fetch('/__results__/page', {method: 'POST', body: JSON.stringify(out)});
}
main().catch(e => fetch('/__results__/page', {method: 'POST', body: JSON.stringify({error: String(e)})}));
</script>"""

REPORT_SIZE_PAGE = """<!doctype html><h1>size</h1><script>
function report(name) {
  fetch('/__results__/' + name, {method: 'POST',
        body: JSON.stringify([window.innerWidth, window.innerHeight])});
}
addEventListener('load', () => report('initial'));
let timer;
addEventListener('resize', () => { clearTimeout(timer); timer = setTimeout(() => report('resized'), 300); });
</script>"""


def driver(session, url, ca=CA):
    args = ["--url", url] + (["--ca", ca] if ca else [])
    return session.app("halverd-gtk-driver", args)


def is_load(state, url=None):
    return lambda j: (j.get("event") == "page_load" and j.get("state") == state
                      and (url is None or j.get("url") == url))


class PagePrimitives(unittest.TestCase):
    def test_scripts_ipc_scheme_messages_and_new_windows(self):
        with harness.Session() as s:
            server = s.server(pages={"/": PRIMITIVES_PAGE})
            other = s.server(host="127.0.0.2",
                             pages={"/other.json": harness.Response(
                                 200, '{"from": "127.0.0.2"}',
                                 {"Content-Type": "application/json",
                                  "Access-Control-Allow-Origin": "*"}),
                                    "/frame.html": "<script>"
                                    "window.__halverd_ipc_post__('from the frame')</script>"})
            app = driver(s, server.url("/"))
            result = server.wait_for_result("page", 60)
            self.assertNotIn("error", result, app.describe())

            # The toolkit's window.ipc comes first and is frozen, holding the posting function
            # the page cannot reach; the configured scripts follow in order.
            self.assertEqual(result["driver"], ["first", "second"])
            self.assertEqual(result["ipcType"], "object")
            self.assertTrue(result["frozen"])
            self.assertEqual(result["replaced"], "object")
            self.assertEqual(result["postGlobal"], "undefined")

            # The custom scheme, fetched from an https page: method, URL, headers and body in;
            # status and headers out, answered from another thread.
            self.assertEqual(result["status"], 201)
            self.assertEqual(result["echoHeader"], "yes")
            echo = result["echo"]
            self.assertEqual(echo["method"], "POST")
            self.assertEqual(echo["url"], "ipc://localhost/echo?x=1")
            self.assertEqual(echo["body"], "hello")
            self.assertEqual(echo["headers"].get("X-Test"), "abc")
            self.assertEqual(echo["headers"].get("Origin"), server.origin)

            # A certificate of the extra CA, once verified, serves its other hosts too.
            self.assertEqual(result["other"], {"from": "127.0.0.2"})

            # window.open answers with no window, and nothing else is opened or requested.
            self.assertTrue(result["opened"])
            self.assertEqual(server.requests_for("/popup"), [])
            self.assertEqual(len(s.display.windows_of(app.pid)), 1)

            # Each message comes with the URL of the frame that posted it and the origin of its
            # document, as the engine knows them.
            message = app.wait_for_json(lambda j: j.get("body") == "from the page")
            self.assertEqual(message, {"event": "message", "body": "from the page",
                                       "frame_url": server.url("/"),
                                       "frame_origin": server.origin})
            message = app.wait_for_json(lambda j: j.get("body") == "from the frame")
            self.assertEqual(message, {"event": "message", "body": "from the frame",
                                       "frame_url": other.url("/frame.html"),
                                       "frame_origin": other.origin})
            message = app.wait_for_json(lambda j: j.get("body") == "from a sandboxed frame")
            self.assertEqual(message, {"event": "message", "body": "from a sandboxed frame",
                                       "frame_url": "about:srcdoc", "frame_origin": "null"})
            message = app.wait_for_json(lambda j: j.get("body") == "from a custom-scheme frame")
            self.assertEqual(message["frame_origin"], "ipc://localhost")
            events = app.json_lines()
            self.assertEqual(events[0], {"event": "first", "ready": True})
            loads = [(j["state"], j["url"]) for j in events if j.get("event") == "page_load"]
            self.assertIn(("started", server.url("/")), loads)
            self.assertIn(("finished", server.url("/")), loads)

    def test_navigation_check_covers_subframes(self):
        page = """<!doctype html><iframe src="/frame"></iframe><iframe src="/blocked"></iframe>
        <script>addEventListener('load', () => fetch('/__results__/loaded', {method: 'POST'}));
        </script>"""
        with harness.Session() as s:
            server = s.server(pages={"/": page, "/frame": "<p>frame</p>",
                                     "/blocked": "<p>must not load</p>"})
            app = driver(s, server.url("/"))
            server.wait_for_result("loaded", 60)
            navigations = {j["url"]: j["allowed"] for j in app.json_lines()
                           if j.get("event") == "navigation"}
            self.assertEqual(navigations.get(server.url("/frame")), True, app.describe())
            self.assertEqual(navigations.get(server.url("/blocked")), False, app.describe())
            self.assertTrue(server.requests_for("/frame"))
            self.assertEqual(server.requests_for("/blocked"), [])


class Trust(unittest.TestCase):
    """Webviews trust the extra CA besides the system store, and nothing else."""

    def test_certificates_that_do_not_chain_to_a_trusted_ca_are_refused(self):
        cases = [
            ("a server of another CA, with the extra CA", "untrusted-server", CA),
            ("the test CA's server, with no extra CA", "server", None),
        ]
        for name, certificate, ca in cases:
            with self.subTest(name), harness.Session() as s:
                server = s.server(pages={"/": "<p>secret</p>"}, certificate=f"{certificate}.pem",
                                  key=f"{certificate}-key.pem")
                app = driver(s, server.url("/"), ca=ca)
                # The failed load still ends with a finished notice, after the shell decided
                # whether to load again (that decision is logged as the certificate verified).
                app.wait_for_json(is_load("finished"), 60)
                self.assertEqual(server.requests, [], app.describe())
                self.assertFalse([j for j in app.json_lines()
                                  if "verified" in j.get("message", "")])


class Closing(unittest.TestCase):
    def test_close_requests_reach_the_application_which_decides(self):
        cases = [
            ("Ctrl+W, the menu's Close Window", lambda s, w: s.display.key(w, "ctrl+w")),
            ("the window manager's close", lambda s, w: s.display.close(w)),
        ]
        for name, close in cases:
            with self.subTest(name), harness.Session() as s:
                server = s.server(pages={"/": "<p>close me</p>"})
                app = driver(s, server.url("/"))
                app.wait_for_json(is_load("finished", server.url("/")), 60)
                close(s, app.window())
                self.assertEqual(app.wait(30), 0, app.describe())
                kinds = [j.get("kind") for j in app.json_lines() if j.get("event") == "window"]
                self.assertIn("close_requested", kinds)
                self.assertLess(kinds.index("close_requested"), kinds.index("destroyed"))


class Geometry(unittest.TestCase):
    def test_initial_size_and_minimum(self):
        with harness.Session() as s:
            server = s.server(pages={"/": REPORT_SIZE_PAGE})
            app = driver(s, server.url("/"))
            self.assertEqual(server.wait_for_result("initial", 60), [1320, 860])
            window = app.window()
            menu_bar = s.display.geometry(window)["height"] - 860
            self.assertGreater(menu_bar, 0)  # the menu bar sits above the page

            s.display.resize(window, 400, 300)
            self.assertEqual(server.wait_for_result("resized", 30), [960, 640])
            self.assertEqual(s.display.geometry(window)["width"], 960)

            s.display.resize(window, 1600, 1000)
            expected = [1600, 1000 - menu_bar]
            try:
                harness.wait_until(lambda: server.results["resized"][-1] == expected, 30,
                                   what="the page's size after the second resize")
            except TimeoutError:
                self.fail(f"sizes reported: {server.results['resized']}")


class DragAndDrop(unittest.TestCase):
    def test_dropped_file_is_reported_and_does_not_navigate(self):
        page = """<!doctype html><h1>drop here</h1><script>
        addEventListener('drop', () => fetch('/__results__/page-saw-drop', {method: 'POST'}));
        // A page that is still there says so; one navigated away falls silent.
        setInterval(() => fetch('/__results__/alive', {method: 'POST', body: location.href}), 250);
        </script>"""
        with tempfile.NamedTemporaryFile(suffix=".txt") as dropped, harness.Session() as s:
            server = s.server(pages={"/": page})
            app = driver(s, server.url("/"))
            app.wait_for_json(is_load("finished", server.url("/")), 60)
            target = s.display.geometry(app.window())
            s.display.drop_file(dropped.name, (target["x"] + 600, target["y"] + 400))
            drop = app.wait_for_json(lambda j: j.get("phase") == "drop", 30)
            phases = [j["phase"] for j in app.json_lines() if j.get("kind") == "drag_drop"]
            self.assertEqual(phases[0], "enter")
            self.assertIn("over", phases)
            self.assertEqual(drop["paths"], [dropped.name])
            # Physical pixels inside the content area, below the menu bar.
            menu_bar = target["height"] - 860
            self.assertAlmostEqual(drop["position"][0], 600, delta=2)
            self.assertAlmostEqual(drop["position"][1], 400 - menu_bar, delta=2)
            # The page beats on after the drop, so the web process handled it and went on.
            seen = len(server.results.get("alive", []))
            harness.wait_until(lambda: len(server.results.get("alive", [])) >= seen + 4, 120,
                               what="the page to go on after the drop")
            self.assertEqual(server.results["alive"][-1], server.url("/"))
            loads = [j for j in app.json_lines() if j.get("event") == "page_load"]
            self.assertEqual(loads[-1]["url"], server.url("/"))
            self.assertNotIn("page-saw-drop", server.results)
            self.assertFalse([j for j in app.json_lines() if j.get("event") == "navigation"
                              and j["url"].startswith("file:")])


class WebProcess(unittest.TestCase):
    def test_terminated_web_process_is_answered_by_a_reload(self):
        with harness.Session() as s:
            server = s.server(pages={"/": "<p>reload me</p>"})
            app = driver(s, server.url("/"))
            app.wait_for_json(is_load("finished", server.url("/")), 60)
            web = [pid for pid, name in app.web_processes() if name.startswith("WebKitWebProc")]
            self.assertTrue(web, app.web_processes())
            for pid in web:
                os.kill(pid, signal.SIGKILL)
            app.wait_for_json(lambda j: j.get("message") == "webview reloaded", 30)
            logs = [(j["level"], j["target"], j["message"]) for j in app.json_lines()
                    if j.get("event") == "log" and "verified" not in j["message"]
                    and not j["message"].startswith(("page load ", "spell checking: "))]
            self.assertEqual(logs, [("DEBUG", "cairn_window", "web content process terminated"),
                                    ("DEBUG", "cairn_window", "webview reloaded")])
            harness.wait_until(lambda: len(server.requests_for("/")) >= 2, 30,
                               what="the page to be loaded again")


class Editing(unittest.TestCase):
    def test_edit_menu_keys_act_in_the_page_text_fields(self):
        page = """<!doctype html><input id=a value="copied text"><input id=b><script>
        const a = document.getElementById('a'), b = document.getElementById('b');
        addEventListener('load', () => { a.focus(); a.select(); });
        b.addEventListener('input', () => fetch('/__results__/pasted', {method: 'POST',
            body: JSON.stringify(b.value)}));
        </script>"""
        with harness.Session() as s:
            server = s.server(pages={"/": page})
            app = driver(s, server.url("/"))
            app.wait_for_json(is_load("finished", server.url("/")), 60)
            window = app.window()
            s.display.key(window, "ctrl+a")
            s.display.key(window, "ctrl+c")
            s.display.key(window, "Tab")
            s.display.key(window, "ctrl+v")
            self.assertEqual(server.wait_for_result("pasted", 30), "copied text")


class Screenshot(unittest.TestCase):
    def test_window_shows_the_menu_bar_the_page_and_its_icon(self):
        with harness.Session() as s:
            server = s.server(pages={"/": "<body style='background:#2a6'><h1>screenshot</h1>"})
            app = driver(s, server.url("/"))
            app.wait_for_json(is_load("finished", server.url("/")), 60)
            window = app.window()
            green = ("srgb(34,170,102)", "rgb(34,170,102)", "srgba(34,170,102,1)")

            # The page's colour fills the content area (sampled at its centre) once the engine
            # has painted it, which a busy machine may take seconds after the load to do.
            def sample():
                path = s.screenshot(harness.BUILD_DIR / "e2e-screenshots" / "gtk-backend.png",
                                    window)
                return s.display.run(["convert", str(path), "-format",
                                      "%[pixel:p{660,500}]", "info:"]).strip()
            pixels = []
            try:
                harness.wait_until(lambda: pixels.append(sample()) or pixels[-1] in green, 60,
                                   interval=0.5, what="the page's colour")
            except TimeoutError:
                self.fail(f"the content area stayed {pixels[-1]}")

            # The icon the window was made with reaches the window system once the loop is idle.
            def icon():
                return s.display.run(["xprop", "-id", str(window), "_NET_WM_ICON"], check=False)
            try:
                harness.wait_until(lambda: "Icon (16 x 16)" in icon(), 30, what="the window icon")
            except TimeoutError:
                self.fail(f"the window's icon property: {icon()[:200]}")


if __name__ == "__main__":
    unittest.main()
