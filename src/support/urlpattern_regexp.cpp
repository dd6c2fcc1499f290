#include "support/urlpattern_regexp.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "support/urlpattern_tokenizer.h"
#include "support/utf8.h"

namespace halverd::support::urlpattern {
namespace {

constexpr char32_t kEnd = 0xFFFFFFFF;
constexpr int kMaxNesting = 200;

constexpr std::string_view kAnyCharacter = "[\\x{0}-\\x{10FFFF}]";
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

// A set of single code points and strings, built from an ECMAScript "v" class.
struct CharSet {
  std::vector<std::pair<char32_t, char32_t>> ranges;
  std::vector<std::string> properties;   // "\p{..}" / "\P{..}", valid inside a PCRE2 class
  std::vector<std::string> expressions;  // each matches exactly one code point
  std::vector<std::u32string> strings;   // from \q{...}, lengths other than one
  bool may_contain_strings = false;

  void add(CharSet&& other) {
    ranges.insert(ranges.end(), other.ranges.begin(), other.ranges.end());
    properties.insert(properties.end(), other.properties.begin(), other.properties.end());
    expressions.insert(expressions.end(), other.expressions.begin(), other.expressions.end());
    strings.insert(strings.end(), other.strings.begin(), other.strings.end());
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
  for (const std::string& property : set.properties) body += property;
  return body;
}

std::string literal_sequence(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (is_surrogate(c)) return "(?!)";
    append_literal(out, c);
  }
  return out;
}

// A PCRE2 expression matching the set: its longest strings first, as ECMAScript does.
std::string render(const CharSet& set) {
  std::vector<std::string> alternatives;
  std::vector<std::u32string> strings = set.strings;
  std::stable_sort(strings.begin(), strings.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& s : strings) alternatives.push_back(literal_sequence(s));
  const std::string body = class_body(set);
  if (!body.empty()) alternatives.push_back("[" + body + "]");
  for (const std::string& e : set.expressions) alternatives.push_back(e);
  if (alternatives.empty()) return "(?!)";
  if (alternatives.size() == 1 && strings.empty()) return alternatives.front();
  std::string out = "(?:";
  for (std::size_t i = 0; i < alternatives.size(); ++i) {
    if (i > 0) out += '|';
    out += alternatives[i];
  }
  out += ')';
  return out;
}

// The complement of a set without strings. PCRE2 applies caseless matching to a negated class
// the way ECMAScript's CharacterComplement does, so negation stays inside PCRE2.
CharSet complement(const CharSet& set) {
  CharSet out;
  if (set.expressions.empty()) {
    const std::string body = class_body(set);
    out.expressions.push_back(body.empty() ? std::string(kAnyCharacter) : "[^" + body + "]");
  } else {
    out.expressions.push_back("(?:(?!" + render(set) + ")" + std::string(kAnyCharacter) + ")");
  }
  return out;
}

CharSet single_expression(std::string expression) {
  CharSet out;
  out.expressions.push_back(std::move(expression));
  return out;
}

struct Flags {
  bool multiline = false;
  bool dot_all = false;
};

class Translator {
 public:
  explicit Translator(std::u32string input) : in_(std::move(input)) {}

  int capturing_groups() {
    count_groups();
    return total_groups_;
  }

