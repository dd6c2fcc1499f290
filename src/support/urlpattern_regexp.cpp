#include "support/urlpattern_regexp.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "support/urlpattern_tokenizer.h"
#include "support/utf8.h"

namespace halverd::support::urlpattern {
namespace {

constexpr char32_t kEnd = 0xFFFFFFFF;
constexpr int kMaxNesting = 200;
constexpr std::uint32_t kUnbounded = std::numeric_limits<std::uint32_t>::max();
// Copies of a repeated part that a lookbehind may expand into before it is refused.
constexpr std::uint64_t kMaxLookbehindCopies = 255;

constexpr std::string_view kAnyCharacter = "[\\x{0}-\\x{10FFFF}]";
constexpr std::string_view kNever = "(?!)";
constexpr std::string_view kLineTerminators = "\\n\\r\\x{2028}\\x{2029}";
constexpr std::string_view kWordBody = "A-Za-z0-9_";
constexpr std::string_view kSpaceBody =
    "\\t\\n\\x{B}\\f\\r\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}\\x{FEFF}";

bool is_ascii_alphanumeric(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_decimal_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
bool is_hex_digit(char32_t c) {
  return is_decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char32_t c) {
  if (is_decimal_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}
bool is_surrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}
bool is_syntax_character(char32_t c) {
  return std::u32string_view(U"^$\\.*+?()[]{}|").find(c) != std::u32string_view::npos;
}
bool is_class_set_syntax_character(char32_t c) {
  return std::u32string_view(U"()[]{}/-\\|").find(c) != std::u32string_view::npos;
}
bool is_class_set_reserved_punctuator(char32_t c) {
  return std::u32string_view(U"&-!#%,:;<=>@`~").find(c) != std::u32string_view::npos;
}
bool is_class_set_reserved_double_punctuator_character(char32_t c) {
  return std::u32string_view(U"&!#$%*+,.:;<=>?@^`~").find(c) != std::u32string_view::npos;
}

std::string hex(char32_t c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[c & 0xF]);
    c >>= 4;
  } while (c != 0);
  return out;
}

// One code point as a PCRE2 literal that means the same inside and outside a class.
void append_literal(std::string& out, char32_t c) {
  if (is_ascii_alphanumeric(c)) {
    out += static_cast<char>(c);
  } else if (c > 0x20 && c < 0x7F) {
    out += '\\';
    out += static_cast<char>(c);
  } else {
    out += "\\x{" + hex(c) + "}";
  }
}

// Groups of two or more code points with the same simple case folding: ECMAScript's
// Canonicalize under "v" and "i", and the sets PCRE2's caseless matching treats as one.
const std::vector<std::vector<char32_t>>& case_folding_classes() {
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
      members.push_back(folded);
      out.push_back(std::move(members));
    }
    return out;
  }();
  return classes;
}

// PCRE2 ignores case for "\p{..}", while ECMAScript matches a character under ignoreCase when
// its case folding is that of a member. The members' case partners outside the property, as a
// class body, make up the difference; empty when PCRE2 does not know the property (its own
// compile then reports it).
std::string case_partners_outside(const std::string& property) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(property.data()), property.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED, &error, &offset, nullptr);
  if (code == nullptr) return {};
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
    if (any_inside) partners.insert(partners.end(), outside.begin(), outside.end());
  }
  std::sort(partners.begin(), partners.end());
  std::string body;
  for (std::size_t i = 0; i < partners.size();) {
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
    out += static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
  }
  return out;
}

// The tree of a pattern. Character classes, escapes and assertions are already PCRE2 text;
// the rest keeps the structure that matching backwards and the capture rules need.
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
};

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

// Whether a node can match the empty string.
bool nullable(const Node& n) {
  switch (n.kind) {
    case NodeKind::Character:
      return false;
    case NodeKind::Assertion:
    case NodeKind::Lookahead:
    case NodeKind::Lookbehind:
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

// Whether any capture group inside a node (outside lookbehinds) satisfies pred.
template <class Pred>
bool has_group(const Node& n, const Pred& pred) {
  if (n.kind == NodeKind::Lookbehind) return false;
  if (n.kind == NodeKind::Group && n.group > 0 && pred(n.group)) return true;
  return std::any_of(n.children.begin(), n.children.end(),
                     [&](const Node& child) { return has_group(child, pred); });
}

// Whether a node has at most one way to match the empty string and tries it after every other.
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
      return std::none_of(n.children.begin(), n.children.end() - 1, nullable) &&
             empty_last(n.children.back());
    case NodeKind::Quantified:
      // Iterations past the minimum never match the empty string, so a greedy loop with no
      // minimum matches it only by stopping, which it tries last.
      return !nullable(n) || (n.greedy && n.min == 0);
  }
  return false;
}

// A set of single code points and strings, built from an ECMAScript "v" class.
struct CharSet {
  std::vector<std::pair<char32_t, char32_t>> ranges;
  std::vector<std::string> class_items;  // valid inside a PCRE2 class: "\p{..}", "\P{..}"
  std::vector<std::string> expressions;  // each matches exactly one code point
  std::set<std::u32string> strings;      // lengths other than one, from \q{...}
  bool may_contain_strings = false;

  void add(CharSet&& other) {
    ranges.insert(ranges.end(), other.ranges.begin(), other.ranges.end());
    class_items.insert(class_items.end(), other.class_items.begin(), other.class_items.end());
    expressions.insert(expressions.end(), other.expressions.begin(), other.expressions.end());
    strings.merge(other.strings);
    may_contain_strings = may_contain_strings || other.may_contain_strings;
  }
};

