// The post-message channel: parsing the posted object, answering through runCallback, and the
// JSON.parse form of long results.

#include "bridge/post_message.h"

#include <gtest/gtest.h>

#include "bridge/dispatch.h"
#include "bridge/js.h"
#include "bridge_fixture.h"

namespace halverd::bridge::testing {
namespace {

// Posting and reading are separate steps: the first step posts both calls, the second reads what
// was evaluated. A success goes to callback id 11 and a rejection to id 22, so the id alone tells
// the two outcomes apart.
TEST_F(BridgeTest, APostedCallIsAnsweredThroughRunCallback) {
  run_steps({
      [&] {
        post(call_object("plugin:test|echo", {{"value", {{"a", 1}}}}));
        post(call_object("plugin:test|reject", Json::object()));
      },
      [&] {
        EXPECT_EQ(scripts(), (std::vector<std::string>{
                                 R"(window.__CAIRN__.runCallback(11, {"a":1}))",
                                 R"(window.__CAIRN__.runCallback(22, {"code":7}))",
                             }));
      },
  });
}

TEST_F(BridgeTest, BytesTravelAsBytesBothWays) {
  run_steps({
      [&] {
        // Bytes posted beside the text are the payload; the text's own payload member is not.
        page().post_message(call_object("plugin:test|bytes", nullptr).dump(), std::nullopt,
                            std::nullopt, std::vector<std::uint8_t>{0, 7, 255});
        // echo looks up a key named value, which a bytes payload cannot hold, so this call has to
        // fail through the error id 22. One byte is enough to make the payload count as bytes.
        page().post_message(call_object("plugin:test|echo", nullptr).dump(), std::nullopt,
                            std::nullopt, std::vector<std::uint8_t>{1});
      },
      [&] {
        // Bytes reach the page as base64 inside a script that rebuilds an ArrayBuffer. The bytes
        // 0, 7, 255 are the bits 000000 000000 011111 111111, which base64 writes as A, A, f and
        // /, without padding because three bytes fill four characters.
        const std::string buffer =
            "(function (s) { const a = new Uint8Array(s.length); for (let i = 0; i < s.length; "
            "i++) a[i] = s.charCodeAt(i); return a.buffer })(atob('AAf/'))";
        EXPECT_EQ(scripts(),
                  (std::vector<std::string>{
                      "window.__CAIRN__.runCallback(11, " + buffer + ")",
                      R"(window.__CAIRN__.runCallback(22, "command echo expected a value for key )"
                      R"(value but the IPC call used a bytes payload"))",
                  }));
        // With no bytes the literal is empty, but atob must stand at the same offset as in the
        // full script. buffer surely contains the text searched for, so the right side is a real
        // position and two failed searches cannot pass as equal.
        EXPECT_EQ(bytes_to_array_buffer({}).find("atob('')"), buffer.find("atob('"));
      },
  });
}

TEST_F(BridgeTest, UnparsableMessagesAreReportedInThePageConsole) {
  struct Case {
    std::string message;
    std::string expected;  // the console.error argument
  };
  const std::string key = h.app->invoke_key();
  // Each message breaks one rule, and the expected text names it. The callback -1 is valid JSON
  // but does not fit an unsigned id. In the raw string, \n is a JSON escape, so the header value
  // holds a real newline once parsed. The lone brace fails at byte 1 because the text ends right
  // after its single byte, where a member name was due.
  std::vector<Case> cases = {
      {R"({"cmd":"plugin:test|echo","callback":1,"error":2,"payload":{}})",
       "missing field `__CAIRN_INVOKE_KEY__`"},
      {R"({"callback":1,"error":2,"payload":{},"__CAIRN_INVOKE_KEY__":"k"})",
       "missing field `cmd`"},
      {R"({"cmd":"x","callback":-1,"error":2,"payload":{},"__CAIRN_INVOKE_KEY__":"k"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"cmd":"x","callback":1,"error":2,"payload":{},"options":{"headers":{"bad name":"v"}},"__CAIRN_INVOKE_KEY__":"k"})",
       "invalid header `bad name` `v`"},
      {R"({"cmd":"x","callback":1,"error":2,"payload":{},"options":{"headers":{"a":"v\n"}},"__CAIRN_INVOKE_KEY__":"k"})",
       "invalid header `a` `v\n`"},
      {"[1]", "invalid type: sequence, expected struct Message"},
      {"{", "invalid JSON at byte 1: Missing a name for object member."},
  };
  run_steps({
      [&] {
        for (const auto& c : cases) page().post_message(c.message);
      },
      [&] {
        const auto evaluated = scripts();
        // Stops the step on a wrong count, so that the loop below cannot index past the end of
        // evaluated. Equal counts also mean one report for each message.
        ASSERT_EQ(evaluated.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
          // The message is dumped as a JSON string, which quotes it and escapes what would break
          // the script. The real newline in the header case thus appears as \n in the evaluated
          // text.
          EXPECT_EQ(evaluated[i], "console.error(" + Json(cases[i].expected).dump() + ")");
        }
      },
  });
}

