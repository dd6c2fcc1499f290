#!/usr/bin/env python3
"""Whole-program benchmark of the page bridge, in WebKitGTK under Xvfb (build/halverd-e2e).

Measures, in one page, against a raw fetch() to a bare custom-scheme handler of the same webview
(bench://localhost/, which answers a POST with its body):
  - the round trip of invoke() for a trivial command (plugin:e2e|noop) vs a raw fetch of "{}";
  - sending and receiving 1 MiB of bytes (plugin:e2e|bytes) vs a raw fetch with a 1 MiB body;
and, in a second page whose policy blocks ipc:, the post-message invoke of the trivial command
vs a bare post-message round trip (a posted message answered by evaluating a script).
Prints the medians and their ratios; targets: at most 1.1x each.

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
// The engine's clock is coarse (whole milliseconds or so), so each sample is a batch of calls.
async function time(n, f, batch = 1) {
  const samples = []
  for (let i = 0; i < n; i++) {
    const start = performance.now()
    for (let j = 0; j < batch; j++) await f()
    samples.push((performance.now() - start) / batch)
  }
  return samples
}
async function run() {
  const small = () => fetch('bench://localhost/', { method: 'POST', body: '{}' }).then(r => r.arrayBuffer())
  const mib = new Uint8Array(1 << 20)
  for (let i = 0; i < mib.length; i++) mib[i] = i & 255
  const rawBig = () => fetch('bench://localhost/', { method: 'POST', body: mib }).then(r => r.arrayBuffer())
  // The same raw fetch with the headers a bridge call carries: what CORS costs on its own.
  const headers = { 'Content-Type': 'application/octet-stream', 'Cairn-Callback': '1', 'Cairn-Error': '2', 'Cairn-Invoke-Key': 'x' }
  const rawHeadersSmall = () => fetch('bench://localhost/', { method: 'POST', body: '{}', headers }).then(r => r.arrayBuffer())
  const rawHeadersBig = () => fetch('bench://localhost/', { method: 'POST', body: mib, headers }).then(r => r.arrayBuffer())
  const invokeSmall = () => bridge.invoke('plugin:e2e|noop')
  const invokeBig = () => bridge.invoke('plugin:e2e|bytes', mib)
  const progress = (what) => fetch('/__results__/progress', { method: 'POST', body: JSON.stringify(what) })
  // Warm both paths (the engine's connection and preflight caches, the JIT).
  await time(50, small); await progress('raw small')
  await time(50, invokeSmall); await progress('invoke small')
  await time(5, rawBig); await progress('raw 1 MiB')
  await time(5, invokeBig); await progress('invoke 1 MiB')
  const out = { raw_small: [], raw_headers_small: [], invoke_small: [], raw_1mib: [], raw_headers_1mib: [], invoke_1mib: [] }
  // Interleaved rounds, so drift on a busy machine hits both sides alike.
  for (let round = 0; round < ROUNDS; round++) {
    out.raw_small.push(...await time(10, small, 100))
    out.raw_headers_small.push(...await time(10, rawHeadersSmall, 100))
    out.invoke_small.push(...await time(10, invokeSmall, 100))
    out.raw_1mib.push(...await time(10, rawBig, 5))
    out.raw_headers_1mib.push(...await time(10, rawHeadersBig, 5))
    out.invoke_1mib.push(...await time(10, invokeBig, 5))
  }
  const back = await invokeBig()
  out.check = back.byteLength === mib.length && new Uint8Array(back)[300] === (300 & 255)
  await fetch('/__results__/bench', { method: 'POST', body: JSON.stringify(out) })
  location.replace('/post')
}
addEventListener('load', () => run().catch(e => fetch('/__results__/failure', { method: 'POST', body: JSON.stringify(String(e)) })))
</script>"""

# Served with a policy that blocks fetches to ipc:, so invoke() posts messages: the post-message
# invoke against the bare post-message round trip (halverd-e2e answers a posted "bench:<n>" by
# evaluating window.__benchPosted(n), and nothing else).
POST_PAGE = r"""<!doctype html><title>post-message bench</title><script>
const bridge = window.__CAIRN__
async function time(n, f, batch) {
  const samples = []
  for (let i = 0; i < n; i++) {
    const start = performance.now()
    for (let j = 0; j < batch; j++) await f()
    samples.push((performance.now() - start) / batch)
  }
  return samples
}
let answered = null
window.__benchPosted = (n) => answered(n)
const post = window.ipc.postMessage
async function run() {
  const rawPost = () => new Promise((resolve) => { answered = resolve; post('bench:1') })
  const invokePost = () => bridge.invoke('plugin:e2e|noop')
  // The first invoke finds ipc: blocked and falls back; every later one posts at once.
  await time(50, invokePost, 1)
  await time(50, rawPost, 1)
  const out = { raw_post: [], invoke_post: [] }
  for (let round = 0; round < ROUNDS; round++) {
    out.raw_post.push(...await time(10, rawPost, 100))
    out.invoke_post.push(...await time(10, invokePost, 100))
  }
  await fetch('/__results__/post', { method: 'POST', body: JSON.stringify(out) })
}
addEventListener('load', () => run().catch(e => fetch('/__results__/failure', { method: 'POST', body: JSON.stringify(String(e)) })))
</script>"""
BLOCK_IPC = "default-src 'self' 'unsafe-inline'; connect-src 'self'"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--timeout", type=float, default=600)
    args = parser.parse_args()
    with harness.Session() as s:
        post_page = POST_PAGE.replace("ROUNDS", str(args.rounds))
        server = s.server(pages={
            "/": PAGE.replace("ROUNDS", str(args.rounds)),
            "/post": harness.Response(200, post_page, {"Content-Type": "text/html; charset=utf-8",
                                                       "Content-Security-Policy": BLOCK_IPC})})
        app = s.app("halverd-e2e", env={"HALVERD_E2E_QUIET_CHECKS": "1"})
        try:
            out = server.wait_for_result("bench", args.timeout)
            out.update(server.wait_for_result("post", args.timeout))
        except TimeoutError:
            sys.exit(f"no result: {server.results.get('failure')}, progress "
                     f"{server.results.get('progress')}\n{app.describe()}")
    if not out.pop("check"):
        sys.exit("the 1 MiB round trip did not return the bytes sent")
    median = {k: statistics.median(v) for k, v in out.items()}
    print(f"samples per side: {len(out['raw_small'])} batches of 100 small calls, "
          f"{len(out['raw_1mib'])} batches of 5 calls of 1 MiB")
    print(f"trivial command: invoke {median['invoke_small']:.3f} ms, raw fetch "
          f"{median['raw_small']:.3f} ms, ratio {median['invoke_small'] / median['raw_small']:.2f} "
          f"(target <= 1.1)")
    print(f"1 MiB bytes:     invoke {median['invoke_1mib']:.3f} ms, raw fetch "
          f"{median['raw_1mib']:.3f} ms, ratio {median['invoke_1mib'] / median['raw_1mib']:.2f} "
          f"(target <= 1.1)")
    print(f"post-message:    invoke {median['invoke_post']:.3f} ms, raw post-message round trip "
          f"{median['raw_post']:.3f} ms, ratio {median['invoke_post'] / median['raw_post']:.2f}; "
          f"raw post-message / raw fetch {median['raw_post'] / median['raw_small']:.2f}")
    print(json.dumps({k: round(v, 4) for k, v in median.items()}))


if __name__ == "__main__":
    main()
