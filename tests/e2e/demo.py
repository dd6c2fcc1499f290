#!/usr/bin/env python3
"""Runs the loopback build against a small demo dashboard, for a machine without a display:
Xvfb with a window manager, the demo page served on https://127.0.0.1:47443/ with the test
certificate, build/halverd-loopback in a private HOME. Takes a screenshot once the page has
loaded, prints where it is, and stops after --seconds or on Ctrl+C."""

import argparse
import os
import signal
import sys
import time
from pathlib import Path


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--seconds", type=float, default=30.0, help="how long to keep running")
    parser.add_argument("--screenshot", help="where to save the screenshot "
                        "(default: <build-dir>/demo/screenshot.png)")
    args = parser.parse_args()

    build_dir = Path(args.build_dir).resolve()
    os.environ["HALVERD_BUILD_DIR"] = str(build_dir)
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    import harness  # noqa: E402  (reads HALVERD_BUILD_DIR)

    screenshot = Path(args.screenshot or build_dir / "demo" / "screenshot.png").resolve()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with harness.Session() as session:
        server = session.server(directory=harness.PAGES_DIR / "demo")
        print(f"demo dashboard on {server.url('/')}, display {session.display.name}", flush=True)
        app = session.app()
        try:
            server.wait_for_request("/", 60)
            report = server.wait_for_result("demo", 60)
            print(f"dashboard loaded; the page reports {report}", flush=True)
            time.sleep(1)
            session.screenshot(screenshot, app.window())
            print(f"screenshot: {screenshot}", flush=True)
            print(f"running for {args.seconds:.0f}s (Ctrl+C stops)", flush=True)
            deadline = time.monotonic() + args.seconds
            while time.monotonic() < deadline and app.running():
                time.sleep(0.2)
        except KeyboardInterrupt:
            pass
        except TimeoutError as error:
            print(f"demo failed: {error}\n{app.describe()}", file=sys.stderr)
            return 1
        if not app.running():
            print(f"halverd-loopback ended with status {app.proc.returncode}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
