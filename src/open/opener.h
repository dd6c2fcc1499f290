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
// and the application name the opener is given.
struct Program {
  std::string name;         // "firefox"
  std::string application;  // "Firefox"
};
// nullopt when the name is not one of the eleven known programs.
std::optional<Program> find_program(std::string_view name);

// How a link is opened: the command, and whether the call waits for it to end. /usr/bin/open
// (macOS, with "-a" and the application name for a program, waited for: it returns as soon as the
// application has the link); /usr/bin/xdg-open, or the named program itself, on linux, never
// waited for: a browser started by name runs until the user closes it.
struct OpenerCommand {
  std::vector<std::string> argv;
  bool wait = false;
  bool operator==(const OpenerCommand&) const = default;
};

// Whether a regular file that this process may execute is at the path.
bool is_executable_file(const std::string& path);
using ExecutableTest = std::function<bool(const std::string& path)>;

// The places a named program may be installed at on the profile, most likely first; empty when
// the profile has none for it. On linux there is none for open (openvt on some systems), start,
// wslview and safari.
std::vector<std::string_view> program_places(platform::os::ProfileKind kind,
                                             const Program& program);

// A program runs from the first of its places that holds an executable, never from a name looked
// up on PATH, which the environment decides; with none, the error is "the program {} is not
// available on this system".
Result<OpenerCommand> opener_command(platform::os::ProfileKind kind, std::string_view link,
                                     const std::optional<Program>& program,
                                     const ExecutableTest& executable = is_executable_file);

// Both run commands by absolute path only: a relative one fails with "not an absolute path".

// Starts the command detached from this process (its own session, standard streams on the null
// device) and returns once it has started; a start failure is the operating system's message.
Result<void> start_detached(const std::vector<std::string>& command);

// Runs the command with the standard streams on the null device and waits for it; a non-zero
// exit is "Launcher {} failed with {}".
Result<void> run_and_wait(const std::vector<std::string>& command);

}  // namespace halverd::open
