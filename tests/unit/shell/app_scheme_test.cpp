#include "shell/app_scheme.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "placeholder_page.h"
#include "testing/log_capture.h"

namespace halverd::shell {
namespace {

using testing::LogCapture;

// Pairs the response with the thread that called the responder, which a test could not find out
// once the answer has crossed back through the future.
struct Answer {
  platform::SchemeResponse response;
  std::thread::id thread;
};

// Sends one request through the handler and waits for the responder's one answer.
Answer request(const platform::SchemeHandler& handler, std::string url) {
  // Lives in this stack frame and is captured by reference below, so the function may not return
  // until the responder has run.
  std::promise<Answer> promise;
  auto answered = promise.get_future();
  // Runs on the answering thread, so the id has to be taken inside the callback and not after the
  // wait.
  platform::SchemeResponder responder([&promise](platform::SchemeResponse response) {
    promise.set_value({std::move(response), std::this_thread::get_id()});
  });
  platform::SchemeRequest get;
  get.method = "GET";
  get.url = std::move(url);
  handler(std::move(get), responder);
  // A guard against a handler that never answers, not a speed check.
  if (answered.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    std::abort();  // the responder still refers to the promise
  }
  return answered.get();
}

// Returns the first header whose name matches exactly, including letter case, or nullopt. An
// absent header therefore differs from one that is present with an empty value.
std::optional<std::string> header(const platform::SchemeResponse& response,
                                  const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string body(const platform::SchemeResponse& response) {
  return {response.body.begin(), response.body.end()};
}

// Lists the messages for a path that falls through to the root page, in the order of the tries.
// For "settings" these are settings.html, settings/index.html and index.html.
std::vector<std::string> fallbacks(const std::string& path) {
  return {"Asset `" + path + "` not found; fallback to " + path + ".html",
          "Asset `" + path + "` not found; fallback to " + path + "/index.html",
          "Asset `" + path + "` not found; fallback to index.html"};
}

struct SchemeCase {
  std::string name;
  std::string url;
  std::string content_type;
  std::vector<std::string> debug;
};
// GoogleTest finds this by argument-dependent lookup and prints the short case name in place of
// the struct's raw bytes.
void PrintTo(const SchemeCase& c, std::ostream* os) {
  *os << c.name;
}

class AppSchemeCases : public ::testing::TestWithParam<SchemeCase> {};

// Every request below ends at the placeholder page, which is the table's only file.
TEST_P(AppSchemeCases, AnswersWithThePlaceholderPage) {
  const auto& c = GetParam();
  const std::string origin = testing::kLoopbackDashboardOrigin;
  const auto handler = make_app_scheme_handler(embedded_assets(), origin);
  // Has to exist before the request is sent, or the fallback messages would be missed.
  LogCapture logs;

  const auto answer = request(handler, c.url);

  EXPECT_NE(answer.thread, std::this_thread::get_id()) << "answered on the engine's thread";
  EXPECT_EQ(answer.response.status, 200);
  EXPECT_EQ(header(answer.response, "Content-Type"), c.content_type);
  EXPECT_EQ(header(answer.response, "Access-Control-Allow-Origin"), origin);
  EXPECT_EQ(header(answer.response, "Content-Security-Policy"), std::nullopt);
  EXPECT_EQ(body(answer.response), testing::expected_placeholder_page());
  // Compares the whole list, so a path that hits directly must log nothing and a missing one must
  // log its three tries in order.
  EXPECT_EQ(logs.messages(log::target::kAssets), c.debug);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppSchemeCases,
    ::testing::Values(
        SchemeCase{"root", "cairn://localhost/", "text/html", {}},
        SchemeCase{"empty_path", "cairn://localhost", "text/html", {}},
        SchemeCase{"index", "cairn://localhost/index.html", "text/html", {}},
        SchemeCase{"path_without_extension", "cairn://localhost/settings", "text/html",
                   fallbacks("settings")},
        SchemeCase{"missing_js_is_sniffed_html", "cairn://localhost/x.js", "text/html",
                   fallbacks("x.js")},
        SchemeCase{"missing_svg_typed_by_extension", "cairn://localhost/x.svg", "image/svg+xml",
                   fallbacks("x.svg")},
        SchemeCase{"query_ignored", "cairn://localhost/index.html?tab=2", "text/html", {}},
        SchemeCase{"fragment_ignored", "cairn://localhost/index.html#top", "text/html", {}},
        SchemeCase{"cut_at_first_of_either", "cairn://localhost/index.html#a?b=1", "text/html", {}},
        SchemeCase{"percent_encoded_dot", "cairn://localhost/index%2Ehtml", "text/html", {}},
        SchemeCase{"other_origin_is_the_root", "https://127.0.0.1:47443/x.svg", "text/html", {}},
        SchemeCase{"other_host_is_the_root", "cairn://example/settings", "text/html", {}}),
    [](const auto& info) { return info.param.name; });

TEST(AppSchemeTest, AllowsTheOriginOfEachWebview) {
  // One table serves three handlers; only the origin given to each handler differs, and it is
  // echoed unchanged, even when it is "null".
  const auto table = embedded_assets();
  for (const std::string origin : {"https://127.0.0.1:47443", "cairn://localhost", "null"}) {
    const auto answer = request(make_app_scheme_handler(table, origin), "cairn://localhost/");
    EXPECT_EQ(header(answer.response, "Access-Control-Allow-Origin"), origin);
  }
}

TEST(AppSchemeTest, MissingAssetIsA500WithTheErrorText) {
  const std::string origin = testing::kLoopbackDashboardOrigin;
  // An empty table lacks index.html too, so the last fallback has nothing to serve and the lookup
  // fails.
  const auto handler = make_app_scheme_handler(std::make_shared<const AssetTable>(), origin);
  LogCapture logs;

  const auto answer = request(handler, "cairn://localhost/");

  EXPECT_EQ(answer.response.status, 500);
  EXPECT_EQ(header(answer.response, "Content-Type"), "text/plain");
  EXPECT_EQ(header(answer.response, "Access-Control-Allow-Origin"), origin);
  EXPECT_EQ(body(answer.response), "asset not found: index.html");
  // Only the last record is compared, which leaves room for debug messages logged ahead of the
  // error.
  EXPECT_EQ(
      logs.records(log::target::kAssets).back(),
      (testing::CapturedRecord{log::Level::Error, "cairn_assets", "asset not found: index.html"}));
}

}  // namespace
}  // namespace halverd::shell
