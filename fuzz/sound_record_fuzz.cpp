// Whole-sound records of every version, read, written in the current layout and
// read back.
#include "eng/storage/param_io.h"
#include "fuzz/record_roundtrip.h"

using namespace kelm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::readWriteReread<AllUserParams>(
        data, size, [](Archive& ar, AllUserParams& p) { serialize(ar, p); }, "sound record");
    return 0;
}
