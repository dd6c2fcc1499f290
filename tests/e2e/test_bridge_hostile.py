"""The page bridge against hostile pages and frames, in WebKitGTK through build/halverd-e2e (the
loopback application with its test plugin "e2e"): JSON nested 200,000 levels deep on both
transports, frames judged by their own URL, a page that replaces every primitive it can before
calling invoke, and requests with a wrong key. The dashboard is https://127.0.0.1:47443; frames
from elsewhere come from https://127.0.0.4:47443, a host the policy does not name."""

import json
import unittest

import harness

PAGES = harness.PAGES_DIR / "bridge"
DASHBOARD = "https://127.0.0.1:47443"
OUTSIDER = "https://127.0.0.4:47443"

DEPTH_ERROR = "the JSON text is nested more than 128 levels deep"

# A frame without the bridge posts through the function the toolkit leaves it.
DEEP_FRAME = """<!doctype html><p>deep</p><script>
window.__halverd_ipc_post__('{"cmd":"plugin:e2e|echo","callback":1,"error":2,"payload":' +
                            '['.repeat(200000) + ']'.repeat(200000) + '}')
</script>"""

# A frame handed the key (by the test, standing in for a parent that had it) posts a granted
# command with callback ids of the dashboard page. On the outsider host it also tries to borrow
# the posting function of a child frame and post with it once that child shows the dashboard.
KEY_FRAME = """<!doctype html><p>key frame</p><script>
const KEY = %(key)s
const post = window.__halverd_ipc_post__
fetch('/__results__/callfn', {method: 'POST', body: JSON.stringify(typeof window.__halverd_ipc_call__)})
function call(ids) {
  return JSON.stringify({cmd: 'plugin:e2e|echo', callback: ids.ok, error: ids.error,
                         payload: {value: location.href}, options: {}, __CAIRN_INVOKE_KEY__: KEY})
}
async function borrow(ids) {
  const child = document.createElement('iframe')
  document.body.appendChild(child)
  const borrowed = child.contentWindow.__halverd_ipc_post__
  const out = {borrowed: typeof borrowed}
  // The child moves to the dashboard's origin; its old function must not post with that URL.
  await new Promise((resolve) => {
    child.onload = () => { if (child.contentDocument === null) resolve() }
    child.src = '%(dashboard)s/blank'
  })
  try {
    borrowed(call(ids))
    out.outcome = 'posted'
  } catch (e) {
    out.outcome = String(e.message)
  }
  await fetch('/__results__/borrow', {method: 'POST', body: JSON.stringify(out)})
}
addEventListener('message', (event) => {
  post(call(event.data))
  if (location.origin === '%(outsider)s') borrow(event.data)
})
</script>"""


def page(scenario, csp=None, key=None):
    given = f"; window.KEY = {json.dumps(key)}" if key else ""
    body = (f"<!doctype html><title>hostile {scenario}</title><body>"
            f"<script>window.SCENARIO = {scenario!r}; window.FRAMES = {OUTSIDER!r}{given}</script>"
            f"<script src=\"/bridge/hostile.js\"></script>")
    headers = {"Content-Type": "text/html; charset=utf-8"}
    if csp:
        headers["Content-Security-Policy"] = csp
    return harness.Response(200, body, headers)


# Blocks fetches to ipc:, so the bridge falls back to posting messages.
BLOCK_IPC = "default-src 'self' 'unsafe-inline'; connect-src 'self'"


class HostileSession:
    """The dashboard (and the outsider host) serving one scenario to halverd-e2e, which writes its
    invoke key where the test can read it."""

    def __init__(self, session, scenario, csp=None, give_key=False, channels=None):
        self.key_path = session.tmpdir() / "invoke-key"
        self.outsider = session.server(host="127.0.0.4")
        self.dashboard = session.server(pages={
            "/": harness.Response(302, "", {"Location": "/app/" + scenario}),
            "/app/" + scenario: lambda _: page(scenario, csp, self.key() if give_key else None),
            "/bridge/hostile.js": harness.Response(200, (PAGES / "hostile.js").read_bytes(),
                                                   {"Content-Type": "text/javascript"})})
        env = {"HALVERD_E2E_KEY_FILE": str(self.key_path)}
        if channels:
            env["HALVERD_E2E_CHANNELS"] = channels
        self.app = session.app("halverd-e2e", env=env)

    def result(self, name, server=None, timeout=90):
        server = server or self.dashboard
        try:
            return server.wait_for_result(name, timeout)
        except TimeoutError:
            failure = self.dashboard.results.get("failure")
            raise AssertionError(f"no {name} result; page failure: {failure}\n"
                                 f"{self.app.describe()}")

    def key(self):
        return harness.wait_until(lambda: self.key_path.exists() and self.key_path.read_text(),
                                  what="the invoke key")

    def checks(self):
        return [j for j in self.app.json_lines() if "check" in j]


