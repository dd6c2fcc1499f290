#pragma once

// The URL pattern of a remote access grant. Its source is a URLPattern constructor string such as
// "https://app.example.com" or "https://app.example.com/*", compiled with three widenings first:
// an absent or empty search becomes "*", an absent or empty hash becomes "*", and an absent or
// empty pathname, or "/" alone, becomes "*". So a bare origin covers every path, query and
// fragment on it, just as "<origin>/*" does. Matching stays case-sensitive.

#include <string_view>

#include "support/result.h"
#include "support/urlpattern.h"

namespace halverd::support {

// The constructor string's components after the widenings, before compiling.
Result<UrlPatternInit> remote_pattern_init(std::string_view source);

// Fails with "invalid remote URL pattern `{source}`: {reason}".
Result<UrlPattern> compile_remote_pattern(std::string_view source);

}  // namespace halverd::support
