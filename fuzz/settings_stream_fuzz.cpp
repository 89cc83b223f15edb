// Settings streams and FXP files: a stream that reads is written again and must
// read back. Inputs that start with "CcnK" go to the FXP reader.
#include <cstring>

#include "eng/presets/presets.h"
#include "fuzz/fuzz_support.h"

using namespace kelm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Preset preset;
    preset.reset(2, kPartWhole);
    std::string error;
    if (size >= 4 && std::memcmp(data, "CcnK", 4) == 0) {
        if (!preset.setFile(FsPath("/presets/Fuzz.fxp", true)))
            return 0;
        MemUStream in(data, size);
        if (!preset.readFxp(in, error))
            return 0;
    } else if (!readSettingsStream(preset, data, size, true, error)) {
        return 0;
    }
    std::vector<uint8_t> written;
    if (!writeSettingsStream(preset, true, written, error))
        return 0;
    Preset back;
    back.reset(2, kPartWhole);
    fuzzing::require(readSettingsStream(back, written.data(), written.size(), true, error),
        "a written settings stream does not read back");
    return 0;
}