// A call with the wrong key leaves its trace on stderr alone. Neither runCallback nor
// console.error may be evaluated, which is why the last step wants no scripts at all.
TEST_F(BridgeTest, AStalePostedKeyGetsNoAnswer) {
  run_steps({
      [&] {
        Json call = call_object("plugin:test|echo", {{"value", 1}});
        // The key is replaced after the call is built, so everything else about the call stays
        // valid and the key is the sole reason for the refusal.
        call["__CAIRN_INVOKE_KEY__"] = "0123456789abcdefghij";
        ::testing::internal::CaptureStderr();
        // The capture ends right after this call, so the warning has to be written before post
        // returns. A warning written in a later step would be missed.
        post(call);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("wrong invoke key"),
                  std::string::npos);
      },
      [&] { EXPECT_TRUE(scripts().empty()); },
  });
}

TEST_F(BridgeTest, PostedTextNestedDeeperThanTheBoundIsReportedInTheConsole) {
  // A call whose payload's "value" nests arrays so that the whole text nests `depth` levels.
  auto text = [&](std::size_t depth) {
    // The message object and the payload object are the first two levels, so the arrays supply
    // depth - 2. For 128 that is 126 opening and 126 closing brackets. The subtraction is
    // unsigned, so depth must be at least 2.
    return R"({"cmd":"plugin:test|echo","callback":11,"error":22,"payload":{"value":)" +
           std::string(depth - 2, '[') + std::string(depth - 2, ']') +
           R"(},"options":null,"__CAIRN_INVOKE_KEY__":")" + h.app->invoke_key() + R"("})";
  };
  // A refused text is not answered through its error id 22: it is reported with console.error,
  // like other messages that do not parse.
  const std::string refused =
      R"(console.error("the JSON text is nested more than 128 levels deep"))";
  run_steps({
      [&] {
        // 128 is the deepest text accepted and 129 the first one refused. 200000 checks that a
        // text far beyond the bound gets the same plain refusal. The ordinary call after them
        // shows that the channel still works.
        for (std::size_t depth : {128u, 129u, 200000u}) page().post_message(text(depth));
        post(call_object("plugin:test|echo", {{"value", 1}}));
      },
      [&] {
        // The answers come in posting order. The first echoes the 126 nested arrays without the
        // two objects that surrounded them.
        EXPECT_EQ(scripts(), (std::vector<std::string>{
                                 "window.__CAIRN__.runCallback(11, " + std::string(126, '[') +
                                     std::string(126, ']') + ")",
                                 refused,
                                 refused,
                                 "window.__CAIRN__.runCallback(11, 1)",
                             }));
      },
  });
}

TEST_F(BridgeTest, APostedCallIsJudgedByTheFrameThatPostedIt) {
  // The top frame shows the dashboard; a frame inside it on another host holds the key.
  run_steps({
      [&] {
        // Both posts use the same text with the same key, so the frame's URL is the one difference
        // that can explain the two answers.
        const std::string call = call_object("plugin:test|echo", {{"value", 1}}).dump();
        page().post_message(call, "https://127.0.0.4:47443/frame");
        page().post_message(call, "https://127.0.0.1:47443/frame");
      },
      [&] {
        EXPECT_EQ(
            scripts(),
            (std::vector<std::string>{
                R"(window.__CAIRN__.runCallback(22, "Command plugin:test|echo not allowed by ACL"))",
                "window.__CAIRN__.runCallback(11, 1)",
            }));
      },
  });
  // The refused call is recorded too: it was refused by the check itself, which was given the URL
  // of the posting frame and not that of the top frame.
  EXPECT_EQ(check->calls, (std::vector<std::string>{
                              "plugin:test|echo main main https://127.0.0.4:47443/frame",
                              "plugin:test|echo main main https://127.0.0.1:47443/frame",
                          }));
}

