"""Opening links from the dashboard in build/halverd-loopback: a click on a link meant for a new
window goes to the system opener (xdg-open, which hands it to $BROWSER here, a recorder script)
and the page stays; links that are not meant for a new window, or not web, mail or phone links,
are left to the webview; the open command refuses links that fail validation (bidirectional
controls and line separators among them), mail links that attach files and programs it does not
know; a named program comes from the fixed table of absolute paths, never from PATH, and one this
system lacks is an error; a program that never exits does not keep the call open."""

import contextlib
import os
import shutil
import stat
import tempfile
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
function open(path, program) {
  const args = program === undefined ? {path} : {path, with: program};
  return settle(window.__CAIRN__.invoke('plugin:shell|open', args));
}
addEventListener('load', async () => {
  const clicked = {};
  for (const id of ['inside', 'ftp', 'mail']) {
    const event = new MouseEvent('click', {bubbles: true, cancelable: true});
    document.getElementById(id).dispatchEvent(event);
    clicked[id] = event.defaultPrevented;
  }
  const out = {
    clicked: clicked,
    bad: await open('https://e'),
    bidi: await open('https://example.com/\u202egpj.exe'),
    separator: await open('https://example.com/a\u2028b'),
    attach: await open('mailto:ana@example.com?subject=x&attach=/etc/passwd'),
    opera: await open('https://example.com/', 'opera'),
    // Programs of the table: xdg-open is installed here; the others are not programs of linux,
    // whatever PATH offers under their names.
    xdgOpen: await open('https://example.com/wait', 'XDG-Open'),
    firefox: await open('https://example.com/ff', 'Firefox'),
    safari: await open('https://example.com/', 'safari'),
    openvt: await open('https://example.com/', 'open'),
    href: location.href,
  };
  await post('open', out);
});
</script>"""

REGEX_ERROR = ("Scoped command argument at position 0 was found, but failed regex validation "
               "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+")


def unavailable(name):
    return {"error": f"Scoped shell IO error: the program {name} is not available on this system"}


class OpenLinks(unittest.TestCase):
    def test_new_window_links_go_to_the_system_opener(self):
        scratch = Path(tempfile.mkdtemp(prefix="halverd-open-"))
        self.addCleanup(shutil.rmtree, scratch, True)
        opened = scratch / "opened.txt"
        waiting = scratch / "waiting.pid"
        # The browser xdg-open hands links to: records each; the one for /wait records its pid
        # and runs on, as a browser does, for as long as this test holds the write end of a
        # pipe. The opener detaches it from the application, so stopping the application does
        # not end it: the pipe does, however the test ends, a kill included (the reader sees
        # the end of the pipe once no writer is left, or at once if the test is gone already).
        alive = scratch / "test-alive"
        os.mkfifo(alive)
        test_alive = os.fdopen(os.open(alive, os.O_RDWR), "wb")
        self.addCleanup(test_alive.close)
        recorder = scratch / "browser"
        recorder.write_text(f"""#!/usr/bin/python3
import fcntl, os, sys
with open({str(opened)!r}, "a") as f:
    f.write(sys.argv[1] + "\\n")
if sys.argv[1].endswith("wait"):
    alive = os.open({str(alive)!r}, os.O_RDONLY | os.O_NONBLOCK)
    fcntl.fcntl(alive, fcntl.F_SETFL, 0)
    with open({str(waiting)!r} + ".tmp", "w") as f:
        f.write(str(os.getpid()))
    os.rename({str(waiting)!r} + ".tmp", {str(waiting)!r})
    os.read(alive, 1)
""")
        recorder.chmod(recorder.stat().st_mode | stat.S_IXUSR)
        # Programs on PATH under the table's names: none of them may ever run.
        programs = scratch / "bin"
        programs.mkdir()
        ran = scratch / "ran-from-path.txt"
        for name in ("xdg-open", "firefox", "safari", "open"):
            fake = programs / name
            fake.write_text(f"#!/bin/sh\necho {name} >> {ran}\n")
            fake.chmod(fake.stat().st_mode | stat.S_IXUSR)
        with harness.Session() as s:
            dashboard = s.server(pages={
                "/": PAGE,
                "/updates/desktop/stable/manifest/latest.json": harness.Response(204)})
            app = s.app(env={"BROWSER": str(recorder),
                             "PATH": f"{programs}:{os.environ['PATH']}"})
            # Closed before the application stops, whatever happens: its run then leaves nothing.
            s.enter(contextlib.closing(test_alive))
            out = dashboard.wait_for_result("open", 60)

            # The click on the span inside the https anchor was taken over; the ftp one was
            # not; the mailto one was.
            self.assertEqual(out["clicked"], {"inside": True, "ftp": False, "mail": True})
            self.assertEqual(out["href"], "https://127.0.0.1:47443/")
            for name in ("bad", "bidi", "separator"):
                self.assertEqual(out[name], {"error": REGEX_ERROR}, name)
            self.assertEqual(out["attach"], {"error": "mailto links may not attach files"})
            self.assertEqual(out["opera"], {"error": (
                "invalid args `with` for command `open`: unknown program opera")})

            # Answered while the program still runs.
            self.assertEqual(out["xdgOpen"], {"ok": None})
            installed = any(Path(p).exists() for p in ("/usr/bin/firefox", "/usr/bin/firefox-esr"))
            self.assertEqual(out["firefox"], {"ok": None} if installed else unavailable("firefox"))
            self.assertEqual(out["safari"], unavailable("safari"))
            self.assertEqual(out["openvt"], unavailable("open"))

            expected = ["https://example.com/docs?q=a%20b", "https://example.com/wait",
                        "mailto:ana@example.com"]
            lines = harness.wait_until(
                lambda: opened.exists() and len(opened.read_text().splitlines()) >= 3 and
                opened.read_text().splitlines(), 30, what="three opened links")
            # The resolved href, passed as one argument whatever it holds.
            self.assertEqual(sorted(lines), expected)
            self.assertTrue(app.running())
            pid = int(harness.wait_until(lambda: waiting.exists() and waiting.read_text(),
                                         30, what="the waiting browser's pid"))
            os.kill(pid, 0)  # still running
            self.assertFalse(ran.exists(), ran.exists() and ran.read_text())


if __name__ == "__main__":
    unittest.main()
