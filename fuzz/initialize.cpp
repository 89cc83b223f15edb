// Linked into every fuzz target: engine reports become findings from the first
// input on (fuzz_support.h).
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kelm::fuzzing::installFindingHook();
    return 0;
}
