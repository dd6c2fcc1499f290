"""The start-up update of a bundle its user cannot write, as such a user meets it: `cmake
--install` lays the loopback bundle out in a root-owned folder, an unprivileged test user runs it,
and pkexec is a stand-in (pkexec_standin.c, put at /usr/bin/pkexec in this test's own mount
namespace) that runs its command as root as soon as it is asked, or once the test lets it go,
as the real one does once its dialog is answered. Runs as root (tests/e2e/privileged/run.sh).

One launch installs 0.2.0 through the program's helper mode, a relaunch reports 0.2.0 and
refuses a manifest that serves that signed bundle under another version; then closing the
window, a termination signal and a kill while the administrator step waits end the application
at once, and the helper, let go afterwards, installs the release on its own."""

import base64
import fcntl
import json
import os
import pwd
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import harness

USER = "halverd-test"
MANIFEST = "/updates/desktop/stable/manifest/latest.json"
TEST_KEY = harness.SOURCE_DIR / "tests" / "fixtures" / "minisign" / "test.key"
PROGRAM = "halverd-loopback"
DASHBOARD = """<!doctype html><title>dashboard</title><p>dashboard</p><script>
window.__CAIRN__.invoke('plugin:app|version').then(
  (v) => fetch('/__results__/version', {method: 'POST', body: JSON.stringify(v)}));
</script>"""
INSTALLED = "update 0.2.0 installed \u2014 applies on next launch"


def ensure_test_user():
    """The unprivileged user the application runs as (scripts/setup.sh makes it in CI); made
    here when missing, one test process at a time."""
    with open("/run/halverd-test-user.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            return pwd.getpwnam(USER)
        except KeyError:
            subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir",
                            "/nonexistent", "--shell", "/usr/sbin/nologin", USER], check=True)
            return pwd.getpwnam(USER)


def put_stand_in_for_pkexec(work):
    """/usr/bin/pkexec, for this mount namespace alone: an overlay on /usr/bin whose upper layer
    holds the stand-in, setuid root."""
    upper, scratch = work / "usr-bin-upper", work / "usr-bin-work"
    upper.mkdir()
    scratch.mkdir()
    subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                    f"lowerdir=/usr/bin,upperdir={upper},workdir={scratch}", "/usr/bin"],
                   check=True)
    shutil.copy(harness.executable("halverd-pkexec-standin"), "/usr/bin/pkexec")
    os.chown("/usr/bin/pkexec", 0, 0)
    os.chmod("/usr/bin/pkexec", 0o4755)


def cmake_install(component, prefix):
    subprocess.run(["cmake", "--install", str(harness.BUILD_DIR), "--prefix", str(prefix),
                    "--component", component], check=True, stdout=subprocess.DEVNULL)


def stated_version(bundle):
    for line in (Path(bundle) / "HALVERD-BUNDLE").read_text().splitlines():
        if line.startswith("version: "):
            return line[len("version: "):]
    return None


