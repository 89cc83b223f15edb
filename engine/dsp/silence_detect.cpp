/*
 * Tracks when audio has gone quiet, fades blocks out and meters their level. The detector counts
 * frames across calls until silence has lasted long enough. Both fades turn a drop in dB into a
 * per-frame factor and hand it to applyGainRamp(), which carries the gain from one block to the
 * next. Their state lives between calls, so blocks must arrive in playing order.
 */
#include "dsp/silence_detect.h"

#include <algorithm>
#include <cmath>

#include <xmmintrin.h>

#include "bas/error.h"
#include "dsp/samples_chunk.h"

namespace kelm {

bool SilenceDetector::setup(float thresholdDb, float sampleRate)
{
    if (!KELM_CHECK(thresholdDb < 0.0f)) return false;
    // Silence must last 20 ms, and at least 64 frames: 48000 Hz gives 960, which blocks of 128
    // reach on the eighth quiet one.
    hold = std::max(uint32_t(std::floor(0.02 * sampleRate + 0.5)), 64u);
    threshold = std::pow(10.0f, thresholdDb / 20.0f);
    count = 0;
    return true;
}

bool SilenceDetector::update(const SamplesChunk& block)
{
    count = block.isBelow(threshold) ? count + block.frames : 0;
    return count >= hold;
}

bool SilenceDetector::update(const SamplesChunk& a, const SamplesChunk& b)
{
    count = (a.isBelow(threshold) && b.isBelow(threshold)) ? count + a.frames : 0;
    return count >= hold;
}

// Multiplies frame k by gain * step^k. Each channel of each block starts from the same gain, so
// the gain advances once per call, not once per block; the blocks should be equally long. Gain 1
// and step 0.5 over 16 frames leave 1/65536. All lengths are checked first, so a refusal changes
// nothing.
bool applyGainRamp(float& gain, float step, SamplesChunk* const* blocks, int count)
{
    for (int i = 0; i < count; ++i)
        if (!KELM_CHECK(blocks[i]->frames % 16 == 0)) return false;
    // A gain of 0 stays 0, as it is only ever multiplied here. A step of 0 lets frame 0 through at
    // the current gain and silences the rest.
    if (gain < 1e-10f) gain = 0.0f;
    if (step < 1e-5f) step = 0.0f;
    const float s2 = step * step, s4 = s2 * s2;
    float end = gain;
    for (int i = 0; i < count; ++i) {
        SamplesChunk& b = *blocks[i];
        for (uint32_t c = 0; c < b.channels; ++c) {
            // Four gains side by side, each stepping by s4 every four frames, held
            // in a register across the stores to the block.
            float* p = b.channel(c);
            __m128 v = _mm_setr_ps(gain, gain * step, gain * s2, gain * s2 * step);
            const __m128 v4 = _mm_set1_ps(s4);
            for (uint32_t k = 0; k < b.frames; k += 4) {
                _mm_storeu_ps(p + k, _mm_mul_ps(_mm_loadu_ps(p + k), v));
                v = _mm_mul_ps(v, v4);
            }
            end = _mm_cvtss_f32(v);
        }
    }
    gain = end;
    return true;
}

void NoteFade::reset()
{
    running = computed = false;
    gain = 1.0f;
    floor = 1e-10f;
    decayTerm = 0.0f;
    time = 100.0f;
}

void NoteFade::set(float decay, float seconds)
{
    if (decay == decayTerm && seconds == time) return;
    decayTerm = decay;
    time = seconds;
    computed = false;
}

void NoteFade::compute()
{
    if (!running || computed) return;
    // d is the drop in dB still to be made over time seconds, and step spreads it evenly, so that
    // many frames take a gain of 1 down to floor. With time 2 and decayTerm 1, d is about 72.6;
    // once the product uses up the 90, d is 0 and step 1.
    const float d = std::max(90.0f - time * decayTerm * 8.685889f, 0.0f);
    const float exponent = -d / (time * sampleRate) / 20.0f;
    float s = exponent == 0.0f ? 1.0f : std::pow(10.0f, exponent);
    if (!KELM_CHECK(s <= 1.0f)) s = 1.0f;
    step = s;
    floor = std::pow(10.0f, -d / 20.0f);
    computed = true;
}

void NoteFade::applyTo(SamplesChunk& block)
{
    compute();
    SamplesChunk* blocks[1] = {&block};
    if (running || gain != 1.0f) applyGainRamp(gain, step, blocks, 1);
}

void NoteFade::applyTo(SamplesChunk& a, SamplesChunk& b)
{
    compute();
    SamplesChunk* blocks[2] = {&a, &b};
    if (running || gain != 1.0f) applyGainRamp(gain, step, blocks, 2);
}

void RestrikeFade::prepare(float sampleRate, float strengthDb)
{
    length = uint32_t(std::ceil(0.05 * sampleRate));
    strength = strengthDb;
    gain = 1.0f;
    step = 0.0f;
    running = false;
    count = 0;
}

void RestrikeFade::start(float depth)
{
    // A start during a running fade is ignored. The gain is not reset here, so a later start fades
    // further down from the held gain until prepare() restores 1.
    if (running) return;
    running = true;
    count = 0;
    const float exponent = -(std::max(depth, 1e-6f) * strength / float(std::max(length, 1u))) / 20.0f;
    step = exponent == 0.0f ? 1.0f : std::pow(10.0f, exponent);
}

void RestrikeFade::applyTo(SamplesChunk& block)
{
    SamplesChunk* blocks[1] = {&block};
    if (running) {
        applyGainRamp(gain, step, blocks, 1);
        count += block.frames;
        // The fade ends on a block boundary past length: 2400 frames in blocks of 128 stop after
        // 19 blocks, at 2432. The gain reached is then held by the branch below.
        if (count > length) running = false;
    } else if (gain != 1.0f) {
        block.samples.scale(gain);
    }
}

void LevelMeter::update(const SamplesChunk& a, const SamplesChunk& b)
{
    if (countdown > 0) {
        --countdown;
        return;
    }
    // After a measurement 16 calls are skipped, so one call in 17 does the work.
    countdown = 16;
    const float v = std::sqrt((a.energy() + b.energy()) / float(std::max(a.frames, 1u)));
    // NaN fails the comparison as well, so it is stored as 1 like an excessive level.
    value = KELM_CHECK(v < 10000.0f) ? v : 1.0f;
}

} // namespace kelm
