#pragma once

// After a large payload is gone: the allocator keeps the memory its many small pieces took for
// reuse, so the process would stay that large after one big call. This hands the free pages back.

#include <cstddef>

namespace halverd::support {

// Cheap when little is free; glibc only (elsewhere nothing happens).
void return_free_heap_to_system();

// Payloads from this size on are followed by it: below, what a payload leaves free is small
// next to the rest of the heap, and walking the heap would cost a call more than it gives back.
inline constexpr std::size_t kReturnHeapAfterBytes = std::size_t{8} << 20;

}  // namespace halverd::support
