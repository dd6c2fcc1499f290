#pragma once

// Puts the two outputs behind the process-wide facility. The caller resolves the log directory:
// that needs the operating-system profile, which sits above this layer.

#include <filesystem>
#include <memory>

#include "log/outputs.h"
#include "support/result.h"

namespace halverd::log {

// Standard output, then the log file directory/Halverd.log, creating the directory with its
// parents and starting a new file when the present one is already at or above the maximum.
// Errors carry the operating system's message.
Result<std::shared_ptr<Dispatch>> make_logger(const std::filesystem::path& directory);

// make_logger, then installs it as the process-wide logger with every level enabled. Once per
// process.
Result<void> install(const std::filesystem::path& directory);

}  // namespace halverd::log
