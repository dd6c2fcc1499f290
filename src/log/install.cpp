#include "log/install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

namespace halverd::log {
namespace {

// Every folder made here is the user's alone, and the log folder is made so when found otherwise
// (one of ours, not a link). Folders above it that were already there are left as they are.
Result<void> make_private_directory(const std::filesystem::path& directory) {
  std::filesystem::path partial;
  for (const auto& part : directory) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(std::system_category().message(errno));
    }
  }
  struct stat status {};
  if (::lstat(directory.c_str(), &status) != 0) return fail(std::system_category().message(errno));
  if (S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 07777) != 0700) {
    (void)::chmod(directory.c_str(), 0700);
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<Dispatch>> make_logger(const std::filesystem::path& directory,
                                              std::string_view base_name) {
  std::vector<std::unique_ptr<Output>> outputs;
  outputs.push_back(std::make_unique<StdoutOutput>());

  if (auto made = make_private_directory(directory); !made)
    return fail(std::move(made.error().message));

  auto writer = std::make_unique<LogFileWriter>(directory, std::string(base_name));
  if (auto started = writer->start(); !started) return fail(std::move(started.error().message));
  outputs.push_back(std::make_unique<FileOutput>(std::move(writer)));

  return std::make_shared<Dispatch>(std::move(outputs));
}

Result<void> install(const std::filesystem::path& directory, std::string_view base_name,
                     LevelFilter level) {
  auto logger = make_logger(directory, base_name);
  if (!logger) return fail(std::move(logger.error().message));
  if (auto installed = set_logger(std::move(*logger)); !installed) return installed;
  set_max_level(level);
  return {};
}

}  // namespace halverd::log