// A document's origin decides, as it does on the custom scheme, where an opaque one sends
// "Origin: null": a sandboxed document on the dashboard's URL, or one whose origin is not its
// URL's, is refused before any grant is looked at.
TEST_F(BridgeTest, APostedCallIsRefusedWhenTheFramesOriginIsOpaqueOrNotItsUrls) {
  struct Case {
    std::string url, origin;
    std::string answer;  // the runCallback arguments
  };
  // The refusals reach the page as JSON strings, so the constants are dumped to gain the quotes
  // that the runCallback argument has.
  const std::string opaque = Json(std::string(kOriginNotAUrl)).dump();
  const std::string foreign = Json(std::string(kOriginNotTheUrls)).dump();
  // An origin must match scheme, host and port. In the third row the missing port means 443 for
  // https, which is not 47443. about:blank has an opaque origin of its own, so no real origin
  // matches it. For the data: row both sides are "null", and the call is still refused: opaque
  // origins do not count as equal.
  const std::vector<Case> cases = {
      {"https://127.0.0.1:47443/uploads/42/report.html", "null", "22, " + opaque},
      {"https://127.0.0.1:47443/", "https://127.0.0.4:47443", "22, " + foreign},
      {"https://127.0.0.1:47443/", "https://127.0.0.1", "22, " + foreign},
      {"about:blank", "https://127.0.0.1:47443", "22, " + foreign},
      {"data:text/html,x", "null", "22, " + opaque},
      // The frame's own origin: judged by its URL.
      {"https://127.0.0.1:47443/app?x#y", "https://127.0.0.1:47443", "11, 1"},
      {"cairn://localhost/index.html", "cairn://localhost", "11, 1"},
  };
  const std::string call = call_object("plugin:test|echo", {{"value", 1}}).dump();
  run_steps({
      [&] {
        // The call text stays the same in each round, so the answers differ just by URL and
        // origin.
        for (const auto& c : cases) page().post_message(call, c.url, c.origin);
      },
      [&] {
        const auto evaluated = scripts();
        // Guards the indexing below, which pairs each answer with its case by position.
        ASSERT_EQ(evaluated.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
          EXPECT_EQ(evaluated[i], "window.__CAIRN__.runCallback(" + cases[i].answer + ")")
              << cases[i].url << " " << cases[i].origin;
        }
      },
  });
  // Seven calls were posted but two records exist: the five refused for their origin did not get
  // as far as the check. The page on the application's own scheme is recorded as local instead of
  // by its URL.
  EXPECT_EQ(check->calls, (std::vector<std::string>{
                              "plugin:test|echo main main https://127.0.0.1:47443/app?x#y",
                              "plugin:test|echo main main local",
                          }));
}

// The refusal is evaluated in the top frame, so a frame without the key gets none.
TEST_F(BridgeTest, AnOpaqueOriginWithoutTheKeyGetsNoAnswer) {
  run_steps({
      [&] {
        // This call has two faults, a wrong key and an opaque origin. The stderr text and the
        // empty script list show that the key is judged first. Were the origin judged first, its
        // refusal would be evaluated in the top frame, for a caller that did not prove it holds
        // the key.
        Json call = call_object("plugin:test|echo", {{"value", 1}});
        call["__CAIRN_INVOKE_KEY__"] = "0123456789abcdefghij";
        ::testing::internal::CaptureStderr();
        page().post_message(call.dump(), "about:srcdoc", "null");
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("wrong invoke key"),
                  std::string::npos);
      },
      [&] { EXPECT_TRUE(scripts().empty()); },
  });
}

TEST(DocumentOrigin, IsTheEnginesOriginOfTheUrl) {
  // A default port is dropped, so https with :443 loses it, while any other port stays. A blob:
  // URL takes the origin of the URL inside it. Custom schemes keep their scheme, host and port.
  // URLs without such an origin, and text that is no URL, give the string "null".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://127.0.0.1:47443/a?b#c", "https://127.0.0.1:47443"},
      {"https://app.halverd.io:443/", "https://app.halverd.io"},
      {"blob:https://app.halverd.io/0b1e", "https://app.halverd.io"},
      {"cairn://localhost/index.html", "cairn://localhost"},
      {"x-app://host:8/p", "x-app://host:8"},
      {"about:blank", "null"},
      {"data:text/html,x", "null"},
      {"file:///etc/passwd", "null"},
      {"javascript:1", "null"},
      {"not a url", "null"},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(platform::document_origin(url), origin) << url;
}

