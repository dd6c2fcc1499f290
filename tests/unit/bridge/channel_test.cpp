// Channels: the size thresholds of the two paths, indices across both, the end marker, and the
// fetch command.

#include "bridge/channel.h"

#include <gtest/gtest.h>

#include <regex>

#include "bridge_fixture.h"

namespace halverd::bridge::testing {
namespace {

// The data id a queued-message script fetches.
std::optional<std::string> fetched_id(const std::string& script) {
  // The pattern must match the whole script, and callback 9 is written into it, so this helper
  // fits only channels opened with id 9. Group 1 is the data id under which the message is parked,
  // group 2 the message's index in its channel.
  static const std::regex pattern(
      R"(^window\.__CAIRN__\.invoke\('plugin:__CAIRN_CHANNEL__\|fetch', null, \{ headers: \{ 'Cairn-Channel-Id': '(\d+)' \} \}\)\.then\(\(message\) => window\.__CAIRN__\.runCallback\(9, \{ message, index: (\d+) \}\)\)\.catch\(console\.error\)$)");
  std::smatch m;
  if (!std::regex_match(script, m, pattern)) return std::nullopt;
  // Both numbers travel in one string: data id 12 at index 1 gives "12@1". Callers split it again
  // at the '@'.
  return m[1].str() + "@" + m[2].str();
}

// Asks the plugin for two JSON messages and two byte messages, one of each a unit below its
// threshold and one exactly on it. A size equal to the threshold is already queued. The expected
// scripts therefore alternate between a message passed directly and a script that fetches it.
TEST_F(BridgeTest, MessagesBelowTheThresholdsGoStraightInAndTheRestAreQueued) {
  std::vector<std::string> evaluated;
  run_steps({
      [&] {
        auto answer =
            send(request("plugin%3Atest%7Cchannel",
                         R"({"onEvent":"__CHANNEL__:9","json":[8191,8192],"bytes":[1023,1024]})"));
        ASSERT_TRUE(answer);
        EXPECT_EQ(body_of(*answer), "null");
      },
      [&] { evaluated = scripts(); },
  });
  // Four messages and the end marker. The checks below index into the list, so a wrong count has
  // to stop the test here.
  ASSERT_EQ(evaluated.size(), 5u);

  // The quotes count towards the size: 8189 letters and two quotes make 8191, one below the first
  // size that is queued.
  const std::string json8191 = '"' + std::string(8189, 'j') + '"';
  EXPECT_EQ(evaluated[0],
            "window.__CAIRN__.runCallback(9, { message: " + json8191 + ", index: 0 })");
  auto queued_json = fetched_id(evaluated[1]);
  ASSERT_TRUE(queued_json) << evaluated[1].substr(0, 200);

  // Direct bytes are written into the script as a number array. This builds the same text for 1023
  // bytes of value 7: "[7,7,...,7]".
  std::string bytes1023 = "[";
  for (int i = 0; i < 1023; ++i) bytes1023 += i ? ",7" : "7";
  bytes1023 += "]";
  EXPECT_EQ(evaluated[2], "window.__CAIRN__.runCallback(9, { message: new Uint8Array(" + bytes1023 +
                              ").buffer, index: 2 })");
  auto queued_bytes = fetched_id(evaluated[3]);
  ASSERT_TRUE(queued_bytes) << evaluated[3].substr(0, 200);

  // The end marker carries the count once the command let its channel go.
  EXPECT_EQ(evaluated[4], "window.__CAIRN__.runCallback(9, { end: true, index: 4 })");

  // Indices 1 and 3 went through the queue, under consecutive data ids.
  const auto json_id = std::stoul(queued_json->substr(0, queued_json->find('@')));
  // Data ids are compared with each other and not with fixed numbers, because their counter is
  // shared by all queues in the process and other tests may have advanced it.
  const auto bytes_id = std::stoul(queued_bytes->substr(0, queued_bytes->find('@')));
  EXPECT_EQ(queued_json->substr(queued_json->find('@')), "@1");
  EXPECT_EQ(queued_bytes->substr(queued_bytes->find('@')), "@3");
  EXPECT_EQ(bytes_id, json_id + 1);

  // The page fetches each once, over the custom-scheme channel; a second fetch finds nothing.
  run([&] {
    // Performs the call that a queued-message script would make in the page: the body is just
    // "null", and the data id travels in a header.
    auto fetch = [&](std::string id) {
      auto r = request("plugin%3A__CAIRN_CHANNEL__%7Cfetch", "null");
      set_header(r, "Cairn-Channel-Id", std::move(id));
      return send(std::move(r));
    };
    auto json = fetch(std::to_string(json_id));
    ASSERT_TRUE(json);
    EXPECT_EQ(header_of(*json, "Content-Type"), "application/json");
    EXPECT_EQ(body_of(*json), '"' + std::string(8190, 'j') + '"');

    // One leading plus sign is accepted in the id, so "+13" names the same data as "13".
    auto bytes = fetch("+" + std::to_string(bytes_id));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(header_of(*bytes, "Content-Type"), "application/octet-stream");
    EXPECT_EQ(body_of(*bytes), std::string(1024, 7));

    // The first fetch took the data out of the queue. The same id now gets an error answer whose
    // body is a JSON string, quotes included.
    auto again = fetch(std::to_string(json_id));
    ASSERT_TRUE(again);
    EXPECT_EQ(header_of(*again, "Cairn-Response"), "error");
    EXPECT_EQ(body_of(*again), R"("data not found")");
  });
}

// Tries no header, a word, a negative number, 4294967296 (2^32, one more than 32 bits hold) and a
// digit followed by a control character. An id that does not parse gets the same answer as a
// missing one.
TEST_F(BridgeTest, AFetchWithoutAUsableIdIsRefused) {
  run([&] {
    for (std::optional<std::string> id :
         {std::optional<std::string>(), std::optional<std::string>("x"),
          std::optional<std::string>("-1"), std::optional<std::string>("4294967296"),
          std::optional<std::string>("1\x01")}) {
      auto r = request("plugin%3A__CAIRN_CHANNEL__%7Cfetch", "null");
      if (id) set_header(r, "Cairn-Channel-Id", *id);
      auto answer = send(std::move(r));
      ASSERT_TRUE(answer);
      EXPECT_EQ(body_of(*answer), R"("missing channel id header")") << id.value_or("<none>");
    }
  });
}

// Four threads send 50 messages each through copies of one channel. The 200 messages must carry
// the indices 0 to 199, each once, and the end marker must then carry 200.
TEST_F(BridgeTest, IndicesFollowTheOrderOfSendsAcrossThreads) {
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::string> evaluated;
  run_steps({
      [&] {
        // The channel lives only in this step. Each thread holds a copy of it, and the end marker
        // is expected once the last copy has gone.
        Channel channel(h.app->webview("main"), state_of(*h.app)->channels(), 3);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
          threads.emplace_back([channel] {
            for (int i = 0; i < kEach; ++i) channel.send_json_text("1");
          });
        }
        // The main thread waits here until the senders finish, so a send must not itself wait for
        // the main thread, or the two would block each other. The scripts are evaluated after this
        // step returns.
        for (auto& thread : threads) thread.join();
      },
      [&] { evaluated = scripts(); },
  });
  ASSERT_EQ(evaluated.size(), kThreads * kEach + 1u);
  std::vector<bool> seen(kThreads * kEach, false);
  // Leaves out the last script, the end marker. With exactly 200 others, each index below 200 and
  // none seen twice, no index can be missing. The position of a script in the list is not compared
  // with its index.
  for (std::size_t i = 0; i + 1 < evaluated.size(); ++i) {
    std::smatch m;
    static const std::regex pattern(R"(index: (\d+) \}\)$)");
    ASSERT_TRUE(std::regex_search(evaluated[i], m, pattern));
    const auto index = std::stoul(m[1]);
    ASSERT_LT(index, seen.size());
    EXPECT_FALSE(seen[index]);
    seen[index] = true;
  }
  EXPECT_EQ(evaluated.back(), "window.__CAIRN__.runCallback(3, { end: true, index: 200 })");
}

// Pushes to two queues in turn and gets consecutive ids, so an id never names data in both. Queue
// a does not find the id that b handed out, and a second take of the same id fails.
TEST(ChannelQueue, DataIdsComeFromOneCounterAndAreTakenOnce) {
  ChannelQueue a, b;
  const PageKey page{"main", 0};
  const auto first = a.push(page, std::string("1"));
  const auto second = b.push(page, std::vector<std::uint8_t>{1});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*second, *first + 1);
  EXPECT_TRUE(a.take(*first, page));
  EXPECT_FALSE(a.take(*first, page));
  EXPECT_FALSE(a.take(*second, page));
  EXPECT_TRUE(b.take(*second, page));
  EXPECT_EQ(a.size() + b.size(), 0u);
}

