// Whole pages of memory straight from the system, for buffers that are set up
// once and then used where a page fault would hurt.
#pragma once

#include <cstddef>

namespace plat {

// Fresh zero pages for `bytes` bytes (at least one), page aligned and made present
// in one call: the pages are in memory before the first touch, so using them takes
// no page fault, and setting up many of them costs far less than a fault per page.
// Null when refused. Give them back with FreePages and the same byte count.
void* AllocatePages(std::size_t bytes);
void FreePages(void* address, std::size_t bytes);

} // namespace plat
