"""Web content kept in its place, in the real window. One run of build/halverd-e2e (the loopback
application with its test plugin; it writes the invoke key where the test can read it): the web
process runs in the engine's sandbox and cannot see the user's files, nothing of the bridge is
behind a function's caller, and a user upload served as a sandboxed document (an opaque origin
on a granted URL) is refused on both channels, with and without forbidding itself the custom
scheme. One run of build/halverd-loopback under its own policy: a page outside the policy that
the dashboard navigates to hears none of the dashboard's events, and the close button closes.
Where bubblewrap cannot start the sandbox, the program still shows the dashboard and says why,
once; where it cannot bind the data folder, the sandbox stays on and the data lives in memory."""

import os
import subprocess
import tempfile
import unittest

import harness

SCRIPT = (harness.PAGES_DIR / "containment" / "containment.js").read_bytes()
FOREIGN = "https://127.0.0.4:47443"
OPAQUE = "Origin header is not a valid URL"
# The custom scheme is out of reach; the page's own server is not.
NO_IPC = "connect-src https:"


def page(scenario, key=None, meta_csp=None):
    given = f"; window.KEY = {key!r}" if key else ""
    meta = (f'<meta http-equiv="Content-Security-Policy" content="{meta_csp}">'
            if meta_csp else "")
    return (f"<!doctype html><html><head>{meta}<title>{scenario}</title></head><body>"
            f"<script>window.SCENARIO = {scenario!r}{given}</script>"
            f"<script src=\"/containment.js\"></script></body></html>")


def html(text, headers=None):
    return harness.Response(200, text, {"Content-Type": "text/html; charset=utf-8",
                                        **(headers or {})})


def script():
    return harness.Response(200, SCRIPT, {"Content-Type": "text/javascript",
                                          "Access-Control-Allow-Origin": "*"})


def result(server, app, name, timeout=60):
    try:
        return server.wait_for_result(name, timeout)
    except TimeoutError:
        raise AssertionError(f"no {name} result; page failure: {server.results.get('failure')}\n"
                             f"{app.describe()}")


class Dashboard(unittest.TestCase):
    def test_sandboxed_web_process_strict_scripts_and_opaque_uploads(self):
        with harness.Session() as s:
            key_path = s.tmpdir() / "invoke-key"

            def key():
                return harness.wait_until(lambda: key_path.exists() and key_path.read_text(),
                                          what="the invoke key")

            def upload(request):
                meta = NO_IPC if request.path.endswith("?meta") else None
                return html(page("upload", key(), meta),
                            {"Content-Security-Policy": "sandbox allow-scripts"})

            server = s.server(pages={
                "/": lambda _: html(page("dashboard", key())),
                "/uploads/42/report.html": upload,
                "/containment.js": script()})
            app = s.app("halverd-e2e", env={"HALVERD_E2E_KEY_FILE": str(key_path)})
            out = result(server, app, "dashboard")

            # The web process's view of the file system: the user's files are not in it.
            secret = app.home / ".ssh" / "id_ed25519"
            secret.parent.mkdir(mode=0o700)
            secret.write_text("-----BEGIN OPENSSH PRIVATE KEY-----\n")
            web = [pid for pid, name in app.web_processes() if name.startswith("WebKitWebProces")]
            self.assertTrue(web, app.web_processes())
            self.assertTrue(os.path.exists(f"/proc/{app.pid}/root{secret}"))
            for pid in web:
                self.assertFalse(os.path.exists(f"/proc/{pid}/root{secret}"), pid)
                self.assertFalse(os.path.exists(f"/proc/{pid}/root{app.home}/.ssh"), pid)

            # Page code called by the bridge finds nothing behind its caller.
            for name in ("hook", "callback", "listener"):
                self.assertIn(out[name], (None, "TypeError"), name)
            self.assertTrue(out["registry"])
            for found in out["registry"]:
                self.assertIn(found, (None, "TypeError"))
            self.assertEqual(out["strict"], {name: True for name in out["strict"]})

            # The dashboard itself is answered on both channels ...
            self.assertEqual(out["scheme"], {"ok": "scheme"})
            self.assertEqual(out["posted"], {"ok": "posted"})

            # ... its sandboxed upload on neither, whichever channel the page picks.
            upload = result(server, app, "upload")
            self.assertEqual(upload["origin"], "null")
            self.assertEqual(upload["invoke"], {"error": OPAQUE})
            self.assertEqual(upload["posted"], {"error": OPAQUE})
            meta = result(server, app, "upload-meta")
            self.assertEqual(meta["ipcFetch"], "blocked")
            self.assertEqual(meta["invoke"], {"error": OPAQUE})
            self.assertEqual(meta["posted"], {"error": OPAQUE})
            # Refused before any grant was looked at.
            checked = [j for j in app.json_lines() if j.get("check") == "plugin:e2e|echo"]
            self.assertTrue(checked)
            self.assertFalse([j for j in checked if "/uploads/" in j["caller"]], checked)


