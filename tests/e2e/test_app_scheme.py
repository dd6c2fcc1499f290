"""The app scheme of build/halverd-loopback: the dashboard reads the shell's embedded files from
cairn://localhost, whose answers allow the webview's origin and no other, and a webview sent to
cairn://localhost/ shows the placeholder page."""

import subprocess
import unittest

import harness

APP_ORIGIN = "cairn://localhost"
SCREENSHOTS = harness.BUILD_DIR / "e2e-screenshots"

# Fetches from the app scheme and posts what it got; `then` is where the page goes next.
FETCHING_PAGE = """<!doctype html><title>fetching</title>
<script>
function post(name, value) {
  return fetch('/__results__/' + name, {method: 'POST', body: JSON.stringify(value)});
}
async function get(url) {
  try {
    const r = await fetch(url);
    return {status: r.status, contentType: r.headers.get('Content-Type'),
            allowOrigin: r.headers.get('Access-Control-Allow-Origin'), body: await r.text()};
  } catch (e) {
    return {error: String(e)};
  }
}
addEventListener('load', async () => {
  await post('fetched', {settings: await get('cairn://localhost/settings'),
                         svg: await get('cairn://localhost/x.svg?v=1#top')});
  const next = new URLSearchParams(location.search).get('then');
  if (next) location.href = next;
});
</script>"""

NAVIGATING_DASHBOARD = """<!doctype html><title>dashboard</title>
<script>
addEventListener('load', () => {
  fetch('/__results__/leaving', {method: 'POST', body: 'true'})
    .then(() => { location.href = 'cairn://localhost/'; });
});
</script>"""


def placeholder_page(origin, host):
    page = (harness.SOURCE_DIR / "dist" / "index.html").read_text(encoding="utf-8")
    return page.replace("@DASHBOARD_ORIGIN@", origin).replace("@DASHBOARD_HOST@", host)


def pixel(path, x, y):
    """(r, g, b) of one pixel of a PNG, as ImageMagick reads it."""
    out = subprocess.run(["convert", str(path), "-crop", f"1x1+{x}+{y}", "-depth", "8",
                          "-format", "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]",
                          "info:"], capture_output=True, text=True, check=True).stdout
    return tuple(int(v) for v in out.split(","))


class AppScheme(unittest.TestCase):
    def test_dashboard_fetches_embedded_files_with_its_origin_allowed(self):
        with harness.Session() as s:
            # The dashboard, then a page of another origin in the same webview.
            other = s.server(pages={"/": FETCHING_PAGE}, host="127.0.0.2")
            server = s.server(pages={"/": harness.Response(
                302, headers={"Location": "/fetch?then=" + other.url("/")}),
                "/fetch": FETCHING_PAGE})
            app = s.app()
            fetched = server.wait_for_result("fetched", 60)
            expected = placeholder_page(server.origin, server.host)

            # A path that is not in the table is answered with the page, typed by its bytes.
            settings = fetched["settings"]
            self.assertNotIn("error", settings, app.describe())
            self.assertEqual(settings["status"], 200)
            self.assertEqual(settings["contentType"], "text/html")
            self.assertEqual(settings["body"], expected)
            # The engine let the dashboard read a cross-origin answer: it allowed the dashboard's
            # origin (the header itself is not exposed to the page).

            # An .svg path is typed by its extension; query and fragment play no part.
            svg = fetched["svg"]
            self.assertEqual(svg.get("status"), 200, svg)
            self.assertEqual(svg["contentType"], "image/svg+xml")
            self.assertEqual(svg["body"], expected)

            # A page of another origin in the dashboard's webview may not read the answers, so
            # they allow the webview's origin only, not any origin.
            refused = other.wait_for_result("fetched", 60)
            self.assertIn("error", refused["settings"], refused["settings"].get("status"))
            self.assertIn("error", refused["svg"], refused["svg"].get("status"))

    def test_webview_at_the_app_origin_shows_the_placeholder_page(self):
        with harness.Session() as s:
            server = s.server(pages={"/": NAVIGATING_DASHBOARD})
            app = s.app()
            server.wait_for_result("leaving", 60)
            window = app.window()
            shot = SCREENSHOTS / "app-scheme-placeholder.png"

            # The page is dark (#0a0a0c) with the gradient mark at its centre; the mark pulses
            # between half and full opacity, so wait until a screenshot shows it.
            def mark_visible():
                s.screenshot(shot, window)
                size = s.display.geometry(window)
                centre_x, centre_y = size["width"] // 2, size["height"] // 2
                background = pixel(shot, 20, size["height"] - 20)
                # The mark sits above the two text lines, so a little above the centre.
                mark = max((pixel(shot, centre_x, centre_y - dy) for dy in range(20, 60, 4)),
                           key=lambda rgb: rgb[2])
                return (background, mark) if background == (10, 10, 12) and \
                    mark[2] > 100 and mark[2] > mark[0] + 40 else None

            background, mark = harness.wait_until(mark_visible, 30,
                                                  what="the placeholder page on screen")
            self.assertTrue(app.running(), app.describe())
            # Nothing was asked of the dashboard's server after the page left it.
            self.assertEqual(len(server.requests_for("/")), 1)


if __name__ == "__main__":
    unittest.main()
