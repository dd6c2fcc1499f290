"""The page bridge in WebKitGTK, driven through build/halverd-e2e (the loopback application with a
test plugin "e2e" and a grant list for its commands): invoke over the custom-scheme channel and,
when a content-security policy blocks the ipc: scheme, over the post-message channel; binary
payloads and results; channel messages on both sides of each size threshold; stale keys; drag
regions; window.print. Hostile pages and frames: test_bridge_hostile."""

import re
import unittest

import harness

PAGES = harness.PAGES_DIR / "bridge"
DASHBOARD = "https://127.0.0.1:47443"


def page(scenario):
    body = (PAGES / "body.html").read_text()
    return (f"<!doctype html><title>bridge {scenario}</title><body>{body}"
            f"<script>window.SCENARIO = {scenario!r}</script>"
            f"<script src=\"/bridge/bridge.js\"></script>")


def serve(session, scenario, csp=None, channels=None):
    headers = {"Content-Type": "text/html; charset=utf-8"}
    if csp:
        headers["Content-Security-Policy"] = csp
    # The dashboard's root moves on to a page with a path, so that the URL a posted call is
    # checked with differs from the Origin header of a scheme call.
    server = session.server(pages={"/": "<script>location.replace('/app/bridge')</script>",
                                   "/app/bridge": harness.Response(200, page(scenario), headers),
                                   "/bridge/bridge.js": harness.Response(
                                       200, (PAGES / "bridge.js").read_bytes(),
                                       {"Content-Type": "text/javascript"})})
    app = session.app("halverd-e2e", env={"HALVERD_E2E_CHANNELS": channels} if channels else None)
    return server, app


# Blocks fetches to ipc:, so the bridge falls back to posting messages.
# With SPECIFIED, the webview offers no calling function, so the bridge takes the custom scheme,
# and posts messages when that is blocked.
SPECIFIED = "specified"
BLOCK_IPC = "default-src 'self' 'unsafe-inline'; connect-src 'self'"


def result(server, app, name, timeout=60):
    try:
        return server.wait_for_result(name, timeout)
    except TimeoutError:
        failure = server.results.get("failure")
        raise AssertionError(f"no {name} result; page failure: {failure}\n{app.describe()}")


def checks(app):
    return [j for j in app.json_lines() if "check" in j]


class Invoke(unittest.TestCase):
    def check_channel(self, caller_path, csp=None, channels=None, posts=True):
        """Launches the invoke page on one channel and checks every call it made: the calls each
        channel answers alike, bytes crossing as bytes both ways, the URL the access check was
        given (the Origin header of a scheme call has no path) and, with posts False, that the
        post-message interface was never used."""
        with harness.Session() as s:
            server, app = serve(s, "invoke", csp=csp, channels=channels)
            out = result(server, app, "invoke")
            self.assertIs(out["presence"], True)
            self.assertEqual(out["pattern"], {"pattern": "brownfield"})
            self.assertIs(out["patternFrozen"], True)
            self.assertEqual(out["metadata"], {"currentWindow": {"label": "main"},
                                               "currentWebview": {"label": "main"}})
            self.assertEqual(out["echo"], {"ok": {"text": "h\u00e9llo", "list": [1, 2, 3],
                                                  "map": {"a": 1}}})
            self.assertEqual(out["argumentError"], {
                "error": "invalid args `size` for command `make_bytes`: "
                         "invalid value: integer `-1`, expected u32"})
            self.assertEqual(out["refused"],
                             {"error": "Command plugin:e2e|secret not allowed by ACL"})
            self.assertEqual(out["print"],
                             {"error": "Command plugin:webview|print not allowed by ACL"})
            self.assertEqual(out["bytes"], {"ok": {"type": "ArrayBuffer", "length": 256,
                                                   "values": [255, 254, 253, 252]}})
            self.assertEqual(out["made"], {"ok": {"type": "ArrayBuffer", "length": 1000,
                                                  "values": [250, 0, 1, 2]}})
            callers = {c["caller"] for c in checks(app)}
            self.assertEqual(callers, {DASHBOARD + caller_path}, app.describe())
            if not posts:
                self.assertNotIn("postMessage interface", app.stderr())

    def test_call_channel(self):
        # A policy that blocks ipc: does not matter to it.
        self.check_channel("/app/bridge", csp=BLOCK_IPC, posts=False)

    def test_custom_scheme_channel(self):
        self.check_channel("/", channels=SPECIFIED, posts=False)

    def test_post_message_channel_when_the_scheme_is_blocked(self):
        self.check_channel("/app/bridge", csp=BLOCK_IPC, channels=SPECIFIED)


