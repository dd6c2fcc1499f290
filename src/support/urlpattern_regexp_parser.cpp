/*
 * Turns an ECMAScript pattern, read in its Unicode-sets form, into a tree of nodes whose text is
 * PCRE2 syntax. A first scan counts and names the capturing groups, then a recursive descent goes
 * from disjunction to term to atom, with quantifier wrapping the atom just read. Position, flags,
 * nesting depth and group state are shared members, so each method starts where the one before it
 * stopped. Bracketed classes are built as CharSet values and become nodes only when complete. A
 * syntax error ends the parse, whereas a construct that is valid but cannot be expressed is
 * recorded as a refusal and parsing goes on.
 */
#include "support/urlpattern_regexp_parser.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "support/ascii.h"
#include "support/urlpattern_regexp_charset.h"
#include "support/urlpattern_regexp_property.h"
#include "support/urlpattern_tokenizer.h"

namespace halverd::support::urlpattern::regexp {
namespace {

// Lies above the last Unicode code point, 0x10FFFF, so it cannot be confused with a character of
// the pattern.
constexpr char32_t kEnd = 0xFFFFFFFF;
// Bounds the recursion, and with it the stack. Groups, lookarounds and classes share the count,
// and the outermost disjunction uses one level, so 199 nested groups parse and 200 do not.
constexpr int kMaxNesting = 200;
// Repeat counts and group numbers saturate here, far above anything that could match.
constexpr std::uint64_t kCountLimit = 1'000'000'000'000'000'000;
// The doubled backslashes leave escapes in the text for PCRE2 to interpret. The constant is only
// the inside of a class, so that users can put "[" or "[^" in front of it.
constexpr std::string_view kLineTerminators = "\\n\\r\\x{2028}\\x{2029}";
constexpr std::string_view kWordBody = "A-Za-z0-9_";
// Spelled out because what PCRE2's own "\s" matches depends on the options it is compiled with.
constexpr std::string_view kSpaceBody =
    "\\t\\n\\x{B}\\f\\r\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}\\x{FEFF}";

bool is_surrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}
bool is_syntax_character(char32_t c) {
  return std::u32string_view(U"^$\\.*+?()[]{}|").find(c) != std::u32string_view::npos;
}
bool is_class_set_syntax_character(char32_t c) {
  return std::u32string_view(U"()[]{}/-\\|").find(c) != std::u32string_view::npos;
}
// These may be escaped inside a class in addition to what an escape allows elsewhere, as in
// "[\&\-]".
bool is_class_set_reserved_punctuator(char32_t c) {
  return std::u32string_view(U"&-!#%,:;<=>@`~").find(c) != std::u32string_view::npos;
}
// One of these alone is an ordinary class member, but two in a row are reserved: "[a&b]" is a
// union of three characters, while "[a!!b]" is an error.
bool is_class_set_reserved_double_punctuator_character(char32_t c) {
  return std::u32string_view(U"&!#$%*+,.:;<=>?@^`~").find(c) != std::u32string_view::npos;
}

// The flags in force at the current position. A modifier group changes them for its own body and
// restores them at its ")".
struct Flags {
  bool ignore_case = false;
  bool multiline = false;
  bool dot_all = false;
};

// Good for one parse: the position, depth and group counters are not reset afterwards.
class Parser {
 public:
  Parser(std::u32string input, bool ignore_case) : in_(std::move(input)) {
    flags_.ignore_case = ignore_case;
  }

  // Works without run(), and needs only the preliminary scan, so it also gives a number for a
  // pattern that would not parse.
  int capturing_groups() {
    count_groups();
    return total_groups_;
  }

  // The tree of the whole pattern, or nullopt with error() set.
  std::optional<Node> run() {
    count_groups();
    // Groups are numbered from 1, so slot 0 stays unused and a group number can be the index
    // directly.
    closed_.assign(static_cast<std::size_t>(total_groups_) + 1, false);
    in_lookbehind_.assign(static_cast<std::size_t>(total_groups_) + 1, false);
    Node root;
    if (!disjunction(root)) return std::nullopt;
    // The outermost disjunction stops only at the end or at a ")", and no group is open here to
    // claim that ")".
    if (pos_ < in_.size()) {
      fail_with("unmatched ')'");
      return std::nullopt;
    }
    return root;
  }

