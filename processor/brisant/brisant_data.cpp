#include "processor/brisant/brisant_data.h"

#include <algorithm>
#include <iterator>

// The banks bank_data.S embeds, one after the other.
extern "C" const std::uint8_t norvak_bank_concert_grand[], norvak_bank_medium_grand[], norvak_bank_upright[],
    norvak_bank_end[];

namespace Norvak::Processor::Data {

namespace {
// The chunks and tables norvak-product-data writes from tools/product-data/pianos.txt.
#include "brisant_product_data.inc"
} // namespace

const Chunk* engineBlobs(int* count)
{
    static const Chunk blobs[] = {
        {norvak_bank_concert_grand, std::size_t(norvak_bank_medium_grand - norvak_bank_concert_grand)},
        {norvak_bank_medium_grand, std::size_t(norvak_bank_upright - norvak_bank_medium_grand)},
        {norvak_bank_upright, std::size_t(norvak_bank_end - norvak_bank_upright)},
    };
    *count = int(std::size(blobs));
    return blobs;
}

Chunk modelChunk(int model)
{
    if (model < 0 || model >= int(std::size(kModelChunks))) return {};
    return kModelChunks[model];
}

Chunk setupChunk(int model, int setup)
{
    if (model < 0 || model >= int(std::size(kModelChunks))) return {};
    if (setup < 0 || setup >= (model > 10 ? kUprightSetups : kGrandSetups)) return {};
    return kSetupChunks[model][setup];
}

void mixerPreset(bool upright, int setup, int mic, float out[4])
{
    const int setups = upright ? kUprightSetups : kGrandSetups;
    for (int i = 0; i < 4; ++i) out[i] = 0.0f;
    if (setup < 0 || setup >= setups || mic < 0 || mic >= 4) return;
    const float* v = upright ? kUprightMixer[setup][mic] : kGrandMixer[setup][mic];
    std::copy(v, v + 4, out);
}

float micPosition(bool upright, int setup, int k)
{
    const int setups = upright ? kUprightSetups : kGrandSetups;
    if (setup < 0 || setup >= setups || k < 0 || k >= 20) return 0.0f;
    // One table or the other, indexed apart: GCC 12 with the address and
    // undefined-behaviour checks at -O1 drops the indices of the second table when
    // both are indexed through one conditional expression.
    return upright ? kUprightPositions[setup][k / 5][k % 5] : kGrandPositions[setup][k / 5][k % 5];
}

} // namespace Norvak::Processor::Data
