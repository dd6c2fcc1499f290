// The call channel: a call's head and payload apart, bytes as bytes, answers through the reply,
// and the checks every channel makes.

#include "bridge/page_call.h"

#include <gtest/gtest.h>

#include "bridge/dispatch.h"
#include "bridge_fixture.h"

namespace halverd::bridge::testing {
namespace {

using platform::CallAnswer;

// What a call got: nothing yet, or the answer.
struct Answered {
  // Empty until the reply runs, so a call that was dropped can be told from one that was answered
  // with an error.
  std::optional<CallAnswer> answer;
  std::string text() const {
    if (!answer) return "<none>";
    if (auto* t = std::get_if<std::string>(&answer->value))
      return (answer->ok ? "ok " : "error ") + *t;
    const auto& b = std::get<std::vector<std::uint8_t>>(answer->value);
    std::string out = answer->ok ? "ok bytes" : "error bytes";
    for (auto c : b) out += " " + std::to_string(c);
    return out;
  }
};

class PageCallTest : public BridgeTest {
 protected:
  // Builds the head alone; the payload travels as a separate argument of page_call. Without a key
  // the app's current one is used, so a test passes a key only when it wants a wrong one.
  std::string head(std::string command, std::optional<std::string> key = std::nullopt) const {
    return Json{{"cmd", std::move(command)},
                {"callback", 11},
                {"error", 22},
                {"options", Json::object()},
                {"__CAIRN_INVOKE_KEY__", key.value_or(h.app->invoke_key())}}
        .dump();
  }
  // Sends JSON text down the same path as bytes, with is_bytes false to have it read as JSON. The
  // text is not checked here, so a test can pass an empty or broken payload on purpose.
  std::shared_ptr<Answered> call(std::string text, std::string json_payload,
                                 std::optional<std::string> origin = std::nullopt) {
    return call_bytes(std::move(text), {json_payload.begin(), json_payload.end()}, false,
                      std::move(origin));
  }
  std::shared_ptr<Answered> call_bytes(std::string text, std::vector<std::uint8_t> payload,
                                       bool is_bytes = true,
                                       std::optional<std::string> origin = std::nullopt) {
    // Shared with the reply, which may run in a later step, after this method has returned; the
    // copy held by the lambda keeps the record alive until then.
    auto answered = std::make_shared<Answered>();
    // True means only that the channel took the call. It is expected even for calls with a wrong
    // key, whose reply never runs.
    EXPECT_TRUE(page().page_call(
        std::move(text), std::move(payload), is_bytes,
        [answered](CallAnswer a) { answered->answer = std::move(a); }, std::move(origin)));
    return answered;
  }
};

TEST_F(PageCallTest, CallsAreAnsweredThroughTheReplyWithoutAScript) {
  // Declared outside the steps because the first one fills it and the second one reads it, once
  // the answers have had time to arrive.
  std::vector<std::pair<std::shared_ptr<Answered>, std::string>> cases;
  run_steps({
      [&] {
        // A braced list is evaluated from left to right, so the calls go out in the order written
        // and the echo call is the first to be made. The check on the first recorded call below
        // depends on that.
        cases = {
            {call(head("plugin:test|echo"), R"({"value":{"a":[1,"x"]}})"), R"(ok {"a":[1,"x"]})"},
            // Bytes stay bytes both ways, and a bytes payload is no named argument.
            {call_bytes(head("plugin:test|bytes"), {0, 7, 255}), "ok bytes 0 7 255"},
            {call_bytes(head("plugin:test|echo"), {1}),
             "error \"command echo expected a value for key value but the IPC call used a bytes "
             "payload\""},
            {call(head("plugin:test|reject"), "{}"), R"(error {"code":7})"},
            {call(head("plugin:test|secret"), "{}"),
             R"(error "Command plugin:test|secret not allowed by ACL")"},
            // Faults of the call itself are answered, not dropped.
            {call(head("plugin:test|echo"), ""), R"(error "missing field `payload`")"},
            {call(head("plugin:test|echo"), "{"),
             R"(error "invalid JSON at byte 1: Missing a name for object member.")"},
            {call(R"({"cmd":"x"})", "{}"), R"(error "missing field `callback`")"},
            {call(head("plugin:test|echo"), std::string(200, '[') + std::string(200, ']')),
             R"(error "the JSON text is nested more than 128 levels deep")"},
            // The calling document's origin, as on every channel.
            {call(head("plugin:test|echo"), R"({"value":1})", "null"),
             R"(error "Origin header is not a valid URL")"},
            {call(head("plugin:test|echo"), R"({"value":1})", "https://127.0.0.4:47443"),
             R"(error "the calling document's origin is not that of its URL")"},
        };
      },
      [&] {
        for (const auto& [answered, expected] : cases) {
          EXPECT_TRUE(answered->text().starts_with(expected)) << answered->text();
        }
        // Nothing was evaluated in the page for any of them.
        EXPECT_TRUE(scripts().empty());
        // Checked with the frame's full URL.
        ASSERT_FALSE(check->calls.empty());
        EXPECT_EQ(check->calls.front(), "plugin:test|echo main main https://127.0.0.1:47443/");
      },
  });
}

// Both calls are well formed apart from the key, or from the key and the origin, so silence can be
// put down to the key.
TEST_F(PageCallTest, AWrongKeyGetsNoAnswerAtAll) {
  std::shared_ptr<Answered> stale, refused_origin;
  run_steps({
      [&] {
        // Any string other than the app's own key would do. The payload is one that echo accepts,
        // which leaves the key as the only reason for the silence.
        stale = call(head("plugin:test|echo", "0123456789abcdefghij"), R"({"value":1})");
        // A refusal of the origin is given only to a call that holds the key.
        refused_origin = call(head("plugin:test|echo", "0123456789abcdefghij"), "{}", "null");
      },
      [&] {
        EXPECT_FALSE(stale->answer);
        // With the right key the origin "null" earns an error answer, as the test above shows.
        // Silence here means the key is looked at before the origin is reported on.
        EXPECT_FALSE(refused_origin->answer);
        EXPECT_TRUE(check->calls.empty());
      },
  });
}

// Covers both kinds of payload, since JSON text and raw bytes have to meet the same limit.
TEST_F(PageCallTest, APayloadPastTheCeilingIsRefusedUnread) {
  std::shared_ptr<Answered> json, bytes;
  run_steps({
      [&] {
        // Set before the calls are made, so that it already applies to them.
        state_of(*h.app)->set_max_payload_bytes(16);
        // The payload is 22 bytes: 12 for the braces, key and quotes, and 10 for the digits.
        json = call(head("plugin:test|echo"), R"({"value":"0123456789"})");
        // One byte more than the limit of 16.
        bytes = call_bytes(head("plugin:test|bytes"), std::vector<std::uint8_t>(17));
      },
      [&] {
        const std::string refused =
            R"(error "the call's payload is larger than the 16 bytes a call may carry")";
        EXPECT_EQ(json->text(), refused);
        EXPECT_EQ(bytes->text(), refused);
        // Neither command got as far as the permission check, so the size is judged before
        // dispatch.
        EXPECT_TRUE(check->calls.empty());
      },
  });
}

}  // namespace
}  // namespace halverd::bridge::testing
