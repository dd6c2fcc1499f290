#include <gtk/gtk.h>

#include "log/log.h"
#include "platform/gtk/gtk.core.h"
#include "platform/gtk/gtk.factory.h"
#include "platform/gtk/gtk.menu.h"
#include "platform/gtk/gtk.monitor.h"
#include "platform/gtk/gtk.window.h"
#include "platform/gtk/wkg.webview.h"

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
    : main(MainThread::create()), web_automation(options.web_automation) {}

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
    if (!core_->quit_requested) g_main_loop_run(core_->loop);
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

  void exit(int code) override { core_->quit(code); }

  Result<std::unique_ptr<Window>> create_window(const WindowAttributes& attributes) override {
    auto window = std::make_unique<GtkWindowImpl>(core_, attributes);
    if (!window->native()) return fail("failed to create window");
    return std::unique_ptr<Window>(std::move(window));
  }

  Result<std::unique_ptr<Webview>> create_webview(Window& window,
                                                  WebviewAttributes attributes) override {
    auto* native = dynamic_cast<GtkWindowImpl*>(&window);
    if (!native) return fail("failed to create webview: the window is not a GTK window");
    auto webview = WkgWebview::create(core_, *native, std::move(attributes));
    if (!webview) return fail(webview.error().message);
    return std::unique_ptr<Webview>(std::move(*webview));
  }

  Result<void> set_application_menu(const std::vector<MenuEntry>& submenus) override {
    core_->application_menu = submenus;
    std::vector<GtkWindowImpl*> windows;
    if (const auto* table = core_->windows.borrow()) {
      for (const auto& [id, window] : *table) windows.push_back(window);
    }
    for (GtkWindowImpl* window : windows) window->set_menu(submenus);
    return {};
  }

  Result<void> popup_menu(Window& window, const std::vector<MenuEntry>& items,
                          std::optional<PhysicalPosition> at) override {
    auto* native = dynamic_cast<GtkWindowImpl*>(&window);
    if (!native || !native->alive()) return fail("window not found");
    auto actions = std::make_shared<MenuActions>();
    std::weak_ptr<Core> weak = core_;
    actions->activated = [weak](const std::string& id) {
      if (auto core = weak.lock()) core->emit(MenuActivated{id});
    };
    GtkWidget* menu = build_menu(items, nullptr, actions);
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
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(native->native()));
    if (at && gdk) {
      const double s = native->scale_factor();
      const PhysicalPosition inner = native->inner_position();
      int ox = 0, oy = 0;
      gdk_window_get_origin(gdk, &ox, &oy);
      GdkRectangle rect{int((at->x + inner.x) / s) - ox, int((at->y + inner.y) / s) - oy, 1, 1};
      gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &rect, GDK_GRAVITY_NORTH_WEST,
                             GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
      gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
    }
    return {};
  }

  std::vector<Monitor> available_monitors() const override {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    const int count = gdk_display_get_n_monitors(display);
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

  PhysicalPoint cursor_position() const override {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return {};
    GdkScreen* screen = nullptr;
    double x = 0, y = 0;
    gdk_device_get_position_double(pointer, &screen, &x, &y);
    const int scale = screen ? gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)) : 1;
    return {x * scale, y * scale};
  }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

}  // namespace halverd::platform::gtk

namespace halverd::platform {

std::unique_ptr<Toolkit> make_gtk_toolkit(const ToolkitOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  auto core = std::make_shared<gtk::Core>(options);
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