std::string class_body(const CharSet& set) {
  std::string body;
  for (auto [low, high] : set.ranges) {
    // Surrogates cannot occur in UTF-8 input; leave them out of ranges.
    if (low <= 0xDFFF && high >= 0xD800) {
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

// A PCRE2 expression for the single code points of a set, or "" when it has none.
std::string single_code_points(const CharSet& set) {
  std::vector<std::string> alternatives;
  const std::string body = class_body(set);
  if (!body.empty()) alternatives.push_back("[" + body + "]");
  alternatives.insert(alternatives.end(), set.expressions.begin(), set.expressions.end());
  if (alternatives.empty()) return {};
  if (alternatives.size() == 1) return alternatives.front();
  std::string out = "(?:";
  for (std::size_t i = 0; i < alternatives.size(); ++i) {
    if (i > 0) out += '|';
    out += alternatives[i];
  }
  return out + ")";
}

// The set as a node: its longest strings first, as ECMAScript tries them, then one code point.
Node set_node(const CharSet& set, bool ignore_case) {
  std::vector<std::u32string> strings(set.strings.begin(), set.strings.end());
  std::stable_sort(strings.begin(), strings.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });
  const std::string single = single_code_points(set);
  if (strings.empty()) {
    return single.empty() ? assertion(std::string(kNever)) : character(single, ignore_case);
  }
  Node alternatives;
  alternatives.kind = NodeKind::Disjunction;
  for (const auto& s : strings) {
    Node sequence;
    for (char32_t c : s) {
      std::string literal;
      append_literal(literal, c);
      sequence.children.push_back(character(std::move(literal), ignore_case));
    }
    alternatives.children.push_back(std::move(sequence));
  }
  if (!single.empty()) {
    Node sequence;
    sequence.children.push_back(character(single, ignore_case));
    alternatives.children.push_back(std::move(sequence));
  }
  Node group;
  group.kind = NodeKind::Group;
  group.children.push_back(std::move(alternatives));
  return group;
}

// The complement of a set without strings. PCRE2 applies caseless matching to a negated class
// the way ECMAScript's CharacterComplement does, so negation stays inside PCRE2.
CharSet complement(const CharSet& set) {
  CharSet out;
  if (set.expressions.empty()) {
    const std::string body = class_body(set);
    out.expressions.push_back(body.empty() ? std::string(kAnyCharacter) : "[^" + body + "]");
  } else {
    out.expressions.push_back("(?:(?!" + single_code_points(set) + ")" +
                              std::string(kAnyCharacter) + ")");
  }
  return out;
}

CharSet single_expression(std::string expression) {
  CharSet out;
  out.expressions.push_back(std::move(expression));
  return out;
}

struct Flags {
  bool ignore_case = false;
  bool multiline = false;
  bool dot_all = false;
};

class Parser {
 public:
  Parser(std::u32string input, bool ignore_case) : in_(std::move(input)) {
    flags_.ignore_case = ignore_case;
  }

  int capturing_groups() {
    count_groups();
    return total_groups_;
  }

  // The tree of the whole pattern, or nullopt with error() set.
  std::optional<Node> run() {
    count_groups();
    closed_.assign(static_cast<std::size_t>(total_groups_) + 1, false);
    in_lookbehind_.assign(static_cast<std::size_t>(total_groups_) + 1, false);
    Node root;
    if (!disjunction(root)) return std::nullopt;
    if (pos_ < in_.size()) {
      fail_with("unmatched ')'");
      return std::nullopt;
    }
    return root;
  }

  int total_groups() const { return total_groups_; }
  std::string error() const {
    return (unsupported_ ? "regular expression not supported: " : "invalid regular expression: ") +
           (error_.empty() ? "syntax error" : error_);
  }

 private:
  char32_t peek(std::size_t ahead = 0) const {
    return pos_ + ahead < in_.size() ? in_[pos_ + ahead] : kEnd;
  }
  bool eat(char32_t c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  bool fail_with(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  // Valid ECMAScript that the translation cannot match exactly.
  bool refuse(std::string message) {
    if (error_.empty()) unsupported_ = true;
    return fail_with(std::move(message));
  }

  // The capturing groups and their names, known before parsing so that backreferences can be
  // checked wherever they appear.
  void count_groups() {
    if (counted_) return;
    counted_ = true;
    int class_depth = 0;
    for (std::size_t i = 0; i < in_.size(); ++i) {
      const char32_t c = in_[i];
      if (c == '\\') {
        ++i;
      } else if (c == '[') {
        ++class_depth;
      } else if (c == ']' && class_depth > 0) {
        --class_depth;
      } else if (c == '(' && class_depth == 0) {
        if (i + 1 < in_.size() && in_[i + 1] == '?') {
          if (i + 2 < in_.size() && in_[i + 2] == '<' && i + 3 < in_.size() && in_[i + 3] != '=' &&
              in_[i + 3] != '!') {
            ++total_groups_;
            std::size_t end = i + 3;
            while (end < in_.size() && in_[end] != '>') ++end;
            std::u32string name = in_.substr(i + 3, end - (i + 3));
            ++name_counts_[name];
            group_numbers_.emplace(std::move(name), total_groups_);
          }
        } else {
          ++total_groups_;
        }
      }
    }
  }

  // Disjunction: its alternatives are Sequence nodes.
  bool disjunction(Node& out) {
    if (++depth_ > kMaxNesting) return fail_with("too deeply nested");
    out.kind = NodeKind::Disjunction;
    while (true) {
      Node sequence;
      while (peek() != kEnd && peek() != '|' && peek() != ')') {
        if (!term(sequence)) return false;
      }
      out.children.push_back(std::move(sequence));
      if (!eat('|')) break;
    }
    --depth_;
    return true;
  }

  bool term(Node& sequence) {
    const char32_t c = peek();
    // Assertions; ECMAScript's Unicode mode does not let them be quantified, so whatever follows
    // is read as a new term (and a quantifier there is an error).
    if (c == '^') {
      ++pos_;
      sequence.children.push_back(assertion(
          flags_.multiline ? "(?:\\A|(?<=[" + std::string(kLineTerminators) + "]))" : "\\A"));
      return true;
    }
    if (c == '$') {
      ++pos_;
      sequence.children.push_back(assertion(
          flags_.multiline ? "(?:\\z|(?=[" + std::string(kLineTerminators) + "]))" : "\\z"));
      return true;
    }
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      const bool negated = peek(1) == 'B';
      pos_ += 2;
      // Under ignoreCase PCRE2 widens the class by case folding exactly as ECMAScript widens
      // its word characters (U+017F and U+212A).
      const std::string w = "[" + std::string(kWordBody) + "]";
      const std::string boundary = "(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + ")";
      std::string text = negated ? "(?!" + boundary + ")" : "(?:" + boundary + ")";
      Node n = assertion(std::move(text));
      // The class's meaning depends on the case setting where it stands.
      sequence.children.push_back(wrap_case(std::move(n)));
      return true;
    }
    if (c == '(' && peek(1) == '?' &&
        (peek(2) == '=' || peek(2) == '!' ||
         (peek(2) == '<' && (peek(3) == '=' || peek(3) == '!')))) {
      const bool behind = peek(2) == '<';
      Node look;
      look.kind = behind ? NodeKind::Lookbehind : NodeKind::Lookahead;
      look.negative = (behind ? peek(3) : peek(2)) == '!';
      pos_ += behind ? 4 : 3;
      if (behind) ++lookbehind_depth_;
      Node body;
      if (!disjunction(body)) return false;
      if (behind) --lookbehind_depth_;
      if (!eat(')')) return fail_with("missing ')'");
      look.children.push_back(std::move(body));
      sequence.children.push_back(std::move(look));
      return true;
    }
    Node atom_node;
    if (!atom(atom_node)) return false;
    return quantifier(std::move(atom_node), sequence);
  }

  // An assertion whose class must keep the case setting of where it was written.
  Node wrap_case(Node n) const {
    if (n.kind == NodeKind::Assertion) {
      n.text = (flags_.ignore_case ? "(?i:" : "(?-i:") + n.text + ")";
    }
    return n;
  }

  bool quantifier(Node atom_node, Node& sequence) {
    const char32_t c = peek();
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    if (c == '*' || c == '+' || c == '?') {
      ++pos_;
      low = c == '+' ? 1 : 0;
      high = c == '?' ? 1 : kUnbounded;
    } else if (c == '{') {
      ++pos_;
      const auto read_number = [&]() -> std::optional<std::uint64_t> {
        if (!is_decimal_digit(peek())) return std::nullopt;
        std::uint64_t value = 0;
        while (is_decimal_digit(peek())) {
          value = std::min<std::uint64_t>(value * 10 + (peek() - '0'), 1u << 30);
          ++pos_;
        }
        return value;
      };
      const auto first = read_number();
      if (!first) return fail_with("incomplete quantifier");
      low = *first;
      high = low;
      if (eat(',')) {
        const auto second = read_number();
        high = second ? *second : kUnbounded;
      }
      if (!eat('}')) return fail_with("incomplete quantifier");
      if (high < low) return fail_with("numbers out of order in {} quantifier");
      // PCRE2's limit; ECMAScript allows more.
      if (low > 65535 || (high != kUnbounded && high > 65535)) {
        return fail_with("quantifier too large");
      }
    } else {
      sequence.children.push_back(std::move(atom_node));
      return true;
    }
    Node q;
    q.kind = NodeKind::Quantified;
    q.min = static_cast<std::uint32_t>(low);
    q.max = static_cast<std::uint32_t>(high);
    q.greedy = !eat('?');
    q.children.push_back(std::move(atom_node));
    sequence.children.push_back(std::move(q));
    return true;
  }

  bool atom(Node& out) {
    const char32_t c = peek();
    if (c == '.') {
      ++pos_;
      out = character(
          flags_.dot_all ? std::string(kAnyCharacter) : "[^" + std::string(kLineTerminators) + "]",
          flags_.ignore_case);
      return true;
    }
    if (c == '(') return group(out);
    if (c == '[') {
      ++pos_;
      auto set = character_class();
      if (!set) return false;
      out = set_node(*set, flags_.ignore_case);
      return true;
    }
    if (c == '\\') return atom_escape(out);
    if (c == kEnd) return fail_with("unexpected end");
    if (is_syntax_character(c)) {
      return fail_with(c == '*' || c == '+' || c == '?' || c == '{' ? "nothing to repeat"
                                                                    : "lone quantifier bracket");
    }
    ++pos_;
    out = literal(c);
    return true;
  }

  Node literal(char32_t c) const {
    if (is_surrogate(c)) return assertion(std::string(kNever));
    std::string text;
    append_literal(text, c);
    return character(std::move(text), flags_.ignore_case);
  }

  bool group(Node& out) {
    ++pos_;  // "("
    const Flags saved = flags_;
    out.kind = NodeKind::Group;
    if (eat('?')) {
      if (eat(':')) {
        // non-capturing
      } else if (peek() == '<') {
        ++pos_;
        std::u32string name;
        bool first = true;
        while (peek() != '>' && peek() != kEnd) {
          if (!is_valid_name_code_point(peek(), first))
            return fail_with("invalid capture group name");
          name += peek();
          ++pos_;
          first = false;
        }
        if (name.empty() || !eat('>')) return fail_with("invalid capture group name");
        if (name_counts_[name] > 1) return fail_with("duplicate capture group name");
        out.group = ++groups_seen_;
      } else {
        // Modifiers: (?ims-ims:...)
        std::u32string add, remove;
        while (peek() == 'i' || peek() == 'm' || peek() == 's') add += in_[pos_++];
        if (eat('-')) {
          while (peek() == 'i' || peek() == 'm' || peek() == 's') remove += in_[pos_++];
          if (remove.empty()) return fail_with("invalid group");
        }
        if ((add.empty() && remove.empty()) || !eat(':')) return fail_with("invalid group");
        const std::u32string all = add + remove;
        for (std::size_t i = 0; i < all.size(); ++i) {
          if (all.find(all[i], i + 1) != std::u32string::npos) {
            return fail_with("repeated flag in modifiers");
          }
        }
        const auto has = [](const std::u32string& s, char32_t f) {
          return s.find(f) != std::u32string::npos;
        };
        if (has(add, 'i')) flags_.ignore_case = true;
        if (has(remove, 'i')) flags_.ignore_case = false;
        if (has(add, 'm')) flags_.multiline = true;
        if (has(remove, 'm')) flags_.multiline = false;
        if (has(add, 's')) flags_.dot_all = true;
        if (has(remove, 's')) flags_.dot_all = false;
        if (has(add, 'i')) out.case_modifier = 1;
        if (has(remove, 'i')) out.case_modifier = -1;
      }
    } else {
      out.group = ++groups_seen_;
    }
    if (out.group > 0) in_lookbehind_[static_cast<std::size_t>(out.group)] = lookbehind_depth_ > 0;
    Node body;
    if (!disjunction(body)) return false;
    if (!eat(')')) return fail_with("missing ')'");
    out.children.push_back(std::move(body));
    if (out.group > 0) closed_[static_cast<std::size_t>(out.group)] = true;
    flags_ = saved;
    return true;
  }

  bool back_reference(int number, Node& out) {
    if (lookbehind_depth_ > 0) {
      return refuse("a back-reference inside a lookbehind");
    }
    out.kind = NodeKind::BackReference;
    out.ignore_case = flags_.ignore_case;
    const auto index = static_cast<std::size_t>(number);
    // A group that has not closed before the reference is always unset when the reference is
    // reached, however the pattern loops: it matches the empty string.
    if (!closed_[index]) return true;
    if (in_lookbehind_[index]) {
      return refuse("a back-reference to a group inside a lookbehind");
    }
    out.group = number;
    return true;
  }

  bool atom_escape(Node& out) {
    ++pos_;  // "\"
    const char32_t c = peek();
    if (c == kEnd) return fail_with("\\ at end of pattern");
    if (std::u32string_view(U"dDsSwWpP").find(c) != std::u32string_view::npos) {
      auto set = character_class_escape();
      if (!set) return false;
      out = set_node(*set, flags_.ignore_case);
      return true;
    }
    if (c == 'k') {
      ++pos_;
      if (!eat('<')) return fail_with("invalid named reference");
      std::u32string name;
      while (peek() != '>' && peek() != kEnd) name += in_[pos_++];
      if (!eat('>')) return fail_with("invalid named reference");
      const auto it = group_numbers_.find(name);
      if (it == group_numbers_.end()) return fail_with("invalid named reference");
      return back_reference(it->second, out);
    }
    if (c >= '1' && c <= '9') {
      std::uint64_t number = 0;
      while (is_decimal_digit(peek())) {
        number = std::min<std::uint64_t>(number * 10 + (peek() - '0'), 1u << 30);
        ++pos_;
      }
      if (number > static_cast<std::uint64_t>(total_groups_)) return fail_with("invalid escape");
      return back_reference(static_cast<int>(number), out);
    }
    const auto code_point = character_escape();
    if (!code_point) return false;
    out = literal(*code_point);
    return true;
  }
  // CharacterEscape, after the "\": the code point it stands for.
  std::optional<char32_t> character_escape() {
    const char32_t c = peek();
    switch (c) {
      case 'f':
        ++pos_;
        return 0x0C;
      case 'n':
        ++pos_;
        return 0x0A;
      case 'r':
        ++pos_;
        return 0x0D;
      case 't':
        ++pos_;
        return 0x09;
      case 'v':
        ++pos_;
        return 0x0B;
      default:
        break;
    }
    if (c == 'c') {
      const char32_t letter = peek(1);
      if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'))) {
        fail_with("invalid unicode escape");
        return std::nullopt;
      }
      pos_ += 2;
      return letter % 32;
    }
    if (c == '0') {
      ++pos_;
      if (is_decimal_digit(peek())) {
        fail_with("invalid decimal escape");
        return std::nullopt;
      }
      return 0;
    }
    if (c == 'x') {
      if (!is_hex_digit(peek(1)) || !is_hex_digit(peek(2))) {
        fail_with("invalid escape");
        return std::nullopt;
      }
      const char32_t value = static_cast<char32_t>(hex_value(peek(1)) * 16 + hex_value(peek(2)));
      pos_ += 3;
      return value;
    }
    if (c == 'u') return unicode_escape();
    if (is_syntax_character(c) || c == '/') {
      ++pos_;
      return c;
    }
    fail_with("invalid escape");
    return std::nullopt;
  }

  std::optional<char32_t> unicode_escape() {
    ++pos_;  // "u"
    if (eat('{')) {
      char32_t value = 0;
      bool any = false;
      while (is_hex_digit(peek())) {
        value = value * 16 + static_cast<char32_t>(hex_value(peek()));
        if (value > 0x10FFFF) break;
        any = true;
        ++pos_;
      }
      if (!any || value > 0x10FFFF || !eat('}')) {
        fail_with("invalid unicode escape");
        return std::nullopt;
      }
      return value;
    }
    const auto four_hex = [&](std::size_t at) -> std::optional<char32_t> {
      char32_t value = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        if (!is_hex_digit(peek(at + i))) return std::nullopt;
        value = value * 16 + static_cast<char32_t>(hex_value(peek(at + i)));
      }
      return value;
    };
    const auto unit = four_hex(0);
    if (!unit) {
      fail_with("invalid unicode escape");
      return std::nullopt;
    }
    pos_ += 4;
    // A lead surrogate followed by an escaped trail surrogate is one code point.
    if (*unit >= 0xD800 && *unit <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
      const auto trail = four_hex(2);
      if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
        pos_ += 6;
        return 0x10000 + ((*unit - 0xD800) << 10) + (*trail - 0xDC00);
      }
    }
    return *unit;
  }

  // \d \D \s \S \w \W \p{..} \P{..}, after the "\".
  std::optional<CharSet> character_class_escape() {
    const char32_t c = in_[pos_++];
    CharSet set;
    switch (c) {
      case 'd':
        set.ranges.push_back({'0', '9'});
        return set;
      case 'D':
        return single_expression("[^0-9]");
      case 'w':
        set.ranges = {{'A', 'Z'}, {'a', 'z'}, {'0', '9'}, {'_', '_'}};
        return set;
      case 'W':
        return single_expression("[^" + std::string(kWordBody) + "]");
      case 's':
        return single_expression("[" + std::string(kSpaceBody) + "]");
      case 'S':
        return single_expression("[^" + std::string(kSpaceBody) + "]");
      default:
        break;
    }
    // \p{Name=Value} or \p{Value}
    if (!eat('{')) {
      fail_with("invalid property name");
      return std::nullopt;
    }
    std::string name, value;
    bool has_equals = false;
    while (peek() != '}' && peek() != kEnd) {
      const char32_t p = in_[pos_++];
      if (p == '=' && !has_equals) {
        has_equals = true;
        continue;
      }
      if (!(is_ascii_alphanumeric(p) || p == '_')) {
        fail_with("invalid property name");
        return std::nullopt;
      }
      (has_equals ? value : name) += static_cast<char>(p);
    }
    if (!eat('}') || name.empty() || (has_equals && value.empty())) {
      fail_with("invalid property name");
      return std::nullopt;
    }
    std::string pcre;
    if (!has_equals) {
      pcre = name;
    } else if (name == "General_Category" || name == "gc") {
      pcre = value;
    } else if (name == "Script" || name == "sc") {
      pcre = "sc:" + value;
    } else if (name == "Script_Extensions" || name == "scx") {
      pcre = "scx:" + value;
    } else {
      fail_with("invalid property name");
      return std::nullopt;
    }
    const std::string property = "\\p{" + pcre + "}";
    if (!flags_.ignore_case) {
      set.class_items.push_back(c == 'p' ? property : "\\P{" + pcre + "}");
      return set;
    }
    // Under ignoreCase the property is widened to whole case-folding classes; PCRE2's caseless
    // matching of the added code points and of a negated class then agrees with ECMAScript's.
    const std::string widened = property + case_partners_outside(property);
    if (c == 'p') {
      set.class_items.push_back(widened);
      return set;
    }
    return single_expression("[^" + widened + "]");
  }

  // A ClassSetCharacter.
  std::optional<char32_t> class_set_character() {
    const char32_t c = peek();
    if (c == kEnd) {
      fail_with("missing ']'");
      return std::nullopt;
    }
    if (c == '\\') {
      ++pos_;
      const char32_t e = peek();
      if (e == 'b') {
        ++pos_;
        return 0x08;
      }
      if (is_class_set_reserved_punctuator(e)) {
        ++pos_;
        return e;
      }
      return character_escape();
    }
    if (is_class_set_syntax_character(c)) {
      fail_with("invalid set operation in character class");
      return std::nullopt;
    }
    if (peek(1) == c && is_class_set_reserved_double_punctuator_character(c)) {
      fail_with("invalid set operation in character class");
      return std::nullopt;
    }
    ++pos_;
    return c;
  }

  // A ClassSetOperand or ClassSetRange; is_range tells which.
  std::optional<CharSet> class_set_operand(bool allow_range, bool& is_range) {
    is_range = false;
    if (peek() == '[') {
      ++pos_;
      return character_class();
    }
    if (peek() == '\\' &&
        std::u32string_view(U"dDsSwWpP").find(peek(1)) != std::u32string_view::npos) {
      ++pos_;
      return character_class_escape();
    }
    if (peek() == '\\' && peek(1) == 'q') {
      pos_ += 2;
      return class_string_disjunction();
    }
    const auto low = class_set_character();
    if (!low) return std::nullopt;
    CharSet set;
    if (allow_range && peek() == '-' && peek(1) != '-') {
      ++pos_;
      if (peek() == '[' || (peek() == '\\' && std::u32string_view(U"dDsSwWpPq").find(peek(1)) !=
                                                  std::u32string_view::npos)) {
        fail_with("invalid character class");
        return std::nullopt;
      }
      const auto high = class_set_character();
      if (!high) return std::nullopt;
      if (*high < *low) {
        fail_with("range out of order in character class");
        return std::nullopt;
      }
      is_range = true;
      set.ranges.push_back({*low, *high});
      return set;
    }
    set.ranges.push_back({*low, *low});
    return set;
  }

  // \q{...}, after "\q".
  std::optional<CharSet> class_string_disjunction() {
    if (!eat('{')) {
      fail_with("invalid escape");
      return std::nullopt;
    }
    CharSet set;
    std::u32string current;
    while (true) {
      if (peek() == '}' || peek() == '|') {
        if (current.size() == 1) {
          set.ranges.push_back({current[0], current[0]});
        } else {
          // Folded under ignoreCase, so that set operations compare strings as ECMAScript's
          // MaybeSimpleCaseFolding does; matching them ignores case anyway.
          set.strings.insert(flags_.ignore_case ? fold_case(current) : current);
          set.may_contain_strings = true;
        }
        current.clear();
        if (eat('}')) break;
        ++pos_;
        continue;
      }
      const auto c = class_set_character();
      if (!c) return std::nullopt;
      current += *c;
    }
    return set;
  }

  // A CharacterClass, after "[": ClassSetExpression "]".
  std::optional<CharSet> character_class() {
    if (++depth_ > kMaxNesting) {
      fail_with("too deeply nested");
      return std::nullopt;
    }
    const bool negated = eat('^');
    CharSet result;
    if (peek() != ']') {
      bool is_range = false;
      auto first = class_set_operand(true, is_range);
      if (!first) return std::nullopt;
      const bool intersection = peek() == '&' && peek(1) == '&';
      const bool subtraction = peek() == '-' && peek(1) == '-';
      if ((intersection || subtraction) && is_range) {
        fail_with("invalid set operation in character class");
        return std::nullopt;
      }
      if (intersection || subtraction) {
        result = std::move(*first);
        while (peek() != ']') {
          if (!(intersection ? (peek() == '&' && peek(1) == '&')
                             : (peek() == '-' && peek(1) == '-'))) {
            fail_with("invalid set operation in character class");
            return std::nullopt;
          }
          pos_ += 2;
          if (intersection && peek() == '&') {
            fail_with("invalid character in character class");
            return std::nullopt;
          }
          bool operand_is_range = false;
          auto operand = class_set_operand(false, operand_is_range);
          if (!operand) return std::nullopt;
          result = combine(result, *operand, intersection);
        }
      } else {
        result = std::move(*first);
        while (peek() != ']') {
          if (peek() == kEnd) {
            fail_with("missing ']'");
            return std::nullopt;
          }
          if ((peek() == '&' && peek(1) == '&') || (peek() == '-' && peek(1) == '-')) {
            fail_with("invalid set operation in character class");
            return std::nullopt;
          }
          auto next = class_set_operand(true, is_range);
          if (!next) return std::nullopt;
          result.add(std::move(*next));
        }
      }
    }
    if (!eat(']')) {
      fail_with("missing ']'");
      return std::nullopt;
    }
    --depth_;
    if (!negated) return result;
    if (result.may_contain_strings) {
      fail_with("negated character class may contain strings");
      return std::nullopt;
    }
    return complement(result);
  }

  // Intersection or subtraction: the strings (lengths other than one) exactly, the single code
  // points through a lookahead, which holds for exactly one code point.
  static CharSet combine(const CharSet& left, const CharSet& right, bool intersection) {
    CharSet out;
    for (const auto& s : left.strings) {
      if (right.strings.contains(s) == intersection) out.strings.insert(s);
    }
    out.may_contain_strings = intersection ? left.may_contain_strings && right.may_contain_strings
                                           : left.may_contain_strings;
    const std::string kept = single_code_points(left);
    const std::string other = single_code_points(right);
    if (kept.empty()) return out;
    if (other.empty()) {
      if (!intersection) out.expressions.push_back(kept);
      return out;
    }
    out.expressions.push_back("(?:(?" + std::string(intersection ? "=" : "!") + other + ")" + kept +
                              ")");
    return out;
  }

  std::u32string in_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  int lookbehind_depth_ = 0;
  Flags flags_;
  bool counted_ = false;
  int total_groups_ = 0;
  int groups_seen_ = 0;
  std::unordered_map<std::u32string, int> group_numbers_;  // name to its first group number
  std::unordered_map<std::u32string, int> name_counts_;
  std::vector<bool> closed_;         // by group number: its ")" has been read
  std::vector<bool> in_lookbehind_;  // by group number
  std::string error_;
  bool unsupported_ = false;
};