  int total_groups() const { return total_groups_; }
  std::string error() const {
    return "invalid regular expression: " + (error_.empty() ? "syntax error" : error_);
  }

 private:
  // Reads past the end give kEnd, so callers can look several characters ahead without checking
  // the length.
  char32_t peek(std::size_t ahead = 0) const {
    return pos_ + ahead < in_.size() ? in_[pos_ + ahead] : kEnd;
  }
  bool eat(char32_t c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // Keeps the first message, which is the most specific one; callers that fail in turn while
  // unwinding cannot replace it. The constant false result lets a bool method report and return in
  // one statement.
  bool fail_with(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // The capturing groups and their names, known before parsing so that backreferences can be
  // checked wherever they appear.
  void count_groups() {
    // Both run() and capturing_groups() come here, and a second scan would double the totals.
    if (counted_) return;
    counted_ = true;
    // Classes nest, as in "[a[b]]", so a depth is needed rather than a flag. A "(" inside a class
    // opens no group.
    int class_depth = 0;
    for (std::size_t i = 0; i < in_.size(); ++i) {
      const char32_t c = in_[i];
      if (c == '\\') {
        // Skips the escaped character, so that "\(" is not counted and "\[" opens no class.
        ++i;
      } else if (c == '[') {
        ++class_depth;
      } else if (c == ']' && class_depth > 0) {
        --class_depth;
      } else if (c == '(' && class_depth == 0) {
        if (i + 1 < in_.size() && in_[i + 1] == '?') {
          // "(?<" opens a named group unless "=" or "!" follows, which makes it a lookbehind.
          // Other "(?" forms capture nothing. This must number groups exactly as group() does,
          // because the vectors indexed by group number are sized from this total.
          if (i + 2 < in_.size() && in_[i + 2] == '<' && i + 3 < in_.size() && in_[i + 3] != '=' &&
              in_[i + 3] != '!') {
            ++total_groups_;
            std::size_t end = i + 3;
            while (end < in_.size() && in_[end] != '>') ++end;
            std::u32string name = in_.substr(i + 3, end - (i + 3));
            ++name_counts_[name];
            // emplace leaves an existing entry alone, so a repeated name keeps its first number;
            // name_counts_ is what reveals the repetition.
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
    // Failing paths leave depth_ raised, which does no harm because any failure ends the whole
    // parse.
    if (++depth_ > kMaxNesting) return fail_with("too deeply nested");
    out.kind = NodeKind::Disjunction;
    while (true) {
      Node sequence;
      while (peek() != kEnd && peek() != '|' && peek() != ')') {
        if (!term(sequence)) return false;
      }
      // An empty alternative still adds a Sequence: "a|" gives two children, the second without
      // terms, which matches the empty string.
      out.children.push_back(std::move(sequence));
      if (!eat('|')) break;
    }
    --depth_;
    return true;
  }

  // Reads one assertion, lookaround or quantified atom and appends it to the sequence. Assertions
  // return before quantifier() is reached, so in "^*" the "*" starts the next term and atom()
  // reports that there is nothing to repeat.
  bool term(Node& sequence) {
    const char32_t c = peek();
    // Assertions; ECMAScript's Unicode mode does not let them be quantified, so whatever follows
    // is read as a new term (and a quantifier there is an error).
    if (c == '^') {
      ++pos_;
      // PCRE2's own "^" follows its configured newline convention, so the multiline form lists
      // ECMAScript's line terminators in a lookbehind instead.
      sequence.children.push_back(assertion(
          flags_.multiline ? "(?:\\A|(?<=[" + std::string(kLineTerminators) + "]))" : "\\A"));
      return true;
    }
    if (c == '$') {
      ++pos_;
      // "\z" holds only at the very end, whereas a plain "$" in PCRE2 also matches before a final
      // newline.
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
      // A boundary has a word character on exactly one side, hence the two alternatives. Both have
      // zero width, so "\B" can be had by putting the whole alternation in a negative lookahead.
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
      // A counter, since lookbehinds can nest. It stays raised through the entire body, including
      // any lookahead or group inside, and back_reference() and group() consult it.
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

  // Wraps the atom in a Quantified node, or appends it unchanged when no quantifier follows. For
  // "a{2,}?" min is 2, max is kUnbounded and greedy is false; for "a{3}" both bounds are 3.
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
        if (!ascii::is_digit(peek())) return std::nullopt;
        std::uint64_t value = 0;
        while (ascii::is_digit(peek())) {
          // Saturating at each digit keeps the arithmetic in range: the largest intermediate value
          // is 10^19 + 9, below the 64-bit limit of about 1.8 * 10^19. The remaining digits are
          // still consumed, so the closing "}" is found.
          value = std::min<std::uint64_t>(value * 10 + (peek() - '0'), kCountLimit);
          ++pos_;
        }
        return value;
      };
      const auto first = read_number();
      // A minimum is required, so "{,5}" is an error and not literal text.
      if (!first) return fail_with("incomplete quantifier");
      low = *first;
      high = low;
      if (eat(',')) {
        const auto second = read_number();
        high = second ? *second : kUnbounded;
      }
      if (!eat('}')) return fail_with("incomplete quantifier");
      if (high < low) return fail_with("numbers out of order in {} quantifier");
    } else {
      sequence.children.push_back(std::move(atom_node));
      return true;
    }
    Node q;
    q.kind = NodeKind::Quantified;
    // Counts this large cannot be matched anyway; the writer refuses what PCRE2 cannot repeat.
    q.min = static_cast<std::uint32_t>(std::min<std::uint64_t>(low, kUnbounded - 1));
    // A finite count is held one below kUnbounded, so that a huge upper limit cannot turn into "no
    // limit".
    q.max = high == kUnbounded
                ? kUnbounded
                : static_cast<std::uint32_t>(std::min<std::uint64_t>(high, kUnbounded - 1));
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
    // term() has taken "^" and "$", the disjunction loop stops at "|" and ")", and the cases above
    // took four more. That leaves the quantifier characters and a stray "]" or "}".
    if (is_syntax_character(c)) {
      return fail_with(c == '*' || c == '+' || c == '?' || c == '{' ? "nothing to repeat"
                                                                    : "lone quantifier bracket");
    }
    ++pos_;
    out = literal(c);
    return true;
  }

  Node literal(char32_t c) const {
    // A surrogate is not a valid character in UTF text, so it gets no literal and becomes an
    // assertion instead. It still counts as an atom and may be quantified.
    if (is_surrogate(c)) return assertion(std::string(kNever));
    std::string text;
    append_literal(text, c);
    return character(std::move(text), flags_.ignore_case);
  }

  // Handles capturing, named, non-capturing and modifier groups. Numbers are given at the opening
  // parenthesis, before the body is read, so in "((a))" the outer group is 1 and the inner 2.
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
        // The counts come from the preliminary scan, so the first of two groups with the same name
        // already fails, even when they stand in different alternatives.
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
        // Checking both lists as one string catches a flag repeated on one side, as in "(?ii:a)",
        // and one that is both added and removed, as in "(?i-i:a)".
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
        // Only the case setting is recorded on the node. The other two flags are already settled
        // when the text for "^", "$" and "." is chosen.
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
    // Set only after the body, so that in "(a\1)" the reference sees its own group as still open.
    if (out.group > 0) closed_[static_cast<std::size_t>(out.group)] = true;
    flags_ = saved;
    return true;
  }

  // Expects a number between 1 and total_groups_. Refusals return true, so the rest of the pattern
  // is still checked for syntax errors.
  bool back_reference(int number, Node& out) {
    out.kind = NodeKind::BackReference;
    if (lookbehind_depth_ > 0) {
      out.refusal = "a back-reference inside a lookbehind";
      return true;
    }
    out.ignore_case = flags_.ignore_case;
    const auto index = static_cast<std::size_t>(number);
    // A group that has not closed before the reference is always unset when the reference is
    // reached, however the pattern loops: it matches the empty string.
    if (!closed_[index]) return true;
    if (in_lookbehind_[index]) out.refusal = "a back-reference to a group inside a lookbehind";
    out.group = number;
    return true;
  }

  // Classes, named references and numbers are tried before single characters. "\b" and "\B" do not
  // arrive here, because term() reads them first.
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
      while (ascii::is_digit(peek())) {
        number = std::min<std::uint64_t>(number * 10 + (peek() - '0'), kCountLimit);
        ++pos_;
      }
      // All digits form one number: with three groups "\10" is an error, not "\1" followed by "0".
      // A group that opens later is accepted, as the total is already known. The check also keeps
      // the conversion to int in range.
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
      if (!ascii::is_alpha(letter)) {
        fail_with("invalid unicode escape");
        return std::nullopt;
      }
      pos_ += 2;
      // The low five bits of an ASCII letter are its place in the alphabet, whatever its case: "J"
      // is 74 and "j" is 106, and both give 10, a line feed.
      return letter % 32;
    }
    if (c == '0') {
      ++pos_;
      // Refusing a following digit rules out legacy octal escapes such as "\012".
      if (ascii::is_digit(peek())) {
        fail_with("invalid decimal escape");
        return std::nullopt;
      }
      return 0;
    }
    if (c == 'x') {
      if (!ascii::is_hex_digit(peek(1)) || !ascii::is_hex_digit(peek(2))) {
        fail_with("invalid escape");
        return std::nullopt;
      }
      const char32_t value =
          static_cast<char32_t>(ascii::hex_value(peek(1)) * 16 + ascii::hex_value(peek(2)));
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
      while (ascii::is_hex_digit(peek())) {
        value = value * 16 + static_cast<char32_t>(ascii::hex_value(peek()));
        // Stopping at the first excess keeps the value from overflowing however many digits
        // follow, while leading zeros remain allowed.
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
        if (!ascii::is_hex_digit(peek(at + i))) return std::nullopt;
        value = value * 16 + static_cast<char32_t>(ascii::hex_value(peek(at + i)));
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
    // Reads without a bounds check: callers have already seen that one of the eight class letters
    // is here.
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
    std::string text;
    if (eat('{')) {
      while (peek() != '}' && peek() != kEnd) {
        const char32_t p = in_[pos_++];
        // Admitting only ASCII makes the narrowing to char below lossless.
        if (!(ascii::is_alphanumeric(p) || p == '_' || p == '=')) {
          fail_with("invalid property name");
          return std::nullopt;
        }
        text += static_cast<char>(p);
      }
    }
    if (!eat('}')) {
      fail_with("invalid property name");
      return std::nullopt;
    }
    auto property = property_escape(text, c == 'P', flags_.ignore_case);
    if (property) return std::move(*property);
    if (property.error().kind == PropertyError::Invalid) {
      fail_with(std::move(property.error().message));
      return std::nullopt;
    }
    // The property is valid but cannot be expressed, so the reason travels with the otherwise
    // empty set and is not a syntax error.
    set.refusal = std::move(property.error().message);
    return set;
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
      // Inside a class "\b" is a backspace, not a word boundary.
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
    // Cleared first because nested classes and escapes return early and are not ranges.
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
    // In "a--b" the second "-" marks a subtraction, so the characters are left for
    // character_class(). With ranges disallowed, "[\w--a-z]" stops after "a" and the caller
    // rejects the single "-".
    if (allow_range && peek() == '-' && peek(1) != '-') {
      ++pos_;
      if (peek() == '[' || (peek() == '\\' && std::u32string_view(U"dDsSwWpPq").find(peek(1)) !=
                                                  std::u32string_view::npos)) {
        fail_with("invalid character class");
        return std::nullopt;
      }
      const auto high = class_set_character();
      if (!high) return std::nullopt;
      // Equal ends are allowed, so "[a-a]" is simply "a".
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
        // Length decides where an alternative goes: "\q{abc|d|}" puts "abc" and the empty string
        // in strings, and "d" in ranges.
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
      // A range must be bracketed to take part in a set operation: "[[a-z]&&b]" is accepted,
      // "[a-z&&b]" is not.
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
          // Operands are combined from left to right, so "[\w--a--b]" removes "a" first and then
          // "b" from what remains.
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
    // A complement is defined over single code points, so a class flagged as possibly holding
    // strings cannot be negated. The flag is tested, not the present contents of strings.
    if (result.may_contain_strings) {
      fail_with("negated character class may contain strings");
      return std::nullopt;
    }
    return complement(result);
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
};

}  // namespace

// The pattern is taken by value and moved into the parser. The group total comes from the
// preliminary scan, which run() has finished by then.
Result<ParsedRegexp> parse_regexp(std::u32string pattern, bool ignore_case) {
  Parser parser(std::move(pattern), ignore_case);
  auto root = parser.run();
  if (!root) return fail(parser.error());
  return ParsedRegexp{std::move(*root), parser.total_groups()};
}

int count_groups(std::u32string pattern) {
  // The case setting has no influence on the count, so any value would do here.
  return Parser(std::move(pattern), false).capturing_groups();
}

}  // namespace halverd::support::urlpattern::regexp