class DeepJson(unittest.TestCase):
    def test_deep_messages_fail_alone_on_both_transports(self):
        with harness.Session() as s:
            # The page is given the key, standing in for a script that holds it: a body is read
            # only after the key was found right.
            h = HostileSession(s, "deep", give_key=True)
            h.outsider.pages["/deep-frame"] = DEEP_FRAME
            out = h.result("deep")
            # The frame's message is refused before anything reads it, in the page's console.
            self.assertEqual(out["frameConsole"], [DEPTH_ERROR])
            self.assertEqual(out["afterFrame"], {"ok": "after the frame"})
            # The same depth as a body of the custom scheme fails that request only ...
            self.assertEqual(out["deepBody"], {"status": 500, "text": DEPTH_ERROR})
            # ... and through invoke, a payload past the bound fails with the same sentence,
            # while one at the bound is answered.
            self.assertEqual(out["pastBound"], {"error": DEPTH_ERROR})
            self.assertEqual(out["atBound"], {"ok": 2 * 127 + 1})
            self.assertEqual(out["afterPayload"], {"ok": "after the payload"})
            self.assertTrue(h.app.running(), h.app.describe())


class Frames(unittest.TestCase):
    def test_a_frame_is_judged_by_its_own_url(self):
        with harness.Session() as s:
            h = HostileSession(s, "frames")
            frame = KEY_FRAME % {"key": json.dumps(h.key()), "dashboard": DASHBOARD,
                                 "outsider": OUTSIDER}
            h.outsider.pages["/key-frame"] = frame
            h.dashboard.pages["/key-frame"] = frame
            h.dashboard.pages["/blank"] = "<p>blank</p>"
            out = h.result("frames")
            # The key alone grants nothing: the frame's own URL is checked.
            self.assertEqual(out["outsider"],
                             {"error": "Command plugin:e2e|echo not allowed by ACL"})
            self.assertEqual(out["dashboard"], {"ok": DASHBOARD + "/key-frame"})
            # Frames have no calling function, whatever their origin.
            self.assertEqual(h.result("callfn", h.outsider), "undefined")
            self.assertEqual(h.result("callfn"), "undefined")
            # A posting function kept past its frame's navigation posts nothing.
            borrow = h.result("borrow", h.outsider)
            self.assertEqual(borrow, {
                "borrowed": "function",
                "outcome": "the frame this function was made for shows another page now"})
            callers = [(c["check"], c["caller"], c["granted"]) for c in h.checks()]
            self.assertIn(("plugin:e2e|echo", OUTSIDER + "/key-frame", False), callers)
            self.assertIn(("plugin:e2e|echo", DASHBOARD + "/key-frame", True), callers)
            self.assertFalse([c for c in callers if c[1].endswith("/blank")], callers)


class KeyNotObservable(unittest.TestCase):
    def check(self, csp, channels="specified"):
        with harness.Session() as s:
            h = HostileSession(s, "spies", csp, channels=channels)
            out = h.result("spies")
            key = h.key()
            self.assertEqual(len(key), 20)
            self.assertEqual(out["answers"], {"plain": {"ok": "plain"}, "headers": {"ok": "headers"},
                                              "map": {"ok": {"a": 1}},
                                              "bytes": {"ok": 3}})
            seen = out["seen"]
            # The spies saw the page's own calls ...
            self.assertTrue(any('"own":"stringify"' in entry for entry in seen), seen[:20])
            self.assertTrue(any("x-own" in entry for entry in seen), seen[:20])
            # ... and nothing of the bridge's: not its key, nor its headers, nor its URLs.
            text = json.dumps(out)
            self.assertNotIn(key, text)
            for trace in ("cairn-invoke-key", "__CAIRN_INVOKE_KEY__", "ipc://"):
                self.assertFalse([e for e in seen if trace.lower() in e.lower()], trace)
            self.assertEqual(out["postGlobal"], "undefined")
            self.assertEqual(out["callGlobal"], "undefined")
            self.assertFalse(out["ipcReplaced"])
            return out

    def test_over_the_call_channel(self):
        out = self.check(None, channels=None)
        self.assertEqual(out["warnings"], [])

    def test_over_the_custom_scheme(self):
        out = self.check(None)
        self.assertEqual(out["warnings"], [])

    def test_over_posted_messages(self):
        out = self.check(BLOCK_IPC)
        self.assertEqual(len(out["warnings"]), 1, out["warnings"])


class WrongKeys(unittest.TestCase):
    def test_requests_with_a_wrong_key_fail_and_are_not_kept(self):
        with harness.Session() as s:
            h = HostileSession(s, "wrongKeys", channels="specified")
            out = h.result("wrongKeys")
            self.assertEqual(out["failed"], out["count"])
            # The count includes the asking call itself, the same both times.
            self.assertEqual(out["after"], out["before"])
            self.assertEqual(out["before"], 1)
            lines = [l for l in h.app.stderr().splitlines() if "wrong invoke key" in l]
            self.assertEqual(len(lines), out["count"])


if __name__ == "__main__":
    unittest.main()
