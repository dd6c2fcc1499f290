#pragma once

// Writes the tree of an ECMAScript pattern as a PCRE2 pattern that gives ECMAScript's answer
// (see urlpattern_regexp.h for what that takes).

#include "support/result.h"
#include "support/urlpattern_regexp.h"
#include "support/urlpattern_regexp_tree.h"

namespace halverd::support::urlpattern::regexp {

// Errors start with "regular expression not supported: ".
Result<TranslatedRegexp> write_pcre2(const Node& root, int total_groups, bool ignore_case);

}  // namespace halverd::support::urlpattern::regexp
