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

// The message it sends to the webview for each posted string: parameters "(ayssbay)", the
// string's UTF-8 bytes, the URI of the frame that posted it as the engine holds it, the serialised
// origin of the frame's document ("null" when it is opaque), read in a script world of the
// extension's own, where no page script runs, and whether bytes were posted beside the string (an
// ArrayBuffer or a Uint8Array as a second argument), and those bytes.
inline constexpr const char* kPostMessage = "halverd-ipc-post";
inline constexpr const char* kPostParameters = "(ayssbay)";

// The top frame's window also gets a calling function, for its first scripts to take the same
// way: call(text, payload, done) sends the text and the payload (a string, an ArrayBuffer or a
// Uint8Array, whose bytes travel as they are) and later calls done(ok, value) with the answer,
// through the engine's API: no script is evaluated for it. Parameters "(aybayss)": the text's
// UTF-8 bytes, whether the payload is bytes, the payload's bytes (a string's in UTF-8), and the
// frame's URI and origin as for a posted string.
inline constexpr const char* kCallFunction = "__halverd_ipc_call__";
inline constexpr const char* kCallMessage = "halverd-ipc-call";
inline constexpr const char* kCallParameters = "(aybayss)";
// The reply: "(bbay)", whether the call succeeded, whether the value is bytes (else JSON text,
// followed by one NUL byte), and its bytes.
inline constexpr const char* kReplyParameters = "(bbay)";

}  // namespace halverd::platform::gtk::webext
