// plugin:log|log reads its arguments through the extractor: the page's level numbers, the
// message, and the optional members.

#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "services/log_plugin.h"

namespace halverd::bridge::testing {
namespace {

// Feeds a LogPlugin a table of argument bodies and compares each answer, as JSON text, with the
// expected one. The plugin's on_command is called directly with a hand-built Invoke, whose
// responder stores the answer in a local. Four bodies carry one fault each, so the expected
// message does not depend on which member is read first; the fifth is accepted and answers null.
TEST_F(BridgeTest, TheLogCommandReadsItsArgumentsThroughTheExtractor) {
  struct Case {
    Json body;
    std::string answer;  // JSON text
  };
  run([&] {
    services::LogPlugin plugin;
    for (const Case& c : {
             Case{{{"level", 7}, {"message", "m"}},
                  Json("invalid args `level` for command `log`: invalid value: 7, expected one "
                       "of: 1, 2, 3, 4, 5")
                      .dump()},
             Case{{{"level", "3"}, {"message", "m"}},
                  Json("invalid args `level` for command `log`: invalid type: string \"3\", "
                       "expected i64")
                      .dump()},
             Case{{{"level", 3}}, Json("command log missing required key message").dump()},
             Case{{{"level", 3}, {"message", "m"}, {"line", "x"}},
                  Json("invalid args `line` for command `log`: invalid type: string \"x\", "
                       "expected u32")
                      .dump()},
             Case{{{"level", 1},
                   {"message", "m"},
                   {"location", "app.js"},
                   {"line", 4},
                   {"keyValues", {{"k", "v"}}}},
                  "null"},
         }) {
      std::optional<InvokeResponse> answer;
      // The body is copied into the request, which is then moved away, so the failure output below
      // can still print the case's own body.
      InvokeRequest request{.command = "plugin:log|log",
                            .url = *support::Url::parse(std::string(kDashboard)),
                            .body = c.body};
      Invoke invoke("log", std::move(request), h.app->webview("main"), {},
                    Responder([&](InvokeResponse r) { answer = std::move(r); }),
                    state_of(*h.app)->channels());
      ASSERT_TRUE(plugin.on_command(invoke));
      // The answer has to arrive before on_command returns, since the lines below dereference it
      // at once.
      ASSERT_TRUE(answer);
      // An error holds a JSON value and is dumped for the comparison, while a success already
      // holds JSON text.
      if (auto* error = std::get_if<InvokeResponse::Error>(&answer->value)) {
        EXPECT_EQ(error->value.dump(), c.answer) << c.body.dump();
      } else {
        EXPECT_EQ(std::get<InvokeResponse::JsonText>(answer->value).text, c.answer)
            << c.body.dump();
      }
    }
  });
}

}  // namespace
}  // namespace halverd::bridge::testing