// Marks the groups that sit inside a repeated part (a quantifier above one).
void mark_groups_in_loops(const Node& n, bool in_loop, std::vector<bool>& out) {
  if (n.kind == NodeKind::Group && n.group > 0) out[static_cast<std::size_t>(n.group)] = in_loop;
  const bool loop = in_loop || (n.kind == NodeKind::Quantified && n.max >= 2);
  for (const Node& child : n.children) mark_groups_in_loops(child, loop, out);
}

std::string count_text(std::uint64_t n) {
  return std::to_string(n);
}

// PCRE2 quantifier text.
std::string quantifier_text(std::uint32_t low, std::uint32_t high, bool greedy) {
  std::string s;
  if (low == 0 && high == kUnbounded) {
    s = "*";
  } else if (low == 1 && high == kUnbounded) {
    s = "+";
  } else if (low == 0 && high == 1) {
    s = "?";
  } else if (low == high) {
    s = low == 1 ? "" : "{" + count_text(low) + "}";
  } else if (high == kUnbounded) {
    s = "{" + count_text(low) + ",}";
  } else {
    s = "{" + count_text(low) + "," + count_text(high) + "}";
  }
  if (!greedy && !s.empty()) s += '?';
  return s;
}

std::string empty_groups(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "()";
  return out;
}

