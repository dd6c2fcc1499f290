#include "log/line.h"

#include <fmt/format.h>

#include <charconv>

namespace halverd::log {

namespace {

// At least `width` digits, zero-padded in front; a wider value keeps all of its digits.
void append_padded(std::string& out, long long value, std::size_t width) {
  if (value < 0) {
    out += '-';
    value = -value;
  }
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const auto count = static_cast<std::size_t>(end - digits);
  if (count < width) out.append(width - count, '0');
  out.append(digits, end);
}

}  // namespace

// Built by hand rather than with fmt: every record pays for this on its calling thread, and
// appending the pieces is several times cheaper than a runtime or compiled format string.
std::string format_line(const Record& record, std::chrono::sys_seconds time) {
  using namespace std::chrono;
  // Civil-calendar arithmetic on the UTC time point itself: no time-zone database, no TZ.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  const std::string_view level = level_word(record.level);

  std::string line;
  line.reserve(32 + record.target.size() + level.size() + record.message.size());
  line += '[';
  append_padded(line, static_cast<int>(date.year()), 4);
  line += '-';
  append_padded(line, static_cast<unsigned>(date.month()), 2);
  line += '-';
  append_padded(line, static_cast<unsigned>(date.day()), 2);
  line += "][";
  append_padded(line, clock.hours().count(), 2);
  line += ':';
  append_padded(line, clock.minutes().count(), 2);
  line += ':';
  append_padded(line, clock.seconds().count(), 2);
  line += "][";
  line += record.target;
  line += "][";
  line += level;
  line += "] ";
  line += record.message;
  line += '\n';
  return line;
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
