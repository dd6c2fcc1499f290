#pragma once

// The one way JSON text from a page becomes a value. The JSON library copies, renders and
// converts values recursively, so text nested deeper than the stack can take would crash the
// process on its first copy: nesting is bounded while the text is read, by a reader that does
// not recurse itself.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace halverd::support::json {

// Arrays and objects inside one another, counted from the outermost.
inline constexpr std::size_t kMaxDepth = 128;

// What a parsed value takes in memory, roughly: its nodes, strings, keys and containers.
inline constexpr std::size_t kNoMemoryBound = SIZE_MAX;

// The value of the text. Fails with "the JSON text is nested more than 128 levels deep" when its
// nesting exceeds `max_depth`, with "the JSON value would take more than {} bytes of memory" once
// the tree being built passes `max_memory` (many small values take several times their text),
// and with the reader's message and the byte where it stopped when the text is not JSON.
Result<Json> parse_bounded(std::string_view text, std::size_t max_depth = kMaxDepth,
                           std::size_t max_memory = kNoMemoryBound);

// The same, reading the text in place: its strings are decoded where they stand and copied into
// the tree once, so that a large string is held twice at most (text and tree), and the text is
// left scrambled. For bodies the caller owns and has no more use for.
Result<Json> parse_bounded_in_place(char* text, std::size_t size, std::size_t max_depth = kMaxDepth,
                                    std::size_t max_memory = kNoMemoryBound);

}  // namespace halverd::support::json
