"""The product file's checks: what configure refuses, one line naming the field for each fault,
on variations of the loopback fixture; the project's release key with other origins refused by a
real configure; the main window read at build time with the window-record reader."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("HALVERD_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_DIR = Path(os.environ.get("HALVERD_BUILD_DIR", SOURCE_DIR / "build"))
FIXTURES = SOURCE_DIR / "tests" / "fixtures"
CHECK = SOURCE_DIR / "cmake" / "check_product.cmake"


def check(path):
    return subprocess.run(["cmake", f"-DPRODUCT_FILE={path}", "-P", str(CHECK)],
                          capture_output=True, text=True)


class ProductFile(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="halverd-product-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        base = json.loads((FIXTURES / "product" / "loopback.json").read_text())
        # Paths made absolute, so that the variations can live elsewhere.
        for field in ("icon", "updaterPublicKey", "extraCaFile"):
            base[field] = str((FIXTURES / "product" / base[field]).resolve())
        self.base = base
        (self.work / "small.png").write_bytes(
            (FIXTURES / "product" / "fernhill.png").read_bytes()[:16] +
            b"\x00\x00\x00\x40\x00\x00\x00\x40" + b"\x08\x06\x00\x00\x00")
        (self.work / "wide.png").write_bytes(
            (FIXTURES / "product" / "fernhill.png").read_bytes()[:16] +
            b"\x00\x00\x04\x00\x00\x00\x02\x00" + b"\x08\x06\x00\x00\x00")
        (self.work / "text.pub").write_text("untrusted comment: not really\nhello\n")

    def variation(self, name, change):
        product = json.loads(json.dumps(self.base))
        change(product)
        path = self.work / f"{name}.json"
        path.write_text(json.dumps(product, ensure_ascii=False))
        return path

    def test_the_repository_files_are_accepted(self):
        for path in [SOURCE_DIR / "product.json", *sorted((FIXTURES / "product").glob("*.json"))]:
            result = check(path)
            self.assertEqual(result.returncode, 0, result.stderr)

    def test_each_fault_is_one_line_naming_its_field(self):
        def setting(field, value):
            return lambda p: p.__setitem__(field, value)

        cases = [
            ("unknown", setting("colour", "green"), "colour: unknown field (the fields are: "),
            ("missing", lambda p: p.pop("productName"), "productName: missing"),
            ("type", setting("version", 1), "version: must be a text, not NUMBER"),
            ("control", setting("description", "two\nlines"),
             "description: must not hold control characters or line breaks"),
            ("name", setting("productName", "A/B"), "productName: `A/B` names the log file"),
            ("identifier", setting("identifier", "dashboard"),
             "identifier: `dashboard` is not a reverse-domain identifier"),
            ("identifier-digit", setting("identifier", "com.2fast"),
             "identifier: `com.2fast` is not a reverse-domain identifier"),
            ("executable", setting("executableName", "../x"),
             "executableName: `../x` is not a file name"),
            ("version", setting("version", "1.2"), "version: `1.2` is not a semantic version"),
            ("version-zero", setting("version", "01.2.3"),
             "version: `01.2.3` is not a semantic version"),
            ("http", setting("dashboardOrigin", "http://127.0.0.1:47443"),
             "dashboardOrigin: `http://127.0.0.1:47443` is not an https origin"),
            ("path", setting("parentOrigin", "https://example.com/app"),
             "parentOrigin: `https://example.com/app` is not an https origin"),
            ("upper", setting("signinOrigin", "https://Login.example.com"),
             "signinOrigin: `https://Login.example.com` is not an https origin"),
            ("port", setting("signinOrigin", "https://example.com:70000"),
             "signinOrigin: `https://example.com:70000` has no valid port"),
            ("icon-missing", setting("icon", str(self.work / "none.png")),
             f"icon: {self.work / 'none.png'} does not exist"),
            ("icon-not-png", setting("icon", str(self.work / "text.pub")),
             f"icon: {self.work / 'text.pub'} is not a PNG image"),
            ("icon-small", setting("icon", str(self.work / "small.png")),
             f"icon: {self.work / 'small.png'} is 64 x 64 pixels; it must be square and at "
             "least 512 x 512"),
            ("icon-wide", setting("icon", str(self.work / "wide.png")),
             f"icon: {self.work / 'wide.png'} is 1024 x 512 pixels; it must be square and at "
             "least 512 x 512"),
            ("key-missing", setting("updaterPublicKey", str(self.work / "none.pub")),
             f"updaterPublicKey: {self.work / 'none.pub'} does not exist (make a key pair with: "
             "halverd-release keygen"),
            ("key-not-minisign", setting("updaterPublicKey", str(self.work / "text.pub")),
             f"updaterPublicKey: {self.work / 'text.pub'} is not a minisign public key"),
            ("ca", setting("extraCaFile", str(self.work / "text.pub")),
             f"extraCaFile: {self.work / 'text.pub'} is not a PEM certificate"),
            ("level", setting("logLevel", "verbose"),
             "logLevel: `verbose` is not one of error, warn, info, debug, trace"),
            ("window-type", setting("mainWindow", [1]),
             "mainWindow: must be an object of window settings, not ARRAY"),
            ("window-url", lambda p: p["mainWindow"].__setitem__("url", "https://x.example"),
             "mainWindow: `url` is set by the shell itself"),
            ("release-key", setting("updaterPublicKey", str(SOURCE_DIR / "keys" / "release.pub")),
             "updaterPublicKey: " + str(SOURCE_DIR / "keys" / "release.pub") + " is the Halverd "
             "project's own release key, but the origins are not Halverd's"),
        ]
        for name, change, line in cases:
            path = self.variation(name, change)
            result = check(path)
            self.assertNotEqual(result.returncode, 0, name)
            faults = [l for l in result.stderr.splitlines() if l.startswith(f"{path}: ")]
            # One line for the fault, then the count.
            self.assertEqual(len(faults), 2, (name, result.stderr))
            self.assertTrue(faults[0].startswith(f"{path}: {line}"), (name, faults[0]))
            self.assertEqual(faults[1], f"{path}: 1 fault(s), one per line above (README: "
                                        "\"Making it your product\")")

    def test_several_faults_are_all_reported(self):
        def spoil(p):
            p["version"] = "one"
            p["dashboardOrigin"] = "ftp://x"
            p.pop("authors")

        result = check(self.variation("several", spoil))
        for field in ("version", "dashboardOrigin", "authors"):
            self.assertIn(f"several.json: {field}: ", result.stderr)
        self.assertIn("several.json: 3 fault(s)", result.stderr)

    def test_configure_refuses_the_project_key_with_other_origins(self):
        def other_origins(p):
            p["dashboardOrigin"] = "https://app.example.com"
            p["updaterPublicKey"] = str(SOURCE_DIR / "keys" / "release.pub")

        path = self.variation("acme", other_origins)
        result = subprocess.run(
            ["cmake", "-S", str(SOURCE_DIR), "-B", str(self.work / "build"), "-G", "Ninja",
             f"-DHALVERD_PRODUCT_FILE={path}"], capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(f"{path}: updaterPublicKey: {SOURCE_DIR / 'keys' / 'release.pub'} is the "
                      "Halverd project's own release key, but the origins are not Halverd's",
                      result.stderr)
        self.assertFalse((self.work / "build" / "build.ninja").exists())

    def test_the_build_reads_the_main_window_with_the_window_record_reader(self):
        tool = BUILD_DIR / "tools" / "check_main_window"
        cases = [({"minWidth": 960, "titleBarStyle": "Overlay", "min-height": 640}, 0, None),
                 ({"minWidht": 960}, 1, "mainWindow: unknown field `minWidht`"),
                 ({"width": "wide"}, 1, "mainWindow: invalid type: string \"wide\"")]
        for record, status, line in cases:
            (self.work / "record.json").write_text(json.dumps(record))
            stamp = self.work / "stamp"
            stamp.unlink(missing_ok=True)
            result = subprocess.run([str(tool), "--product", "p.json", "--record",
                                     str(self.work / "record.json"), "--stamp", str(stamp)],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, status, (record, result.stderr))
            self.assertEqual(stamp.exists(), status == 0)
            if line:
                self.assertTrue(result.stderr.startswith(f"p.json: {line}"), result.stderr)


if __name__ == "__main__":
    unittest.main()
