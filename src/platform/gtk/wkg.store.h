#pragma once

// Upkeep of the folders a website data store lives in, before the engine opens them: SQLite
// stores found corrupt are moved aside so that a fresh one is made, and a folder that cannot
// take data is named with the reason. The engine would otherwise fail on both without a word
// to the user: a corrupt cookie database signs the user out at every start, for good.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/result.h"

namespace halverd::platform::gtk {

struct MovedAside {
  std::filesystem::path to;
  std::string reason;  // SQLite's word for what is wrong
};

// When SQLite reports `file` as corrupt or as not a database, renames it, with its -wal, -shm
// and -journal companions, to "<name>.corrupt-<UTC time>" beside it and says where. Nothing when
// the file is missing, sound, or cannot be judged now (locked, unreadable): then it is left alone.
// The error is a rename that failed.
Result<std::optional<MovedAside>> move_aside_if_corrupt(
    const std::filesystem::path& file,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Makes the folder (with its parents) when missing; then why website data cannot be kept there
// (it cannot be made, is not a writable folder, or its file system is full), or nothing.
std::optional<std::string> unusable_folder_reason(const std::filesystem::path& folder);

}  // namespace halverd::platform::gtk
