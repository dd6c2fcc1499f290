#include "platform/os/profile.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/os/executable.h"

extern char** environ;

namespace halverd::platform::os {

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

namespace {

Result<std::filesystem::path> unknown_path() { return fail("unknown path"); }

Result<std::filesystem::path> under_home(const Inputs& inputs, std::string_view relative) {
  if (!inputs.home) return unknown_path();
  return relative.empty() ? *inputs.home : *inputs.home / relative;
}

std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

class MacOsProfile final : public Profile {
 public:
  ProfileKind kind() const override { return ProfileKind::MacOS; }

  Result<std::filesystem::path> base_directory(BaseDirectory directory,
                                               const Inputs& inputs) const override {
    const auto& id = inputs.identifier;
    switch (directory) {
      case BaseDirectory::Audio: return under_home(inputs, "Music");
      case BaseDirectory::Cache: return under_home(inputs, "Library/Caches");
      case BaseDirectory::Config:
      case BaseDirectory::Data:
      case BaseDirectory::LocalData: return under_home(inputs, "Library/Application Support");
      case BaseDirectory::Document: return under_home(inputs, "Documents");
      case BaseDirectory::Download: return under_home(inputs, "Downloads");
      case BaseDirectory::Picture: return under_home(inputs, "Pictures");
      case BaseDirectory::Public: return under_home(inputs, "Public");
      case BaseDirectory::Video: return under_home(inputs, "Movies");
      case BaseDirectory::Resource:
        return inputs.executable.parent_path() / "../Resources";
      case BaseDirectory::Temp:
        if (auto tmp = inputs.env("TMPDIR"); tmp && !tmp->empty()) return std::filesystem::path(*tmp);
        return std::filesystem::path("/tmp");
      case BaseDirectory::AppConfig:
      case BaseDirectory::AppData:
      case BaseDirectory::AppLocalData:
        return under_home(inputs, "Library/Application Support/" + id);
      case BaseDirectory::AppCache: return under_home(inputs, "Library/Caches/" + id);
      case BaseDirectory::AppLog: return under_home(inputs, "Library/Logs/" + id);
      case BaseDirectory::Desktop: return under_home(inputs, "Desktop");
      case BaseDirectory::Font: return under_home(inputs, "Library/Fonts");
      case BaseDirectory::Home: return under_home(inputs, "");
      case BaseDirectory::Executable:
      case BaseDirectory::Runtime:
      case BaseDirectory::Template: return unknown_path();
    }
    return unknown_path();
  }

  std::string_view updater_target() const override { return "darwin"; }
  std::string_view updater_arch() const override { return "aarch64"; }

  std::optional<std::filesystem::path> bundle_location(
      const std::filesystem::path& executable) const override {
    if (!executable.has_parent_path()) return std::nullopt;
    auto directory = executable.parent_path();
    if (directory.native().find("Contents/MacOS") == std::string::npos) return directory;
    if (!directory.has_parent_path() || !directory.parent_path().has_parent_path()) {
      return std::nullopt;
    }
    return directory.parent_path().parent_path();
  }
};

class LinuxProfile final : public Profile {
 public:
  ProfileKind kind() const override { return ProfileKind::Linux; }

