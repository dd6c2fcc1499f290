#include "shell/window_settings_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <string_view>

#include "support/ascii.h"
#include "support/json_convert.h"

namespace halverd::shell {
namespace {

namespace json = support::json;

using Setter = std::function<Result<void>(WindowSettings&, const Json&)>;

// One row of the table: a key and the setter that stores its value. The kebab-case spelling is
// derived from name in find_field, so extra_alias is needed only for a spelling that follows
// neither form; empty means there is none.
struct Field {
  std::string_view name;  // camelCase
  Setter set;
  std::string_view extra_alias = {};
};

// "minWidth" -> "min-width"
std::string kebab(std::string_view camel) {
  std::string out;
  for (char c : camel) {
    if (support::ascii::is_upper(c)) {
      out += '-';
      out += support::ascii::to_lower(c);
    } else {
      out += c;
    }
  }
  return out;
}

// Makes a setter for a member that json::convert can fill directly. T is spelled out at each use
// and decides what is accepted: plain<bool> refuses null, while plain<std::optional<double>> takes
// it as an empty value.
template <class T, class Member>
Setter plain(Member member) {
  return [member](WindowSettings& s, const Json& v) -> Result<void> {
    auto converted = json::convert<T>(v);
    if (!converted) return Unexpected{std::move(converted).error()};
    // std::invoke on a member pointer gives a reference to that member of s, so this assigns in
    // place. It is reached only after a successful conversion, so a refused value leaves the
    // member as it was.
    std::invoke(member, s) = std::move(*converted);
    return {};
  };
}

Result<platform::Rgba> read_color(const Json& v) {
  auto channel = [](const Json& c) { return json::convert<std::uint8_t>(c); };
  if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
    std::uint8_t out[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < v.size(); ++i) {
      auto c = channel(v[i]);
      if (!c) return Unexpected{std::move(c).error()};
      out[i] = *c;
    }
    return platform::Rgba{out[0], out[1], out[2], out[3]};
  }
  if (v.is_object()) {
    platform::Rgba color;
    for (auto [key, member] :
         {std::pair{"red", &platform::Rgba::red}, std::pair{"green", &platform::Rgba::green},
          std::pair{"blue", &platform::Rgba::blue}, std::pair{"alpha", &platform::Rgba::alpha}}) {
      if (!v.contains(key)) {
        if (std::string_view(key) == "alpha") continue;
        return fail(fmt::format("missing field `{}`", key));
      }
      auto c = channel(v[key]);
      if (!c) return Unexpected{std::move(c).error()};
      color.*member = *c;
    }
    return color;
  }
  if (v.is_string()) {
    const auto text = v.get<std::string>();
    std::string_view hex(text);
    if (hex.starts_with('#')) hex.remove_prefix(1);
    const bool digits = std::all_of(hex.begin(), hex.end(), support::ascii::is_hex_digit<char>);
    if (digits && (hex.size() == 6 || hex.size() == 8)) {
      auto byte = [&](size_t i) {
        return std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
      };
      return platform::Rgba{byte(0), byte(2), byte(4),
                            hex.size() == 8 ? byte(6) : std::uint8_t(255)};
    }
    return json::invalid_value(v, "a color in the #RRGGBB or #RRGGBBAA form");
  }
  return json::invalid_type(v, "a color as a string, an array of 3 or 4 bytes, or a map");
}

// Both coordinates must be present, and integers are accepted as well as fractions. Any further
// keys in the map are ignored.
Result<platform::LogicalPosition> read_position(const Json& v) {
  if (!v.is_object()) return json::invalid_type(v, "a position with x and y");
  platform::LogicalPosition p;
  for (auto [key, member] : {std::pair{"x", &platform::LogicalPosition::x},
                             std::pair{"y", &platform::LogicalPosition::y}}) {
    if (!v.contains(key)) return fail(fmt::format("missing field `{}`", key));
    auto n = json::convert<double>(v[key]);
    if (!n) return Unexpected{std::move(n).error()};
    p.*member = *n;
  }
  return p;
}

template <class T>
Setter optional_of(std::optional<T> WindowSettings::*member, Result<T> (*read)(const Json&)) {
  return [member, read](WindowSettings& s, const Json& v) -> Result<void> {
    if (v.is_null()) {
      s.*member = std::nullopt;
      return {};
    }
    auto value = read(v);
    if (!value) return Unexpected{std::move(value).error()};
    s.*member = std::move(*value);
    return {};
  };
}

Result<WebviewUrl> read_url(const Json& v) {
  if (!v.is_string()) return json::invalid_type(v, "a URL or a path to an embedded asset");
  const auto text = v.get<std::string>();
  // A string is never refused here: text that does not parse as a URL is kept unchanged as an App
  // path. A mistyped URL therefore ends up as a path and not as an error.
  if (auto url = support::Url::parse(text)) return WebviewUrl{WebviewUrl::External{*url}};
  return WebviewUrl{WebviewUrl::App{text}};
}

Result<support::Url> read_absolute_url(const Json& v) {
  if (!v.is_string()) return json::invalid_type(v, "a URL");
  auto url = support::Url::parse(v.get<std::string>());
  // Unlike read_url, there is no fallback to a path: a string that does not parse is an error.
  if (!url) return json::invalid_value(v, "a URL");
  return *url;
}

// The match is exact, so "Dark" is refused. A null theme is accepted in a window record because
// optional_of deals with it before this is called.
Result<platform::Theme> read_theme(const Json& v) {
  if (!v.is_string()) return json::invalid_type(v, "a theme");
  const auto text = v.get<std::string>();
  if (text == "light") return platform::Theme::Light;
  if (text == "dark") return platform::Theme::Dark;
  return json::unknown_variant(text, {"light", "dark"});
}

Result<TitleBarStyle> read_title_bar_style(const Json& v) {
  if (!v.is_string()) return json::invalid_type(v, "a title bar style");
  const std::string text = support::ascii::to_lower(v.get<std::string>());
  if (text == "overlay") return TitleBarStyle::Overlay;
  if (text == "transparent") return TitleBarStyle::Transparent;
  return TitleBarStyle::Visible;
}

// Case matters here, unlike in the title bar style, and an unknown name is an error that lists the
// accepted ones.
Result<ScrollBarStyle> read_scroll_bar_style(const Json& v) {
  if (!v.is_string()) return json::invalid_type(v, "a scroll bar style");
  const auto text = v.get<std::string>();
  if (text == "default") return ScrollBarStyle::Default;
  if (text == "fluentOverlay") return ScrollBarStyle::FluentOverlay;
  return json::unknown_variant(text, {"default", "fluentOverlay"});
}

Result<BackgroundThrottling> read_background_throttling(const Json& v) {
  if (!v.is_string()) return json::invalid_type(v, "a background throttling policy");
  const auto text = v.get<std::string>();
  if (text == "disabled") return BackgroundThrottling::Disabled;
  if (text == "suspend") return BackgroundThrottling::Suspend;
  if (text == "throttle") return BackgroundThrottling::Throttle;
  return json::unknown_variant(text, {"disabled", "suspend", "throttle"});
}

// Either a plain switch or a margin. The variant keeps the two apart, so false is still a stored
// value and differs from the empty optional that null produces. A margin needs both sides as whole
// numbers that fit 32 bits; 1.5 or -1 is refused.
Result<std::variant<bool, PreventOverflowMargin>> read_prevent_overflow(const Json& v) {
  if (v.is_boolean()) return std::variant<bool, PreventOverflowMargin>(v.get<bool>());
  if (v.is_object()) {
    PreventOverflowMargin margin;
    for (auto [key, member] : {std::pair{"width", &PreventOverflowMargin::width},
                               std::pair{"height", &PreventOverflowMargin::height}}) {
      if (!v.contains(key)) return fail(fmt::format("missing field `{}`", key));
      auto n = json::convert<std::uint32_t>(v[key]);
      if (!n) return Unexpected{std::move(n).error()};
      margin.*member = *n;
    }
    return std::variant<bool, PreventOverflowMargin>(margin);
  }
  return json::invalid_type(v, "a boolean or a margin with width and height");
}

Result<WindowEffects> read_window_effects(const Json& v) {
  if (!v.is_object()) return json::invalid_type(v, "window effects");
  WindowEffects effects;
  for (const auto& [key, value] : v.items()) {
    if (key == "effects") {
      auto list = json::convert<std::vector<std::string>>(value);
      if (!list) return Unexpected{std::move(list).error()};
      effects.effects = std::move(*list);
    } else if (key == "state") {
      auto state = json::convert<std::optional<std::string>>(value);
      if (!state) return Unexpected{std::move(state).error()};
      effects.state = std::move(*state);
    } else if (key == "radius") {
      auto radius = json::convert<std::optional<double>>(value);
      if (!radius) return Unexpected{std::move(radius).error()};
      effects.radius = *radius;
    } else if (key == "color") {
      if (value.is_null()) continue;
      auto color = read_color(value);
      if (!color) return Unexpected{std::move(color).error()};
      effects.color = *color;
    } else {
      return fail(
          fmt::format("unknown field `{}`, expected one of `effects`, `state`, "
                      "`radius`, `color`",
                      key));
    }
  }
  return effects;
}

Result<std::array<std::uint8_t, 16>> read_identifier(const Json& v) {
  auto bytes = json::convert<std::vector<std::uint8_t>>(v);
  if (!bytes) return Unexpected{std::move(bytes).error()};
  // The length is checked before the copy, since std::copy would write past the 16-byte array if
  // given more. An element outside 0 to 255 has already failed in the conversion above.
  if (bytes->size() != 16) return json::invalid_value(v, "an array of 16 bytes");
  std::array<std::uint8_t, 16> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// The counterpart of optional_of for members that are not optional. Null goes to the read
// function, and the ones used with it in the table accept only strings, so null is refused. The
// key itself may still be absent, and the member then keeps its default.
template <class T>
Setter required(T WindowSettings::*member, Result<T> (*read)(const Json&)) {
  return [member, read](WindowSettings& s, const Json& v) -> Result<void> {
    auto value = read(v);
    if (!value) return Unexpected{std::move(value).error()};
    s.*member = std::move(*value);
    return {};
  };
}

const std::vector<Field>& fields() {
  using S = WindowSettings;
  // Built once, on the first call, and never changed afterwards, so the Field pointers that
  // find_field returns stay valid and can be compared for identity. The order of the rows is also
  // the order of the names in the unknown-field message. A new setting needs one row here.
  static const std::vector<Field> table = {
      {"label", plain<std::string>(&S::label)},
      {"create", plain<bool>(&S::create)},
      {"url", required(&S::url, &read_url)},
      {"userAgent", plain<std::optional<std::string>>(&S::user_agent)},
      {"dragDropEnabled", plain<bool>(&S::drag_drop_enabled)},
      {"center", plain<bool>(&S::center)},
      {"x", plain<std::optional<double>>(&S::x)},
      {"y", plain<std::optional<double>>(&S::y)},
      {"width", plain<double>(&S::width)},
      {"height", plain<double>(&S::height)},
      {"minWidth", plain<std::optional<double>>(&S::min_width)},
      {"minHeight", plain<std::optional<double>>(&S::min_height)},
      {"maxWidth", plain<std::optional<double>>(&S::max_width)},
      {"maxHeight", plain<std::optional<double>>(&S::max_height)},
      {"preventOverflow", optional_of(&S::prevent_overflow, &read_prevent_overflow)},
      {"resizable", plain<bool>(&S::resizable)},
      {"maximizable", plain<bool>(&S::maximizable)},
      {"minimizable", plain<bool>(&S::minimizable)},
      {"closable", plain<bool>(&S::closable)},
      {"title", plain<std::string>(&S::title)},
      {"fullscreen", plain<bool>(&S::fullscreen)},
      {"focus", plain<bool>(&S::focus)},
      {"focusable", plain<bool>(&S::focusable)},
      {"transparent", plain<bool>(&S::transparent)},
      {"maximized", plain<bool>(&S::maximized)},
      {"visible", plain<bool>(&S::visible)},
      {"decorations", plain<bool>(&S::decorations)},
      {"alwaysOnBottom", plain<bool>(&S::always_on_bottom)},
      {"alwaysOnTop", plain<bool>(&S::always_on_top)},
      {"visibleOnAllWorkspaces", plain<bool>(&S::visible_on_all_workspaces)},
      {"contentProtected", plain<bool>(&S::content_protected)},
      {"skipTaskbar", plain<bool>(&S::skip_taskbar)},
      {"windowClassname", plain<std::optional<std::string>>(&S::window_classname)},
      {"theme", optional_of(&S::theme, &read_theme)},
      {"titleBarStyle", required(&S::title_bar_style, &read_title_bar_style)},
      {"trafficLightPosition", optional_of(&S::traffic_light_position, &read_position)},
      {"hiddenTitle", plain<bool>(&S::hidden_title)},
      {"acceptFirstMouse", plain<bool>(&S::accept_first_mouse)},
      {"tabbingIdentifier", plain<std::optional<std::string>>(&S::tabbing_identifier)},
      {"additionalBrowserArgs", plain<std::optional<std::string>>(&S::additional_browser_args)},
      {"shadow", plain<bool>(&S::shadow)},
      {"windowEffects", optional_of(&S::window_effects, &read_window_effects)},
      {"incognito", plain<bool>(&S::incognito)},
      {"parent", plain<std::optional<std::string>>(&S::parent)},
      {"proxyUrl", optional_of(&S::proxy_url, &read_absolute_url)},
      {"zoomHotkeysEnabled", plain<bool>(&S::zoom_hotkeys_enabled)},
      {"browserExtensionsEnabled", plain<bool>(&S::browser_extensions_enabled)},
      {"useHttpsScheme", plain<bool>(&S::use_https_scheme)},
      {"devtools", plain<std::optional<bool>>(&S::devtools)},
      {"backgroundColor", optional_of(&S::background_color, &read_color)},
      {"backgroundThrottling", optional_of(&S::background_throttling, &read_background_throttling)},
      {"javascriptDisabled", plain<bool>(&S::javascript_disabled)},
      {"allowLinkPreview", plain<bool>(&S::allow_link_preview)},
      {"disableInputAccessoryView", plain<bool>(&S::disable_input_accessory_view),
       "disable_input_accessory_view"},
      {"dataDirectory", plain<std::optional<std::string>>(&S::data_directory)},
      {"dataStoreIdentifier", optional_of(&S::data_store_identifier, &read_identifier)},
      {"scrollBarStyle", required(&S::scroll_bar_style, &read_scroll_bar_style)},
      {"activityName", plain<std::optional<std::string>>(&S::activity_name)},
      {"createdByActivityName", plain<std::optional<std::string>>(&S::created_by_activity_name)},
      {"requestedBySceneIdentifier",
       plain<std::optional<std::string>>(&S::requested_by_scene_identifier)},
      {"generalAutofillEnabled", plain<bool>(&S::general_autofill_enabled)},
  };
  return table;
}

const Field* find_field(std::string_view key) {
  for (const auto& field : fields()) {
    // Accepts the camelCase name, its kebab form or the extra alias: "minWidth" and "min-width"
    // both lead to the same row. Matching is case-sensitive, and the first matching row wins.
    if (key == field.name || key == kebab(field.name) ||
        (!field.extra_alias.empty() && key == field.extra_alias)) {
      return &field;
    }
  }
  return nullptr;
}

// Lists the camelCase names only; the kebab forms and the alias are accepted but not mentioned.
std::string unknown_field_message(std::string_view key) {
  std::string expected;
  for (const auto& field : fields()) {
    if (!expected.empty()) expected += ", ";
    expected += fmt::format("`{}`", field.name);
  }
  return fmt::format("unknown field `{}`, expected one of {}", key, expected);
}

}  // namespace

Result<WindowSettings> read_window_settings(const Json& record) {
  if (!record.is_object()) return json::invalid_type(record, "a window configuration map");
  WindowSettings settings;
  // Holds the rows already used, not the key texts, so two spellings of one setting count as a
  // repeat: a record with both "minWidth" and "min-width" is refused as a duplicate of `minWidth`.
  std::vector<const Field*> seen;
  for (const auto& [key, value] : record.items()) {
    const Field* field = find_field(key);
    if (!field) return fail(unknown_field_message(key));
    if (std::find(seen.begin(), seen.end(), field) != seen.end()) {
      return fail(fmt::format("duplicate field `{}`", field->name));
    }
    seen.push_back(field);
    // Keys are handled in the order the record holds them, so with several bad entries the
    // earliest one is reported. The settings filled so far are discarded with the return.
    if (auto set = field->set(settings, value); !set) return Unexpected{std::move(set).error()};
  }
  return settings;
}

// Uses the same reader as the backgroundColor key, so both accept the same forms, with one
// difference: null is an error here, while in a window record it clears the colour.
Result<platform::Rgba> color_from_json(const Json& value) {
  return read_color(value);
}

Result<TitleBarStyle> title_bar_style_from_json(const Json& value) {
  return read_title_bar_style(value);
}

// As with a lone colour, null is refused here although the windowEffects key accepts it.
Result<WindowEffects> window_effects_from_json(const Json& value) {
  return read_window_effects(value);
}

}  // namespace halverd::shell