// Writes the tree as PCRE2. Group numbers change on the way: a repeated group that could match
// the empty string gains marker groups, and lookbehinds keep none of theirs.
class Emitter {
 public:
  Emitter(int total_groups, bool ignore_case, std::vector<bool> in_loop)
      : global_ignore_case_(ignore_case),
        needs_clearing_(std::move(in_loop)),
        group_numbers_(static_cast<std::size_t>(total_groups) + 1, -1) {}

  std::optional<std::string> emit(const Node& root) {
    std::string out;
    if (!forward(root, out, {global_ignore_case_, false, true})) return std::nullopt;
    if (defines_.empty()) return out;
    out += "(?(DEFINE)";
    for (std::size_t i = 0; i < defines_.size(); ++i) {
      out += "(?<k" + count_text(i + 1) + ">" + defines_[i] + ")";
    }
    out += ")";
    return out;
  }

  const std::vector<int>& group_numbers() const { return group_numbers_; }
  const std::string& error() const { return error_; }

 private:
  struct Context {
    bool ignore_case;  // PCRE2's case setting where the text goes
    bool in_loop;      // inside a repeated part
    bool captures;     // groups capture (not so where only a match's existence counts)
  };

  bool fail_with(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  static std::string with_case(const std::string& text, bool wanted, bool current) {
    if (wanted == current) return text;
    return (wanted ? "(?i:" : "(?-i:") + text + ")";
  }

  bool clears(int group) const { return needs_clearing_[static_cast<std::size_t>(group)]; }

  bool forward(const Node& n, std::string& out, Context ctx) {
    switch (n.kind) {
      case NodeKind::Sequence:
        for (const Node& child : n.children) {
          if (!forward(child, out, ctx)) return false;
        }
        return true;
      case NodeKind::Disjunction:
        return forward_disjunction(n, out, ctx);
      case NodeKind::Character:
        out += with_case(n.text, n.ignore_case, ctx.ignore_case);
        return true;
      case NodeKind::Assertion:
        out += n.text;
        return true;
      case NodeKind::Group:
        if (n.group > 0 && ctx.captures) {
          group_numbers_[static_cast<std::size_t>(n.group)] = ++next_group_;
          out += '(';
        } else if (n.case_modifier != 0) {
          out += n.case_modifier > 0 ? "(?i:" : "(?-i:";
          ctx.ignore_case = n.case_modifier > 0;
        } else {
          out += "(?:";
        }
        if (!forward(n.children[0], out, ctx)) return false;
        out += ')';
        return true;
      case NodeKind::Lookahead:
        out += n.negative ? "(?!" : "(?=";
        if (!forward(n.children[0], out, ctx)) return false;
        out += ')';
        return true;
      case NodeKind::Lookbehind: {
        auto inner = backward(n.children[0], "");
        if (!inner) return false;
        std::string text = n.negative ? "(?!" + *inner + ")" : *inner;
        // Written for the pattern's own case setting.
        if (!text.empty())
          text = with_case("(?:" + text + ")", global_ignore_case_, ctx.ignore_case);
        out += text;
        return true;
      }
      case NodeKind::BackReference: {
        const int number = n.group > 0 ? group_numbers_[static_cast<std::size_t>(n.group)] : -1;
        // A reference to a group that cannot be set yet matches the empty string. (When
        // quantified, the reference gets a group around it, which keeps PCRE2's JIT from failing
        // a repeated reference to an unset group.)
        out += number < 0
                   ? "(?:)"
                   : with_case("\\g{" + count_text(number) + "}", n.ignore_case, ctx.ignore_case);
        return true;
      }
      case NodeKind::Quantified:
        return forward_quantified(n, out, ctx);
    }
    return false;
  }

  // ECMAScript clears a repeated part's groups at each iteration; PCRE2 keeps their values from
  // earlier ones. Inside a repeated part, every alternative therefore sets every group of the
  // disjunction: to the empty string where ECMAScript leaves it undefined, which a
  // back-reference reads the same way. PCRE2's branch reset "(?|" gives the alternatives'
  // groups the same numbers.
  bool forward_disjunction(const Node& n, std::string& out, Context ctx) {
    if (n.children.size() == 1) return forward(n.children[0], out, ctx);
    const bool reset =
        ctx.captures && ctx.in_loop && has_group(n, [&](int group) { return clears(group); });
    if (!reset) {
      for (std::size_t i = 0; i < n.children.size(); ++i) {
        if (i > 0) out += '|';
        if (!forward(n.children[i], out, ctx)) return false;
      }
      return true;
    }
    const int first = next_group_;
    std::vector<std::string> alternatives;
    std::vector<int> counts;
    for (const Node& child : n.children) {
      const int before = next_group_;
      std::string text;
      if (!forward(child, text, ctx)) return false;
      alternatives.push_back(std::move(text));
      counts.push_back(next_group_ - before);
    }
    const int total = next_group_ - first;
    out += "(?|";
    int done = 0;
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
      if (i > 0) out += '|';
      out += empty_groups(done) + alternatives[i] + empty_groups(total - done - counts[i]);
      done += counts[i];
    }
    out += ')';
    return true;
  }

