/*
 * Gathers what the profiles need to know about the running process into an Inputs value, and holds
 * the path helpers they share. Inputs::current fills the environment first, because the home
 * folder and the configuration folder are then read from it through env. The profile itself is
 * chosen when the program is built.
 */
#include "platform/os/profile.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/os/executable.h"
#include "platform/os/profile_parts.h"

extern char** environ;

namespace halverd::platform::os {

// The view refers to the stored string and must not outlive this Inputs. A variable set to nothing
// comes back as an empty view, not as nullopt, so callers test for both.
std::optional<std::string_view> Inputs::env(std::string_view name) const {
  auto it = environment.find(name);
  if (it == environment.end()) return std::nullopt;
  return std::string_view(it->second);
}

Inputs Inputs::current(std::string identifier) {
  Inputs inputs;
  inputs.identifier = std::move(identifier);
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // Splits at the first equals sign only, so A=b=c becomes the name A with the value b=c.
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    inputs.environment.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  if (auto home = inputs.env("HOME"); home && !home->empty()) {
    inputs.home = std::filesystem::path(*home);
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    inputs.home = std::filesystem::path(pw->pw_dir);
  }
  inputs.executable = executable_path();

  std::filesystem::path config;
  if (auto xdg = inputs.env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    config = *xdg;
  } else if (inputs.home) {
    config = *inputs.home / ".config";
  }
  if (!config.empty()) {
    std::ifstream file(config / "user-dirs.dirs");
    if (file) {
      std::ostringstream text;
      text << file.rdbuf();
      inputs.user_dirs = text.str();
    }
  }
  return inputs;
}

Result<std::filesystem::path> unknown_path() {
  return fail("unknown path");
}

Result<std::filesystem::path> under_home(const Inputs& inputs, std::string_view relative) {
  if (!inputs.home) return unknown_path();
  return relative.empty() ? *inputs.home : *inputs.home / relative;
}

std::filesystem::path temp_directory(const Inputs& inputs) {
  if (auto tmp = inputs.env("TMPDIR"); tmp && !tmp->empty()) return std::filesystem::path(*tmp);
  return std::filesystem::path("/tmp");
}

const Profile& current_profile() {
#if defined(HALVERD_OS_PROFILE_macos)
  return macos_profile();
#else
  return linux_profile();
#endif
}

}  // namespace halverd::platform::os
