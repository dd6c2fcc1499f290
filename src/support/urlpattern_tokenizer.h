#pragma once

// The tokenizer of the WHATWG URLPattern Standard.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace halverd::support::urlpattern {

enum class TokenType {
  Open,           // "{"
  Close,          // "}"
  Regexp,         // "(...)"
  Name,           // ":name"
  Char,           // any other code point
  EscapedChar,    // "\x"
  OtherModifier,  // "?" or "+"
  Asterisk,       // "*"
  End,
  InvalidChar,  // only under the lenient policy
};

struct Token {
  TokenType type = TokenType::InvalidChar;
  std::size_t index = 0;  // code point index of the token in the input
  std::string value;      // UTF-8
};

enum class TokenizePolicy { Strict, Lenient };

// Tokenize: input is a sequence of code points. Under the strict policy a malformed regexp
// group, name or escape is an error; under the lenient one it becomes an invalid-char token.
Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy);

// Is a valid name code point: an identifier start (first) or part code point as ECMAScript
// defines them.
bool is_valid_name_code_point(char32_t code_point, bool first);

}  // namespace halverd::support::urlpattern
