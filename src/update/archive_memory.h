#pragma once

// Memory for a whole release archive. The signature check reads every byte of it and the
// extractor reads it again; through 4 KiB pages that is a TLB miss every page, which under a
// hypervisor's nested paging made hashing a 100 MiB archive about 1.2x slower than minisign's
// read-a-chunk-then-hash loop. Asked for transparent huge pages (where the system gives them on
// request), the same reads cost what minisign's do.

#include <cstdint>
#include <vector>

namespace halverd::update {

// Marks the 2 MiB blocks inside the buffer's capacity for transparent huge pages. A hint: a
// system without them, or that refuses, leaves the memory as it was.
void advise_huge_pages(const std::vector<std::uint8_t>& buffer);

}  // namespace halverd::update
