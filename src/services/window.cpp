#include "services/window.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "bridge/answer.h"
#include "bridge/command_table.h"
#include "bridge/invoke.h"
#include "bridge/scripts.h"
#include "services/app.h"
#include "services/image.h"
#include "services/native_commands.h"
#include "shell/app.h"
#include "shell/window.h"
#include "shell/window_settings_reader.h"
#include "support/ascii.h"
#include "support/json_convert.h"

namespace halverd::services {

namespace json = support::json;
using platform::PhysicalPosition;
using platform::PhysicalSize;

// ---- records and arguments

Json to_json(PhysicalPosition position) {
  return Json{{"x", position.x}, {"y", position.y}};
}

Json to_json(PhysicalSize size) {
  return Json{{"width", size.width}, {"height", size.height}};
}

Json to_json(platform::PhysicalPoint point) {
  return Json{{"x", point.x}, {"y", point.y}};
}

// A monitor without a name gives null, so the member is always there. The outer size and position
// cover the whole monitor, those under workArea its work area; all four are physical pixels, and
// scaleFactor lets the page convert them.
Json to_json(const platform::Monitor& monitor) {
  return Json{
      {"name", monitor.name ? Json(*monitor.name) : Json(nullptr)},
      {"size", to_json(monitor.size)},
      {"position", to_json(monitor.position)},
      {"workArea",
       {{"position", to_json(monitor.work_area.position)},
        {"size", to_json(monitor.work_area.size)}}},
      {"scaleFactor", monitor.scale_factor},
  };
}

namespace {

// No monitor is an ordinary answer, null, and not a rejection of the command.
Json monitor_or_null(const std::optional<platform::Monitor>& monitor) {
  return monitor ? to_json(*monitor) : Json(nullptr);
}

// The single key of a tagged argument ("Physical" or "Logical") and its value.
Result<std::pair<bool, const Json*>> tagged(const Json& value, std::string_view what) {
  // Exactly one key is required, so an object with both tags is refused and there is no question
  // of which one wins.
  if (!value.is_object() || value.size() != 1) {
    return json::invalid_type(value, fmt::format("a {} as {{\"Physical\": ...}} or "
                                                 "{{\"Logical\": ...}}",
                                                 what));
  }
  // The iterator is kept: a binding to `*value.items().begin()` would outlive its temporary.
  const auto entry = value.begin();
  const std::string& tag = entry.key();
  const Json& inner = entry.value();
  if (tag != "Physical" && tag != "Logical") {
    return json::unknown_variant(tag, {"Physical", "Logical"});
  }
  // The pair holds a pointer into `value`, so it is valid only as long as the caller's Json. The
  // flag is true for "Logical": {"Logical": {"x": 1, "y": 2}} gives true and the inner map.
  return std::pair{tag == "Logical", &inner};
}

// Reads the named members: u32 or i32 when physical (`Int`), f64 when logical.
template <class Int>
Result<std::pair<double, double>> members(const Json& inner, bool logical,
                                          std::pair<const char*, const char*> names) {
  if (!inner.is_object()) return json::invalid_type(inner, "a map");
  // Both kinds are returned as double, which holds every 32-bit integer exactly, so a physical
  // value loses nothing on the way.
  double out[2] = {0, 0};
  const char* keys[2] = {names.first, names.second};
  for (int i = 0; i < 2; ++i) {
    // `inner` is const, so indexing cannot add a missing member; the key has to be known to exist
    // first. Members are read in the order given, and the first bad one decides the error.
    if (!inner.contains(keys[i])) return fail(fmt::format("missing field `{}`", keys[i]));
    if (logical) {
      auto n = json::convert<double>(inner[keys[i]]);
      if (!n) return Unexpected{std::move(n).error()};
      out[i] = *n;
    } else {
      // Reading as `Int` ties the accepted range to the use: sizes ask for an unsigned type,
      // positions for a signed one.
      auto n = json::convert<Int>(inner[keys[i]]);
      if (!n) return Unexpected{std::move(n).error()};
      out[i] = double(*n);
    }
  }
  return std::pair{out[0], out[1]};
}

}  // namespace

// Physical values ignore the scale factor. Logical 100.5 at scale 1.5 is 150.75 and rounds to 151.
// The clamp comes before the cast because converting a double outside the target's range is
// undefined; a logical width of -5 becomes 0.
PhysicalSize SizeArg::physical(double scale_factor) const {
  const double s = logical ? scale_factor : 1.0;
  auto px = [s](double v) {
    return std::uint32_t(std::clamp(std::round(v * s), 0.0, double(UINT32_MAX)));
  };
  return {px(width), px(height)};
}

// Negative results are kept, unlike for sizes, as a position may lie left of or above the origin.
// std::round takes halves away from zero: logical -10.25 at scale 2 is -20.5 and becomes -21.
PhysicalPosition PositionArg::physical(double scale_factor) const {
  const double s = logical ? scale_factor : 1.0;
  auto px = [s](double v) {
    return std::int32_t(std::clamp(std::round(v * s), double(INT32_MIN), double(INT32_MAX)));
  };
  return {px(x), px(y)};
}

// The logical flag is stored with the numbers and nothing is scaled yet, since the scale factor is
// read only on the main thread. {"Logical": {"width": 800, "height": 600}} gives SizeArg{true,
// 800, 600}.
Result<SizeArg> size_from_json(const Json& value) {
  auto tag = tagged(value, "size");
  if (!tag) return Unexpected{std::move(tag).error()};
  auto read = members<std::uint32_t>(*tag->second, tag->first, {"width", "height"});
  if (!read) return Unexpected{std::move(read).error()};
  return SizeArg{tag->first, read->first, read->second};
}

// As for sizes, but physical coordinates are read as signed 32-bit numbers.
Result<PositionArg> position_from_json(const Json& value) {
  auto tag = tagged(value, "position");
  if (!tag) return Unexpected{std::move(tag).error()};
  auto read = members<std::int32_t>(*tag->second, tag->first, {"x", "y"});
  if (!read) return Unexpected{std::move(read).error()};
  return PositionArg{tag->first, read->first, read->second};
}

namespace {

using bridge::Arg;
using platform::Window;
using OnWindow = NativeCommands<WindowTarget>;

// ---- values of the setters

Result<platform::ResizeDirection> resize_direction_from_json(const Json& value) {
  using D = platform::ResizeDirection;
  // Names match exactly, including case: "NorthEast" is accepted, "northeast" is not. The list in
  // the error below repeats these names by hand, so a new direction has to be added to both.
  static const std::pair<std::string_view, D> kNames[] = {
      {"East", D::East},           {"North", D::North}, {"NorthEast", D::NorthEast},
      {"NorthWest", D::NorthWest}, {"South", D::South}, {"SouthEast", D::SouthEast},
      {"SouthWest", D::SouthWest}, {"West", D::West}};
  auto name = json::convert<std::string>(value);
  if (!name) return Unexpected{std::move(name).error()};
  for (const auto& [text, direction] : kNames) {
    if (*name == text) return direction;
  }
  return json::unknown_variant(*name, {"East", "North", "NorthEast", "NorthWest", "South",
                                       "SouthEast", "SouthWest", "West"});
}

// Only the two names are handled here; the optional "no request" case belongs to the setter's
// std::optional type.
Result<platform::UserAttention> user_attention_from_json(const Json& value) {
  auto name = json::convert<std::string>(value);
  if (!name) return Unexpected{std::move(name).error()};
  if (*name == "Critical") return platform::UserAttention::Critical;
  if (*name == "Informational") return platform::UserAttention::Informational;
  return json::unknown_variant(*name, {"Critical", "Informational"});
}

Result<platform::ProgressBar> progress_bar_from_json(const Json& value) {
  using S = platform::ProgressBar::Status;
  if (!value.is_object()) return json::invalid_type(value, "a progress bar state");
  // Both members are optional, and null counts as absent. A member that is not given stays empty,
  // so the toolkit can tell it from one that was set; {} is accepted and sets neither.
  platform::ProgressBar out;
  if (auto it = value.find("status"); it != value.end() && !it->is_null()) {
    auto name = json::convert<std::string>(*it);
    if (!name) return Unexpected{std::move(name).error()};
    static const std::pair<std::string_view, S> kNames[] = {{"none", S::None},
                                                            {"normal", S::Normal},
                                                            {"indeterminate", S::Indeterminate},
                                                            {"paused", S::Paused},
                                                            {"error", S::Error}};
    // The status doubles as the found flag: it is still empty after the loop only when no name
    // matched. "none" does set it, to S::None, and so differs from leaving the member out.
    for (const auto& [text, status] : kNames) {
      if (*name == text) out.status = status;
    }
    if (!out.status) {
      return json::unknown_variant(*name, {"none", "normal", "indeterminate", "paused", "error"});
    }
  }
  if (auto it = value.find("progress"); it != value.end() && !it->is_null()) {
    // Read as an unsigned integer; no upper limit is applied here.
    auto progress = json::convert<std::uint64_t>(*it);
    if (!progress) return Unexpected{std::move(progress).error()};
    out.progress = *progress;
  }
  return out;
}

// Cursor names as pages give them, and the CSS names the toolkit takes.
Result<platform::CursorIcon> cursor_icon_from_json(const Json& value) {
  static constexpr std::string_view kNames[] = {
      "default",      "crosshair",  "hand",       "arrow",      "move",        "text",
      "wait",         "help",       "progress",   "notAllowed", "contextMenu", "cell",
      "verticalText", "alias",      "copy",       "noDrop",     "grab",        "grabbing",
      "allScroll",    "zoomIn",     "zoomOut",    "eResize",    "nResize",     "neResize",
      "nwResize",     "sResize",    "seResize",   "swResize",   "wResize",     "ewResize",
      "nsResize",     "neswResize", "nwseResize", "colResize",  "rowResize",   "pointer"};
  auto name = json::convert<std::string>(value);
  if (!name) return Unexpected{std::move(name).error()};
  if (std::ranges::find(kNames, *name) == std::end(kNames)) {
    return json::invalid_value(value, "a cursor name such as `default`, `pointer` or `text`");
  }
  if (*name == "hand") return platform::CursorIcon("pointer");
  if (*name == "arrow") return platform::CursorIcon("default");
  platform::CursorIcon css;
  for (char c : *name) {
    if (support::ascii::is_upper(c)) {
      css += '-';
      css += support::ascii::to_lower(c);
    } else {
      css += c;
    }
  }
  return css;
}

// One of set_size_constraints' members: logical pixels, or a tagged pixel count.
Result<double> pixel_unit_from_json(const Json& value, double scale_factor) {
  // The result is in logical pixels. A bare number and a "Logical" one are taken as they are; a
  // "Physical" one is divided by the scale factor, so {"Physical": 300} at scale 1.5 gives 200.
  if (value.is_number()) return value.get<double>();
  auto tag = tagged(value, "pixel count");
  if (!tag) return Unexpected{std::move(tag).error()};
  auto n = json::convert<double>(*tag->second);
  if (!n) return Unexpected{std::move(n).error()};
  return tag->first ? *n : *n / scale_factor;
}

// Holds the checked JSON and not numbers, because a physical limit cannot be turned into logical
// pixels before the window's scale factor is known.
struct SizeConstraints {
  Json value;  // read on the main thread, where the scale factor is known
};
// Checks the whole argument early so that a mistake is rejected before the main thread is
// involved. The pixel values are parsed with a placeholder scale of 1.0 and dropped; only their
// form matters here.
Result<SizeConstraints> size_constraints_from_json(const Json& value) {
  if (!value.is_object()) return json::invalid_type(value, "size constraints");
  // Unknown keys are refused, so a misspelt limit is reported and not silently ignored.
  for (const auto& [key, member] : value.items()) {
    if (key != "minWidth" && key != "minHeight" && key != "maxWidth" && key != "maxHeight") {
      return fail(
          fmt::format("unknown field `{}`, expected one of `minWidth`, `minHeight`, "
                      "`maxWidth`, `maxHeight`",
                      key));
    }
    // Null means no limit, the same as leaving the key out; apply_size_constraints skips it too.
    if (member.is_null()) continue;
    if (auto unit = pixel_unit_from_json(member, 1.0); !unit) return Unexpected{unit.error()};
  }
  return SizeConstraints{value};
}

// Parses the members again, now with the real scale factor, and sets the minimum and maximum as
// two separate calls on the window.
Result<void> apply_size_constraints(Window& w, const SizeConstraints& constraints) {
  const double scale = w.scale_factor();
  // The index links the two arrays: 0 and 1 are the minimum's width and height, 2 and 3 the
  // maximum's. Reordering the keys would swap limits.
  std::optional<double> limits[4];
  const char* keys[4] = {"minWidth", "minHeight", "maxWidth", "maxHeight"};
  for (int i = 0; i < 4; ++i) {
    auto it = constraints.value.find(keys[i]);
    if (it == constraints.value.end() || it->is_null()) continue;
    auto unit = pixel_unit_from_json(*it, scale);
    if (!unit) return Unexpected{unit.error()};
    limits[i] = *unit;
  }
  // Without a limit on one side, the other side's alone: none below, no end above.
  constexpr double kUnbounded = 1e9;
  // A pair with neither member stays nullopt. With one member, the other is filled so that it does
  // not restrict: minWidth 400 alone gives 400 x 0, maxHeight 600 alone gives 1e9 x 600.
  std::optional<platform::LogicalSize> min, max;
  if (limits[0] || limits[1])
    min = platform::LogicalSize{limits[0].value_or(0), limits[1].value_or(0)};
  if (limits[2] || limits[3]) {
    max = platform::LogicalSize{limits[2].value_or(kUnbounded), limits[3].value_or(kUnbounded)};
  }
  // The minimum goes first. If it fails the maximum is left alone, but if the maximum fails the
  // new minimum stays in place; there is no rollback.
  if (auto set = w.set_min_inner_size(min); !set) return set;
  return w.set_max_inner_size(max);
}

// Divides as double without rounding: 1000 physical pixels at scale 1.25 are 800 logical ones, and
// 500 at 1.5 are 333.33.
platform::LogicalSize logical(PhysicalSize size, double scale_factor) {
  return {size.width / scale_factor, size.height / scale_factor};
}

// set_icon's "value": an image resource id, or {rgba, width, height}.
struct IconArg {
  // Decides which form was given: when it is set, `image` is left empty and must not be used.
  std::optional<shell::ResourceId> rid;
  platform::Image image;
};
// The JSON type picks the form: a number is a resource id, an object carries the pixels itself.
// The id is not looked up here, as a converter sees only the value and not the caller's resource
// table.
Result<IconArg> icon_from_json(const Json& value) {
  if (value.is_number()) {
    auto rid = json::convert<shell::ResourceId>(value);
    if (!rid) return Unexpected{std::move(rid).error()};
    return IconArg{*rid, {}};
  }
  if (!value.is_object()) {
    return json::invalid_type(value, "an image resource id or a map with rgba, width and height");
  }
  IconArg out;
  // All three keys are tested before any is read, as `value` is const and indexing cannot supply a
  // missing one. A missing key is therefore reported ahead of a bad value in another.
  for (const char* key : {"rgba", "width", "height"}) {
    if (!value.contains(key)) return fail(fmt::format("missing field `{}`", key));
  }
  auto rgba = json::convert<std::vector<std::uint8_t>>(value["rgba"]);
  if (!rgba) return Unexpected{std::move(rgba).error()};
  auto width = json::convert<std::uint32_t>(value["width"]);
  if (!width) return Unexpected{std::move(width).error()};
  auto height = json::convert<std::uint32_t>(value["height"]);
  if (!height) return Unexpected{std::move(height).error()};
  // The length of the pixel data is not compared with width and height here; set_window_icon
  // passes the image to check_icon before using it.
  out.image = {std::move(*rgba), *width, *height};
  return out;
}

void set_window_icon(const bridge::Call& c, const std::optional<std::string>& label, IconArg icon,
                     const std::shared_ptr<shell::Webview>& webview) {
  std::shared_ptr<const platform::Image> image;
  if (icon.rid) {
    auto found = webview->resources().get<ImageResource>(*icon.rid);
    if (!found) return c.invoke.reject(found.error());
    image = (*found)->image();
  } else {
    image = std::make_shared<const platform::Image>(std::move(icon.image));
  }
  if (auto usable = check_icon(*image); !usable) return c.invoke.reject(usable.error());
  OnWindow::run(c.invoke, label,
                [image](const Live<WindowTarget>& on) { return on.native.set_icon(image); });
}

void monitor_from_point(const bridge::Call& c, const std::optional<std::string>& label, double x,
                        double y) {
  const platform::PhysicalPoint point{x, y};
  OnWindow::run(c.invoke, label, [point](const Live<WindowTarget>& on) {
    return monitor_or_null(on.app.toolkit().monitor_from_point(point));
  });
}

// A position the window system may keep to itself: its error, else the record.
template <class T>
Result<Json> as_json(const Result<T>& found) {
  if (!found) return Unexpected{found.error()};
  return to_json(*found);
}

Json all_window_labels(shell::App& app) {
  Json labels = Json::array();
  for (const auto& window : app.windows()) {
    if (window->native()) labels.push_back(window->label());
  }
  return labels;
}

const Arg<IconArg> kWindowIcon{"value", &icon_from_json};
const Arg<double> kPointX{"x"};
const Arg<double> kPointY{"y"};

using platform::Theme;

constexpr bridge::Command<bridge::Call> kWindowCommands[] = {
    // Queries.
    {"scale_factor", OnWindow::query([](Window& w) { return w.scale_factor(); })},
    {"inner_position", OnWindow::query([](Window& w) { return as_json(w.inner_position()); })},
    {"outer_position", OnWindow::query([](Window& w) { return as_json(w.outer_position()); })},
    {"inner_size", OnWindow::query([](Window& w) { return to_json(w.inner_size()); })},
    {"outer_size", OnWindow::query([](Window& w) { return to_json(w.outer_size()); })},
    {"is_fullscreen", OnWindow::query([](Window& w) { return w.is_fullscreen(); })},
    {"is_minimized", OnWindow::query([](Window& w) { return w.is_minimized(); })},
    {"is_maximized", OnWindow::query([](Window& w) { return w.is_maximized(); })},
    {"is_focused", OnWindow::query([](Window& w) { return w.is_focused(); })},
    {"is_decorated", OnWindow::query([](Window& w) { return w.is_decorated(); })},
    {"is_resizable", OnWindow::query([](Window& w) { return w.is_resizable(); })},
    {"is_maximizable", OnWindow::query([](Window& w) { return w.is_maximizable(); })},
    {"is_minimizable", OnWindow::query([](Window& w) { return w.is_minimizable(); })},
    {"is_closable", OnWindow::query([](Window& w) { return w.is_closable(); })},
    {"is_visible", OnWindow::query([](Window& w) { return w.is_visible(); })},
    {"is_enabled", OnWindow::query([](Window& w) { return w.is_enabled(); })},
    {"is_always_on_top", OnWindow::query([](Window& w) { return w.is_always_on_top(); })},
    {"title", OnWindow::query([](Window& w) { return w.title(); })},
    {"theme",
     OnWindow::query([](Window& w) { return w.theme() == Theme::Dark ? "dark" : "light"; })},
    {"current_monitor",
     OnWindow::query([](Window& w) { return monitor_or_null(w.current_monitor()); })},
    {"primary_monitor", OnWindow::labelled([](const Live<WindowTarget>& on) -> Result<Json> {
       return monitor_or_null(on.app.toolkit().primary_monitor());
     })},
    {"available_monitors", OnWindow::labelled([](const Live<WindowTarget>& on) -> Result<Json> {
       Json out = Json::array();
       for (const auto& monitor : on.app.toolkit().available_monitors()) {
         out.push_back(to_json(monitor));
       }
       return out;
     })},
    {"monitor_from_point", &bridge::with_args<&monitor_from_point, kLabel, kPointX, kPointY>},
    {"cursor_position", OnWindow::labelled([](const Live<WindowTarget>& on) -> Result<Json> {
       return as_json(on.app.toolkit().cursor_position());
     })},
    {"get_all_windows", &bridge::on_main<&all_window_labels>},

    // The title bar's actions.
    {"start_dragging", OnWindow::action([](Window& w) { return w.start_dragging(); })},
    {"internal_toggle_maximize", OnWindow::action([](Window& w) -> Result<void> {
       // Resizable, then maximised, then maximisable, read in that order.
       if (!w.is_resizable()) return {};
       if (w.is_maximized()) return w.set_maximized(false);
       if (w.is_maximizable()) return w.set_maximized(true);
       return {};
     })},
    {"set_focus", OnWindow::action([](Window& w) { return w.set_focus(); })},

    // Actions without a value.
    {"center", OnWindow::action([](Window& w) { return w.center(); })},
    {"maximize", OnWindow::action([](Window& w) { return w.set_maximized(true); })},
    {"unmaximize", OnWindow::action([](Window& w) { return w.set_maximized(false); })},
    {"toggle_maximize",
     OnWindow::action([](Window& w) { return w.set_maximized(!w.is_maximized()); })},
    {"minimize", OnWindow::action([](Window& w) { return w.set_minimized(true); })},
    {"unminimize", OnWindow::action([](Window& w) { return w.set_minimized(false); })},
    {"show", OnWindow::action([](Window& w) { return w.set_visible(true); })},
    {"hide", OnWindow::action([](Window& w) { return w.set_visible(false); })},
    // A close request: the shell's veto may keep the window open.
    {"close", OnWindow::action([](Window& w) -> Result<void> {
       w.request_close();
       return {};
     })},
    {"destroy", OnWindow::action([](Window& w) -> Result<void> {
       w.destroy();
       return {};
     })},

    // Switches.
    {"set_resizable", OnWindow::flag<&Window::set_resizable>()},
    {"set_maximizable", OnWindow::flag<&Window::set_maximizable>()},
    {"set_minimizable", OnWindow::flag<&Window::set_minimizable>()},
    {"set_closable", OnWindow::flag<&Window::set_closable>()},
    {"set_decorations", OnWindow::flag<&Window::set_decorations>()},
    {"set_shadow", OnWindow::flag<&Window::set_shadow>()},
    {"set_always_on_top", OnWindow::flag<&Window::set_always_on_top>()},
    {"set_always_on_bottom", OnWindow::flag<&Window::set_always_on_bottom>()},
    {"set_content_protected", OnWindow::flag<&Window::set_content_protected>()},
    {"set_fullscreen", OnWindow::flag<&Window::set_fullscreen>()},
    {"set_simple_fullscreen", OnWindow::flag<&Window::set_simple_fullscreen>()},
    {"set_focusable", OnWindow::flag<&Window::set_focusable>()},
    {"set_skip_taskbar", OnWindow::flag<&Window::set_skip_taskbar>()},
    {"set_cursor_grab", OnWindow::flag<&Window::set_cursor_grab>()},
    {"set_cursor_visible", OnWindow::flag<&Window::set_cursor_visible>()},
    {"set_ignore_cursor_events", OnWindow::flag<&Window::set_ignore_cursor_events>()},
    {"set_visible_on_all_workspaces", OnWindow::flag<&Window::set_visible_on_all_workspaces>()},
    {"set_enabled", OnWindow::flag<&Window::set_enabled>()},

    // Values.
    {"set_title", OnWindow::setter<std::string>(
                      [](Window& w, const std::string& title) { return w.set_title(title); })},
    {"set_size", OnWindow::setter<SizeArg, &size_from_json>([](Window& w, const SizeArg& size) {
       const double scale = w.scale_factor();
       return w.set_inner_size(logical(size.physical(scale), scale));
     })},
    {"set_min_size", OnWindow::setter<std::optional<SizeArg>, &size_from_json>(
                         [](Window& w, const std::optional<SizeArg>& size) {
                           const double scale = w.scale_factor();
                           if (!size) return w.set_min_inner_size(std::nullopt);
                           return w.set_min_inner_size(logical(size->physical(scale), scale));
                         })},
    {"set_max_size", OnWindow::setter<std::optional<SizeArg>, &size_from_json>(
                         [](Window& w, const std::optional<SizeArg>& size) {
                           const double scale = w.scale_factor();
                           if (!size) return w.set_max_inner_size(std::nullopt);
                           return w.set_max_inner_size(logical(size->physical(scale), scale));
                         })},
    {"set_size_constraints",
     OnWindow::setter<SizeConstraints, &size_constraints_from_json>(
         [](Window& w, const SizeConstraints& c) { return apply_size_constraints(w, c); })},
    {"set_position",
     OnWindow::setter<PositionArg, &position_from_json>([](Window& w, const PositionArg& position) {
       return w.set_outer_position(position.physical(w.scale_factor()));
     })},
    {"set_cursor_position",
     OnWindow::setter<PositionArg, &position_from_json>([](Window& w, const PositionArg& position) {
       return w.set_cursor_position(position.physical(w.scale_factor()));
     })},
    {"set_theme", OnWindow::setter<std::optional<Theme>, &theme_from_json>(
                      [](Window& w, std::optional<Theme> theme) { return w.set_theme(theme); })},
    {"set_background_color",
     OnWindow::setter<std::optional<platform::Rgba>, &shell::color_from_json>(
         [](Window& w, std::optional<platform::Rgba> color) {
           return w.set_background_color(color);
         })},
    {"set_cursor_icon",
     OnWindow::setter<platform::CursorIcon, &cursor_icon_from_json>(
         [](Window& w, const platform::CursorIcon& icon) { return w.set_cursor_icon(icon); })},
    {"start_resize_dragging",
     OnWindow::setter<platform::ResizeDirection, &resize_direction_from_json>(
         [](Window& w, platform::ResizeDirection direction) {
           return w.start_resize_dragging(direction);
         })},
    {"request_user_attention",
     OnWindow::setter<std::optional<platform::UserAttention>, &user_attention_from_json>(
         [](Window& w, std::optional<platform::UserAttention> a) {
           return w.request_user_attention(a);
         })},
    {"set_progress_bar", OnWindow::setter<platform::ProgressBar, &progress_bar_from_json>(
                             [](Window& w, const platform::ProgressBar& progress) {
                               return w.set_progress_bar(progress);
                             })},
    {"set_badge_count",
     OnWindow::setter<std::optional<std::int64_t>>(
         [](Window& w, std::optional<std::int64_t> count) { return w.set_badge_count(count); })},
    {"set_badge_label", OnWindow::setter<std::optional<std::string>>(
                            [](Window& w, const std::optional<std::string>& label) {
                              return w.set_badge_label(label);
                            })},
    {"set_title_bar_style",
     OnWindow::setter<shell::TitleBarStyle, &shell::title_bar_style_from_json>(
         [](Window& w, shell::TitleBarStyle style) {
           using S = shell::TitleBarStyle;
           using P = platform::TitleBarStyle;
           return w.set_title_bar_style(style == S::Overlay       ? P::Overlay
                                        : style == S::Transparent ? P::Transparent
                                                                  : P::Visible);
         })},
    {"set_effects",
     OnWindow::setter<std::optional<platform::WindowEffects>, &shell::window_effects_from_json>(
         [](Window& w, const std::optional<platform::WindowEffects>& effects) {
           return w.set_effects(effects);
         })},
    {"set_icon", &bridge::with_args<&set_window_icon, kLabel, kWindowIcon, bridge::kCallerWebview>},
    {"create", &create_webview_window},
};
static_assert(bridge::names_are_unique(kWindowCommands));

}  // namespace

std::string WindowPlugin::page_script() const {
  return bridge::scripts::window_plugin_script();
}

bool WindowPlugin::on_command(bridge::Invoke& invoke) {
  return bridge::serve_command(kWindowCommands, invoke);
}

}  // namespace halverd::services
