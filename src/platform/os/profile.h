#pragma once

// Operating-system facts the shell depends on, as pure functions of their inputs so that both
// profiles can be tested on any host. Callers ask the profile; none branches on which one it is.
// The program holds the host's profile only (chosen at build time); the unit tests build the
// other one too (linux.profile.cpp, macos.profile.cpp).

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace halverd::platform::os {

enum class BaseDirectory {
  Audio = 1,
  Cache,
  Config,
  Data,
  LocalData,
  Document,
  Download,
  Picture,
  Public,
  Video,
  Resource,
  Temp,
  AppConfig,
  AppData,
  AppLocalData,
  AppCache,
  AppLog,
  Desktop,
  Executable,
  Font,
  Home,
  Runtime,
  Template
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

// A program a page may name to open a link with: the name as the page writes it, and the
// application name the system's opener knows it by.
struct Program {
  std::string name;         // "firefox"
  std::string application;  // "Firefox"
};

// How a link is opened: the command, and whether the call waits for it to end.
struct OpenerCommand {
  std::vector<std::string> argv;
  bool wait = false;
  bool operator==(const OpenerCommand&) const = default;
};

// Whether a regular file that this process may execute is at the path.
using ExecutableTest = std::function<bool(const std::string& path)>;

// What makes a folder a bundle that an update may replace.
struct BundleRules {
  // A folder with this extension is a bundle by itself (".app"); empty: none is.
  std::string_view bundle_extension;
  // Every bundle carries the marker file that names it one and states its version, and a
  // release's bundle must state the version its manifest announces.
  bool marked = true;
};

// Where an installation unpacks the new bundle and keeps the old one while they swap.
enum class UpdateStaging {
  // Hidden folders beside the bundle, on its file system. Where the bundle's folder is not the
  // user's to write, the whole installation is the program's own helper mode, run as the
  // administrator.
  BesideTheBundle,
  // The temporary folder. Where the swap is refused, an administrator command moves the staged
  // bundle into place.
  TemporaryFolder,
};

class Profile {
 public:
  virtual ~Profile() = default;
  // The page scripts' name of the system: "macos", "linux".
  virtual std::string_view os_name() const = 0;
  // The system's name in texts: "macOS", "Linux".
  virtual std::string_view display_name() const = 0;
  // "unknown path" when the directory does not exist on this OS or home is unknown.
  virtual Result<std::filesystem::path> base_directory(BaseDirectory directory,
                                                       const Inputs& inputs) const = 0;

  // ---- updates
  // The operating-system and architecture names of update targets ("darwin"/"aarch64").
  virtual std::string_view updater_target() const = 0;
  virtual std::string_view updater_arch() const = 0;
  // The directory an update replaces, derived from the running executable's path.
  virtual std::optional<std::filesystem::path> bundle_location(
      const std::filesystem::path& executable) const = 0;
  virtual BundleRules bundle_rules() const = 0;
  virtual UpdateStaging update_staging() const = 0;
  // The command that runs `argv` (a program by absolute path and its arguments, each passed as
  // it is) with administrator rights, once the user has agreed.
  virtual std::vector<std::string> administrator_command(
      const std::vector<std::string>& argv) const = 0;

  // ---- opening links
  // The places a named program may be installed at, most likely first; empty when the system
  // has none for it.
  virtual std::vector<std::string_view> program_places(const Program& program) const = 0;
  // The command that opens `link` with the system's handler, or with the named program from the
  // first of its places that holds an executable (never a name looked up on PATH); with none,
  // the error is "the program {} is not available on this system".
  virtual Result<OpenerCommand> opener_command(std::string_view link,
                                               const std::optional<Program>& program,
                                               const ExecutableTest& executable) const = 0;

  // ---- menus
  // What the system icon that macOS names `name` ("Add", "Caution") is called here; nullopt for
  // a name that is no such icon or has no counterpart here (os/native_icons.h).
  virtual std::optional<std::string_view> native_icon_name(std::string_view name) const = 0;
};

// Each is defined where it is built: the program links only the host's.
const Profile& macos_profile();
const Profile& linux_profile();
// The profile this build was made for.
const Profile& current_profile();

}  // namespace halverd::platform::os
