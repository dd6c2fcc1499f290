#!/usr/bin/env python3
"""Runs every benchmark of the project and prints one Markdown table: path, figure, limit,
ratio, target, met. Called by bench/run.sh, which builds the programs first and gives this a
private loopback network; it can also be run by hand on a finished build:

    tests/e2e/isolated.sh python3 bench/run.py [--build-dir build] [--quick] [--only NAME ...]

Every ratio is taken inside one run, the path and its limit interleaved on the same machine at
the same time, so load from other programs hits both sides alike; the load average is printed
next to the table because absolute figures still move with it."""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[1]


class Table:
    def __init__(self):
        self.rows = []
        self.failures = []

    def add(self, path, figure, limit, ratio, target, met):
        self.rows.append((path, figure, limit, ratio, target, met))

    def ratio_row(self, path, value, base, unit, target, lower_is_better=True, limit_text=None):
        """A row whose ratio is value / base; target is a bound on that ratio."""
        ratio = value / base if base else float("inf")
        met = ratio <= target if lower_is_better else ratio >= target
        bound = f"≤ {target:.2f}×" if lower_is_better else f"≥ {target:.2f}×"
        self.add(path, fmt(value, unit), limit_text or fmt(base, unit), f"{ratio:.2f}×", bound,
                 "yes" if met else "**no**")

    def figure_row(self, path, value, unit, note="—"):
        self.add(path, fmt(value, unit), note, "—", "—", "—")

    def print(self):
        print("| path | figure | limit | ratio | target | met |")
        print("|---|---|---|---|---|---|")
        for row in self.rows:
            print("| " + " | ".join(row) + " |")
        for name, text in self.failures:
            print(f"\n{name} failed:\n{text}")


def fmt(value, unit):
    if unit == "ns":
        if value >= 1e6:
            return f"{value / 1e6:.2f} ms"
        return f"{value:.1f} ns" if value < 1000 else f"{value / 1000:.2f} µs"
    if unit == "ms":
        return f"{value:.3f} ms"
    if unit == "s":
        return f"{value:.3f} s"
    if unit == "MiB":
        return f"{value:.2f} MiB" if value < 10 else f"{value:.1f} MiB"
    if unit == "rec/s":
        return f"{value / 1e3:.1f} k records/s"
    return f"{value:.3g} {unit}"


def run(cmd, timeout, env=None):
    started = time.monotonic()
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout,
                          env={**os.environ, **(env or {})})
    elapsed = time.monotonic() - started
    print(f"  {' '.join(str(c) for c in cmd[:2])}: {elapsed:.0f} s", file=sys.stderr)
    if done.returncode != 0:
        raise RuntimeError(f"exit {done.returncode}\n{done.stdout[-2000:]}\n{done.stderr[-2000:]}")
    return done.stdout


def last_json(output):
    for line in reversed(output.strip().splitlines()):
        if line.startswith("{"):
            return json.loads(line)
    raise RuntimeError(f"no JSON line in:\n{output[-2000:]}")


def google_benchmark(build, name, repetitions, min_time):
    """Median CPU time (ns) and items per second of each benchmark, its repetitions
    interleaved at random with those of the other benchmarks of the same program."""
    out = run([build / "bench" / name, "--benchmark_format=json",
               f"--benchmark_repetitions={repetitions}",
               "--benchmark_enable_random_interleaving=true",
               f"--benchmark_min_time={min_time}",
               "--benchmark_report_aggregates_only=true"], timeout=600)
    medians = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
        # CPU time: on a shared machine the wall clock of a short loop mostly counts the time
        # other programs held the core. Throughputs (items per second) follow the benchmark's
        # own clock, the wall clock where it writes to files.
        medians[b["run_name"].removesuffix("/real_time")] = {
            "ns": b["cpu_time"] * scale, "items": b.get("items_per_second")}
    return medians


