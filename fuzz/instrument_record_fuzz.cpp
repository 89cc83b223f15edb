// Instrument records, read, written in the current layout and read back.
#include "eng/storage/instrument_data_io.h"
#include "fuzz/record_roundtrip.h"

using namespace kelm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::readWriteReread<InstrumentData>(
        data, size, [](Archive& ar, InstrumentData& d) { serialize(ar, d); }, "instrument record");
    return 0;
}
