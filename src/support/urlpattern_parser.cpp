#include "support/urlpattern_parser.h"

#include <optional>
#include <unordered_set>

#include "support/ascii.h"
#include "support/urlpattern_tokenizer.h"
#include "support/utf8.h"

namespace halverd::support::urlpattern {
namespace {

class PatternParser {
 public:
  PatternParser(std::vector<Token> tokens, EncodingCallback encoding_callback,
                std::string segment_wildcard_regexp)
      : tokens_(std::move(tokens)),
        encoding_callback_(encoding_callback),
        segment_wildcard_regexp_(std::move(segment_wildcard_regexp)) {}

  Result<std::vector<Part>> run(const PatternOptions& options);

 private:
  // Try to consume a token.
  const Token* try_consume_token(TokenType type) {
    // 1. Assert: parser's index is less than parser's token list size.
    // 2. Let next token be parser's token list[parser's index].
    const Token& next_token = tokens_[index_];
    // 3. If next token's type is not type return null.
    if (next_token.type != type) return nullptr;
    // 4. Increment parser's index by 1.
    ++index_;
    // 5. Return next token.
    return &next_token;
  }

  // Try to consume a modifier token.
  const Token* try_consume_modifier_token() {
    // 1. Let token be the result of running try to consume a token given parser and
    // "other-modifier".
    // 2. If token is not null, then return token.
    if (const Token* token = try_consume_token(TokenType::OtherModifier)) return token;
    // 3. Set token to the result of running try to consume a token given parser and "asterisk".
    // 4. Return token.
    return try_consume_token(TokenType::Asterisk);
  }

  // Try to consume a regexp or wildcard token.
  const Token* try_consume_regexp_or_wildcard_token(const Token* name_token) {
    // 1. Let token be the result of running try to consume a token given parser and "regexp".
    const Token* token = try_consume_token(TokenType::Regexp);
    // 2. If name token is null and token is null, then set token to the result of running try
    // to consume a token given parser and "asterisk".
    if (name_token == nullptr && token == nullptr) token = try_consume_token(TokenType::Asterisk);
    // 3. Return token.
    return token;
  }

  // Consume a required token.
  Result<const Token*> consume_required_token(TokenType type) {
    // 1. Let result be the result of running try to consume a token given parser and type.
    const Token* result = try_consume_token(type);
    // 2. If result is null, then throw a TypeError.
    if (result == nullptr) {
      return fail("invalid URL pattern: unexpected token at index " +
                  std::to_string(tokens_[index_].index));
    }
    // 3. Return result.
    return result;
  }

  // Consume text.
  std::string consume_text() {
    // 1. Let result be the empty string.
    std::string result;
    // 2. While true:
    while (true) {
      // 2.1. Let token be the result of running try to consume a token given parser and "char".
      const Token* token = try_consume_token(TokenType::Char);
      // 2.2. If token is null, then set token to the result of running try to consume a token
      // given parser and "escaped-char".
      if (token == nullptr) token = try_consume_token(TokenType::EscapedChar);
      // 2.3. If token is null, then break.
      if (token == nullptr) break;
      // 2.4. Append token's value to the end of result.
      result += token->value;
    }
    // 3. Return result.
    return result;
  }

  // Maybe add a part from the pending fixed value.
  Result<void> maybe_add_part_from_pending_fixed_value() {
    // 1. If parser's pending fixed value is the empty string, then return.
    if (pending_fixed_value_.empty()) return {};
    // 2. Let encoded value be the result of running parser's encoding callback given parser's
    // pending fixed value.
    auto encoded_value = encoding_callback_(pending_fixed_value_);
    if (!encoded_value) return fail(std::move(encoded_value.error().message));
    // 3. Set parser's pending fixed value to the empty string.
    pending_fixed_value_.clear();
    // 4. Let part be a new part whose type is "fixed-text", value is encoded value, and
    // modifier is "none".
    // 5. Append part to parser's part list.
    parts_.push_back(
        Part{PartType::FixedText, std::move(*encoded_value), PartModifier::None, {}, {}, {}});
    return {};
  }

  // Is a duplicate name. (The names seen are kept in a set, so that a pattern with very many
  // groups stays linear.)
  bool is_duplicate_name(const std::string& name) const {
    // 1. For each part of parser's part list: if part's name is name, then return true.
    // 2. Return false.
    return names_.count(name) != 0;
  }

