/*
 * Plays a recorded noise at a note's onset. setup picks one or two samples, works out their gains
 * and designs the filter sections; render then mixes the samples into the block and runs the
 * sections over it in place. The sections carry state from block to block, so blocks have to be
 * rendered in order, once each. A refusal in setup leaves sampleA null, which render turns into
 * silence.
 */
#include "eng/piano/attack_sample_player.h"

#include <algorithm>
#include <cmath>

#include "bas/error.h"
#include "eng/piano/note_model.h"
#include "eng/piano/partial_bank.h"

namespace kelm {

namespace {
constexpr float kDbPerNeper = 8.685889638f;

// Clears state that has decayed to next to nothing, keeping the recursion out of the tiny numbers
// that many processors handle slowly.
void zeroBelow(Biquad& q, float level)
{
    for (float& v : q.state)
        if (std::fabs(v) <= level) v = 0.0f;
}
} // namespace

bool AttackSamplePlayer::setup(const ModelShared& shared, const AttackModel& m, XorShift128& random,
    float velocityResponse, float slopeB, float h, float pinchPedal, float glissandoPedal, uint32_t onsetDelay)
{
    sampleA = sampleB = nullptr;
    framesA = framesB = 0;
    gainA = gainB = 0.0f;
    sectionCount = 0;
    started = false;
    // A multiple of 4 for the block copies below, rounded up: the knock may
    // start up to three frames after the string, never before the note.
    startFrame = (onsetDelay + 3u) & ~3u;

    float position = m.curvePosition;
    if (m.choiceJitter > 0.0f) {
        // Twelve draws uniform on 0 to 1 sum to a mean of 6 with variance 1, so sum - 6 is close
        // to a normal deviate and choiceJitter acts as its standard deviation.
        float sum = 0.0f;
        for (int i = 0; i < 12; ++i) sum += uniform01(random);
        position += (sum - 6.0f) * m.choiceJitter;
    }
    LayerChoice choice;
    if (shared.layerSamples.empty() || !shared.chooseLayerSamples(position, true, choice)) return false;
    if (!KELM_CHECK(choice.a && choice.a->data)) return false;
    // render mixes both samples first and then continues with A alone, so B may not be the longer
    // one.
    if (!KELM_CHECK(!choice.b || choice.a->size >= choice.b->size)) return false;
    if (!KELM_CHECK(std::fabs(choice.weightA + choice.weightB - 1.0f) < 1e-6f)) return false;

    const float vr = velocityResponse, e = m.gainExponent;
    // Above 11 the power gives way to a straight line in vr: with e = 12 the factor falls from 2
    // at vr = 0 to 0 at vr = 1.
    const float level = e > 11.0f ? ((2.0f * vr - 1.0f) * (e - 13.0f) + 1.0f) * m.noiseDeviation
                                  : std::pow(2.0f * vr + 0.002f, e) * m.noiseDeviation;
    // Each pedal blends its factor in from 1: a pinchGain of 0.5 at half pedal gives 0.75.
    const float g = ((m.pinchGain - 1.0f) * pinchPedal + 1.0f) * ((m.softGainFactor - 1.0f) * h + 1.0f) *
        ((m.glissandoGain - 1.0f) * glissandoPedal + 1.0f) * level;

    // Filters that follow the strike's spectral slope.
    const float f0 = m.fundamental, rate = m.sampleRate, nyquist = rate / 2.0f;
    const float d = slopeB < 0.0f ? 1.0f + 1.0f / (std::pow(f0 / 1000.0f, 8.0f) + 1.0f) : 2.0f;
    const float corner = slopeB > 0.0f ? m.filterTriple[2] : m.filterTriple[0] + (m.filterTriple[1] - m.filterTriple[0]) * h;
    const float slope = f0 * m.eqSlope + slopeB * kDbPerNeper; // dB per harmonic
    const float hz = std::max(f0 * m.filterRatio, corner);
    const float i = (std::fabs((22000.0f - hz) * slope / f0 / d) - 100.0f) * m.filterSlope * -0.01f;
    // The cap at a third of the rate holds the normalised corner to at most 2/3 of Nyquist.
    const float j = std::min(std::max(hz, i), rate / 3.0f);
    const float l = std::min(std::max(std::min(rate, 44100.0f) / 2.0f - hz, 1000.0f) * slope / f0 / d, 32.0f);
    if (!KELM_CHECK(std::isfinite(l) && std::isfinite(j))) return false;
    shelfDb = l;
    designHighShelfBiquad(l, j / nyquist, sections[sectionCount++], true);
    // The steeper the fall, the lower this cutoff, though never below j: l = -200 with a
    // lowPassFrequency of 10000 asks for 5000 Hz.
    if (l < -100.0f)
        designButterworthLowpass2(std::max(m.lowPassFrequency * -100.0f / l, j) / nyquist, sections[sectionCount++], true);
    if (l > 0.0f) designHighShelfBiquad(-2.0f * l, m.shelfFrequency / nyquist, sections[sectionCount++], true);

    sampleA = static_cast<const float*>(choice.a->data);
    framesA = uint32_t(choice.a->size);
    if (choice.b && choice.b->data) {
        sampleB = static_cast<const float*>(choice.b->data);
        framesB = uint32_t(choice.b->size);
    }
    gainA = g * choice.weightA;
    gainB = sampleB ? g * choice.weightB : 0.0f;
    return true;
}

void AttackSamplePlayer::render(float* block, uint32_t frames, uint32_t position)
{
    uint32_t offset = 0, read = 0;
    if (position < startFrame) {
        std::fill(block, block + frames, 0.0f);
        if (startFrame >= position + frames) return;
        // The noise begins inside this block: with position 64, 128 frames and startFrame 100, the
        // first 36 frames stay silent and 92 remain.
        offset = startFrame - position;
    } else {
        read = position - startFrame;
    }
    const uint32_t span = frames - offset;
    started = true;
    if (!sampleA || read >= framesA) {
        std::fill(block, block + frames, 0.0f);
        return;
    }
    const uint32_t a = std::min(framesA - read, span);
    const uint32_t b = sampleB && read < framesB ? std::min(framesB - read, a) : 0;
    // Sample lengths count here too: one that is not a multiple of 4 silences the block in which
    // that sample runs out.
    if (!KELM_CHECK(read % 4 == 0 && a % 4 == 0 && b % 4 == 0 && offset % 4 == 0)) {
        std::fill(block, block + frames, 0.0f);
        return;
    }
    for (uint32_t s = 0; s < sectionCount; ++s) zeroBelow(sections[s], 1e-20f);
    if (a < span) std::fill(block + offset, block + frames, 0.0f);
    float* out = block + offset;
    const float* x = sampleA + read;
    for (uint32_t k = 0; k < b; ++k) out[k] = gainA * x[k] + gainB * sampleB[read + k];
    for (uint32_t k = b; k < a; ++k) out[k] = gainA * x[k];
    // The filters' tails after the sample's end are not rendered.
    for (uint32_t s = 0; s < sectionCount; ++s) {
        zeroBelow(sections[s], 1e-10f);
        sections[s].processBlock(out, a);
    }
}

} // namespace kelm
