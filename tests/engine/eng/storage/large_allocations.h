// Counts the large requests the calling thread makes through operator new, so
// that a test can show that a reader refuses a count before it allocates for
// it. The test program replaces the global operator new and delete (plain
// malloc and free underneath) to do the counting.
#pragma once

#include <cstddef>

namespace kelm::test {

// Requests of at least this many bytes count as large.
constexpr std::size_t kLargeAllocationBytes = 256 * 1024;

// Large requests made by the calling thread so far.
std::size_t largeAllocations();

} // namespace kelm::test
