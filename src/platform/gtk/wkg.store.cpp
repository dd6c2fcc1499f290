#include "platform/gtk/wkg.store.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

namespace halverd::platform::gtk {
namespace {

struct Verdict {
  bool corrupt = false;
  std::string reason;
};

// SQLite's own check of the header, the page structure and the indexes' order. Opened for
// writing, as the network layer would open it: a journal left by a crash is rolled back first.
Verdict judge(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  Verdict verdict;
  const auto failed = [&](int code) {
    const int primary = code & 0xff;
    verdict.corrupt = primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
    verdict.reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  };
  sqlite3_stmt* statement = nullptr;
  if (rc != SQLITE_OK) {
    failed(rc);
  } else if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr) != SQLITE_OK ||
             sqlite3_step(statement) != SQLITE_ROW) {
    failed(sqlite3_extended_errcode(db));
  } else {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    const std::string first = text ? text : "";
    if (first != "ok") verdict = {.corrupt = true, .reason = first};
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return verdict;
}

std::string utc_stamp(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

}  // namespace

Result<std::optional<MovedAside>> move_aside_if_corrupt(const std::filesystem::path& file,
                                                        std::chrono::system_clock::time_point now) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::optional<MovedAside>{};
  Verdict verdict = judge(file);
  if (!verdict.corrupt) return std::optional<MovedAside>{};

  // A name no earlier corrupt copy has, so none is overwritten.
  std::filesystem::path target = file;
  target += ".corrupt-" + utc_stamp(now);
  for (int n = 2; std::filesystem::exists(target, error); ++n) {
    target = file;
    target += fmt::format(".corrupt-{}-{}", utc_stamp(now), n);
  }
  // Companions first: a journal left beside a fresh database would be replayed into it.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    std::filesystem::path companion = file, moved = target;
    companion += suffix;
    moved += suffix;
    if (std::filesystem::exists(companion, error)) std::filesystem::rename(companion, moved, error);
  }
  std::filesystem::rename(file, target, error);
  if (error) return fail(error.message());
  return std::optional<MovedAside>{MovedAside{.to = target, .reason = std::move(verdict.reason)}};
}

std::optional<std::string> unusable_folder_reason(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return error.message();
  if (!std::filesystem::is_directory(folder, error)) {
    return std::system_category().message(ENOTDIR);
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::system_category().message(errno);
  struct statvfs space {};
  // A file system without a fixed number of inodes (btrfs) reports none of them, and none free.
  if (::statvfs(folder.c_str(), &space) == 0 &&
      ((space.f_blocks > 0 && space.f_bavail == 0) || (space.f_files > 0 && space.f_favail == 0))) {
    return std::system_category().message(ENOSPC);
  }
  return std::nullopt;
}

}  // namespace halverd::platform::gtk
