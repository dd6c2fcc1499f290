"""How much one page call may carry, in WebKitGTK through build/halverd-e2e: a JSON or binary body
past the deployment's ceiling (256 MiB) is refused with one sentence before the shell reads it
whole, an answer past it fails its call the same way, the page's next call is served as usual,
and closing the window while a large call is being read ends the application normally."""

import unittest

import harness

CEILING = 256 * 1024 * 1024

PAGE = """<!doctype html><title>payloads</title><script>
const bridge = window.__CAIRN__
const report = (name, value) =>
  fetch('/__results__/' + name, {method: 'POST', body: JSON.stringify(value)})
const outcome = (promise) => promise.then((v) => ({ok: typeof v === 'object' ? 'object' : v}),
                                          (e) => ({error: String(e)}))
addEventListener('load', async () => {
  try {
    const out = {}
    // {"value":"x…x"} one byte longer than the ceiling.
    out.json = await outcome(bridge.invoke('plugin:e2e|echo', {value: 'x'.repeat(CEILING - 11)}))
    out.bytes = await outcome(bridge.invoke('plugin:e2e|bytes', new Uint8Array(CEILING + 1)))
    out.answer = await outcome(bridge.invoke('plugin:e2e|make_bytes', {size: CEILING + 1}))
    out.after = await outcome(bridge.invoke('plugin:e2e|echo', {value: 'still served'}))
    await report('refusals', out)
    // A large call that is accepted; the test closes the window while it is read.
    const large = bridge.invoke('plugin:e2e|echo', {value: 'y'.repeat(128 * 1024 * 1024)})
    await report('sent', true)
    await large
  } catch (e) {
    await report('failure', String(e))
  }
})
</script>""".replace("CEILING", str(CEILING))


class Payloads(unittest.TestCase):
    def test_the_ceiling_refuses_with_one_sentence_and_a_close_still_closes(self):
        with harness.Session() as s:
            server = s.server(pages={"/": PAGE})
            app = s.app("halverd-e2e", env={"HALVERD_E2E_QUIET_CHECKS": "1"})
            try:
                out = server.wait_for_result("refusals", 240)
            except TimeoutError:
                raise AssertionError(f"{server.results.get('failure')}\n{app.describe()}")
            refused = f"the call's payload is larger than the {CEILING} bytes a call may carry"
            self.assertEqual(out, {
                "json": {"error": refused},
                "bytes": {"error": refused},
                "answer": {"error": f"the command's answer is larger than the {CEILING} bytes "
                                    "a call may carry"},
                "after": {"ok": "still served"}})

            server.wait_for_result("sent", 120)
            s.display.close(app.window())
            self.assertEqual(app.wait(60), 0, app.describe())
            self.assertIn("exit event handled; exiting with status 0", app.stdout())


if __name__ == "__main__":
    unittest.main()
