/*
 * Turns character sets into PCRE2 text and tree nodes, and computes complements, intersections and
 * differences of them. The ranges, class items and expressions of a set are merged into one piece
 * of pattern text, and the set operations wrap that text in a negated class or a lookahead instead
 * of computing new ranges. Their results land in the expressions of a new set, so they can be
 * operands again. Strings of several code points are kept apart and become a trie of nodes. A
 * refusal travels from operands to results and onto the node.
 */
#include "support/urlpattern_regexp_charset.h"

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <map>

#include "support/utf8.h"

namespace halverd::support::urlpattern::regexp {
namespace {

// Groups of two or more code points with the same simple case folding: ECMAScript's
// Canonicalize under "v" and "i", and the sets PCRE2's caseless matching treats as one.
const std::vector<std::vector<char32_t>>& case_folding_classes() {
  // Built on the first call by folding each code point, then shared by later calls. "K" and U+212A
  // both fold to "k", so the three form one class; a code point without case partners is in no
  // class.
  static const std::vector<std::vector<char32_t>> classes = [] {
    std::map<char32_t, std::vector<char32_t>> by_folding;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
      const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
      if (folded != c)
        by_folding[static_cast<char32_t>(folded)].push_back(static_cast<char32_t>(c));
    }
    std::vector<std::vector<char32_t>> out;
    out.reserve(by_folding.size());
    for (auto& [folded, members] : by_folding) {
      // The loop above skipped the folding, since it folds to itself.
      members.push_back(folded);
      out.push_back(std::move(members));
    }
    return out;
  }();
  return classes;
}

}  // namespace

std::string class_body(const CharSet& set) {
  std::string body;
  for (auto [low, high] : set.ranges) {
    // Surrogates cannot occur in UTF-8 input; leave them out of ranges.
    if (low <= 0xDFFF && high >= 0xD800) {
      // A range across the surrogates is cut in two: U+D000 to U+E000 gives U+D000-U+D7FF and the
      // single U+E000. A range wholly inside them writes nothing, so the body can be empty
      // although the set has ranges.
      if (low < 0xD800) {
        append_literal(body, low);
        if (low != 0xD7FF) {
          body += '-';
          append_literal(body, 0xD7FF);
        }
      }
      if (high > 0xDFFF) {
        append_literal(body, 0xE000);
        if (high != 0xE000) {
          body += '-';
          append_literal(body, high);
        }
      }
      continue;
    }
    append_literal(body, low);
    if (high != low) {
      body += '-';
      append_literal(body, high);
    }
  }
  for (const std::string& item : set.class_items) body += item;
  return body;
}

std::string single_code_points(const CharSet& set) {
  std::vector<std::string> alternatives;
  const std::string body = class_body(set);
  // An empty body must not be bracketed: PCRE2 reads a "]" right after "[" as a literal, not as
  // the end of the class.
  if (!body.empty()) alternatives.push_back("[" + body + "]");
  alternatives.insert(alternatives.end(), set.expressions.begin(), set.expressions.end());
  if (alternatives.empty()) return {};
  if (alternatives.size() == 1) return alternatives.front();
  // The group keeps the "|" from splitting whatever pattern text a caller puts around the result.
  std::string out = "(?:";
  for (std::size_t i = 0; i < alternatives.size(); ++i) {
    if (i > 0) out += '|';
    out += alternatives[i];
  }
  return out + ")";
}

namespace {

// Strings of two or more code points that share their first `depth` ones, in lexicographic
// order, as alternatives that try longer strings first. Written as a trie, so that a prefix
// the strings share is written once; two strings can both match at one place only when one is
// a prefix of the other, so trying the longer first is ECMAScript's longest-first order.
Node string_alternatives(std::vector<std::u32string>::const_iterator first,
                         std::vector<std::u32string>::const_iterator last, std::size_t depth,
                         bool ignore_case) {
  // For "ab" and "abc" this gives a, b, then a group of "c" or nothing. The step from "a" to "b"
  // has a single continuation, so it is spliced into the sequence without a group.
  Node alternatives;
  alternatives.kind = NodeKind::Disjunction;
  bool ends_here = false;
  while (first != last) {
    if (first->size() == depth) {
      ends_here = true;
      ++first;
      continue;
    }
    const char32_t c = (*first)[depth];
    // Lexicographic order puts strings with the same next code point side by side, so one scan
    // finds the whole run.
    const auto next = std::find_if(
        first, last, [&](const std::u32string& s) { return s.size() <= depth || s[depth] != c; });
    Node sequence;
    std::string literal;
    append_literal(literal, c);
    sequence.children.push_back(character(std::move(literal), ignore_case));
    if (next - first > 1 || first->size() > depth + 1) {
      Node rest = string_alternatives(first, next, depth + 1, ignore_case);
      if (rest.children.size() == 1) {
        for (Node& child : rest.children[0].children) sequence.children.push_back(std::move(child));
      } else {
        Node group;
        group.kind = NodeKind::Group;
        group.children.push_back(std::move(rest));
        sequence.children.push_back(std::move(group));
      }
    }
    alternatives.children.push_back(std::move(sequence));
    first = next;
  }
  // The empty alternative goes last; placed earlier, it would match before the longer strings were
  // tried.
  if (ends_here) alternatives.children.emplace_back();
  return alternatives;
}

Node set_node_without_refusal(const CharSet& set, bool ignore_case) {
  std::vector<std::u32string> longer;
  for (const auto& s : set.strings) {
    if (s.size() > 1) longer.push_back(s);
  }
  const bool has_empty = set.strings.contains(U"");
  const std::string single = single_code_points(set);
  if (longer.empty() && !has_empty) {
    // A set with nothing in it needs an assertion, because an empty piece of pattern would match
    // the empty string.
    return single.empty() ? assertion(std::string(kNever)) : character(single, ignore_case);
  }
  Node alternatives = string_alternatives(longer.begin(), longer.end(), 0, ignore_case);
  // Single code points follow the longer strings and the empty alternative follows both, which
  // keeps the longest-first order.
  if (!single.empty()) {
    Node sequence;
    sequence.children.push_back(character(single, ignore_case));
    alternatives.children.push_back(std::move(sequence));
  }
  if (has_empty) alternatives.children.emplace_back();
  Node group;
  group.kind = NodeKind::Group;
  group.children.push_back(std::move(alternatives));
  return group;
}

}  // namespace