TEST_F(BridgeTest, APostedCallIsCheckedWithTheFramesFullUrl) {
  // The navigation has a step of its own, so that the call in the next step is posted from the new
  // URL.
  run_steps({
      [&] { page().navigate("https://127.0.0.1:47443/app/x?y#z"); },
      [&] {
        post(call_object("plugin:test|echo", {{"value", 1}}));
        auto r = request("plugin%3Atest%7Cecho", R"({"value":1})");
        send(std::move(r));
      },
  });
  // A posted call is checked with the path, query and fragment of its frame. The custom-scheme
  // call is checked with the bare origin and a root path, since an Origin header carries no more
  // than that.
  EXPECT_EQ(check->calls, (std::vector<std::string>{
                              "plugin:test|echo main main https://127.0.0.1:47443/app/x?y#z",
                              "plugin:test|echo main main https://127.0.0.1:47443/",
                          }));
}

TEST_F(BridgeTest, OptionHeadersReachTheCommand) {
  run_steps({
      [&] {
        Json call = call_object("plugin:__CAIRN_CHANNEL__|fetch", nullptr);
        // The id is above 2147483647, the largest signed 32-bit number, but still fits an unsigned
        // one. The expected "data not found" is the command's own answer, so the call got through
        // with its options.
        call["options"] = {{"headers", {{"Cairn-Channel-Id", "4000000000"}}},
                           {"customProtocolIpcBlocked", true}};
        post(call);
      },
      [&] {
        EXPECT_EQ(
            scripts(),
            (std::vector<std::string>{R"(window.__CAIRN__.runCallback(22, "data not found"))"}));
      },
  });
}

TEST(JsonValueExpression, LongObjectsAndArraysGoThroughJsonParse) {
  // The filler alone is as long as the threshold, so whatever is wrapped around it makes a text
  // longer than that.
  const std::string filler(kJsonParseThreshold, 'a');
  // The JSON text holds two backslashes and an apostrophe. Inside the single-quoted script literal
  // each backslash is doubled, giving four, and the apostrophe gets a backslash of its own.
  // Without this JSON.parse would see a different text or the literal would end early.
  const std::string object = R"({"k":")" + filler + R"(\\ it's"})";
  EXPECT_EQ(json_value_expression(object), R"(JSON.parse('{"k":")" + filler + R"(\\\\ it\'s"}'))");
  const std::string array = "[\"" + filler + "\"]";
  EXPECT_EQ(json_value_expression(array), "JSON.parse('" + array + "')");

  // At the threshold, and for other values, the text is written as it is.
  const std::string at_threshold = "[\"" + std::string(kJsonParseThreshold - 4, 'a') + "\"]";
  ASSERT_EQ(at_threshold.size(), kJsonParseThreshold);
  EXPECT_EQ(json_value_expression(at_threshold), at_threshold);
  // This text is two characters over the threshold but is a string, and length alone does not
  // bring in JSON.parse.
  const std::string string = "\"" + filler + "\"";
  EXPECT_EQ(json_value_expression(string), string);

  // A literal that would reach the engine's string limit is not built.
  const std::size_t literal = array.size() + 2;
  EXPECT_EQ(json_value_expression(array, literal), array);
  EXPECT_EQ(json_value_expression(array, literal + 1), "JSON.parse('" + array + "')");
  EXPECT_EQ(kMaxStringLiteral, (std::size_t{1} << 30) - 2);
}

TEST_F(BridgeTest, ALongResultIsHandedToJsonParse) {
  const std::string value(kJsonParseThreshold, 'q');
  run_steps({
      [&] {
        // The apostrophe after the long value makes the escaping visible in the evaluated script:
        // it has to arrive as \' inside the literal.
        post(call_object("plugin:test|echo", {{"value", {{"v", value + "'"}}}}));
      },
      [&] {
        EXPECT_EQ(scripts().back(),
                  "window.__CAIRN__.runCallback(11, JSON.parse('{\"v\":\"" + value + "\\'\"}'))");
      },
  });
}

}  // namespace
}  // namespace halverd::bridge::testing