class PrivilegedUpdate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.user = ensure_test_user()
        cls.work = Path(tempfile.mkdtemp(prefix="halverd-privileged-e2e-"))
        os.chmod(cls.work, 0o755)
        put_stand_in_for_pkexec(cls.work)
        # The release: the 0.2.0 bundle as cmake lays it out, packed and signed.
        staging = cls.work / "release"
        cmake_install("loopback-next", staging / "halverd")
        archive = cls.work / "release.tar.gz"
        subprocess.run(["tar", "-czf", archive, "-C", staging, "halverd"], check=True)
        subprocess.run(["minisign", "-S", "-s", TEST_KEY, "-m", archive, "-x",
                        f"{archive}.minisig"], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)
        cls.archive = archive.read_bytes()
        cls.signature = base64.b64encode(Path(f"{archive}.minisig").read_bytes()).decode()

    @classmethod
    def tearDownClass(cls):
        # The overlay on /usr/bin goes with this test's mount namespace.
        shutil.rmtree(cls.work, True)

    def setUp(self):
        # A root-owned folder with the 0.1.1 bundle; the user's own temporary folder.
        self.opt = Path(tempfile.mkdtemp(prefix="opt-", dir=self.work))
        os.chmod(self.opt, 0o755)
        self.bundle = self.opt / "halverd"
        cmake_install("loopback", self.bundle)
        self.tmpdir = Path(tempfile.mkdtemp(prefix="tmp-", dir=self.work))
        os.chown(self.tmpdir, self.user.pw_uid, self.user.pw_gid)

    def publish(self, server, version="0.2.0"):
        manifest = {"version": version, "url": server.url("/release.tar.gz"),
                    "signature": self.signature}
        server.pages[MANIFEST] = harness.Response(200, json.dumps(manifest),
                                                  {"Content-Type": "application/json"})
        server.pages["/release.tar.gz"] = harness.Response(200, self.archive,
                                                           {"Content-Type": "application/gzip"})

    def start(self, session, env=None, home=None):
        app = harness.App(session.display, env={"TMPDIR": str(self.tmpdir), **(env or {})},
                          home=home, user=USER)
        app.path = self.bundle / PROGRAM
        app.start()
        self.addCleanup(app.stop)
        return app

    def assert_installed_by_root(self):
        """The new bundle in place, root's, nothing in it writable by others, nothing left."""
        self.assertEqual(stated_version(self.bundle), "0.2.0")
        self.assertEqual(os.listdir(self.opt), ["halverd"])
        self.assertEqual(os.listdir(self.tmpdir), [])
        for path in [self.bundle, *self.bundle.rglob("*")]:
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                continue
            self.assertEqual(st.st_uid, 0, path)
            self.assertIn(stat.S_IMODE(st.st_mode), (0o755, 0o644), path)

    def test_the_helper_installs_and_a_relaunch_refuses_a_version_the_bundle_does_not_state(self):
        home = self.work / "home"
        home.mkdir()
        with harness.Session() as s:
            server = s.server(pages={"/": DASHBOARD})
            self.publish(server)
            app = self.start(s, home=home)
            app.wait_for_line(INSTALLED, 60)
            self.assertTrue(app.running(), app.describe())
            self.assert_installed_by_root()
            self.wait_for_version(server, "0.1.1", app)
            app.stop()

            # The signed 0.2.0 bundle offered as 9.9.9: refused before anyone is asked.
            self.publish(server, version="9.9.9")
            relaunched = self.start(s, home=home)
            relaunched.wait_for_line("update check failed: ", 60)
            self.assertTrue(any(line.endswith(
                "[WARN] update check failed: the release archive holds version 0.2.0, but the "
                "manifest announces 9.9.9") for line in relaunched.lines()), relaunched.describe())
            self.assertFalse(any(INSTALLED.replace("0.2.0", "9.9.9") in line
                                 for line in relaunched.lines()))
            self.wait_for_version(server, "0.2.0", relaunched)
            self.assert_installed_by_root()

    def test_the_application_ends_at_once_while_the_administrator_step_waits(self):
        for how in ("close", "terminate", "kill"):
            with self.subTest(how), harness.Session() as s:
                if how != "close":
                    self.setUp()
                fifo = self.work / f"hold-{how}"
                os.mkfifo(fifo)
                server = s.server(pages={"/": DASHBOARD})
                self.publish(server)
                app = self.start(s, env={"HALVERD_STANDIN_HOLD": str(fifo)})
                window = app.window(60)
                # The stand-in waits as pkexec waits for its dialog: its end of the fifo is open.
                hold = harness.wait_until(lambda: self.open_for_writing(fifo), 60,
                                          what="the administrator step")
                if how == "close":
                    s.display.close(window)
                elif how == "terminate":
                    os.kill(app.pid, signal.SIGTERM)
                else:
                    os.kill(app.pid, signal.SIGKILL)
                started = time.monotonic()
                app.wait(timeout=10)
                self.assertLess(time.monotonic() - started, 5, app.describe())
                self.assertEqual(s.display.windows_of(app.pid), [])
                if how != "kill":
                    self.assertIn("exiting with status 0", app.stdout(), app.describe())
                self.assertEqual(stated_version(self.bundle), "0.1.1")

                # Let go with the application gone, the helper installs the release on its own.
                os.write(hold, b"y")
                os.close(hold)
                harness.wait_until(lambda: os.listdir(self.opt) == ["halverd"] and
                                   stated_version(self.bundle) == "0.2.0", 60,
                                   what="the helper's installation")
                self.assert_installed_by_root()

    def wait_for_version(self, server, version, app):
        """The dashboard, shown to the test user, reports the version of the program."""
        try:
            harness.wait_until(lambda: version in server.results.get("version", []), 60,
                               what=f"the page's report of {version}")
        except TimeoutError as error:
            self.fail(f"{error}: {server.results.get('version')}\n{app.describe()}")

    @staticmethod
    def open_for_writing(fifo):
        try:
            return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            return None


if __name__ == "__main__":
    unittest.main()
