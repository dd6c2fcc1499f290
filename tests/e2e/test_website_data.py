"""Website data of build/halverd-loopback belongs to the application: a cookie the dashboard sets
for a day is still there when the application is closed and started again as the same user, and
the data lies under the application's identifier, not under the executable's file name."""

import shutil
import tempfile
import unittest
from pathlib import Path

import harness

IDENTIFIER = "com.brenmoor.halverd.loopback"

PAGE = """<!doctype html><title>cookies</title>
<script>
addEventListener('load', () => {
  const seen = document.cookie;
  document.cookie = 'session=signed-in; Max-Age=86400; Secure; SameSite=Lax';
  fetch('/__results__/cookies', {method: 'POST', body: JSON.stringify(seen)});
});
</script>"""


class WebsiteData(unittest.TestCase):
    def test_a_cookie_outlives_a_restart(self):
        home = Path(tempfile.mkdtemp(prefix="halverd-home-"))
        self.addCleanup(shutil.rmtree, home, True)
        with harness.Session() as s:
            server = s.server(pages={
                "/": PAGE,
                "/updates/desktop/stable/manifest/latest.json": harness.Response(204)})
            first = s.app(home=home)
            self.assertEqual(server.wait_for_result("cookies", 60), "", first.describe())
            s.display.key(first.window(), "ctrl+q")
            self.assertEqual(first.wait(30), 0, first.describe())

            second = s.app(home=home)
            harness.wait_until(lambda: len(server.results.get("cookies", [])) >= 2, 60,
                               what="the second start's page")
            self.assertEqual(server.results["cookies"][1], "session=signed-in", second.describe())

        data = home / ".local/share" / IDENTIFIER / "website-data"
        self.assertTrue((data / "cookies.sqlite").is_file(), sorted(p.name for p in data.iterdir()))
        self.assertFalse((home / ".local/share/halverd-loopback").exists())


if __name__ == "__main__":
    unittest.main()
