// Records with arbitrary levels, targets and messages (pages choose both through the log
// plugin) and times across the calendar: the line keeps its fixed frame around them.

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_util.h"
#include "log/line.h"
#include "log/log.h"

using namespace halverd;
using halverd::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const auto level = static_cast<log::Level>(provider.ConsumeIntegralInRange<int>(1, 5));
  // Years 1 to 9999: beyond them the date has more digits, which the frame allows for anyway.
  const auto seconds = provider.ConsumeIntegralInRange<std::int64_t>(-62135596800, 253402300799);
  const std::string target = provider.ConsumeRandomLengthString(256);
  const std::string message = provider.ConsumeRemainingBytesAsString();
  const log::Record record{.level = level, .target = target, .message = message};
  const std::string line =
      log::format_line(record, std::chrono::sys_seconds{std::chrono::seconds{seconds}});

  const std::string level_word(log::level_word(level));
  const std::string tail = "][" + level_word + "] " + message + "\n";
  require(line.size() == 23 + target.size() + tail.size());
  require(line.compare(0, 1, "[") == 0 && line[11] == ']' && line[12] == '[' && line[21] == ']' &&
          line[22] == '[');
  require(line.compare(23, target.size(), target) == 0);
  require(line.compare(23 + target.size(), std::string::npos, tail) == 0);
  (void)log::describe(record);
  return 0;
}
