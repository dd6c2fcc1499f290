#pragma once

// Operating-system facts the shell depends on, as pure functions of their inputs so that both
// profiles can be tested on any host. The host's profile is chosen at build time.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace halverd::platform::os {

enum class BaseDirectory {
  Audio = 1, Cache, Config, Data, LocalData, Document, Download, Picture, Public, Video,
  Resource, Temp, AppConfig, AppData, AppLocalData, AppCache, AppLog, Desktop, Executable, Font,
  Home, Runtime, Template
};
inline constexpr int kFirstBaseDirectory = 1;
inline constexpr int kLastBaseDirectory = 23;

// Everything a profile may look at. The caller reads them from the process (see current()).
struct Inputs {
  std::optional<std::filesystem::path> home;  // nullopt when it cannot be determined
  std::map<std::string, std::string, std::less<>> environment;
  std::filesystem::path executable;  // absolute path of the running executable
  std::string identifier;            // the application identifier
  // Contents of $XDG_CONFIG_HOME/user-dirs.dirs (linux), if the file exists.
  std::optional<std::string> user_dirs;

  std::optional<std::string_view> env(std::string_view name) const;
  // Reads home, environment, executable path and user-dirs from the running process.
  static Inputs current(std::string identifier);
};

enum class ProfileKind { MacOS, Linux };

class Profile {
 public:
  virtual ~Profile() = default;
  virtual ProfileKind kind() const = 0;
  // "unknown path" when the directory does not exist on this OS or home is unknown.
  virtual Result<std::filesystem::path> base_directory(BaseDirectory directory,
                                                       const Inputs& inputs) const = 0;
  // The operating-system and architecture names of update targets ("darwin"/"aarch64").
  virtual std::string_view updater_target() const = 0;
  virtual std::string_view updater_arch() const = 0;
  // The directory an update replaces, derived from the running executable's path.
  virtual std::optional<std::filesystem::path> bundle_location(
      const std::filesystem::path& executable) const = 0;
};

const Profile& macos_profile();
const Profile& linux_profile();
// The profile this build was made for.
const Profile& current_profile();

}  // namespace halverd::platform::os
