#pragma once

// Puts the two outputs behind the process-wide facility. The caller resolves the log directory:
// that needs the operating-system profile, which sits above this layer.

#include <filesystem>
#include <memory>
#include <string_view>

#include "log/outputs.h"
#include "support/result.h"

namespace halverd::log {

// Standard output, then the log file directory/<base name>.log, creating the directory with its
// parents and starting a new file when the present one is already at or above the maximum.
// Errors carry the operating system's message.
Result<std::shared_ptr<Dispatch>> make_logger(const std::filesystem::path& directory,
                                              std::string_view base_name = kLogBaseName);

// make_logger, then installs it as the process-wide logger with the levels up to `level`
// enabled. Once per process.
Result<void> install(const std::filesystem::path& directory,
                     std::string_view base_name = kLogBaseName,
                     LevelFilter level = LevelFilter::Trace);

}  // namespace halverd::log
