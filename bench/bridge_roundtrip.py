#!/usr/bin/env python3
"""Whole-program benchmark of the page bridge, in WebKitGTK under Xvfb (build/halverd-e2e).

Measures, in one page, against a raw fetch() to a bare custom-scheme handler of the same webview
(bench://localhost/, which answers a POST with its body):
  - the round trip of invoke() for a trivial command (plugin:e2e|noop) vs a raw fetch of "{}";
  - sending and receiving 1 MiB of bytes (plugin:e2e|bytes) vs a raw fetch with a 1 MiB body.
Prints the medians and their ratios; targets: at most 1.2x and 1.1x.

    python3 bench/bridge_roundtrip.py [--rounds 5]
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
const bridge = window.__CAIRN__
async function time(n, f) {
  const samples = []
  for (let i = 0; i < n; i++) {
    const start = performance.now()
    await f()
    samples.push(performance.now() - start)
  }
  return samples
}
async function run() {
  const small = () => fetch('bench://localhost/', { method: 'POST', body: '{}' }).then(r => r.arrayBuffer())
  const mib = new Uint8Array(1 << 20)
  for (let i = 0; i < mib.length; i++) mib[i] = i & 255
  const rawBig = () => fetch('bench://localhost/', { method: 'POST', body: mib }).then(r => r.arrayBuffer())
  const invokeSmall = () => bridge.invoke('plugin:e2e|noop')
  const invokeBig = () => bridge.invoke('plugin:e2e|bytes', mib)
  // Warm both paths (the engine's connection and preflight caches, the JIT).
  await time(50, small); await time(50, invokeSmall); await time(5, rawBig); await time(5, invokeBig)
  const out = { raw_small: [], invoke_small: [], raw_1mib: [], invoke_1mib: [] }
  // Interleaved rounds, so drift on a busy machine hits both sides alike.
  for (let round = 0; round < ROUNDS; round++) {
    out.raw_small.push(...await time(200, small))
    out.invoke_small.push(...await time(200, invokeSmall))
    out.raw_1mib.push(...await time(20, rawBig))
    out.invoke_1mib.push(...await time(20, invokeBig))
  }
  const back = await invokeBig()
  out.check = back.byteLength === mib.length && new Uint8Array(back)[300] === 300 & 255
  await fetch('/__results__/bench', { method: 'POST', body: JSON.stringify(out) })
}
addEventListener('load', () => run().catch(e => fetch('/__results__/failure', { method: 'POST', body: JSON.stringify(String(e)) })))
</script>"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    with harness.Session() as s:
        server = s.server(pages={"/": PAGE.replace("ROUNDS", str(args.rounds))})
        app = s.app("halverd-e2e")
        try:
            out = server.wait_for_result("bench", 600)
        except TimeoutError:
            sys.exit(f"no result: {server.results.get('failure')}\n{app.describe()}")
    if not out.pop("check"):
        sys.exit("the 1 MiB round trip did not return the bytes sent")
    median = {k: statistics.median(v) for k, v in out.items()}
    print(f"samples: {len(out['raw_small'])} small, {len(out['raw_1mib'])} of 1 MiB per side")
    print(f"trivial command: invoke {median['invoke_small']:.3f} ms, raw fetch "
          f"{median['raw_small']:.3f} ms, ratio {median['invoke_small'] / median['raw_small']:.2f} "
          f"(target <= 1.2)")
    print(f"1 MiB bytes:     invoke {median['invoke_1mib']:.3f} ms, raw fetch "
          f"{median['raw_1mib']:.3f} ms, ratio {median['invoke_1mib'] / median['raw_1mib']:.2f} "
          f"(target <= 1.1)")
    print(json.dumps({k: round(v, 4) for k, v in median.items()}))


if __name__ == "__main__":
    main()
