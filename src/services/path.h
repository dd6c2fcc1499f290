#pragma once

// The plugin "path": the user's standard directories, and path-text operations with POSIX
// component rules (a page has no path module of its own). Every result is text; bytes that are
// not UTF-8 become U+FFFD.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/profile.h"
#include "shell/plugin.h"
#include "support/json.h"
#include "support/result.h"

namespace halverd::services {

namespace path_text {

// Drops "." components and applies ".." to what precedes it, without making the path absolute;
// keeps a trailing separator. "a/./b/../c/" -> "a/c/", "a/.." -> "", ".." -> "..".
std::string normalize(std::string_view path);
// The elements joined by "/" and normalised; "." when nothing is left.
std::string join(const std::vector<std::string>& paths);
// `cwd` with each element appended (an absolute one replaces what came before), normalised.
std::string resolve(std::string_view cwd, const std::vector<std::string>& paths);
// The path without its last component: "/a/b" -> "/a", "file.txt" -> "".
Result<std::string> dirname(std::string_view path);
// The part of the last component after its last dot; none for ".profile".
Result<std::string> extname(std::string_view path);
// The last component, with `ext` removed from its end when it ends with it.
Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext);
bool is_absolute(std::string_view path);

}  // namespace path_text

// The process's working directory; "failed to read current dir: {}".
Result<std::string> current_dir();

// A base directory with an optional path appended. A path under Resource is rebuilt so that it
// cannot leave the resource directory: "/" -> "_root_", ".." -> "_up_", "." dropped.
Result<std::string> resolve_directory(const platform::os::Profile& profile,
                                      const platform::os::Inputs& inputs,
                                      platform::os::BaseDirectory directory,
                                      const std::optional<std::string>& path);

// Reads a base-directory number (1 to 23) from a page's argument.
Result<platform::os::BaseDirectory> base_directory_from_json(const Json& value);

class PathPlugin final : public shell::Plugin {
 public:
  static constexpr std::string_view kName = "path";

  std::string_view name() const override { return kName; }
  // The read-only plugins.path = { sep, delimiter } on the bridge object.
  std::string page_script() const override;
  bool on_command(bridge::Invoke& invoke) override;
};

}  // namespace halverd::services