  bool forward_quantified(const Node& n, std::string& out, Context ctx) {
    const Node& atom = n.children[0];
    // ECMAScript fails an iteration past the minimum that matched the empty string, and with
    // it the captures it made; PCRE2 keeps one (a fixed count has no such iteration). A marker
    // group at the start of each iteration lets the callout see where the iteration began.
    const bool check_empty = ctx.captures && n.max > n.min && nullable(atom);
    // PCRE2 also ends a loop after an empty iteration, where ECMAScript goes on after an empty
    // iteration within the minimum. That changes the answer only when the minimum is above one,
    // or when it is one and the part can match the empty string before something longer.
    const bool mandatory_apart = check_empty && (n.min >= 2 || (n.min == 1 && !empty_last(atom)));
    if (mandatory_apart) return forward_mandatory_apart(n, out, ctx);
    // Skipping the part must clear its groups as an iteration would.
    const bool clear_when_skipped = ctx.captures && ctx.in_loop && n.min == 0 && n.max > 0 &&
                                    has_group(atom, [&](int group) { return clears(group); });
    Context inner = ctx;
    inner.in_loop = ctx.in_loop || n.max >= 2;
    const int first = next_group_;
    std::string loop_marker;
    int loop = 0;
    if (check_empty && n.min == 1) {
      loop = ++next_group_;
      loop_marker = "()";
    }
    std::string body;
    std::string item;
    if (check_empty) {
      const int marker = ++next_group_;
      if (!forward(atom, body, inner)) return false;
      item = "(?:()" + body + "(?C\"e" + count_text(marker) +
             (loop > 0 ? "," + count_text(loop) : "") + "\"))";
    } else {
      if (!forward(atom, body, inner)) return false;
      item = atom.kind == NodeKind::Group || atom.kind == NodeKind::Character ? std::move(body)
                                                                              : "(?:" + body + ")";
    }
    const std::uint32_t low = clear_when_skipped ? 1 : n.min;
    const std::string repeated = loop_marker + item + quantifier_text(low, n.max, n.greedy);
    if (!clear_when_skipped) {
      out += repeated;
      return true;
    }
    const std::string cleared = empty_groups(next_group_ - first);
    out +=
        n.greedy ? "(?|" + repeated + "|" + cleared + ")" : "(?|" + cleared + "|" + repeated + ")";
    return true;
  }

