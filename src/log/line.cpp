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

// "[YYYY-MM-DD][HH:MM:SS][" for one second.
struct Stamp {
  std::chrono::sys_seconds time{std::chrono::sys_seconds::min()};
  std::string text;
};

void stamp(std::string& out, std::chrono::sys_seconds time) {
  using namespace std::chrono;
  // Civil-calendar arithmetic on the UTC time point itself: no time-zone database, no TZ.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  out += '[';
  append_padded(out, static_cast<int>(date.year()), 4);
  out += '-';
  append_padded(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  append_padded(out, static_cast<unsigned>(date.day()), 2);
  out += "][";
  append_padded(out, clock.hours().count(), 2);
  out += ':';
  append_padded(out, clock.minutes().count(), 2);
  out += ':';
  append_padded(out, clock.seconds().count(), 2);
  out += "][";
}

}  // namespace

// Built by hand rather than with fmt: every record pays for this on its calling thread, and
// appending the pieces is several times cheaper than a runtime or compiled format string. The
// stamp changes once a second, so each thread keeps the last one it wrote.
void format_line_into(std::string& out, const Record& record, std::chrono::sys_seconds time) {
  thread_local Stamp last;
  if (last.time != time) {
    last.text.clear();
    stamp(last.text, time);
    last.time = time;
  }
  const std::string_view level = level_word(record.level);
  out.clear();
  out.reserve(last.text.size() + record.target.size() + level.size() + record.message.size() + 5);
  out += last.text;
  out += record.target;
  out += "][";
  out += level;
  out += "] ";
  out += record.message;
  out += '\n';
}

std::string format_line(const Record& record, std::chrono::sys_seconds time) {
  std::string line;
  format_line_into(line, record, time);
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