def micro(table, build, quick):
    reps, min_time = (5, 0.05) if quick else (15, 0.2)

    acl = google_benchmark(build, "acl_bench", reps, min_time)
    limit = acl["BM_HashMapLookup"]["ns"]
    for name, path in [("BM_RemoteFifthGrant", "access check: remote caller, last grant"),
                       ("BM_RemoteDashboard", "access check: the dashboard (two grants)"),
                       ("BM_RemoteRefused", "access check: a host outside the policy")]:
        table.ratio_row(path, acl[name]["ns"], limit, "ns", 5.0,
                        limit_text=f"{fmt(limit, 'ns')} (hash-map lookup)")

    logs = google_benchmark(build, "log_bench", reps, min_time)
    plain = logs["BM_PlainWriteLoop"]["items"]
    table.ratio_row("log record to both outputs (throughput)", logs["BM_BothOutputs"]["items"],
                    plain, "rec/s", 0.90, lower_is_better=False,
                    limit_text=f"{fmt(plain, 'rec/s')} (plain write(2) loop)")
    table.ratio_row("log record, file without its size cap (throughput)",
                    logs["BM_BothOutputsUncapped"]["items"], plain, "rec/s", 0.90,
                    lower_is_better=False, limit_text=f"{fmt(plain, 'rec/s')} (plain write(2) loop)")

    bridge = google_benchmark(build, "bridge_dispatch_bench", reps, min_time)
    table.figure_row("invoke, native half, trivial command (headless)",
                     bridge["BM_InvokeNoop"]["ns"], "ns",
                     f"{fmt(bridge['BM_BareScheme/2']['ns'], 'ns')} bare scheme handler")
    table.figure_row("invoke, native half, 1 MiB bytes (headless)",
                     bridge["BM_InvokeBytes"]["ns"], "ns",
                     f"{fmt(bridge['BM_BareScheme/1048576']['ns'], 'ns')} bare scheme handler")

    parse = google_benchmark(build, "json_parse_bench", reps, min_time)
    for size in ("Small", "Large"):
        table.figure_row(f"page JSON, bounded parse ({size.lower()})",
                         parse[f"BM_BoundedParse{size}"]["ns"], "ns",
                         f"{fmt(parse[f'BM_PlainParse{size}']['ns'], 'ns')} plain parse")

    for program, label in [("event_bench", "event emit (headless)"),
                           ("url_bench", "URL and URL pattern"),
                           ("assets_bench", "app scheme asset"),
                           ("update_check_bench", "update check, CPU side")]:
        for name, m in google_benchmark(build, program, max(3, reps // 3), min_time).items():
            table.figure_row(f"{label}: {name.removeprefix('BM_')}", m["ns"], "ns")


def whole_program(table, build, quick, only):
    env = {"HALVERD_BUILD_DIR": str(build), "HALVERD_SOURCE_DIR": str(SOURCE_DIR)}
    py = sys.executable
    rounds = "2" if quick else "5"

    if not only or "bridge" in only:
        m = last_json(run([py, SOURCE_DIR / "bench/bridge_roundtrip.py", "--rounds",
                           "1" if quick else "3"], 1800, env))
        bare = {"trivial": "bare message handler", "concurrent": "bare message handler, 100",
                "json": "bare message handler, echo"}
        for what, path, target in (("trivial", "trivial call", 1.3),
                                   ("concurrent", "100 concurrent calls", 2.5),
                                   ("json", "1 MiB JSON echo", 2.0)):
            base = m[f"bare_{what}"]
            limit = f"{fmt(base, 'ms')} ({bare[what]})"
            # The default path carries the target; the two specified channels are shown beside it.
            table.ratio_row(f"{path}, call channel (the default)", m[f"call_{what}"], base, "ms",
                            target, limit_text=limit)
            for channel in ("scheme", "post"):
                name = "custom scheme" if channel == "scheme" else "post-message"
                value = m[f"{channel}_{what}"]
                table.add(f"{path}, {name}", fmt(value, "ms"), limit, f"{value / base:.2f}×", "—",
                          "—")
        for what, path in (("trivial", "trivial call"), ("concurrent", "100 concurrent calls"),
                           ("json", "1 MiB JSON echo")):
            base, value = m[f"bare_{what}"], m[f"barefn_{what}"]
            table.add(f"{path}, bare handler answering through one fixed-source function",
                      fmt(value, "ms"), f"{fmt(base, 'ms')} ({bare[what]})", f"{value / base:.2f}×",
                      "—", "—")
        raw = m["call_raw_1mib"]
        raw_text = f"{fmt(raw, 'ms')} (raw fetch)"
        table.ratio_row("1 MiB bytes echo, call channel (the default)", m["call_bytes"], raw, "ms",
                        1.1, limit_text=raw_text)
        for channel, name in (("scheme", "custom scheme"), ("post", "post-message")):
            value = m[f"{channel}_bytes"]
            table.add(f"1 MiB bytes echo, {name}", fmt(value, "ms"), raw_text,
                      f"{value / raw:.2f}×", "—", "—")
        table.figure_row("raw fetch to a bare scheme handler, trivial", m["call_raw_small"], "ms")

    if not only or "window" in only:
        m = last_json(run([py, SOURCE_DIR / "bench/window_roundtrip.py", "--rounds", rounds],
                          900, env))
        added = m["inner_size"] - m["noop"]
        table.add("window hop: granted inner_size over the trivial command",
                  f"{m['inner_size']:.3f} ms", f"{m['noop']:.3f} ms (trivial command)",
                  f"{m['inner_size'] / m['noop']:.2f}× (+{added:.3f} ms)", "≤ +0.100 ms",
                  "yes" if added <= 0.1 else "**no**")

    if not only or "event" in only:
        m = last_json(run([py, SOURCE_DIR / "bench/event_latency.py", "--rounds",
                           "1" if quick else "3"], 900, env))
        for n in (1, 10, 100):
            for size in (64, 65536):
                e, b = m[f"emit_{n}_{size}"], m[f"bare_{n}_{size}"]
                table.ratio_row(f"event to last of {n} handlers, {size} B", e, b, "ms", 1.2,
                                limit_text=f"{fmt(b, 'ms')} (bare evaluation)")

    if not only or "payload" in only:
        sizes = ["16", "64"] + ([] if quick else ["256"])
        m = last_json(run([py, SOURCE_DIR / "bench/payload_memory.py", "--sizes", *sizes], 1800,
                          env))
        for size in sizes:
            mib = int(size)
            bare = m[f"bare_{size}"]
            for kind, target in (("json", 2.0), ("bytes", 1.1)):
                call = m[f"{kind}_{size}"]
                held = 1 + (call - bare) / mib
                table.add(f"UI process memory held for a {size} MiB {kind.upper()} call "
                          "(echoed)", f"+{call:.0f} MiB peak ({call / mib:.2f}× size)",
                          f"+{bare:.0f} MiB (bare scheme echo, {bare / mib:.2f}×)",
                          f"{held:.2f}× size", f"≤ {target:.2f}×",
                          "yes" if held <= target else "**no**")
        if "256" in sizes:
            peak = m["json_256"] / 256
            table.add("UI process peak for a 256 MiB JSON call, all of it", f"{peak:.2f}× size",
                      f"{m['bare_256'] / 256:.2f}× (bare scheme echo)", f"{peak:.2f}×",
                      "≤ 3.00×", "yes" if peak <= 3.0 else "**no**")
        largest = sizes[-1]
        for how, what in (("sigterm", "SIGTERM"), ("close", "window close")):
            seconds = m[f"exit_{how}"]
            table.add(f"exit on {what} during a {largest} MiB JSON call (slowest of 4)",
                      f"{seconds:.2f} s", "1 s", f"{seconds:.2f}×", "≤ 1.00×",
                      "yes" if seconds <= 1.0 else "**no**")

    if not only or "startup" in only:
        m = last_json(run([py, SOURCE_DIR / "bench/startup_memory.py", "--build-dir", build,
                           "--runs", "3" if quick else "15"], 900, env))
        s, b, a = m["halverd-loopback"], m["bare_webkit"], m["bare_accepting"]
        table.ratio_row("start-up to dashboard loaded", s["time"] * 1000, b["time"] * 1000,
                        "ms", 1.05, limit_text=f"{b['time'] * 1000:.0f} ms (bare WebKitGTK)")
        # The loopback build trusts its test CA the one way the engine allows: the first load
        # fails verification and is made again. A bare program that accepts the certificate the
        # same way shows what the shell itself adds.
        table.ratio_row("start-up, both accepting the loopback certificate", s["time"] * 1000,
                        a["time"] * 1000, "ms", 1.02,
                        limit_text=f"{a['time'] * 1000:.0f} ms (bare, certificate accepted)")
        table.ratio_row("memory (PSS of the shell and its web processes)", s["pss"] / 1024,
                        a["pss"] / 1024, "MiB", 1.02,
                        limit_text=f"{a['pss'] / 1024:.1f} MiB (bare, certificate accepted)")

    if not only or "update" in only:
        out = run(["bash", SOURCE_DIR / "bench/update_package.sh", build], 900,
                  {"BENCH_RUNS": "3" if quick else "8", "VERIFY_RUNS": "3" if quick else "20"})
        for name, target in [("verify-hashed", 1.05), ("verify-legacy", 1.05), ("extract", 1.0)]:
            wall, cpu = hyperfine_ratio(out, name)
            table.add(f"updater {name.replace('-', ' ')} of 100 MiB", f"cpu {cpu:.2f}×",
                      "minisign -V" if name != "extract" else "tar -xzf", f"{cpu:.2f}× (wall {wall:.2f}×)",
                      f"≤ {target:.2f}×", "yes" if cpu <= target else "**no**")

    if not only or "size" in only:
        release_size(table, build)

    if not only or "release" in only:
        out = run(["bash", SOURCE_DIR / "bench/release_package.sh", build], 900,
                  {"BENCH_RUNS": "3" if quick else "8"})
        wall, cpu = hyperfine_ratio(out, "package")
        table.add("release package and sign of 100 MiB", f"cpu {cpu:.2f}×",
                  "tar czf + minisign -S", f"{cpu:.2f}× (wall {wall:.2f}×)", "≤ 1.10×",
                  "yes" if cpu <= 1.1 else "**no**")


def release_size(table, build):
    """The production bundle as users get it: the release archive halverd-release packages of
    `cmake --install`'s folder, and that folder, against the program stripped by hand (strip
    --strip-all) and its own gzip -9 size."""
    import gzip
    import shutil
    import tempfile
    work = Path(tempfile.mkdtemp(prefix="halverd-size-"))
    try:
        bundle = work / "halverd"
        run(["cmake", "--install", str(build), "--prefix", str(bundle)], 300)
        archive = work / "halverd.tar.gz"
        run([build / "halverd-release", "package", bundle, archive], 300)
        stripped = work / "stripped"
        run(["strip", "--strip-all", "-o", stripped, build / "halverd"], 60)
        program = stripped.stat().st_size
        compressed = len(gzip.compress(stripped.read_bytes(), 9))
        installed = sum(f.stat().st_size for f in bundle.rglob("*") if f.is_file())
        mib = 1024 * 1024
        table.ratio_row("release archive of the production bundle", archive.stat().st_size / mib,
                        compressed / mib, "MiB", 1.5,
                        limit_text=f"{compressed / mib:.2f} MiB (stripped program, gzip -9)")
        table.ratio_row("installed production bundle", installed / mib, program / mib, "MiB", 1.25,
                        limit_text=f"{program / mib:.2f} MiB (stripped program)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def hyperfine_ratio(output, name):
    found = re.search(rf"^\s*{re.escape(name)}: .*?wall ([0-9.]+), cpu ([0-9.]+)", output, re.M)
    if not found:
        raise RuntimeError(f"no ratio for {name} in:\n{output[-2000:]}")
    return float(found.group(1)), float(found.group(2))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=str(SOURCE_DIR / "build"))
    parser.add_argument("--quick", action="store_true", help="fewer repetitions, for a check")
    parser.add_argument("--only", nargs="*", default=[],
                        help="micro, bridge, window, event, payload, startup, update, size, release")
    args = parser.parse_args()
    build = Path(args.build_dir).resolve()
    table = Table()
    load_before = os.getloadavg()
    started = time.monotonic()
    if not args.only or "micro" in args.only:
        try:
            micro(table, build, args.quick)
        except (RuntimeError, KeyError, subprocess.TimeoutExpired) as e:
            table.failures.append(("micro-benchmarks", str(e)))
    whole = [name for name in args.only if name != "micro"]
    if not args.only or whole:
        try:
            whole_program(table, build, args.quick, whole)
        except (RuntimeError, KeyError, subprocess.TimeoutExpired) as e:
            table.failures.append(("whole-program benchmarks", str(e)))
    load_after = os.getloadavg()
    print()
    table.print()
    print(f"\nload average (1, 5, 15 min) before: {load_before[0]:.2f}, {load_before[1]:.2f}, "
          f"{load_before[2]:.2f}; after: {load_after[0]:.2f}, {load_after[1]:.2f}, "
          f"{load_after[2]:.2f}; {os.cpu_count()} cores; {time.monotonic() - started:.0f} s")
    sys.exit(1 if table.failures else 0)


if __name__ == "__main__":
    main()
