#pragma once

// The tree of an ECMAScript pattern that the reader builds and the PCRE2 writer walks.
// Character classes, escapes and assertions are already PCRE2 text; the rest keeps the structure
// that matching backwards and the capture rules need.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace halverd::support::urlpattern::regexp {

inline constexpr std::uint32_t kUnbounded = std::numeric_limits<std::uint32_t>::max();
// Any one code point. Not a class: PCRE2 works out the case partners of a caseless class's
// ranges when it compiles them, which for every code point takes milliseconds.
inline constexpr std::string_view kAnyCharacter = "(?s:.)";
inline constexpr std::string_view kNever = "(?!)";

// One code point as a PCRE2 literal that means the same inside and outside a class.
void append_literal(std::string& out, char32_t c);

enum class NodeKind {
  Sequence,
  Disjunction,
  Character,  // text matches exactly one code point
  Assertion,  // text matches the empty string
  Group,
  Lookahead,
  Lookbehind,
  BackReference,
  Quantified,
};

struct Node {
  NodeKind kind = NodeKind::Sequence;
  std::string text;
  bool ignore_case = false;  // Character, BackReference: whether case is ignored where it stands
  bool negative = false;     // Lookahead, Lookbehind
  int group = 0;  // Group: its capture number, 0 for none; BackReference: its group, 0 if unset
  int case_modifier = 0;  // Group: 1 for (?i:, -1 for (?-i:, 0 otherwise
  std::uint32_t min = 0;  // Quantified
  std::uint32_t max = 0;
  bool greedy = true;
  std::vector<Node> children;  // one for Group, Lookahead, Lookbehind and Quantified
  // Valid ECMAScript that the translation cannot match exactly: refused when the node is written,
  // which it is only where it can take part in a match.
  std::string refusal;
};

Node character(std::string text, bool ignore_case);
Node assertion(std::string text);

// Whether a node can match the empty string.
bool nullable(const Node& n);

// Whether a node can never match, so that nothing inside it takes part in a match.
bool never_matches(const Node& n);

// Whether any capture group inside a node (outside lookbehinds) satisfies pred.
template <class Pred>
bool has_group(const Node& n, const Pred& pred) {
  if (n.kind == NodeKind::Lookbehind) return false;
  if (n.kind == NodeKind::Group && n.group > 0 && pred(n.group)) return true;
  return std::any_of(n.children.begin(), n.children.end(),
                     [&](const Node& child) { return has_group(child, pred); });
}

// Whether a node has at most one way to match the empty string and tries it after every other.
bool empty_last(const Node& n);

// Marks the groups that sit inside a repeated part (a quantifier above one).
void mark_groups_in_loops(const Node& n, bool in_loop, std::vector<bool>& out);

}  // namespace halverd::support::urlpattern::regexp
