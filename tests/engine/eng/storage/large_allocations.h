// Counts the large requests the calling thread makes through operator new, so
// that a test can show that a reader refuses a count before it allocates for
// it. The test program replaces the global operator new and delete (plain
// malloc and free underneath) to do the counting.
#pragma once

#include <cstddef>
#include <functional>

namespace kelm::test {

// Requests of at least this many bytes count as large.
constexpr std::size_t kLargeAllocationBytes = 256 * 1024;

// Large requests made by the calling thread so far.
std::size_t largeAllocations();

// Whether runWithinMemory can cap a child's memory in this build: not under a
// sanitizer, which reserves its own address space up front.
bool memoryCapWorks();

// Runs `task` in a forked child whose address space may grow by at most
// `extraBytes`, with internal and fatal errors reported and not aborting. True
// when the task returned true, reported no internal or fatal error and was
// not ended (an allocation past the cap fails and is reported, or throws).
bool runWithinMemory(std::size_t extraBytes, const std::function<bool()>& task);

} // namespace kelm::test
