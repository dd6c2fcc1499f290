#pragma once

// Shell-style wildcard patterns, as window and webview labels are matched against:
//   *       any run of characters, the empty run included
//   ?       exactly one character
//   [abc]   one character of the class; ranges as in [a-z0-9]; [!...] for the complement;
//           a "]" right after "[" or "[!" is a member, and so is a "-" first or last
// Every other character, "\" included, matches itself; [*], [?] and [[] match those characters.
// Characters are Unicode code points of the UTF-8 text, and matching is case-sensitive.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace halverd::support {

class Wildcard {
 public:
  // Fails on a class without its closing "]", a range whose ends are out of order, or text that
  // is not UTF-8.
  static Result<Wildcard> parse(std::string_view pattern);

  // Whether the whole of `text` matches. Allocates nothing.
  bool matches(std::string_view text) const {
    return literal_ ? text == source_ : matches_tokens(text);
  }

  const std::string& source() const { return source_; }

 private:
  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Token {
    enum class Kind : std::uint8_t { Literal, AnyOne, AnyRun, Class, NegatedClass };
    Kind kind;
    char32_t literal = 0;
    // Into ranges_, for the two class kinds.
    std::uint32_t ranges_begin = 0;
    std::uint32_t ranges_end = 0;
  };

  explicit Wildcard(std::string source) : source_(std::move(source)) {}
  bool matches_tokens(std::string_view text) const;
  bool token_matches(const Token& token, char32_t c) const;

  std::string source_;
  // No wildcard character at all: the pattern is compared as a plain string.
  bool literal_ = true;
  std::vector<Token> tokens_;
  std::vector<Range> ranges_;
};

}  // namespace halverd::support
