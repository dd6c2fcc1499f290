/*
 * Builds a headless application, sends page calls into the bridge and drives the toolkit's loop
 * through a test's steps. start() has to come first, since the other methods use the application
 * it creates. Each call gets an Answer shared by the test, the fixture's list of calls and the
 * responder given to the bridge. run_steps() polls that list between turns of the loop and goes on
 * once nothing is outstanding. An Answer may be filled on another thread, so its members are read
 * and written under its mutex.
 */
#include "page_call_fixture.h"

#include <chrono>

#include "bridge/access.h"
#include "bridge/bridge.h"
#include "bridge/dispatch.h"
#include "lib/run.h"
#include "shell/app.h"
#include "support/url.h"

namespace halverd::services::testing {
namespace {

constexpr std::string_view kDashboard = "https://127.0.0.1:47443";

class AllowAll final : public bridge::AccessCheck {
 public:
  std::optional<bridge::Grants> resolve(std::string_view, std::string_view, std::string_view,
                                        const bridge::Caller&) const override {
    return bridge::Grants{};
  }
};

}  // namespace

// Response and thread are stored under one lock, so a reader that sees the response also sees the
// thread that gave it.
void Answer::set(bridge::InvokeResponse response) {
  std::lock_guard lock(mutex_);
  response_ = std::move(response);
  thread_ = std::this_thread::get_id();
}

bool Answer::answered() const {
  std::lock_guard lock(mutex_);
  return response_.has_value();
}

// Problems are reported with ADD_FAILURE and null is returned, so the test goes on to its other
// checks. JSON text is parsed anew on each call.
Json Answer::value() const {
  std::lock_guard lock(mutex_);
  if (!response_) {
    ADD_FAILURE() << "no answer";
    return nullptr;
  }
  if (const auto* text = std::get_if<bridge::InvokeResponse::JsonText>(&response_->value)) {
    return Json::parse(text->text);
  }
  if (const auto* bytes = std::get_if<bridge::Bytes>(&response_->value)) return Json(*bytes);
  ADD_FAILURE() << "rejected: " << std::get<bridge::InvokeResponse::Error>(response_->value).value;
  return nullptr;
}

bridge::Bytes Answer::bytes() const {
  std::lock_guard lock(mutex_);
  const auto* bytes = response_ ? std::get_if<bridge::Bytes>(&response_->value) : nullptr;
  if (!bytes) {
    ADD_FAILURE() << "no bytes in the answer";
    return {};
  }
  return *bytes;
}

std::string Answer::error() const {
  std::lock_guard lock(mutex_);
  const auto* error =
      response_ ? std::get_if<bridge::InvokeResponse::Error>(&response_->value) : nullptr;
  // A rejection whose value isn't a string counts as a failure here too.
  if (!error || !error->value.is_string()) {
    ADD_FAILURE() << "expected a rejection with a text";
    return {};
  }
  return error->value.get<std::string>();
}

std::thread::id Answer::answered_on() const {
  std::lock_guard lock(mutex_);
  return thread_;
}

void PageCallTest::start(const std::function<void(shell::AppContext&)>& adjust,
                         platform::headless::HeadlessOptions options) {
  auto context = halverd::testing::test_context(
      {halverd::testing::window_settings("main", std::string(kDashboard) + "/")});
  // Runs after the window "main" is in the context and before the context is moved into the build.
  if (adjust) adjust(context);
  h = halverd::testing::build_headless(
      std::move(context),
      [](shell::Builder& builder) {
        bridge::install(builder);
        builder.core_plugins(lib::core_plugins());
      },
      std::move(options));
  ASSERT_TRUE(h.app);
  ASSERT_TRUE(bridge::set_access_check(*h.app, std::make_shared<AllowAll>()));
}

void PageCallTest::run_steps(std::vector<std::function<void()>> steps) {
  ASSERT_TRUE(h.app);
  // The first page loads in a turn of the loop after the window is made.
  steps.insert(steps.begin(), [] {});
  // One limit for the whole run, not ten seconds for each step.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto next = std::make_shared<std::function<void(std::size_t)>>();
  *next = [this, steps = std::move(steps), next, deadline](std::size_t i) {
    // Looks at all calls made so far in the test, not just those of the last step.
    const bool waiting = std::ranges::any_of(calls_, [](const auto& a) { return !a->answered(); });
    if (waiting && std::chrono::steady_clock::now() < deadline) {
      // Answers from runtime tasks arrive on their own; look again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Posting itself again instead of looping here returns control to the toolkit, so work
      // queued for the main thread can run and produce the missing answers.
      h.toolkit->post([next, i] { (*next)(i); });
      return;
    }
    // `waiting` can only still be true here once the deadline has passed. The remaining steps are
    // then skipped and the check after the loop reports the unanswered calls.
    if (i == steps.size() || waiting) {
      h.toolkit->exit(0);
      return;
    }
    steps[i]();
    h.toolkit->post([next, i] { (*next)(i + 1); });
  };
  h.toolkit->post([this, next] {
    main_thread = std::this_thread::get_id();
    (*next)(0);
  });
  EXPECT_EQ(h.app->run(), 0);
  *next = nullptr;  // breaks the cycle
  for (const auto& answer : calls_) EXPECT_TRUE(answer->answered()) << "a call was never answered";
}

std::shared_ptr<Answer> PageCallTest::call(std::string command, Json args) {
  auto answer = std::make_shared<Answer>();
  // Recorded before dispatching, so a call that fails to find its webview is still reported as
  // unanswered.
  calls_.push_back(answer);
  bridge::InvokeRequest request{
      .command = std::move(command),
      .callback = 1,
      .error = 2,
      .url = *support::Url::parse(kDashboard),
      .body = std::move(args),
      .headers = {},
      .invoke_key = h.app->invoke_key(),
  };
  auto webview = h.app->webview("main");
  if (!webview) {
    ADD_FAILURE() << "no webview main";
    return answer;
  }
  bridge::dispatch(
      *bridge::state_of(*h.app), webview, std::move(request),
      bridge::Responder([answer](bridge::InvokeResponse r) { answer->set(std::move(r)); }));
  return answer;
}

}  // namespace halverd::services::testing