  Result<std::filesystem::path> base_directory(BaseDirectory directory,
                                               const Inputs& inputs) const override {
    const auto& id = inputs.identifier;
    switch (directory) {
      case BaseDirectory::Audio: return user_dir(inputs, "XDG_MUSIC_DIR", "Music");
      case BaseDirectory::Cache: return xdg_base(inputs, "XDG_CACHE_HOME", ".cache");
      case BaseDirectory::Config: return xdg_base(inputs, "XDG_CONFIG_HOME", ".config");
      case BaseDirectory::Data:
      case BaseDirectory::LocalData: return xdg_base(inputs, "XDG_DATA_HOME", ".local/share");
      case BaseDirectory::Document: return user_dir(inputs, "XDG_DOCUMENTS_DIR", "Documents");
      case BaseDirectory::Download: return user_dir(inputs, "XDG_DOWNLOAD_DIR", "Downloads");
      case BaseDirectory::Picture: return user_dir(inputs, "XDG_PICTURES_DIR", "Pictures");
      case BaseDirectory::Public: return user_dir(inputs, "XDG_PUBLICSHARE_DIR", "Public");
      case BaseDirectory::Video: return user_dir(inputs, "XDG_VIDEOS_DIR", "Videos");
      case BaseDirectory::Desktop: return user_dir(inputs, "XDG_DESKTOP_DIR", "Desktop");
      case BaseDirectory::Template: return user_dir(inputs, "XDG_TEMPLATES_DIR", "Templates");
      case BaseDirectory::Resource: return inputs.executable.parent_path() / "resources";
      case BaseDirectory::Temp:
        if (auto tmp = inputs.env("TMPDIR"); tmp && !tmp->empty()) return std::filesystem::path(*tmp);
        return std::filesystem::path("/tmp");
      case BaseDirectory::AppConfig: return joined(base_directory(BaseDirectory::Config, inputs), id);
      case BaseDirectory::AppData:
      case BaseDirectory::AppLocalData: return joined(base_directory(BaseDirectory::Data, inputs), id);
      case BaseDirectory::AppCache: return joined(base_directory(BaseDirectory::Cache, inputs), id);
      case BaseDirectory::AppLog: {
        auto state = xdg_base(inputs, "XDG_STATE_HOME", ".local/state");
        if (!state) return state;
        return *state / id / "logs";
      }
      case BaseDirectory::Executable: return under_home(inputs, ".local/bin");
      case BaseDirectory::Font: return joined(base_directory(BaseDirectory::Data, inputs), "fonts");
      case BaseDirectory::Home: return under_home(inputs, "");
      case BaseDirectory::Runtime:
        if (auto run = inputs.env("XDG_RUNTIME_DIR"); run && absolute(*run)) {
          return std::filesystem::path(*run);
        }
        return unknown_path();
    }
    return unknown_path();
  }

  std::string_view updater_target() const override { return "linux"; }
  std::string_view updater_arch() const override { return build_arch(); }

  std::optional<std::filesystem::path> bundle_location(
      const std::filesystem::path& executable) const override {
    if (!executable.has_parent_path()) return std::nullopt;
    return executable.parent_path();
  }

 private:
  static bool absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

  static Result<std::filesystem::path> joined(Result<std::filesystem::path> base,
                                              std::string_view name) {
    if (!base) return base;
    return *base / name;
  }

  // XDG base directories: the variable when it holds an absolute path, else home/fallback.
  static Result<std::filesystem::path> xdg_base(const Inputs& inputs, std::string_view variable,
                                                std::string_view fallback) {
    if (auto value = inputs.env(variable); value && absolute(*value)) {
      return std::filesystem::path(*value);
    }
    return under_home(inputs, fallback);
  }

  // XDG user directories come from user-dirs.dirs: lines of NAME="$HOME/x" or NAME="/abs".
  static Result<std::filesystem::path> user_dir(const Inputs& inputs, std::string_view name,
                                                std::string_view fallback) {
    if (inputs.user_dirs) {
      std::istringstream lines(*inputs.user_dirs);
      std::string line;
      while (std::getline(lines, line)) {
        std::string_view text(line);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        if (!text.starts_with(name) || text.substr(name.size(), 2) != "=\"") continue;
        text.remove_prefix(name.size() + 2);
        auto end = text.rfind('"');
        if (end == std::string_view::npos) continue;
        text = text.substr(0, end);
        if (text.starts_with("$HOME")) {
          if (!inputs.home) return unknown_path();
          auto rest = text.substr(5);
          while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
          return rest.empty() ? *inputs.home : *inputs.home / rest;
        }
        if (absolute(text)) return std::filesystem::path(text);
      }
    }
    return under_home(inputs, fallback);
  }
};

}  // namespace

const Profile& macos_profile() {
  static const MacOsProfile profile;
  return profile;
}

const Profile& linux_profile() {
  static const LinuxProfile profile;
  return profile;
}

const Profile& current_profile() {
#if defined(HALVERD_OS_PROFILE_macos)
  return macos_profile();
#else
  return linux_profile();
#endif
}

}  // namespace halverd::platform::os
