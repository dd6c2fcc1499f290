/*
 * Keeps the process-wide logger and level filter in atomics, so write takes no lock of its own.
 * The mutex serialises installation only, and the owning pointer is never reset, which keeps the
 * raw pointer valid for threads still logging.
 */
#include "log/log.h"

#include <atomic>
#include <mutex>

namespace halverd::log {
namespace {

std::atomic<LevelFilter> g_max_level{LevelFilter::Off};
// Set once and never released: records may arrive from any thread until the process ends.
std::atomic<Logger*> g_logger{nullptr};
std::mutex g_install_mutex;
std::shared_ptr<Logger> g_logger_owner;

}  // namespace

std::string_view level_word(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "TRACE";
}

Result<void> set_logger(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(g_install_mutex);
  if (g_logger_owner) {
    return fail("attempted to set a logger after the logging system was already initialized");
  }
  g_logger_owner = std::move(logger);
  // The release store pairs with the acquire load in write: a thread that sees the pointer also
  // sees the fully built logger.
  g_logger.store(g_logger_owner.get(), std::memory_order_release);
  return {};
}

void set_max_level(LevelFilter filter) {
  // Relaxed is enough because the level guards no other data.
  g_max_level.store(filter, std::memory_order_relaxed);
}

LevelFilter max_level() {
  return g_max_level.load(std::memory_order_relaxed);
}

void write(const Record& record) {
  if (!enabled(record.level)) return;
  if (Logger* logger = g_logger.load(std::memory_order_acquire)) logger->log(record);
}

}  // namespace halverd::log
