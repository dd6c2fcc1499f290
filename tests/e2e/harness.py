"""Building blocks for end-to-end tests of the real executables.

    with harness.Session() as s:                  # Xvfb + window manager, cleaned up on exit
                                                  # (or weston on it: HALVERD_E2E_DESKTOP=wayland)
        server = s.server(pages={"/": "<p>hi</p>"})   # https://127.0.0.1:47443 with the test CA
        app = s.app()                              # build/halverd-loopback, private HOME and XDG dirs
        server.wait_for_request("/")
        window = app.window()
        s.screenshot("shot.png", window)

Pieces can also be used alone: Display, WaylandDisplay, LoopbackServer, App. Everything started
is stopped when the Session (or the piece's own context manager) ends.
"""

import contextlib
import http.server
import json
import os
import pwd
import re
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import uuid
from dataclasses import dataclass, field
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("HALVERD_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_DIR = Path(os.environ.get("HALVERD_BUILD_DIR", SOURCE_DIR / "build"))
TLS_DIR = SOURCE_DIR / "tests" / "fixtures" / "tls"
PAGES_DIR = Path(__file__).resolve().parent / "pages"
LOOPBACK_PORT = 47443
# Where a page posts what it found: POST /__results__/<name> with a JSON body.
RESULTS_PATH = "/__results__/"
# The desktop a Session gives its programs: "x11" (Xvfb and openbox) or "wayland" (weston).
DESKTOP = os.environ.get("HALVERD_E2E_DESKTOP", "x11")
# GDK's, GTK's and GLib's warnings, as the application's own process prints them. The web
# engine's processes print theirs as WebKitWebProcess: under Wayland GDK there reads the desktop's
# settings from the settings portal, and warns once as it starts where the desktop runs none.
UI_WARNINGS = re.compile(r"^\((?!WebKit)[^)]*\): [\w-]+-(WARNING|CRITICAL) \*\*", re.M)


def wait_until(predicate, timeout=30.0, interval=0.05, what="condition"):
    """Polls predicate until it returns something truthy; returns that or raises TimeoutError."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout:.0f}s waiting for {what}")
        time.sleep(interval)


def complete_lines(text):
    """The lines of a file another process appends to, without a last line it has not finished
    writing: a reader can see part of a write."""
    return text[:text.rfind("\n") + 1].splitlines()


def wait_for_readable(file, process, timeout=240.0, what="output"):
    """Blocks until file has something to read (the event awaited) and raises at once when
    process ends first. The timeout is only a backstop for a hung process: the test's own limit
    is 300 s."""
    watch = os.pidfd_open(process.pid)
    try:
        ready, _, _ = select.select([file, watch], [], [], timeout)
    finally:
        os.close(watch)
    if file in ready:
        return
    if ready:
        raise RuntimeError(f"waiting for {what}: {process.args[0]} ended with status "
                           f"{process.wait()}")
    raise TimeoutError(f"timed out after {timeout:.0f}s waiting for {what}")


class _Lines:
    """The lines a child process prints, read as they come."""

    def __init__(self, process):
        self.process = process
        self.seen = []
        self._rest = b""

    def wait_for(self, line, timeout=240.0):
        while line not in self.seen:
            wait_for_readable(self.process.stdout, self.process, timeout, what=repr(line))
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                raise RuntimeError(f"{self.process.args[0]} ended before {line!r}")
            *lines, self._rest = (self._rest + chunk).split(b"\n")
            self.seen += [l.decode() for l in lines]


def executable(name):
    path = BUILD_DIR / name
    if not path.exists():
        raise FileNotFoundError(f"{path} is not built")
    return path


def private_test_key(directory):
    """A copy of the committed minisign test key in directory, readable by its owner alone, as
    a release owner keeps a secret key: git keeps no such mode, and the release tool warns about
    a key that others can read."""
    key = Path(directory) / "test.key"
    key.write_bytes((SOURCE_DIR / "tests" / "fixtures" / "minisign" / "test.key").read_bytes())
    key.chmod(0o600)
    return key


# Display -------------------------------------------------------------------------------------


class Display:
    """Xvfb on a free display number, and a small window manager (openbox) on it, since size
    hints and close requests are the window manager's business under X."""

    def __init__(self, width=1920, height=1080, window_manager=True, scale=1):
        self.width, self.height = width, height
        self.window_manager = window_manager
        # The scale factor applications draw at (GDK_SCALE, as on a HiDPI X11 desktop).
        self.scale = scale
        self.name = None
        self._xvfb = None
        self._wm = None
        self._dir = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    # True for the Wayland desktop: tests check there what Wayland answers instead.
    wayland = False

    @property
    def env(self):
        """What a program needs to show its windows on this desktop."""
        return {"DISPLAY": self.name}

    def app_env(self, runtime_dir):
        """The same for an application with its own runtime folder."""
        scale = {"GDK_SCALE": str(self.scale)} if self.scale != 1 else {}
        return {**self.env, "GDK_BACKEND": "x11", **scale}

    def start(self):
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        self._dir = tempfile.mkdtemp(prefix="halverd-display-")
        read_end, write_end = os.pipe()
        xvfb_log = os.path.join(self._dir, "xvfb.log")
        with open(xvfb_log, "wb") as out:
            self._xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                 f"{self.width}x{self.height}x24", "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=out, stderr=subprocess.STDOUT,
                start_new_session=True)
        os.close(write_end)
        # Xvfb writes its display number once it accepts clients.
        with os.fdopen(read_end, "rb") as numbers:
            wait_for_readable(numbers, self._xvfb, what="Xvfb to report its display")
            number = numbers.readline().decode().strip()
        if not number:
            raise RuntimeError(f"Xvfb ended without a display:\n{Path(xvfb_log).read_text()}")
        self.name = ":" + number
        if self.window_manager:
            # Openbox runs its start-up command once it manages the screen: a line in a FIFO.
            ready = os.path.join(self._dir, "ready")
            os.mkfifo(ready)
            log = os.path.join(self._dir, "openbox.log")
            env = dict(os.environ, DISPLAY=self.name, HOME=self._dir)
            with open(log, "wb") as out:
                self._wm = subprocess.Popen(
                    ["openbox", "--sm-disable", "--startup", f"sh -c 'echo > {ready}'"], env=env,
                    stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
            fd = os.open(ready, os.O_RDONLY | os.O_NONBLOCK)
            with os.fdopen(fd, "rb") as fifo:
                try:
                    wait_for_readable(fifo, self._wm, what="the window manager")
                except (TimeoutError, RuntimeError) as error:
                    raise RuntimeError(f"{error}; openbox said:\n{Path(log).read_text()}")

    def run(self, argv, check=True, timeout=30):
        """Runs an X client on this display and returns its standard output."""
        result = subprocess.run(argv, env=dict(os.environ, DISPLAY=self.name),
                                capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise RuntimeError(f"{argv[0]} failed: {result.stderr.strip()}")
        return result.stdout

    def screenshot(self, path, window=None):
        """Saves a PNG of one window (an X id) or of the whole screen."""
        Path(path).parent.mkdir(parents=True, exist_ok=True)
        self.run(["import", "-window", str(window) if window else "root", str(path)])
        return Path(path)

    def stop(self):
        for proc in (self._wm, self._xvfb):
            _terminate(proc)
        self._wm = self._xvfb = None
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None

    # Window helpers (ids are X window ids as decimal numbers).

    def find_window(self, title):
        """The visible window titled exactly `title`, or None."""
        found = self.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                         check=False).split()
        return int(found[0]) if found else None

    def pixel(self, x, y):
        """The colour on the screen at x, y: (red, green, blue)."""
        out = self.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8",
                        "txt:-"])
        found = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1])
        return tuple(int(n) for n in found.groups())

    def windows_of(self, pid, visible=True):
        argv = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--pid", str(pid)]
        out = self.run(argv, check=False)
        return [int(line) for line in out.split()]

    def geometry(self, window):
        """The window's client area as the X server sees it: x, y, width, height."""
        out = self.run(["xwininfo", "-id", str(window)])
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return {"x": int(values["Absolute upper-left X"]), "y": int(values["Absolute upper-left Y"]),
                "width": int(values["Width"]), "height": int(values["Height"])}

    def activate(self, window):
        self.run(["xdotool", "windowactivate", "--sync", str(window)])

    def key(self, window, keys):
        """Types a key combination (xdotool syntax, e.g. "ctrl+w") into the window."""
        self.activate(window)
        self.run(["xdotool", "key", "--clearmodifiers", keys])

    def resize(self, window, width, height):
        """Asks, as a user dragging a corner would, for a new client size."""
        self.run(["xdotool", "windowsize", str(window), str(width), str(height)])

    def drop_file(self, path, target, steps=20):
        """Drags a file from another application (a small GTK drag source, as a file manager
        would offer it) and drops it at the screen point target. Each step waits for the source
        to report the one before: the drag begun, the target taking it, the drag ended."""
        source = subprocess.Popen([str(executable("halverd-drag-source")), str(path)],
                                  env=dict(os.environ, **self.env), stdout=subprocess.PIPE)
        steps_seen = _Lines(source)
        try:
            steps_seen.wait_for("shown")
            found = wait_until(lambda: self.find_window("drag source"),
                               what="the drag source window")
            origin = self.geometry(found)
            start = (origin["x"] + 100, origin["y"] + 100)
            # A press the source never turns into a drag is made again, as a user would. Seen once,
            # under weston on two cores: after the press and the first move the source reported
            # no drag for four minutes. Why is not known; each retry says so on stderr.
            for _ in range(3):
                self.run(["xdotool", "mousemove", str(start[0]), str(start[1])])
                self.run(["xdotool", "mousedown", "1"])
                try:
                    if self._drag_from(start, target, steps, steps_seen):
                        break
                finally:
                    self.run(["xdotool", "mouseup", "1"])
                print("drop_file: the drag source began no drag; pressing again",
                      file=sys.stderr)
                self.enter_pointer()
            else:
                raise TimeoutError("the drag source began no drag in three presses")
            steps_seen.wait_for("ended")
        finally:
            _terminate(source)
            source.stdout.close()

    def _drag_from(self, start, target, steps, steps_seen):
        """With the button down at start, moves to target in steps; False when the source
        begins no drag, else True once the target has taken it and the drop is where it asks."""
        for i in range(1, steps + 1):
            x = start[0] + (target[0] - start[0]) * i // steps
            y = start[1] + (target[1] - start[1]) * i // steps
            self.run(["xdotool", "mousemove", str(x), str(y)])
            if i == 1:
                try:
                    steps_seen.wait_for("dragging", timeout=30)
                except TimeoutError:
                    return False
        # The target has answered a position with an action it accepts; a small move inside it
        # then asks again where the drop will be.
        steps_seen.wait_for("accepted")
        self.run(["xdotool", "mousemove", str(target[0] + 1), str(target[1])])
        self.run(["xdotool", "mousemove", str(target[0]), str(target[1])])
        return True

    def enter_pointer(self):
        """Nothing to do under X: the server always knows where its pointer is."""

    def close(self, window):
        """A close request from the window manager (_NET_CLOSE_WINDOW, as the title bar's
        close button sends it)."""
        self.run(["wmctrl", "-i", "-c", hex(window)])


