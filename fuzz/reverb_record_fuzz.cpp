// Reverb definition lists, read, written and read back.
#include "eng/storage/reverb_params.h"
#include "fuzz/record_roundtrip.h"

using namespace kelm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::readWriteReread<std::vector<ReverbParams>>(
        data, size, [](Archive& ar, std::vector<ReverbParams>& list) { ReverbParams::serializeList(list, ar); },
        "reverb list");
    return 0;
}
