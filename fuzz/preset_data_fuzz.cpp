// The plug-in preset text archive: a preset that reads is written again and
// must read back.
#include <sstream>

#include "Preset/PresetData.h"
#include "fuzz/fuzz_support.h"

using namespace Norvak::JuceNorvakLib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PresetData preset;
    try {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        DeserializePresetData(preset, in);
    } catch (const std::exception&) {
        return 0;
    }
    std::stringstream written;
    SerializePresetData(written, preset);
    PresetData back;
    try {
        DeserializePresetData(back, written);
    } catch (const std::exception&) {
        kelm::fuzzing::require(false, "a written preset does not read back");
    }
    return 0;
}
