#pragma once

// The size-capped log file: appended to record by record, deleted and started anew when the next
// write would take it past its maximum size. Records the file cannot take wait in memory up to a
// fixed amount; older ones are dropped beyond it and the file is told how many once it works again.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace halverd::log {

inline constexpr std::uint64_t kMaxLogFileSize = 40000;  // bytes, decimal
inline constexpr std::string_view kLogBaseName = "Halverd";
// Bytes that may wait for a file that cannot take them. Below the file's maximum, so that what
// waited still fits in one file once it can be written.
inline constexpr std::size_t kMaxPendingBytes = std::size_t{32} * 1024;

// Not thread-safe: its owner serialises every call.
class LogFileWriter {
 public:
  // Same contract as write(2). Tests substitute one that fails.
  using WriteCall = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

  LogFileWriter(std::filesystem::path directory, std::string base_name,
                std::uint64_t max_size = kMaxLogFileSize, WriteCall write_call = {});
  ~LogFileWriter();
  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;

  // Opens the file for appending (creating it, owner-only) and, when it is already at or above
  // the maximum, starts a new one.
  Result<void> start();

  // Adds one record's line to the pending buffer; it reaches the file at the next successful
  // flush. Past kMaxPendingBytes the oldest waiting records are dropped (the newest one always
  // stays) and counted as lost.
  void append(std::string_view line);

  // Writes the pending bytes, rotating first when they would take a non-empty file past the
  // maximum; when records were lost, a warn line saying how many goes in front of them. Bytes
  // not written stay pending, in front of whatever is appended next.
  Result<void> flush();

  // append() then flush(), without copying the line when nothing is pending.
  Result<void> write(std::string_view line);

  // Closes and deletes the file, then opens it anew.
  Result<void> rotate();

  const std::filesystem::path& directory() const { return directory_; }
  const std::string& base_name() const { return base_name_; }
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t max_size() const { return max_size_; }
  std::uint64_t current_size() const { return current_size_; }
  std::string_view pending() const { return pending_; }
  // Records dropped since the file last took a line, not yet reported in it.
  std::uint64_t lost_records() const;
  bool is_open() const { return fd_ >= 0; }

 private:
  // One record's bytes in pending_; a note stands for the records whose loss it reports.
  struct Waiting {
    std::size_t size;
    std::uint64_t note_for = 0;
  };
  Result<void> open();
  void close();
  // Writes pending bytes followed by `more` (one record); what is not written ends up pending.
  Result<void> flush_with(std::string_view more);
  // Forgets the first `written` pending bytes, which reached the file.
  void consume(std::size_t written);
  void drop_oldest();
  void add_lost_note();

  std::filesystem::path directory_;
  std::string base_name_;
  std::filesystem::path path_;
  std::uint64_t max_size_;
  std::uint64_t current_size_ = 0;  // counted, never asked of the file system after opening
  std::string pending_;
  std::deque<Waiting> waiting_;  // the records in pending_, oldest first
  bool front_started_ = false;   // the first waiting record is partly in the file already
  std::uint64_t lost_ = 0;
  int fd_ = -1;
  WriteCall write_call_;  // empty: write(2) itself
};

}  // namespace halverd::log
