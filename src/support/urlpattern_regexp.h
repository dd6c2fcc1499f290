#pragma once

// URLPattern compiles each component to an ECMAScript regular expression with the "v" flag.
// PCRE2 differs from ECMAScript in syntax ("v" class set operations, which escapes exist) and in
// meaning (".", "^", "$", "\d", "\w", "\s", "\b" are ASCII or JavaScript-defined there). This
// unit reads the ECMAScript pattern, rejects what RegExpCreate would reject, and writes a PCRE2
// pattern (for PCRE2_UTF | PCRE2_UCP) that matches the same strings. Written by hand because no
// packaged library converts between the two dialects.

#include <string>
#include <string_view>

#include "support/result.h"

namespace halverd::support::urlpattern {

// The translated pattern uses only ASCII; named groups are renamed (their names play no part in
// URLPattern results) and capture groups keep their numbers.
Result<std::string> translate_ecmascript_regexp(std::string_view pattern);

// The number of capturing groups, named or not, in an ECMAScript pattern.
int count_capturing_groups(std::string_view pattern);

}  // namespace halverd::support::urlpattern
