"""Opening links from the dashboard in build/halverd-loopback: a click on a link meant for a new
window goes to the system opener (xdg-open, which hands it to $BROWSER here, a recorder script)
and the page stays; links that are not meant for a new window, or not web, mail or phone links,
are left to the webview; the open command refuses links that fail validation and programs it
does not know; a named program that never exits does not keep the call open."""

import os
import stat
import tempfile
import time
import unittest
from pathlib import Path

import harness

PAGE = """<!doctype html><title>open</title>
<a id="web" href="https://example.com/docs?q=a b" target="_blank"><span id="inside">docs</span></a>
<a id="ftp" href="ftp://example.com/file" target="_blank">ftp</a>
<a id="mail" href="mailto:ana@example.com" target="_blank">mail</a>
<script>
function post(name, value) {
  return fetch('/__results__/' + name, {method: 'POST', body: JSON.stringify(value)});
}
function settle(promise) {
  return promise.then((value) => ({ok: value}), (error) => ({error: error}));
}
addEventListener('load', async () => {
  const bridge = window.__CAIRN__;
  const clicked = {};
  for (const id of ['inside', 'ftp', 'mail']) {
    const event = new MouseEvent('click', {bubbles: true, cancelable: true});
    document.getElementById(id).dispatchEvent(event);
    clicked[id] = event.defaultPrevented;
  }
  const out = {
    clicked: clicked,
    bad: await settle(bridge.invoke('plugin:shell|open', {path: 'https://e'})),
    opera: await settle(bridge.invoke('plugin:shell|open', {path: 'https://example.com/', with: 'opera'})),
    // A browser named by the page keeps running after it has the link; the call must not wait.
    firefox: await settle(bridge.invoke('plugin:shell|open', {path: 'https://example.com/ff', with: 'Firefox'})),
    href: location.href,
  };
  await post('open', out);
});
</script>"""


class OpenLinks(unittest.TestCase):
    def test_new_window_links_go_to_the_system_opener(self):
        scratch = Path(tempfile.mkdtemp(prefix="halverd-open-"))
        opened = scratch / "opened.txt"
        recorder = scratch / "browser.sh"
        recorder.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> {opened}\n")
        recorder.chmod(recorder.stat().st_mode | stat.S_IXUSR)
        # "firefox" on PATH: records its link and its pid, then runs on as a browser does.
        programs = scratch / "bin"
        programs.mkdir()
        firefox = programs / "firefox"
        firefox_pid = scratch / "firefox.pid"
        firefox.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> {opened}\n"
                           f"echo $$ > {firefox_pid}.tmp && mv {firefox_pid}.tmp {firefox_pid}\n"
                           "exec sleep 600\n")
        firefox.chmod(firefox.stat().st_mode | stat.S_IXUSR)
        with harness.Session() as s:
            dashboard = s.server(pages={
                "/": PAGE,
                "/updates/desktop/stable/manifest/latest.json": harness.Response(204)})
            app = s.app(env={"BROWSER": str(recorder),
                             "PATH": f"{programs}:{os.environ['PATH']}"})
            out = dashboard.wait_for_result("open", 60)

            # The click on the span inside the https anchor was taken over; the ftp one was
            # not; the mailto one was.
            self.assertEqual(out["clicked"], {"inside": True, "ftp": False, "mail": True})
            self.assertEqual(out["href"], "https://127.0.0.1:47443/")
            self.assertEqual(out["bad"], {"error": (
                "Scoped command argument at position 0 was found, but failed regex validation "
                "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+")})
            self.assertEqual(out["opera"], {"error": (
                "invalid args `with` for command `open`: unknown program opera")})

            # Answered while the program still runs.
            self.assertEqual(out["firefox"], {"ok": None})

            lines = harness.wait_until(
                lambda: opened.exists() and len(opened.read_text().splitlines()) >= 3 and
                opened.read_text().splitlines(), 30, what="three opened links")
            # The resolved href, passed as one argument whatever it holds.
            self.assertEqual(sorted(lines), ["https://example.com/docs?q=a%20b",
                                             "https://example.com/ff",
                                             "mailto:ana@example.com"])
            self.assertTrue(app.running())
            pid = int(harness.wait_until(lambda: firefox_pid.exists() and firefox_pid.read_text(),
                                         30, what="the program's pid"))
            os.kill(pid, 0)  # still running
            os.kill(pid, 15)


if __name__ == "__main__":
    unittest.main()
