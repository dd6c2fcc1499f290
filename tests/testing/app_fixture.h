#pragma once

// Applications on the headless toolkit for tests of the layers above it. The loop runs on the
// test's thread: post the steps of a test with toolkit->post() (or from a plugin hook), then
// call app->run(), which returns the exit status once the application has exited.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/headless/headless.h"
#include "shell/app.h"
#include "shell/builder.h"

namespace halverd::testing {

shell::WindowSettings window_settings(std::string label,
                                      std::string url = "https://127.0.0.1:47443/");

// A context like the compiled-in one, with the given windows and configuration plugin section
// (the loopback updater section is added unless the section names the updater).
shell::AppContext test_context(std::vector<shell::WindowSettings> windows = {},
                               Json plugins = Json::object());

struct HeadlessApp {
  platform::headless::HeadlessToolkit* toolkit = nullptr;  // owned by app
  std::unique_ptr<shell::App> app;

  // Main thread: the headless webview behind a label.
  platform::headless::HeadlessWebview* webview(std::string_view label) const;
  platform::headless::HeadlessWindow* window(std::string_view label) const;
};

// Builds the application; fails the test when the build fails.
HeadlessApp build_headless(shell::AppContext context,
                           std::function<void(shell::Builder&)> customize = {},
                           platform::headless::HeadlessOptions options = {});

// A thread-safe list of what happened, in order.
class EventLog {
 public:
  void add(std::string entry);
  std::vector<std::string> entries() const;
  std::size_t count(std::string_view entry) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// "Ready", "Exit", "ExitRequested", "Window(main):CloseRequested", "Menu(id)", ...
std::string describe(const shell::RunEvent& event);

// A plugin that writes its initialisation (with its configuration) and every run event to a
// log; optional hooks let a test act on events.
class RecordingPlugin : public shell::Plugin {
 public:
  RecordingPlugin(std::string name, std::shared_ptr<EventLog> log)
      : name_(std::move(name)), log_(std::move(log)) {}

  std::string_view name() const override { return name_; }
  Result<void> initialize(shell::App& app, const Json& config) override;
  void on_event(shell::App& app, const shell::RunEvent& event) override;

  std::function<Result<void>(shell::App&)> on_initialize;
  std::function<void(shell::App&, const shell::RunEvent&)> on_run_event;

 private:
  std::string name_;
  std::shared_ptr<EventLog> log_;
};

}  // namespace halverd::testing
