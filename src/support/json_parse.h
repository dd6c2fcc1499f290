#pragma once

// The one way JSON text from a page becomes a value. The JSON library copies, renders and
// converts values recursively, so text nested deeper than the stack can take would crash the
// process on its first copy: nesting is bounded before the library sees the text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace halverd::support::json {

// Arrays and objects inside one another, counted from the outermost.
inline constexpr std::size_t kMaxDepth = 128;

// How deep the text's arrays and objects nest, with strings skipped; stops counting at
// `max_depth + 1`. One pass over the bytes, nothing else.
std::size_t nesting_depth(std::string_view text, std::size_t max_depth = kMaxDepth);

// What a parsed value takes in memory, roughly: its nodes, strings, keys and containers.
inline constexpr std::size_t kNoMemoryBound = SIZE_MAX;

// The value of the text. Fails with "the JSON text is nested more than 128 levels deep" when its
// nesting exceeds `max_depth`, with "the JSON value would take more than {} bytes of memory" once
// the tree being built passes `max_memory` (many small values take several times their text),
// and with the JSON library's message when it does not parse. Strings are moved into the tree,
// never copied, so that a large one is held once.
Result<Json> parse_bounded(std::string_view text, std::size_t max_depth = kMaxDepth,
                           std::size_t max_memory = kNoMemoryBound);

}  // namespace halverd::support::json
