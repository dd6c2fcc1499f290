#include "support/urlpattern_tokenizer.h"

#include <unicode/uchar.h>

#include "support/utf8.h"

namespace halverd::support::urlpattern {
namespace {

class Tokenizer {
 public:
  Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  Result<std::vector<Token>> run();

 private:
  // Get the next code point.
  void get_next_code_point() {
    // 1. Set tokenizer's code point to the Unicode code point in tokenizer's input at the
    // position indicated by tokenizer's next index.
    code_point_ = input_[next_index_];
    // 2. Increment tokenizer's next index by 1.
    ++next_index_;
  }

  // Seek and get the next code point.
  void seek_and_get_next_code_point(std::size_t index) {
    // 1. Set tokenizer's next index to index.
    next_index_ = index;
    // 2. Run get the next code point given tokenizer.
    get_next_code_point();
  }

  // Add a token.
  void add_token(TokenType type, std::size_t next_position, std::size_t value_position,
                 std::size_t value_length) {
    // 1. Let token be a new token.
    // 2.-4. Set its type, index and value.
    Token token{type, index_, code_points_to_utf8(input_.substr(value_position, value_length))};
    // 5. Append token to the back of tokenizer's token list.
    tokens_.push_back(std::move(token));
    // 6. Set tokenizer's index to next position.
    index_ = next_position;
  }

  // Add a token with default length.
  void add_token_with_default_length(TokenType type, std::size_t next_position,
                                     std::size_t value_position) {
    // 1. Let computed length be next position − value position.
    // 2. Run add a token given tokenizer, type, next position, value position, and computed
    // length.
    add_token(type, next_position, value_position, next_position - value_position);
  }

  // Add a token with default position and length.
  void add_token_with_default_position_and_length(TokenType type) {
    // 1. Run add a token with default length given tokenizer, type, tokenizer's next index, and
    // tokenizer's index.
    add_token_with_default_length(type, next_index_, index_);
  }

  // Process a tokenizing error. Returns false when the error must be thrown.
  [[nodiscard]] bool process_tokenizing_error(std::size_t next_position,
                                              std::size_t value_position) {
    // 1. If tokenizer's policy is "strict", then throw a TypeError.
    if (policy_ == TokenizePolicy::Strict) {
      error_position_ = value_position;
      return false;
    }
    // 2. Assert: tokenizer's policy is "lenient".
    // 3. Run add a token with default length given tokenizer, "invalid-char", next position,
    // and value position.
    add_token_with_default_length(TokenType::InvalidChar, next_position, value_position);
    return true;
  }

  Unexpected<Error> error() const {
    return fail("invalid URL pattern: unexpected character at index " +
                std::to_string(error_position_));
  }

