/*
 * Builds whole shell applications on the headless toolkit and records what happens in them as
 * plain strings. A test makes a context, hands it to build_headless with an optional hook that
 * adjusts the builder, then finds the headless windows and webviews by label through the returned
 * HeadlessApp. RecordingPlugin turns each run event into text with describe() and appends it to a
 * shared EventLog, so a test can compare strings and their order. The application owns the
 * toolkit, so the raw toolkit pointer is good only while the application lives.
 */
#include "testing/app_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "shell/deployment.h"
#include "support/overloaded.h"
#include "support/semver.h"
#include "support/url.h"

namespace halverd::testing {

using support::Overloaded;

// The text of url picks the kind of page. What parses as a URL becomes External; what does not is
// kept unchanged as an App page, so a mistyped address gives an App page and no error.
shell::WindowSettings window_settings(std::string label, std::string url) {
  shell::WindowSettings settings;
  settings.label = std::move(label);
  if (auto parsed = support::Url::parse(url)) {
    settings.url = shell::WebviewUrl{shell::WebviewUrl::External{*parsed}};
  } else {
    settings.url = shell::WebviewUrl{shell::WebviewUrl::App{url}};
  }
  return settings;
}

shell::AppContext test_context(std::vector<shell::WindowSettings> windows, Json plugins) {
  shell::AppContext context;
  context.config.product_name = "Halverd";
  context.config.version = "0.1.1";
  context.config.identifier = "com.brenmoor.halverd.test";
  context.config.windows = std::move(windows);
  context.config.plugins = std::move(plugins);
  // A caller's updater section is taken whole, not merged with this one: a section that holds only
  // endpoints stays without a pubkey.
  if (!context.config.plugins.contains("updater")) {
    const auto& d = shell::deployment();
    context.config.plugins["updater"] = {
        {"endpoints", Json::array({std::string(d.update_endpoint)})},
        {"pubkey", std::string(d.updater_pubkey)}};
  }
  context.package.name = "Halverd";
  // The version is given twice, as text in the config and parsed here, so a change must touch both
  // literals. The text must be a valid version, since the parse result is dereferenced at once.
  context.package.version = *support::Version::parse("0.1.1");
  context.package.authors = "Brenmoor";
  context.package.package_name = "halverd-desktop";
  return context;
}

// Goes from label to the application's record, then from the record's id to the toolkit's object.
// An unknown label gives null; app itself must be set, so call this only after a successful build.
platform::headless::HeadlessWebview* HeadlessApp::webview(std::string_view label) const {
  auto record = app->webview(label);
  return record ? toolkit->webview(record->id()) : nullptr;
}

platform::headless::HeadlessWindow* HeadlessApp::window(std::string_view label) const {
  auto record = app->window(label);
  return record ? toolkit->window(record->id()) : nullptr;
}

HeadlessApp build_headless(shell::AppContext context,
                           std::function<void(shell::Builder&)> customize,
                           platform::headless::HeadlessOptions options) {
  auto builder = shell::Builder::create();
  EXPECT_TRUE(builder.ok());
  HeadlessApp out;
  // The factory keeps the concrete pointer before it moves the unique_ptr on, since the moved-from
  // pointer would be null and the builder only sees a platform::Toolkit.
  builder->toolkit([&out, options]() -> Result<std::unique_ptr<platform::Toolkit>> {
    auto toolkit = std::make_unique<platform::headless::HeadlessToolkit>(options);
    out.toolkit = toolkit.get();
    return std::unique_ptr<platform::Toolkit>(std::move(toolkit));
  });
  if (customize) customize(*builder);
  // build() is called on the moved builder, so customize has to make its changes before this.
  auto app = std::move(*builder).build(std::move(context));
  if (!app) {
    // ADD_FAILURE marks the test failed but does not stop it, so the caller gets a HeadlessApp
    // whose app is null.
    ADD_FAILURE() << "build failed: " << app.error().diagnostic();
    return out;
  }
  out.app = std::move(*app);
  return out;
}

void EventLog::add(std::string entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> EventLog::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// Compares whole entries: with a RecordingPlugin named p the log holds "p:Ready", which a count of
// "Ready" does not include.
std::size_t EventLog::count(std::string_view entry) const {
  std::lock_guard lock(mutex_);
  return std::count(entries_.begin(), entries_.end(), entry);
}

std::string describe(const shell::RunEvent& event) {
  namespace re = shell::run_event;
  using W = platform::WindowEvent;
  // The visitors state their return type because std::visit needs one type from them all, and a
  // bare literal would give const char*. There is no catch-all, so a new kind of event must get
  // its own line here.
  return std::visit(
      Overloaded{
          [](const re::Ready&) -> std::string { return "Ready"; },
          [](const re::ExitRequested&) -> std::string { return "ExitRequested"; },
          [](const re::Exit&) -> std::string { return "Exit"; },
          [](const re::Window& w) -> std::string {
            const std::string kind =
                std::visit(Overloaded{
                               [](const W::Resized&) { return "Resized"; },
                               [](const W::Moved&) { return "Moved"; },
                               [](const W::CloseRequested&) { return "CloseRequested"; },
                               [](const W::Destroyed&) { return "Destroyed"; },
                               [](const W::Focused&) { return "Focused"; },
                               [](const W::ScaleFactorChanged&) { return "ScaleFactorChanged"; },
                               [](const W::ThemeChanged&) { return "ThemeChanged"; },
                               [](const platform::DragDrop&) { return "DragDrop"; },
                           },
                           w.event);
            return "Window(" + w.label + "):" + kind;
          },
          [](const re::Webview& w) -> std::string { return "Webview(" + w.label + ")"; },
          [](const re::WindowCreated& w) -> std::string {
            return "WindowCreated(" + w.label + ")";
          },
          [](const re::WebviewCreated& w) -> std::string {
            return "WebviewCreated(" + w.label + ")";
          },
          [](const re::Menu& m) -> std::string { return "Menu(" + m.id + ")"; },
          [](const re::Reopen&) -> std::string { return "Reopen"; },
          [](const re::Opened&) -> std::string { return "Opened"; },
          [](const re::Resumed&) -> std::string { return "Resumed"; },
          [](const re::MainEventsCleared&) -> std::string { return "MainEventsCleared"; },
      },
      event);
}

Result<void> RecordingPlugin::initialize(shell::App& app, const Json& config) {
  // Logged before the hook runs, so the entry is there even when the hook returns an error. A
  // plugin p with an empty object as configuration writes "init:p:{}".
  log_->add("init:" + name_ + ":" + config.dump());
  if (on_initialize) return on_initialize(app);
  return {};
}

void RecordingPlugin::on_event(shell::App& app, const shell::RunEvent& event) {
  // The event is logged before the hook acts on it, so entries the hook adds itself come after it.
  log_->add(name_ + ":" + describe(event));
  if (on_run_event) on_run_event(app, event);
}

}  // namespace halverd::testing
