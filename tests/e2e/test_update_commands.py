"""The updater's page commands as the dashboard calls them in WebKitGTK: build/halverd-loopback,
run from a copy in a bundle folder of its own (the executable and the bundle marker), is
offered a newer signed release by the loopback update endpoint; the page checks, downloads with
a progress channel and installs, and the folder then holds the new release while the application
keeps running."""

import base64
import errno
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness

MANIFEST = "/updates/desktop/stable/manifest/latest.json"
TEST_KEY = harness.SOURCE_DIR / "tests" / "fixtures" / "minisign" / "test.key"
# What makes a folder a bundle the updater may replace.
MARKER = "Halverd bundle\n"
# Only requests carrying this header are offered the release: the start-up routine, which asks
# the same endpoint without it, finds nothing and installs nothing.
FLOW_HEADER = "X-Update-Flow"

PAGE = """<!doctype html><title>update flow</title><body><script>
const bridge = window.__CAIRN__
const settle = (promise) => promise.then((ok) => ({ ok }), (error) => ({ error }))
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const report = (name, value) =>
  fetch('/__results__/' + name, { method: 'POST', body: JSON.stringify(value) })

async function flow() {
  const check = await settle(bridge.invoke('plugin:updater|check',
                                           { headers: [['%(header)s', 'page']] }))
  if (!check.ok) return report('flow', { check })

  // The progress channel: messages by index, then the end marker with their count.
  const messages = []
  let end = null
  const channel = bridge.transformCallback((m) => {
    if (m.end) end = m.index
    else messages[m.index] = m.message
  }, false)
  const download = await settle(bridge.invoke('plugin:updater|download',
                                              { rid: check.ok.rid, onEvent: '__CHANNEL__:' + channel }))
  for (let i = 0; end === null && i < 100; i++) await sleep(50)

  const rids = { updateRid: check.ok.rid, bytesRid: download.ok }
  const install = await settle(bridge.invoke('plugin:updater|install', rids))
  const again = await settle(bridge.invoke('plugin:updater|install', rids))
  // The program's folder was replaced under it: it still knows where it was started from.
  const after = await settle(bridge.invoke('plugin:updater|check',
                                           { headers: [['%(header)s', 'page']] }))
  const resource = await settle(bridge.invoke('plugin:path|resolve_directory', { directory: 11 }))
  return report('flow', { check, download, messages, end, install, again, after, resource })
}
flow().catch((e) => report('flow', { failure: String(e) }))
</script>""" % {"header": FLOW_HEADER}


