#pragma once

// The system icons a menu item may show, named as macOS names them ("Add", "Caution"), and what
// each is called elsewhere: on Linux the freedesktop icon-theme name closest to it. Some have
// no counterpart on Linux. Both profiles answer from this one table.

#include <optional>
#include <string_view>

#include "platform/os/profile.h"
#include "support/result.h"

namespace halverd::platform::os {

struct NativeIconNames {
  std::string_view macos;
  std::string_view freedesktop;  // empty: none
};

// nullptr for a name that is not a native icon.
const NativeIconNames* find_native_icon(std::string_view name);

bool is_native_icon(std::string_view name);

// Whether the icon can be shown where `profile` runs; the error says why not.
Result<void> check_native_icon(const Profile& profile, std::string_view name);

}  // namespace halverd::platform::os
