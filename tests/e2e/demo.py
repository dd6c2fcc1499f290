#!/usr/bin/env python3
"""Runs the loopback build against the demo dashboard, for a machine without a display: Xvfb
with a window manager, the demo page (tests/e2e/pages/demo, on the page client library built
into <build-dir>/clients/js) served on https://127.0.0.1:47443/ with the test certificate, and an
update endpoint there that offers the page a signed release. build/halverd-loopback runs from a
bundle `cmake --install` lays out in a temporary folder, so that installing that release
replaces that bundle and never the build. Takes a screenshot once the dashboard has loaded,
prints where it is, and stops after --seconds or on Ctrl+C."""

import argparse
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
MANIFEST = "/updates/desktop/stable/manifest/latest.json"
RELEASE = "/releases/halverd-0.2.0.tar.gz"
# Only checks carrying this header (the page's) are offered the release: the shell's own check
# at start-up finds nothing.
DEMO_HEADER = "X-Halverd-Demo"
RELEASE_VERSION = "0.2.0"
RELEASE_NOTES = "Faster start, a calmer update dialog and the new menu bar."
PAYLOAD_BYTES = 2 * 1024 * 1024


def make_bundle(work, build_dir):
    """The loopback bundle installed by cmake at version 0.1.1, as a user installs it. Returns
    the path of its program."""
    bundle = Path(work) / "opt" / "halverd"
    subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(bundle),
                    "--component", "loopback"], check=True, stdout=subprocess.DEVNULL)
    (bundle / "VERSION").write_text("0.1.1\n")
    return bundle / "halverd-loopback"


def make_release(work, secret_key):
    """Release 0.2.0: a small bundle with its marker, a stand-in program (the updater keeps a
    bundle only when it holds the running program's name), a VERSION file and some weight, so
    that the download takes a while, packed with tar and signed with minisign. Returns (archive,
    signature)."""
    staging = Path(work) / "release" / "halverd"
    staging.mkdir(parents=True)
    (staging / "HALVERD-BUNDLE").write_text(f"Halverd bundle\nversion: {RELEASE_VERSION}\n")
    program = staging / "halverd-loopback"
    program.write_text("#!/bin/sh\necho 'Halverd demo release 0.2.0'\n")
    program.chmod(0o755)
    (staging / "VERSION").write_text(RELEASE_VERSION + "\n")
    (staging / "payload.bin").write_bytes(os.urandom(PAYLOAD_BYTES))
    archive = Path(work) / "release.tar.gz"
    subprocess.run(["tar", "-czf", str(archive), "-C", str(staging.parent), "halverd"], check=True)
    subprocess.run(["minisign", "-S", "-s", str(secret_key), "-m", str(archive),
                    "-x", f"{archive}.minisig"], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    signature = base64.b64encode(Path(f"{archive}.minisig").read_bytes()).decode()
    return archive.read_bytes(), signature


def client_pages(client_dir):
    """The built client library's modules under /client/."""
    dist = Path(client_dir) / "dist"
    if not (dist / "index.js").is_file():
        raise FileNotFoundError(f"{dist}/index.js is not built (target halverd-client-js)")
    return {f"/client/{file.name}": file.read_bytes() for file in dist.glob("*.js")}


def serve(session, harness, work, paced=True):
    """Starts the demo's loopback server in the session: the page, the library, the update
    endpoint and the release. Returns the server."""
    archive, signature = make_release(work, harness.SOURCE_DIR / "tests/fixtures/minisign/test.key")
    manifest = {"version": RELEASE_VERSION, "notes": RELEASE_NOTES,
                "pub_date": "2025-03-04T09:05:07+02:00", "signature": signature}

    def answer_manifest(request):
        if request.headers.get(DEMO_HEADER) != "page":
            return harness.Response(204)
        return harness.Response(200, json.dumps(manifest), {"Content-Type": "application/json"})

    pages = {name: harness.Response(200, body, {"Content-Type": "text/javascript"})
             for name, body in client_pages(harness.BUILD_DIR / "clients" / "js").items()}
    pages[MANIFEST] = answer_manifest
    pages[RELEASE] = harness.Response(200, archive, {"Content-Type": "application/gzip"},
                                      chunk=64 * 1024 if paced else 0, pause=0.03)
    server = session.server(pages=pages, directory=HERE / "pages" / "demo")
    manifest["url"] = server.url(RELEASE)
    return server


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--seconds", type=float, default=30.0, help="how long to keep running")
    parser.add_argument("--screenshot", help="where to save the screenshot "
                        "(default: <build-dir>/demo/screenshot.png)")
    args = parser.parse_args()

    build_dir = Path(args.build_dir).resolve()
    os.environ["HALVERD_BUILD_DIR"] = str(build_dir)
    sys.path.insert(0, str(HERE))
    import harness  # noqa: E402  (reads HALVERD_BUILD_DIR)

    screenshot = Path(args.screenshot or build_dir / "demo" / "screenshot.png").resolve()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    work = tempfile.mkdtemp(prefix="halverd-demo-")
    try:
        with harness.Session() as session:
            server = serve(session, harness, work)
            print(f"demo dashboard on {server.url('/')}, display {session.display.name}", flush=True)
            app = harness.App(session.display)
            app.path = make_bundle(work, harness.BUILD_DIR)
            app.start()
            try:
                report = server.wait_for_result("demo", 90)
                print(f"dashboard loaded: {summary(report)}", flush=True)
                settled_screenshot(session, app.window(), screenshot)
                print(f"screenshot: {screenshot}", flush=True)
                print(f"running for {args.seconds:.0f}s (Ctrl+C stops)", flush=True)
                deadline = time.monotonic() + args.seconds
                while time.monotonic() < deadline and app.running():
                    time.sleep(0.2)
                if not app.running():
                    print(f"demo failed: halverd-loopback ended early with status "
                          f"{app.proc.returncode}\n{app.describe()}", file=sys.stderr)
                    return 1
            except KeyboardInterrupt:
                pass
            except TimeoutError as error:
                failure = server.results.get("failure")
                print(f"demo failed: {error}\npage: {failure}\n{app.describe()}", file=sys.stderr)
                return 1
            finally:
                app.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def settled_screenshot(session, window, path, limit=10.0):
    """The window once what it shows has stopped changing: the web process paints the page's
    last changes a little after the page reports them."""
    time.sleep(1)
    previous = None
    deadline = time.monotonic() + limit
    while True:
        session.screenshot(path, window)
        current = Path(path).read_bytes()
        if current == previous or time.monotonic() > deadline:
            return
        previous = current
        time.sleep(0.5)


def summary(report):
    """One line on what each service answered on load."""
    def state(value):
        return "error: " + value["error"] if isinstance(value, dict) and "error" in value else "ok"
    application = report.get("application", {})
    parts = [f"{application.get('name', {}).get('ok')} {application.get('version', {}).get('ok')}"]
    for key in ("window", "menu", "events", "image", "update"):
        parts.append(f"{key} {state(report.get(key))}")
    return ", ".join(parts)


if __name__ == "__main__":
    sys.exit(main())