def start_server(session, pages, timeout=300):
    """The loopback server on the dashboard origin; other e2e tests may hold its fixed port for
    a while, so a busy port is waited for."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return session.server(pages=pages)
        except OSError as error:
            if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                raise
            time.sleep(2)


class UpdateCommands(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="halverd-update-commands-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.bundle = os.path.join(self.work, "apps", "Halverd")
        os.makedirs(self.bundle)
        shutil.copy2(harness.executable("halverd-loopback"), self.bundle)
        self.write(os.path.join(self.bundle, "VERSION"), "0.1.1\n")
        self.write(os.path.join(self.bundle, "HALVERD-BUNDLE"), MARKER)

    def write(self, path, text):
        with open(path, "w") as f:
            f.write(text)

    def read(self, path):
        with open(path) as f:
            return f.read()

    def release(self):
        """The same program marked 0.2.0, packed with GNU tar and signed with the test key;
        returns (archive bytes, base64 signature)."""
        staging = os.path.join(self.work, "release", "Halverd")
        os.makedirs(staging)
        shutil.copy2(harness.executable("halverd-loopback"), staging)
        self.write(os.path.join(staging, "VERSION"), "0.2.0\n")
        self.write(os.path.join(staging, "HALVERD-BUNDLE"), MARKER + "version: 0.2.0\n")
        archive = os.path.join(self.work, "release.tar.gz")
        subprocess.run(["tar", "-czf", archive, "-C", os.path.dirname(staging), "Halverd"],
                       check=True)
        subprocess.run(["minisign", "-S", "-s", str(TEST_KEY), "-m", archive,
                        "-x", archive + ".minisig"], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)
        with open(archive, "rb") as f:
            data = f.read()
        with open(archive + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        return data, signature

    def test_page_checks_downloads_with_progress_and_installs(self):
        archive, signature = self.release()
        manifest = {"version": "0.2.0", "notes": "Faster start.",
                    "pub_date": "2025-03-04T09:05:07+02:00", "signature": signature}

        def manifest_page(request):
            if request.headers.get(FLOW_HEADER) != "page":
                return harness.Response(204)
            return harness.Response(200, json.dumps(manifest),
                                    {"Content-Type": "application/json"})

        with harness.Session() as s:
            server = start_server(s, {
                "/": harness.Response(200, PAGE, {"Content-Type": "text/html; charset=utf-8"}),
                MANIFEST: manifest_page,
                "/release.tar.gz": harness.Response(200, archive,
                                                    {"Content-Type": "application/gzip"}),
            })
            manifest["url"] = server.url("/release.tar.gz")
            app = harness.App(s.display)
            app.path = os.path.join(self.bundle, "halverd-loopback")
            app.start()
            self.addCleanup(app.stop)

            try:
                out = server.wait_for_result("flow", 120)
            except TimeoutError:
                # Which requests reached the server tells a page that never loaded from one
                # whose calls went unanswered.
                requests = [r.url_path for r in server.requests]
                self.fail(f"the page reported nothing; requests {requests}\n{app.describe()}")

            check = out.get("check", {}).get("ok")
            self.assertIsInstance(check, dict, f"{out}\n{app.describe()}")
            self.assertEqual(list(check), ["rid", "currentVersion", "version", "date", "body",
                                           "rawJson"])
            self.assertEqual(check["currentVersion"], "0.1.1")
            self.assertEqual(check["version"], "0.2.0")
            self.assertEqual(check["date"], "2025-03-04T09:05:07+02:00")
            self.assertEqual(check["body"], "Faster start.")
            self.assertEqual(check["rawJson"], manifest)

            # The package's id, and its progress: started with the length, the chunks adding up
            # to the archive, finished; then the end marker.
            self.assertIsInstance(out["download"].get("ok"), int, out["download"])
            messages = out["messages"]
            self.assertEqual(messages[0],
                             {"event": "Started", "data": {"contentLength": len(archive)}})
            self.assertEqual(messages[-1], {"event": "Finished"})
            progress = messages[1:-1]
            self.assertTrue(progress)
            self.assertTrue(all(m["event"] == "Progress" for m in progress), messages)
            self.assertEqual(sum(m["data"]["chunkLength"] for m in progress), len(archive))
            self.assertEqual(out["end"], len(messages))

            # Installed; the package was closed by the install, so the same id fails next time.
            self.assertEqual(out["install"], {"ok": None}, app.describe())
            self.assertEqual(out["again"],
                             {"error": f"The resource id {out['download']['ok']} is invalid."})
            self.assertEqual(self.read(os.path.join(self.bundle, "VERSION")), "0.2.0\n")
            self.assertEqual(sorted(os.listdir(os.path.dirname(self.bundle))), ["Halverd"])
            # Checking again and the Resource folder, after the program's own folder was
            # replaced: the bundle's path, never the hidden folder the old one went to.
            self.assertEqual(out["after"].get("ok", {}).get("version"), "0.2.0", out["after"])
            self.assertEqual(out["resource"],
                             {"ok": os.path.join(os.path.realpath(self.bundle), "resources")})
            self.assertTrue(app.running(), app.describe())

            # The check's header went with the manifest request and, kept by the update, with the
            # download; the start-up routine's own check was offered nothing.
            asked = server.requests_for(MANIFEST)
            self.assertIn(None, [r.headers.get(FLOW_HEADER) for r in asked])
            downloads = server.requests_for("/release.tar.gz")
            self.assertEqual(len(downloads), 1)
            self.assertEqual(downloads[0].headers.get(FLOW_HEADER), "page")
            self.assertEqual(downloads[0].headers.get("Accept"), "application/octet-stream")
            self.assertEqual([line for line in app.lines() if "update" in line and
                              "[halverd_desktop_lib]" in line], [], app.describe())

    def test_check_and_resource_after_a_recovery_at_start(self):
        """A swap cut short: the next start completes it, replacing the program it runs from,
        and that run's check and Resource folder still work."""
        archive, signature = self.release()
        apps = os.path.dirname(self.bundle)
        staging = os.path.join(apps, ".Halverd.cairn_updated_appAbC123")
        shutil.copytree(os.path.join(self.work, "release", "Halverd"), staging)
        os.makedirs(os.path.join(apps, ".Halverd.cairn_current_appDeF456"))
        self.write(os.path.join(apps, ".Halverd.cairn-update"), json.dumps({
            "method": "entries", "phase": "backup", "staging": os.path.basename(staging),
            "backup": ".Halverd.cairn_current_appDeF456", "keep": "halverd-loopback",
            "staging_inode": os.stat(staging).st_ino}))
        manifest = {"version": "0.2.0", "signature": signature}
        page = """<!doctype html><body><script>
const bridge = window.__CAIRN__
const settle = (promise) => promise.then((ok) => ({ ok }), (error) => ({ error }))
Promise.all([
  settle(bridge.invoke('plugin:updater|check', { headers: [['%(header)s', 'page']] })),
  settle(bridge.invoke('plugin:path|resolve_directory', { directory: 11 })),
]).then(([check, resource]) =>
  fetch('/__results__/after', { method: 'POST', body: JSON.stringify({ check, resource }) }))
</script>""" % {"header": FLOW_HEADER}

        def manifest_page(request):
            if request.headers.get(FLOW_HEADER) != "page":
                return harness.Response(204)
            return harness.Response(200, json.dumps(manifest),
                                    {"Content-Type": "application/json"})

        with harness.Session() as s:
            server = start_server(s, {
                "/": harness.Response(200, page, {"Content-Type": "text/html; charset=utf-8"}),
                MANIFEST: manifest_page,
            })
            manifest["url"] = server.url("/release.tar.gz")
            app = harness.App(s.display)
            app.path = os.path.join(self.bundle, "halverd-loopback")
            app.start()
            self.addCleanup(app.stop)
            out = server.wait_for_result("after", 120)
            self.assertTrue(any(line.endswith(f"an interrupted update of {self.bundle} was "
                                              "completed") for line in app.lines()),
                            app.describe())
            self.assertEqual(self.read(os.path.join(self.bundle, "VERSION")), "0.2.0\n")
            self.assertEqual(out["check"].get("ok", {}).get("version"), "0.2.0", out)
            self.assertEqual(out["resource"],
                             {"ok": os.path.join(os.path.realpath(self.bundle), "resources")})


if __name__ == "__main__":
    unittest.main()
