#pragma once

#include <string_view>

namespace halverd::shell {

// Start-up failures and broken invariants end the process: the message on standard error, then
// exit status 101. No destructors run; other threads may still hold shared state.
[[noreturn]] void fatal(std::string_view message);

}  // namespace halverd::shell
