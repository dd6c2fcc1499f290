#pragma once

// The application's records of its windows and webviews. Records are shared: commands running
// on workers may hold one after the native object is gone, and find it closed. The native
// objects themselves are touched on the main thread only.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit.h"
#include "shell/resource_table.h"

namespace halverd::support {
class Url;
}

namespace halverd::shell {

class App;
class Webview;

// Labels name windows and webviews: ASCII letters, digits, "-", "/", ":" and "_".
bool is_valid_label(std::string_view label);

// Whether a webview may navigate a frame to the URL: web pages, the app scheme, empty and inline
// frame documents (about:blank, about:srcdoc), and documents made from data: and blob: URLs.
// Anything else (mailto:, tel:, file:, the engine's own pages) the engine could only replace the
// page with an error for, and no key or menu item would bring the page back.
bool shown_in_webview(const support::Url& url);

class Window {
 public:
  Window(App& app, std::string label) : app_(app), label_(std::move(label)) {}

  App& app() const { return app_; }
  const std::string& label() const { return label_; }
  ResourceTable& resources() { return resources_; }

  // Main thread only; null before creation and after destruction.
  platform::Window* native() const { return native_.get(); }
  platform::WindowId id() const { return id_; }

 private:
  friend class App;
  App& app_;
  const std::string label_;
  platform::WindowId id_ = 0;
  std::unique_ptr<platform::Window> native_;
  ResourceTable resources_;
};

class Webview : public std::enable_shared_from_this<Webview> {
 public:
  Webview(App& app, std::string label, std::shared_ptr<Window> window, std::string origin)
      : app_(app),
        label_(std::move(label)),
        window_(std::move(window)),
        origin_(std::move(origin)) {}

  App& app() const { return app_; }
  const std::string& label() const { return label_; }
  // The window it is in; another one after App::reparent_webview.
  std::shared_ptr<Window> window() const {
    std::lock_guard lock(window_mutex_);
    return window_;
  }
  std::string window_label() const { return window()->label(); }
  // The origin of the URL the webview was created with.
  const std::string& origin() const { return origin_; }
  ResourceTable& resources() { return resources_; }

  // Any thread. Queued for the main thread; dropped when the webview has gone away.
  void eval(std::string script) const;
  // The same, saying whether the script could be queued: it cannot once the event loop has
  // ended.
  Result<void> try_eval(std::string script) const;

  // Main thread only; null before creation and after destruction.
  platform::Webview* native() const { return native_.get(); }
  platform::WebviewId id() const { return id_; }

 private:
  friend class App;
  App& app_;
  const std::string label_;
  mutable std::mutex window_mutex_;
  std::shared_ptr<Window> window_;
  const std::string origin_;
  platform::WebviewId id_ = 0;
  std::unique_ptr<platform::Webview> native_;
  ResourceTable resources_;
};

}  // namespace halverd::shell
