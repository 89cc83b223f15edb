#include "processor/brisant/brisant_data.h"

namespace Norvak::Processor::Data {

// No authored instrument data yet: every table is empty.

const Chunk* engineBlobs(int* count)
{
    *count = 0;
    return nullptr;
}

Chunk modelChunk(int) { return {}; }

Chunk setupChunk(bool, int) { return {}; }

void mixerPreset(bool, int, int, float out[4])
{
    for (int i = 0; i < 4; ++i) out[i] = 0.0f;
}

float micPosition(bool, int, int) { return 0.0f; }

} // namespace Norvak::Processor::Data
