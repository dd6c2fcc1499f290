// Records per second through the two log outputs, with standard output sent to /dev/null and
// the file in a temporary directory, against the limit: the same lines written with write(2) to
// the same two places in a plain loop.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "log/line.h"
#include "log/outputs.h"

namespace {

using namespace halverd;

const log::Record kRecord{.level = log::Level::Info,
                          .target = log::target::kUpdater,
                          .message = "update check failed: error sending request for url"};

// Points fd 1 at /dev/null and gives a scratch directory, for the life of one benchmark run.
class Scene {
 public:
  Scene() {
    std::cout.flush();
    std::fflush(stdout);
    saved_stdout_ = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
    std::string pattern =
        (std::filesystem::temp_directory_path() / "halverd-bench-XXXXXX").string();
    directory_ = ::mkdtemp(pattern.data());
  }
  ~Scene() {
    ::dup2(saved_stdout_, STDOUT_FILENO);
    ::close(saved_stdout_);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  const std::filesystem::path& directory() const { return directory_; }

 private:
  int saved_stdout_ = -1;
  std::filesystem::path directory_;
};

void both_outputs(benchmark::State& state, std::uint64_t max_size) {
  Scene scene;
  std::vector<std::unique_ptr<log::Output>> outputs;
  outputs.push_back(std::make_unique<log::StdoutOutput>());
  auto writer = std::make_unique<log::LogFileWriter>(scene.directory(), "Halverd", max_size);
  if (!writer->start()) state.SkipWithError("cannot open the log file");
  outputs.push_back(std::make_unique<log::FileOutput>(std::move(writer)));
  log::Dispatch logger(std::move(outputs));
  for (auto _ : state) logger.log(kRecord);
  state.SetItemsProcessed(state.iterations());
}

// The shell's logger as installed: the file deleted and started anew every 40000 bytes.
void BM_BothOutputs(benchmark::State& state) {
  both_outputs(state, log::kMaxLogFileSize);
}
BENCHMARK(BM_BothOutputs)->UseRealTime();

// The same without the cap, to tell what the rotations cost from what each record costs.
void BM_BothOutputsUncapped(benchmark::State& state) {
  both_outputs(state, std::numeric_limits<std::uint64_t>::max());
}
BENCHMARK(BM_BothOutputsUncapped)->UseRealTime();

// The limit: no formatting per record, no locks, no size accounting, no rotation.
void BM_PlainWriteLoop(benchmark::State& state) {
  Scene scene;
  const std::string line = log::format_line(kRecord);
  const int file = ::open((scene.directory() / "Halverd.log").c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  for (auto _ : state) {
    benchmark::DoNotOptimize(::write(STDOUT_FILENO, line.data(), line.size()));
    benchmark::DoNotOptimize(::write(file, line.data(), line.size()));
  }
  ::close(file);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainWriteLoop)->UseRealTime();

void BM_FormatLine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(log::format_line(kRecord));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatLine);

}  // namespace
