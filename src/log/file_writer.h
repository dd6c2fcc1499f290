#pragma once

// The size-capped log file: appended to record by record, deleted and started anew when the next
// write would take it past its maximum size.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace halverd::log {

inline constexpr std::uint64_t kMaxLogFileSize = 40000;  // bytes, decimal
inline constexpr std::string_view kLogBaseName = "Halverd";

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

  // Opens the file for appending (creating it) and, when it is already at or above the maximum,
  // starts a new one.
  Result<void> start();

  // Adds bytes to the pending buffer; they reach the file at the next successful flush.
  void append(std::string_view bytes);

  // Writes the pending bytes, rotating first when they would take a non-empty file past the
  // maximum. Bytes not written stay pending, in front of whatever is appended next.
  Result<void> flush();

  // append() then flush(), without copying the bytes when nothing is pending.
  Result<void> write(std::string_view bytes);

  // Closes and deletes the file, then opens it anew.
  Result<void> rotate();

  const std::filesystem::path& directory() const { return directory_; }
  const std::string& base_name() const { return base_name_; }
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t max_size() const { return max_size_; }
  std::uint64_t current_size() const { return current_size_; }
  std::string_view pending() const { return pending_; }
  bool is_open() const { return fd_ >= 0; }

 private:
  Result<void> open();
  void close();
  // Writes pending bytes followed by `more`; what is not written ends up pending.
  Result<void> flush_with(std::string_view more);

  std::filesystem::path directory_;
  std::string base_name_;
  std::filesystem::path path_;
  std::uint64_t max_size_;
  std::uint64_t current_size_ = 0;  // counted, never asked of the file system after opening
  std::string pending_;
  int fd_ = -1;
  WriteCall write_call_;  // empty: write(2) itself
};

}  // namespace halverd::log
