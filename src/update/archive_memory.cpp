/*
 * Rounds a buffer's address range inward to whole 2 MiB blocks and passes those to the kernel as a
 * hint.
 */
#include "update/archive_memory.h"

#include <sys/mman.h>

namespace halverd::update {

void advise_huge_pages(const std::vector<std::uint8_t>& buffer) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t end = begin + buffer.capacity();
  // Five MiB starting at 0x300000 end at 0x800000, so 0x400000 to 0x800000 is advised.
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = end & ~(kHugePage - 1);
  if (first >= last) return;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): an address for the kernel, never dereferenced
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)buffer;
#endif
}

}  // namespace halverd::update
