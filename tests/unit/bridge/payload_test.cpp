// The ceiling on what one call carries in and out, and the order of calls when a large one is
// parsed away from the main thread.

#include <gtest/gtest.h>

#include "bridge/scheme.h"
#include "bridge_fixture.h"

namespace halverd::bridge::testing {
namespace {

constexpr std::uint64_t kPayloadCeiling = 64;
// The inner quotes belong to the text, because the error body is a JSON string and is compared
// whole. The number is written out, so it has to change together with kPayloadCeiling.
const std::string kPayloadRefused =
    R"("the call's payload is larger than the 64 bytes a call may carry")";

// Gives the request a body of exactly the given size. For JSON the size must be at least 12, since
// the subtraction is unsigned and would wrap below that.
platform::SchemeRequest with_body(platform::SchemeRequest r, const std::string& type,
                                  std::size_t size) {
  set_header(r, "Content-Type", type);
  if (type == "application/json") {
    // {"value":"xx…x"}: 12 bytes around the string.
    const std::string text = R"({"value":")" + std::string(size - 12, 'x') + R"("})";
    r.body.assign(text.begin(), text.end());
  } else {
    r.body.assign(size, 7);
  }
  return r;
}

TEST_F(BridgeTest, ABodyPastTheCeilingIsRefusedBeforeItIsRead) {
  state_of(*h.app)->set_max_payload_bytes(kPayloadCeiling);
  struct Case {
    const char* name;
    std::string type;
    std::size_t size;
    bool flagged;  // the toolkit stopped reading it
    bool refused;
  };
  // The sizes sit on both sides of the limit, for 64 and 65 bytes, to pin down that a body of
  // exactly the ceiling still passes.
  const Case cases[] = {
      {"JSON at the ceiling", "application/json", kPayloadCeiling, false, false},
      {"JSON one byte past it", "application/json", kPayloadCeiling + 1, false, true},
      {"bytes at the ceiling", "application/octet-stream", kPayloadCeiling, false, false},
      {"bytes one byte past it", "application/octet-stream", kPayloadCeiling + 1, false, true},
      {"a body the toolkit did not read", "application/octet-stream", 1, true, true},
  };
  run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Cleared for each case, or the calls of an earlier accepted case would spoil the check that
      // a refused one never reached dispatch.
      check->calls.clear();
      // The command has to suit the body: echo needs a named value out of JSON, while bytes takes
      // the raw payload.
      const std::string command = c.type == "application/json" ? "echo" : "bytes";
      auto r = with_body(request("plugin%3Atest%7C" + command), c.type, c.size);
      // The body is emptied so that its size cannot be the cause; the flag alone must bring the
      // refusal.
      if (c.flagged) {
        r.body.clear();
        r.body_too_large = true;
      }
      auto answer = send(std::move(r));
      ASSERT_TRUE(answer);
      EXPECT_EQ(header_of(*answer, "Cairn-Response"), c.refused ? "error" : "ok");
      if (c.refused) {
        EXPECT_EQ(body_of(*answer), kPayloadRefused);
        EXPECT_TRUE(check->calls.empty()) << "refused before dispatch";
      } else {
        // Echo returns just the string with its two quotes. A 64-byte body holds 52 letters, so
        // the answer is 54 bytes, which is the ceiling less 10. Raw bytes come back at full
        // length.
        EXPECT_EQ(answer->body.size(),
                  c.type == "application/json" ? kPayloadCeiling - 10 : kPayloadCeiling);
      }
    }
  });
}

TEST_F(BridgeTest, APostedMessagePastTheCeilingIsReportedInTheConsole) {
  // Room enough for the small call with everything around its argument, but not for 300 letters.
  state_of(*h.app)->set_max_payload_bytes(200);
  run_steps({
      [&] {
        post(call_object("plugin:test|echo", {{"value", std::string(300, 'x')}}));
        post(call_object("plugin:test|echo", {{"value", "small"}}));
      },
      [&] {
        // The whole list is compared, so the refused call must produce the console line and no
        // callback, and the call after it must still be answered.
        EXPECT_EQ(scripts(), (std::vector<std::string>{
                                 R"(console.error("the call's payload is larger than the 200 )"
                                 R"(bytes a call may carry"))",
                                 R"(window.__CAIRN__.runCallback(11, "small"))",
                             }));
      },
  });
}

