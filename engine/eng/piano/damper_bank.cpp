/*
 * Rings a small bank of decaying resonators once the key is released. init() provides the storage,
 * setup() fills the set from the note's model, start() scales it to what is left of the strike and
 * arms the generator, and render() feeds in one impulse and adds the result to the noise. The
 * enabled flag tells that setup() produced a set, and running that start() has armed it.
 */
#include "eng/piano/damper_bank.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "bas/env.h"
#include "bas/error.h"

namespace kelm {

namespace {
// 90 dB as the natural logarithm of an amplitude ratio: 4.5 x ln 10 = 10.36.
constexpr float kNinetyDbNepers = 10.36f;
} // namespace

// The block part is rounded up to a multiple of four floats: a maxBlock of 250 gives 256 + 252 =
// 508.
size_t DamperBank::memoryFloats(uint32_t maxBlock) { return 4 * size_t(kModes) + (size_t(maxBlock) + 3) / 4 * 4; }

void DamperBank::init(uint32_t maxBlock, float* memory)
{
    generator.createKernel(2);
    if (memory == nullptr) {
        set.reserve(kModes);
        block = SamplesChunk(1, maxBlock);
        return;
    }
    SimdVector* arrays[] = {&set.frequencies, &set.decays, &set.amplitudes, &set.phases};
    for (size_t i = 0; i < 4; ++i) {
        arrays[i]->borrow(kModes, memory + i * kModes);
        arrays[i]->resize(0);
    }
    block.attach(1, maxBlock, memory + 4 * kModes);
}

bool DamperBank::setup(const DamperBankModel& m, bool bowed, const PartialSet& shared, float velocityResponse,
    uint32_t stringRows, uint32_t extraRows)
{
    running = false;
    enabled = false;
    sampleRate = m.sampleRate;
    squaredFade = m.squaredFade;
    blockLength = std::min(m.blockLength, block.frames);
    // A bowed note leaves the set disabled, so finished() is true at once.
    if (bowed) return true;
    const uint32_t strings = shared.stringCount;
    if (m.typeIs1or5 && extraRows > 0 && strings > 0) {
        uint32_t rows = extraRows;
        if (size_t(rows) * strings > kModes) {
            static std::atomic<bool> warned{false};
            if (!warned.exchange(true))
                warning("763D", "damper modes: %u strings x %u rows do not fit", unsigned(strings), unsigned(rows));
            rows = std::min<uint32_t>(4, kModes / strings);
        }
        if (!KELM_CHECK(stringRows + rows <= shared.partialCount && m.timeFactor * m.dampingTime > 0.0f))
            return false;
        set.resize(strings, rows);
        // Added to a mode's own decay, this takes off a further 90 dB within timeFactor x
        // dampingTime seconds: 0.5 s gives 20.72 per second.
        const float extraDecay = kNinetyDbNepers / (m.timeFactor * m.dampingTime);
        for (uint32_t i = 0; i < rows; ++i)
            for (uint32_t s = 0; s < strings; ++s) {
                const size_t from = size_t(stringRows + i) * strings + s, to = size_t(i) * strings + s;
                set.frequencies[to] = shared.frequencies[from] * m.frequencyScale;
                set.decays[to] = shared.decays[from] + extraDecay;
                set.amplitudes[to] = shared.amplitudes[from];
                set.phases[to] = shared.phases[from];
            }
        fadePeriods = m.position * (1.0f / 70.0f);
        gain = m.damperNoiseLevel * m.noteGain * velocityResponse * std::exp(-m.hammerTineNoise);
        firstDecay = shared.decays.size ? shared.decays[0] : 0.0f;
        enabled = true;
    } else if (m.typeIs3WithPickups) {
        const float f = m.frequencyScale * 1000.0f;
        if (!KELM_CHECK(f > 0.0f && m.timeFactor > 0.0f)) return false;
        set.resize(1, 1);
        set.frequencies[0] = f;
        // The decay grows in proportion to f: 1125 at 1000 Hz with a time factor of 1.
        set.decays[0] = 90.0f / (m.timeFactor * 80.0f / f);
        set.amplitudes[0] = 1.0f;
        set.phases[0] = 0.0f;
        fadePeriods = m.position * (1.0f / 105.0f);
        gain = m.damperNoiseLevel * m.noteGain * velocityResponse;
        firstDecay = shared.decays.size ? shared.decays[0] * 0.5f : 0.0f;
        enabled = true;
    }
    return true;
}

void DamperBank::start(uint32_t framesRendered, Arena& arena)
{
    // The amplitudes are scaled in place below, so a repeated call on a running set must not get
    // through.
    if (!enabled || running) return;
    // What the note's own decay has left of the strike by now.
    const float k = std::exp(-(float(framesRendered) / sampleRate) * firstDecay) * gain;
    for (size_t i = 0; i < size_t(set.partialCount) * set.stringCount; ++i) set.amplitudes[i] *= k;
    running = generator.setup(sampleRate, 0, fadePeriods, squaredFade, blockLength, 0, 2, set, arena);
}

void DamperBank::render(float* noiseOut, uint32_t frames)
{
    if (!running || generator.activeModes() == 0 || !KELM_CHECK(frames == blockLength)) return;
    if (!KELM_CHECK(frames <= block.frames)) return;
    SamplesChunk view;
    view.attach(1, frames, block.samples.data);
    std::fill(view.samples.data, view.samples.data + frames, 0.0f);
    // The single impulse sets the modes ringing; later blocks go in as zeros and carry only their
    // decay.
    if (generator.samplesRendered == 0) view.samples[0] = 1.0f;
    generator.processInPlace(view);
    for (uint32_t i = 0; i < frames; ++i) noiseOut[i] += view.samples[i];
}

// An enabled set that waits for start() counts as unfinished, because its modes have yet to sound.
bool DamperBank::finished() const { return !enabled || (running && generator.activeModes() == 0); }

} // namespace kelm