  // The minimum's iterations written once and the rest as a loop after them. Writing the part
  // twice would give its groups two numbers each, so a part with groups is refused.
  bool forward_mandatory_apart(const Node& n, std::string& out, Context ctx) {
    const Node& atom = n.children[0];
    if (has_group(atom, [](int) { return true; })) {
      return fail_with(
          "a repetition of a group with captures that can match the empty string, with a "
          "minimum above one or a minimum of one and the empty match tried first");
    }
    Context inner = ctx;
    inner.in_loop = true;
    std::string once;
    if (!forward(atom, once, inner)) return false;
    std::string rest;
    const int marker = ++next_group_;
    if (!forward(atom, rest, inner)) return false;
    out += "(?:" + once + ")" + quantifier_text(n.min, n.min, true);
    out += "(?:()" + rest + "(?C\"e" + count_text(marker) + "\"))" +
           quantifier_text(0, n.max == kUnbounded ? kUnbounded : n.max - n.min, n.greedy);
    return true;
  }

  // Lookbehinds. ECMAScript matches a lookbehind's body backwards from the current position.
  // PCRE2 10.42 has only fixed-length lookbehinds, so the body is rewritten into a chain of
  // them: each steps back over a fixed run of characters and checks, by a lookahead at the
  // position it reached, the rest of the body further left ("next"). Repetition recurses
  // through a subroutine in a DEFINE group at the end of the pattern. Only whether the body
  // matches counts (back-references into or out of a lookbehind are refused), and that does not
  // depend on the order in which the alternatives are tried.

