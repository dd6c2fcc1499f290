#pragma once

// Reads an ECMAScript pattern with the "v" flag into a tree, rejecting what RegExpCreate would
// reject and refusing, as not supported, what the PCRE2 translation cannot match exactly.

#include <string>

#include "support/result.h"
#include "support/urlpattern_regexp_tree.h"

namespace halverd::support::urlpattern::regexp {

struct ParsedRegexp {
  Node root;
  int total_groups = 0;
};

// Errors start with "invalid regular expression: " or "regular expression not supported: ".
Result<ParsedRegexp> parse_regexp(std::u32string pattern, bool ignore_case);

// The number of capturing groups, named or not.
int count_groups(std::u32string pattern);

}  // namespace halverd::support::urlpattern::regexp
