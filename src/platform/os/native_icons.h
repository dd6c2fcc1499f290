#pragma once

// The system icons a menu item may show, named as macOS names them ("Add", "Caution"), and what
// each is called on a platform: on macOS the name itself, on Linux the freedesktop icon-theme
// name closest to it. Some have no counterpart on Linux.

#include <optional>
#include <string_view>

#include "platform/os/profile.h"
#include "support/result.h"

namespace halverd::platform::os {

bool is_native_icon(std::string_view name);

// nullopt for a name that is not a native icon, or one without a counterpart on that platform.
std::optional<std::string_view> native_icon_name(ProfileKind platform, std::string_view name);

// Whether the icon can be shown on that platform; the error says why not.
Result<void> check_native_icon(ProfileKind platform, std::string_view name);

}  // namespace halverd::platform::os
