"""The download a user installs, as the README's "For users" says, for the tests' product of
another name, identifier, icon and origins (tests/fixtures/product/fernhill.json): the archive
`halverd-release package` makes of its bundle is unpacked and installed with `--install` into a
private HOME. What it wrote passes desktop-file-validate and appstreamcli; its menu entry
launches the program (gtk-launch, with a session bus), whose window class, icon and log follow
the product file; a second launch (without a bus) hands over to the first and ends, so that one
update check reaches the server; the next release, published with the release tool, updates the
installed copy, whose next start writes the new version's metainfo; `--uninstall --purge` leaves
the HOME as it was."""

import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import harness

IDENTIFIER = "org.example.fernhill"
PROGRAM = "fernhill"
NAME = "Fernhill Desk"
VERSION = "3.4.5-rc.1"
NEXT = "3.5.0"
PORT = 47444
MANIFEST = "/updates/desktop/stable/manifest/latest.json"
SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def snapshot(root):
    """Every path below root, with the size of each file."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = Path(folder) / name
            found[str(path.relative_to(root))] = None if path.is_dir() else path.stat().st_size
    return found


class InstallFromTheDownload(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="halverd-install-e2e-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        self.home = self.work / "home"
        self.home.mkdir()
        runtime = self.work / "runtime"
        runtime.mkdir(mode=0o700)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "DESKTOP_STARTUP"))}
        self.env.update(HOME=str(self.home), XDG_RUNTIME_DIR=str(runtime), NO_AT_BRIDGE="1",
                        GDK_BACKEND="x11")

    def run_program(self, program, *args, env=None, timeout=60):
        return subprocess.run([str(program), *args], env={**self.env, **(env or {})},
                              capture_output=True, text=True, timeout=timeout,
                              stdin=subprocess.DEVNULL)

    def download(self):
        """The release archive as published, unpacked where a user's browser put it."""
        stage = self.work / "stage" / PROGRAM
        subprocess.run(["cmake", "--install", str(harness.BUILD_DIR), "--prefix", str(stage),
                        "--component", "fixture"], check=True, stdout=subprocess.DEVNULL)
        archive = self.work / f"{PROGRAM}-{VERSION}-linux-x86_64.tar.gz"
        subprocess.run([str(harness.executable("halverd-release")), "package", str(stage),
                        str(archive)], check=True)
        downloads = self.work / "Downloads"
        downloads.mkdir()
        subprocess.run(["tar", "xzf", str(archive), "-C", str(downloads)], check=True)
        return downloads / PROGRAM / PROGRAM

    def publish(self, server, version):
        """The bundle of `version`, packaged, signed and put in the manifest by the release
        tool, served by `server`."""
        tool = harness.executable("halverd-release")
        stage = self.work / "next" / PROGRAM
        subprocess.run(["cmake", "--install", str(harness.BUILD_DIR), "--prefix", str(stage),
                        "--component", "fixture-next"], check=True, stdout=subprocess.DEVNULL)
        site = self.work / "site"
        archive = site / "releases" / f"{PROGRAM}-{version}-linux-x86_64.tar.gz"
        archive.parent.mkdir(parents=True)
        subprocess.run([str(tool), "package", str(stage), str(archive)], check=True)
        subprocess.run([str(tool), "sign", "--secret-key",
                        str(harness.private_test_key(self.work)), str(archive)],
                       check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        path = f"/releases/{archive.name}"
        manifest = site / MANIFEST.lstrip("/")
        subprocess.run([str(tool), "manifest", "--manifest", str(manifest), "--version", version,
                        "--url", server.url(path), "--signature-file", f"{archive}.sig"],
                       check=True)
        server.pages[MANIFEST] = harness.Response(200, manifest.read_bytes(),
                                                  {"Content-Type": "application/json"})
        server.pages[path] = harness.Response(200, archive.read_bytes(),
                                              {"Content-Type": "application/gzip"})

    def start(self, program, bus):
        """The installed program started from a terminal of the desktop session `bus` (without
        one, GLib would start a bus of its own and leave its address in the HOME), its output
        in a file."""
        output = self.work / f"run-{time.monotonic_ns()}.txt"
        with open(output, "wb") as out:
            proc = subprocess.Popen([str(program)],
                                    env={**self.env, "DBUS_SESSION_BUS_ADDRESS": bus}, stdout=out,
                                    stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    start_new_session=True)
        self.addCleanup(harness._terminate, proc)
        return proc

    def stop(self, proc):
        proc.terminate()
        self.assertEqual(proc.wait(timeout=30), 0)

    def session_bus(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, text=True, env=self.env,
                               start_new_session=True)
        self.addCleanup(bus.stdout.close)
        self.addCleanup(harness._terminate, bus)
        return bus.stdout.readline().strip()

    def test_install_launch_hand_over_uninstall(self):
        unpacked = self.download()
        before = snapshot(self.home)
        done = self.run_program(unpacked, "--install")
        self.assertEqual(done.returncode, 0, done.stderr)
        share = self.home / ".local" / "share"
        bundle = self.home / ".local" / "opt" / IDENTIFIER
        program = bundle / PROGRAM
        entry = share / "applications" / f"{IDENTIFIER}.desktop"
        metainfo = share / "metainfo" / f"{IDENTIFIER}.metainfo.xml"
        self.assertEqual(done.stdout, f"installed {NAME} {VERSION} in {bundle}; its menu entry "
                                      f"is {entry}\n")

        for check in (["desktop-file-validate", str(entry)],
                      ["appstreamcli", "validate", "--no-net", str(metainfo)]):
            result = subprocess.run(check, capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        lines = entry.read_text().splitlines()
        for line in (f"Name={NAME}", f"Exec={program}", f"Icon={IDENTIFIER}",
                     f"StartupWMClass={IDENTIFIER}"):
            self.assertIn(line, lines)
        for size in SIZES:
            icon = share / "icons" / "hicolor" / f"{size}x{size}" / "apps" / f"{IDENTIFIER}.png"
            self.assertEqual(png_size(icon), (size, size))
        version = self.run_program(program, "--version")
        self.assertEqual((version.returncode, version.stdout), (0, f"{NAME} {VERSION}\n"))

        with harness.Session() as s:
            self.env["DISPLAY"] = s.display.name
            server = s.server(port=PORT, pages={
                "/": "<!doctype html><title>board</title><p>board</p>",
                MANIFEST: harness.Response(204)})
            # From the menu entry, as a desktop launches it, with a session bus.
            bus = self.session_bus()
            # The launched program inherits the launcher's output: files, not pipes.
            output = self.work / "launched.txt"
            with open(output, "wb") as out:
                launched = subprocess.run(
                    ["gtk-launch", IDENTIFIER], stdout=out, stderr=subprocess.STDOUT,
                    stdin=subprocess.DEVNULL, timeout=60,
                    env={**self.env, "DBUS_SESSION_BUS_ADDRESS": bus})
            self.assertEqual(launched.returncode, 0, output.read_text())
            window = harness.wait_until(
                lambda: s.display.run(["xdotool", "search", "--onlyvisible", "--class",
                                       f"^{IDENTIFIER}$"], check=False).split(),
                60, what="the launched program's window")[0]
            pid = int(s.display.run(["xprop", "-id", window, "_NET_WM_PID"]).split()[-1])
            self.addCleanup(lambda: os.kill(pid, signal.SIGKILL) if alive(pid) else None)
            server.wait_for_request("/", 60)
            server.wait_for_request(MANIFEST, 60)

            properties = s.display.run(["xprop", "-id", window])
            self.assertIn(f'WM_CLASS(STRING) = "{IDENTIFIER}", "{IDENTIFIER}"', properties)
            self.assertIn(f'WM_NAME(STRING) = "{NAME}"', properties)
            harness.wait_until(lambda: "_NET_WM_ICON(CARDINAL)" in s.display.run(
                ["xprop", "-id", window, "_NET_WM_ICON"], check=False), 30, what="_NET_WM_ICON")

            # The second launch, from a terminal without a bus, finds the first minimised.
            def state():
                out = s.display.run(["xprop", "-id", window, "WM_STATE"])
                return out.split("\n")[1].split()[-1]

            def active():
                return s.display.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"]).split()[-1]

            s.display.run(["xdotool", "windowminimize", "--sync", window])
            harness.wait_until(lambda: state() == "Iconic", 30, what="the window minimised")
            second = self.run_program(program, timeout=30)
            self.assertEqual((second.returncode, second.stdout, second.stderr), (0, "", ""))
            harness.wait_until(lambda: state() == "Normal" and active() == hex(int(window)), 30,
                               what="the first window shown and active again")
            self.assertEqual(len(server.requests_for(MANIFEST)), 1)

            os.kill(pid, signal.SIGTERM)
            harness.wait_until(lambda: not alive(pid), 30, what="the program to end")

            # The next release published: the installed copy replaces itself, and the new
            # version's first start writes its own menu entry, icons and metainfo.
            self.publish(server, NEXT)
            log = self.home / ".local" / "state" / IDENTIFIER / "logs" / f"{NAME}.log"
            updating = self.start(program, bus)
            harness.wait_until(lambda: f"update {NEXT} installed \u2014 applies on next launch"
                               in log.read_text(), 60, what="the update")
            self.stop(updating)
            relaunched = self.start(program, bus)
            harness.wait_until(lambda: f'<release version="{NEXT}"' in metainfo.read_text(), 60,
                               what="the new version's metainfo")
            self.assertEqual(self.run_program(program, "--version").stdout, f"{NAME} {NEXT}\n")
            self.assertIn(f"[halverd_desktop_lib][INFO] menu entry and icons of {NAME} {NEXT} "
                          "written", log.read_text())
            self.assertIn(f"Exec={program}", entry.read_text().splitlines())
            self.stop(relaunched)

        # Production logs at info: the file is named after the product, and holds no debug lines.
        text = log.read_text()
        self.assertIn("[halverd_desktop_lib][INFO] exit event handled", text)
        self.assertNotIn("[DEBUG]", text)
        self.assertNotIn("[TRACE]", text)

        removed = self.run_program(program, "--uninstall", "--purge")
        self.assertEqual(removed.returncode, 0, removed.stderr)
        # Besides the desktop's spelling word lists, empty (Enchant's, which every program that
        # checks spelling shares, not the application's), the home is as it was.
        left = snapshot(self.home)
        word_lists = {path for path, size in left.items() if path.startswith(".config/enchant/")
                      and path.endswith((".dic", ".exc")) and size == 0}
        for path in (*word_lists, ".config/enchant", ".config"):
            left.pop(path, None)
        self.assertEqual(left, before)


class TheProductionBundle(unittest.TestCase):
    """What the repository's own product writes passes the same checks (no display needed)."""

    def test_install_validates_and_uninstalls(self):
        work = Path(tempfile.mkdtemp(prefix="halverd-install-e2e-"))
        self.addCleanup(shutil.rmtree, work, True)
        home = work / "home"
        home.mkdir()
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DISPLAY"))}
        env["HOME"] = str(home)
        subprocess.run(["cmake", "--install", str(harness.BUILD_DIR), "--prefix",
                        str(work / "halverd")], check=True, stdout=subprocess.DEVNULL)
        program = work / "halverd" / "halverd"

        def run(*args):
            return subprocess.run([str(program), *args], env=env, capture_output=True,
                                  text=True, timeout=60)

        self.assertEqual(run("--version").stdout, "Halverd 0.1.1\n")
        unknown = run("--verbose")
        self.assertEqual((unknown.returncode, unknown.stdout), (2, ""))
        self.assertEqual(unknown.stderr,
                         "halverd: unknown option `--verbose` (see halverd --help)\n")
        installed = run("--install")
        self.assertEqual(installed.returncode, 0, installed.stderr)
        share = home / ".local" / "share"
        for check in (["desktop-file-validate",
                       share / "applications" / "com.brenmoor.halverd.desktop"],
                      ["appstreamcli", "validate", "--no-net",
                       share / "metainfo" / "com.brenmoor.halverd.metainfo.xml"]):
            result = subprocess.run(list(map(str, check)), capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue((home / ".local" / "opt" / "com.brenmoor.halverd" / "halverd").is_file())
        removed = subprocess.run([str(home / ".local" / "opt" / "com.brenmoor.halverd" / "halverd"),
                                  "--uninstall"], env=env, capture_output=True, text=True)
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertEqual(list(home.iterdir()), [])


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie (already ended, not yet reaped) counts as ended.
    with open(f"/proc/{pid}/stat") as f:
        return f.read().split(") ", 1)[1][0] != "Z"


if __name__ == "__main__":
    unittest.main()