  // Add a part.
  Result<void> add_part(const std::string& prefix, const Token* name_token,
                        const Token* regexp_or_wildcard_token, const std::string& suffix,
                        const Token* modifier_token);

  std::vector<Token> tokens_;
  EncodingCallback encoding_callback_;
  std::string segment_wildcard_regexp_;
  std::vector<Part> parts_;
  std::unordered_set<std::string> names_;
  std::string pending_fixed_value_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
};

Result<void> PatternParser::add_part(const std::string& prefix, const Token* name_token,
                                     const Token* regexp_or_wildcard_token,
                                     const std::string& suffix, const Token* modifier_token) {
  // 1. Let modifier be "none".
  PartModifier modifier = PartModifier::None;
  // 2. If modifier token is not null:
  if (modifier_token != nullptr) {
    // 2.1. If modifier token's value is "?" then set modifier to "optional".
    // 2.2. Otherwise if modifier token's value is "*" then set modifier to "zero-or-more".
    // 2.3. Otherwise if modifier token's value is "+" then set modifier to "one-or-more".
    if (modifier_token->value == "?") modifier = PartModifier::Optional;
    if (modifier_token->value == "*") modifier = PartModifier::ZeroOrMore;
    if (modifier_token->value == "+") modifier = PartModifier::OneOrMore;
  }
  // 3. If name token is null and regexp or wildcard token is null and modifier is "none":
  // append prefix to the end of parser's pending fixed value; return.
  if (name_token == nullptr && regexp_or_wildcard_token == nullptr &&
      modifier == PartModifier::None) {
    pending_fixed_value_ += prefix;
    return {};
  }
  // 4. Run maybe add a part from the pending fixed value given parser.
  if (auto added = maybe_add_part_from_pending_fixed_value(); !added) return added;
  // 5. If name token is null and regexp or wildcard token is null:
  if (name_token == nullptr && regexp_or_wildcard_token == nullptr) {
    // 5.1. Assert: suffix is the empty string.
    // 5.2. If prefix is the empty string, then return.
    if (prefix.empty()) return {};
    // 5.3. Let encoded value be the result of running parser's encoding callback given prefix.
    auto encoded_value = encoding_callback_(prefix);
    if (!encoded_value) return fail(std::move(encoded_value.error().message));
    // 5.4. Let part be a new part whose type is "fixed-text", value is encoded value, and
    // modifier is modifier.
    // 5.5. Append part to parser's part list.
    parts_.push_back(Part{PartType::FixedText, std::move(*encoded_value), modifier, {}, {}, {}});
    // 5.6. Return.
    return {};
  }
  // 6. Let regexp value be the empty string.
  std::string regexp_value;
  if (regexp_or_wildcard_token == nullptr) {
    // 7. If regexp or wildcard token is null, then set regexp value to parser's segment
    // wildcard regexp.
    regexp_value = segment_wildcard_regexp_;
  } else if (regexp_or_wildcard_token->type == TokenType::Asterisk) {
    // 8. Otherwise if regexp or wildcard token's type is "asterisk", then set regexp value to
    // the full wildcard regexp value.
    regexp_value = kFullWildcardRegexpValue;
  } else {
    // 9. Otherwise set regexp value to regexp or wildcard token's value.
    regexp_value = regexp_or_wildcard_token->value;
  }
  // 10. Let type be "regexp".
  PartType type = PartType::Regexp;
  if (regexp_value == segment_wildcard_regexp_) {
    // 11. If regexp value is parser's segment wildcard regexp: set type to "segment-wildcard";
    // set regexp value to the empty string.
    type = PartType::SegmentWildcard;
    regexp_value.clear();
  } else if (regexp_value == kFullWildcardRegexpValue) {
    // 12. Otherwise if regexp value is the full wildcard regexp value: set type to
    // "full-wildcard"; set regexp value to the empty string.
    type = PartType::FullWildcard;
    regexp_value.clear();
  }
  // 13. Let name be the empty string.
  std::string name;
  if (name_token != nullptr) {
    // 14. If name token is not null, then set name to name token's value.
    name = name_token->value;
  } else if (regexp_or_wildcard_token != nullptr) {
    // 15. Otherwise if regexp or wildcard token is not null: set name to parser's next numeric
    // name, serialized; increment parser's next numeric name by 1.
    name = std::to_string(next_numeric_name_++);
  }
  // 16. If the result of running is a duplicate name given parser and name is true, then
  // throw a TypeError.
  if (is_duplicate_name(name)) return fail("invalid URL pattern: duplicate group name " + name);
  names_.insert(name);
  // 17. Let encoded prefix be the result of running parser's encoding callback given prefix.
  auto encoded_prefix = encoding_callback_(prefix);
  if (!encoded_prefix) return fail(std::move(encoded_prefix.error().message));
  // 18. Let encoded suffix be the result of running parser's encoding callback given suffix.
  auto encoded_suffix = encoding_callback_(suffix);
  if (!encoded_suffix) return fail(std::move(encoded_suffix.error().message));
  // 19. Let part be a new part whose type is type, value is regexp value, modifier is modifier,
  // name is name, prefix is encoded prefix, and suffix is encoded suffix.
  // 20. Append part to parser's part list.
  parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                        std::move(*encoded_prefix), std::move(*encoded_suffix)});
  return {};
}

