// The VST2 effect's state chunk: a chunk whose lengths frame it exactly splits
// into two parts inside it that join back into the same bytes; any other is
// refused and leaves the caller's parts alone.
#include "fuzz/fuzz_support.h"
#include "vst2/Vst2Chunk.h"

using namespace Norvak::WrapperLib;
namespace fuzzing = kelm::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint8_t marker = 0;
    vst2chunk::Parts parts;
    parts.component = &marker;
    if (!vst2chunk::Split(data, size, parts)) {
        fuzzing::require(parts.component == &marker && parts.componentSize == 0 && parts.controller == nullptr,
            "a refused chunk changed the parts");
        return 0;
    }
    fuzzing::require(parts.component == data + 4 && parts.controller == data + 8 + parts.componentSize &&
            parts.componentSize + parts.controllerSize + 8 == size,
        "a chunk's parts are not inside it");
    std::vector<uint8_t> joined;
    fuzzing::require(vst2chunk::Join(std::vector<uint8_t>(parts.component, parts.component + parts.componentSize),
                         std::vector<uint8_t>(parts.controller, parts.controller + parts.controllerSize), joined),
        "a chunk's parts cannot be joined again");
    fuzzing::require(joined == std::vector<uint8_t>(data, data + size), "a chunk's parts join into other bytes");
    return 0;
}
