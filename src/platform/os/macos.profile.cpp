// The macOS profile: the facts of the system the shell was first made for. Built into the
// program on macOS, and into the unit tests everywhere; it is pure data and text, so it compiles
// on any host.

#include <algorithm>
#include <string>

#include "platform/os/native_icons.h"
#include "platform/os/profile.h"
#include "platform/os/profile_parts.h"
#include "support/ascii.h"

namespace halverd::platform::os {
namespace {

class MacOsProfile final : public Profile {
 public:
  std::string_view os_name() const override { return "macos"; }
  std::string_view display_name() const override { return "macOS"; }

  Result<std::filesystem::path> base_directory(BaseDirectory directory,
                                               const Inputs& inputs) const override {
    const auto& id = inputs.identifier;
    switch (directory) {
      case BaseDirectory::Audio:
        return under_home(inputs, "Music");
      case BaseDirectory::Cache:
        return under_home(inputs, "Library/Caches");
      case BaseDirectory::Config:
      case BaseDirectory::Data:
      case BaseDirectory::LocalData:
        return under_home(inputs, "Library/Application Support");
      case BaseDirectory::Document:
        return under_home(inputs, "Documents");
      case BaseDirectory::Download:
        return under_home(inputs, "Downloads");
      case BaseDirectory::Picture:
        return under_home(inputs, "Pictures");
      case BaseDirectory::Public:
        return under_home(inputs, "Public");
      case BaseDirectory::Video:
        return under_home(inputs, "Movies");
      case BaseDirectory::Resource:
        return inputs.executable.parent_path() / "../Resources";
      case BaseDirectory::Temp:
        return temp_directory(inputs);
      case BaseDirectory::AppConfig:
      case BaseDirectory::AppData:
      case BaseDirectory::AppLocalData:
        return under_home(inputs, "Library/Application Support/" + id);
      case BaseDirectory::AppCache:
        return under_home(inputs, "Library/Caches/" + id);
      case BaseDirectory::AppLog:
        return under_home(inputs, "Library/Logs/" + id);
      case BaseDirectory::Desktop:
        return under_home(inputs, "Desktop");
      case BaseDirectory::Font:
        return under_home(inputs, "Library/Fonts");
      case BaseDirectory::Home:
        return under_home(inputs, "");
      case BaseDirectory::Executable:
      case BaseDirectory::Runtime:
      case BaseDirectory::Template:
        return unknown_path();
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

  // An application bundle is a folder named *.app; any other folder needs the marker.
  BundleRules bundle_rules() const override {
    return {.bundle_extension = ".app", .marked = false};
  }

  // As the system's own installers do.
  UpdateStaging update_staging() const override { return UpdateStaging::TemporaryFolder; }

  // AppleScript's "do shell script" with administrator privileges: the system asks the user, then
  // runs the command through /bin/sh, so every word the shell would read is quoted.
  std::vector<std::string> administrator_command(
      const std::vector<std::string>& argv) const override {
    std::string command;
    for (const auto& word : argv) {
      if (!command.empty()) command += ' ';
      command += shell_word(word);
    }
    return {"/usr/bin/osascript", "-e",
            "do shell script " + applescript_string(command) + " with administrator privileges"};
  }

  // Every program starts through the system opener, by its application name.
  std::vector<std::string_view> program_places(const Program&) const override {
    return {"/usr/bin/open"};
  }

  // "open -a" hands the link over and ends, so a named program's call waits for it.
  Result<OpenerCommand> opener_command(std::string_view link, const std::optional<Program>& program,
                                       const ExecutableTest&) const override {
    const std::string target(link);
    if (program) return OpenerCommand{{"/usr/bin/open", target, "-a", program->application}, true};
    return OpenerCommand{{"/usr/bin/open", target}, false};
  }

  std::optional<std::string_view> native_icon_name(std::string_view name) const override {
    const NativeIconNames* icon = find_native_icon(name);
    if (!icon) return std::nullopt;
    return icon->macos;
  }

 private:
  // A word for /bin/sh: as it is when it holds nothing the shell reads, else in single quotes.
  static std::string shell_word(std::string_view word) {
    const bool plain = !word.empty() && std::ranges::all_of(word, [](char c) {
      return support::ascii::is_alphanumeric(c) || c == '/' || c == '.' || c == '_' || c == '-';
    });
    if (plain) return std::string(word);
    std::string out = "'";
    for (char c : word) {
      if (c == '\'') {
        out += R"('\'')";
      } else {
        out += c;
      }
    }
    out += '\'';
    return out;
  }

  static std::string applescript_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
    return out;
  }
};

}  // namespace

const Profile& macos_profile() {
  static const MacOsProfile profile;
  return profile;
}

}  // namespace halverd::platform::os
