#!/usr/bin/env python3
"""Whole-program measurement: the time from exec to the dashboard's load and the resident
memory of the process plus its web engine processes, for build/halverd-loopback and for the
bare WebKitGTK program build/bench/bare_webkit loading the same page in the same run, once
ignoring certificate errors and once accepting the loopback certificate as the shell's loopback
build must (a failed first load, the certificate allowed, the page loaded again).

    python3 bench/startup_memory.py [--build-dir build] [--runs 7]

All run under one Xvfb with a window manager, alternately, against the same loopback HTTPS
page. The page reports its load event to the server; the time is taken when the server receives
that report. Memory is read one second after the load over the program itself and its WebKit
processes: the sum of PSS (shared pages divided among the processes that map them) and, for
reference, the sum of RSS (shared pages counted in each). Both programs run with an unreachable
session bus, so neither starts one of its own."""

import argparse
import json
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

PAGE = """<!doctype html><title>bench</title><h1>bench dashboard</h1>
<script>addEventListener('load', () => fetch('/loaded', {method: 'POST'}));</script>"""


def memory_kib(pid):
    """(PSS, RSS) of one process in KiB."""
    values = {}
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            key, _, rest = line.partition(":")
            if key in ("Pss", "Rss"):
                values[key] = int(rest.split()[0])
    except OSError:
        pass
    return values.get("Pss", 0), values.get("Rss", 0)


def program_memory_kib(leader):
    """Summed (PSS, RSS) of the program and the WebKit processes of its session."""
    session = os.getsid(leader)
    pss = rss = 0
    names = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        pid = int(entry.name)
        try:
            if os.getsid(pid) != session:
                continue
            name = (entry / "comm").read_text().strip()
        except OSError:
            continue
        if pid != leader and not name.startswith("WebKit"):
            continue
        names.append(name)
        p, r = memory_kib(pid)
        pss, rss = pss + p, rss + r
    return pss, rss, sorted(names)


def measure(harness, session, server, name, args, no_bus):
    server.arrivals.clear()
    app = harness.App(session.display, name, args, env={"DBUS_SESSION_BUS_ADDRESS": no_bus})
    start = time.monotonic()
    app.start()
    try:
        harness.wait_until(lambda: server.arrivals, 60, interval=0.005, what=f"{name} to load")
        elapsed = server.arrivals[0] - start
        time.sleep(1.0)
        pss, rss, processes = program_memory_kib(app.pid)
        return elapsed, (pss, rss), processes
    finally:
        app.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    os.environ["HALVERD_BUILD_DIR"] = str(Path(args.build_dir).resolve())
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
    import harness  # noqa: E402

    programs = [("halverd-loopback", "halverd-loopback", []),
                ("bare_webkit", "bench/bare_webkit", ["https://127.0.0.1:47443/"]),
                ("bare_accepting", "bench/bare_webkit",
                 ["--accept-certificate", "https://127.0.0.1:47443/"])]
    results = {label: {"time": [], "pss": [], "rss": []} for label, _, _ in programs}
    # The engine's sandbox binds the folder of the bus socket writable for its D-Bus proxy, so
    # the unreachable bus lives in an empty folder of its own: a socket path in / would bind the
    # root and let bwrap leave its /.flatpak-info mount point there, which makes every later
    # WebKitGTK program on the machine believe it runs inside Flatpak.
    with harness.Session() as session, tempfile.TemporaryDirectory(prefix="halverd-no-bus-") as d:
        no_bus = f"unix:path={d}/bus"
        server = session.server()
        server.arrivals = []
        server.pages["/"] = PAGE
        server.pages["/loaded"] = lambda request: (server.arrivals.append(time.monotonic()),
                                                   harness.Response(204))[1]
        # One unmeasured round warms the page cache for both.
        for _, name, extra in programs:
            measure(harness, session, server, name, extra, no_bus)
        for run in range(args.runs):
            for label, name, extra in programs:
                elapsed, memory, processes = measure(harness, session, server, name, extra, no_bus)
                results[label]["time"].append(elapsed)
                results[label]["pss"].append(memory[0])
                results[label]["rss"].append(memory[1])
                if run == 0:
                    print(f"{label}: processes {processes}")

    def ms(values):
        return f"{statistics.median(values) * 1000:6.0f} ms ({min(values) * 1000:.0f}-{max(values) * 1000:.0f})"

    def mib(values):
        return f"{statistics.median(values) / 1024:6.1f} MiB ({min(values) / 1024:.1f}-{max(values) / 1024:.1f})"

    print(f"\n{args.runs} runs each, median (min-max):")
    for label, data in results.items():
        print(f"  {label:17s} exec->load {ms(data['time'])}   PSS {mib(data['pss'])}   "
              f"RSS {mib(data['rss'])}")
    shell = results["halverd-loopback"]

    def ratio(key, bare):
        return statistics.median(shell[key]) / statistics.median(results[bare][key])

    for bare in ("bare_webkit", "bare_accepting"):
        print(f"  ratio halverd/{bare}: time {ratio('time', bare):.2f}, "
              f"memory (PSS) {ratio('pss', bare):.2f}, memory (RSS) {ratio('rss', bare):.2f}")
    print(json.dumps({label: {key: statistics.median(values) for key, values in data.items()}
                      for label, data in results.items()}))


if __name__ == "__main__":
    main()
