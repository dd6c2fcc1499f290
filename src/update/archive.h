#pragma once

// Unpacking a release archive: a gzip-compressed tar of the application bundle whose entries all
// start with the bundle directory's own name.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "support/result.h"
#include "update/error.h"

namespace halverd::update {

// Extracts every entry into `destination` (an existing directory) with its first path component
// dropped. Directories, regular files, symbolic links and hard links to files of the same archive
// are recreated; directories get mode 0755, files 0755 when the archive made them executable and
// 0644 otherwise, so nothing in a bundle is writable by others whatever the archive says; regular
// files keep their modification time; ownership and extended attributes are not applied; an
// existing file is overwritten.
//
// Nothing is ever written outside `destination`: an absolute path, a ".." component, a write
// through a symbolic link, a link that resolves outside it, or an entry of another type is
// refused. Every failure is a FileSystem error, and whatever was extracted stays for the caller
// to remove. A file-system error (a full disk) is reported in the file system's own words.
Result<void, UpdateError> extract_bundle(std::span<const std::uint8_t> archive,
                                         const std::filesystem::path& destination);

// The version that the bundle inside the archive states in its marker (update/bundle.h), read
// from the archive in memory without unpacking anything; nullopt when there is no marker or it
// states none.
std::optional<std::string> archive_bundle_version(std::span<const std::uint8_t> archive);

}  // namespace halverd::update
