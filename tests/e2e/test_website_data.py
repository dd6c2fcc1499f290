"""Website data of build/halverd-loopback belongs to the application: a cookie the dashboard sets
for a day is still there when the application is closed and started again as the same user, and
the data lies under the application's identifier, not under the executable's file name. A cookie
store found corrupt costs one sign-in, not one at every start; a data folder that cannot be used
is reported once."""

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


def store_lines(app):
    return [line for line in app.lines() if "website data" in line]


class WebsiteData(unittest.TestCase):
    def test_a_cookie_outlives_a_restart_even_after_a_corrupt_store(self):
        home = Path(tempfile.mkdtemp(prefix="halverd-home-"))
        self.addCleanup(shutil.rmtree, home, True)
        data = home / ".local/share" / IDENTIFIER / "website-data"
        data.mkdir(parents=True)
        (data / "cookies.sqlite").write_bytes(b"\x00garbage, not a database" * 200)
        with harness.Session() as s:
            server = s.server(pages={
                "/": PAGE,
                "/updates/desktop/stable/manifest/latest.json": harness.Response(204)})
            first = s.app(home=home)
            self.assertEqual(server.wait_for_result("cookies", 60), "", first.describe())
            s.display.key(first.window(), "ctrl+q")
            self.assertEqual(first.wait(30), 0, first.describe())

            lines = store_lines(first)
            self.assertEqual(len(lines), 1, first.describe())
            self.assertRegex(lines[0], r"\[cairn_window\]\[WARN\] the website data store "
                                       rf"{data}/cookies\.sqlite was corrupt \(file is not a "
                                       r"database\); it was moved aside to cookies\.sqlite\."
                                       r"corrupt-\d{8}T\d{6}Z and a new one is used$")

            second = s.app(home=home)
            harness.wait_until(lambda: len(server.results.get("cookies", [])) >= 2, 60,
                               what="the second start's page")
            self.assertEqual(server.results["cookies"][1], "session=signed-in", second.describe())
            self.assertEqual(store_lines(second), [])

        self.assertTrue((data / "cookies.sqlite").is_file(), sorted(p.name for p in data.iterdir()))
        self.assertEqual(len(list(data.glob("cookies.sqlite.corrupt-*"))), 1)
        self.assertFalse((home / ".local/share/halverd-loopback").exists())

    def test_a_data_folder_that_cannot_be_used_is_reported_once(self):
        with harness.Session(window_manager=False) as s:
            server = s.server(pages={"/": "<p>dashboard</p>"})
            # The application's own data folder is a file. (Not XDG_DATA_HOME itself: the web
            # engine's sandbox cannot start a web process when that names a file.)
            home = s.tmpdir()
            (home / ".local/share").mkdir(parents=True)
            not_a_folder = home / ".local/share" / IDENTIFIER
            not_a_folder.write_text("the application's data folder is a file")
            app = s.app(home=home)
            server.wait_for_request("/")
            app.wait_for_line("page load finished", 60)
            self.assertEqual(store_lines(app), [
                line for line in app.lines() if line.endswith(
                    f"[cairn_window][WARN] website data cannot be kept in {not_a_folder}/"
                    f"website-data: Not a directory")], app.describe())
            self.assertEqual(len(store_lines(app)), 1, app.describe())


if __name__ == "__main__":
    unittest.main()