  Result<std::string> run() {
    count_groups();
    std::string out;
    if (!disjunction(out)) return failure();
    if (pos_ < in_.size()) {
      error_ = "unmatched ')'";
      return failure();
    }
    return out;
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
  Unexpected<Error> failure() const {
    return fail("invalid regular expression: " + (error_.empty() ? "syntax error" : error_));
  }

  // The capturing groups and their names, known before parsing so that backreferences can be
  // checked wherever they appear.
  void count_groups() {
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

  bool disjunction(std::string& out) {
    if (++depth_ > kMaxNesting) return fail_with("too deeply nested");
    while (true) {
      while (peek() != kEnd && peek() != '|' && peek() != ')') {
        if (!term(out)) return false;
      }
      if (!eat('|')) break;
      out += '|';
    }
    --depth_;
    return true;
  }

  bool term(std::string& out) {
    const char32_t c = peek();
    // Assertions; ECMAScript's Unicode mode does not let them be quantified, so whatever follows
    // is read as a new term (and a quantifier there is an error).
    if (c == '^') {
      ++pos_;
      out += flags_.multiline ? "(?:\\A|(?<=[" + std::string(kLineTerminators) + "]))" : "\\A";
      return true;
    }
    if (c == '$') {
      ++pos_;
      out += flags_.multiline ? "(?:\\z|(?=[" + std::string(kLineTerminators) + "]))" : "\\z";
      return true;
    }
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      const bool negated = peek(1) == 'B';
      pos_ += 2;
      const std::string w = "[" + std::string(kWordBody) + "]";
      const std::string boundary = "(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + ")";
      out += negated ? "(?!" + boundary + ")" : "(?:" + boundary + ")";
      return true;
    }
    if (c == '(' && peek(1) == '?' &&
        (peek(2) == '=' || peek(2) == '!' ||
         (peek(2) == '<' && (peek(3) == '=' || peek(3) == '!')))) {
      const bool behind = peek(2) == '<';
      std::string head = behind ? "(?<" : "(?";
      head += static_cast<char>(behind ? peek(3) : peek(2));
      pos_ += behind ? 4 : 3;
      out += head;
      if (!disjunction(out)) return false;
      if (!eat(')')) return fail_with("missing ')'");
      out += ')';
      return true;
    }
    const std::size_t atom_start = out.size();
    last_capture_ = 0;
    if (!atom(out)) return false;
    const int capture = last_capture_;
    const std::size_t quantifier_start = out.size();
    quantifier_min_.reset();
    if (!quantifier(out)) return false;
    if (capture > 0 && quantifier_min_ == 0) {
      // ECMAScript gives up an iteration of a quantified group that matched the empty string
      // once the minimum count is reached, leaving the capture undefined; PCRE2 keeps it. A
      // callout after the group (see urlpattern_component.cpp) rejects such an iteration.
      const std::string quantifier_text = out.substr(quantifier_start);
      const std::string group = out.substr(atom_start, quantifier_start - atom_start);
      out.resize(atom_start);
      out += "(?:" + group + "(?C\"" + std::to_string(capture) + "\"))" + quantifier_text;
    }
    return true;
  }

  bool quantifier(std::string& out) {
    const char32_t c = peek();
    if (c == '*' || c == '+' || c == '?') {
      ++pos_;
      out += static_cast<char>(c);
      quantifier_min_ = c == '+' ? 1 : 0;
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
      const auto low = read_number();
      if (!low) return fail_with("incomplete quantifier");
      std::optional<std::uint64_t> high = low;
      bool open = false;
      if (eat(',')) {
        high = read_number();
        open = !high;
      }
      if (!eat('}')) return fail_with("incomplete quantifier");
      if (high && *high < *low) return fail_with("numbers out of order in {} quantifier");
      // PCRE2's limit; ECMAScript allows more.
      if (*low > 65535 || (high && *high > 65535)) return fail_with("quantifier too large");
      quantifier_min_ = *low;
      out += '{';
      out += std::to_string(*low);
      if (open) {
        out += ',';
      } else if (*high != *low) {
        out += ',';
        out += std::to_string(*high);
      }
      out += '}';
    } else {
      return true;
    }
    if (eat('?')) out += '?';
    return true;
  }

