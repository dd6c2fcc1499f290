#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <system_error>

#include "log/log.h"
#include "platform/gtk/gtk.core.h"
#include "platform/gtk/gtk.display.h"
#include "platform/gtk/gtk.factory.h"
#include "platform/gtk/gtk.menu.h"
#include "platform/gtk/gtk.monitor.h"
#include "platform/gtk/gtk.theme.h"
#include "platform/gtk/gtk.window.h"
#include "platform/gtk/webext/protocol.h"
#include "platform/gtk/wkg.webview.h"
#include "platform/os/executable.h"

namespace halverd::platform::gtk {

// Core -------------------------------------------------------------------------------------------

void WindowTable::insert(WindowId id, GtkWindowImpl* window) {
  changing_ = true;
  windows_[id] = window;
  changing_ = false;
}

void WindowTable::erase(WindowId id) {
  changing_ = true;
  windows_.erase(id);
  changing_ = false;
}

Core::Core(const ToolkitOptions& options)
    : main(MainThread::create()),
      web_automation(options.web_automation),
      end_on_termination_signals(options.end_on_termination_signals),
      max_request_body_bytes(options.max_request_body_bytes) {
  contexts.set_data_store_root(options.data_store_root);
  contexts.set_default_store(options.website_data_directory, options.website_cache_directory);
  contexts.set_web_extensions_directory(options.web_extensions_directory);
  // Without the extension no page can post; the bridge's custom scheme still works.
  std::error_code ignored;
  const auto library =
      std::filesystem::path(options.web_extensions_directory) / webext::kLibraryName;
  if (options.web_extensions_directory.empty() || !std::filesystem::exists(library, ignored)) {
    log::warn(log::target::kWindow, "{} is missing: messages posted by pages are refused",
              library.string());
  }
#ifndef HALVERD_WEB_SANDBOX
  log::warn(log::target::kWindow, "this build runs web content without the web engine's sandbox");
#endif
}

void Core::emit(LoopEvent event) {
  // Once run() has returned nobody listens any more.
  if (ended) return;
  pending.push_back(std::move(event));
  if (dispatching || !handler) return;
  enter([] {});
}

void Core::enter(const std::function<void()>& code) {
  if (dispatching) {
    code();
    return;
  }
  dispatching = true;
  code();
  while (!pending.empty() && handler && !ended) {
    LoopEvent event = std::move(pending.front());
    pending.pop_front();
    handler(event);
  }
  dispatching = false;
}

void Core::quit(int code) {
  exit_code = code;
  quit_requested = true;
  if (loop && g_main_loop_is_running(loop)) g_main_loop_quit(loop);
}

// Toolkit ----------------------------------------------------------------------------------------

namespace {

class GtkToolkit final : public Toolkit {
 public:
  explicit GtkToolkit(std::shared_ptr<Core> core) : core_(std::move(core)) {
    std::weak_ptr<Core> weak = core_;
    core_->main->set_runner([weak](MainThread::Task& task) {
      if (auto core = weak.lock()) {
        core->enter(task);
      } else {
        task();
      }
    });
  }

  ~GtkToolkit() override {
    core_->main->close();
    core_->ended = true;
  }

  int run(std::function<void(LoopEvent&)> handler) override {
    if (core_->running || core_->ended) return core_->exit_code;
    core_->handler = std::move(handler);
    core_->running = true;
    core_->loop = g_main_loop_new(nullptr, FALSE);
    // Ready comes first: ahead of anything posted before the loop started.
    core_->ready_source = g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          auto* core = static_cast<Core*>(data);
          core->ready_source = 0;
          core->pending.push_front(Ready{});
          core->enter([] {});
          return G_SOURCE_REMOVE;
        },
        core_.get(), nullptr);
    if (core_->end_on_termination_signals) watch_termination_signals();
    if (!core_->quit_requested) g_main_loop_run(core_->loop);
    unwatch_termination_signals();
    if (core_->ready_source) g_source_remove(std::exchange(core_->ready_source, 0));
    core_->main->close();
    core_->ended = true;
    core_->running = false;
    core_->pending.clear();
    g_main_loop_unref(std::exchange(core_->loop, nullptr));
    core_->handler = nullptr;
    return core_->exit_code;
  }

  bool post(std::function<void()> task) override { return core_->main->post(std::move(task)); }

