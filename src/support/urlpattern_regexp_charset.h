#pragma once

// Character sets as ECMAScript's "v" classes build them (ranges, properties, set operations and
// strings), written as PCRE2 text.

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/urlpattern_regexp_tree.h"

namespace halverd::support::urlpattern::regexp {

// A set of single code points and strings, built from an ECMAScript "v" class.
struct CharSet {
  std::vector<std::pair<char32_t, char32_t>> ranges;
  std::vector<std::string> class_items;  // valid inside a PCRE2 class: "\p{..}", "\P{..}"
  std::vector<std::string> expressions;  // each matches exactly one code point
  std::set<std::u32string> strings;      // lengths other than one, from \q{...}
  bool may_contain_strings = false;
  std::string refusal;  // see Node::refusal

  void add(CharSet&& other) {
    ranges.insert(ranges.end(), other.ranges.begin(), other.ranges.end());
    class_items.insert(class_items.end(), other.class_items.begin(), other.class_items.end());
    expressions.insert(expressions.end(), other.expressions.begin(), other.expressions.end());
    strings.merge(other.strings);
    may_contain_strings = may_contain_strings || other.may_contain_strings;
    if (refusal.empty()) refusal = std::move(other.refusal);
  }
};

// The ranges and class items as the body of a PCRE2 class.
std::string class_body(const CharSet& set);

// A PCRE2 expression for the single code points of a set, or "" when it has none.
std::string single_code_points(const CharSet& set);

// The set as a node: its strings of two or more code points, longest first, as ECMAScript tries
// them, then one code point, then the empty string.
Node set_node(const CharSet& set, bool ignore_case);

// The complement of a set without strings. PCRE2 applies caseless matching to a negated class
// the way ECMAScript's CharacterComplement does, so negation stays inside PCRE2.
CharSet complement(const CharSet& set);

// A set of the code points that one PCRE2 expression matches.
CharSet single_expression(std::string expression);

// Intersection or subtraction: the strings (lengths other than one) exactly, the single code
// points through a lookahead, which holds for exactly one code point.
CharSet combine(const CharSet& left, const CharSet& right, bool intersection);

// PCRE2 ignores case for "\p{..}", while ECMAScript matches a character under ignoreCase when
// its case folding is that of a member. The members' case partners outside the property, as a
// class body, make up the difference.
std::string case_partners_outside(const std::string& property);

// Each code point replaced by its simple case folding.
std::u32string fold_case(std::u32string_view text);

}  // namespace halverd::support::urlpattern::regexp
