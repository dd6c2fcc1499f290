#pragma once

// The GTK 3 + WebKitGTK 4.1 toolkit. This header names no GTK type, so the executables' entry
// code can choose the backend without seeing it.

#include <memory>
#include <string>

#include "platform/toolkit.h"

namespace halverd::platform {

// Opens the default display and sets GTK up on the calling thread, which becomes the main
// thread. Null when no display can be opened (GTK prints why on standard error).
std::unique_ptr<Toolkit> make_gtk_toolkit(const ToolkitOptions& options);

// The folder "webextensions" beside the running executable, where the build and an installed
// bundle keep the GTK backend's web-process extension.
std::string web_extensions_beside_executable();

}  // namespace halverd::platform
