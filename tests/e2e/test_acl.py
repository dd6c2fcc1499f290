"""The compiled-in access policy of build/halverd-loopback in WebKitGTK: the dashboard origin may
call a granted command and nothing outside the policy; the same page from a loopback host the
policy does not name (127.0.0.4), and over plain http, is refused with the not-allowed message.
Each page is also served with a content-security policy that blocks ipc:, which the webview's
calling function does not depend on: the page records the policy's violations and the console
warnings, and there are none, as no call touched ipc: or fell back. (The custom scheme and the
post-message channel, each checked with its own URL, are test_bridge_invoke's.)"""

import unittest

import harness

GRANTED = "plugin:app|version"
GRANTED_RESULT = "0.1.1"

PAGE = """<!doctype html><title>acl</title>
<script>
const NAME = %(name)r, NEXT = %(next)r, GRANTED = %(granted)r;
function post(name, value) {
  return fetch('/__results__/' + name, {method: 'POST', body: JSON.stringify(value)});
}
function settle(promise) {
  return promise.then((value) => ({ok: value}), (error) => ({error: error}));
}
// Fetches the content-security policy refused, and the console warnings (the fallback notice).
const seen = {violations: [], warnings: []};
document.addEventListener('securitypolicyviolation', (e) => seen.violations.push(e.blockedURI));
const realWarn = console.warn;
console.warn = function (...args) {
  seen.warnings.push(args.map(String).join(' '));
  return realWarn.apply(console, args);
};
addEventListener('load', async () => {
  const bridge = window.__CAIRN__;
  const out = {href: location.href, secure: window.isSecureContext, bridge: !!bridge};
  try {
    out.granted = await settle(bridge.invoke(GRANTED));
    out.close = await settle(bridge.invoke('plugin:window|close'));
    out.log = await settle(bridge.invoke('plugin:log|log', {level: 3, message: 'from the page'}));
  } catch (e) {
    out.failure = String(e);
  }
  out.seen = seen;
  await post(NAME, out);
  if (NEXT) location.href = NEXT;
});
</script>"""


# Blocks fetches to ipc:, so the bridge falls back to posting messages.
BLOCK_IPC = "default-src 'self' 'unsafe-inline'; connect-src 'self'"


def page(name, next_url="", block_ipc=False):
    text = PAGE % {"name": name, "next": next_url, "granted": GRANTED}
    headers = {"Content-Type": "text/html; charset=utf-8"}
    if block_ipc:
        headers["Content-Security-Policy"] = BLOCK_IPC
    return harness.Response(200, text, headers)


def refused(command):
    return {"error": f"Command {command} not allowed by ACL"}


class AccessPolicy(unittest.TestCase):
    def result(self, server, app, name):
        try:
            return server.wait_for_result(name, 60)
        except TimeoutError:
            raise AssertionError(f"no {name} result from {server.origin}\n{app.describe()}")

    def assert_calls(self, out, granted):
        self.assertIs(out["bridge"], True)
        self.assertEqual(out["granted"], granted)
        self.assertEqual(out["close"], refused("plugin:window|close"))
        self.assertEqual(out["log"], refused("plugin:log|log"))

    def assert_call_channel(self, out):
        """Every call went through the webview's calling function: no fetch was refused and the
        bridge never turned to another channel, whether or not the page's policy blocks ipc:."""
        self.assertEqual(out["seen"]["violations"], [])
        self.assertEqual(out["seen"]["warnings"], [])

    def test_dashboard_granted_other_host_and_http_refused(self):
        with harness.Session() as s:
            plain = s.server(host="127.0.0.1", port=harness.free_port(), tls=False)
            outsider = s.server(host="127.0.0.4")
            dashboard = s.server(pages={
                "/": "<script>location.replace('/app/acl?tab=1#top')</script>",
                "/app/acl": page("dashboard", "/app/posted?x=1#y"),
                "/app/posted": page("dashboard-posted", outsider.url("/acl"), block_ipc=True),
                "/updates/desktop/stable/manifest/latest.json": harness.Response(204)})
            outsider.pages["/acl"] = page("outsider", "/posted")
            outsider.pages["/posted"] = page("outsider-posted", plain.url("/acl"), block_ipc=True)
            plain.pages["/acl"] = page("plain", "/posted")
            plain.pages["/posted"] = page("plain-posted", block_ipc=True)
            app = s.app()

            # The dashboard origin: the granted command answers, the others are refused ...
            out = self.result(dashboard, app, "dashboard")
            self.assertEqual(out["href"], "https://127.0.0.1:47443/app/acl?tab=1#top")
            self.assert_calls(out, {"ok": GRANTED_RESULT})
            self.assert_call_channel(out)
            # ... and the same under a policy that blocks ipc:.
            out = self.result(dashboard, app, "dashboard-posted")
            self.assertEqual(out["href"], "https://127.0.0.1:47443/app/posted?x=1#y")
            self.assert_calls(out, {"ok": GRANTED_RESULT})
            self.assert_call_channel(out)

            # A loopback host outside the policy, with the same pages over https.
            out = self.result(outsider, app, "outsider")
            self.assertEqual(out["href"], "https://127.0.0.4:47443/acl")
            self.assert_calls(out, refused(GRANTED))
            self.assert_call_channel(out)
            out = self.result(outsider, app, "outsider-posted")
            self.assert_calls(out, refused(GRANTED))
            self.assert_call_channel(out)

            # Plain http on the dashboard's host: refused as well.
            out = self.result(plain, app, "plain")
            self.assertEqual(out["href"], plain.url("/acl"))
            self.assert_calls(out, refused(GRANTED))
            self.assert_call_channel(out)
            out = self.result(plain, app, "plain-posted")
            self.assertEqual(out["href"], plain.url("/posted"))
            self.assert_calls(out, refused(GRANTED))
            self.assert_call_channel(out)
            self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main()
