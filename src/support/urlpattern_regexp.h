#pragma once

// URLPattern compiles each component to an ECMAScript regular expression with the "v" flag.
// PCRE2 differs from ECMAScript in syntax ("v" class set operations, which escapes exist) and in
// meaning. This unit reads the ECMAScript pattern into a tree, rejects what RegExpCreate would
// reject, and writes a PCRE2 pattern (for PCRE2_UTF | PCRE2_UCP, and PCRE2_CASELESS when
// ignoring case) that gives ECMAScript's answer:
// - ".", "^", "$", "\d", "\w", "\s", "\b" keep their ECMAScript meaning;
// - a lookbehind of any length is matched backwards, the way ECMAScript does, by fixed-length
//   PCRE2 lookbehinds chained through subroutines (PCRE2 10.42 only has fixed-length ones);
// - under ignoreCase, property classes match by simple case folding, as PCRE2 does for
//   everything else (PCRE2 ignores case for "\p" alone);
// - the captures of a quantified group are cleared at each iteration and a group's iterations
//   past the minimum may not match the empty string;
// - a back-reference to a group that cannot have been set yet matches the empty string;
// - property escapes take ECMAScript's names, and what PCRE2 lacks is built from ICU.
// What PCRE2 cannot express exactly is refused with a pattern error instead of matching
// differently, where it can take part in a match: back-references inside a lookbehind or to a
// group inside one, a lookbehind whose unbounded repetition can match the empty string, a
// repetition of a group with captures that can match the empty string, with a minimum above one
// or with the empty match tried first under a minimum of one, repeat counts above 65535, and
// scripts newer than the system's Unicode data.
//
// Written by hand because no packaged library converts between the two dialects, and no engine
// with ECMAScript's semantics is packaged for the system. The reader is urlpattern_regexp_parser,
// the tree it builds urlpattern_regexp_tree, the character-set algebra of classes
// urlpattern_regexp_charset, the property names urlpattern_regexp_property and the PCRE2 writer
// urlpattern_regexp_writer.

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace halverd::support::urlpattern {

enum class IgnoreCase { No, Yes };

struct TranslatedRegexp {
  std::string pattern;  // ASCII only
  // For each capture group of the ECMAScript pattern (index 0 unused), its number in the PCRE2
  // pattern, or -1 for a group that never holds a value there (one inside a lookbehind, which
  // only decides whether the lookbehind holds).
  std::vector<int> group_numbers;
};

Result<TranslatedRegexp> translate_ecmascript_regexp(std::string_view pattern,
                                                     IgnoreCase ignore_case);

// The number of capturing groups, named or not, in an ECMAScript pattern.
int count_capturing_groups(std::string_view pattern);

// The callout the translated patterns use: install it in the match context of every match.
int ecmascript_callout(pcre2_callout_block* block, void* data);

}  // namespace halverd::support::urlpattern