  // An assertion that holds where n matches backwards, ending at the current position, and
  // next holds at the position where that match starts; "" holds everywhere.
  std::optional<std::string> backward(const Node& n, const std::string& next) {
    switch (n.kind) {
      case NodeKind::Sequence: {
        std::string continuation = next;
        std::vector<std::pair<std::string, std::uint32_t>> run;
        for (const Node& child : n.children) {
          if (child.kind == NodeKind::Character) {
            run.emplace_back(with_case(child.text, child.ignore_case, global_ignore_case_), 1);
            continue;
          }
          if (!run.empty()) {
            continuation = backward_run(run, continuation);
            run.clear();
          }
          auto step = backward(child, continuation);
          if (!step) return std::nullopt;
          continuation = std::move(*step);
        }
        if (!run.empty()) continuation = backward_run(run, continuation);
        return continuation;
      }
      case NodeKind::Disjunction: {
        if (n.children.size() == 1) return backward(n.children[0], next);
        const std::string shared = define(next);
        std::string out = "(?:";
        for (std::size_t i = 0; i < n.children.size(); ++i) {
          if (i > 0) out += '|';
          auto alternative = backward(n.children[i], shared);
          if (!alternative) return std::nullopt;
          out += *alternative;
        }
        return out + ")";
      }
      case NodeKind::Character:
        return backward_run({{with_case(n.text, n.ignore_case, global_ignore_case_), 1}}, next);
      case NodeKind::Assertion:
        return n.text + next;
      case NodeKind::Group:
        return backward(n.children[0], next);
      case NodeKind::Lookahead: {
        std::string body;
        if (!forward(n.children[0], body, {global_ignore_case_, false, false})) return std::nullopt;
        return (n.negative ? "(?!" : "(?=") + body + ")" + next;
      }
      case NodeKind::Lookbehind: {
        auto inner = backward(n.children[0], "");
        if (!inner) return std::nullopt;
        return (n.negative ? "(?!" + *inner + ")" : *inner) + next;
      }
      case NodeKind::BackReference:
        fail_with("a back-reference inside a lookbehind");
        return std::nullopt;
      case NodeKind::Quantified:
        return backward_repeat(n, next);
    }
    return std::nullopt;
  }

