"""Opening links from the dashboard in build/halverd-loopback: a click on a link meant for a new
window goes to the system opener (xdg-open, which hands it to $BROWSER here, a recorder script)
and the page stays; links that are not meant for a new window, or not web, mail or phone links,
are left to the webview; the open command refuses links that fail validation and programs it
does not know."""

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
        with harness.Session() as s:
            dashboard = s.server(pages={
                "/": PAGE,
                "/updates/desktop/stable/manifest/latest.json": harness.Response(204)})
            app = s.app(env={"BROWSER": str(recorder)})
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

            lines = harness.wait_until(
                lambda: opened.exists() and len(opened.read_text().splitlines()) >= 2 and
                opened.read_text().splitlines(), 30, what="two opened links")
            # The resolved href, passed as one argument whatever it holds.
            self.assertEqual(sorted(lines), ["https://example.com/docs?q=a%20b",
                                             "mailto:ana@example.com"])
            self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main()