Result<std::vector<Part>> PatternParser::run(const PatternOptions& options) {
  // 3. While parser's index is less than parser's token list's size:
  while (index_ < tokens_.size()) {
    // 3.1. Let char token be the result of running try to consume a token given parser and
    // "char".
    const Token* char_token = try_consume_token(TokenType::Char);
    // 3.2. Let name token be the result of running try to consume a token given parser and
    // "name".
    const Token* name_token = try_consume_token(TokenType::Name);
    // 3.3. Let regexp or wildcard token be the result of running try to consume a regexp or
    // wildcard token given parser and name token.
    const Token* regexp_or_wildcard_token = try_consume_regexp_or_wildcard_token(name_token);
    // 3.4. If name token is not null or regexp or wildcard token is not null:
    if (name_token != nullptr || regexp_or_wildcard_token != nullptr) {
      // 3.4.1. Let prefix be the empty string.
      std::string prefix;
      // 3.4.2. If char token is not null then set prefix to char token's value.
      if (char_token != nullptr) prefix = char_token->value;
      // 3.4.3. If prefix is not the empty string and not options's prefix code point: append
      // prefix to the end of parser's pending fixed value; set prefix to the empty string.
      if (!prefix.empty() && prefix != options.prefix_code_point) {
        pending_fixed_value_ += prefix;
        prefix.clear();
      }
      // 3.4.4. Run maybe add a part from the pending fixed value given parser.
      if (auto added = maybe_add_part_from_pending_fixed_value(); !added) {
        return fail(std::move(added.error().message));
      }
      // 3.4.5. Let modifier token be the result of running try to consume a modifier token
      // given parser.
      const Token* modifier_token = try_consume_modifier_token();
      // 3.4.6. Run add a part given parser, prefix, name token, regexp or wildcard token, the
      // empty string, and modifier token.
      if (auto added = add_part(prefix, name_token, regexp_or_wildcard_token, {}, modifier_token);
          !added) {
        return fail(std::move(added.error().message));
      }
      // 3.4.7. Continue.
      continue;
    }
    // 3.5. Let fixed token be char token.
    const Token* fixed_token = char_token;
    // 3.6. If fixed token is null, then set fixed token to the result of running try to consume
    // a token given parser and "escaped-char".
    if (fixed_token == nullptr) fixed_token = try_consume_token(TokenType::EscapedChar);
    // 3.7. If fixed token is not null: append fixed token's value to parser's pending fixed
    // value; continue.
    if (fixed_token != nullptr) {
      pending_fixed_value_ += fixed_token->value;
      continue;
    }
    // 3.8. Let open token be the result of running try to consume a token given parser and
    // "open".
    // 3.9. If open token is not null:
    if (try_consume_token(TokenType::Open) != nullptr) {
      // 3.9.1. Let prefix be the result of running consume text given parser.
      std::string prefix = consume_text();
      // 3.9.2. Set name token to the result of running try to consume a token given parser and
      // "name".
      name_token = try_consume_token(TokenType::Name);
      // 3.9.3. Set regexp or wildcard token to the result of running try to consume a regexp or
      // wildcard token given parser and name token.
      regexp_or_wildcard_token = try_consume_regexp_or_wildcard_token(name_token);
      // 3.9.4. Let suffix be the result of running consume text given parser.
      std::string suffix = consume_text();
      // 3.9.5. Run consume a required token given parser and "close".
      if (auto close = consume_required_token(TokenType::Close); !close) {
        return fail(std::move(close.error().message));
      }
      // 3.9.6. Let modifier token be the result of running try to consume a modifier token
      // given parser.
      const Token* modifier_token = try_consume_modifier_token();
      // 3.9.7. Run add a part given parser, prefix, name token, regexp or wildcard token,
      // suffix, and modifier token.
      if (auto added =
              add_part(prefix, name_token, regexp_or_wildcard_token, suffix, modifier_token);
          !added) {
        return fail(std::move(added.error().message));
      }
      // 3.9.8. Continue.
      continue;
    }
    // 3.10. Run maybe add a part from the pending fixed value given parser.
    if (auto added = maybe_add_part_from_pending_fixed_value(); !added) {
      return fail(std::move(added.error().message));
    }
    // 3.11. Run consume a required token given parser and "end".
    if (auto end = consume_required_token(TokenType::End); !end) {
      return fail(std::move(end.error().message));
    }
  }
  // 4. Return parser's part list.
  return std::move(parts_);
}

