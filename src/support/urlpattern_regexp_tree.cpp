/*
 * Builds the small pieces of PCRE2 text and leaf nodes the tree is made of, and answers questions
 * about finished subtrees by recursion over their children. The answers lean on structural rules:
 * a group, a lookaround and a quantified node have exactly one child, read without a check.
 * nullable also feeds empty_last, so the two must agree on each kind of node.
 */
#include "support/urlpattern_regexp_tree.h"

#include "support/ascii.h"

namespace halverd::support::urlpattern::regexp {
namespace {

// The loop body runs before the test, so zero gives "0" and not an empty string.
std::string hex(char32_t c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[c & 0xF]);
    c >>= 4;
  } while (c != 0);
  return out;
}

}  // namespace

void append_literal(std::string& out, char32_t c) {
  if (ascii::is_alphanumeric(c)) {
    out += static_cast<char>(c);
  } else if (c > 0x20 && c < 0x7F) {
    // PCRE2 reads a backslash before ASCII punctuation as a literal, but before a letter or digit
    // it may start an escape such as \d, so those are written bare above.
    out += '\\';
    out += static_cast<char>(c);
  } else {
    out += "\\x{" + hex(c) + "}";
  }
}

Node character(std::string text, bool ignore_case) {
  Node n;
  n.kind = NodeKind::Character;
  n.text = std::move(text);
  n.ignore_case = ignore_case;
  return n;
}

Node assertion(std::string text) {
  Node n;
  n.kind = NodeKind::Assertion;
  n.text = std::move(text);
  return n;
}

bool nullable(const Node& n) {
  switch (n.kind) {
    case NodeKind::Character:
      return false;
    case NodeKind::Assertion:
    case NodeKind::Lookahead:
    case NodeKind::Lookbehind:
    // A back-reference counts as nullable because its group may be unset or have captured nothing.
    case NodeKind::BackReference:
      return true;
    case NodeKind::Group:
      return nullable(n.children[0]);
    case NodeKind::Quantified:
      return n.min == 0 || nullable(n.children[0]);
    case NodeKind::Sequence:
      return std::all_of(n.children.begin(), n.children.end(), nullable);
    case NodeKind::Disjunction:
      return std::any_of(n.children.begin(), n.children.end(), nullable);
  }
  return true;
}

bool never_matches(const Node& n) {
  // What is refused has no known meaning here.
  if (!n.refusal.empty()) return false;
  switch (n.kind) {
    case NodeKind::Assertion:
      return n.text == kNever;
    case NodeKind::Character:
    case NodeKind::BackReference:
      return false;
    case NodeKind::Group:
      return never_matches(n.children[0]);
    case NodeKind::Lookahead:
    case NodeKind::Lookbehind:
      // A negative lookaround whose body can never match always holds.
      return !n.negative && never_matches(n.children[0]);
    case NodeKind::Quantified:
      return n.min > 0 && never_matches(n.children[0]);
    case NodeKind::Sequence:
      return std::any_of(n.children.begin(), n.children.end(), never_matches);
    case NodeKind::Disjunction:
      return std::all_of(n.children.begin(), n.children.end(), never_matches);
  }
  return false;
}

bool empty_last(const Node& n) {
  switch (n.kind) {
    case NodeKind::Character:
    case NodeKind::Assertion:
    case NodeKind::Lookahead:
    case NodeKind::Lookbehind:
    case NodeKind::BackReference:
      return true;
    case NodeKind::Group:
      return empty_last(n.children[0]);
    case NodeKind::Sequence:
      return std::all_of(n.children.begin(), n.children.end(), empty_last);
    case NodeKind::Disjunction:
      // Only the last alternative may match the empty string: "a|" qualifies, "|a" does not.
      // Taking end() - 1 requires at least one alternative.
      return std::none_of(n.children.begin(), n.children.end() - 1, nullable) &&
             empty_last(n.children.back());
    case NodeKind::Quantified:
      // Iterations past the minimum never match the empty string, so a greedy loop with no
      // minimum matches it only by stopping, which it tries last.
      return !nullable(n) || (n.greedy && n.min == 0);
  }
  return false;
}

// The vector must have a slot for the highest group number. A maximum of one is no loop: "(a)*"
// marks group 1, "(a)?" does not.
void mark_groups_in_loops(const Node& n, bool in_loop, std::vector<bool>& out) {
  if (n.kind == NodeKind::Group && n.group > 0) out[static_cast<std::size_t>(n.group)] = in_loop;
  const bool loop = in_loop || (n.kind == NodeKind::Quantified && n.max >= 2);
  for (const Node& child : n.children) mark_groups_in_loops(child, loop, out);
}

}  // namespace halverd::support::urlpattern::regexp
