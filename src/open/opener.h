#pragma once

// Handing a link to the operating system's default handler, or to a named program.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/profile.h"
#include "support/result.h"

namespace halverd::open {

// The programs a page may name, matched after lower-casing: the name as the page may write it,
// and the application name the opener is given. How each is started is the OS profile's
// (platform::os::Profile::opener_command).
using Program = platform::os::Program;
using OpenerCommand = platform::os::OpenerCommand;
using ExecutableTest = platform::os::ExecutableTest;
// nullopt when the name is not one of the eleven known programs.
std::optional<Program> find_program(std::string_view name);

// Whether a regular file that this process may execute is at the path.
bool is_executable_file(const std::string& path);

// Both run commands by absolute path only: a relative one fails with "not an absolute path".

// Starts the command detached from this process (its own session, standard streams on the null
// device) and returns once it has started; a start failure is the operating system's message.
Result<void> start_detached(const std::vector<std::string>& command);

// Runs the command with the standard streams on the null device and waits for it; a non-zero
// exit is "Launcher {} failed with {}".
Result<void> run_and_wait(const std::vector<std::string>& command);

}  // namespace halverd::open
