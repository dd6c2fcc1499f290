#pragma once

// The process-wide logging facility: records of (level, target, message) handed to one installed
// logger. Until a logger is installed the maximum level is Off and every record is discarded.

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "support/result.h"

namespace halverd::log {

enum class Level : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };
enum class LevelFilter : std::uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

std::string_view level_word(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

using KeyValue = std::pair<std::string, std::string>;

struct Record {
  Level level = Level::Info;
  std::string_view target{};
  std::string_view message{};
  // Carried for outputs that want them; the line format does not print them.
  std::string_view file{};
  std::uint32_t line = 0;
  std::span<const KeyValue> key_values{};
};

class Logger {
 public:
  virtual ~Logger() = default;
  // Called from any thread; must not throw.
  virtual void log(const Record& record) = 0;
};

// Installs the process-wide logger. Only the first call succeeds.
Result<void> set_logger(std::shared_ptr<Logger> logger);
void set_max_level(LevelFilter filter);
LevelFilter max_level();

inline bool enabled(Level level) {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(max_level());
}

// Hands a finished record to the installed logger, if any and if its level is enabled.
void write(const Record& record);

template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> format,
          Args&&... args) {
  if (!enabled(level)) return;
  const std::string message = fmt::format(format, std::forward<Args>(args)...);
  write(Record{.level = level, .target = target, .message = message});
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Trace, target, format, std::forward<Args>(args)...);
}

// Log targets, one per emitting module.
namespace target {
inline constexpr std::string_view kShell = "halverd_desktop_lib";
inline constexpr std::string_view kUpdater = "cairn_updater";
inline constexpr std::string_view kWindow = "cairn_window";
inline constexpr std::string_view kAssets = "cairn_assets";
}  // namespace target

}  // namespace halverd::log
