// Written by hand: fnmatch(3) would do, but it reads multibyte text by the process locale, which
// the toolkit sets from the environment, so "?" would match a byte under one locale and a
// character under another. Labels must match the same way everywhere.
#include "support/wildcard.h"

#include <fmt/format.h>

#include "support/utf8.h"

namespace halverd::support {
namespace {

// One code point from `text` at `pos`, advancing `pos`. A byte that does not start a well-formed
// sequence reads as U+FFFD and advances by one, so every text has a definite length.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  }
  if (length == 0 || pos + length > text.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    value = (value << 6) | (byte(pos + i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += length;
  return value;
}

std::string printable(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

}  // namespace

Result<Wildcard> Wildcard::parse(std::string_view pattern) {
  if (!is_valid_utf8(pattern)) {
    return fail(fmt::format("wildcard pattern `{}` is not valid UTF-8", utf8_lossy(pattern)));
  }
  Wildcard out{std::string(pattern)};
  const std::u32string chars = utf8_to_code_points(pattern);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == U'*') {
      // A run of stars is one star.
      if (out.tokens_.empty() || out.tokens_.back().kind != Token::Kind::AnyRun) {
        out.tokens_.push_back({.kind = Token::Kind::AnyRun});
      }
      out.literal_ = false;
      continue;
    }
    if (c == U'?') {
      out.tokens_.push_back({.kind = Token::Kind::AnyOne});
      out.literal_ = false;
      continue;
    }
    if (c != U'[') {
      out.tokens_.push_back({.kind = Token::Kind::Literal, .literal = c});
      continue;
    }
    std::size_t j = i + 1;
    const bool negated = j < chars.size() && chars[j] == U'!';
    if (negated) ++j;
    const auto begin = static_cast<std::uint32_t>(out.ranges_.size());
    const std::size_t first = j;
    for (; j < chars.size() && (chars[j] != U']' || j == first); ++j) {
      const bool range = j + 2 < chars.size() && chars[j + 1] == U'-' && chars[j + 2] != U']';
      if (!range) {
        out.ranges_.push_back({chars[j], chars[j]});
        continue;
      }
      if (chars[j] > chars[j + 2]) {
        return fail(fmt::format("wildcard pattern `{}` has the range `{}-{}` out of order", pattern,
                                printable(chars[j]), printable(chars[j + 2])));
      }
      out.ranges_.push_back({chars[j], chars[j + 2]});
      j += 2;
    }
    if (j >= chars.size()) {
      return fail(fmt::format("wildcard pattern `{}` has a `[` without its closing `]`", pattern));
    }
    out.tokens_.push_back({.kind = negated ? Token::Kind::NegatedClass : Token::Kind::Class,
                           .ranges_begin = begin,
                           .ranges_end = static_cast<std::uint32_t>(out.ranges_.size())});
    out.literal_ = false;
    i = j;
  }
  return out;
}

bool Wildcard::token_matches(const Token& token, char32_t c) const {
  switch (token.kind) {
    case Token::Kind::Literal:
      return token.literal == c;
    case Token::Kind::AnyOne:
      return true;
    case Token::Kind::AnyRun:
      return false;
    case Token::Kind::Class:
    case Token::Kind::NegatedClass: {
      bool in = false;
      for (std::uint32_t r = token.ranges_begin; r < token.ranges_end && !in; ++r) {
        in = ranges_[r].first <= c && c <= ranges_[r].last;
      }
      return in != (token.kind == Token::Kind::NegatedClass);
    }
  }
  return false;
}

bool Wildcard::matches_tokens(std::string_view text) const {
  // Every token but the star stands for exactly one character, so the last star seen is the
  // only place to backtrack to: let it take one more character and retry from there.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t token = 0;
  std::size_t pos = 0;
  std::size_t star_token = kNone;
  std::size_t star_pos = 0;
  while (pos < text.size()) {
    if (token < tokens_.size() && tokens_[token].kind == Token::Kind::AnyRun) {
      star_token = token++;
      star_pos = pos;
      continue;
    }
    std::size_t next = pos;
    const char32_t c = next_code_point(text, next);
    if (token < tokens_.size() && token_matches(tokens_[token], c)) {
      ++token;
      pos = next;
      continue;
    }
    if (star_token == kNone) return false;
    token = star_token + 1;
    next_code_point(text, star_pos);
    pos = star_pos;
  }
  while (token < tokens_.size() && tokens_[token].kind == Token::Kind::AnyRun) ++token;
  return token == tokens_.size();
}

}  // namespace halverd::support
