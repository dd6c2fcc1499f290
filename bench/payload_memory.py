#!/usr/bin/env python3
"""Whole-program measurement of large page calls in build/halverd-e2e under Xvfb: the peak
resident memory of the UI process while a call of 16, 64 and 256 MiB is echoed (JSON: one string
in {"value": …} through plugin:e2e|echo; bytes: a Uint8Array through plugin:e2e|bytes), against
the same bytes echoed by a bare custom-scheme handler of the same webview (bench://, which holds
the one copy any echo needs, so the engine's own copies are on both sides); and how long the
program takes to exit when SIGTERM or a window close arrives while a 256 MiB JSON call is read.

    python3 bench/payload_memory.py [--sizes 16 64 256]

Each measurement is its own launch. The peak is VmHWM after the call, reset (clear_refs) just
before it; the figure is the peak above the resident size before the call. What the shell holds
of a call is 1 + (call peak - bare peak) / size: the bare echo's copy, plus what the shell adds."""

import argparse
import json
import os
import signal
import sys
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "e2e"))
os.environ.setdefault("HALVERD_SOURCE_DIR", str(SOURCE_DIR))
import harness  # noqa: E402

MIB = 1024 * 1024

PAGE = r"""<!doctype html><title>payload bench</title><script>
const bridge = window.__CAIRN__
const report = (name, value) =>
  fetch('/__results__/' + name, {method: 'POST', body: JSON.stringify(value)})
async function call() {
  const n = SIZE
  if (KIND === 'json') {
    const value = 'x'.repeat(n - 12)  // {"value":"…"} of n bytes
    await report('ready', true)
    await (await fetch('/go')).text()
    const back = await bridge.invoke('plugin:e2e|echo', {value})
    return back.length === value.length
  }
  const bytes = new Uint8Array(n)
  bytes[n - 1] = 7
  await report('ready', true)
  await (await fetch('/go')).text()
  const back = KIND === 'bytes'
    ? await bridge.invoke('plugin:e2e|bytes', bytes)
    : await fetch('bench://localhost/', {method: 'POST', body: bytes}).then((r) => r.arrayBuffer())
  return back.byteLength === n && new Uint8Array(back)[n - 1] === 7
}
addEventListener('load', () => call().then((ok) => report('done', ok),
                                            (e) => report('done', String(e))))
</script>"""


def status(pid, key):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1]) * 1024
    raise KeyError(key)


def launch(session, kind, size):
    """The app with the page ready to call (its payload built); returns (server, app, go)."""
    import threading
    go = threading.Event()

    def wait_for_go(request):
        go.wait(300)
        return harness.Response(200, "go", {"Content-Type": "text/plain"})

    page = PAGE.replace("SIZE", str(size)).replace("KIND", json.dumps(kind))
    server = session.server(pages={"/": page, "/go": wait_for_go})
    app = session.app("halverd-e2e", env={"HALVERD_E2E_QUIET_CHECKS": "1"})
    server.wait_for_result("ready", 120)
    time.sleep(0.5)  # the page's own work settles; nothing is timed here
    return server, app, go


def peak(kind, size):
    with harness.Session(window_manager=False) as s:
        server, app, go = launch(s, kind, size)
        before = status(app.pid, "VmRSS")
        Path(f"/proc/{app.pid}/clear_refs").write_text("5")
        go.set()
        ok = server.wait_for_result("done", 300)
        if ok is not True:
            raise RuntimeError(f"{kind} {size}: {ok}\n{app.describe()}")
        return status(app.pid, "VmHWM") - before


def exit_time(size, how, delay):
    """Seconds from SIGTERM or a close request to the program's end, `delay` seconds after the
    call's body has reached the UI process (its resident size grew by the payload)."""
    with harness.Session() as s:
        server, app, go = launch(s, "json", size)
        window = app.window() if how == "close" else None
        before = status(app.pid, "VmRSS")
        go.set()
        harness.wait_until(lambda: status(app.pid, "VmRSS") - before > size, 120, 0.01,
                           "the call's body in the UI process")
        time.sleep(delay)
        started = time.monotonic()
        if how == "close":
            s.display.close(window)
        else:
            os.kill(app.pid, signal.SIGTERM)
        code = app.wait(60)
        elapsed = time.monotonic() - started
        if code != 0:
            raise RuntimeError(f"exit status {code} after {how}\n{app.describe()}")
        return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="*", default=[16, 64, 256])
    args = parser.parse_args()
    out = {}
    for size_mib in args.sizes:
        size = size_mib * MIB
        for kind in ("bare", "json", "bytes"):
            out[f"{kind}_{size_mib}"] = peak(kind, size) / MIB
            print(f"{kind:5} {size_mib:3} MiB: peak {out[f'{kind}_{size_mib}']:.0f} MiB above "
                  f"the idle UI process", file=sys.stderr)
    largest = max(args.sizes) * MIB
    for how in ("sigterm", "close"):
        times = [exit_time(largest, how, delay) for delay in (0.0, 0.5, 1.0, 2.0)]
        out[f"exit_{how}"] = max(times)
        print(f"{how}: {', '.join(f'{t:.2f}' for t in times)} s", file=sys.stderr)
    print(json.dumps({k: round(v, 3) for k, v in out.items()}))


if __name__ == "__main__":
    main()
