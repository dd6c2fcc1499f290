// Dispatch: caller classification, the access check, routing, and the argument extractor's texts.

#include "bridge/dispatch.h"

#include <gtest/gtest.h>

#include "bridge_fixture.h"

namespace halverd::bridge::testing {
namespace {

// A command as the page names it, and the parts that route_of should split it into.
struct Routed {
  std::string command;
  bool is_plugin;
  std::string plugin;
  std::string name;
};

// The prefix is matched exactly, so "Plugin:window|x" is an application command and keeps its
// whole text. Text after a second bar is dropped: "plugin:window|start_dragging|extra" routes like
// "plugin:window|start_dragging". Without a bar the command part is empty.
TEST(Route, SplitsPluginCommandsAtTheFirstTwoBars) {
  for (const Routed& r : {
           Routed{"plugin:window|start_dragging", true, "window", "start_dragging"},
           Routed{"plugin:window|start_dragging|extra", true, "window", "start_dragging"},
           Routed{"plugin:window", true, "window", ""},
           Routed{"plugin:window|", true, "window", ""},
           Routed{"plugin:|x", true, "", "x"},
           Routed{"foo", false, "", "foo"},
           Routed{"Plugin:window|x", false, "", "Plugin:window|x"},
       }) {
    const CommandRoute route = route_of(r.command);
    // The flag is needed beside the plugin name: "plugin:|x" and "foo" both give an empty plugin
    // name, but only the first is a plugin command.
    EXPECT_EQ(route.is_plugin, r.is_plugin) << r.command;
    EXPECT_EQ(route.plugin, r.plugin) << r.command;
    EXPECT_EQ(route.command, r.name) << r.command;
  }
}

// A key that is merely the beginning of the other does not match, nor does an empty key against a
// filled one. Two empty keys do match.
TEST(Keys, MatchOnlyWhenEqual) {
  EXPECT_TRUE(keys_match("abc", "abc"));
  EXPECT_TRUE(keys_match("", ""));
  EXPECT_FALSE(keys_match("abc", "abd"));
  EXPECT_FALSE(keys_match("abc", "abcd"));
  EXPECT_FALSE(keys_match("abc", ""));
}

// One call over the custom-scheme channel from a page of the given origin; the answer's body.
class Dispatch : public BridgeTest {
 protected:
  // The command is given percent-encoded, as it stands in the request URL: %3A is the colon and
  // %7C the bar.
  std::string call(std::string command, std::string body = "{}",
                   std::string origin = std::string(kDashboard)) {
    auto r = request(std::move(command), std::move(body));
    set_header(r, "Origin", std::move(origin));
    auto answer = send(std::move(r));
    // This marker is not a JSON text, so a call left unanswered fails the comparison with an
    // expected answer.
    if (!answer) return "<no answer>";
    return body_of(*answer);
  }
};

// Each case passes through the access check and then the routing, and the answer text tells which
// of the two stopped it: "not allowed by ACL" comes from the check, "not found" from the routing.
// A command without a bar has an empty name, hence the two spaces in "Command  not found".
TEST_F(Dispatch, RoutingEdgeCases) {
  struct Case {
    std::string command;
    std::string origin;
    std::string answer;
  };
  const std::string app = "cairn://localhost";
  const std::string dashboard(kDashboard);
  run([&] {
    for (const Case& c : {
             // The access check runs before routing, so an unknown plugin is refused, from the
             // dashboard and from a local page alike.
             Case{"plugin%3Anosuchplugin%7Cx", dashboard,
                  R"("Command plugin:nosuchplugin|x not allowed by ACL")"},
             Case{"plugin%3Anosuchplugin%7Cx", app,
                  R"("Command plugin:nosuchplugin|x not allowed by ACL")"},
             // Application commands: local pages skip the check, remote ones do not.
             Case{"foo", app, R"("Command foo not found")"},
             Case{"foo", dashboard, R"("Command foo not allowed by ACL")"},
             // A granted but unknown command is named by its part after the bar.
             Case{"plugin%3Atest%7Cnope", dashboard, R"("Command nope not found")"},
             Case{"plugin%3Atest", dashboard, R"("Command  not found")"},
             Case{"plugin%3Atest%7Cecho%7Cextra", dashboard,
                  R"("command echo missing required key value")"},
             // Another origin gets no grant.
             Case{"plugin%3Atest%7Cecho", "https://127.0.0.4:47443",
                  R"("Command plugin:test|echo not allowed by ACL")"},
             // The channel fetch is not checked.
             Case{"plugin%3A__CAIRN_CHANNEL__%7Cfetch", dashboard,
                  R"("missing channel id header")"},
         }) {
      EXPECT_EQ(call(c.command, "{}", c.origin), c.answer) << c.command << " from " << c.origin;
    }
  });
}

// The check is given the command before routing trims it, so "|extra" is still there although
// routing ignores it. A local page is recorded as "local", a remote one by its URL, which gains a
// trailing slash.
TEST_F(Dispatch, TheCheckSeesTheFullCommandTheLabelsAndTheCaller) {
  run([&] {
    call("plugin%3Atest%7Cecho%7Cextra", "{}", "cairn://localhost");
    call("plugin%3Atest%7Cecho", "{}", "https://127.0.0.1:47443");
  });
  EXPECT_EQ(check->calls, (std::vector<std::string>{
                              "plugin:test|echo|extra main main local",
                              "plugin:test|echo main main https://127.0.0.1:47443/",
                          }));
}

// The byte FF cannot occur in UTF-8. Decoding turns it into the replacement character, EF BF BD,
// and the access check already sees the replaced form.
TEST_F(Dispatch, TheCommandIsPercentDecodedWithReplacement) {
  run([&] { call("plugin%3Atest%7C%FFx"); });
  ASSERT_EQ(check->calls.size(), 1u);
  EXPECT_EQ(check->calls[0], "plugin:test|\xEF\xBF\xBDx main main https://127.0.0.1:47443/");
}

// Removes the check that the fixture set. With none in place even a local page, calling a command
// that exists, is refused.
TEST_F(Dispatch, WithoutAPolicyEveryCallIsRefused) {
  ASSERT_TRUE(set_access_check(*h.app, nullptr));
  run([&] {
    EXPECT_EQ(call("plugin%3Atest%7Cecho", R"({"value":1})", "cairn://localhost"),
              R"("Command plugin:test|echo not allowed by ACL")");
  });
}

// Covers what the extractor says when a key is missing, has the wrong type or is out of range. An
// array body counts as one without the key. If several arguments are at fault, the first is
// reported: "two" with only its second argument names the first.
TEST_F(Dispatch, ArgumentErrors) {
  struct Case {
    std::string command;
    std::string body;
    std::string answer;
  };
  run([&] {
    for (const Case& c : {
             // The channel cases at the end of this list fail at three stages: a value that is no
             // string, a string without the prefix, and an id that is no 32-bit number. For the
             // last, 4294967296 is one too large.
             Case{"unnamed", R"({"x":"y"})",
                  "command unnamed has an argument with no name with a non-optional value"},
             Case{"text", R"({})", "command text missing required key text"},
             Case{"text", R"({"text":null})",
                  "invalid args `text` for command `text`: invalid type: null, expected a string"},
             Case{"text", R"({"text":5})",
                  "invalid args `text` for command `text`: invalid type: integer `5`, expected a "
                  "string"},
             Case{"text", R"([1,2])", "command text missing required key text"},
             Case{"maybe", R"({"count":-1})",
                  "invalid args `count` for command `maybe`: invalid value: integer `-1`, "
                  "expected u32"},
             Case{"kind", R"({"kind":"c"})",
                  "invalid args `kind` for command `kind`: unknown variant `c`, expected one of "
                  "`a`, `b`"},
             Case{"two", R"({"second":1})", "command two missing required key first"},
             Case{"channel", R"({"onEvent":5,"json":[],"bytes":[]})",
                  "invalid channel value `5`, expected a string in the `__CHANNEL__:ID` format"},
             Case{"channel", R"({"onEvent":"5","json":[],"bytes":[]})", "invalid channel string"},
             Case{"channel", R"({"onEvent":"__CHANNEL__:x","json":[],"bytes":[]})",
                  "invalid channel ID"},
             Case{"channel", R"({"onEvent":"__CHANNEL__:4294967296","json":[],"bytes":[]})",
                  "invalid channel ID"},
             Case{"channel", R"({"onEvent":"__CHANNEL__:-1","json":[],"bytes":[]})",
                  "invalid channel ID"},
         }) {
      // The table holds plain texts, while the answer is a JSON string. Dumping the expected text
      // adds the same quotes and escapes.
      EXPECT_EQ(call("plugin%3Atest%7C" + c.command, c.body), Json(c.answer).dump())
          << c.command << " " << c.body;
    }
  });
}

// For an optional count, a missing key and an explicit null have the same result, while a number
// is passed on. An optional channel may be left out as well, and its id may carry a plus sign.
TEST_F(Dispatch, OptionalArgumentsMayBeMissingOrNull) {
  run([&] {
    EXPECT_EQ(call("plugin%3Atest%7Cmaybe", R"({})"), R"("absent")");
    EXPECT_EQ(call("plugin%3Atest%7Cmaybe", R"({"count":null})"), R"("absent")");
    EXPECT_EQ(call("plugin%3Atest%7Cmaybe", R"({"count":3})"), "3");
    EXPECT_EQ(call("plugin%3Atest%7Coptional_channel", R"({})"), "false");
    EXPECT_EQ(call("plugin%3Atest%7Coptional_channel", R"({"onEvent":"__CHANNEL__:+7"})"), "true");
  });
}

TEST_F(Dispatch, AnEmptyJsonBodyIsAnEmptyObject) {
  // The same answer as for "{}" in the test above, so the empty text was not reported as broken
  // JSON.
  run([&] { EXPECT_EQ(call("plugin%3Atest%7Cmaybe", ""), R"("absent")"); });
}

// The Content-Type header and not the look of the body decides how a payload is read. The same
// JSON-looking text is refused by a command that wants a named argument and returned unchanged by
// one that takes bytes.
TEST_F(Dispatch, ABodyWithoutContentTypeIsBytes) {
  run([&] {
    auto r = request("plugin%3Atest%7Ctext", R"({"text":"x"})");
    remove_header(r, "Content-Type");
    auto answer = send(std::move(r));
    ASSERT_TRUE(answer);
    EXPECT_EQ(header_of(*answer, "Cairn-Response"), "error");
    EXPECT_EQ(body_of(*answer),
              Json("command text expected a value for key text but the IPC call used a bytes "
                   "payload")
                  .dump());

    auto raw = request("plugin%3Atest%7Cbytes", R"({"text":"x"})");
    remove_header(raw, "Content-Type");
    auto echoed = send(std::move(raw));
    ASSERT_TRUE(echoed);
    EXPECT_EQ(body_of(*echoed), R"({"text":"x"})");
  });
}

// The body claims another webview, but the command gets its caller's details from the call itself,
// so the answer still says "main".
TEST_F(Dispatch, CallerArgumentsComeFromTheCall) {
  run([&] {
    EXPECT_EQ(Json::parse(call("plugin%3Atest%7Ccaller", R"({"webview":"other"})")),
              (Json{{"webview", "main"},
                    {"window", "main"},
                    {"app", "com.brenmoor.halverd.test"},
                    {"command", "plugin:test|caller"},
                    {"url", "https://127.0.0.1:47443/"}}));
  });
}

}  // namespace
}  // namespace halverd::bridge::testing
