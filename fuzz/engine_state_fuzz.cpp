// A state given to the engine library's entry point (with or without its
// program-file chunk header), its instruments resolved against the loaded
// bank, in both restore modes. A refused state gives one warning and leaves the
// instance's state as it was; an accepted one gives a state that is accepted
// again.
#include "fuzz/engine_instance.h"

using namespace kelm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KEPlugEngine* engine = fuzzing::engineInstance();
    const std::vector<uint8_t> before = fuzzing::engineState(engine);
    const int mode = size > 0 ? data[size - 1] & 1 : 0;
    fuzzing::resetWarnings();
    const int result = fuzzing::restoreEngineState(engine, data, size, mode);
    if (result != 0) {
        fuzzing::require(fuzzing::g_warnings == 1, "a refused state gives other than one warning");
        fuzzing::require(fuzzing::engineState(engine) == before, "a refused state changed the instance's");
        return 0;
    }
    const std::vector<uint8_t> after = fuzzing::engineState(engine);
    fuzzing::require(fuzzing::restoreEngineState(engine, after.data(), after.size(), 0) == 0,
        "a state the engine gave is refused");
    return 0;
}
