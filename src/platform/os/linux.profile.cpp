// The Linux profile: XDG directories, xdg-open, pkexec and the bundle `cmake --install` lays
// out. Built into the program on Linux, and into the unit tests everywhere.

#include <fmt/format.h>

#include <array>
#include <sstream>
#include <string>
#include <utility>

#include "platform/os/native_icons.h"
#include "platform/os/profile.h"
#include "platform/os/profile_parts.h"

namespace halverd::platform::os {
namespace {

// The preprocessor picks the answer, so it names the architecture the program was compiled for,
// not the processor it runs on: an i386 build on a 64-bit machine still says "i686".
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

// Keeps no state of its own. Paths, environment and the test for executables come in as arguments,
// which is what lets the unit tests run it on other hosts.
class LinuxProfile final : public Profile {
 public:
  std::string_view os_name() const override { return "linux"; }
  std::string_view display_name() const override { return "Linux"; }

  // AppConfig, AppData, AppLocalData and AppCache call this method again for their base and append
  // the identifier, so a change to Config, Data or Cache moves them too. A failure of the base
  // passes through unchanged.
  Result<std::filesystem::path> base_directory(BaseDirectory directory,
                                               const Inputs& inputs) const override {
    const auto& id = inputs.identifier;
    switch (directory) {
      case BaseDirectory::Audio:
        return user_dir(inputs, "XDG_MUSIC_DIR", "Music");
      case BaseDirectory::Cache:
        return xdg_base(inputs, "XDG_CACHE_HOME", ".cache");
      case BaseDirectory::Config:
        return xdg_base(inputs, "XDG_CONFIG_HOME", ".config");
      case BaseDirectory::Data:
      case BaseDirectory::LocalData:
        return xdg_base(inputs, "XDG_DATA_HOME", ".local/share");
      case BaseDirectory::Document:
        return user_dir(inputs, "XDG_DOCUMENTS_DIR", "Documents");
      case BaseDirectory::Download:
        return user_dir(inputs, "XDG_DOWNLOAD_DIR", "Downloads");
      case BaseDirectory::Picture:
        return user_dir(inputs, "XDG_PICTURES_DIR", "Pictures");
      case BaseDirectory::Public:
        return user_dir(inputs, "XDG_PUBLICSHARE_DIR", "Public");
      case BaseDirectory::Video:
        return user_dir(inputs, "XDG_VIDEOS_DIR", "Videos");
      case BaseDirectory::Desktop:
        return user_dir(inputs, "XDG_DESKTOP_DIR", "Desktop");
      case BaseDirectory::Template:
        return user_dir(inputs, "XDG_TEMPLATES_DIR", "Templates");
      case BaseDirectory::Resource:
        // Worked out from the executable's path alone, without a look at the disk: /opt/app/bin
        // gives /opt/app/resources.
        return inputs.executable.parent_path() / "resources";
      case BaseDirectory::Temp:
        return temp_directory(inputs);
      case BaseDirectory::AppConfig:
        return joined(base_directory(BaseDirectory::Config, inputs), id);
      case BaseDirectory::AppData:
      case BaseDirectory::AppLocalData:
        return joined(base_directory(BaseDirectory::Data, inputs), id);
      case BaseDirectory::AppCache:
        return joined(base_directory(BaseDirectory::Cache, inputs), id);
      case BaseDirectory::AppLog: {
        // The state directory has no case of its own, so it is looked up here, and tested before
        // it is dereferenced. With home /home/u, identifier app and the variable unset, the result
        // is /home/u/.local/state/app/logs.
        auto state = xdg_base(inputs, "XDG_STATE_HOME", ".local/state");
        if (!state) return state;
        return *state / id / "logs";
      }
      case BaseDirectory::Executable:
        return under_home(inputs, ".local/bin");
      case BaseDirectory::Font:
        return joined(base_directory(BaseDirectory::Data, inputs), "fonts");
      case BaseDirectory::Home:
        return under_home(inputs, "");
      case BaseDirectory::Runtime:
        // This variable has no fallback under the home folder: unset, empty or relative, it leads
        // to unknown_path.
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
    // An empty path or a bare file name has no parent and so no bundle; /opt/app/bin gives
    // /opt/app.
    if (!executable.has_parent_path()) return std::nullopt;
    return executable.parent_path();
  }

  // The folder `cmake --install` lays out, with its marker.
  BundleRules bundle_rules() const override { return {}; }

  // One file system with the bundle, so that the swap is a rename.
  UpdateStaging update_staging() const override { return UpdateStaging::BesideTheBundle; }

  // pkexec asks the user through the desktop's authentication agent and runs the program by
  // itself, with no shell in between.
  std::vector<std::string> administrator_command(
      const std::vector<std::string>& argv) const override {
    // Each word of argv stays an argument of its own after pkexec, so spaces and quotes in it need
    // no escaping.
    std::vector<std::string> out = {"/usr/bin/pkexec"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
  }

  // There is none for open (openvt on some systems), start, wslview and safari.
  std::vector<std::string_view> program_places(const Program& program) const override {
    // Places are listed in order of preference. A name with one place leaves the second array
    // element an empty view, which the loop below drops. The views refer to string literals, so
    // they stay valid after the return.
    static constexpr std::pair<std::string_view, std::array<std::string_view, 2>> kPlaces[] = {
        {"xdg-open", {"/usr/bin/xdg-open"}},
        {"gio", {"/usr/bin/gio"}},
        {"gnome-open", {"/usr/bin/gnome-open"}},
        {"kde-open", {"/usr/bin/kde-open", "/usr/bin/kde-open5"}},
        {"firefox", {"/usr/bin/firefox", "/usr/bin/firefox-esr"}},
        {"chrome", {"/usr/bin/google-chrome-stable", "/usr/bin/google-chrome"}},
        {"google chrome", {"/usr/bin/google-chrome-stable", "/usr/bin/google-chrome"}},
        {"chromium", {"/usr/bin/chromium", "/usr/bin/chromium-browser"}},
    };
    std::vector<std::string_view> out;
    for (const auto& [name, places] : kPlaces) {
      if (name != program.name) continue;
      for (std::string_view place : places) {
        if (!place.empty()) out.push_back(place);
      }
    }
    return out;
  }

  // Never waited for: a browser started by name runs until the user closes it.
  Result<OpenerCommand> opener_command(std::string_view link, const std::optional<Program>& program,
                                       const ExecutableTest& executable) const override {
    // The link travels as a single argument, not as part of a shell line, so characters such as &
    // or ; in it keep their plain meaning.
    const std::string target(link);
    if (!program) return OpenerCommand{{"/usr/bin/xdg-open", target}, false};
    // The first place that passes the executable test wins: for firefox, /usr/bin/firefox-esr is
    // tried only after /usr/bin/firefox has failed. A program without places skips the loop and
    // gets the error below.
    for (std::string_view place : program_places(*program)) {
      std::string path(place);
      if (!executable(path)) continue;
      // gio opens through a subcommand.
      if (program->name == "gio") return OpenerCommand{{std::move(path), "open", target}, false};
      return OpenerCommand{{std::move(path), target}, false};
    }
    return fail(fmt::format("the program {} is not available on this system", program->name));
  }

  std::optional<std::string_view> native_icon_name(std::string_view name) const override {
    const NativeIconNames* icon = find_native_icon(name);
    // An unknown name and a known icon with an empty freedesktop name give the same nullopt: "Add"
    // yields "list-add", "Path" yields nothing. check_native_icon tells the two apart for its
    // error text.
    if (!icon || icon->freedesktop.empty()) return std::nullopt;
    return icon->freedesktop;
  }

 private:
  static bool absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

  // Takes the whole Result so that a failed base can be handed in untested. The name has to be
  // relative, since path's / operator drops the left side when the right side is absolute.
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
    // The first usable line for the name decides. Lines that don't match, lack a closing quote or
    // hold a relative path are passed over, and the fallback under home applies when none is left.
    if (inputs.user_dirs) {
      std::istringstream lines(*inputs.user_dirs);
      std::string line;
      while (std::getline(lines, line)) {
        std::string_view text(line);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
          text.remove_prefix(1);
        // Testing for =" right after the name keeps a longer variable with the same beginning from
        // matching. starts_with runs first, so substr can't start beyond the end of the line and
        // throw.
        if (!text.starts_with(name) || text.substr(name.size(), 2) != "=\"") continue;
        text.remove_prefix(name.size() + 2);
        // Searching from the back finds the closing quote and cuts off what follows it. For
        // XDG_MUSIC_DIR="$HOME/Music" the text is now $HOME/Music" and becomes $HOME/Music.
        auto end = text.rfind('"');
        if (end == std::string_view::npos) continue;
        text = text.substr(0, end);
        if (text.starts_with("$HOME")) {
          if (!inputs.home) return unknown_path();
          // Skips the five characters of $HOME and then the slashes: /Music has to become Music,
          // because joining an absolute path would replace the home folder. A value of $HOME or
          // $HOME/ means the home folder itself.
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

const Profile& linux_profile() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const LinuxProfile profile;
  return profile;
}

}  // namespace halverd::platform::os