class Channels(unittest.TestCase):
    EXPECTED = [
        {"index": 0, "type": "string", "length": 8189},  # 8191 bytes of JSON: written in
        {"index": 1, "type": "string", "length": 8190},  # 8192: fetched from the queue
        {"index": 2, "type": "string", "length": 98},
        {"index": 3, "type": "ArrayBuffer", "length": 1023},  # written in
        {"index": 4, "type": "ArrayBuffer", "length": 1024},  # fetched
        {"index": 5, "type": "ArrayBuffer", "length": 5},
    ]

    def received(self, csp=None, channels=None):
        with harness.Session() as s:
            server, app = serve(s, "channel", csp, channels)
            messages = result(server, app, "channel")
            ends = [m for m in messages if m.get("end")]
            self.assertEqual(ends, [{"end": True, "index": 6}], messages)
            return sorted((m for m in messages if not m.get("end")), key=lambda m: m["index"])

    def test_both_paths_over_the_call_channel(self):
        self.assertEqual(self.received(), self.EXPECTED)

    def test_both_paths_over_the_custom_scheme_channel(self):
        self.assertEqual(self.received(channels=SPECIFIED), self.EXPECTED)

    def test_both_paths_over_the_post_message_channel(self):
        self.assertEqual(self.received(BLOCK_IPC, SPECIFIED), self.EXPECTED)


class StaleKey(unittest.TestCase):
    def test_a_stale_key_is_never_answered(self):
        with harness.Session() as s:
            server, app = serve(s, "stale", channels=SPECIFIED)
            out = result(server, app, "stale")
            # The scheme request fails without an answer; the posted call gets none.
            self.assertEqual(out, {"scheme": "failed", "postMessage": "pending",
                                   "fresh": {"ok": 1}})
            lines = [l for l in app.stderr().splitlines() if "wrong invoke key" in l]
            self.assertEqual(len(lines), 2, app.describe())
            self.assertFalse(re.search(r"0123456789abcdefghij", app.stderr()))


class DragRegions(unittest.TestCase):
    def test_presses_start_drags_and_double_clicks_maximise_only_where_allowed(self):
        with harness.Session() as s:
            server, app = serve(s, "drag")
            out = result(server, app, "drag")
            self.assertEqual(out, {
                "region/1/0": True,          # the element with the attribute itself
                "region-child/1/0": False,   # a child of an element whose attribute is empty
                "deep-child/1/0": True,      # a child of a deep region
                "deep-button/1/0": False,    # a button inside a region
                "marked-button/1/0": True,   # a button carrying the attribute
                "nodrag-child/1/0": False,   # under an attribute "false"
                "role/1/0": False,           # role=button
                "tab/1/0": False,            # focusable
                "untab/1/0": True,           # tabindex -1 is not focusable
                "region/2/0": True,          # a double click
                "region/1/2": False,         # not the left button
                "region/3/0": False,         # a triple click
                "svg-region/1/0": True,      # an SVG element is an element like any other
                "svg-deep-child/1/0": True,  # inside an SVG group that is a deep region
                "shadow-region/1/0": True,   # a region inside a shadow root, pressed itself
                "host-child/1/0": False,     # inside the shadow root of a host that is a region
                "outside/1/0": False,
            })
            commands = [c["check"] for c in checks(app)]
            self.assertEqual(commands.count("plugin:window|start_dragging"), 7, commands)
            self.assertEqual(commands.count("plugin:window|internal_toggle_maximize"), 1, commands)


if __name__ == "__main__":
    unittest.main()
