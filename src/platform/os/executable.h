#pragma once

// The running program's own path, read once at start. An update moves the bundle folder the
// program was started from aside and deletes it, after which /proc/self/exe names a path that no
// longer exists; the path the program was started as stays the installed program's path.

#include <filesystem>

namespace halverd::platform::os {

// The absolute path of the running executable as it was at the first call (start-up makes the
// first call before anything can move it); empty when it cannot be read.
const std::filesystem::path& executable_path();

}  // namespace halverd::platform::os