// Convert a modifier to a string.
std::string_view modifier_to_string(PartModifier modifier) {
  switch (modifier) {
    case PartModifier::ZeroOrMore:
      return "*";
    case PartModifier::Optional:
      return "?";
    case PartModifier::OneOrMore:
      return "+";
    case PartModifier::None:
      break;
  }
  return "";
}

char32_t first_code_point(std::string_view text) {
  const std::u32string code_points = utf8_to_code_points(text.substr(0, 4));
  return code_points.empty() ? 0 : code_points.front();
}

}  // namespace

PatternOptions default_options() {
  return {"", "", false};
}
PatternOptions hostname_options() {
  return {".", "", false};
}
PatternOptions pathname_options() {
  return {"/", "/", false};
}

Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                               const PatternOptions& options,
                                               EncodingCallback encoding_callback) {
  // 2. Set parser's token list to the result of running tokenize given input and "strict".
  auto tokens = tokenize(utf8_to_code_points(input), TokenizePolicy::Strict);
  if (!tokens) return fail(std::move(tokens.error().message));
  // 1. Let parser be a new pattern parser whose encoding callback is encoding callback and
  // segment wildcard regexp is the result of running generate a segment wildcard regexp given
  // options.
  PatternParser parser(std::move(*tokens), encoding_callback,
                       generate_segment_wildcard_regexp(options));
  return parser.run(options);
}

std::string generate_segment_wildcard_regexp(const PatternOptions& options) {
  // 1. Let result be "[^".
  std::string result = "[^";
  // 2. Append the result of running escape a regexp string given options's delimiter code
  // point to the end of result.
  result += escape_regexp_string(options.delimiter_code_point);
  // 3. Append "]+?" to the end of result.
  result += "]+?";
  // 4. Return result.
  return result;
}

std::string escape_regexp_string(std::string_view input) {
  // 2. Let result be the empty string.
  std::string result;
  // 3. Let index be 0. 4. While index is less than input's length:
  for (char c : input) {
    // 4.3. If c is one of . + * ? ^ $ { } ( ) [ ] | / \ then append "\" to the end of result.
    switch (c) {
      case '.':
      case '+':
      case '*':
      case '?':
      case '^':
      case '$':
      case '{':
      case '}':
      case '(':
      case ')':
      case '[':
      case ']':
      case '|':
      case '/':
      case '\\':
        result += '\\';
        break;
      default:
        break;
    }
    // 4.4. Append c to the end of result.
    result += c;
  }
  // 5. Return result.
  return result;
}

std::string escape_pattern_string(std::string_view input) {
  // 2. Let result be the empty string.
  std::string result;
  // 3. Let index be 0. 4. While index is less than input's length:
  for (char c : input) {
    // 4.3. If c is one of + * ? : { } ( ) \ then append "\" to the end of result.
    switch (c) {
      case '+':
      case '*':
      case '?':
      case ':':
      case '{':
      case '}':
      case '(':
      case ')':
      case '\\':
        result += '\\';
        break;
      default:
        break;
    }
    // 4.4. Append c to the end of result.
    result += c;
  }
  // 5. Return result.
  return result;
}

