/*
 * Turns beat changes of a running transport into short synthesised clicks mixed into the output.
 * On a settings change applyModel computes both click waveforms up front, so that process only
 * reads samples. process works in two passes over a block: the first advances the transport frame
 * by frame and assigns a voice to each new beat, the second mixes the active voices. Voices keep
 * their position between calls, so a click can span several blocks.
 */
#include "eng/runtime/metronome.h"

#include <algorithm>
#include <cmath>

#include "bas/error.h"
#include "dsp/samples_chunk.h"

namespace kelm {

const MetronomeTicToc::Partial MetronomeTicToc::kNormalClick[4] = {
    {2050.0f, 96.0f, 0.0199526f},
    {2195.0f, 114.0f, 0.0177828f},
    {3500.0f, 150.0f, 0.0316228f},
    {6140.0f, 147.0f, 0.00501187f},
};

float MetronomeTicToc::volumeGain(float volumeDb)
{
    // The negated test also sends NaN to silence.
    if (!(volumeDb > -96.0f)) return 0.0f;
    if (volumeDb == 0.0f) return 1.0f;
    return std::pow(10.0f, std::min(volumeDb, 96.0f) / 20.0f);
}

SimdVector MetronomeTicToc::synthesizeClick(float rate, bool accented)
{
    // At 48000 Hz this is ceil(1088.4) = 1089 samples, so a click lasts about 22.7 ms at any rate.
    const size_t n = size_t(std::ceil(1000.0 * double(rate) / 44100.0));
    SimdVector click(n);
    click.fill(0.0f);
    for (const Partial& p : kNormalClick) {
        const double f = accented ? p.frequency * 1.6 + 1020.0 : p.frequency;
        const double decay = accented ? p.decay * 1.6 : p.decay;
        const double amplitude = accented ? p.amplitude * 1.4 : p.amplitude;
        for (size_t k = 0; k < n; ++k) {
            const double a = amplitude * std::exp(-decay * double(k) / rate);
            if (!(a > 1e-10)) break;
            click.data[k] += float(a * std::cos(2.0 * M_PI * f * double(k) / rate));
        }
    }
    return click;
}

bool MetronomeTicToc::applyModel(const MetronomeSettings& s)
{
    if (lastPayload() && s.on == last_.on && s.volumeDb == last_.volumeDb && s.hostRate == last_.hostRate &&
        s.accent == last_.accent)
        return true;
    if (!KELM_CHECK(s.hostRate > 0.0f && s.hostRate < 2e6f)) return false;
    auto* d = new Data;
    d->gain = volumeGain(s.volumeDb);
    // Without clicks to play the waveforms stay empty; process returns before it would read them.
    d->enabled = d->gain != 0.0f && s.on;
    d->hostRate = s.hostRate;
    d->accent = s.accent;
    if (d->enabled) {
        d->normal = synthesizeClick(s.hostRate, false);
        d->accented = synthesizeClick(s.hostRate, true);
    }
    last_ = s;
    return setPayload(d);
}

void MetronomeTicToc::adoptPayload()
{
    if (pendingPayload()) adopt(1);
}

uint32_t MetronomeTicToc::activeVoices() const
{
    uint32_t n = 0;
    for (const Voice& v : voices) n += v.active;
    return n;
}

bool MetronomeTicToc::process(SamplesChunk& out)
{
    const Data* d = data();
    if (!KELM_CHECK(d)) return false;
    if (!d->enabled) return true;
    if (resetPending) {
        for (Voice& v : voices) v.active = false;
        resetPending = false;
    }
    const double step = 1.0 / double(d->hostRate);
    for (uint32_t i = 0; i < out.frames; ++i) {
        transport.advance(step);
        const int32_t beat = transport.beatIndex();
        const int32_t bar = transport.barCount;
        const bool oneOne = transport.beatsPerBar == 1 && transport.beatUnit == 1;
        // In 1/1 the beat index need not change from bar to bar, so a bar count one higher also
        // marks a beat.
        if (beat != lastBeat || (oneOne && bar == lastBar + 1)) {
            // A jump into the middle of a beat starts no late click, yet the beat is still
            // recorded below.
            if (transport.beatFraction() < 0.01) {
                Voice* free = nullptr;
                for (Voice& v : voices)
                    if (!v.active) {
                        free = &v;
                        break;
                    }
                if (free) {
                    free->active = true;
                    free->accented = d->accent && beat == 0;
                    // For a beat at frame 100 the position starts at -100 and reaches 0 exactly at
                    // that frame in the mixing pass.
                    free->position = -int64_t(i);
                    free->gain = d->gain;
                } else {
                    ++droppedClicks;
                }
            }
            lastBeat = beat;
            lastBar = bar;
        }
    }
    for (Voice& v : voices) {
        if (!v.active) continue;
        const SimdVector& click = v.accented ? d->accented : d->normal;
        // Taken from the current payload, so a voice already past the end of a newly adopted,
        // shorter click just ends.
        const int64_t length = int64_t(click.size);
        for (uint32_t i = 0; i < out.frames; ++i, ++v.position) {
            if (v.position < 0) continue;
            if (v.position >= length) break;
            const float s = click.data[v.position] * v.gain;
            for (uint32_t c = 0; c < out.channels; ++c) out.channel(c)[i] += s;
        }
        if (v.position >= length) v.active = false;
    }
    return true;
}

} // namespace kelm