# Wayland ---------------------------------------------------------------------------------------

# Weston's settings: nothing but the windows on a black desktop (GTK's shadows are black and
# vanish on it, a screenshot shows the windows alone), no panel, no input method, no screen lock.
WESTON_INI = """[core]
require-input=false
idle-time=0
[shell]
background-color=0xff000000
panel-position=none
locking=false
[input-method]
path=/bin/true
"""


@dataclass(frozen=True)
class Surface:
    """A window or a pop-up of a Wayland client as weston's scene graph lists it; equal when it
    is the same surface, wherever it is."""
    pid: int
    id: int
    role: str = field(compare=False)
    title: str = field(compare=False, default="")
    rect: tuple = field(compare=False, default=(0, 0, 0, 0))  # x1, y1, x2, y2 of the buffer
    opaque: tuple = field(compare=False, default=None)  # what the client marked opaque

    @property
    def drawn(self):
        """What the client draws as itself: the part it marks opaque (a GTK window's title bar
        and contents, without the shadow), else its whole buffer."""
        return self.opaque or self.rect


class WaylandDisplay(Display):
    """Weston nested in Xvfb: its x11 backend shows the compositor's one output as an X window
    at the top-left corner of the X screen and takes that window's pointer and keyboard events
    as its seat's. Input is typed and moved with xdotool into that window, the same real events
    a user's pointer would make (weston ships no test protocol here, and a virtual input device
    would need the host's /dev/uinput); weston's debug stream of its scene graph says where the
    windows are, as xwininfo does under X. Output coordinates are X screen coordinates divided
    by `scale`; the sizes given are the X screen's, in physical pixels.

    The compositor, its socket and its settings live in a runtime folder of its own; each
    application finds the socket in its own runtime folder (a link), where the web engine's
    sandbox also binds it from."""

    wayland = True

    def __init__(self, width=1920, height=1080, window_manager=True, scale=1):
        # A strip beside the output where the X pointer leaves weston's window: weston reads
        # motion as steps from the last place it saw, and a fresh entry tells it the place.
        super().__init__(width + 16, height, window_manager=False, scale=scale)
        self.output_width, self.output_height = width, height
        self._weston = None
        self._runtime = None

    @property
    def env(self):
        return {"XDG_RUNTIME_DIR": self._runtime, "WAYLAND_DISPLAY": "wayland-0",
                "GDK_BACKEND": "wayland"}

    @property
    def socket(self):
        """The compositor's socket, by its path."""
        return str(Path(self._runtime) / "wayland-0")

    def app_env(self, runtime_dir):
        link = Path(runtime_dir) / "wayland-0"
        if not link.exists():
            link.symlink_to(Path(self._runtime) / "wayland-0")
        return {"WAYLAND_DISPLAY": "wayland-0", "GDK_BACKEND": "wayland"}

    def start(self):
        super().start()
        try:
            self._start_weston()
        except BaseException:
            self.stop()
            raise

    def _start_weston(self):
        self._runtime = tempfile.mkdtemp(prefix="halverd-wayland-")
        config = Path(self._runtime) / "weston.ini"
        config.write_text(WESTON_INI)
        self._log = Path(self._runtime) / "weston.log"
        env = {k: v for k, v in os.environ.items() if not k.startswith(("WAYLAND_", "XDG_"))}
        env.update(DISPLAY=self.name, XDG_RUNTIME_DIR=self._runtime)
        with open(self._log, "wb") as out:
            self._weston = subprocess.Popen(
                ["weston", "--backend=x11-backend.so", "--use-pixman", "--debug",
                 "--socket=wayland-0", f"--width={self.output_width // self.scale}",
                 f"--height={self.output_height // self.scale}", f"--scale={self.scale}",
                 f"--config={config}"],
                env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        # Ready once the shell has put the desktop's background in the scene.
        wait_until(lambda: self._check_weston() and "background for output" in self.scene(),
                   30, interval=0.1, what="weston and its desktop")
        self.enter_pointer()

    def _check_weston(self):
        if self._weston.poll() is not None:
            raise RuntimeError(f"weston ended with status {self._weston.returncode}:\n"
                               f"{self._log.read_text(errors='replace')[-3000:]}")
        return (Path(self._runtime) / "wayland-0").exists()

    def stop(self):
        _terminate(self._weston)
        self._weston = None
        if self._runtime:
            shutil.rmtree(self._runtime, ignore_errors=True)
            self._runtime = None
        super().stop()

    def scene(self):
        """Weston's description of its scene graph (outputs, layers and their views)."""
        result = subprocess.run(["weston-debug", "scene-graph"], capture_output=True, text=True,
                                timeout=30, env={**os.environ, **self.env})
        return result.stdout

    _VIEW = re.compile(
        r"View \d+ \(role (?P<role>[^,]+), PID (?P<pid>\d+), surface ID (?P<id>\d+), "
        r"(?P<label>.*), 0x[0-9a-f]+\):\n\s+position: \((?P<x1>-?\d+), (?P<y1>-?\d+)\) -> "
        r"\((?P<x2>-?\d+), (?P<y2>-?\d+)\)\n(?:\s+\[opaque: \((?P<ox1>-?\d+), (?P<oy1>-?\d+)\) "
        r"-> \((?P<ox2>-?\d+), (?P<oy2>-?\d+)\)\])?")

    def surfaces(self):
        """The windows and pop-ups on the desktop, top first (weston lists layers and views
        from the top)."""
        out = []
        for m in self._VIEW.finditer(self.scene()):
            if m["role"] not in ("xdg_toplevel", "xdg_popup"):
                continue
            title = re.match(r"top-level window '(.*)' of ", m["label"])
            opaque = None
            if m["ox1"] is not None:
                opaque = tuple(int(m[k]) for k in ("ox1", "oy1", "ox2", "oy2"))
            out.append(Surface(int(m["pid"]), int(m["id"]), m["role"],
                               title[1] if title else "",
                               tuple(int(m[k]) for k in ("x1", "y1", "x2", "y2")), opaque))
        return out

    def _surface(self, window):
        found = next((s for s in self.surfaces() if s == window), None)
        if found is None:
            raise RuntimeError(f"no surface {window.id} of process {window.pid} on the desktop")
        return found

    def windows_of(self, pid, visible=True):
        """The process's windows in the order it made them, then its pop-ups (menus)."""
        surfaces = [s for s in self.surfaces() if s.pid == pid]
        return sorted(surfaces, key=lambda s: (s.role != "xdg_toplevel", s.id))

    def find_window(self, title):
        return next((s for s in self.surfaces() if s.role == "xdg_toplevel" and s.title == title),
                    None)

    def geometry(self, window):
        """What the window shows (a GTK window: its title bar and contents, without the shadow),
        in X screen coordinates: x, y, width, height."""
        x1, y1, x2, y2 = self._surface(window).drawn
        s = self.scale
        return {"x": x1 * s, "y": y1 * s, "width": (x2 - x1) * s, "height": (y2 - y1) * s}

    def title(self, window):
        return self._surface(window).title

    def enter_pointer(self):
        """Takes the X pointer out of weston's window and back in, so that weston knows where it
        is again (it follows motion inside its window as steps)."""
        width = self.output_width
        self.run(["xdotool", "mousemove", str(width + 8), "0"])
        self.run(["xdotool", "mousemove", str(width // 2), str(self.output_height // 2)])

    def activate(self, window):
        """A click well inside the window, as a user brings a window to the front here; weston
        gives the keyboard to the window it is pressed on."""
        g = self.geometry(window)
        self.run(["xdotool", "mousemove", str(g["x"] + g["width"] * 3 // 4),
                  str(g["y"] + g["height"] * 3 // 4), "click", "1"])

    def resize(self, window, width, height):
        """Drags the window's bottom-right corner (GTK's resize handle, in its shadow) until it
        shows width x height."""
        g = self.geometry(window)
        corner = (g["x"] + g["width"] + 2 * self.scale, g["y"] + g["height"] + 2 * self.scale)
        end = (corner[0] + width - g["width"], corner[1] + height - g["height"])

        def shown():
            g = self.geometry(window)
            return (g["width"], g["height"]) == (width, height)
        self.drag(corner, end, shown, what=f"the window to show {width} x {height}")

    def drag(self, start, end, arrived, what):
        """Presses the first button at start, moves to end and releases once arrived() holds.
        The compositor follows the pointer only from when the client asks it to, which may be
        after the first moves, so the pointer goes on stepping off end and back until then."""
        self.run(["xdotool", "mousemove", str(start[0]), str(start[1]), "mousedown", "1"])
        try:
            steps = 8
            for i in range(1, steps + 1):
                self.run(["xdotool", "mousemove", str(start[0] + (end[0] - start[0]) * i // steps),
                          str(start[1] + (end[1] - start[1]) * i // steps)])

            def there():
                self.run(["xdotool", "mousemove", str(end[0] - 1), str(end[1]),
                          "mousemove", str(end[0]), str(end[1])])
                return arrived()
            wait_until(there, 30, interval=0.1, what=what)
        finally:
            self.run(["xdotool", "mouseup", "1"])

    def close(self, window):
        """A click on the close button of GTK's title bar, at its top-right corner (GTK turns
        it into the same close request as the compositor's)."""
        g = self.geometry(window)
        s = self.scale
        self.run(["xdotool", "mousemove", str(g["x"] + g["width"] - 19 * s),
                  str(g["y"] + 17 * s), "click", "1"])

    def screenshot(self, path, window=None):
        Path(path).parent.mkdir(parents=True, exist_ok=True)
        crop = []
        if window is not None:
            g = self.geometry(window)
            crop = ["-crop", f"{g['width']}x{g['height']}+{g['x']}+{g['y']}", "+repage"]
        self.run(["import", "-window", "root", *crop, str(path)])
        return Path(path)


# Loopback HTTPS server -------------------------------------------------------------------------


@dataclass
class Request:
    method: str
    host: str
    path: str
    headers: dict
    body: bytes

    @property
    def url_path(self):
        return urllib.parse.urlsplit(self.path).path


@dataclass
class Response:
    status: int = 200
    body: bytes | str = b""
    headers: dict = field(default_factory=dict)
    # A body sent in pieces of this many bytes with a pause after each, as a slow network
    # would (0: all at once).
    chunk: int = 0
    pause: float = 0.0


class LoopbackServer:
    """An HTTPS server on a loopback address (127.0.0.1:47443 by default, the loopback
    executable's dashboard origin) with the test CA's server certificate (plain HTTP with
    tls=False). It serves `pages` (a
    dict from path to text, bytes or Response, or a callable taking a Request), then files from
    `directory`; records every request; and accepts results that pages POST to
    /__results__/<name>."""

    def __init__(self, pages=None, directory=None, host="127.0.0.1", port=LOOPBACK_PORT,
                 certificate="server.pem", key="server-key.pem", tls=True):
        self.tls = tls
        self.pages = dict(pages or {})
        self.directory = Path(directory) if directory else None
        self.host, self.port = host, port
        self.certificate, self.key = TLS_DIR / certificate, TLS_DIR / key
        self.requests = []
        self.results = {}
        # (time.monotonic(), "METHOD host path") for every request, results too, for failure
        # messages.
        self.traffic = []
        self._lock = threading.Condition()
        self._server = None
        self._thread = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    @property
    def origin(self):
        return f"{'https' if self.tls else 'http'}://{self.host}:{self.port}"

    def url(self, path="/"):
        return self.origin + path

    def start(self):
        self.started_at = time.monotonic()
        owner = self
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.certificate, self.key)

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _handle(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                request = Request(self.command, self.headers.get("Host", ""), self.path,
                                  {k: v for k, v in self.headers.items()}, body)
                response = owner._answer(request)
                data = response.body.encode() if isinstance(response.body, str) else response.body
                self.send_response(response.status)
                headers = {"Cache-Control": "no-store", **response.headers}
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                if self.command == "HEAD":
                    return
                step = response.chunk or len(data) or 1
                for start in range(0, len(data), step):
                    self.wfile.write(data[start:start + step])
                    if response.chunk:
                        self.wfile.flush()
                        time.sleep(response.pause)

            do_GET = do_POST = do_PUT = do_HEAD = do_OPTIONS = do_DELETE = _handle

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            def get_request(self):
                sock, address = super().get_request()
                if not owner.tls:
                    return sock, address
                # The handshake happens in the handler's thread, on first read.
                return context.wrap_socket(sock, server_side=True,
                                           do_handshake_on_connect=False), address

            def handle_error(self, request, client_address):
                pass  # clients that refuse the certificate end the handshake; that is expected

        self._server = Server((self.host, self.port), Handler)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def stop(self):
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._server = None

    def _answer(self, request):
        cors = {"Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*",
                "Access-Control-Allow-Methods": "*"}
        path = request.url_path
        with self._lock:
            self.traffic.append((time.monotonic(),
                                 f"{request.method} {request.host} {request.path}"))
        if path.startswith(RESULTS_PATH):
            if request.method == "OPTIONS":
                return Response(204, headers=cors)
            name = path[len(RESULTS_PATH):]
            try:
                value = json.loads(request.body or b"null")
            except ValueError:
                value = request.body.decode(errors="replace")
            with self._lock:
                self.results.setdefault(name, []).append(value)
                self._lock.notify_all()
            return Response(204, headers=cors)
        with self._lock:
            self.requests.append(request)
            self._lock.notify_all()
        page = self.pages.get(path)
        if callable(page):
            page = page(request)
        if isinstance(page, Response):
            return page
        if page is not None:
            return Response(200, page, {"Content-Type": _content_type(path)})
        if self.directory:
            file = (self.directory / path.lstrip("/")).resolve()
            if file.is_dir():
                file = file / "index.html"
            if file.is_file() and self.directory.resolve() in file.parents:
                return Response(200, file.read_bytes(), {"Content-Type": _content_type(file.name)})
        return Response(404, "not found", {"Content-Type": "text/plain"})

    def wait_for_result(self, name, timeout=30.0):
        """The first result a page posted under name."""
        with self._lock:
            if not self._lock.wait_for(lambda: self.results.get(name), timeout):
                raise TimeoutError(f"no result {name!r} within {timeout:.0f}s "
                                   f"(have: {sorted(self.results)}); requests since the "
                                   f"server started:\n{self.describe(self.started_at)}")
            return self.results[name][0]

    def wait_for_request(self, path, timeout=30.0):
        with self._lock:
            found = self._lock.wait_for(
                lambda: next((r for r in self.requests if r.url_path == path), None), timeout)
            if not found:
                raise TimeoutError(f"no request for {path} within {timeout:.0f}s; requests since "
                                   f"the server started:\n{self.describe(self.started_at)}")
            return found

    def describe(self, since):
        """The last requests, one per line, with their time in seconds after since (a
        time.monotonic() value)."""
        with self._lock:
            traffic = self.traffic[-60:]
        return "\n".join(f"{at - since:8.3f}s {what}" for at, what in traffic)

    def requests_for(self, path):
        with self._lock:
            return [r for r in self.requests if r.url_path == path]


def _content_type(name):
    suffix = Path(name).suffix or ".html"
    return {".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css",
            ".json": "application/json", ".png": "image/png", ".txt": "text/plain",
            ".gz": "application/gzip", ".sig": "text/plain"}.get(suffix, "application/octet-stream")


# The application -------------------------------------------------------------------------------


class App:
    """One run of an executable of the build (build/halverd-loopback by default) on a display,
    with a private HOME and XDG directories (or the given home, kept afterwards, to start the
    application again as the same user). Its standard output and error are kept in files;
    lines() and wait_for_line() read them."""

    def __init__(self, display, executable_name="halverd-loopback", args=(), env=None, home=None,
                 servers=(), user=None):
        self.display = display
        # Another user's name to run as (the harness then runs as root); its HOME becomes its own.
        self.user = user
        # Servers whose requests describe() lists: what the application asked for, and when.
        self.servers = servers
        self.path = executable(executable_name)
        self.args = list(args)
        self.extra_env = dict(env or {})
        self.home = Path(home) if home else None
        self.own_home = home is None
        self.proc = None
        self.bus = None
        self.run_mark = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        if self.own_home:
            self.home = Path(tempfile.mkdtemp(prefix="halverd-home-"))
        dirs = {"XDG_CONFIG_HOME": ".config", "XDG_DATA_HOME": ".local/share",
                "XDG_CACHE_HOME": ".cache", "XDG_STATE_HOME": ".local/state",
                "XDG_RUNTIME_DIR": "runtime", "TMPDIR": "tmp"}
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WAYLAND_"))}
        env.update(HOME=str(self.home), NO_AT_BRIDGE="1")
        for name, relative in dirs.items():
            path = self.home / relative
            path.mkdir(parents=True, exist_ok=True, mode=0o700)
            env[name] = str(path)
        env.update(self.display.app_env(env["XDG_RUNTIME_DIR"]))
        env.update(self.extra_env)
        self.stdout_path = self.home / "stdout.txt"
        self.stderr_path = self.home / "stderr.txt"
        as_user = {}
        if self.user:
            entry = pwd.getpwnam(self.user)
            for path in [self.home, *self.home.rglob("*")]:
                os.chown(path, entry.pw_uid, entry.pw_gid, follow_symlinks=False)
            env.update(USER=self.user, LOGNAME=self.user)
            as_user = {"user": entry.pw_uid, "group": entry.pw_gid, "extra_groups": []}
        # Every process of this run carries it, whoever started it, so that stop() finds any
        # left behind.
        self.run_mark = f"HALVERD_E2E_RUN={uuid.uuid4().hex}"
        env.update([self.run_mark.split("=", 1)])
        if "DBUS_SESSION_BUS_ADDRESS" not in env:
            # A session bus of the run's own, as a desktop gives one; without it libdbus would
            # launch one on the display that outlives the program.
            self.bus = SessionBus(env, as_user)
            self.bus.start()
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        self.started_at = time.monotonic()
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen([str(self.path), *self.args], env=env, stdout=out,
                                         stderr=err, stdin=subprocess.DEVNULL,
                                         start_new_session=True, **as_user)

    @property
    def pid(self):
        return self.proc.pid

    def stdout(self):
        return self.stdout_path.read_text(errors="replace")

    def stderr(self):
        return self.stderr_path.read_text(errors="replace")

    def lines(self):
        """The complete lines of standard output: the last may still be being written."""
        return complete_lines(self.stdout())

    def json_lines(self):
        """Standard output lines that are JSON objects (the driver prints only those)."""
        out = []
        for line in self.lines():
            with contextlib.suppress(ValueError):
                value = json.loads(line)
                if isinstance(value, dict):
                    out.append(value)
        return out

    def wait_for_json(self, predicate, timeout=30.0, what="an output line"):
        return wait_until(lambda: next((j for j in self.json_lines() if predicate(j)), None),
                          timeout, what=what)

    def wait_for_line(self, text, timeout=30.0):
        return wait_until(lambda: next((l for l in self.lines() if text in l), None), timeout,
                          what=repr(text))

    def window(self, timeout=30.0):
        """The X id of the application's first visible window."""
        return wait_until(lambda: (self.display.windows_of(self.pid) or [None])[0], timeout,
                          what="the application's window")

    def wait(self, timeout=30.0):
        """Waits for the process to end and returns its exit status."""
        return self.proc.wait(timeout=timeout)

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def web_processes(self):
        """Process ids of the web engine's helper processes started for this application."""
        out = subprocess.run(["ps", "-o", "pid=,sess=,comm=", "-e"], capture_output=True,
                             text=True).stdout
        session = os.getsid(self.pid) if self.running() else None
        found = []
        for line in out.splitlines():
            pid, sess, comm = line.split(None, 2)
            if session is not None and int(sess) == session and int(pid) != self.pid:
                found.append((int(pid), comm.strip()))
        return found

    def stop(self):
        try:
            if self.proc:
                _terminate(self.proc, group=True)
            if self.bus:
                self.bus.stop()
                self.bus = None
            if self.run_mark:
                left = _outliving(self.run_mark.encode())
                self.run_mark = None
                if left:
                    raise AssertionError(f"processes outlived the application: {left}")
        finally:
            if self.home and self.own_home:
                shutil.rmtree(self.home, ignore_errors=True)
                self.home = None

    def describe(self):
        """Output for failure messages."""
        text = f"--- stdout ---\n{self.stdout()[-4000:]}\n--- stderr ---\n{self.stderr()[-4000:]}"
        for server in self.servers:
            text += f"\n--- requests to {server.origin} ---\n{server.describe(self.started_at)}"
        return text


def _terminate(proc, group=False):
    if proc is None or proc.poll() is not None:
        return
    try:
        if group:
            os.killpg(proc.pid, signal.SIGTERM)
        else:
            proc.terminate()
        proc.wait(timeout=5)
    except (subprocess.TimeoutExpired, ProcessLookupError, PermissionError):
        with contextlib.suppress(ProcessLookupError, PermissionError):
            if group:
                os.killpg(proc.pid, signal.SIGKILL)
            else:
                proc.kill()
        proc.wait(timeout=5)


def _outliving(mark, grace=10.0):
    """Processes whose environment holds mark, once those that are ending have ended (up to
    grace seconds, woken by their exits); any still there are killed and named."""
    def carrying():
        found = []
        for entry in os.scandir("/proc"):
            if not entry.name.isdigit() or int(entry.name) == os.getpid():
                continue
            # A zombie has no environment left: it has ended.
            with contextlib.suppress(OSError), open(f"/proc/{entry.name}/environ", "rb") as f:
                if mark in f.read().split(b"\0"):
                    found.append(int(entry.name))
        return found

    deadline = time.monotonic() + grace
    while (pids := carrying()) and time.monotonic() < deadline:
        watches = []
        for pid in pids:
            with contextlib.suppress(OSError):
                watches.append(os.pidfd_open(pid))
        try:
            select.select(watches, [], [], max(0.0, deadline - time.monotonic()))
        finally:
            for watch in watches:
                os.close(watch)
    left = []
    for pid in pids:
        with contextlib.suppress(OSError):
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            left.append(f"{pid} {command}")
            os.kill(pid, signal.SIGKILL)
    return left


# A private session bus ---------------------------------------------------------------------------


class SessionBus:
    """A session bus of its own, with the system's session configuration (services start on
    demand, as on a desktop), listening in the given environment's runtime folder. Everything
    it starts stays in its process group, which stop() ends."""

    def __init__(self, env, as_user=None, config=None):
        self.env = env
        self.as_user = as_user or {}
        self.config = config
        self.address = None
        self._daemon = None

    def start(self):
        argv = ["dbus-daemon", "--nofork", "--print-address=1"]
        if self.config:
            argv.append(f"--config-file={self.config}")
        else:
            argv += ["--session", f"--address=unix:path={self.env['XDG_RUNTIME_DIR']}/bus"]
        self._daemon = subprocess.Popen(argv, env=self.env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True,
                                        start_new_session=True, **self.as_user)
        try:
            wait_for_readable(self._daemon.stdout, self._daemon, what="the session bus")
            self.address = self._daemon.stdout.readline().strip()
        except BaseException:
            self.stop()
            raise
        if not self.address:
            self.stop()
            raise RuntimeError("dbus-daemon did not start")

    def stop(self):
        if self._daemon:
            _terminate(self._daemon, group=True)
            self._daemon.stdout.close()
            self._daemon = None


# A session bus of its own: it starts no services on demand, so only what the test runs answers.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class DesktopBus:
    """A private session bus with the desktop's services a test needs (driver/desktop_bus.py): a
    notification server that records what it shows, and the settings portal's colour scheme.
    Pass env to the application; records() lists what the services were asked, send() acts as
    the desktop ("click 3", "color-scheme 2")."""

    def __init__(self, color_scheme=0):
        self.color_scheme = color_scheme
        self._dir = None
        self._daemon = None
        self._service = None
        self.address = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    @property
    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def start(self):
        self._dir = Path(tempfile.mkdtemp(prefix="halverd-bus-"))
        config = self._dir / "bus.conf"
        config.write_text(BUS_CONFIG.format(dir=self._dir))
        self._daemon = SessionBus(dict(os.environ), config=config)
        try:
            self._daemon.start()
        except BaseException:
            self.stop()
            raise
        self.address = self._daemon.address
        self.record_path = self._dir / "records.jsonl"
        self.record_path.touch()
        # The system's Python: python3-gi is a Debian package for it.
        self._service = subprocess.Popen(
            ["/usr/bin/python3", str(Path(__file__).resolve().parent / "driver" / "desktop_bus.py"),
             str(self.record_path), str(self.color_scheme)],
            env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address), stdin=subprocess.PIPE,
            text=True, start_new_session=True)
        self.wait_for(lambda r: r.get("ready"), 120, "the desktop services on the bus")

    def records(self):
        out = []
        for line in self.record_path.read_text().splitlines():
            with contextlib.suppress(ValueError):
                out.append(json.loads(line))
        return out

    def wait_for(self, predicate, timeout=30.0, what="a call on the bus"):
        def found():
            if self._service.poll() is not None:
                raise RuntimeError("the desktop services on the bus ended")
            return next((r for r in self.records() if predicate(r)), None)
        return wait_until(found, timeout, what=what)

    def send(self, command):
        """Acts as the desktop, and returns once the services have done it."""
        self._service.stdin.write(command + "\n")
        self._service.stdin.flush()
        self.wait_for(lambda r: r.get("done") == command, 30, repr(command))

    def stop(self):
        _terminate(self._service)
        if self._daemon:
            self._daemon.stop()
        self._service = self._daemon = None
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None


# Session ---------------------------------------------------------------------------------------


class Session:
    """A display, the servers and the applications of one test, stopped together. The display
    is the desktop HALVERD_E2E_DESKTOP names (X11 unless it says wayland), or the one asked
    for."""

    def __init__(self, window_manager=True, width=1920, height=1080, desktop=None, scale=1):
        wayland = (desktop or DESKTOP) == "wayland"
        self.display = (WaylandDisplay if wayland else Display)(width, height, window_manager,
                                                                scale)
        self._stack = contextlib.ExitStack()
        self._servers = []

    def __enter__(self):
        self._stack.__enter__()
        self._stack.enter_context(self.display)
        return self

    def __exit__(self, *exc):
        return self._stack.__exit__(*exc)

    def server(self, **kwargs):
        """A LoopbackServer (same arguments), started."""
        server = self._stack.enter_context(LoopbackServer(**kwargs))
        self._servers.append(server)
        return server

    def desktop_bus(self, **kwargs):
        """A DesktopBus (same arguments), started."""
        return self._stack.enter_context(DesktopBus(**kwargs))

    def app(self, executable_name="halverd-loopback", args=(), env=None, home=None):
        """An App on this session's display, started."""
        return self._stack.enter_context(App(self.display, executable_name, args, env, home,
                                             self._servers))

    def screenshot(self, path, window=None):
        return self.display.screenshot(path, window)

    def enter(self, piece):
        """Starts a piece the test set up itself (an App with a command line of its own) and
        stops it with the session, before the folders the session made before it are removed."""
        return self._stack.enter_context(piece)

    def tmpdir(self):
        """A directory of this session's own, removed when it ends."""
        return Path(self._stack.enter_context(tempfile.TemporaryDirectory(prefix="halverd-")))


def free_port(host="127.0.0.1"):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]