  // A termination signal ends the loop as Quit does. Its watches go at once: with none left,
  // GLib puts back the default action, so a second signal while the process exits ends it.
  void watch_termination_signals() {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      core_->signal_sources.push_back(g_unix_signal_add(
          signal,
          [](gpointer data) -> gboolean {
            auto* core = static_cast<Core*>(data);
            log::info(log::target::kWindow, "termination signal received; exiting");
            for (guint source : std::exchange(core->signal_sources, {})) g_source_remove(source);
            core->quit(0);
            return G_SOURCE_CONTINUE;  // already removed above
          },
          core_.get()));
    }
  }

  void unwatch_termination_signals() {
    for (guint source : std::exchange(core_->signal_sources, {})) g_source_remove(source);
  }

  void exit(int code) override { core_->quit(code); }

  // ---- menus

  Result<void> set_application_menu(const std::vector<MenuEntry>& submenus) override {
    core_->application_menu = submenus;
    for (GtkWindowImpl* window : live_windows()) {
      if (!window->has_own_menu()) window->set_menu(submenus);
    }
    return {};
  }

  std::vector<Monitor> available_monitors() const override {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    const int count = gdk_display_get_n_monitors(display);
    out.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
      out.push_back(describe_monitor(gdk_display_get_monitor(display, i)));
    }
    return out;
  }

  std::optional<Monitor> primary_monitor() const override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // X servers without RandR primary output (Xvfb among them) name none: the first one serves.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) {
      monitor = gdk_display_get_monitor(display, 0);
    }
    if (!monitor) return std::nullopt;
    return describe_monitor(monitor);
  }

  std::optional<Monitor> monitor_from_point(PhysicalPoint point) const override {
    for (const Monitor& monitor : available_monitors()) {
      if (PhysicalRect{monitor.position, monitor.size}.contains(point)) return monitor;
    }
    return std::nullopt;
  }

  Result<PhysicalPoint> cursor_position() const override {
    if (on_wayland()) return fail(std::string(kWaylandNoPointerPosition));
    GdkDevice* pointer = default_pointer();
    if (!pointer) return fail("there is no pointer");
    GdkScreen* screen = nullptr;
    double x = 0, y = 0;
    gdk_device_get_position_double(pointer, &screen, &x, &y);
    const int scale = screen ? gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)) : 1;
    return PhysicalPoint{x * scale, y * scale};
  }

  // A compositor may have no seat, or a seat without a pointer.
  static GdkDevice* default_pointer() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
  }

  // There is no application-wide hiding on X11 or Wayland: the windows are iconified, as the
  // menu's Hide item does, and keep their taskbar entries so the user can bring them back.
  Result<void> hide_application() override {
    for (GtkWindowImpl* window : live_windows()) {
      if (window->iconified() || !window->is_visible()) continue;
      gtk_window_iconify(window->native());
      core_->hidden_windows.push_back(window->id());
    }
    return {};
  }

  Result<void> show_application() override {
    // The user brings them back from the desktop's own list of windows.
    if (on_wayland() && !core_->hidden_windows.empty()) return fail(std::string(kWaylandNoRestore));
    const auto hidden = std::exchange(core_->hidden_windows, {});
    for (GtkWindowImpl* window : live_windows()) {
      if (std::ranges::find(hidden, window->id()) == hidden.end()) continue;
      gtk_window_deiconify(window->native());
      gtk_window_present(window->native());
    }
    return {};
  }

  // GTK 3 has one theme for the whole process: dark is its dark variant; light is the
  // configured theme without a "-dark" suffix. nullopt follows the system again.
  Result<void> set_application_theme(std::optional<Theme> theme) override {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return fail("no GTK settings: the display is gone");
    if (!core_->system_theme_name) {
      GCharsPtr name;
      g_object_get(settings, "gtk-theme-name", name.out(), nullptr);
      core_->system_theme_name = name ? name.get() : "";
    }
    std::string name = *core_->system_theme_name;
    if (!theme) {
      core_->system_theme_name.reset();
    } else if (*theme == Theme::Light) {
      for (std::string_view suffix : {"-dark", ":dark"}) {
        if (name.ends_with(suffix)) name.erase(name.size() - suffix.size());
      }
    }
    GCharsPtr current;
    g_object_get(settings, "gtk-theme-name", current.out(), nullptr);
    if (!name.empty() && name != (current ? current.get() : "")) {
      g_object_set(settings, "gtk-theme-name", name.c_str(), nullptr);
    }
    set_forced_theme(*core_, theme);
    return {};
  }

  // The nearest thing to a Dock icon here is the windows' taskbar (and pager) entries.
  Result<void> set_dock_visibility(bool visible) override {
    core_->dock_visible = visible;
    for (GtkWindowImpl* window : live_windows()) window->apply_taskbar_hint();
    return {};
  }

  Result<std::vector<DataStoreId>> data_store_identifiers() override {
    return core_->contexts.data_stores();
  }

  Result<void> remove_data_store(const DataStoreId& id) override {
    const auto contexts = core_->contexts.store_contexts(id);
    for (GtkWindowImpl* window : live_windows()) {
      for (WkgWebview* webview : window->webviews()) {
        if (!webview->alive()) continue;
        WebKitWebContext* used = webkit_web_view_get_context(webview->native());
        if (std::ranges::find(contexts, used) != contexts.end()) {
          return fail("the data store " + data_store_name(id) + " is in use by a webview");
        }
      }
    }
    return core_->contexts.remove_store(id);
  }

 protected:
  Result<std::unique_ptr<Window>> create_window_impl(const WindowAttributes& attributes) override {
    auto window = std::make_unique<GtkWindowImpl>(core_, attributes);
    if (!window->native()) return fail("failed to create window");
    return std::unique_ptr<Window>(std::move(window));
  }

  Result<std::unique_ptr<Webview>> create_webview_impl(Window& window,
                                                       WebviewAttributes attributes) override {
    auto* native = dynamic_cast<GtkWindowImpl*>(&window);
    if (!native) return fail("failed to create webview: the window is not a GTK window");
    auto webview = WkgWebview::create(core_, *native, std::move(attributes));
    if (!webview) return fail(webview.error().message);
    return std::unique_ptr<Webview>(std::move(*webview));
  }

  Result<void> set_window_menu_impl(Window& window,
                                    std::optional<std::vector<MenuEntry>> submenus) override {
    auto* native = dynamic_cast<GtkWindowImpl*>(&window);
    if (!native) return fail("window not found");
    native->set_own_menu(std::move(submenus));
    return {};
  }

  Result<void> popup_menu_impl(Window& window, const std::vector<MenuEntry>& items,
                               std::optional<PhysicalPosition> at) override {
    auto* native = dynamic_cast<GtkWindowImpl*>(&window);
    if (!native) return fail("window not found");
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(native->native()));
    if (!gdk) return fail("the window is not shown");
    // The group shows the items' accelerators without making them keys of the window.
    auto labels = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
    GtkWidget* menu = build_menu(items, labels.get(), window_menu_actions(core_, native->id()));
    g_object_set_data_full(G_OBJECT(menu), "halverd-accelerators", labels.release(),
                           g_object_unref);
    gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(native->native()), nullptr);
    // The menu is destroyed once it has closed.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                       g_idle_add(
                           [](gpointer m) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(m));
                             return G_SOURCE_REMOVE;
                           },
                           shell);
                     }),
                     nullptr);
    // A page asks for the menu after the click that prompted it is over, so there is no event
    // of the user's to start it with; GTK needs one to know the seat to grab. A press of the
    // pointer at its current place serves.
    GdkDevice* pointer = default_pointer();
    if (!pointer) return fail("no pointer device to show a context menu with");
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(gdk));
    trigger->button.send_event = TRUE;
    trigger->button.time = gtk_get_current_event_time();
    trigger->button.button = 3;
    gdk_event_set_device(trigger, pointer);
    gdk_window_get_device_position_double(gdk, pointer, &trigger->button.x, &trigger->button.y,
                                          nullptr);
    if (at) {
      // Physical pixels of the content area, to GDK's logical pixels of the whole window.
      const double s = native->scale_factor();
      const GdkPoint content = native->content_origin();
      GdkRectangle rect{int(at->x / s) + content.x, int(at->y / s) + content.y, 1, 1};
      gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &rect, GDK_GRAVITY_NORTH_WEST,
                             GDK_GRAVITY_NORTH_WEST, trigger);
    } else {
      gtk_menu_popup_at_pointer(GTK_MENU(menu), trigger);
    }
    gdk_event_free(trigger);
    return {};
  }

 private:
  std::vector<GtkWindowImpl*> live_windows() const {
    std::vector<GtkWindowImpl*> out;
    if (const auto* table = core_->windows.borrow()) {
      for (const auto& [id, window] : *table) {
        if (window->alive()) out.push_back(window);
      }
    }
    return out;
  }

  std::shared_ptr<Core> core_;
};

}  // namespace

}  // namespace halverd::platform::gtk