Node set_node(const CharSet& set, bool ignore_case) {
  Node n = set_node_without_refusal(set, ignore_case);
  n.refusal = set.refusal;
  return n;
}

CharSet complement(const CharSet& set) {
  CharSet out;
  if (set.expressions.empty()) {
    const std::string body = class_body(set);
    // "[^]" would be an unterminated class in PCRE2, so the complement of an empty body is written
    // as any character.
    out.expressions.push_back(body.empty() ? std::string(kAnyCharacter) : "[^" + body + "]");
  } else {
    // Expressions cannot be put inside brackets, so the lookahead rejects the set at this position
    // before one character is consumed.
    out.expressions.push_back("(?:(?!" + single_code_points(set) + ")" +
                              std::string(kAnyCharacter) + ")");
  }
  out.refusal = set.refusal;
  return out;
}

CharSet single_expression(std::string expression) {
  CharSet out;
  out.expressions.push_back(std::move(expression));
  return out;
}

CharSet combine(const CharSet& left, const CharSet& right, bool intersection) {
  CharSet out;
  out.refusal = left.refusal.empty() ? right.refusal : left.refusal;
  for (const auto& s : left.strings) {
    // With "ab" and "cd" on the left and "ab" on the right, an intersection keeps "ab" and a
    // difference keeps "cd".
    if (right.strings.contains(s) == intersection) out.strings.insert(s);
  }
  out.may_contain_strings = intersection ? left.may_contain_strings && right.may_contain_strings
                                         : left.may_contain_strings;
  const std::string kept = single_code_points(left);
  const std::string other = single_code_points(right);
  if (kept.empty()) return out;
  // With no code points on the right, a difference keeps the left side whole and an intersection
  // keeps none of it.
  if (other.empty()) {
    if (!intersection) out.expressions.push_back(kept);
    return out;
  }
  // The lookahead tests the same character that the left side then consumes: [a-z] without [aeiou]
  // becomes (?:(?![aeiou])[a-z]).
  out.expressions.push_back("(?:(?" + std::string(intersection ? "=" : "!") + other + ")" + kept +
                            ")");
  return out;
}

// Finds the code points that lack the property but share a case folding with one that has it, as
// the body of a class. For \p{Lu}, "K" is inside and "k" is not, so "k" is returned. The property
// is compiled without PCRE2_CASELESS, as the test needs its exact members. One that does not
// compile gives an empty body, the same as one with no partners.
std::string case_partners_outside(const std::string& property) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(property.data()), property.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED, &error, &offset, nullptr);
  if (code == nullptr) return {};
  // One pair of offsets is enough only while the property has no capturing group; with a captured
  // group the match returns 0, which the test below takes as no match.
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  const auto has = [&](char32_t c) {
    std::string text;
    append_utf8(text, c);
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data,
                       nullptr) > 0;
  };
  std::vector<char32_t> partners;
  for (const auto& members : case_folding_classes()) {
    std::vector<char32_t> outside;
    bool any_inside = false;
    for (char32_t c : members) {
      if (has(c)) {
        any_inside = true;
      } else {
        outside.push_back(c);
      }
    }
    // A class wholly outside the property adds nothing, and neither does one wholly inside.
    if (any_inside) partners.insert(partners.end(), outside.begin(), outside.end());
  }
  std::sort(partners.begin(), partners.end());
  std::string body;
  for (std::size_t i = 0; i < partners.size();) {
    // Merges neighbours into one range. Folding classes are disjoint, so the sorted list has no
    // duplicates to break a run.
    std::size_t j = i;
    while (j + 1 < partners.size() && partners[j + 1] == partners[j] + 1) ++j;
    append_literal(body, partners[i]);
    if (j > i) {
      body += '-';
      append_literal(body, partners[j]);
    }
    i = j + 1;
  }
  pcre2_match_data_free(data);
  pcre2_code_free(code);
  return body;
}

std::u32string fold_case(std::u32string_view text) {
  std::u32string out;
  for (char32_t c : text) {
    // Simple folding maps one code point to one, so the length is kept: U+00DF stays as it is and
    // does not become "ss".
    out += static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
  }
  return out;
}

}  // namespace halverd::support::urlpattern::regexp
