// plugin:resources|close through the caller's three tables.

#include <gtest/gtest.h>

#include "page_call_fixture.h"
#include "shell/app.h"
#include "shell/window.h"

namespace halverd::services {
namespace {

using testing::Answer;

// Bumps a counter the test holds too. The count sits behind its own shared pointer, so it can
// still be read once the tables have dropped the resource, and resources given the same counter
// add up their closes.
class Counted final : public shell::Resource {
 public:
  explicit Counted(std::shared_ptr<int> closes) : closes_(std::move(closes)) {}
  std::string_view name() const override { return "counted"; }
  void close() override { ++*closes_; }

 private:
  std::shared_ptr<int> closes_;
};

class ResourcesClose : public testing::PageCallTest {};

// Puts one resource in the webview's table, one in its window's and one in the app's, then closes
// the three with nothing but their ids. The page doesn't say which table holds an id, so the
// command has to look beyond the webview's own.
TEST_F(ResourcesClose, FallsThroughWebviewWindowAndApplication) {
  start();
  auto closes = std::make_shared<int>(0);
  shell::ResourceId in_webview = 0, in_window = 0, in_app = 0;
  std::vector<std::shared_ptr<Answer>> first, second;
  std::size_t left = 0;
  run_steps({
      [&] {
        auto webview = h.app->webview("main");
        in_webview = webview->resources().add(std::make_shared<Counted>(closes));
        in_window = webview->window()->resources().add(std::make_shared<Counted>(closes));
        in_app = h.app->resources().add(std::make_shared<Counted>(closes));
        for (auto rid : {in_webview, in_window, in_app}) {
          first.push_back(call("plugin:resources|close", {{"rid", rid}}));
        }
      },
      [&] {
        auto webview = h.app->webview("main");
        // Measured before the second round of calls, so a zero is due to the first round alone.
        left = webview->resources().size() + webview->window()->resources().size() +
               h.app->resources().size();
        for (auto rid : {in_webview, in_window, in_app}) {
          second.push_back(call("plugin:resources|close", {{"rid", rid}}));
        }
      },
  });
  for (const auto& answer : first) EXPECT_EQ(answer->value(), nullptr);
  // Read after both rounds: a repeated close that reached a resource would push this above 3.
  EXPECT_EQ(*closes, 3);
  EXPECT_EQ(left, 0u);
  // Gone for good: the error names the id, and nothing is closed twice.
  const shell::ResourceId rids[] = {in_webview, in_window, in_app};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(second[i]->error(), fmt::format("The resource id {} is invalid.", rids[i]));
  }
}

// An absent key and an unusable value have different texts; -1 is an integer but lies below the
// range of u32.
TEST_F(ResourcesClose, ArgumentErrors) {
  start();
  std::shared_ptr<Answer> missing, negative;
  run([&] {
    missing = call("plugin:resources|close");
    negative = call("plugin:resources|close", {{"rid", -1}});
  });
  EXPECT_EQ(missing->error(), "command close missing required key rid");
  EXPECT_EQ(negative->error(),
            "invalid args `rid` for command `close`: invalid value: integer `-1`, expected u32");
}

}  // namespace
}  // namespace halverd::services
