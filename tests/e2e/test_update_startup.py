"""The start-up update of an installed bundle. `cmake --install` lays out the loopback bundle in a
folder of its own, as a user installs it; a newer release (the same program reporting 0.2.0,
installed the same way, packed with GNU tar and signed with minisign) on the loopback update
endpoint replaces that folder while the application keeps running, with TMPDIR on another file
system than the bundle; the relaunch reports the new version. A loose copy of the program among
other programs is never replaced, and an unreachable endpoint is one warning."""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import harness

MANIFEST = "/updates/desktop/stable/manifest/latest.json"
TEST_KEY = harness.SOURCE_DIR / "tests" / "fixtures" / "minisign" / "test.key"
# The dashboard reports the version of the program that shows it.
DASHBOARD = """<!doctype html><title>dashboard</title><p>dashboard</p><script>
window.__CAIRN__.invoke('plugin:app|version').then(
  (v) => fetch('/__results__/version', {method: 'POST', body: JSON.stringify(v)}));
</script>"""


def cmake_install(component, prefix):
    """Installs one component of the build into prefix, as a user would."""
    subprocess.run(["cmake", "--install", str(harness.BUILD_DIR), "--prefix", str(prefix),
                    "--component", component], check=True, stdout=subprocess.DEVNULL)


def temporary_directory_elsewhere(bundle_parent):
    """A TMPDIR on another file system than the bundle (a tmpfs), when this machine has one."""
    if os.path.isdir("/dev/shm"):
        shm = tempfile.mkdtemp(prefix="halverd-tmpdir-", dir="/dev/shm")
        if os.stat(shm).st_dev != os.stat(bundle_parent).st_dev:
            return shm, True
        shutil.rmtree(shm, True)
    print("note: no other file system for TMPDIR here; it is on the bundle's device",
          file=sys.stderr)
    return tempfile.mkdtemp(prefix="halverd-tmpdir-"), False


