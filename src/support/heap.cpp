/*
 * Trims the glibc heap, keeping no spare space at its top; does nothing elsewhere.
 */
#include "support/heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace halverd::support {

void return_free_heap_to_system() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace halverd::support
