"""The log plugin at start-up of build/halverd-loopback: a normal start writes formatted lines to
~/.local/state/<identifier>/logs/Halverd.log, which is the user's alone, HALVERD_LOG_LEVEL sets
how much, and a log directory that cannot be created stops start-up with status 101 before any
window appears. Page loads and the
updater's records show addresses without the parts that may carry tokens. A full disk under the
log loses records, not memory: standard error hears of it once, and the file says how many
records were lost once it can be written again. Website data on a full disk is reported once."""

import json
import os
import re
import shutil
import stat
import subprocess
import tempfile
import threading
import unittest

import harness

IDENTIFIER = "com.brenmoor.halverd.loopback"
LINE = re.compile(r"\[\d{4,}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]]*\]"
                  r"\[(ERROR|WARN|INFO|DEBUG|TRACE)\] .*")


class LogStartup(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = harness.Display(window_manager=False)
        cls.display.start()

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="halverd-log-e2e-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def start(self, **extra_env):
        """Starts the executable with a private HOME and no XDG variables but a runtime folder
        of its own (where the one-instance lock lives), so the log goes to the default
        ~/.local/state."""
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "HALVERD_LOG"))}
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env.update(self.display.env, HOME=self.home, XDG_RUNTIME_DIR=runtime, NO_AT_BRIDGE="1",
                   GDK_BACKEND="x11", **extra_env)
        # Stopped after the program (clean-ups run last first).
        bus = harness.SessionBus(env)
        bus.start()
        self.addCleanup(bus.stop)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        self.stdout_path = os.path.join(self.home, "stdout.txt")
        self.stderr_path = os.path.join(self.home, "stderr.txt")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            app = subprocess.Popen([str(harness.executable("halverd-loopback"))], env=env,
                                   stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                   start_new_session=True)
        self.addCleanup(harness._terminate, app, True)
        return app

    def read(self, path):
        with open(path, errors="replace") as f:
            return f.read()

    def test_unwritable_log_directory_stops_start_up(self):
        # Root ignores permission bits, so a regular file where a directory must go is what
        # makes the directory impossible to create.
        with open(os.path.join(self.home, ".local"), "w"):
            pass
        app = self.start()
        status = app.wait(timeout=120)
        stderr = self.read(self.stderr_path)
        self.assertEqual(status, 101, stderr)
        self.assertRegex(stderr, r"(?m)^error while running Halverd: .*failed to initialize "
                                 r"plugin `log`: Not a directory$")
        self.assertEqual(self.display.windows_of(app.pid), [])

    def test_normal_start_writes_the_log_file(self):
        # Left readable by others, as an earlier version made them: made private at start.
        logs = os.path.join(self.home, ".local", "state", IDENTIFIER, "logs")
        log_file = os.path.join(logs, "Halverd.log")
        os.makedirs(logs)
        os.chmod(logs, 0o755)
        with open(log_file, "w") as f:
            f.write("[2025-01-01][00:00:00][halverd_desktop_lib][INFO] an earlier start\n")
        os.chmod(log_file, 0o644)
        app = self.start()

        def logged_lines():
            if app.poll() is not None:
                raise AssertionError(f"exited with {app.returncode}:\n"
                                     f"{self.read(self.stderr_path)[-4000:]}")
            if not os.path.exists(log_file):
                return None
            lines = [line for line in harness.complete_lines(self.read(log_file)) if line]
            return lines if len(lines) > 1 else None

        lines = harness.wait_until(logged_lines, 60, what=f"a line in {log_file}")
        for line in lines:
            self.assertRegex(line, LINE)
        printed = set(self.read(self.stdout_path).split("\n"))
        self.assertEqual(lines[0], "[2025-01-01][00:00:00][halverd_desktop_lib][INFO] an earlier start")
        for line in lines[1:]:
            self.assertIn(line, printed, "every line of the file also goes to standard output")
        self.assertEqual(stat.S_IMODE(os.stat(log_file).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(logs).st_mode), 0o700)

    def test_the_environment_sets_the_level(self):
        # The loopback build logs debug records; asked for warnings, it writes only those.
        log_file = os.path.join(self.home, ".local", "state", IDENTIFIER, "logs", "Halverd.log")
        app = self.start(HALVERD_LOG_LEVEL="warn")

        def warning():
            if app.poll() is not None:
                raise AssertionError(f"exited with {app.returncode}")
            text = self.read(log_file) if os.path.exists(log_file) else ""
            return "[WARN] update check failed: " in text and text

        text = harness.wait_until(warning, 60, what="the update check's warning")
        self.assertEqual(re.findall(r"\]\[(INFO|DEBUG|TRACE)\] .*", text), [], text)


MANIFEST = "/updates/desktop/stable/manifest/latest.json"