RegularExpressionAndNames generate_regular_expression_and_name_list(const std::vector<Part>& parts,
                                                                    const PatternOptions& options) {
  // 1. Let result be "^".
  std::string result = "^";
  // 2. Let name list be a new list.
  std::vector<std::string> names;
  // 3. For each part of part list:
  for (const Part& part : parts) {
    // 3.1. If part's type is "fixed-text":
    if (part.type == PartType::FixedText) {
      if (part.modifier == PartModifier::None) {
        // 3.1.1. If part's modifier is "none", then append the result of running escape a
        // regexp string given part's value to the end of result.
        result += escape_regexp_string(part.value);
      } else {
        // 3.1.2. Otherwise: append "(?:", the escaped value, ")" and the modifier.
        result += "(?:";
        result += escape_regexp_string(part.value);
        result += ')';
        result += modifier_to_string(part.modifier);
      }
      // 3.1.3. Continue.
      continue;
    }
    // 3.2. Assert: part's name is not the empty string.
    // 3.3. Append part's name to name list.
    names.push_back(part.name);
    // 3.4. Let regexp value be part's value.
    std::string regexp_value = part.value;
    if (part.type == PartType::SegmentWildcard) {
      // 3.5. If part's type is "segment-wildcard", then set regexp value to the result of
      // running generate a segment wildcard regexp given options.
      regexp_value = generate_segment_wildcard_regexp(options);
    } else if (part.type == PartType::FullWildcard) {
      // 3.6. Otherwise if part's type is "full-wildcard", then set regexp value to full
      // wildcard regexp value.
      regexp_value = kFullWildcardRegexpValue;
    }
    // 3.7. If part's prefix is the empty string and part's suffix is the empty string:
    if (part.prefix.empty() && part.suffix.empty()) {
      if (part.modifier == PartModifier::None || part.modifier == PartModifier::Optional) {
        // 3.7.1. If part's modifier is "none" or "optional", then append "(", regexp value,
        // ")" and the modifier.
        result += '(';
        result += regexp_value;
        result += ')';
        result += modifier_to_string(part.modifier);
      } else {
        // 3.7.2. Otherwise append "((?:", regexp value, ")", the modifier and ")".
        result += "((?:";
        result += regexp_value;
        result += ')';
        result += modifier_to_string(part.modifier);
        result += ')';
      }
      // 3.7.3. Continue.
      continue;
    }
    // 3.8. If part's modifier is "none" or "optional":
    if (part.modifier == PartModifier::None || part.modifier == PartModifier::Optional) {
      // 3.8.1.-3.8.8. Append "(?:", the escaped prefix, "(", regexp value, ")", the escaped
      // suffix, ")" and the modifier.
      result += "(?:";
      result += escape_regexp_string(part.prefix);
      result += '(';
      result += regexp_value;
      result += ')';
      result += escape_regexp_string(part.suffix);
      result += ')';
      result += modifier_to_string(part.modifier);
      // 3.8.9. Continue.
      continue;
    }
    // 3.9. Assert: part's modifier is "zero-or-more" or "one-or-more".
    // 3.10. Assert: part's prefix is not the empty string or part's suffix is not the empty
    // string.
    // 3.11.-3.22. Append "(?:" prefix "((?:" value ")(?:" suffix prefix "(?:" value "))*)"
    // suffix ")".
    result += "(?:";
    result += escape_regexp_string(part.prefix);
    result += "((?:";
    result += regexp_value;
    result += ")(?:";
    result += escape_regexp_string(part.suffix);
    result += escape_regexp_string(part.prefix);
    result += "(?:";
    result += regexp_value;
    result += "))*)";
    result += escape_regexp_string(part.suffix);
    result += ')';
    // 3.23. If part's modifier is "zero-or-more" then append "?" to the end of result.
    if (part.modifier == PartModifier::ZeroOrMore) result += '?';
  }
  // 4. Append "$" to the end of result.
  result += '$';
  // 5. Return (result, name list).
  return {std::move(result), std::move(names)};
}

