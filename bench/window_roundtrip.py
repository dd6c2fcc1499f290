#!/usr/bin/env python3
"""Whole-program benchmark of the window commands, in WebKitGTK under Xvfb
(build/halverd-window-e2e).

Measures, in one page, the round trip of invoke() for a granted window query
(plugin:window|inner_size: a runtime task, the hop to the main thread and back) against the
bridge's trivial command (plugin:window-e2e|noop, answered at once on the main thread). Prints
the medians and what the window hop adds per call; target: at most 0.1 ms.

    python3 bench/window_roundtrip.py [--rounds 5]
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

PAGE = r"""<!doctype html><title>window bench</title><script>
const bridge = window.__CAIRN__
// The engine's clock is coarse, so each sample is a batch of calls.
async function time(n, f, batch) {
  const samples = []
  for (let i = 0; i < n; i++) {
    const start = performance.now()
    for (let j = 0; j < batch; j++) await f()
    samples.push((performance.now() - start) / batch)
  }
  return samples
}
async function run() {
  const noop = () => bridge.invoke('plugin:window-e2e|noop')
  const innerSize = () => bridge.invoke('plugin:window|inner_size')
  await time(50, noop, 1)
  await time(50, innerSize, 1)
  const out = { noop: [], inner_size: [] }
  // Interleaved rounds, so drift on a busy machine hits both sides alike.
  for (let round = 0; round < ROUNDS; round++) {
    out.noop.push(...await time(10, noop, 50))
    out.inner_size.push(...await time(10, innerSize, 50))
  }
  out.check = await innerSize()
  await fetch('/__results__/bench', { method: 'POST', body: JSON.stringify(out) })
}
addEventListener('load', () => run().catch(e => fetch('/__results__/failure', { method: 'POST', body: JSON.stringify(String(e)) })))
</script>"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--timeout", type=float, default=600)
    args = parser.parse_args()
    with harness.Session() as s:
        server = s.server(pages={"/": PAGE.replace("ROUNDS", str(args.rounds))})
        app = s.app("halverd-window-e2e")
        try:
            out = server.wait_for_result("bench", args.timeout)
        except TimeoutError:
            sys.exit(f"no result: {server.results.get('failure')}\n{app.describe()}")
    check = out.pop("check")
    if check != {"width": 1320, "height": 860}:
        sys.exit(f"inner_size answered {check}")
    median = {k: statistics.median(v) for k, v in out.items()}
    added = median["inner_size"] - median["noop"]
    print(f"samples per side: {len(out['noop'])} batches of 50 calls")
    print(f"trivial command: {median['noop']:.3f} ms; inner_size: {median['inner_size']:.3f} ms; "
          f"the window hop adds {added:.3f} ms (target <= 0.1)")
    print(json.dumps({k: round(v, 4) for k, v in median.items()}))


if __name__ == "__main__":
    main()
