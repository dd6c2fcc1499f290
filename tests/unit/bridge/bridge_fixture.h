#pragma once

// A headless application with the bridge installed, window "main" on the loopback dashboard, and
// a plugin "test" whose commands exercise the argument extractor and the answer paths. The grant
// list allows plugin:test|* for window main, to local pages and to the dashboard origin.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/access.h"
#include "bridge/bridge.h"
#include "bridge/invoke.h"
#include "platform/toolkit.h"
#include "testing/app_fixture.h"

namespace halverd::bridge::testing {

inline constexpr std::string_view kDashboard = "https://127.0.0.1:47443";

class TestPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "test"; }
  std::string page_script() const override { return "/* test plugin script */"; }
  bool on_command(Invoke& invoke) override;

  // What the last call of "later" left to answer.
  std::optional<Resolver> pending;
  // The last call of "keep", grants and all.
  std::optional<Invoke> kept;
};

// Records the caller of every access check and answers with an inner check.
class RecordingCheck final : public AccessCheck {
 public:
  explicit RecordingCheck(std::shared_ptr<const AccessCheck> inner) : inner_(std::move(inner)) {}
  std::optional<Grants> resolve(std::string_view command, std::string_view window,
                                std::string_view webview, const Caller& caller) const override;
  mutable std::vector<std::string> calls;  // "command window webview local|<url>"

 private:
  std::shared_ptr<const AccessCheck> inner_;
};

void set_header(platform::SchemeRequest& request, std::string name, std::string value);
void remove_header(platform::SchemeRequest& request, std::string_view name);

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Runs each step on the main thread in turn; the scripts a step queues are evaluated before
  // the next one starts. The loop ends after the last.
  void run_steps(std::vector<std::function<void()>> steps);
  void run(std::function<void()> step) { run_steps({std::move(step)}); }

  // A well-formed call of the custom-scheme channel from the dashboard.
  platform::SchemeRequest request(std::string command, std::string json_body = "{}") const;

  // Main thread: sends it on the webview's ipc scheme; the answer, if one came at once.
  std::optional<platform::SchemeResponse> send(platform::SchemeRequest request);
  // Main thread: posts a call object (the invoke key added unless present).
  void post(Json call);
  Json call_object(std::string command, Json payload) const;

  platform::headless::HeadlessWebview& page() const { return *h.webview("main"); }
  std::vector<std::string> scripts() const { return page().evaluated_scripts(); }

  static std::string body_of(const platform::SchemeResponse& response);
  static std::optional<std::string> header_of(const platform::SchemeResponse& response,
                                              std::string_view name);

  halverd::testing::HeadlessApp h;
  TestPlugin* plugin = nullptr;
  std::shared_ptr<RecordingCheck> check;
};

}  // namespace halverd::bridge::testing
