#!/usr/bin/env python3
"""Whole-program benchmark of page calls, in WebKitGTK under Xvfb, against the bare engine.

The same page runs in five programs, launched in turn round after round so that drift on a busy
machine hits all of them alike:
  - call:   build/halverd-e2e as it is, whose bridge takes the webview's calling function;
  - scheme: the same with the calling function withheld (HALVERD_E2E_CHANNELS=specified), so
            calls take the custom scheme;
  - post:   the same under a policy that blocks ipc:, so calls are posted messages;
  - bare:   build/bench/bare_message, a script message handler answering each posted string by
            evaluating window.__bare(<string>) in the page: the limit of the call rows;
  - barefn: the same answering through one fixed-source function (--function), the other way
            the engine offers to answer without a new script each time, for comparison.
Each measures a trivial call (100 in a row per sample), 100 concurrent calls, the echo of about
1 MiB of JSON (an array of small records) and, on the bridge, 1 MiB of bytes; the call program
also measures raw fetch() calls to a bare custom scheme of the same webview (bench://, which
answers a POST with its body), the limit of the bytes rows.

    python3 bench/bridge_roundtrip.py [--rounds 3] [--batches 10]

Prints the medians (ms) as one JSON line last.
"""

import argparse
import json
import os
import statistics
import sys
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "e2e"))
os.environ.setdefault("HALVERD_SOURCE_DIR", str(SOURCE_DIR))
import harness  # noqa: E402

PAGE = r"""<!doctype html><title>bridge bench</title><script>
const MODE = 'MODE_', BATCHES = BATCHES_, TAG = 'TAG_', POST_BYTES = true
// The engine's clock is coarse (a millisecond), so each sample is a batch: 500 trivial calls,
// 25 rounds of 100 concurrent ones, 3 of the rest.
async function time(n, f, batch = 1) {
  const samples = []
  for (let i = 0; i < n; i++) {
    const start = performance.now()
    for (let j = 0; j < batch; j++) await f(i)
    samples.push((performance.now() - start) / batch)
  }
  return samples
}
// About 1 MiB of JSON: small records of numbers and strings.
const records = []
for (let i = 0; JSON.stringify(records).length < (1 << 20); i++) {
  records.push({ id: i, name: 'record ' + i, tags: ['a', 'bc'], ratio: i / 7, on: i % 2 === 0 })
}
// Every echo carries a new value, so that no side can keep a compiled answer.
let serial = 0
const document1mib = () => ({ n: serial++, records })
const mib = new Uint8Array(1 << 20)
for (let i = 0; i < mib.length; i++) mib[i] = i & 255

let calls
if (MODE === 'bare' || MODE === 'barefn') {
  const pending = new Map()
  window.__bare = (m) => { const done = pending.get(m[0]); pending.delete(m[0]); done(m[1]) }
  const send = (id, text) => new Promise((resolve) => {
    pending.set(id, resolve)
    window.webkit.messageHandlers.bare.postMessage('[' + id + ',' + text + ']')
  })
  calls = {
    trivial: () => send(0, 'null'),
    concurrent: () => { const all = []; for (let i = 0; i < 100; i++) all.push(send(i, 'null')); return Promise.all(all) },
    json: () => send(0, JSON.stringify(document1mib())),
  }
} else {
  const bridge = window.__CAIRN__
  calls = {
    trivial: () => bridge.invoke('plugin:e2e|noop'),
    concurrent: () => { const all = []; for (let i = 0; i < 100; i++) all.push(bridge.invoke('plugin:e2e|noop')); return Promise.all(all) },
    json: () => bridge.invoke('plugin:e2e|echo', { value: document1mib() }),
  }
  if (MODE !== 'post' || POST_BYTES) calls.bytes = () => bridge.invoke('plugin:e2e|bytes', mib)
  if (MODE === 'call') {
    calls.raw_small = () => fetch('bench://localhost/', { method: 'POST', body: '{}' }).then(r => r.arrayBuffer())
    calls.raw_1mib = () => fetch('bench://localhost/', { method: 'POST', body: mib }).then(r => r.arrayBuffer())
  }
}
async function run() {
  const out = {}
  // Warm every path (caches, the JIT), then measure.
  for (const [name, f] of Object.entries(calls)) await time(name === 'trivial' || name === 'raw_small' ? 50 : 3, f)
  for (const [name, f] of Object.entries(calls)) {
    out[name] = await time(BATCHES, f, name === 'trivial' || name === 'raw_small' ? 500 : name === 'concurrent' ? 25 : 3)
  }
  // The answers are the values sent.
  const echoed = await calls.json()
  out.check = JSON.stringify(echoed) === JSON.stringify({ n: serial - 1, records })
  if (calls.bytes) {
    const back = new Uint8Array(await calls.bytes())
    out.check = out.check && back.length === mib.length && back[300] === (300 & 255)
  }
  await fetch('/__results__/' + TAG, { method: 'POST', body: JSON.stringify(out) })
}
addEventListener('load', () => run().catch(e => fetch('/__results__/failure', { method: 'POST', body: JSON.stringify(String(e)) })))
</script>"""

BLOCK_IPC = "default-src 'self' 'unsafe-inline'; connect-src 'self'"
PROGRAMS = [
    ("call", "halverd-e2e", [], {}),
    ("bare", "bench/bare_message", ["https://127.0.0.1:47443/bare"], {}),
    ("barefn", "bench/bare_message", ["--function", "https://127.0.0.1:47443/bare"], {}),
    ("scheme", "halverd-e2e", [], {"HALVERD_E2E_CHANNELS": "specified"}),
    ("post", "halverd-e2e", [], {"HALVERD_E2E_CHANNELS": "specified"}),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--batches", type=int, default=10)
    parser.add_argument("--timeout", type=float, default=300)
    args = parser.parse_args()
    samples = {}
    with harness.Session() as s:
        server = s.server()
        for round_ in range(args.rounds):
            for mode, program, argv, env in PROGRAMS:
                tag = f"{mode}-{round_}"
                page = (PAGE.replace("MODE_", mode).replace("BATCHES_", str(args.batches))
                        .replace("TAG_", tag))
                headers = {"Content-Type": "text/html; charset=utf-8"}
                if mode == "post":
                    headers["Content-Security-Policy"] = BLOCK_IPC
                path = "/bare" if mode.startswith("bare") else "/"
                server.pages[path] = harness.Response(200, page, headers)
                app = harness.App(s.display, program, argv,
                                  env={"HALVERD_E2E_QUIET_CHECKS": "1", **env})
                app.start()
                try:
                    out = server.wait_for_result(tag, args.timeout)
                except TimeoutError:
                    sys.exit(f"no {tag} result: {server.results.get('failure')}\n{app.describe()}")
                finally:
                    app.stop()
                if not out.pop("check"):
                    sys.exit(f"{mode}: the answers were not the values sent")
                for name, values in out.items():
                    samples.setdefault(f"{mode}_{name}", []).extend(values)
    median = {k: round(statistics.median(v), 4) for k, v in samples.items()}
    for k, v in sorted(median.items()):
        print(f"{k:20} {v:9.3f} ms  ({len(samples[k])} samples)")
    print(json.dumps(median))


if __name__ == "__main__":
    main()
