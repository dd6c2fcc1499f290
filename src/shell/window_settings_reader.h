#pragma once

#include "shell/config.h"
#include "support/result.h"

namespace halverd::shell {

// Reads a window record from a page: keys in camelCase or kebab-case, absent keys get their
// defaults, an unknown key or a value of the wrong type is refused.
Result<WindowSettings> read_window_settings(const Json& record);

}  // namespace halverd::shell
