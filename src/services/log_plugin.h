#pragma once

// The plugin "log": installs the logging facility's outputs at start-up, and offers pages the
// command plugin:log|log.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"
#include "shell/plugin.h"
#include "support/json.h"
#include "support/result.h"

namespace halverd::services {

class LogPlugin final : public shell::Plugin {
 public:
  static constexpr std::string_view kName = "log";

  // Records above `level` are not written.
  explicit LogPlugin(log::LevelFilter level = log::LevelFilter::Trace) : level_(level) {}

  std::string_view name() const override { return kName; }
  // Resolves the per-user log directory and installs the outputs, the file named after the
  // product; any failure stops start-up.
  Result<void> initialize(shell::App& app, const Json& config) override;
  bool on_command(bridge::Invoke& invoke) override;

 private:
  log::LevelFilter level_;
};

// The level a word names: "error", "warn", "info", "debug" or "trace", in any case; nullopt for
// anything else.
std::optional<log::LevelFilter> log_level_named(std::string_view name);

// The arguments of plugin:log|log, as the page sends them.
struct LogCommandArgs {
  log::Level level = log::Level::Info;    // "level"
  std::string message;                    // "message"
  std::optional<std::string> location;    // "location", appended to the target
  std::optional<std::string> file;        // "file", carried, not printed
  std::optional<std::uint32_t> line;      // "line", carried, not printed
  std::vector<log::KeyValue> key_values;  // "keyValues", carried, not printed
};

// The page's level numbers: 1 trace, 2 debug, 3 info, 4 warn, 5 error.
Result<log::Level> page_log_level(std::int64_t value);

// "webview", or "webview:<location>".
std::string page_log_target(const std::optional<std::string>& location);

// Logs the page's record; the result is null.
Json log_command(const LogCommandArgs& args);

}  // namespace halverd::services
