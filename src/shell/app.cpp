#include "shell/app.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "log/log.h"
#include "shell/app_scheme.h"
#include "shell/fatal.h"
#include "support/ascii.h"
#include "support/overloaded.h"
#include "support/url.h"

namespace halverd::shell {
namespace {

using support::Overloaded;

platform::TitleBarStyle to_platform(TitleBarStyle style) {
  switch (style) {
    case TitleBarStyle::Visible:
      return platform::TitleBarStyle::Visible;
    case TitleBarStyle::Transparent:
      return platform::TitleBarStyle::Transparent;
    case TitleBarStyle::Overlay:
      return platform::TitleBarStyle::Overlay;
  }
  return platform::TitleBarStyle::Visible;
}

platform::WindowAttributes window_attributes(const WindowSettings& s,
                                             std::shared_ptr<const platform::Image> icon) {
  platform::WindowAttributes a;
  a.title = s.title;
  a.inner_size = {s.width, s.height};
  if (s.min_width || s.min_height)
    a.min_inner_size = {s.min_width.value_or(0), s.min_height.value_or(0)};
  if (s.max_width || s.max_height) {
    constexpr double unbounded = 1e9;
    a.max_inner_size = {s.max_width.value_or(unbounded), s.max_height.value_or(unbounded)};
  }
  if (s.x && s.y) a.position = platform::LogicalPosition{*s.x, *s.y};
  a.center = s.center;
  a.resizable = s.resizable;
  a.maximizable = s.maximizable;
  a.minimizable = s.minimizable;
  a.closable = s.closable;
  a.fullscreen = s.fullscreen;
  a.focus = s.focus;
  a.focusable = s.focusable;
  a.maximized = s.maximized;
  a.visible = s.visible;
  a.decorations = s.decorations;
  a.transparent = s.transparent;
  a.always_on_top = s.always_on_top;
  a.always_on_bottom = s.always_on_bottom;
  a.visible_on_all_workspaces = s.visible_on_all_workspaces;
  a.content_protected = s.content_protected;
  a.skip_taskbar = s.skip_taskbar;
  a.shadow = s.shadow;
  a.theme = s.theme;
  a.title_bar_style = to_platform(s.title_bar_style);
  a.hidden_title = s.hidden_title;
  a.traffic_light_position = s.traffic_light_position;
  a.background_color = s.background_color;
  a.window_classname = s.window_classname;
  a.tabbing_identifier = s.tabbing_identifier;
  a.icon = std::move(icon);
  return a;
}

std::string first_url(const WebviewUrl& url) {
  return std::visit(Overloaded{
                        [](const WebviewUrl::External& e) { return e.url.href(); },
                        [](const WebviewUrl::App& app) {
                          std::string_view path = app.path;
                          while (path.starts_with('/')) path.remove_prefix(1);
                          return fmt::format("{}/{}", kAppOrigin, path);
                        },
                    },
                    url.value);
}

platform::WebviewAttributes webview_attributes(const WindowSettings& s) {
  platform::WebviewAttributes a;
  a.url = first_url(s.url);
  a.user_agent = s.user_agent;
  a.drag_drop = s.drag_drop_enabled;
  a.focus = s.focus;
  a.incognito = s.incognito;
  a.javascript_disabled = s.javascript_disabled;
  a.devtools = s.devtools.value_or(false);
  a.autofill = s.general_autofill_enabled;
  a.link_preview = s.allow_link_preview;
  a.accept_first_mouse = s.accept_first_mouse;
  a.background_color = s.background_color;
  a.additional_browser_args = s.additional_browser_args;
  if (s.proxy_url) a.proxy_url = s.proxy_url->href();
  a.data_directory = s.data_directory;
  a.data_store_identifier = s.data_store_identifier;
  return a;
}

}  // namespace

bool is_valid_label(std::string_view label) {
  return std::all_of(label.begin(), label.end(), [](char c) {
    return support::ascii::is_alphanumeric(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

bool shown_in_webview(const support::Url& url) {
  const std::string_view scheme = url.scheme();
  if (scheme == "http" || scheme == "https" || scheme == kAppScheme || scheme == "data" ||
      scheme == "blob") {
    return true;
  }
  return scheme == "about" && (url.pathname() == "blank" || url.pathname() == "srcdoc");
}

void Webview::eval(std::string script) const {
  (void)try_eval(std::move(script));
}

// Success means the script was queued, not that it ran or that it succeeded.
Result<void> Webview::try_eval(std::string script) const {
  // The task owns the record through shared_from_this, so the record outlives the wait in the
  // queue. Its native part may still be gone by then, hence the check inside the task, on the main
  // thread.
  const bool queued = app_.post([self = shared_from_this(), script = std::move(script)] {
    if (auto* native = self->native()) native->evaluate_script(script);
  });
  if (!queued) return fail("failed to queue a script for the webview: the event loop has ended");
  return {};
}

App::App(Parts parts)
    : context_(std::move(parts.context)),
      invoke_key_(std::move(parts.invoke_key)),
      toolkit_(std::move(parts.toolkit)),
      preparers_(std::move(parts.preparers)),
      setup_hook_(std::move(parts.setup_hook)) {
  // Lets on_main_thread answer before the loop starts; run stores the thread again, in case the
  // loop runs on a different one.
  main_thread_.store(std::this_thread::get_id());
}

App::~App() {
  // A runtime task may still hold a window or webview record. Their native parts belong to the
  // toolkit and go now, before it, instead of with the record's last holder on another thread.
  webviews_.with([](auto& map) {
    for (auto& [label, webview] : map) webview->native_.reset();
  });
  // Windows follow the webviews, since each native webview was created inside a native window.
  windows_.with([](auto& map) {
    for (auto& [label, window] : map) window->native_.reset();
  });
}

bool App::post(std::function<void()> task) {
  return toolkit_->post(std::move(task));
}

bool App::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_.load();
}

// Returns a shared owner, so the record stays valid for the caller even if it is unregistered
// right after the lock is released. An unknown label gives null.
std::shared_ptr<Window> App::window(std::string_view label) const {
  return windows_.with([&](const auto& map) -> std::shared_ptr<Window> {
    auto it = map.find(label);
    return it == map.end() ? nullptr : it->second;
  });
}

std::shared_ptr<Webview> App::webview(std::string_view label) const {
  return webviews_.with([&](const auto& map) -> std::shared_ptr<Webview> {
    auto it = map.find(label);
    return it == map.end() ? nullptr : it->second;
  });
}

std::vector<std::shared_ptr<Window>> App::windows() const {
  return windows_.with([](const auto& map) {
    std::vector<std::shared_ptr<Window>> out;
    out.reserve(map.size());
    for (const auto& [label, window] : map) out.push_back(window);
    return out;
  });
}

std::vector<std::shared_ptr<Webview>> App::webviews() const {
  return webviews_.with([](const auto& map) {
    std::vector<std::shared_ptr<Webview>> out;
    out.reserve(map.size());
    for (const auto& [label, webview] : map) out.push_back(webview);
    return out;
  });
}

// Filters a snapshot by the address of the window record, so a reparented webview counts for its
// new window.
std::vector<std::shared_ptr<Webview>> App::webviews_of(const Window& window) const {
  std::vector<std::shared_ptr<Webview>> out;
  for (auto& webview : webviews()) {
    if (webview->window().get() == &window) out.push_back(webview);
  }
  return out;
}

// Ids are not a registry key, so this scans a snapshot. Null means the window has been
// unregistered, and on_window_event then drops the event.
std::shared_ptr<Window> App::window_by_id(platform::WindowId id) const {
  for (auto& window : windows())
    if (window->id() == id) return window;
  return nullptr;
}

std::shared_ptr<Webview> App::webview_by_id(platform::WebviewId id) const {
  for (auto& webview : webviews())
    if (webview->id() == id) return webview;
  return nullptr;
}

std::string App::origin_of(const WebviewUrl& url) {
  if (auto* external = std::get_if<WebviewUrl::External>(&url.value)) return external->url.origin();
  return std::string(kAppOrigin);
}

// Checks the label, builds both records and descriptions, registers the records, then creates the
// native window and the webview in it. Window and webview share one label, which is why it must be
// free in both registries. Each failure after registration undoes what was done so far.
Result<std::shared_ptr<Webview>> App::create_webview_window(const WindowSettings& settings) {
  // The label: its characters, then both registries.
  if (!is_valid_label(settings.label)) {
    return fail("Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  if (window(settings.label)) {
    return fail(fmt::format("a window with label `{}` already exists", settings.label));
  }
  if (webview(settings.label)) {
    return fail(fmt::format("a webview with label `{}` already exists", settings.label));
  }

  // The window and webview descriptions.
  auto window_record = std::make_shared<Window>(*this, settings.label);
  auto webview_record =
      std::make_shared<Webview>(*this, settings.label, window_record, origin_of(settings.url));
  auto window_attrs = window_attributes(settings, context_.default_window_icon);
  if (settings.parent) {
    // A parent label that matches no window is passed over, and the window is created without a
    // parent.
    if (auto parent = window(*settings.parent)) window_attrs.parent = parent->id();
  }
  auto webview_attrs = webview_attributes(settings);
  prepare_webview(webview_record, webview_attrs);
  const std::string label = settings.label;

  // The native window, then the webview inside it, which starts loading. The records
  // are registered first: the engine may ask the navigation check while the webview is made.
  windows_.with([&](auto& map) { map.emplace(label, window_record); });
  webviews_.with([&](auto& map) { map.emplace(label, webview_record); });
  // Both failure paths use this, so a failed attempt leaves the label free for another try.
  auto unregister = [&] {
    windows_.with([&](auto& map) { map.erase(label); });
    webviews_.with([&](auto& map) { map.erase(label); });
  };
  auto native_window = toolkit_->create_window(window_attrs);
  if (!native_window) {
    unregister();
    return fail("failed to create window");
  }
  // Events from the toolkit carry ids, so window_by_id can match this record from here on.
  window_record->id_ = (*native_window)->id();
  window_record->native_ = std::move(*native_window);
  auto native_webview = toolkit_->create_webview(*window_record->native_, std::move(webview_attrs));
  if (!native_webview) {
    // Unregistering comes before destroy. A Destroyed event for this window then finds no record
    // and is dropped, so a failed creation does not set off the last-window exit in
    // on_window_destroyed.
    unregister();
    window_record->native_->destroy();
    window_record->native_.reset();
    return fail(fmt::format("failed to create webview: {}", native_webview.error().message));
  }
  webview_record->id_ = (*native_webview)->id();
  webview_record->native_ = std::move(*native_webview);
  // Sent after both native parts are in place, so a plugin handling WindowCreated can already look
  // up and use the webview.
  dispatch(run_event::WindowCreated{label});
  dispatch(run_event::WebviewCreated{label});
  return webview_record;
}

void App::prepare_webview(const std::shared_ptr<Webview>& record,
                          platform::WebviewAttributes& attributes) {
  // What every webview gets: the navigation check, the page-load hook, then the layers
  // above (the page bridge).
  const std::string label = record->label();
  attributes.on_navigation = [this, label](const std::string& url,
                                           platform::NavigationCause cause) {
    return allow_navigation(label, url, cause);
  };
  attributes.on_page_load = [this, label](platform::PageLoad state, const std::string& url) {
    notify_page_load(label, state, url);
  };
  attributes.dialog_title = config().product_name.value_or(package().name);
  if (context_.assets) {
    attributes.schemes.emplace_back(std::string(kAppScheme),
                                    make_app_scheme_handler(context_.assets, record->origin()));
  }
  WebviewPreparation preparation{*this, record, attributes};
  for (auto& prepare : preparers_) prepare(preparation);
}

// Follows the same order as create_webview_window, but the window already exists, so a failure
// takes back just the webview's registration. The label is checked against webviews alone; the one
// made together with a window already holds that window's label.
Result<std::shared_ptr<Webview>> App::create_webview(const std::shared_ptr<Window>& window,
                                                     const WindowSettings& settings) {
  if (!is_valid_label(settings.label)) {
    return fail("Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  if (webview(settings.label)) {
    return fail(fmt::format("a webview with label `{}` already exists", settings.label));
  }
  // Checked before anything is registered, since a caller can hold a window record long after its
  // native part is gone.
  if (!window->native()) return fail(std::string(platform::kWindowDestroyed));

  auto record = std::make_shared<Webview>(*this, settings.label, window, origin_of(settings.url));
  auto attributes = webview_attributes(settings);
  prepare_webview(record, attributes);
  const std::string label = settings.label;
  // Registered ahead of the native call, because allow_navigation refuses a label it cannot find
  // and the first load could be turned away.
  webviews_.with([&](auto& map) { map.emplace(label, record); });
  auto native = toolkit_->create_webview(*window->native_, std::move(attributes));
  if (!native) {
    webviews_.with([&](auto& map) { map.erase(label); });
    return fail(fmt::format("failed to create webview: {}", native.error().message));
  }
  record->id_ = (*native)->id();
  record->native_ = std::move(*native);

  // Its bounds inside the window, from logical pixels.
  const double scale = window->native()->scale_factor();
  // Clamps below at 0, scales and rounds to the nearest pixel. At scale 1.5, 800 becomes 1200 and
  // -10 becomes 0; at 1.25, 333 gives 416.25 and so 416. The clamp also keeps the unsigned size
  // casts from wrapping.
  auto physical = [scale](double logical) { return std::lround(std::max(0.0, logical) * scale); };
  (void)record->native_->set_size(
      {std::uint32_t(physical(settings.width)), std::uint32_t(physical(settings.height))});
  if (settings.x && settings.y) {
    (void)record->native_->set_position(
        {std::int32_t(physical(*settings.x)), std::int32_t(physical(*settings.y))});
  }
  return record;
}

void App::close_webview(const std::shared_ptr<Webview>& webview) {
  webviews_.with([&](auto& map) {
    auto found = map.find(webview->label());
    // The record is compared as well as the label. If the label has since gone to a newer webview,
    // closing the old record must not unregister the new one.
    if (found != map.end() && found->second == webview) map.erase(found);
  });
  webview->native_.reset();
  webview->resources().clear();
  // Plugins hear of it last, when the label no longer leads to this webview and its resources are
  // released; the record itself is still readable.
  for (Plugin* plugin : plugins()) plugin->on_webview_closed(*webview);
}

Result<void> App::reparent_webview(const std::shared_ptr<Webview>& webview,
                                   const std::shared_ptr<Window>& window) {
  if (!webview->native()) return fail(std::string(platform::kWebviewDestroyed));
  if (!window->native()) return fail(std::string(platform::kWindowDestroyed));
  // The native move goes first, so a failure leaves the record naming the window the webview is
  // still in.
  if (auto moved = webview->native_->reparent(*window->native_); !moved) return moved;
  // The window pointer can be read from other threads, so it is swapped under the record's own
  // mutex.
  std::lock_guard lock(webview->window_mutex_);
  webview->window_ = window;
  return {};
}

// The returned pointer is not an owner. It stays good as long as the entry is not replaced through
// add_plugin.
Plugin* App::plugin(std::string_view name) const {
  return plugins_.with([&](const auto& entries) -> Plugin* {
    for (const auto& entry : entries)
      if (entry.plugin->name() == name) return entry.plugin.get();
    return nullptr;
  });
}

std::vector<Plugin*> App::plugins() const {
  return plugins_.with([](const auto& entries) {
    std::vector<Plugin*> out;
    out.reserve(entries.size());
    for (const auto& entry : entries) out.push_back(entry.plugin.get());
    return out;
  });
}

void App::add_plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.with([&](auto& entries) {
    std::erase_if(entries,
                  [&](const PluginEntry& e) { return e.plugin->name() == plugin->name(); });
    entries.push_back(PluginEntry{std::move(plugin), false});
  });
}

Result<void> App::initialize_plugin(Plugin& plugin) {
  const bool first = plugins_.with([&](auto& entries) {
    for (auto& entry : entries) {
      // The flag is claimed under the lock and initialize runs outside it, so of two callers just
      // one runs it. The other gets success at once, perhaps before the first has finished. A
      // failed initialisation keeps the flag set and is not retried.
      if (entry.plugin.get() == &plugin) return !std::exchange(entry.initialized, true);
    }
    // A plugin that is not in the registry counts as not first, so the caller gets success and
    // nothing runs.
    return false;
  });
  if (!first) return {};
  return plugin.initialize(*this, config().plugin_config(plugin.name()));
}

int App::run() {
  main_thread_.store(std::this_thread::get_id());
  const int code = toolkit_->run([this](platform::LoopEvent& event) {
    // Exceptions derived from std::exception are caught here, so they do not unwind into the
    // toolkit's loop.
    try {
      on_loop_event(event);
    } catch (const std::exception& e) {
      fatal(fmt::format("unexpected failure on the main thread: {}", e.what()));
    }
  });
  dispatch(run_event::Exit{});
  // Follows the Exit event, so plugins can still use their resources while handling it.
  release_resources();
  log::info(log::target::kShell, "exit event handled; exiting with status {}", code);
  return code;
}

void App::on_loop_event(platform::LoopEvent& event) {
  std::visit(Overloaded{
                 [&](platform::Ready&) { on_ready(); },
                 [&](platform::WindowEvent& e) { on_window_event(e); },
                 [&](platform::WebviewEvent& e) {
                   auto webview = webview_by_id(e.webview);
                   if (!webview) return;
                   if (auto* drag = std::get_if<platform::DragDrop>(&e.kind);
                       drag && drag->phase == platform::DragDrop::Phase::Drop) {
                     if (auto scopes = state_.get<FileAccessScopes>())
                       for (auto& path : drag->paths) scopes->allow(path);
                   }
                   dispatch(run_event::Webview{webview->label(), e.kind});
                 },
                 [&](platform::MenuActivated& e) {
                   dispatch(run_event::Menu{e.id, e.handle});
                 },
                 [&](platform::Reopen& e) { dispatch(run_event::Reopen{e.has_visible_windows}); },
                 [&](platform::Opened& e) { dispatch(run_event::Opened{e.urls}); },
                 [&](platform::Resumed&) { dispatch(run_event::Resumed{}); },
                 [&](platform::MainEventsCleared&) { dispatch(run_event::MainEventsCleared{}); },
             },
             event);
}

void App::on_ready() {
  if (!setup_done_) {
    // Set before the work, so a further Ready event skips set-up and is just passed on to the
    // plugins.
    setup_done_ = true;
    for (const auto& settings : config().windows) {
      if (!settings.create) continue;
      if (auto created = create_webview_window(settings); !created) {
        fatal(fmt::format("Failed to setup app: {}", created.error().message));
      }
    }
    // The embedded assets have no set-up step of their own.
    if (auto hook = std::exchange(setup_hook_, std::nullopt)) {
      if (auto done = (*hook)(*this); !done) {
        fatal(fmt::format("Failed to setup app: error encountered during setup hook: {}",
                          done.error().message));
      }
    }
  }
  dispatch(run_event::Ready{});
}

void App::on_window_event(platform::WindowEvent& event) {
  auto window = window_by_id(event.window);
  if (!window) return;

  if (std::holds_alternative<platform::WindowEvent::Destroyed>(event.kind)) {
    // Returns without the general dispatch below, because on_window_destroyed sends the Destroyed
    // event itself once the records are cleaned up.
    on_window_destroyed(window);
    return;
  }
  if (std::holds_alternative<platform::WindowEvent::CloseRequested>(event.kind)) {
    const bool vetoed = close_request_hook_ && close_request_hook_(*this, *window);
    dispatch(run_event::Window{window->label(), event.kind});
    // Plugins are told of the request even when it was vetoed. The native window is looked up
    // again, since the hook or a plugin may have destroyed it meanwhile. The record stays
    // registered until the Destroyed event is handled.
    if (!vetoed && window->native()) window->native()->destroy();
    return;
  }
  if (auto* drag = std::get_if<platform::DragDrop>(&event.kind);
      drag && drag->phase == platform::DragDrop::Phase::Drop) {
    if (auto scopes = state_.get<FileAccessScopes>())
      for (auto& path : drag->paths) scopes->allow(path);
  }
  dispatch(run_event::Window{window->label(), event.kind});
}

void App::on_window_destroyed(const std::shared_ptr<Window>& window) {
  // Collected first, as the list comes from the webview registry that is about to lose these
  // entries.
  auto webviews = webviews_of(*window);
  windows_.with([&](auto& map) { map.erase(window->label()); });
  webviews_.with([&](auto& map) {
    for (auto& webview : webviews) map.erase(webview->label());
  });
  // Done outside the registry lock, because releasing resources can run code that looks up windows
  // or webviews. Webviews go before the window that contains them.
  for (auto& webview : webviews) {
    webview->native_.reset();
    webview->resources().clear();
  }
  window->native_.reset();
  window->resources().clear();

  dispatch(run_event::Window{window->label(), platform::WindowEvent::Destroyed{}});

  // The window has already left the registry, so an empty list means it was the last one.
  if (windows().empty()) {
    // Kept in a variable because its prevented flag is read after all plugins have seen the same
    // object.
    const RunEvent request = run_event::ExitRequested{};
    dispatch(request);
    if (!std::get<run_event::ExitRequested>(request).prevented) toolkit_->exit(0);
  }
}

void App::dispatch(const RunEvent& event) {
  // Application-wide and window-bound menu listeners: none are registered in this program.
  for (Plugin* plugin : plugins()) plugin->on_event(*this, event);
}

// Empties the resource tables but keeps the records registered; ~App releases their native parts
// later.
void App::release_resources() {
  resources_.clear();
  for (auto& window : windows()) window->resources().clear();
  for (auto& webview : webviews()) webview->resources().clear();
}

bool App::allow_navigation(const std::string& webview_label, const std::string& url,
                           platform::NavigationCause cause) {
  auto parsed = support::Url::parse(url);
  if (!parsed) return false;
  auto record = webview(webview_label);
  if (!record) return false;
  for (Plugin* plugin : plugins()) {
    if (!plugin->on_navigation(*record, *parsed, cause)) return false;
  }
  return shown_in_webview(*parsed);
}

void App::notify_page_load(const std::string& webview_label, platform::PageLoad state,
                           const std::string& url) {
  auto record = webview(webview_label);
  // A load reported after the webview was unregistered has no record to hand to the plugins and is
  // dropped.
  if (!record) return;
  for (Plugin* plugin : plugins()) plugin->on_page_load(*record, state, url);
}

}  // namespace halverd::shell
