/*
 * Plain value types that start-up fills in and later code reads. An AppConfig holds a list of
 * WindowSettings, each with a WebviewUrl for its first page, beside the security settings and a
 * JSON object with one section per plugin. Defaults sit in the member initialisers, so code that
 * builds a record sets just what differs, and an empty std::optional means that no value was
 * given. make_context fills the AppConfig first and then derives the PackageIdentity from it,
 * turning the version text into a support::Version.
 */
#pragma once

// The compiled-in configuration record and its window entries. Built once per launch inside the
// AppContext and read-only afterwards.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/toolkit.h"
#include "support/json.h"
#include "support/semver.h"
#include "support/url.h"

namespace halverd::shell {

// The first page of a webview: an external URL, or the path of an embedded asset.
struct WebviewUrl {
  struct External {
    support::Url url;
  };
  struct App {
    std::string path;
  };
  // The initialiser selects App although External is the first alternative, so a window whose url
  // is left alone opens the embedded index.html.
  std::variant<External, App> value = App{"index.html"};
};

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };

struct PreventOverflowMargin {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

using WindowEffects = platform::WindowEffects;

// A default-constructed record is already a complete window: 800 by 600, visible, resizable and
// decorated. The main window starts from it and overrides some members, for example the size to
// 1320 by 860.
struct WindowSettings {
  std::string label = "main";
  bool create = true;
  WebviewUrl url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  // The main window leaves both coordinates absent and sets center instead.
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  // Each bound is independent of the others: the main window sets both minimums (960 by 640) and
  // leaves both maximums absent.
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  // A switch or a margin.
  std::optional<std::variant<bool, PreventOverflowMargin>> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "Cairn";
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<platform::Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<platform::LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<support::Url> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<platform::Rgba> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;
};

struct SecurityConfig {
  std::optional<Json> csp;
  std::optional<Json> dev_csp;
  bool freeze_prototype = false;
  bool dangerous_disable_asset_csp_modification = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  enum class Pattern { Brownfield, Isolation } pattern = Pattern::Brownfield;
  std::optional<Json> headers;
};

struct AppConfig {
  std::optional<std::string> product_name;
  // Version text. make_context parses it into PackageIdentity::version, and text that does not
  // parse makes make_context fail.
  std::optional<std::string> version;
  std::string identifier;
  std::optional<std::string> main_binary_name;

  std::vector<WindowSettings> windows;
  SecurityConfig security;
  bool macos_private_api = false;
  bool with_global_api = false;

  std::string frontend_dist = "../dist";
  std::vector<std::string> bundle_icons;

  // One member per plugin that has configuration.
  Json plugins = Json::object();

  // The plugin's member of the plugin section, or null.
  Json plugin_config(std::string_view plugin) const;
};

struct PackageIdentity {
  // Builder::build uses this as both the package and the product name of the default menu, so
  // "Halverd" titles the first submenu and also gives "About Halverd" and "Quit Halverd".
  std::string name;
  support::Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The framework version reported to pages.
inline constexpr std::string_view kFrameworkVersion = "2.11.3";

}  // namespace halverd::shell
