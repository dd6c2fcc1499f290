#include "log/install.h"

#include <system_error>
#include <utility>
#include <vector>

namespace halverd::log {

Result<std::shared_ptr<Dispatch>> make_logger(const std::filesystem::path& directory,
                                              std::string_view base_name) {
  std::vector<std::unique_ptr<Output>> outputs;
  outputs.push_back(std::make_unique<StdoutOutput>());

  // Parents are created with 0777 before the umask, as mkdir -p does.
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return fail(error.message());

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
