#pragma once

// The running application: its configuration, registries, plugins and event loop. One App lives
// from the build step until the process ends; handles to it may be used from any thread.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/toolkit.h"
#include "shell/context.h"
#include "shell/guarded.h"
#include "shell/plugin.h"
#include "shell/resource_table.h"
#include "shell/run_event.h"
#include "shell/state.h"
#include "shell/window.h"

namespace halverd::shell {

// What a layer above the shell adds to every webview before it is created (the page bridge:
// injected scripts, the ipc scheme, the message handler).
struct WebviewPreparation {
  App& app;
  const std::shared_ptr<Webview>& webview;
  platform::WebviewAttributes& attributes;
};
using WebviewPreparer = std::function<void(WebviewPreparation&)>;

using SetupHook = std::function<Result<void>(App&)>;

// Decides whether a user's close request for a window is vetoed by a page listener.
using CloseRequestHook = std::function<bool(App&, const Window&)>;

class App {
 public:
  struct Parts {
    AppContext context;
    std::string invoke_key;
    std::unique_ptr<platform::Toolkit> toolkit;
    std::vector<WebviewPreparer> preparers;
    std::optional<SetupHook> setup_hook;
  };
  explicit App(Parts parts);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppContext& context() const { return context_; }
  const AppConfig& config() const { return context_.config; }
  const PackageIdentity& package() const { return context_.package; }
  const std::string& invoke_key() const { return invoke_key_; }

  // ---- main thread
  // Any thread: queues a task for the main thread; false once the event loop has ended.
  bool post(std::function<void()> task);
  // Worker threads: runs f on the main thread and waits for its result; nullopt when the loop
  // has ended. Called on the main thread it runs f at once instead of waiting on itself.
  template <class F>
  using MainResult = std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, std::monostate,
                                        std::invoke_result_t<F>>;
  template <class F>
  auto run_on_main(F&& f) -> std::optional<MainResult<F>>;
  bool on_main_thread() const;
  // Main thread only.
  platform::Toolkit& toolkit() { return *toolkit_; }

  // ---- windows and webviews
  std::shared_ptr<Window> window(std::string_view label) const;
  std::shared_ptr<Webview> webview(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  std::vector<std::shared_ptr<Webview>> webviews() const;
  std::vector<std::shared_ptr<Webview>> webviews_of(const Window& window) const;
  using WebviewMap = std::map<std::string, std::shared_ptr<Webview>, std::less<>>;
  // Runs f with the webview registry locked, for work that must see one fixed set of webviews
  // (an event emit). f must not call back into the registries.
  template <class F>
  decltype(auto) with_webviews(F&& f) const {
    return webviews_.with(
        [&](const WebviewMap& map) -> decltype(auto) { return std::forward<F>(f)(map); });
  }
  // Main thread only.
  Result<std::shared_ptr<Webview>> create_webview_window(const WindowSettings& settings);
  // Main thread only. A further webview in an existing window, from the webview keys of
  // `settings` (label, url, user agent, ...); placed at x, y with width and height (logical).
  Result<std::shared_ptr<Webview>> create_webview(const std::shared_ptr<Window>& window,
                                                  const WindowSettings& settings);
  // Main thread only. Destroys one webview; its window stays.
  void close_webview(const std::shared_ptr<Webview>& webview);
  // Main thread only. Moves a webview into another window.
  Result<void> reparent_webview(const std::shared_ptr<Webview>& webview,
                                const std::shared_ptr<Window>& window);
  // The origin a webview serves as: that of an external URL, or the app origin.
  static std::string origin_of(const WebviewUrl& url);

  // ---- plugins (the registry is fixed once the application is built)
  Plugin* plugin(std::string_view name) const;
  std::vector<Plugin*> plugins() const;
  void add_plugin(std::unique_ptr<Plugin> plugin);
  // Runs the plugin's one-time initialisation unless it already ran.
  Result<void> initialize_plugin(Plugin& plugin);

  // ---- shared state and resources
  StateStore& state() { return state_; }
  ResourceTable& resources() { return resources_; }

  void set_close_request_hook(CloseRequestHook hook) { close_request_hook_ = std::move(hook); }

  // ---- lifecycle
  // Runs the event loop on the calling thread (the main thread from now on) until the
  // application exits; returns the exit status after the exit event has run.
  int run();

 private:
  struct PluginEntry {
    std::unique_ptr<Plugin> plugin;
    bool initialized = false;
  };

  void prepare_webview(const std::shared_ptr<Webview>& record,
                       platform::WebviewAttributes& attributes);
  void on_loop_event(platform::LoopEvent& event);
  void on_ready();
  void on_window_event(platform::WindowEvent& event);
  void on_window_destroyed(const std::shared_ptr<Window>& window);
  void dispatch(const RunEvent& event);
  void release_resources();
  bool allow_navigation(const std::string& webview_label, const std::string& url,
                        platform::NavigationCause cause);
  void notify_page_load(const std::string& webview_label, platform::PageLoad state,
                        const std::string& url);
  std::shared_ptr<Window> window_by_id(platform::WindowId id) const;
  std::shared_ptr<Webview> webview_by_id(platform::WebviewId id) const;

  AppContext context_;
  const std::string invoke_key_;
  std::unique_ptr<platform::Toolkit> toolkit_;
  std::vector<WebviewPreparer> preparers_;
  std::optional<SetupHook> setup_hook_;
  CloseRequestHook close_request_hook_;

  Guarded<std::vector<PluginEntry>> plugins_{"poisoned plugin store"};
  Guarded<std::map<std::string, std::shared_ptr<Window>, std::less<>>> windows_{
      "poisoned window manager"};
  Guarded<WebviewMap> webviews_{"poisoned webview manager"};
  StateStore state_;
  ResourceTable resources_;

  bool setup_done_ = false;
  std::atomic<std::thread::id> main_thread_{};
};

template <class F>
auto App::run_on_main(F&& f) -> std::optional<MainResult<F>> {
  using R = MainResult<F>;
  auto call = [](auto& fn) -> R {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      fn();
      return R{};
    } else {
      return fn();
    }
  };
  if (on_main_thread()) return call(f);

  struct Reply {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    std::optional<R> value;
  };
  // Owned by the task: whether the task runs or is dropped unrun, its end wakes the waiter.
  struct Wake {
    std::shared_ptr<Reply> reply;
    ~Wake() {
      if (!reply) return;
      std::lock_guard lock(reply->mutex);
      reply->done = true;
      reply->ready.notify_all();
    }
  };
  auto reply = std::make_shared<Reply>();
  std::shared_ptr<Wake> wake(new Wake{reply});
  const bool queued = post([wake, call, fn = std::forward<F>(f)]() mutable {
    R value = call(fn);
    std::lock_guard lock(wake->reply->mutex);
    wake->reply->value = std::move(value);
  });
  wake.reset();
  if (!queued) return std::nullopt;
  std::unique_lock lock(reply->mutex);
  reply->ready.wait(lock, [&] { return reply->done; });
  return std::move(reply->value);
}

}  // namespace halverd::shell
