#pragma once

namespace halverd::lib {

// Starts the application and runs its event loop; the process ends from within it.
[[noreturn]] void run();

}  // namespace halverd::lib
