#pragma once

// Which folders an update may replace. An update swaps a whole folder, so it must be one that
// holds this application alone: a folder that carries the marker file (on linux the folder that
// `cmake --install` lays out), or one the OS profile's bundle rules name a bundle by itself (on
// macOS a folder named *.app). Shared folders (/usr/bin, /opt, the home folder, ...) are refused
// whatever they hold.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/profile.h"
#include "support/result.h"
#include "update/error.h"

namespace halverd::update {

// The marker file at the top of every bundle; its first line is kBundleMarkerLine. Lines of the
// form "key: value" follow up to the first empty line; "version: X" states the release inside,
// written by the build from the product's version, so that the signature over the archive
// vouches for it too.
inline constexpr std::string_view kBundleMarker = "HALVERD-BUNDLE";
inline constexpr std::string_view kBundleMarkerLine = "Halverd bundle";
inline constexpr std::string_view kBundleVersionKey = "version";

// Whether the folder carries the marker: a regular file (not a link) whose first line is
// kBundleMarkerLine.
bool has_bundle_marker(const std::filesystem::path& folder);

// Whether the path is a folder that many programs share (system and home folders). `home` is the
// user's home folder when known; links are resolved before comparing.
bool is_shared_folder(const std::filesystem::path& folder,
                      const std::optional<std::filesystem::path>& home);

// Fails with a FileSystem error, before anything is touched, unless `bundle` is a folder an
// update may replace (see above).
Result<void, UpdateError> check_replaceable_bundle(
    const std::filesystem::path& bundle, const platform::os::BundleRules& rules,
    const std::optional<std::filesystem::path>& home);

// The header lines of a marker's text (up to the first empty line; the first is
// kBundleMarkerLine), or nullopt when the text is not a marker. Only the first
// kMaxMarkerHeaderBytes are ever looked at.
inline constexpr std::size_t kMaxMarkerHeaderBytes = 4096;
std::optional<std::vector<std::string>> marker_header(std::string_view text);
// The value of a "key: value" header line.
std::optional<std::string> marker_value(const std::vector<std::string>& header,
                                        std::string_view key);

// The version the bundle's marker states, as written; nullopt when the folder has no marker or
// the marker states none.
std::optional<std::string> bundle_version(const std::filesystem::path& folder);

// Fails, with one line naming both, unless the bundle at `folder` states exactly `expected` (a
// semantic version; leading "v"s dropped as a manifest's are).
Result<void, UpdateError> check_bundle_version(const std::filesystem::path& folder,
                                               std::string_view expected);
Result<void, UpdateError> check_stated_version(const std::optional<std::string>& stated,
                                               std::string_view expected);

// Fails unless the unpacked release at `staging` is a bundle too, so that the next update can
// replace it again.
Result<void, UpdateError> check_release_bundle(const std::filesystem::path& staging,
                                               const platform::os::BundleRules& rules);

}  // namespace halverd::update
