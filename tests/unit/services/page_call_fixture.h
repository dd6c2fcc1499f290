#pragma once

// A headless application with the page bridge and the shell's built-in plugins, window "main"
// on the loopback dashboard, and an access check that lets every call through, so that tests
// reach the plugins exactly as a page's call does after the policy has granted it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/invoke.h"
#include "shell/context.h"
#include "testing/app_fixture.h"

namespace halverd::services::testing {

// What a page call came back with. Filled from whichever thread answers.
class Answer {
 public:
  void set(bridge::InvokeResponse response);
  bool answered() const;
  // The success value as JSON (bytes as an array of numbers); a test failure on an error.
  Json value() const;
  bridge::Bytes bytes() const;
  // The rejection's text; a test failure on a success.
  std::string error() const;
  std::thread::id answered_on() const;

 private:
  mutable std::mutex mutex_;
  std::optional<bridge::InvokeResponse> response_;
  std::thread::id thread_;
};

class PageCallTest : public ::testing::Test {
 protected:
  // Builds the application; `adjust` may change the context first.
  void start(const std::function<void(shell::AppContext&)>& adjust = {},
             platform::headless::HeadlessOptions options = {});

  // Runs each step on the main thread after the first page has loaded; a step starts once every
  // call of the one before has been answered. The application exits after the last.
  void run_steps(std::vector<std::function<void()>> steps);
  void run(std::function<void()> step) { run_steps({std::move(step)}); }

  // Main thread: a call from the page in webview "main", dispatched by the bridge.
  std::shared_ptr<Answer> call(std::string command, Json args = Json::object());

  halverd::testing::HeadlessApp h;
  std::thread::id main_thread;

 private:
  std::vector<std::shared_ptr<Answer>> calls_;
};

}  // namespace halverd::services::testing
