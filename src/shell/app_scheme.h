#pragma once

// The app scheme: the shell's own web files, served to its webviews from the asset table.

#include <memory>
#include <string>
#include <string_view>

#include "platform/toolkit.h"
#include "shell/assets.h"

namespace halverd::shell {

inline constexpr std::string_view kAppScheme = "cairn";
// Also the shell's local origin when the bridge classifies a caller.
inline constexpr std::string_view kAppOrigin = "cairn://localhost";

// The handler to register under kAppScheme on a webview. `webview_origin` is the origin of the
// URL the webview was created with; every answer allows it to read the response
// (Access-Control-Allow-Origin). Each request is answered from a task on the shell's runtime.
platform::SchemeHandler make_app_scheme_handler(std::shared_ptr<const AssetTable> assets,
                                                std::string webview_origin);

// The answer for one request URL, computed on the calling thread. The handler's tasks run this.
platform::SchemeResponse answer_app_scheme_request(const AssetTable& assets, std::string_view url,
                                                   std::string_view webview_origin);

}  // namespace halverd::shell
