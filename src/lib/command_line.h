#pragma once

// What the program is asked to do by its arguments. With none it runs the application; a few
// options print something or install it for the user instead.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/result.h"

namespace halverd::lib {

struct CommandLine {
  enum class Mode { Run, Version, Help, Install, Uninstall };
  Mode mode = Mode::Run;
  // --install: where the bundle goes instead of the default folder.
  std::optional<std::filesystem::path> prefix;
  // --uninstall: also remove the user's website data, settings, caches and logs.
  bool purge = false;
};

// The arguments after the program's name. Errors are one line naming the argument.
Result<CommandLine> parse_command_line(std::span<const std::string_view> args);

// The --help text of the program `program` (its file name) for the product `product`.
std::string usage_text(std::string_view program, std::string_view product);

}  // namespace halverd::lib
