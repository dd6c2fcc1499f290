#include "log/line.h"

#include <fmt/compile.h>
#include <fmt/format.h>

namespace halverd::log {

std::string format_line(const Record& record, std::chrono::sys_seconds time) {
  using namespace std::chrono;
  // Civil-calendar arithmetic on the UTC time point itself: no time-zone database, no TZ.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  return fmt::format(FMT_COMPILE("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n"),
                     static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), record.target,
                     level_word(record.level), record.message);
}

std::string format_line(const Record& record) {
  return format_line(record,
                     std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

std::string describe(const Record& record) {
  std::string out = fmt::format(
      "Record {{ level: {}, target: \"{}\", file: ", level_word(record.level), record.target);
  out += record.file.empty() ? std::string("None") : fmt::format("\"{}\"", record.file);
  out += ", line: ";
  out += record.line == 0 ? std::string("None") : std::to_string(record.line);
  out += " }";
  return out;
}

}  // namespace halverd::log