class PageLoadLines(unittest.TestCase):
    def test_addresses_are_logged_without_tokens(self):
        # A newer release whose download address is signed with a query token: the updater's
        # debug records show the manifest, not the token.
        release = {"version": "9.0.0", "platforms": {"linux-x86_64": {
            "url": "https://127.0.0.1:47443/release.tar.gz?X-Signature=d0wnl0ad-t0ken#part",
            "signature": "c2ln"}}}
        with harness.Session(window_manager=False) as s:
            server = s.server(pages={
                "/": "<script>location.replace('/next?token=s3cret#fr4gment')</script>",
                "/next": "<p>next</p>",
                MANIFEST: harness.Response(200, json.dumps(release),
                                           {"Content-Type": "application/json"})})
            app = s.app()
            server.wait_for_request("/next")
            try:
                app.wait_for_line(f"page load finished: {server.url('/next')}", 60)
                app.wait_for_line("parsed release response", 60)
            except TimeoutError:
                raise AssertionError(app.describe())
            log_file = app.home / ".local/state" / IDENTIFIER / "logs" / "Halverd.log"
            for text in (app.stdout(), log_file.read_text(errors="replace")):
                for secret in ("s3cret", "fr4gment", "d0wnl0ad-t0ken", "X-Signature", "#part"):
                    self.assertNotIn(secret, text)
            for line in app.lines():
                if "page load" in line:
                    self.assertRegex(line, LINE)
            self.assertIn(f"page load committed: {server.url('/next')}\n", app.stdout())
            self.assertIn('"url":"https://127.0.0.1:47443/release.tar.gz"', app.stdout())


# Under the test's own user namespace (tests/e2e/isolated.sh) the test may mount; elsewhere it
# cannot make a full disk without privileges and is skipped.
def can_mount():
    probe = subprocess.run(["unshare", "--mount", "mount", "-t", "tmpfs", "-o", "size=4k",
                            "tmpfs", "/mnt"], capture_output=True)
    return probe.returncode == 0


# Reloads itself ROUNDS times (three or four page-load records each), then waits until the test
# has made room on the disk and goes on to /final.
RELOADING = """<!doctype html><script>
const n = Number(new URLSearchParams(location.search).get('n') || 0)
if (n < ROUNDS) {
  location.replace('/?n=' + (n + 1))
} else {
  fetch('/__results__/reloaded', {method: 'POST', body: String(n)})
    .then(() => fetch('/room-made')).then(() => location.replace('/final'))
}
</script>"""


@unittest.skipUnless(can_mount(), "needs a mount namespace of its own (tests/e2e/isolated.sh)")
class FullLogDisk(unittest.TestCase):
    def test_a_full_disk_loses_records_not_memory(self):
        room_made = threading.Event()

        def wait_for_room(request):
            room_made.wait(120)
            return harness.Response(200, "ok", {"Content-Type": "text/plain"})

        with harness.Session(window_manager=False) as s:
            server = s.server(pages={"/": RELOADING.replace("ROUNDS", "300"),
                                     "/room-made": wait_for_room, "/final": "<p>final</p>"})
            home = s.tmpdir()
            logs = home / ".local/state" / IDENTIFIER / "logs"
            data = home / ".local/share"
            logs.mkdir(parents=True)
            data.mkdir(parents=True)
            # Small tmpfs over the log folder and the data folder, filled up before the program
            # starts, in a mount namespace of the program's own; the test reaches them through
            # /proc. The same launch shows that website data on a full disk is reported.
            full = ('mount -t tmpfs -o size=64k tmpfs "{0}" && '
                    '{{ cat /dev/zero > "{0}/filler" || true; }} 2>/dev/null')
            program = str(harness.executable("halverd-loopback"))
            app = harness.App(s.display, home=home, servers=(server,))
            app.path = "/usr/bin/unshare"
            app.args = ["--mount", "sh", "-c",
                        full.format(logs) + " && " + full.format(data) + ' && exec "$0"', program]
            # Stopped before the session removes the home folder, which its web process writes.
            s.enter(app)
            try:
                rounds = server.wait_for_result("reloaded", 240)
            except TimeoutError:
                raise AssertionError(app.describe())
            self.assertEqual(rounds, 300)
            seen = logs.relative_to("/")
            mounted = harness.Path(f"/proc/{app.pid}/root") / seen
            self.assertEqual(os.path.getsize(mounted / "Halverd.log"), 0)
            stderr = app.stderr()
            self.assertEqual(stderr.count("Error performing logging."), 1, stderr[-4000:])
            self.assertIn("logging error: No space left on device", stderr)

            (mounted / "filler").unlink()
            room_made.set()
            try:
                app.wait_for_line(f"page load finished: {server.url('/final')}", 60)
            except TimeoutError:
                raise AssertionError(app.describe())
            def final_lines():
                lines = harness.complete_lines((mounted / "Halverd.log").read_text())
                return [l for l in lines if "/final" in l and "finished" in l] and lines

            lines = harness.wait_until(final_lines, 30, what="/final in the file")
            for line in lines:
                self.assertRegex(line, LINE)
            lost = [l for l in lines if l.endswith(" log records were lost")]
            self.assertEqual(len(lost), 1, lines[:5])
            self.assertRegex(lost[0], r"\[halverd_desktop_lib\]\[WARN\] [1-9][0-9]* log records")
            self.assertEqual(lines[0], lost[0])
            # What waited is bounded: the file holds the lost-records line and a few hundred
            # records of the last reloads, not the thousand page loads before them.
            self.assertLess(sum(len(l) + 1 for l in lines), 40000)
            self.assertEqual(app.stderr().count("Error performing logging."), 1)
            reported = [l for l in app.lines() if "website data cannot be kept" in l]
            self.assertEqual(reported, [l for l in reported if l.endswith(
                f"[WARN] website data cannot be kept in {data}/{IDENTIFIER}/website-data: "
                "No space left on device")])
            self.assertEqual(len(reported), 1, app.describe())


if __name__ == "__main__":
    unittest.main()
