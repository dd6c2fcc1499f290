// Closing resources through the caller's tables.

#include "bridge/resources.h"

#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "shell/app.h"
#include "shell/window.h"

namespace halverd::bridge::testing {
namespace {

// Counts how often it is closed, through a pointer it does not own. The int must outlive the
// resource, which a table may still hold by shared pointer.
class Counted final : public shell::Resource {
 public:
  explicit Counted(int* closes) : closes_(closes) {}
  std::string_view name() const override { return "counted"; }
  void close() override { ++*closes_; }

 private:
  int* closes_;
};

TEST_F(BridgeTest, ClosingLooksInTheWebviewThenTheWindowThenTheApplication) {
  run([&] {
    auto webview = h.app->webview("main");
    int closes = 0;
    const auto in_webview = webview->resources().add(std::make_shared<Counted>(&closes));
    const auto in_window = webview->window()->resources().add(std::make_shared<Counted>(&closes));
    const auto in_app = h.app->resources().add(std::make_shared<Counted>(&closes));
    // Each close goes through the webview, though two of the resources sit in the tables of its
    // window and of the application. A count of 3 shows that each was closed once.
    for (auto rid : {in_webview, in_window, in_app}) EXPECT_TRUE(close_resource(*webview, rid));
    EXPECT_EQ(closes, 3);

    // A closed rid is gone for good.
    auto again = close_resource(*webview, in_window);
    // error() may be read only on a failed result, so the test stops here if the close succeeded.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, fmt::format("The resource id {} is invalid.", in_window));
    EXPECT_EQ(closes, 3);
  });
}

}  // namespace
}  // namespace halverd::bridge::testing
