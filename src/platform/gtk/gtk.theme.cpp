/*
 * Decides whether GTK shows light or dark and keeps its dark preference in step with the desktop.
 * At start the preference is saved, then the session bus is fetched, change signals are subscribed
 * to and the current value is read, all through callbacks on the main loop. Both the read and the
 * signals end in one function that stores the desktop's answer in Core and writes the GTK setting
 * unless a theme is forced. Callbacks hold Core weakly, so a late reply finds it gone and does
 * nothing.
 */
#include "platform/gtk/gtk.theme.h"

#include <string>
#include <string_view>

#include "log/log.h"
#include "platform/gtk/gobject_ptr.h"

namespace halverd::platform::gtk {

namespace {

// Ignores ASCII case. The length test comes first because the pointer arithmetic would otherwise
// start before the name: "Adwaita-DARK" matches, while "dark", shorter than the five-character
// suffix, does not.
bool ends_with_dark(std::string_view name) {
  constexpr std::string_view suffix = "-dark";
  return name.size() >= suffix.size() &&
         g_ascii_strncasecmp(name.data() + name.size() - suffix.size(), suffix.data(),
                             suffix.size()) == 0;
}

void set_prefer_dark(bool dark) {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", gboolean(dark), nullptr);
  }
}

// The XDG settings portal: org.freedesktop.appearance's color-scheme is 1 for dark, 2 for light
// and 0 for no preference.
constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kSettings[] = "org.freedesktop.portal.Settings";
constexpr char kAppearance[] = "org.freedesktop.appearance";
constexpr char kColorScheme[] = "color-scheme";

// The subscription to the portal's changes; ends with the toolkit's state.
class DesktopSettings {
 public:
  DesktopSettings(GDBusConnection* bus, guint subscription)
      : bus_(GObjectPtr<GDBusConnection>::retain(bus)), subscription_(subscription) {}
  // Unsubscribing needs the connection, hence the reference held in bus_. It also leads GLib to
  // free the subscription's Watch through its destroy function.
  ~DesktopSettings() { g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_); }
  DesktopSettings(const DesktopSettings&) = delete;
  DesktopSettings& operator=(const DesktopSettings&) = delete;

 private:
  GObjectPtr<GDBusConnection> bus_;
  guint subscription_;
};

// What the callbacks hold: the state, which may go first.
struct Watch {
  std::weak_ptr<Core> core;
  // Limits the fallback to one retry; without it a portal that knows neither method would be asked
  // again without end.
  bool asked_with_read = false;
};

void apply_color_scheme(const std::weak_ptr<Core>& weak, GVariant* value) {
  auto core = weak.lock();
  if (!core || !value) return;
  // Older portals wrap the value once more.
  GVariantPtr inner;
  // The signal delivers a bare uint32 and takes no turn here, a ReadOne reply takes one and a
  // doubly wrapped Read reply two. Each child is fetched before inner drops its parent.
  while (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    inner = GVariantPtr(g_variant_get_variant(value));
    value = inner.get();
  }
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return;
  const guint32 scheme = g_variant_get_uint32(value);
  // Stays empty for 0 and for any value other than 1 or 2, which all count as no preference.
  std::optional<bool> dark;
  if (scheme == 1) dark = true;
  if (scheme == 2) dark = false;
  if (dark == core->desktop_prefers_dark) return;
  core->desktop_prefers_dark = dark;
  log::debug(log::target::kWindow, "desktop colour scheme: {}",
             dark ? (*dark ? "dark" : "light") : "no preference");
  // While a theme is forced only the stored value changes; set_forced_theme picks it up when the
  // force is lifted.
  if (!core->theme_forced) set_prefer_dark(system_prefers_dark(*core));
}

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, gpointer data) {
  const char* space = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  // g_variant_get requires a matching format, so the type is checked first.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  // The two strings are borrowed from parameters, but the value comes with a reference of its own,
  // which owned releases.
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  GVariantPtr owned(value);
  if (g_strcmp0(space, kAppearance) == 0 && g_strcmp0(key, kColorScheme) == 0) {
    apply_color_scheme(static_cast<Watch*>(data)->core, value);
  }
}

