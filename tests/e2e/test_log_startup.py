"""The log plugin at start-up of the real executable: a normal start writes formatted lines to
~/.local/state/<identifier>/logs/Halverd.log, and a log directory that cannot be created stops
start-up with status 101."""

import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

IDENTIFIER = "com.brenmoor.halverd.loopback"
LINE = re.compile(r"\[\d{4,}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]]*\]"
                  r"\[(ERROR|WARN|INFO|DEBUG|TRACE)\] .*")


def executable():
    return os.path.join(os.environ["HALVERD_BUILD_DIR"], "halverd-loopback")


def start_xvfb():
    """Starts Xvfb on a free display and returns (process, ":N")."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        ready, _, _ = select.select([read_end], [], [], 30)
        number = os.read(read_end, 16).decode().strip() if ready else ""
    finally:
        os.close(read_end)
    if not number:
        xvfb.kill()
        raise RuntimeError("Xvfb did not report a display")
    return xvfb, ":" + number


class LogStartupTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xvfb, cls.display = start_xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.terminate()
        cls.xvfb.wait(10)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="halverd-log-e2e-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def environment(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=self.home, DISPLAY=self.display)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def test_unwritable_log_directory_stops_start_up(self):
        # Root ignores permission bits, so a regular file where a directory must go is what
        # makes the directory impossible to create.
        with open(os.path.join(self.home, ".local"), "w"):
            pass
        result = subprocess.run([executable()], env=self.environment(), capture_output=True,
                                text=True, timeout=120)
        self.assertEqual(result.returncode, 101, result.stderr)
        self.assertRegex(result.stderr,
                         r"error while running Halverd: .*failed to initialize plugin `log`: "
                         r"Not a directory")
        self.assertFalse(os.path.exists(os.path.join(self.home, ".local", "state")))

    def test_normal_start_writes_the_log_file(self):
        log_file = os.path.join(self.home, ".local", "state", IDENTIFIER, "logs", "Halverd.log")
        out_path = os.path.join(self.home, "stdout.txt")
        err_path = os.path.join(self.home, "stderr.txt")
        with open(out_path, "w") as out, open(err_path, "w") as err:
            app = subprocess.Popen([executable()], env=self.environment(), stdout=out, stderr=err)
            try:
                lines = []
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and app.poll() is None:
                    if os.path.exists(log_file):
                        with open(log_file) as f:
                            lines = [line for line in f.read().split("\n") if line]
                        if lines:
                            break
                    time.sleep(0.2)
            finally:
                if app.poll() is None:
                    app.send_signal(signal.SIGTERM)
                try:
                    app.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    app.kill()
                    app.wait()
        with open(err_path) as f:
            errors = f.read()
        self.assertTrue(lines, f"no line in {log_file}; status {app.returncode}; stderr:\n{errors}")
        for line in lines:
            self.assertRegex(line, LINE)
        with open(out_path) as f:
            printed = set(f.read().split("\n"))
        for line in lines:
            self.assertIn(line, printed, "every line of the file also went to standard output")


if __name__ == "__main__":
    unittest.main()
