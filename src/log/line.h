#pragma once

// The text forms of a record: the line both outputs write, and the readable description used
// when an output fails.

#include <chrono>
#include <string>

#include "log/log.h"

namespace halverd::log {

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", the time in UTC whatever the process's
// time zone says.
std::string format_line(const Record& record, std::chrono::sys_seconds time);
std::string format_line(const Record& record);  // stamped with the current time
// The same into `out` (replacing its contents), so a caller can keep one buffer per thread.
void format_line_into(std::string& out, const Record& record, std::chrono::sys_seconds time);

// Names level, target, file and line, for diagnostics.
std::string describe(const Record& record);

}  // namespace halverd::log
