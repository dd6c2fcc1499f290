// The custom-scheme channel: every failure row, the answers of a finished call, and the headers
// every answer carries.

#include "bridge/scheme.h"

#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "shell/app.h"
#include "shell/window.h"

namespace halverd::bridge::testing {
namespace {

using Change = std::function<void(platform::SchemeRequest&)>;

// One row of the failure table: an edit that spoils an otherwise valid echo request, and the
// answer it must get.
struct Failure {
  // Also the suffix of the generated test's name, so it must be unique among the rows and consist
  // of letters, digits and underscores.
  std::string name;
  Change change;
  int status;
  std::string body;
};

Change header(std::string name, std::string value) {
  // Captures by copy, because the returned function runs long after the parameters of this one are
  // gone. The same holds for the two helpers below.
  return [=](platform::SchemeRequest& r) { set_header(r, name, value); };
}
Change without(std::string name) {
  return [=](platform::SchemeRequest& r) { remove_header(r, name); };
}
Change method(std::string m) {
  return [=](platform::SchemeRequest& r) { r.method = m; };
}

// BridgeTest is already a googletest fixture, so the parameter comes from WithParamInterface.
// TestWithParam would bring in the Test base a second time.
class SchemeFailure : public BridgeTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(SchemeFailure, IsAnsweredWithItsStatusAndText) {
  const Failure& f = GetParam();
  run([&] {
    auto r = request("plugin%3Atest%7Cecho");
    // The change is applied last, after the request has been completed, so it can overwrite or
    // remove whatever the request was given.
    f.change(r);
    auto answer = send(std::move(r));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, f.status);
    EXPECT_EQ(body_of(*answer), f.body);
    EXPECT_EQ(header_of(*answer, "Content-Type"), "text/plain");
    // Without this header the page could not read the answer across origins, and the error text
    // would be lost to it. That is why failures carry it as well as successes.
    EXPECT_EQ(header_of(*answer, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(header_of(*answer, "Access-Control-Expose-Headers"), "Cairn-Response");
  });
}

// Header values with control characters or bytes outside ASCII are refused as not being text,
// before their meaning is looked at. Callback ids are unsigned 32-bit: 4294967296 is one more than
// the largest, and the empty value, -1 and 2e3 are no plain decimal ids either. The content type
// "json" has no slash and so is unknown, while text/plain is understood but not served, and is
// named without its charset parameter.
INSTANTIATE_TEST_SUITE_P(
    Rows, SchemeFailure,
    ::testing::Values(
        Failure{"get", method("GET"), 405, "only POST and OPTIONS are allowed"},
        Failure{"put", method("PUT"), 405, "only POST and OPTIONS are allowed"},
        Failure{"bad_content_type", header("Content-Type", "json"), 500, "unknown content type"},
        Failure{"no_key", without("Cairn-Invoke-Key"), 500, "missing Cairn-Invoke-Key header"},
        Failure{"key_not_text", header("Cairn-Invoke-Key", "k\x01y"), 500,
                "Cairn invoke key header value must be a string"},
        Failure{"no_origin", without("Origin"), 500, "missing Origin header"},
        Failure{"origin_not_text", header("Origin", "https://caf\xc3\xa9.example"), 500,
                "Origin header value must be a string"},
        Failure{"origin_not_url", header("Origin", "not a url"), 500,
                "Origin header is not a valid URL"},
        // An opaque origin: answered as an error, which the page does not take for a broken
        // channel.
        Failure{"origin_null", header("Origin", "null"), 500, "Origin header is not a valid URL"},
        Failure{"no_callback", without("Cairn-Callback"), 500, "missing Cairn-Callback header"},
        Failure{"callback_not_text", header("Cairn-Callback", "1\x7f"), 500,
                "Cairn callback header value must be a string"},
        Failure{"callback_word", header("Cairn-Callback", "five"), 500,
                "Cairn callback header value must be a numeric string"},
        Failure{"callback_too_big", header("Cairn-Callback", "4294967296"), 500,
                "Cairn callback header value must be a numeric string"},
        Failure{"callback_negative", header("Cairn-Callback", "-1"), 500,
                "Cairn callback header value must be a numeric string"},
        Failure{"callback_empty", header("Cairn-Callback", ""), 500,
                "Cairn callback header value must be a numeric string"},
        Failure{"no_error", without("Cairn-Error"), 500, "missing Cairn-Error header"},
        Failure{"error_not_text", header("Cairn-Error", "\x02"), 500,
                "Cairn error header value must be a string"},
        Failure{"error_word", header("Cairn-Error", "2e3"), 500,
                "Cairn error header value must be a numeric string"},
        Failure{"text_body", header("Content-Type", "text/plain; charset=utf-8"), 500,
                "content type text/plain is not implemented"}),
    [](const auto& info) { return info.param.name; });

TEST_F(BridgeTest, UnparsableJsonIsAnsweredWithTheParsersMessage) {
  run([&] {
    // The body is 9 bytes long and stops where the value should begin, so the error is placed at
    // byte 9, the end of the text.
    auto answer = send(request("plugin%3Atest%7Cecho", "{\"value\":"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(body_of(*answer), "invalid JSON at byte 9: Invalid value.");
  });
}

TEST_F(BridgeTest, OptionsIsAPreflightAnswer) {
  run([&] {
    auto r = request("plugin%3Atest%7Cecho");
    // The URL still names a command and the key is still there, but with this method the answer is
    // an empty 200 and echo does not run.
    r.method = "OPTIONS";
    auto answer = send(std::move(r));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(answer->body.empty());
    // The wildcard lets the real request carry the Cairn headers, and the 600 seconds below let
    // the browser reuse this preflight answer.
    EXPECT_EQ(header_of(*answer, "Access-Control-Allow-Headers"), "*");
    EXPECT_EQ(header_of(*answer, "Access-Control-Max-Age"), "600");
    EXPECT_EQ(header_of(*answer, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(header_of(*answer, "Access-Control-Expose-Headers"), "Cairn-Response");
  });
}

TEST_F(BridgeTest, AWebviewThatIsGoneIsNoLongerServed) {
  platform::SchemeHandler handler;
  // The last window's end also ends the loop, so the handler is called after it.
  run([&] {
    // Copies the handler out, as the attributes belong to a webview that is about to be destroyed.
    // Inside this loop h is the scheme's handler and hides the fixture's h, which is used again
    // after it.
    for (auto& [name, h] : page().attributes().schemes)
      if (name == "ipc") handler = h;
    ASSERT_TRUE(handler);
    h.app->window("main")->native()->destroy();
  });
  // Checked again because a failed ASSERT inside the lambda leaves only the lambda. Without this
  // line the test would go on and call an empty function.
  ASSERT_TRUE(handler);
  std::optional<platform::SchemeResponse> answer;
  // The handler must cope with its webview being gone and still answer. The answer is read right
  // after the call, so it has to arrive before the handler returns.
  handler(request("plugin%3Atest%7Cecho"),
          platform::SchemeResponder([&](platform::SchemeResponse r) { answer = r; }));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(body_of(*answer), "failed to acquire webview reference");
  EXPECT_EQ(header_of(*answer, "Access-Control-Allow-Origin"), "*");
}

TEST_F(BridgeTest, APlusSignedCallbackIdIsAccepted) {
  run([&] {
    auto r = request("plugin%3Atest%7Cecho", R"({"value":1})");
    // A leading plus is accepted, unlike the minus in the failure table: +5 reads as 5.
    set_header(r, "Cairn-Callback", "+5");
    auto answer = send(std::move(r));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(body_of(*answer), "1");
  });
}

TEST_F(BridgeTest, SuccessesAndFailuresHaveTheirKindAndType) {
  run([&] {
    auto json = send(request("plugin%3Atest%7Cecho", R"({"value":{"a":[1,"x"]}})"));
    ASSERT_TRUE(json);
    EXPECT_EQ(json->status, 200);
    EXPECT_EQ(header_of(*json, "Content-Type"), "application/json");
    EXPECT_EQ(header_of(*json, "Cairn-Response"), "ok");
    EXPECT_EQ(body_of(*json), R"({"a":[1,"x"]})");

    auto r = request("plugin%3Atest%7Cbytes");
    set_header(r, "Content-Type", "application/octet-stream");
    // The bytes include a zero and a line feed with a carriage return, which text handling could
    // cut short or convert. They must come back unchanged.
    r.body = {0, 255, 10, 13};
    auto bytes = send(std::move(r));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->status, 200);
    EXPECT_EQ(header_of(*bytes, "Content-Type"), "application/octet-stream");
    EXPECT_EQ(header_of(*bytes, "Cairn-Response"), "ok");
    // The length is given because the first byte is zero: built from the bare literal, the
    // expected string would be empty.
    EXPECT_EQ(body_of(*bytes), std::string("\x00\xff\n\r", 4));

    auto error = send(request("plugin%3Atest%7Creject"));
    ASSERT_TRUE(error);
    // A rejected command still has status 200. The Cairn-Response header tells it from a success,
    // while 500 stands for requests that did not get as far as a command's result.
    EXPECT_EQ(error->status, 200);
    EXPECT_EQ(header_of(*error, "Content-Type"), "application/json");
    EXPECT_EQ(header_of(*error, "Cairn-Response"), "error");
    EXPECT_EQ(body_of(*error), R"({"code":7})");
    for (const auto* answer : {&*json, &*bytes, &*error}) {
      EXPECT_EQ(header_of(*answer, "Access-Control-Allow-Origin"), "*");
      EXPECT_EQ(header_of(*answer, "Access-Control-Expose-Headers"), "Cairn-Response");
    }
  });
}

TEST_F(BridgeTest, AResultThatDoesNotSerialiseFailsTheCallWithTheSerialisersMessage) {
  run([&] {
    auto answer = send(request("plugin%3Atest%7Cbad_utf8"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(header_of(*answer, "Cairn-Response"), "error");
    // Only a part of the message is compared, and the whole body is printed if it is not found.
    EXPECT_NE(body_of(*answer).find("invalid UTF-8 byte"), std::string::npos) << body_of(*answer);
  });
}

TEST_F(BridgeTest, ACallIsAnsweredOnceAndLaterAnswersAreDropped) {
  run([&] {
    // Shared with the callback, which copies the pointer, so the list stays alive for as long as
    // the pending call keeps the callback.
    auto answers = std::make_shared<std::vector<platform::SchemeResponse>>();
    ASSERT_TRUE(page().scheme_request("ipc", request("plugin%3Atest%7Clater"),
                                      [answers](auto r) { answers->push_back(std::move(r)); }));
    // The command has returned without answering and left its responder in the plugin. This must
    // hold before the pointer is used below.
    ASSERT_TRUE(plugin->pending);
    EXPECT_TRUE(answers->empty());
    plugin->pending->resolve(1);
    // The call was settled by the line above, so this must neither add an answer nor replace the
    // first one.
    plugin->pending->reject(Json("too late"));
    ASSERT_EQ(answers->size(), 1u);
    EXPECT_EQ(body_of(answers->front()), "1");
  });
}

TEST_F(BridgeTest, AHandlerThatThrowsFailsOnlyItsCall) {
  run([&] {
    auto answer = send(request("plugin%3Atest%7Cthrows"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(header_of(*answer, "Cairn-Response"), "error");
    // The exception's text arrives as a JSON string, so the quotes belong to the body.
    EXPECT_EQ(body_of(*answer), "\"the handler broke\"");
  });
}

// A JSON body whose "value" nests `depth - 1` arrays, so that the body nests `depth` levels.
std::string nested_body(std::size_t depth) {
  // The object is the first level, so a depth of 128 takes 127 brackets each way. The subtraction
  // is unsigned, so depth must be at least 1.
  return R"({"value":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST_F(BridgeTest, AStaleInvokeKeyGetsNoAnswerAndNeitherKeyIsPrinted) {
  const std::string stale = "0123456789abcdefghij";
  // Whatever the body, nothing of it is read: the call is let go at once, so that the webview
  // can fail the request instead of keeping it.
  for (const std::string& body :
       {std::string(R"({"value":1})"), std::string("{\"value\":"), nested_body(200000)}) {
    run([&] {
      auto r = request("plugin%3Atest%7Cecho", body);
      set_header(r, "Cairn-Invoke-Key", stale);
      bool answered = false, let_go = false;
      ::testing::internal::CaptureStderr();
      // The request is taken on, so this returns true, but it ends through the last callback
      // instead of the answering one. Both flags are read straight afterwards, so letting go has
      // to happen within this call.
      ASSERT_TRUE(page().scheme_request(
          "ipc", std::move(r), [&](platform::SchemeResponse) { answered = true; },
          [&] { let_go = true; }));
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_FALSE(answered);
      EXPECT_TRUE(let_go);
      EXPECT_NE(err.find("wrong invoke key"), std::string::npos) << err;
      EXPECT_EQ(err.find(stale), std::string::npos);
      EXPECT_EQ(err.find(h.app->invoke_key()), std::string::npos);
      // One newline means one line of output, even for the broken body and the one nested 200000
      // deep: no parse error is added to the warning.
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    });
  }
  // No command was put to the access check, so the key is judged before both the body and the
  // permissions.
  EXPECT_TRUE(check->calls.empty());
}

TEST_F(BridgeTest, ABodyNestedDeeperThanTheBoundFailsOnlyItsCall) {
  struct Case {
    std::size_t depth;
    int status;
    std::string body;
  };
  const std::string refused = "the JSON text is nested more than 128 levels deep";
  // echo returns just the value, so the outer object is gone and 127 of the 128 levels remain.
  const std::string value_at_bound = std::string(127, '[') + std::string(127, ']');
  const Case cases[] = {
      {128, 200, value_at_bound},
      {129, 500, refused},
      {200000, 500, refused},
  };
  // All the bodies go through one run, so each answer also shows that the refusal before it did no
  // harm to the channel.
  run([&] {
    for (const auto& c : cases) {
      auto answer = send(request("plugin%3Atest%7Cecho", nested_body(c.depth)));
      ASSERT_TRUE(answer) << c.depth;
      EXPECT_EQ(answer->status, c.status) << c.depth;
      EXPECT_EQ(body_of(*answer), c.body) << c.depth;
    }
    // The next call is served as usual.
    auto next = send(request("plugin%3Atest%7Cecho", R"({"value":1})"));
    ASSERT_TRUE(next);
    EXPECT_EQ(body_of(*next), "1");
  });
}

TEST(MediaType, EssenceFollowsTheMimeTypeParser) {
  // The essence is the type and subtype in lower case, with surrounding blanks and parameters
  // removed. A text with no slash, with nothing on one side of it, or with a blank inside the type
  // has no essence.
  EXPECT_EQ(media_type_essence("application/json"), "application/json");
  EXPECT_EQ(media_type_essence("  Application/JSON ; charset=utf-8"), "application/json");
  EXPECT_EQ(media_type_essence("text/plain;"), "text/plain");
  EXPECT_EQ(media_type_essence("application/json  "), "application/json");
  EXPECT_FALSE(media_type_essence("json"));
  EXPECT_FALSE(media_type_essence("/json"));
  EXPECT_FALSE(media_type_essence("application/"));
  EXPECT_FALSE(media_type_essence("appli cation/json"));
  EXPECT_FALSE(media_type_essence(""));
}

}  // namespace
}  // namespace halverd::bridge::testing