class UpdateAtStartup(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="halverd-update-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.opt = os.path.join(self.work, "opt")
        self.bundle = os.path.join(self.opt, "halverd")
        cmake_install("loopback", self.bundle)
        self.tmpdir, self.other_device = temporary_directory_elsewhere(self.opt)
        self.addCleanup(shutil.rmtree, self.tmpdir, True)

    def release(self):
        """The 0.2.0 bundle installed by cmake, packed and signed: (archive bytes, signature)."""
        staging = os.path.join(self.work, "release")
        cmake_install("loopback-next", os.path.join(staging, "halverd"))
        archive = os.path.join(self.work, "release.tar.gz")
        subprocess.run(["tar", "-czf", archive, "-C", staging, "halverd"], check=True)
        subprocess.run(["minisign", "-S", "-s", str(TEST_KEY), "-m", archive,
                        "-x", archive + ".minisig"], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)
        with open(archive, "rb") as f:
            data = f.read()
        with open(archive + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        return data, signature

    def start(self, session, program):
        app = harness.App(session.display, env={"TMPDIR": self.tmpdir})
        app.path = program
        app.start()
        self.addCleanup(app.stop)
        return app

    def shell_lines(self, app):
        return [line for line in app.lines() if "[halverd_desktop_lib]" in line]

    def publish(self, server, archive, signature):
        manifest = {"version": "0.2.0", "notes": "new", "url": server.url("/release.tar.gz"),
                    "signature": signature}
        server.pages[MANIFEST] = harness.Response(
            200, json.dumps(manifest), {"Content-Type": "application/json"})
        server.pages["/release.tar.gz"] = harness.Response(
            200, archive, {"Content-Type": "application/gzip"})

    def versions(self, server, count):
        harness.wait_until(lambda: len(server.results.get("version", [])) >= count, 60,
                           what=f"{count} version reports")
        return server.results["version"]

    def test_newer_release_replaces_the_installed_bundle(self):
        archive, signature = self.release()
        with harness.Session() as s:
            server = s.server(pages={"/": DASHBOARD})
            self.publish(server, archive, signature)

            app = self.start(s, os.path.join(self.bundle, "halverd-loopback"))
            app.wait_for_line("update 0.2.0 installed \u2014 applies on next launch", 60)
            self.assertTrue(app.running(), app.describe())
            self.assertTrue(app.window())
            self.assertEqual(self.versions(server, 1), ["0.1.1"])
            lines = self.shell_lines(app)
            self.assertEqual(len(lines), 2, app.describe())
            self.assertRegex(lines[0], r"\[INFO\] update 0\.1\.1 -> 0\.2\.0: downloading$")
            self.assertRegex(lines[1],
                             r"\[INFO\] update 0\.2\.0 installed \u2014 applies on next launch$")
            # Only the bundle beside it, nothing left in either temporary place.
            self.assertEqual(os.listdir(self.opt), ["halverd"])
            self.assertEqual(os.listdir(self.tmpdir), [])
            self.assertTrue(os.path.isfile(os.path.join(self.bundle, "HALVERD-BUNDLE")))
            if not self.other_device:
                print("note: the bundle and TMPDIR shared a device in this run", file=sys.stderr)
            app.stop()

            # The next launch runs the installed 0.2.0; the endpoint then has nothing newer.
            server.pages[MANIFEST] = harness.Response(204)
            relaunched = self.start(s, os.path.join(self.bundle, "halverd-loopback"))
            relaunched.window()
            self.assertEqual(self.versions(server, 2), ["0.1.1", "0.2.0"])
            relaunched.wait_for_line("update endpoint returned 204 No Content", 60)
            self.assertEqual(self.shell_lines(relaunched), [], relaunched.describe())
            self.assertEqual(len(server.requests_for("/release.tar.gz")), 1)

    def test_a_loose_copy_among_other_programs_is_not_replaced(self):
        archive, signature = self.release()
        # A bin folder: the program beside others, and no bundle marker.
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir)
        shutil.copy2(os.path.join(self.bundle, "halverd-loopback"), bin_dir)
        for name in ("other-tool", "README"):
            with open(os.path.join(bin_dir, name), "w") as f:
                f.write(name)
        before = {p.name: p.read_bytes() for p in Path(bin_dir).iterdir()}
        with harness.Session() as s:
            server = s.server(pages={"/": DASHBOARD})
            self.publish(server, archive, signature)
            app = self.start(s, os.path.join(bin_dir, "halverd-loopback"))
            app.wait_for_line("update check failed: ", 60)
            self.assertTrue(app.window())
            self.assertTrue(app.running(), app.describe())
            lines = self.shell_lines(app)
            self.assertEqual(len(lines), 2, app.describe())
            self.assertTrue(lines[1].endswith(
                f"[WARN] update check failed: refusing to replace {bin_dir}: it has no "
                "HALVERD-BUNDLE marker file, so it is not a Halverd bundle"), lines[1])
            self.assertEqual(server.requests_for("/release.tar.gz"), [])
        after = {p.name: p.read_bytes() for p in Path(bin_dir).iterdir()}
        self.assertEqual(after, before)
        self.assertEqual(sorted(os.listdir(self.work)), ["bin", "opt", "release",
                                                         "release.tar.gz",
                                                         "release.tar.gz.minisig"])

    def test_unreachable_endpoint_is_one_warning(self):
        # No server on the dashboard origin at all.
        with harness.Session() as s:
            app = self.start(s, os.path.join(self.bundle, "halverd-loopback"))
            app.wait_for_line("update check failed: ", 60)
            self.assertTrue(app.window())
            self.assertTrue(app.running(), app.describe())
            lines = self.shell_lines(app)
            self.assertEqual(len(lines), 1, app.describe())
            self.assertRegex(lines[0], r"\[WARN\] update check failed: .+")
            self.assertTrue(os.path.isfile(os.path.join(self.bundle, "HALVERD-BUNDLE")))


if __name__ == "__main__":
    unittest.main()