// A page key joins a webview label with a page number. Ending the page moves the label on to a new
// key, and both take and push compare keys, so what belongs to the old page can be neither fetched
// nor added to.
TEST(ChannelQueue, OnlyTheOwnerPageMayTakeAndItsEndDropsWhatItLeft) {
  ChannelQueue queue;
  const PageKey first = queue.current_page("main");
  const auto id = queue.push(first, std::string("x"));
  ASSERT_TRUE(id);
  // Another webview's page, even one numbered alike, finds nothing.
  EXPECT_FALSE(queue.take(*id, queue.current_page("other")));
  // The refused take left the message where it was, still waiting for its owner.
  EXPECT_EQ(queue.size(), 1u);

  // The page goes: what it left is dropped, and its channels can park nothing more.
  queue.end_page("main");
  const PageKey second = queue.current_page("main");
  EXPECT_NE(second, first);
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_FALSE(queue.take(*id, second));
  // The old key is refused with a reason of its own, PageGone, which tells a sender that the page
  // has ended and not that the queue is full.
  auto late = queue.push(first, std::string("y"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), ChannelQueue::Refusal::PageGone);

  // Webviews no longer live lose theirs in the same way.
  ASSERT_TRUE(queue.push(second, std::string("z")));
  ASSERT_TRUE(queue.push(queue.current_page("other"), std::string("z")));
  // The argument lists the labels still live. The message for "main" is dropped, the one for
  // "other" stays, and "main" gets a new page key just as it does from end_page.
  queue.keep_only({"other"});
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_NE(queue.current_page("main"), second);
}