  bool atom(std::string& out) {
    const char32_t c = peek();
    if (c == '.') {
      ++pos_;
      out +=
          flags_.dot_all ? std::string(kAnyCharacter) : "[^" + std::string(kLineTerminators) + "]";
      return true;
    }
    if (c == '(') return group(out);
    if (c == '[') {
      ++pos_;
      auto set = character_class();
      if (!set) return false;
      out += render(*set);
      return true;
    }
    if (c == '\\') return atom_escape(out);
    if (c == kEnd) return fail_with("unexpected end");
    if (is_syntax_character(c)) {
      return fail_with(c == '*' || c == '+' || c == '?' || c == '{' ? "nothing to repeat"
                                                                    : "lone quantifier bracket");
    }
    ++pos_;
    if (is_surrogate(c)) {
      out += "(?!)";
    } else {
      append_literal(out, c);
    }
    return true;
  }

  bool group(std::string& out) {
    ++pos_;  // "("
    const Flags saved = flags_;
    int capture = 0;
    if (eat('?')) {
      if (eat(':')) {
        out += "(?:";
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
        capture = ++groups_seen_;
        out += "(?<n" + std::to_string(groups_seen_) + ">";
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
        if (has(add, 'm')) flags_.multiline = true;
        if (has(remove, 'm')) flags_.multiline = false;
        if (has(add, 's')) flags_.dot_all = true;
        if (has(remove, 's')) flags_.dot_all = false;
        out += "(?";
        if (has(add, 'i')) out += 'i';
        if (has(remove, 'i')) out += "-i";
        out += ':';
      }
    } else {
      capture = ++groups_seen_;
      out += '(';
    }
    if (!disjunction(out)) return false;
    if (!eat(')')) return fail_with("missing ')'");
    out += ')';
    flags_ = saved;
    last_capture_ = capture;
    return true;
  }

  bool atom_escape(std::string& out) {
    ++pos_;  // "\"
    const char32_t c = peek();
    if (c == kEnd) return fail_with("\\ at end of pattern");
    if (std::u32string_view(U"dDsSwWpP").find(c) != std::u32string_view::npos) {
      auto set = character_class_escape();
      if (!set) return false;
      out += render(*set);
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
      out += "\\g{" + std::to_string(it->second) + "}";
      return true;
    }
    if (c >= '1' && c <= '9') {
      std::uint64_t number = 0;
      while (is_decimal_digit(peek())) {
        number = std::min<std::uint64_t>(number * 10 + (peek() - '0'), 1u << 30);
        ++pos_;
      }
      if (number > static_cast<std::uint64_t>(total_groups_)) return fail_with("invalid escape");
      out += "\\g{" + std::to_string(number) + "}";
      return true;
    }
    const auto code_point = character_escape();
    if (!code_point) return false;
    if (is_surrogate(*code_point)) {
      out += "(?!)";
    } else {
      append_literal(out, *code_point);
    }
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
    set.properties.push_back(std::string(c == 'p' ? "\\p{" : "\\P{") + pcre + "}");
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
          set.strings.push_back(current);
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
          CharSet combined;
          if (intersection) {
            combined.expressions.push_back("(?:(?=" + render(*operand) + ")" + render(result) +
                                           ")");
            combined.may_contain_strings =
                result.may_contain_strings && operand->may_contain_strings;
          } else {
            combined.expressions.push_back("(?:(?!" + render(*operand) + ")" + render(result) +
                                           ")");
            combined.may_contain_strings = result.may_contain_strings;
          }
          result = std::move(combined);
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

  std::u32string in_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  Flags flags_;
  int total_groups_ = 0;
  int groups_seen_ = 0;
  int last_capture_ = 0;  // the capture group the last atom was, or 0
  std::optional<std::uint64_t> quantifier_min_;
  std::unordered_map<std::u32string, int> group_numbers_;  // name to its first group number
  std::unordered_map<std::u32string, int> name_counts_;
  std::string error_;
};

}  // namespace

Result<std::string> translate_ecmascript_regexp(std::string_view pattern) {
  return Translator(utf8_to_code_points(pattern)).run();
}

int count_capturing_groups(std::string_view pattern) {
  return Translator(utf8_to_code_points(pattern)).capturing_groups();
}

}  // namespace halverd::support::urlpattern
