#pragma once

#include "shell/config.h"
#include "support/result.h"

namespace halverd::shell {

// Reads a window record from a page: keys in camelCase or kebab-case, absent keys get their
// defaults, an unknown key or a value of the wrong type is refused.
Result<WindowSettings> read_window_settings(const Json& record);

// Single values in the record's forms, for commands that take them alone.
// A colour: "#RRGGBB" or "#RRGGBBAA", [r, g, b] or [r, g, b, a], or {red, green, blue, alpha?}.
Result<platform::Rgba> color_from_json(const Json& value);
// "overlay" or "transparent" in any case; any other text is the visible style.
Result<TitleBarStyle> title_bar_style_from_json(const Json& value);
// {effects, state, radius, color}, each optional.
Result<WindowEffects> window_effects_from_json(const Json& value);

}  // namespace halverd::shell
