// "log.conf" files: their lines are parsed and their thresholds applied.
#include "Log.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Norvak::CLog::GetInstance()->ParseConfigurationFile(kelm::fuzzing::inputAsFile(data, size));
    return 0;
}
