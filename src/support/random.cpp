/*
 * Draws entropy from the operating system, either into a caller's buffer with failure returned, or
 * as one integer where failure ends the process.
 */
#include "support/random.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace halverd::support {

Result<void> fill_random(std::span<std::uint8_t> out) {
  // getentropy serves at most 256 bytes per call.
  while (!out.empty()) {
    const std::size_t n = std::min<std::size_t>(out.size(), 256);
    if (getentropy(out.data(), n) != 0) return fail(std::strerror(errno));
    // Drops the filled part, so 600 bytes take calls of 256, 256 and 88.
    out = out.subspan(n);
  }
  return {};
}

std::uint32_t random_u32() {
  std::uint8_t bytes[4];
  if (auto r = fill_random(bytes); !r) {
    std::fprintf(stderr, "entropy source failed: %s\n", r.error().message.c_str());
    std::abort();
  }
  std::uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace halverd::support
