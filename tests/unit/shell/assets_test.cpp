/*
 * Tests the lookup of compressed web assets: how a request path is normalised, which fallbacks are
 * tried, how the content type is chosen, and what is logged. The fixture compresses a few small
 * pages and builds a table over them, and the parameterised cases send one path each through
 * lookup(). Separate tests cover a corrupt entry, an empty table and the page embedded in the
 * program. The fixture's storage owns the compressed bytes while its entries merely point at them,
 * so the storage has to outlive the table.
 */
#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "placeholder_page.h"
#include "shell/deployment.h"
#include "testing/log_capture.h"

namespace halverd::shell {
namespace {

using namespace std::string_literals;
using testing::LogCapture;

// Compresses in one call. The buffer starts at the encoder's worst-case size; the size variable
// carries that capacity in and the written length out, and the final resize cuts off the unused
// tail.
std::vector<std::uint8_t> brotli(const std::string& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
      reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// A table shaped like a small site, so that each fallback has something to find.
class AssetLookupTest : public ::testing::Test {
 protected:
  // Fills the storage and entries first and builds the table last, from the complete set. The keys
  // mix paths with and without a leading slash, which AssetPath brings to one form.
  AssetLookupTest() {
    add("/index.html", "<!doctype html><title>root</title>");
    add("about.html", "<p>about</p>");  // stored without the leading "/"
    add("/docs/index.html", "<html><body>docs</body></html>");
    add("/app.js", "console.log(1)");
    add("/data.json", "{}");
    add("/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    add("/cafe.html", "<p>caf\xe9</p>");  // Latin-1, not UTF-8
    // Not brotli at all.
    storage_.push_back({'n', 'o', 't', ' ', 'b', 'r', 'o', 't', 'l', 'i'});
    // Added by hand because add() would compress the text and so make the entry valid.
    entries_.emplace(AssetPath("/corrupt.css"), storage_.back());
    table_ = AssetTable(entries_);
  }

  // The bytes must be stored before the entry is made, since the entry refers to the stored copy
  // and not to the temporary that brotli() returns.
  void add(const std::string& path, const std::string& content) {
    storage_.push_back(brotli(content));
    entries_.emplace(AssetPath(path), storage_.back());
  }

  std::deque<std::vector<std::uint8_t>> storage_;  // stable addresses for the spans
  AssetTable::Entries entries_;
  AssetTable table_;
};

TEST(AssetPathTest, AlwaysBeginsWithSlash) {
  EXPECT_EQ(AssetPath("index.html").str(), "/index.html");
  EXPECT_EQ(AssetPath("/index.html").str(), "/index.html");
  EXPECT_EQ(AssetPath("").str(), "/");
  EXPECT_EQ(AssetPath("index.html"), AssetPath("/index.html"));
}

// The debug field is the full list of expected messages in order; an empty list means that the
// path was found at the first try.
struct LookupCase {
  std::string name;
  std::string request;
  std::string body;
  std::string mime;
  std::vector<std::string> debug;
};
void PrintTo(const LookupCase& c, std::ostream* os) {
  *os << c.name;
}

// Combines the fixture with the parameter interface, so each case gets a newly built table.
class AssetLookupCases : public AssetLookupTest,
                         public ::testing::WithParamInterface<LookupCase> {};

TEST_P(AssetLookupCases, FindsTheFileOrFallsBack) {
  const auto& c = GetParam();
  LogCapture logs;
  // The requested path goes in as it stands, because decoding and slash handling are part of what
  // is tested.
  auto served = table_.lookup(c.request);
  ASSERT_TRUE(served) << served.error().message;
  EXPECT_EQ(text_of(served->bytes), c.body);
  EXPECT_EQ(served->mime_type, c.mime);
  EXPECT_FALSE(served->csp);
  EXPECT_EQ(logs.messages(log::target::kAssets), c.debug);
  // A successful lookup logs its fallbacks at debug level only, even when it ends at the root
  // page.
  for (const auto& record : logs.records(log::target::kAssets)) {
    EXPECT_EQ(record.level, log::Level::Debug);
  }
}

// These repeat the text the fixture stores under /index.html and /docs/index.html, and must be
// changed together with it.
const std::string kRoot = "<!doctype html><title>root</title>";
const std::string kDocs = "<html><body>docs</body></html>";

// One message is logged per move to the next name, so the count tells where the hit was: one for
// ".html", two for "/index.html", three for the root page. "/docs/" loses its trailing slash,
// misses docs and docs.html, and hits docs/index.html after two messages. Escapes are decoded
// before the search: "%C3%A9" becomes "é", and "%FF", which is not valid UTF-8, becomes U+FFFD.
// The content type follows the requested path for x.svg, but x.js is reported as HTML because its
// content is sniffed.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssetLookupCases,
    ::testing::Values(
        LookupCase{"root", "/", kRoot, "text/html", {}},
        LookupCase{"empty", "", kRoot, "text/html", {}},
        LookupCase{"without_leading_slash", "index.html", kRoot, "text/html", {}},
        LookupCase{"exact_js", "/app.js", "console.log(1)", "text/javascript", {}},
        LookupCase{"exact_json", "/data.json", "{}", "application/json", {}},
        LookupCase{"exact_svg",
                   "/logo.svg",
                   "<svg xmlns=\"http://www.w3.org/2000/svg\"/>",
                   "image/svg+xml",
                   {}},
        LookupCase{"key_stored_without_slash", "/about.html", "<p>about</p>", "text/html", {}},
        LookupCase{"dot_html_fallback",
                   "/about",
                   "<p>about</p>",
                   "text/html",
                   {"Asset `about` not found; fallback to about.html"}},
        LookupCase{"index_fallback",
                   "/docs",
                   kDocs,
                   "text/html",
                   {"Asset `docs` not found; fallback to docs.html",
                    "Asset `docs` not found; fallback to docs/index.html"}},
        LookupCase{"trailing_slash_removed",
                   "/docs/",
                   kDocs,
                   "text/html",
                   {"Asset `docs` not found; fallback to docs.html",
                    "Asset `docs` not found; fallback to docs/index.html"}},
        LookupCase{"root_fallback",
                   "/settings",
                   kRoot,
                   "text/html",
                   {"Asset `settings` not found; fallback to settings.html",
                    "Asset `settings` not found; fallback to settings/index.html",
                    "Asset `settings` not found; fallback to index.html"}},
        // Typed by the requested path, not by the page that was found.
        LookupCase{"missing_svg_typed_by_extension",
                   "/x.svg",
                   kRoot,
                   "image/svg+xml",
                   {"Asset `x.svg` not found; fallback to x.svg.html",
                    "Asset `x.svg` not found; fallback to x.svg/index.html",
                    "Asset `x.svg` not found; fallback to index.html"}},
        LookupCase{"missing_js_sniffed_as_html",
                   "/x.js",
                   kRoot,
                   "text/html",
                   {"Asset `x.js` not found; fallback to x.js.html",
                    "Asset `x.js` not found; fallback to x.js/index.html",
                    "Asset `x.js` not found; fallback to index.html"}},
        LookupCase{"percent_decoded", "/app%2Ejs", "console.log(1)", "text/javascript", {}},
        LookupCase{"percent_decoded_utf8",
                   "/caf%C3%A9",
                   kRoot,
                   "text/html",
                   {"Asset `café` not found; fallback to café.html",
                    "Asset `café` not found; fallback to café/index.html",
                    "Asset `café` not found; fallback to index.html"}},
        LookupCase{"invalid_utf8_replaced",
                   "/%FF",
                   kRoot,
                   "text/html",
                   {"Asset `\uFFFD` not found; fallback to \uFFFD.html",
                    "Asset `\uFFFD` not found; fallback to \uFFFD/index.html",
                    "Asset `\uFFFD` not found; fallback to index.html"}},
        // HTML is served as UTF-8 text: bytes that are not UTF-8 become U+FFFD.
        LookupCase{"html_made_utf8", "/cafe.html", "<p>caf\uFFFD</p>", "text/html", {}}),
    [](const auto& info) { return info.param.name; });

// The key exists, so no fallback is tried and the error is the sole record. A broken asset is
// reported as such and is not replaced by the root page.
TEST_F(AssetLookupTest, CorruptEntryIsAnErrorNotACrash) {
  LogCapture logs;
  auto served = table_.lookup("/corrupt.css");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().message, "cannot decompress asset /corrupt.css: corrupt data");
  EXPECT_EQ(logs.records(log::target::kAssets),
            (std::vector<testing::CapturedRecord>{
                {log::Level::Error, "cairn_assets", served.error().message}}));
}

TEST(AssetTableTest, EmptyTableFailsWithTheFinalPath) {
  LogCapture logs;
  auto served = AssetTable().lookup("/settings");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().message, "asset not found: settings");
  const auto records = logs.records(log::target::kAssets);
  // Three fallback messages and the final error make four. The error names the path that was asked
  // for, "settings", and not index.html, the last name tried.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records.back(), (testing::CapturedRecord{log::Level::Error, "cairn_assets",
                                                     "asset not found: settings"}));
}