class ForeignPage(unittest.TestCase):
    def test_a_page_after_navigation_hears_no_earlier_listener_and_the_window_closes(self):
        with tempfile.NamedTemporaryFile(suffix=" dropped.txt") as file, harness.Session() as s:
            dashboard = s.server(pages={"/": html(page("listening")),
                                        "/containment.js": script()})
            foreign = s.server(host="127.0.0.4", pages={
                "/": html(page("foreign"), {"Content-Security-Policy": NO_IPC}),
                "/containment.js": script()})
            app = s.app()
            result(dashboard, app, "listening")
            refused = result(foreign, app, "foreign")["refused"]
            self.assertEqual(refused, {"error": "Command plugin:event|listen not allowed by ACL"})
            window = app.window()

            def synced(width):
                return lambda: next((r for r in foreign.results.get("synced", [])
                                     if r["width"] == width), None)

            s.display.resize(window, 1100, 800)
            report = harness.wait_until(synced(1100), 30, what="the page after the resize")
            self.assertEqual(report["heard"], [])
            # A file dropped on the window, then a resize whose report comes after it.
            target = s.display.geometry(window)
            s.display.drop_file(file.name, (target["x"] + 600, target["y"] + 400))
            s.display.resize(window, 1000, 800)
            report = harness.wait_until(synced(1000), 30, what="the page after the drop")
            self.assertEqual(report["heard"], [])

            s.display.close(window)
            self.assertEqual(app.wait(30), 0, app.describe())


IDENTIFIER = "com.brenmoor.halverd.loopback"
LOADED = "<!doctype html><script>fetch('/__results__/loaded', {method: 'POST', body: '1'})</script>"
# Stands in for the engine's bubblewrap (the engine runs /usr/bin/bwrap, whatever PATH says) in
# the program's own mount namespace; REAL is the system's bwrap, mounted where the script finds it.
WRAPPER = """#!/bin/sh
{body}
exec "{real}" "$@"
"""
CASES = [
    # An ordinary user's bwrap makes a user namespace; this kernel then refuses one, as a kernel
    # that forbids them to unprivileged users does.
    ("no user namespaces", 'set -- --unshare-user "$@"',
     "echo 0 > /proc/sys/user/max_user_namespaces",
     "bwrap: Creating new namespace failed: nesting depth or /proc/sys/user/max_*_namespaces "
     "exceeded (ENOSPC)"),
    ("bwrap cannot run", None, "", "Failed to execute child process \u201c/usr/bin/bwrap\u201d"),
    # The engine hands its own arguments over a file descriptor: only the shell's question has
    # the folder on the command line.
    ("a data folder bwrap cannot bind",
     'case "$*" in *"--bind {data} "*) echo "bwrap: Can\'t bind mount {data}: Permission denied"'
     ' >&2; exit 1;; esac', "", None),
]


def can_nest_user_namespaces():
    probe = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "true"],
                           capture_output=True)
    return probe.returncode == 0


@unittest.skipUnless(can_nest_user_namespaces(), "needs user and mount namespaces of its own")
class SandboxCannotStart(unittest.TestCase):
    def test_the_dashboard_shows_and_the_log_says_why(self):
        for name, body, before, reason in CASES:
            with self.subTest(name), harness.Session(window_manager=False) as s:
                server = s.server(pages={"/": LOADED})
                home, tools = s.tmpdir(), s.tmpdir()
                data = home / ".local/share" / IDENTIFIER / "website-data"
                real, wrapper = tools / "real-bwrap", tools / "bwrap"
                real.touch()
                if body is None:
                    wrapper.write_text("not a program")
                else:
                    wrapper.write_text(WRAPPER.format(body=body.format(data=data), real=real))
                    wrapper.chmod(0o755)
                mounts = (f'mount --bind /usr/bin/bwrap "{real}" && '
                          f'mount --bind "{wrapper}" /usr/bin/bwrap && {before or "true"}')
                app = harness.App(s.display, home=home, servers=(server,))
                app.path = "/usr/bin/unshare"
                app.args = ["--user", "--map-root-user", "--mount", "sh", "-c",
                            mounts + ' && exec "$0"', str(harness.executable("halverd-loopback"))]
                s.enter(app)
                try:
                    server.wait_for_result("loaded", 60)
                except TimeoutError:
                    raise AssertionError(app.describe())
                self.assertTrue(app.running(), app.describe())
                warnings = [l for l in app.lines() if "[WARN]" in l and "sandbox" in l]
                secret = home / ".ssh" / "id_ed25519"
                secret.parent.mkdir(mode=0o700)
                secret.write_text("-----BEGIN OPENSSH PRIVATE KEY-----\n")
                web = [pid for pid, comm in app.web_processes()
                       if comm.startswith("WebKitWebProces")]
                self.assertTrue(web, app.web_processes())
                sees_secret = [os.path.exists(f"/proc/{pid}/root{secret}") for pid in web]
                if reason:
                    self.assertEqual(len(warnings), 1, app.stdout())
                    self.assertRegex(warnings[0], r"\[cairn_window\]\[WARN\] the web engine's "
                                     r"sandbox cannot start here, so web content runs without "
                                     r"it: ")
                    self.assertIn(reason, warnings[0])
                    self.assertEqual(set(sees_secret), {True})
                else:
                    self.assertEqual(warnings, [
                        l for l in warnings if l.endswith(
                            f"[WARN] website data cannot be kept in {data}: the web engine's "
                            f"sandbox cannot use it: bwrap: Can't bind mount {data}: "
                            "Permission denied")], app.stdout())
                    self.assertEqual(len(warnings), 1, app.stdout())
                    self.assertEqual(set(sees_secret), {False})


if __name__ == "__main__":
    unittest.main()
