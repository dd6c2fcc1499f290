#pragma once

// The constructor string parser of the WHATWG URLPattern Standard: "https://*.example.com/*"
// split into the components of a URLPatternInit (pattern syntax kept as it is).

#include <string_view>

#include "support/result.h"
#include "support/urlpattern_init.h"

namespace halverd::support::urlpattern {

// Parse a constructor string.
Result<UrlPatternInit> parse_constructor_string(std::string_view input);

}  // namespace halverd::support::urlpattern
