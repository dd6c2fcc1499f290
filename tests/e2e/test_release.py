"""The release tool from build to installed update: a bundle installed with `cmake --install`
(the loopback build at 0.1.1), the next version installed the same way, packaged, signed and
published by halverd-release into the folder a loopback update server serves; the installed
copy updates itself at start-up and the relaunch reports the new version. Also: the real
minisign accepts what the tool signs, the tool signs with keys minisign makes, and bad input
ends with a message and a non-zero status, writing nothing."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness
from test_update_startup import DASHBOARD, cmake_install, temporary_directory_elsewhere

TOOL = harness.BUILD_DIR / "halverd-release"
FIXTURES = harness.SOURCE_DIR / "tests" / "fixtures" / "minisign"
MANIFEST = "updates/desktop/stable/manifest/latest.json"


def tool(*args, check=True):
    result = subprocess.run([str(TOOL), *map(str, args)], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL)
    if check and result.returncode != 0:
        raise AssertionError(f"halverd-release {args[0]} failed: {result.stderr}")
    return result


def minisign_verifies(public_key, file, signature):
    result = subprocess.run(["minisign", "-V", "-p", str(public_key), "-m", str(file),
                             "-x", str(signature)], capture_output=True, text=True)
    return result.returncode == 0, result.stdout + result.stderr


class ReleaseTool(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="halverd-release-e2e-"))
        self.addCleanup(shutil.rmtree, self.work, True)

    def test_a_published_release_updates_the_installed_copy(self):
        opt = self.work / "opt"
        bundle = opt / "halverd"
        cmake_install("loopback", bundle)
        tmpdir, _ = temporary_directory_elsewhere(opt)
        self.addCleanup(shutil.rmtree, tmpdir, True)

        # The release: package, sign (with the key the loopback build trusts, which minisign
        # made), publish.
        cmake_install("loopback-next", self.work / "next" / "halverd")
        site = self.work / "site"
        archive = site / "releases" / "halverd-0.2.0-linux.tar.gz"
        archive.parent.mkdir(parents=True)
        tool("package", self.work / "next" / "halverd", archive)
        signed = tool("sign", "--secret-key", harness.private_test_key(self.work),
                      "--public-key", FIXTURES / "test.pub", archive)
        self.assertEqual(signed.stderr, "")
        encoded = signed.stdout.strip()
        signature = Path(str(archive) + ".sig")
        ok, output = minisign_verifies(FIXTURES / "test.pub", archive, signature)
        self.assertTrue(ok, output)
        # Its folders do not exist yet; the URL names the signed archive, so no warning.
        manifest = site / MANIFEST
        url = f"https://127.0.0.1:{harness.LOOPBACK_PORT}/releases/{archive.name}"
        written = tool("manifest", "--manifest", manifest, "--version", "0.2.0", "--url", url,
                       "--signature-file", signature, "--notes", "From the release tool.")
        self.assertEqual(written.stderr, "")
        self.assertIn(encoded, manifest.read_text())
        described = tool("verify", "--manifest", manifest, "--archive", archive,
                         "--public-key", FIXTURES / "test.pub").stdout
        self.assertIn("version 0.2.0 for linux-", described)

        with harness.Session() as s:
            server = s.server(pages={"/": DASHBOARD}, directory=site)
            app = harness.App(s.display, env={"TMPDIR": tmpdir})
            app.path = bundle / "halverd-loopback"
            app.start()
            self.addCleanup(app.stop)
            app.wait_for_line("update 0.2.0 installed \u2014 applies on next launch", 60)
            self.assertTrue(app.running(), app.describe())
            harness.wait_until(lambda: server.results.get("version"), 60, what="a version")
            app.stop()

            relaunched = harness.App(s.display, env={"TMPDIR": tmpdir})
            relaunched.path = bundle / "halverd-loopback"
            relaunched.start()
            self.addCleanup(relaunched.stop)
            harness.wait_until(lambda: len(server.results.get("version", [])) >= 2, 60,
                               what="the relaunch's version")
            self.assertEqual(server.results["version"], ["0.1.1", "0.2.0"])
            self.assertEqual(len(server.requests_for(f"/releases/{archive.name}")), 1)
        self.assertEqual(os.listdir(opt), ["halverd"])

    def test_minisign_and_the_tool_read_each_others_keys_and_signatures(self):
        data = self.work / "data.bin"
        data.write_bytes(os.urandom(300000))
        # A key pair made by minisign, used by the tool, in both signature forms.
        subprocess.run(["minisign", "-G", "-W", "-p", self.work / "m.pub", "-s",
                        self.work / "m.key"], check=True, capture_output=True)
        for extra in ([], ["--legacy"]):
            signature = self.work / f"data{len(extra)}.sig"
            signed = tool("sign", "--secret-key", self.work / "m.key", "--public-key",
                          self.work / "m.pub", "--output", signature, *extra, data)
            self.assertEqual(signed.stderr, "")
            ok, output = minisign_verifies(self.work / "m.pub", data, signature)
            self.assertTrue(ok, output)
        # Left readable by others, the key still signs, with a warning.
        (self.work / "m.key").chmod(0o644)
        signature = self.work / "readable.sig"
        signed = tool("sign", "--secret-key", self.work / "m.key", "--output", signature, data)
        self.assertEqual(signed.stderr, f"halverd-release: warning: the secret key "
                                        f"{self.work / 'm.key'} can be read by other users "
                                        f"(mode 0644); chmod 600 it\n")
        self.assertTrue(minisign_verifies(self.work / "m.pub", data, signature)[0])
        # A key pair made by the tool, used by minisign.
        tool("keygen", "--secret-key", self.work / "t.key", "--public-key", self.work / "t.pub",
             "--unencrypted")
        subprocess.run(["minisign", "-S", "-s", self.work / "t.key", "-m", data, "-x",
                        self.work / "by-minisign.sig"], check=True, capture_output=True,
                       stdin=subprocess.DEVNULL)
        ok, output = minisign_verifies(self.work / "t.pub", data, self.work / "by-minisign.sig")
        self.assertTrue(ok, output)

    def test_bad_input_exits_non_zero_and_writes_nothing(self):
        tool("keygen", "--secret-key", self.work / "k.key", "--public-key", self.work / "k.pub",
             "--unencrypted")
        (self.work / "file").write_text("bytes")
        (self.work / "loose").mkdir()
        (self.work / "loose" / "program").write_text("not a bundle")
        before = sorted(p.name for p in self.work.iterdir())
        cases = [
            (["keygen", "--secret-key", self.work / "k.key", "--public-key",
              self.work / "x.pub", "--unencrypted"], 1, "exists already"),
            (["keygen", "--secret-key", self.work / "y.key", "--public-key",
              self.work / "y.pub"], 1, "no terminal to ask for the password"),
            (["sign", "--secret-key", self.work / "missing.key", self.work / "file"], 1,
             "missing.key"),
            (["sign", "--secret-key", self.work / "k.pub", self.work / "file"], 1,
             "is not a minisign secret key"),
            (["sign", "--secret-key", self.work / "k.key", "--public-key",
              FIXTURES / "test.pub", self.work / "file"], 1, "does not belong to the secret key"),
            (["package", self.work / "loose", self.work / "out.tar.gz"], 1,
             "is not a Halverd bundle"),
            (["manifest", "--manifest", self.work / "m.json", "--version", "1.2", "--url",
              "https://example.com/a", "--signature-file", self.work / "file"], 1,
             "version `1.2` does not parse"),
            (["manifest", "--manifest", self.work / "m.json", "--version", "1.2.0", "--url",
              "http://example.com/a", "--signature-file", self.work / "file"], 1,
             "is not an https URL"),
            (["verify", "--manifest", self.work / "none.json", "--archive", self.work / "file",
              "--public-key", self.work / "k.pub"], 1, "none.json"),
            (["sign", "--nonsense"], 2, "unknown option --nonsense"),
            (["publish"], 2, "unknown command publish"),
        ]
        for argv, status, message in cases:
            result = tool(*argv, check=False)
            self.assertEqual(result.returncode, status, (argv, result.stderr))
            self.assertTrue(result.stderr.startswith("halverd-release: "), result.stderr)
            self.assertIn(message, result.stderr)
            self.assertEqual(sorted(p.name for p in self.work.iterdir()), before, argv)


if __name__ == "__main__":
    unittest.main()