TEST_F(BridgeTest, AnAnswerPastTheCeilingFailsTheCall) {
  state_of(*h.app)->set_max_payload_bytes(kPayloadCeiling);
  const std::string refused =
      R"("the command's answer is larger than the 64 bytes a call may carry")";
  struct Case {
    const char* name;
    std::function<void(const Resolver&)> answer;
    // Empty when the answer is expected to be refused.
    std::optional<std::size_t> size;  // of the answer when it passes
  };
  // The two quotes count towards the size of a JSON string: 62 letters make 64 bytes and pass, 63
  // make 65 and fail. The array of a thousand ones takes 2001 bytes: 1000 digits, 999 commas and 2
  // brackets.
  const Case cases[] = {
      {"JSON text of the ceiling's size",
       [](const Resolver& r) { r.resolve_json(Json(std::string(kPayloadCeiling - 2, 'x'))); },
       kPayloadCeiling},
      {"JSON one byte past it",
       [](const Resolver& r) { r.resolve_json(Json(std::string(kPayloadCeiling - 1, 'x'))); },
       {}},
      {"a large tree, written on a worker",
       [](const Resolver& r) { r.resolve_json(Json(std::vector<int>(1000, 1))); },
       {}},
      {"finished JSON text past it",
       [](const Resolver& r) { r.resolve_json_text(std::string(kPayloadCeiling + 1, '1')); },
       {}},
      {"bytes of the ceiling's size",
       [](const Resolver& r) { r.resolve_bytes(Bytes(kPayloadCeiling)); }, kPayloadCeiling},
      {"bytes past it", [](const Resolver& r) { r.resolve_bytes(Bytes(kPayloadCeiling + 1)); }, {}},
  };
  // One case after the other in one run of the loop: some answers come from a worker.
  std::vector<std::optional<platform::SchemeResponse>> answers(std::size(cases));
  // Runs case i and has its answer start case i + 1, ending the loop after the last. It captures
  // itself and the locals by reference, which holds because run() returns before they go out of
  // scope.
  std::function<void(std::size_t)> next = [&](std::size_t i) {
    if (i == std::size(cases)) return h.toolkit->exit(0);
    page().scheme_request("ipc", request("plugin%3Atest%7Clater"),
                          [&, i](platform::SchemeResponse r) {
                            answers[i] = std::move(r);
                            // Posted instead of called directly, since the answer may arrive on a
                            // worker or while the resolver is still at work. The next case then
                            // starts from the loop, with the slot for this one already filled.
                            h.toolkit->post([&, i] { next(i + 1); });
                          });
    // The command must have left its resolver here by the time scheme_request returns; the case
    // then answers through it.
    ASSERT_TRUE(plugin->pending);
    cases[i].answer(*plugin->pending);
  };
  h.toolkit->post([&] { next(0); });
  EXPECT_EQ(h.app->run(), 0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Stops before an empty slot is read, which is what a case without an answer leaves behind.
    ASSERT_TRUE(answers[i]);
    if (cases[i].size) {
      EXPECT_EQ(header_of(*answers[i], "Cairn-Response"), "ok");
      EXPECT_EQ(answers[i]->body.size(), *cases[i].size);
    } else {
      EXPECT_EQ(header_of(*answers[i], "Cairn-Response"), "error");
      EXPECT_EQ(body_of(*answers[i]), refused);
    }
  }
}

// A large JSON body is parsed on a worker while the main thread goes on; a small call made after
// it still reaches its command after it, and both are answered.
TEST_F(BridgeTest, CallsAfterALargeOneWaitForItsParse) {
  // Past the threshold for parsing on a worker, so the small call has something to overtake.
  const std::size_t large = kParseOnWorkerBytes + 1000;
  std::vector<std::string> answered;
  // Makes a reply callback that carries its own copy of the label, because the parameter is gone
  // once this returns.
  const auto count = [&](std::string what) {
    // A large answer is written out on a worker and may arrive there.
    return [&, what](platform::SchemeResponse response) {
      EXPECT_EQ(header_of(response, "Cairn-Response"), "ok") << what;
      // Moves the bookkeeping onto the loop, so the list is touched from one thread and needs no
      // lock. Whichever answer comes second ends the run.
      h.toolkit->post([&, what] {
        answered.push_back(what);
        if (answered.size() == 2) h.toolkit->exit(0);
      });
    };
  };
  // Both calls are made within one task, so the check at its end looks before the loop can take up
  // anything else.
  h.toolkit->post([&] {
    page().scheme_request("ipc",
                          with_body(request("plugin%3Atest%7Cecho"), "application/json", large),
                          count("large"));
    page().scheme_request("ipc", request("plugin%3Atest%7Ctext", R"({"text":"small"})"),
                          count("small"));
    EXPECT_TRUE(check->calls.empty()) << "the small call has not run ahead of the large one";
  });
  EXPECT_EQ(h.app->run(), 0);
  // The size is asserted first because the lines below index into the list.
  ASSERT_EQ(check->calls.size(), 2u);
  // The space after the name makes the prefix match the whole command name.
  EXPECT_TRUE(check->calls[0].starts_with("plugin:test|echo ")) << check->calls[0];
  EXPECT_TRUE(check->calls[1].starts_with("plugin:test|text ")) << check->calls[1];
  // Only the number of answers is checked. The order that matters is that of the commands, as the
  // large answer may be delayed by being written on a worker.
  EXPECT_EQ(answered.size(), 2u);
}

}  // namespace
}  // namespace halverd::bridge::testing
