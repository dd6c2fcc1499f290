#pragma once

// What both profiles' base directories are made of (profile.cpp).

#include <filesystem>
#include <string_view>

#include "platform/os/profile.h"
#include "support/result.h"

namespace halverd::platform::os {

// The error of a directory this system does not have.
Result<std::filesystem::path> unknown_path();
// home/relative; "unknown path" when home is unknown.
Result<std::filesystem::path> under_home(const Inputs& inputs, std::string_view relative);
// TMPDIR when it is set, else /tmp.
std::filesystem::path temp_directory(const Inputs& inputs);

}  // namespace halverd::platform::os
