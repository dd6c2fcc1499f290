"""The start-up update routine of build/halverd-loopback, run from a copy in a folder of its own
(on linux the bundle is the executable's directory): a newer signed release on the loopback
update endpoint replaces that folder while the application keeps running, and the next launch
finds nothing newer; an unreachable endpoint gives one warning and the window stays."""

import base64
import json
import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest

import harness

MANIFEST = "/updates/desktop/stable/manifest/latest.json"
TEST_KEY = harness.SOURCE_DIR / "tests" / "fixtures" / "minisign" / "test.key"


class UpdateAtStartup(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="halverd-update-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)
        # The installed copy, marked with its version.
        self.bundle = os.path.join(self.work, "apps", "Halverd")
        os.makedirs(self.bundle)
        shutil.copy2(harness.executable("halverd-loopback"), self.bundle)
        self.write(os.path.join(self.bundle, "VERSION"), "0.1.1\n")

    def write(self, path, text):
        with open(path, "w") as f:
            f.write(text)

    def read(self, path):
        with open(path) as f:
            return f.read()

    def release(self):
        """A release archive of the same program marked 0.2.0, made with GNU tar and signed with
        the test key; returns (archive bytes, base64 signature)."""
        staging = os.path.join(self.work, "release", "Halverd")
        os.makedirs(staging)
        shutil.copy2(harness.executable("halverd-loopback"), staging)
        self.write(os.path.join(staging, "VERSION"), "0.2.0\n")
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

    def start(self, session):
        app = harness.App(session.display)
        app.path = os.path.join(self.bundle, "halverd-loopback")
        app.start()
        self.addCleanup(app.stop)
        return app

    def shell_lines(self, app):
        return [line for line in app.lines() if "[halverd_desktop_lib]" in line]

    def test_newer_release_is_installed_for_the_next_launch(self):
        archive, signature = self.release()
        manifest = {"version": "0.2.0", "notes": "new", "url": None, "signature": signature}
        with harness.Session() as s:
            server = s.server(pages={"/": "<p>dashboard</p>"})
            manifest["url"] = server.url("/release.tar.gz")
            server.pages[MANIFEST] = harness.Response(
                200, json.dumps(manifest), {"Content-Type": "application/json"})
            server.pages["/release.tar.gz"] = harness.Response(
                200, archive, {"Content-Type": "application/gzip"})

            app = self.start(s)
            app.wait_for_line("update 0.2.0 installed \u2014 applies on next launch", 60)
            self.assertTrue(app.running(), app.describe())
            self.assertTrue(app.window())
            lines = self.shell_lines(app)
            self.assertEqual(len(lines), 2, app.describe())
            self.assertRegex(lines[0], r"\[INFO\] update 0\.1\.1 -> 0\.2\.0: downloading$")
            self.assertRegex(lines[1],
                             r"\[INFO\] update 0\.2\.0 installed \u2014 applies on next launch$")
            self.assertEqual(self.read(os.path.join(self.bundle, "VERSION")), "0.2.0\n")
            self.assertEqual(sorted(os.listdir(os.path.dirname(self.bundle))), ["Halverd"])
            download = server.requests_for("/release.tar.gz")[0]
            self.assertEqual(download.headers.get("Accept"), "application/octet-stream")
            self.assertEqual(download.headers.get("User-Agent"), "cairn-updater/2.10.1")
            app.stop()

            # The next launch runs the installed copy; the endpoint then has nothing newer.
            server.pages[MANIFEST] = harness.Response(204)
            relaunched = self.start(s)
            relaunched.window()
            # The check's own last record; the routine ends right after it.
            relaunched.wait_for_line("update endpoint returned 204 No Content", 60)
            self.assertEqual(self.shell_lines(relaunched), [], relaunched.describe())
            self.assertEqual(len(server.requests_for("/release.tar.gz")), 1)

    def test_unreachable_endpoint_is_one_warning(self):
        # No server on the dashboard origin at all.
        with harness.Session() as s:
            app = self.start(s)
            app.wait_for_line("update check failed: ", 60)
            self.assertTrue(app.window())
            self.assertTrue(app.running(), app.describe())
            lines = self.shell_lines(app)
            self.assertEqual(len(lines), 1, app.describe())
            self.assertRegex(lines[0], r"\[WARN\] update check failed: .+")
            self.assertEqual(self.read(os.path.join(self.bundle, "VERSION")), "0.1.1\n")


if __name__ == "__main__":
    unittest.main()
