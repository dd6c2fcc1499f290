#!/usr/bin/env python3
"""Whole-program benchmark of the event bus, in WebKitGTK under Xvfb (build/halverd-e2e).

The page listens for an event with 1, 10 or 100 listeners, then asks native code (through a
command of the e2e plugin) to emit it with a payload of 64 bytes or 64 KiB, and measures the
time from the call to the last handler's run. The floor is the same call answered by evaluating
a script of the same size and shape that calls a bare page function instead of the page's emit
function. Prints medians and ratios; target: at most 1.2x.

    python3 bench/event_latency.py [--rounds 5]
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

PAGE = r"""<!doctype html><title>event bench</title><script>
const bridge = window.__CAIRN__
const LISTENERS = [1, 10, 100]
const SIZES = [64, 65536]
let pending = null
let remaining = 0
// Named like the emit function, in underscores: the bare evaluation calls this one.
window['_'.repeat('__internal_unstable_listeners_function_id__'.length)] = () => pending()
async function listenAll() {
  const ids = {}
  for (const n of LISTENERS) {
    ids[n] = []
    for (let i = 0; i < n; i++) {
      const handler = bridge.transformCallback(() => { if (--remaining === 0) pending() })
      ids[n].push(await bridge.invoke('plugin:event|listen', { event: 'bench' + n, target: { kind: 'Any' }, handler }))
    }
  }
  return ids
}
async function once(command, args, handlers) {
  remaining = handlers
  const done = new Promise((resolve) => { pending = resolve })
  bridge.invoke(command, args)
  await done
}
// The engine's clock is coarse, so each sample is a batch.
async function time(n, batch, f) {
  const samples = []
  for (let i = 0; i < n; i++) {
    const start = performance.now()
    for (let j = 0; j < batch; j++) await f()
    samples.push((performance.now() - start) / batch)
  }
  return samples
}
async function run() {
  const ids = await listenAll()
  const out = {}
  const pairs = []
  for (const n of LISTENERS) for (const size of SIZES) {
    const args = { event: 'bench' + n, size }
    pairs.push({
      emit: `emit_${n}_${size}`, emitF: () => once('plugin:e2e|emit_event', args, n),
      bare: `bare_${n}_${size}`, bareF: () => once('plugin:e2e|eval_like_emit', { ...args, ids: ids[n] }, 1)
    })
  }
  for (const p of pairs) {  // warm up
    out[p.emit] = []; out[p.bare] = []
    await time(3, 10, p.emitF); await time(3, 10, p.bareF)
  }
  // Batches of the two sides alternate, so drift on a busy machine hits both alike.
  for (let round = 0; round < ROUNDS; round++) {
    for (const p of pairs) {
      for (let k = 0; k < 5; k++) {
        out[p.emit].push(...await time(1, 20, p.emitF))
        out[p.bare].push(...await time(1, 20, p.bareF))
      }
    }
  }
  await fetch('/__results__/bench', { method: 'POST', body: JSON.stringify(out) })
}
addEventListener('load', () => run().catch(e => fetch('/__results__/failure', { method: 'POST', body: JSON.stringify(String(e)) })))
</script>"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--timeout", type=float, default=900)
    args = parser.parse_args()
    with harness.Session() as s:
        server = s.server(pages={"/": PAGE.replace("ROUNDS", str(args.rounds))})
        app = s.app("halverd-e2e", env={"HALVERD_E2E_QUIET_CHECKS": "1"})
        try:
            out = server.wait_for_result("bench", args.timeout)
        except TimeoutError:
            sys.exit(f"no result: {server.results.get('failure')}\n{app.describe()}")
    median = {k: statistics.median(v) for k, v in out.items()}
    print(f"samples per case: {len(out['emit_1_64'])} batches of 20 emits")
    for n in (1, 10, 100):
        for size in (64, 65536):
            emit, bare = median[f"emit_{n}_{size}"], median[f"bare_{n}_{size}"]
            print(f"{n:3} listeners, {size:5} B payload: emit to last handler {emit:.3f} ms, "
                  f"bare evaluation {bare:.3f} ms, ratio {emit / bare:.2f} (target <= 1.2)")
    print(json.dumps({k: round(v, 4) for k, v in median.items()}))


if __name__ == "__main__":
    main()
