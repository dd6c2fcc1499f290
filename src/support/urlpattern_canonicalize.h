#pragma once

// Canonicalisation of URLPattern components (the encoding callbacks of the pattern parser) and
// the processing of a URLPatternInit, both from the WHATWG URLPattern Standard.

#include <string>
#include <string_view>

#include "support/result.h"
#include "support/urlpattern_init.h"

namespace halverd::support::urlpattern {

Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
Result<std::string> canonicalize_port(std::string_view value);
Result<std::string> canonicalize_port(std::string_view value, std::string_view protocol);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

// "pattern" keeps pattern syntax as it is; "url" canonicalises every value as a URL part.
enum class InitType { Pattern, Url };

// Process a URLPatternInit. The values in defaults (all present or all absent for a type)
// seed the result, as the standard's protocol, username, ... arguments do.
Result<UrlPatternInit> process_url_pattern_init(const UrlPatternInit& init, InitType type,
                                                const UrlPatternInit& defaults = {});

// Is an absolute pathname.
bool is_absolute_pathname(std::string_view input, InitType type);

}  // namespace halverd::support::urlpattern
