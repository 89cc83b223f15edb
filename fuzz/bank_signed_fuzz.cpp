// Bank bodies behind a valid signature: the input is signed with the build's
// key before it is loaded, so every input reaches the body's readers.
#include "eng/storage/instrument_bank.h"
#include "fuzz/bank_key.h"

using namespace kelm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bank(data, data + size);
    std::string error;
    if (!signBankBody(bank, fuzzing::signingKey(), error))
        return 0;
    fuzzing::loadBank(bank.data(), bank.size());
    return 0;
}
