/*
 * Decides whether a folder on disk may be swapped for a new release, and whether an unpacked
 * release may take its place. Marker questions share one path: marker_lines reads the start of the
 * file, marker_header cuts it into lines, and marker_value picks a key from them. The folder check
 * goes from path comparison to lstat to the marker. Nothing is cached between calls, so a folder
 * changed later needs a new check.
 */
#include "update/bundle.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/semver.h"

namespace halverd::update {
namespace {

namespace fs = std::filesystem;

// Folders of the system and of the user's home that hold more than one program's files.
constexpr std::array<std::string_view, 44> kSharedFolders = {
    "/",
    "/bin",
    "/sbin",
    "/lib",
    "/lib64",
    "/usr",
    "/usr/bin",
    "/usr/sbin",
    "/usr/lib",
    "/usr/lib64",
    "/usr/libexec",
    "/usr/share",
    "/usr/games",
    "/usr/local",
    "/usr/local/bin",
    "/usr/local/sbin",
    "/usr/local/lib",
    "/usr/local/share",
    "/usr/local/opt",
    "/opt",
    "/opt/bin",
    "/opt/homebrew",
    "/opt/homebrew/bin",
    "/etc",
    "/var",
    "/var/tmp",
    "/tmp",
    "/home",
    "/root",
    "/srv",
    "/mnt",
    "/media",
    "/run",
    "/boot",
    "/snap",
    "/snap/bin",
    "/Applications",
    "/Users",
    "/Library",
    "/System",
    "/Volumes",
    "/private",
    "/dev",
    "/proc",
};
constexpr std::array<std::string_view, 12> kSharedHomeFolders = {
    "",           "bin",          ".local",  ".local/bin", ".local/opt", ".local/share",
    ".local/lib", "Applications", "Desktop", "Downloads",  "Documents",  "opt",
};

fs::path resolved(const fs::path& path) {
  // weakly_canonical resolves links in the part of the path that exists and accepts a missing
  // tail; on an error only the spelling is normalised.
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  if (ec) out = path.lexically_normal();
  // A trailing slash leaves an empty filename, which would make /opt/ differ from /opt; the root
  // has no relative part and stays as it is.
  if (out.has_relative_path() && !out.has_filename()) out = out.parent_path();
  return out;
}

bool is_real_directory(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

UpdateError refused(const fs::path& bundle, std::string_view why) {
  return UpdateError::file_system(fmt::format("refusing to replace {}: {}", bundle.string(), why));
}

// The marker's header lines (up to the first empty one), or nullopt when the folder carries no
// marker: a regular file (not a link) whose first line is kBundleMarkerLine.
std::optional<std::vector<std::string>> marker_lines(const fs::path& folder) {
  const fs::path marker = folder / kBundleMarker;
  struct stat st;
  if (::lstat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ifstream file(marker);
  std::string text(kMaxMarkerHeaderBytes, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A marker shorter than the limit ends the read early, so gcount gives the real length and the
  // NUL padding is cut off.
  text.resize(static_cast<std::size_t>(file.gcount()));
  return marker_header(text);
}

std::string_view without_vs(std::string_view version) {
  while (version.starts_with('v')) version.remove_prefix(1);
  return version;
}

}  // namespace

std::optional<std::vector<std::string>> marker_header(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty() && lines.size() < 64) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // With no newline left, end + 1 would wrap to 0 and hand back the same text, so the rest is
    // emptied explicitly.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) break;
    lines.emplace_back(line);
  }
  if (lines.empty() || lines.front() != kBundleMarkerLine) return std::nullopt;
  return lines;
}

std::optional<std::string> marker_value(const std::vector<std::string>& header,
                                        std::string_view key) {
  // The space after the colon is part of the match, and the first matching line wins: "version:
  // 1.2.3" yields 1.2.3.
  const std::string prefix = fmt::format("{}: ", key);
  for (const auto& line : header) {
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  return std::nullopt;
}

bool has_bundle_marker(const fs::path& folder) {
  return marker_lines(folder).has_value();
}

std::optional<std::string> bundle_version(const fs::path& folder) {
  const auto lines = marker_lines(folder);
  if (!lines) return std::nullopt;
  return marker_value(*lines, kBundleVersionKey);
}

Result<void, UpdateError> check_bundle_version(const fs::path& folder, std::string_view expected) {
  return check_stated_version(bundle_version(folder), expected);
}

Result<void, UpdateError> check_stated_version(const std::optional<std::string>& stated,
                                               std::string_view expected) {
  if (!stated) {
    return Unexpected{UpdateError::file_system(fmt::format(
        "the release archive's bundle states no version, so it is not the manifest's {}",
        expected))};
  }
  const auto ours = support::Version::parse(without_vs(*stated));
  const auto theirs = support::Version::parse(without_vs(expected));
  // Compares rendered forms, so v1.2.0 matches 1.2.0 while 1.2.0+a and 1.2.0+b differ; text that
  // does not parse on either side fails too.
  if (!ours || !theirs || ours->to_string() != theirs->to_string()) {
    return Unexpected{UpdateError::file_system(fmt::format(
        "the release archive holds version {}, but the manifest announces {}", *stated, expected))};
  }
  return {};
}

bool is_shared_folder(const fs::path& folder, const std::optional<fs::path>& home) {
  // Both sides are resolved, because a listed folder may itself be a link: where /tmp leads to
  // /private/tmp, the top-level test below misses it and the list has to match.
  const fs::path path = resolved(folder);
  // Every top-level folder is somebody's shared folder.
  if (path.parent_path() == path.root_path()) return true;
  for (std::string_view shared : kSharedFolders) {
    if (path == resolved(fs::path(shared))) return true;
  }
  if (home && !home->empty()) {
    const fs::path home_path = resolved(*home);
    for (std::string_view relative : kSharedHomeFolders) {
      if (path == (relative.empty() ? home_path : resolved(home_path / relative))) return true;
    }
  }
  return false;
}

Result<void, UpdateError> check_replaceable_bundle(const fs::path& bundle,
                                                   const platform::os::BundleRules& rules,
                                                   const std::optional<fs::path>& home) {
  // Comes first so that neither a marker nor a bundle extension can make a shared folder
  // replaceable.
  if (is_shared_folder(bundle, home)) {
    return Unexpected{refused(bundle, "it is a shared folder, not a Halverd bundle")};
  }
  if (!is_real_directory(bundle)) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link is reported as not a folder
    // rather than as missing.
    if (!fs::exists(fs::symlink_status(bundle, ec))) {
      return Unexpected{UpdateError::file_system(std::strerror(ENOENT))};
    }
    return Unexpected{refused(bundle, "it is not a folder")};
  }
  // The emptiness test matters: a folder without an extension would equal an empty rule and skip
  // the marker check.
  if (!rules.bundle_extension.empty() && bundle.extension() == rules.bundle_extension) return {};
  if (!has_bundle_marker(bundle)) {
    return Unexpected{refused(
        bundle,
        fmt::format("it has no {} marker file, so it is not a Halverd bundle", kBundleMarker))};
  }
  return {};
}

Result<void, UpdateError> check_release_bundle(const fs::path& staging,
                                               const platform::os::BundleRules& rules) {
  // Rules that do not ask for a marker let any staging folder pass here; the version is a separate
  // check, check_bundle_version.
  if (!rules.marked) return {};
  if (!has_bundle_marker(staging)) {
    return Unexpected{UpdateError::file_system(fmt::format(
        "the release archive holds no Halverd bundle: its top folder has no {} marker file",
        kBundleMarker))};
  }
  return {};
}

}  // namespace halverd::update
