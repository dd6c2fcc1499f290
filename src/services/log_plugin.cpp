/*
 * Installs the log output at start-up and turns a page's log request into a record. For a request,
 * the level number is converted while the arguments are read, log_page_record packs the values
 * into one struct, and log_command builds the target and writes the record if its level is
 * enabled.
 */
#include "services/log_plugin.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "bridge/command_table.h"
#include "bridge/invoke.h"
#include "log/install.h"
#include "platform/os/profile.h"
#include "shell/app.h"
#include "support/ascii.h"

namespace halverd::services {

Result<void> LogPlugin::initialize(shell::App& app, const Json& config) {
  (void)config;  // configured by constants alone
  namespace os = platform::os;
  const auto inputs = os::Inputs::current(app.config().identifier);
  auto directory = os::current_profile().base_directory(os::BaseDirectory::AppLog, inputs);
  if (!directory) return fail(std::move(directory.error().message));
  // Without a configured product name the file takes the base name of the logging facility.
  return log::install(*directory,
                      app.config().product_name.value_or(std::string(log::kLogBaseName)), level_);
}

std::optional<log::LevelFilter> log_level_named(std::string_view name) {
  constexpr std::pair<std::string_view, log::LevelFilter> kLevels[] = {
      {"error", log::LevelFilter::Error}, {"warn", log::LevelFilter::Warn},
      {"info", log::LevelFilter::Info},   {"debug", log::LevelFilter::Debug},
      {"trace", log::LevelFilter::Trace},
  };
  for (const auto& [word, level] : kLevels) {
    // The whole word has to match, so "WARN" is found while "warning" falls through to nullopt.
    if (support::ascii::equals_ignoring_case(name, word)) return level;
  }
  return std::nullopt;
}

namespace {

// Fails in two ways: a value that does not convert to an integer gives the conversion's error, and
// an integer outside 1 to 5 gives the one from page_log_level.
Result<log::Level> level_from_json(const Json& value) {
  auto number = support::json::convert<std::int64_t>(value);
  if (!number) return Unexpected{std::move(number).error()};
  return page_log_level(*number);
}

}  // namespace

namespace {

using bridge::Arg;
const Arg<log::Level> kLogLevel{"level", &level_from_json};
const Arg<std::string> kLogMessage{"message"};
const Arg<std::optional<std::string>> kLogLocation{"location"};
const Arg<std::optional<std::string>> kLogFile{"file"};
const Arg<std::optional<std::uint32_t>> kLogLine{"line"};
const Arg<std::optional<std::map<std::string, std::string>>> kLogKeyValues{"keyValues"};

// The parameters follow the order of the keys in kLogCommands; location and file have the same
// type, so swapping them on one side alone would go unnoticed by the compiler.
Json log_page_record(log::Level level, std::string message, std::optional<std::string> location,
                     std::optional<std::string> file, std::optional<std::uint32_t> line,
                     const std::optional<std::map<std::string, std::string>>& key_values) {
  LogCommandArgs command{.level = level,
                         .message = std::move(message),
                         .location = std::move(location),
                         .file = std::move(file),
                         .line = line};
  // A std::map iterates in key order, so the pairs arrive sorted by key and not as the page wrote
  // them. Without the argument the list stays empty.
  if (key_values) command.key_values.assign(key_values->begin(), key_values->end());
  return log_command(command);
}

constexpr bridge::Command<bridge::Call> kLogCommands[] = {
    {"log", &bridge::with_args<&log_page_record, kLogLevel, kLogMessage, kLogLocation, kLogFile,
                               kLogLine, kLogKeyValues>},
};

}  // namespace

bool LogPlugin::on_command(bridge::Invoke& invoke) {
  return bridge::serve_command(kLogCommands, invoke);
}

Result<log::Level> page_log_level(std::int64_t value) {
  switch (value) {
    case 1:
      return log::Level::Trace;
    case 2:
      return log::Level::Debug;
    case 3:
      return log::Level::Info;
    case 4:
      return log::Level::Warn;
    case 5:
      return log::Level::Error;
    default:
      return fail(fmt::format("invalid value: {}, expected one of: 1, 2, 3, 4, 5", value));
  }
}

std::string page_log_target(const std::optional<std::string>& location) {
  // A location that is present but empty still adds the colon, giving "webview:".
  return location ? "webview:" + *location : std::string("webview");
}

Json log_command(const LogCommandArgs& args) {
  // Asked first, so that no target string is built for a record that would be filtered out.
  if (log::enabled(args.level)) {
    const std::string target = page_log_target(args.location);
    // The record has no notion of an absent file or line: they become an empty view and 0, so a
    // line the page sent as 0 looks the same as none.
    log::write(log::Record{.level = args.level,
                           .target = target,
                           .message = args.message,
                           .file = args.file ? std::string_view(*args.file) : std::string_view(),
                           .line = args.line.value_or(0),
                           .key_values = args.key_values});
  }
  // A filtered record gets the same null, so the page cannot tell whether its message was written.
  return nullptr;
}

}  // namespace halverd::services
