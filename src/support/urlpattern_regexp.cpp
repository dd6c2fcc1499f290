/*
 * Translation runs in two passes: the reader turns code points into a tree, then the writer turns
 * that tree into PCRE2 text. A pattern the reader rejects never reaches the writer; its message
 * goes back to the caller.
 */
#include "support/urlpattern_regexp.h"

#include "support/urlpattern_regexp_parser.h"
#include "support/urlpattern_regexp_writer.h"
#include "support/utf8.h"

namespace halverd::support::urlpattern {

Result<TranslatedRegexp> translate_ecmascript_regexp(std::string_view pattern,
                                                     IgnoreCase ignore_case) {
  auto parsed = regexp::parse_regexp(utf8_to_code_points(pattern), ignore_case == IgnoreCase::Yes);
  if (!parsed) return fail(std::move(parsed.error().message));
  return regexp::write_pcre2(parsed->root, parsed->total_groups, ignore_case == IgnoreCase::Yes);
}

int count_capturing_groups(std::string_view pattern) {
  return regexp::count_groups(utf8_to_code_points(pattern));
}

}  // namespace halverd::support::urlpattern
