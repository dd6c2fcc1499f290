#pragma once

// After a large payload is gone: the allocator keeps the memory its many small pieces took for
// reuse, so the process would stay that large after one big call. This hands the free pages back.

namespace halverd::support {

// Cheap when little is free; glibc only (elsewhere nothing happens).
void return_free_heap_to_system();

}  // namespace halverd::support
