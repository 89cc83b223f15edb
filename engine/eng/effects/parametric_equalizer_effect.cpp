/*
 * Filters each block in place through three sections described by the slot values. prepareData has
 * bandsFor turn the slot into a checked band list and sets up a new equaliser from it; adoptData
 * carries over the running filter state before process switches to that equaliser.
 */
#include "eng/effects/parametric_equalizer_effect.h"

#include <algorithm>
#include <cmath>

#include "dsp/samples_chunk.h"

namespace kelm {

ParametricEqualizer::BandList ParametricEqualizerEffect::bandsFor(const EffectSlotParams& slot, float sampleRate)
{
    // Slot i, or the fallback when the stored list is short or the value is not
    // finite.
    auto value = [&slot](size_t i, float fallback) {
        const float v = i < slot.params.size() ? slot.params[i] : fallback;
        return std::isfinite(v) ? v : fallback;
    };
    ParametricEqualizer::BandList list;
    list.masterGain = 1.0f;
    for (int32_t b = 0; b < kBandCount; ++b) {
        // Slot 0 belongs to no band; band 2, for instance, reads slots 9 to 12.
        const size_t at = size_t(4 * b);
        ParametricEqualizer::Band band;
        // Keeps the frequency below half the rate: at 48 kHz the limit is 22800 Hz.
        band.frequency = std::min(0.475f * sampleRate, std::max(value(at + 1, 1000.0f), 0.0f));
        band.gainDb = value(at + 2, 0.0f);
        band.q = std::clamp(value(at + 3, 0.70710677f), 0.01f, 100.0f);
        const float shape = std::floor(value(at + 4, 0.0f) + 0.5f);
        // The range is tested on the float, since converting one that does not fit an int32_t is
        // undefined. A shape of 2.6 becomes 3, and 9 becomes 0.
        band.type = shape >= 0.0f && shape <= float(SectionType::AllPass) ? int32_t(shape) : 0;
        list.bands.push_back(band);
    }
    return list;
}

bool ParametricEqualizerEffect::prepareData(AudioEffect::Data& base, const Param&, const EffectSlotParams& slot,
    const EffectUpdateContext&)
{
    auto& data = static_cast<Data&>(base);
    const ParametricEqualizer::BandList list = bandsFor(slot, data.sampleRate);
    data.eq.setup({&list, 1}, data.sampleRate, uint32_t(data.channelCount));
    return true;
}

void ParametricEqualizerEffect::adoptData()
{
    const auto [next, prev] = adoptingData<Data>();
    if (prev) next->eq.takeStateFrom(const_cast<Data*>(prev)->eq, true);
    current_ = next;
}

void ParametricEqualizerEffect::process(SamplesChunk& block, const EffectRenderContext&)
{
    // Until a first Data is adopted, the block passes through unchanged.
    if (current_) current_->eq.process(block);
}

void ParametricEqualizerEffect::reset()
{
    if (current_) current_->eq.clearState();
}

} // namespace kelm