namespace halverd::platform {

std::string web_extensions_beside_executable() {
  const auto& executable = os::executable_path();
  if (executable.empty()) return {};
  return (executable.parent_path() / "webextensions").string();
}

std::unique_ptr<Toolkit> make_gtk_toolkit(const ToolkitOptions& options) {
  // GDK names every toplevel's WM_CLASS and the Wayland app id after these. The program name
  // must be set before GTK starts; the class after it, since GTK's start sets its own (the
  // program name with a capital letter), and WM_CLASS should be the identifier exactly.
  if (!options.application_id.empty()) g_set_prgname(options.application_id.c_str());
  if (!options.application_name.empty()) g_set_application_name(options.application_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  if (!options.application_id.empty()) gdk_set_program_class(options.application_id.c_str());
  // The font map starts reading the font configuration on a thread of its own; begun now, that
  // overlaps the rest of the set-up and the first window's instead of holding up the menu bar's
  // first label. Not before gtk_init: that sets the locale, which no other thread may be using.
  pango_cairo_font_map_get_default();
  auto core = std::make_shared<gtk::Core>(options);
  gtk::follow_desktop_color_scheme(core);
  auto trust = gtk::ExtraTrust::from_pem(options.extra_ca_pem);
  if (!trust) {
    // A deployment with a broken certificate trusts the system store alone.
    log::error(log::target::kWindow, "{}", trust.error().message);
  } else {
    core->trust = std::move(*trust);
  }
  return std::make_unique<gtk::GtkToolkit>(std::move(core));
}

}  // namespace halverd::platform