void read_color_scheme(GDBusConnection* bus, const char* method, Watch* watch);

// Owns the Watch: it either passes it on to the second call or deletes it at the end.
void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  GErrorPtr error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  // ReadOne came with version 2 of the interface; older portals answer Read only.
  if (!reply && error && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) &&
      !watch->asked_with_read) {
    watch->asked_with_read = true;
    read_color_scheme(G_DBUS_CONNECTION(source), "Read", watch);
    return;
  }
  if (reply) {
    GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
    apply_color_scheme(watch->core, value.get());
  } else if (error && !g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) &&
             !g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    // A desktop without the portal is common and says nothing; anything else is worth a line.
    log::debug(log::target::kWindow, "no desktop colour scheme: {}", error->message);
  }
  delete watch;
}

// The reply must have type (v), or the call fails. Failure and the 5000 ms timeout also arrive in
// on_read, so the Watch is freed there in every case.
void read_color_scheme(GDBusConnection* bus, const char* method, Watch* watch) {
  g_dbus_connection_call(bus, kPortal, kPortalPath, kSettings, method,
                         g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &on_read, watch);
}

}  // namespace

Theme effective_theme() {
  if (const char* forced = g_getenv("GTK_THEME"); forced && *forced) {
    const std::string_view theme(forced);
    // "Adwaita:dark" splits at 7 into the name "Adwaita" and the variant "dark". Without a colon,
    // rfind gives npos and substr keeps the whole name, so "Adwaita-dark" is judged by its suffix.
    const auto colon = theme.rfind(':');
    const std::string_view name = theme.substr(0, colon);
    const bool dark = (colon != std::string_view::npos && theme.substr(colon + 1) == "dark") ||
                      ends_with_dark(name);
    return dark ? Theme::Dark : Theme::Light;
  }
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return Theme::Light;
  gboolean prefer_dark = FALSE;
  GCharsPtr name;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               name.out(), nullptr);
  return prefer_dark || ends_with_dark(name ? name.get() : "") ? Theme::Dark : Theme::Light;
}

bool system_prefers_dark(const Core& core) {
  return core.desktop_prefers_dark.value_or(core.configured_prefer_dark);
}

void set_forced_theme(Core& core, std::optional<Theme> theme) {
  // Set before the preference is written, and read by apply_color_scheme to leave a forced theme
  // alone.
  core.theme_forced = theme.has_value();
  set_prefer_dark(theme ? *theme == Theme::Dark : system_prefers_dark(core));
}

void follow_desktop_color_scheme(const std::shared_ptr<Core>& core) {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gboolean prefer_dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    // Must be saved before anything here calls set_prefer_dark, or the fallback would be a value
    // this program wrote itself.
    core->configured_prefer_dark = prefer_dark;
  }
  // Asynchronous from the start: a desktop without a portal must not hold up the first window.
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        GErrorPtr error;
        auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
        auto core = watch->core.lock();
        if (!bus || !core) {
          delete watch;
          return;
        }
        // Subscribing before the read means a change in between is not missed. The subscription
        // gets its own Watch because it outlives the read, which deletes the other one.
        const guint subscription = g_dbus_connection_signal_subscribe(
            bus.get(), kPortal, kSettings, "SettingChanged", kPortalPath, kAppearance,
            G_DBUS_SIGNAL_FLAGS_NONE, &on_setting_changed, new Watch{watch->core},
            [](gpointer d) { delete static_cast<Watch*>(d); });
        core->desktop_settings = std::make_shared<DesktopSettings>(bus.get(), subscription);
        read_color_scheme(bus.get(), "ReadOne", watch);
      },
      new Watch{core});
}

}  // namespace halverd::platform::gtk
