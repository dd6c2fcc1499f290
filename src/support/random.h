#pragma once

#include <cstdint>
#include <span>

#include "support/result.h"

namespace halverd::support {

// Fills the buffer from the operating system's entropy source (getentropy).
Result<void> fill_random(std::span<std::uint8_t> out);

// Four random bytes in native byte order; aborts the process if the entropy source fails, which
// only a broken system does after start-up has drawn the invoke key.
std::uint32_t random_u32();

}  // namespace halverd::support
