#pragma once

// Whether WebKit's bubblewrap sandbox can start a process here. WebKit aborts the whole
// application when bwrap fails to start one (no user namespaces for unprivileged users, a folder
// it cannot bind), so the shell asks bwrap first, with the namespaces and mounts WebKit asks for
// and the folders it binds, before any web process starts.

#include <optional>
#include <string>
#include <vector>

namespace halverd::platform::gtk {

// Where WebKitGTK runs bubblewrap from: its build fixes the path, PATH is not searched.
inline constexpr const char* kBubblewrap = "/usr/bin/bwrap";

// Why bwrap cannot start a process with these folders bound writable, in bwrap's own words (or
// why bwrap itself could not run); nothing when it can. Missing folders are left out, as WebKit
// leaves them out.
std::optional<std::string> sandbox_failure(const std::vector<std::string>& folders,
                                           const std::string& bwrap = kBubblewrap);

}  // namespace halverd::platform::gtk
