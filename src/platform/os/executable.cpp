/*
 * Reads the /proc/self/exe link once, in the initializer of a function-local static, so later
 * calls return the same stored path.
 */
#include "platform/os/executable.h"

#include <system_error>

namespace halverd::platform::os {

const std::filesystem::path& executable_path() {
  static const std::filesystem::path path = [] {
    std::error_code ec;
    std::filesystem::path read = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : read;
  }();
  return path;
}

}  // namespace halverd::platform::os
