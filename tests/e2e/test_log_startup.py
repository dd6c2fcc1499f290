"""The log plugin at start-up of build/halverd-loopback: a normal start writes formatted lines to
~/.local/state/<identifier>/logs/Halverd.log, and a log directory that cannot be created stops
start-up with status 101 before any window appears. Page loads are logged without the parts of
their address that may carry tokens."""

import os
import re
import shutil
import subprocess
import tempfile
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

    def start(self):
        """Starts the executable with a private HOME and no XDG variables, so the log goes to
        the default ~/.local/state."""
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WAYLAND_"))}
        env.update(self.display.env, HOME=self.home, NO_AT_BRIDGE="1", GDK_BACKEND="x11")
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
        log_file = os.path.join(self.home, ".local", "state", IDENTIFIER, "logs", "Halverd.log")
        app = self.start()

        def logged_lines():
            if app.poll() is not None:
                raise AssertionError(f"exited with {app.returncode}:\n"
                                     f"{self.read(self.stderr_path)[-4000:]}")
            if not os.path.exists(log_file):
                return None
            return [line for line in self.read(log_file).split("\n") if line]

        lines = harness.wait_until(logged_lines, 60, what=f"a line in {log_file}")
        for line in lines:
            self.assertRegex(line, LINE)
        printed = set(self.read(self.stdout_path).split("\n"))
        for line in lines:
            self.assertIn(line, printed, "every line of the file also goes to standard output")


class PageLoadLines(unittest.TestCase):
    def test_page_loads_are_logged_without_query_or_fragment(self):
        with harness.Session(window_manager=False) as s:
            server = s.server(pages={
                "/": "<script>location.replace('/next?token=s3cret#fr4gment')</script>",
                "/next": "<p>next</p>"})
            app = s.app()
            server.wait_for_request("/next")
            try:
                app.wait_for_line(f"page load finished: {server.url('/next')}", 60)
            except TimeoutError:
                raise AssertionError(app.describe())
            for line in app.lines():
                if "page load" in line:
                    self.assertRegex(line, LINE)
                    self.assertNotIn("s3cret", line)
                    self.assertNotIn("fr4gment", line)
            self.assertIn(f"page load committed: {server.url('/next')}\n", app.stdout())


if __name__ == "__main__":
    unittest.main()