TEST(ChannelQueue, AWebviewMayLeaveOnlyTheBoundUnfetched) {
  ChannelQueue queue;
  const PageKey page = queue.current_page("main");
  // One message as large as the bound is parked while nothing waits; then nothing more is.
  const auto big = queue.push(page, std::vector<std::uint8_t>(ChannelQueue::kMaxWaitingBytes));
  ASSERT_TRUE(big);
  // The waiting bytes already equal the bound, so even a single character is too much.
  auto refused = queue.push(page, std::string("1"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ChannelQueue::Refusal::Full);
  // Other webviews have bounds of their own; fetching makes room again.
  EXPECT_TRUE(queue.push(queue.current_page("other"), std::string("1")));
  // Taking the big message brings the waiting count for this page back to zero, so the next push
  // fits.
  EXPECT_TRUE(queue.take(*big, page));
  EXPECT_TRUE(queue.push(page, std::string("1")));
}

TEST_F(BridgeTest, ParkedDataGoesWithThePageThatOwnedIt) {
  // The two quotes come on top of the limit, so this text is two characters over it and is sure to
  // be parked.
  const std::string big = '"' + std::string(kChannelJsonDirectLimit, 'j') + '"';
  std::optional<std::string> parked;
  // Held outside the steps so that the channel outlives the page it was opened for.
  std::optional<Channel> kept;
  std::size_t before = 0;
  run_steps({
      [&] {
        // A channel of the first page parks a message, and stays open.
        kept.emplace(h.app->webview("main"), state_of(*h.app)->channels(), 9);
        kept->send_json_text(big);
      },
      [&] {
        ASSERT_EQ(scripts().size(), 1u);
        parked = fetched_id(scripts()[0]);
        ASSERT_TRUE(parked);
        // Navigation ends the first page. Its parked message is dropped at once, as the size check
        // in the same step shows.
        page().navigate("https://127.0.0.1:47443/next");
        EXPECT_EQ(state_of(*h.app)->channels()->size(), 0u);
        // The next page cannot fetch it ...
        auto r = request("plugin%3A__CAIRN_CHANNEL__%7Cfetch", "null");
        // Cuts off the "@index" part, since the header takes the data id alone.
        set_header(r, "Cairn-Channel-Id", parked->substr(0, parked->find('@')));
        auto answer = send(std::move(r));
        ASSERT_TRUE(answer);
        EXPECT_EQ(body_of(*answer), R"("data not found")");
        // ... and the old channel parks nothing for it.
        before = scripts().size();
        kept->send_json_text(big);
      },
      [&] {
        // The late message produced no script in the new page, neither a direct one nor one that
        // fetches.
        EXPECT_EQ(scripts().size(), before);
        EXPECT_EQ(state_of(*h.app)->channels()->size(), 0u);
        kept.reset();
      },
  });
}

TEST_F(BridgeTest, ParkedDataGoesWithTheWindow) {
  // The last window's end also ends the loop.
  run([&] {
    // 9000 characters and 2000 bytes both lie above their thresholds, so both messages are parked
    // and the queue holds two.
    auto answer = send(request("plugin%3Atest%7Cchannel",
                               R"({"onEvent":"__CHANNEL__:9","json":[9000],"bytes":[2000]})"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(state_of(*h.app)->channels()->size(), 2u);
    h.app->window("main")->native()->destroy();
  });
  // Read after the loop has ended: the bridge state outlives the window, and the queue in it must
  // be empty.
  EXPECT_EQ(state_of(*h.app)->channels()->size(), 0u);
}

TEST_F(BridgeTest, ParkedDataGoesWithAClosedWebview) {
  run([&] {
    auto answer = send(request("plugin%3Atest%7Cchannel",
                               R"({"onEvent":"__CHANNEL__:9","json":[9000],"bytes":[2000]})"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(state_of(*h.app)->channels()->size(), 2u);
    // Closes the webview while its window stays. The data must go with the webview, without
    // waiting for the window's end.
    h.app->close_webview(h.app->webview("main"));
    EXPECT_EQ(state_of(*h.app)->channels()->size(), 0u);
    h.app->window("main")->native()->destroy();
  });
}

// The prefix is case-sensitive and has a message of its own. After it come digits with at most one
// plus sign, up to 4294967295. An empty id, a space, trailing letters and a double plus share the
// second message.
TEST(ChannelId, ParsesThePageForm) {
  EXPECT_EQ(*parse_channel_id("__CHANNEL__:0"), 0u);
  EXPECT_EQ(*parse_channel_id("__CHANNEL__:+4294967295"), 4294967295u);
  EXPECT_EQ(parse_channel_id("__channel__:1").error().message, "invalid channel string");
  EXPECT_EQ(parse_channel_id("__CHANNEL__:").error().message, "invalid channel ID");
  EXPECT_EQ(parse_channel_id("__CHANNEL__: 1").error().message, "invalid channel ID");
  EXPECT_EQ(parse_channel_id("__CHANNEL__:1x").error().message, "invalid channel ID");
  EXPECT_EQ(parse_channel_id("__CHANNEL__:++1").error().message, "invalid channel ID");
}

}  // namespace
}  // namespace halverd::bridge::testing