TEST(EmbeddedAssetsTest, PlaceholderPageIsDistIndexWithTheDashboardFilledIn) {
  // The literal link checked below holds only for this origin, so a build configured for another
  // dashboard stops here with a clear cause.
  ASSERT_EQ(deployment().dashboard_origin, testing::kLoopbackDashboardOrigin);
  const auto table = embedded_assets();
  // get() returns the stored, still compressed bytes, while lookup() further down decompresses
  // them; the size comparison at the end relies on this difference.
  ASSERT_TRUE(table->get(AssetPath("/index.html")));
  EXPECT_TRUE(table->global_csp_hashes().empty());
  EXPECT_TRUE(table->page_csp_hashes().empty());

  auto served = table->lookup("/index.html");
  ASSERT_TRUE(served) << served.error().message;
  const std::string page = text_of(served->bytes);
  EXPECT_EQ(page, testing::expected_placeholder_page());
  // The link target keeps the whole origin, but the visible text is the host alone, without scheme
  // or port.
  EXPECT_NE(page.find(R"(<a href="https://127.0.0.1:47443">127.0.0.1</a>)"), std::string::npos);
  // Non-ASCII text has to survive embedding, compression and the UTF-8 step unchanged.
  EXPECT_NE(page.find("Halverd 대시보드에 연결 중…"), std::string::npos);
  EXPECT_EQ(served->mime_type, "text/html");
  // Stored compressed: smaller than what is served.
  EXPECT_LT(table->get(AssetPath("/index.html"))->size(), served->bytes.size());
}

}  // namespace
}  // namespace halverd::shell
