// Bank files as they come: the signature check and, for old add-ons, the whole
// unsigned body.
#include "eng/storage/instrument_bank.h"
#include "eng/storage/ustream_provider.h"
#include "fuzz/bank_key.h"

using namespace kelm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::loadBank(data, size);
    return 0;
}