  std::u32string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
  std::size_t error_position_ = 0;
};

bool is_ascii(char32_t code_point) {
  return code_point <= 0x7F;
}

Result<std::vector<Token>> Tokenizer::run() {
  const std::size_t length = input_.size();
  // 2. While tokenizer's index is less than tokenizer's input's code point length:
  while (index_ < length) {
    // 2.1. Run seek and get the next code point given tokenizer and tokenizer's index.
    seek_and_get_next_code_point(index_);
    // 2.2. If tokenizer's code point is U+002A (*): add an "asterisk" token; continue.
    if (code_point_ == U'*') {
      add_token_with_default_position_and_length(TokenType::Asterisk);
      continue;
    }
    // 2.3. If tokenizer's code point is U+002B (+) or U+003F (?): add an "other-modifier"
    // token; continue.
    if (code_point_ == U'+' || code_point_ == U'?') {
      add_token_with_default_position_and_length(TokenType::OtherModifier);
      continue;
    }
    // 2.4. If tokenizer's code point is U+005C (\):
    if (code_point_ == U'\\') {
      // 2.4.1. If tokenizer's index is equal to tokenizer's input's code point length − 1:
      // process a tokenizing error given tokenizer, tokenizer's next index, and tokenizer's
      // index; continue.
      if (index_ == length - 1) {
        if (!process_tokenizing_error(next_index_, index_)) return error();
        continue;
      }
      // 2.4.2. Let escaped index be tokenizer's next index.
      const std::size_t escaped_index = next_index_;
      // 2.4.3. Run get the next code point given tokenizer.
      get_next_code_point();
      // 2.4.4. Run add a token with default length given tokenizer, "escaped-char",
      // tokenizer's next index, and escaped index.
      add_token_with_default_length(TokenType::EscapedChar, next_index_, escaped_index);
      // 2.4.5. Continue.
      continue;
    }
    // 2.5. If tokenizer's code point is U+007B ({): add an "open" token; continue.
    if (code_point_ == U'{') {
      add_token_with_default_position_and_length(TokenType::Open);
      continue;
    }
    // 2.6. If tokenizer's code point is U+007D (}): add a "close" token; continue.
    if (code_point_ == U'}') {
      add_token_with_default_position_and_length(TokenType::Close);
      continue;
    }
    // 2.7. If tokenizer's code point is U+003A (:):
    if (code_point_ == U':') {
      // 2.7.1. Let name position be tokenizer's next index.
      std::size_t name_position = next_index_;
      // 2.7.2. Let name start be name position.
      const std::size_t name_start = name_position;
      // 2.7.3. While name position is less than tokenizer's input's code point length:
      while (name_position < length) {
        // 2.7.3.1. Run seek and get the next code point given tokenizer and name position.
        seek_and_get_next_code_point(name_position);
        // 2.7.3.2. Let first code point be true if name position equals name start and false
        // otherwise.
        const bool first_code_point = name_position == name_start;
        // 2.7.3.3. Let valid code point be the result of running is a valid name code point
        // given tokenizer's code point and first code point.
        // 2.7.3.4. If valid code point is false break.
        if (!is_valid_name_code_point(code_point_, first_code_point)) break;
        // 2.7.3.5. Set name position to tokenizer's next index.
        name_position = next_index_;
      }
      // 2.7.4. If name position is less than or equal to name start: process a tokenizing error
      // given tokenizer, name start, and tokenizer's index; continue.
      if (name_position <= name_start) {
        if (!process_tokenizing_error(name_start, index_)) return error();
        continue;
      }
      // 2.7.5. Run add a token with default length given tokenizer, "name", name position, and
      // name start.
      add_token_with_default_length(TokenType::Name, name_position, name_start);
      // 2.7.6. Continue.
      continue;
    }
    // 2.8. If tokenizer's code point is U+0028 (():
    if (code_point_ == U'(') {
      // 2.8.1. Let depth be 1.
      std::size_t depth = 1;
      // 2.8.2. Let regexp position be tokenizer's next index.
      std::size_t regexp_position = next_index_;
      // 2.8.3. Let regexp start be regexp position.
      const std::size_t regexp_start = regexp_position;
      // 2.8.4. Let error be false.
      bool error_seen = false;
      // 2.8.5. While regexp position is less than tokenizer's input's code point length:
      while (regexp_position < length) {
        // 2.8.5.1. Run seek and get the next code point given tokenizer and regexp position.
        seek_and_get_next_code_point(regexp_position);
        // 2.8.5.2. If the result of running is ASCII given tokenizer's code point is false:
        // process a tokenizing error given tokenizer, regexp start, and tokenizer's index; set
        // error to true; break.
        if (!is_ascii(code_point_)) {
          if (!process_tokenizing_error(regexp_start, index_)) return error();
          error_seen = true;
          break;
        }
        // 2.8.5.3. If regexp position equals regexp start and tokenizer's code point is U+003F
        // (?): process a tokenizing error given tokenizer, regexp start, and tokenizer's index;
        // set error to true; break.
        if (regexp_position == regexp_start && code_point_ == U'?') {
          if (!process_tokenizing_error(regexp_start, index_)) return error();
          error_seen = true;
          break;
        }
        // 2.8.5.4. If tokenizer's code point is U+005C (\):
        if (code_point_ == U'\\') {
          // 2.8.5.4.1. If regexp position equals tokenizer's input's code point length − 1:
          // process a tokenizing error given tokenizer, regexp start, and tokenizer's index; set
          // error to true; break.
          if (regexp_position == length - 1) {
            if (!process_tokenizing_error(regexp_start, index_)) return error();
            error_seen = true;
            break;
          }
          // 2.8.5.4.2. Run get the next code point given tokenizer.
          get_next_code_point();
          // 2.8.5.4.3. If the result of running is ASCII given tokenizer's code point is false:
          // process a tokenizing error given tokenizer, regexp start, and tokenizer's index; set
          // error to true; break.
          if (!is_ascii(code_point_)) {
            if (!process_tokenizing_error(regexp_start, index_)) return error();
            error_seen = true;
            break;
          }
          // 2.8.5.4.4. Set regexp position to tokenizer's next index.
          regexp_position = next_index_;
          // 2.8.5.4.5. Continue.
          continue;
        }
        // 2.8.5.5. If tokenizer's code point is U+0029 ()): decrement depth by 1; if depth is 0:
        // set regexp position to tokenizer's next index; break.
        if (code_point_ == U')') {
          --depth;
          if (depth == 0) {
            regexp_position = next_index_;
            break;
          }
        } else if (code_point_ == U'(') {
          // 2.8.5.6. Otherwise if tokenizer's code point is U+0028 (():
          // 2.8.5.6.1. Increment depth by 1.
          ++depth;
          // 2.8.5.6.2. If regexp position equals tokenizer's input's code point length − 1:
          // process a tokenizing error given tokenizer, regexp start, and tokenizer's index; set
          // error to true; break.
          if (regexp_position == length - 1) {
            if (!process_tokenizing_error(regexp_start, index_)) return error();
            error_seen = true;
            break;
          }
          // 2.8.5.6.3. Let temporary position be tokenizer's next index.
          const std::size_t temporary_position = next_index_;
          // 2.8.5.6.4. Run get the next code point given tokenizer.
          get_next_code_point();
          // 2.8.5.6.5. If tokenizer's code point is not U+003F (?): process a tokenizing error
          // given tokenizer, regexp start, and tokenizer's index; set error to true; break.
          if (code_point_ != U'?') {
            if (!process_tokenizing_error(regexp_start, index_)) return error();
            error_seen = true;
            break;
          }
          // 2.8.5.6.6. Set tokenizer's next index to temporary position.
          next_index_ = temporary_position;
        }
        // 2.8.5.7. Set regexp position to tokenizer's next index.
        regexp_position = next_index_;
      }
      // 2.8.6. If error is true continue.
      if (error_seen) continue;
      // 2.8.7. If depth is not zero: process a tokenizing error given tokenizer, regexp start,
      // and tokenizer's index; continue.
      if (depth != 0) {
        if (!process_tokenizing_error(regexp_start, index_)) return error();
        continue;
      }
      // 2.8.8. Let regexp length be regexp position − regexp start − 1.
      const std::size_t regexp_length = regexp_position - regexp_start - 1;
      // 2.8.9. If regexp length is zero: process a tokenizing error given tokenizer, regexp
      // start, and tokenizer's index; continue.
      if (regexp_length == 0) {
        if (!process_tokenizing_error(regexp_start, index_)) return error();
        continue;
      }
      // 2.8.10. Run add a token given tokenizer, "regexp", regexp position, regexp start, and
      // regexp length.
      add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
      // 2.8.11. Continue.
      continue;
    }
    // 2.9. Run add a token with default position and length given tokenizer and "char".
    add_token_with_default_position_and_length(TokenType::Char);
  }
  // 3. Run add a token with default length given tokenizer, "end", tokenizer's index, and
  // tokenizer's index.
  add_token_with_default_length(TokenType::End, index_, index_);
  // 4. Return tokenizer's token list.
  return std::move(tokens_);
}

}  // namespace

bool is_valid_name_code_point(char32_t code_point, bool first) {
  // 1. If first is true return the result of checking if code point is contained in the
  // IdentifierStart set of code points.
  if (first) {
    return code_point == U'$' || code_point == U'_' ||
           u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_ID_START);
  }
  // 2. Otherwise return the result of checking if code point is contained in the
  // IdentifierPart set of code points.
  return code_point == U'$' || code_point == 0x200C || code_point == 0x200D ||
         u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_ID_CONTINUE);
}

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy) {
  // 1. Let tokenizer be a new tokenizer.
  // 2. Set tokenizer's input to input.
  // 3. Set tokenizer's policy to policy.
  return Tokenizer(input, policy).run();
}

}  // namespace halverd::support::urlpattern