  // A run of characters, each with its repeat count, matched as one fixed-length lookbehind.
  std::string backward_run(const std::vector<std::pair<std::string, std::uint32_t>>& run,
                           const std::string& next) {
    std::string text;
    std::uint64_t length = 0;
    for (const auto& [character_text, count] : run) {
      text += count == 1 ? character_text : character_text + "{" + count_text(count) + "}";
      length += count;
    }
    std::string out = "(?<=" + text + ")";
    if (next.empty()) return out;
    return out + "(?<=(?=" + compact(next) + ")" + std::string(kAnyCharacter) +
           (length == 1 ? "" : "{" + count_text(length) + "}") + ")";
  }

  std::optional<std::string> backward_repeat(const Node& n, const std::string& next) {
    const Node& atom = n.children[0];
    // An iteration that steps back over nothing would recurse without end; PCRE2 cannot check
    // for that in a way its interpreter accepts.
    if (n.max == kUnbounded && nullable(atom)) {
      fail_with("a lookbehind with an unbounded repetition that can match the empty string");
      return std::nullopt;
    }
    const bool single = atom.kind == NodeKind::Character;
    const std::uint64_t optional = n.max == kUnbounded ? 0 : n.max - n.min;
    if ((single ? optional : n.min + optional) > kMaxLookbehindCopies) {
      fail_with("a lookbehind with a repeat count above " + count_text(kMaxLookbehindCopies));
      return std::nullopt;
    }
    const auto once = [&](const std::string& after) -> std::optional<std::string> {
      if (single) {
        return backward_run({{with_case(atom.text, atom.ignore_case, global_ignore_case_), 1}},
                            after);
      }
      return backward(atom, after);
    };
    std::string continuation = next;
    if (n.max == kUnbounded) {
      const std::size_t slot = defines_.size();
      defines_.emplace_back();
      const std::string self = reference(slot);
      auto step = once(self);
      if (!step) return std::nullopt;
      defines_[slot] = "(?:" + *step + "|" + next + ")";
      continuation = self;
    } else if (optional > 0) {
      const std::string shared = define(next);
      for (std::uint64_t i = 0; i < optional; ++i) {
        auto step = once(continuation);
        if (!step) return std::nullopt;
        continuation = define("(?:" + *step + "|" + shared + ")");
      }
    }
    if (n.min == 0) return continuation;
    if (single) {
      return backward_run({{with_case(atom.text, atom.ignore_case, global_ignore_case_), n.min}},
                          continuation);
    }
    for (std::uint32_t i = 0; i < n.min; ++i) {
      auto step = backward(atom, continuation);
      if (!step) return std::nullopt;
      continuation = compact(*step);
    }
    return continuation;
  }

  static std::string reference(std::size_t slot) { return "(?&k" + count_text(slot + 1) + ")"; }

  static bool is_reference(const std::string& text) {
    return text.starts_with("(?&k") && text.find(')') == text.size() - 1;
  }

  // The assertion as a subroutine call, so that it is written once however often it is used.
  std::string define(const std::string& assertion_text) {
    if (assertion_text.empty() || is_reference(assertion_text)) return assertion_text;
    defines_.push_back(assertion_text);
    return reference(defines_.size() - 1);
  }

  // Long continuations become subroutine calls, which keeps PCRE2's nesting depth low.
  std::string compact(const std::string& assertion_text) {
    return assertion_text.size() > 64 ? define(assertion_text) : assertion_text;
  }

  bool global_ignore_case_;
  std::vector<bool> needs_clearing_;  // by group number: inside a repeated part
  std::vector<int> group_numbers_;
  std::vector<std::string> defines_;
  int next_group_ = 0;
  std::string error_;
};

}  // namespace

Result<TranslatedRegexp> translate_ecmascript_regexp(std::string_view pattern,
                                                     IgnoreCase ignore_case) {
  Parser parser(utf8_to_code_points(pattern), ignore_case == IgnoreCase::Yes);
  auto root = parser.run();
  if (!root) return fail(parser.error());
  const auto size = static_cast<std::size_t>(parser.total_groups()) + 1;
  std::vector<bool> in_loop(size, false);
  mark_groups_in_loops(*root, false, in_loop);
  Emitter emitter(parser.total_groups(), ignore_case == IgnoreCase::Yes, std::move(in_loop));
  auto translated = emitter.emit(*root);
  if (!translated) return fail("regular expression not supported: " + emitter.error());
  return TranslatedRegexp{std::move(*translated), emitter.group_numbers()};
}

int count_capturing_groups(std::string_view pattern) {
  return Parser(utf8_to_code_points(pattern), false).capturing_groups();
}

int ecmascript_callout(pcre2_callout_block* block, void*) {
  // "e<marker>" or "e<marker>,<loop marker>": the iteration that began at the marker group
  // fails if it matched the empty string, unless it is the loop's first (a minimum of one).
  if (block->callout_string == nullptr || block->callout_string_length < 2 ||
      block->callout_string[0] != 'e') {
    return 0;
  }
  std::uint32_t marker = 0;
  std::uint32_t loop = 0;
  std::uint32_t* target = &marker;
  for (PCRE2_SIZE i = 1; i < block->callout_string_length; ++i) {
    const auto c = block->callout_string[i];
    if (c == ',') {
      target = &loop;
    } else {
      *target = *target * 10 + static_cast<std::uint32_t>(c - '0');
    }
  }
  if (marker >= block->capture_top) return 0;
  const PCRE2_SIZE start = block->offset_vector[2 * marker];
  if (block->current_position != start) return 0;
  if (loop > 0 && loop < block->capture_top && block->offset_vector[2 * loop] == start) return 0;
  return 1;
}

}  // namespace halverd::support::urlpattern
