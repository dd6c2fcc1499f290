#pragma once

// ECMAScript's property escapes, \p{..} and \P{..}, with the "v" flag: the names ECMA-262
// accepts (case-sensitive, no loose matching) and the set each one stands for. The set is
// PCRE2's own property where PCRE2 has it, and built from ICU where it does not (a binary
// property PCRE2 lacks, a script newer than PCRE2's Unicode data, the properties of strings).

#include <string>
#include <string_view>

#include "support/result.h"
#include "support/urlpattern_regexp_charset.h"

namespace halverd::support::urlpattern::regexp {

enum class PropertyError {
  Invalid,       // ECMAScript throws a SyntaxError
  NotSupported,  // valid, but this system's Unicode data does not have it
};

struct PropertyFailure {
  PropertyError kind;
  std::string message;
};

// The set of \p{text}, or of \P{text} when negated; under ignoreCase, ready for PCRE2's caseless
// matching.
Result<CharSet, PropertyFailure> property_escape(std::string_view text, bool negated,
                                                 bool ignore_case);

}  // namespace halverd::support::urlpattern::regexp
