#pragma once

// What the web-process extension (wkg.webext.cpp, loaded by the engine into every web process)
// and the GTK webview agree on. Plain constants, so both sides include it.

namespace halverd::platform::gtk::webext {

// The file the extensions folder must hold.
inline constexpr const char* kLibraryName = "libhalverd-webext.so";

// The function the extension puts on every frame's window as its window object is cleared,
// before any script of the frame runs: configurable, writable and not enumerable. The toolkit's
// first script takes it into a closure in the top frame and removes it; other frames keep it as
// their way to post.
inline constexpr const char* kPostFunction = "__halverd_ipc_post__";

// The message it sends to the webview for each posted string: parameters "(ayss)", the string's
// UTF-8 bytes, the URI of the frame that posted it as the engine holds it, and the serialised
// origin of the frame's document ("null" when it is opaque), read in a script world of the
// extension's own, where no page script runs.
inline constexpr const char* kPostMessage = "halverd-ipc-post";
inline constexpr const char* kPostParameters = "(ayss)";

}  // namespace halverd::platform::gtk::webext