std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
  // 1. Let result be the empty string.
  std::string result;
  // 2. Let index list be the result of getting the indices for part list.
  // 3. For each index of index list:
  for (std::size_t index = 0; index < parts.size(); ++index) {
    // 3.1. Let part be part list[index].
    const Part& part = parts[index];
    // 3.2. Let previous part be part list[index - 1] if index is greater than 0, otherwise let
    // it be null.
    const Part* previous_part = index > 0 ? &parts[index - 1] : nullptr;
    // 3.3. Let next part be part list[index + 1] if index is less than index list's size - 1,
    // otherwise let it be null.
    const Part* next_part = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    // 3.4. If part's type is "fixed-text" then:
    if (part.type == PartType::FixedText) {
      // 3.4.1. If part's modifier is "none" then: append the escaped value; continue.
      if (part.modifier == PartModifier::None) {
        result += escape_pattern_string(part.value);
        continue;
      }
      // 3.4.2.-3.4.6. Append "{", the escaped value, "}" and the modifier; continue.
      result += '{';
      result += escape_pattern_string(part.value);
      result += '}';
      result += modifier_to_string(part.modifier);
      continue;
    }
    // 3.5. Let custom name be true if part's name[0] is not an ASCII digit; otherwise false.
    const bool custom_name = !part.name.empty() && !ascii::is_digit(part.name[0]);
    // 3.6. Let needs grouping be true if at least one of the following are true, otherwise let
    // it be false: part's suffix is not the empty string; part's prefix is not the empty
    // string and is not options's prefix code point.
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix_code_point);
    // 3.7. If all of the following are true: needs grouping is false; custom name is true;
    // part's type is "segment-wildcard"; part's modifier is "none"; next part is not null;
    // next part's prefix is the empty string; next part's suffix is the empty string:
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
        part.modifier == PartModifier::None && next_part != nullptr && next_part->prefix.empty() &&
        next_part->suffix.empty()) {
      if (next_part->type == PartType::FixedText) {
        // 3.7.1. If next part's type is "fixed-text": set needs grouping to true if the result
        // of running is a valid name code point given next part's value's first code point and
        // the boolean false is true.
        needs_grouping = !next_part->value.empty() &&
                         is_valid_name_code_point(first_code_point(next_part->value), false);
      } else {
        // 3.7.2. Otherwise: set needs grouping to true if next part's name[0] is an ASCII
        // digit.
        needs_grouping = !next_part->name.empty() && ascii::is_digit(next_part->name[0]);
      }
    }
    // 3.8. If all of the following are true: needs grouping is false; part's prefix is the
    // empty string; previous part is not null; previous part's type is "fixed-text"; previous
    // part's value's last code point is options's prefix code point; then set needs grouping
    // to true.
    if (!needs_grouping && part.prefix.empty() && previous_part != nullptr &&
        previous_part->type == PartType::FixedText && !previous_part->value.empty() &&
        !options.prefix_code_point.empty() &&
        previous_part->value.back() == options.prefix_code_point[0]) {
      needs_grouping = true;
    }
    // 3.9. Assert: part's name is not the empty string or null.
    // 3.10. If needs grouping is true, then append "{" to the end of result.
    if (needs_grouping) result += '{';
    // 3.11. Append the result of running escape a pattern string given part's prefix to the
    // end of result.
    result += escape_pattern_string(part.prefix);
    // 3.12. If custom name is true: append ":" and part's name.
    if (custom_name) {
      result += ':';
      result += part.name;
    }
    if (part.type == PartType::Regexp) {
      // 3.13. If part's type is "regexp" then append "(", part's value, ")".
      result += '(';
      result += part.value;
      result += ')';
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      // 3.14. Otherwise if part's type is "segment-wildcard" and custom name is false: append
      // "(", the segment wildcard regexp, ")".
      result += '(';
      result += generate_segment_wildcard_regexp(options);
      result += ')';
    } else if (part.type == PartType::FullWildcard) {
      // 3.15. Otherwise if part's type is "full-wildcard":
      // 3.15.1. If custom name is false and one of the following is true: previous part is
      // null; previous part's type is "fixed-text"; previous part's modifier is not "none";
      // needs grouping is true; part's prefix is not the empty string; then append "*".
      if (!custom_name && (previous_part == nullptr || previous_part->type == PartType::FixedText ||
                           previous_part->modifier != PartModifier::None || needs_grouping ||
                           !part.prefix.empty())) {
        result += '*';
      } else {
        // 3.15.2. Otherwise: append "(", full wildcard regexp value, ")".
        result += '(';
        result += kFullWildcardRegexpValue;
        result += ')';
      }
    }
    // 3.16. If all of the following are true: part's type is "segment-wildcard"; custom name
    // is true; part's suffix is not the empty string; the result of running is a valid name
    // code point given part's suffix's first code point and the boolean false is true; then
    // append U+005C (\) to the end of result.
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false)) {
      result += '\\';
    }
    // 3.17. Append the result of running escape a pattern string given part's suffix to the end
    // of result.
    result += escape_pattern_string(part.suffix);
    // 3.18. If needs grouping is true, then append "}" to the end of result.
    if (needs_grouping) result += '}';
    // 3.19. Append the result of running convert a modifier to a string given part's modifier
    // to the end of result.
    result += modifier_to_string(part.modifier);
  }
  // 4. Return result.
  return result;
}

}  // namespace halverd::support::urlpattern
