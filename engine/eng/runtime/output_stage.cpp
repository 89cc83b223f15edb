/*
 * Turns the internal mix into the engine's output block: tone-switch filtering, routing of
 * microphones to outputs, level ramp, interpolation to the host rate and peak limiting. The four
 * stages with payloads share one pattern: applyModel checks the settings, builds a fresh Data and
 * hands it to setPayload; adoptPayload swaps it in between blocks; process then works from data().
 * Running state such as filter histories and ring positions lives in that Data, so what a swap
 * should preserve must be copied before adopt(1). A reset is only a flag, consumed at the head of
 * the next process call. OutputGain has no payload and keeps its ramp in a single scalar.
 */
#include "eng/runtime/output_stage.h"

#include <algorithm>
#include <cmath>

#include "bas/error.h"
#include "dsp/filter.h"
#include "dsp/samples_chunk.h"

namespace kelm {

// The factor is ln(10) / 20, so -60 dB gives exp(-6.9078), about 0.001, and +6 dB about 1.995.
float decibelsToGain(float db) { return db == 0.0f ? 1.0f : float(std::exp(double(db) * 0.115129255)); }

namespace {

// A one-channel view of channel c of a chunk.
SamplesChunk channelView(SamplesChunk& chunk, uint32_t c)
{
    // The view borrows the chunk's samples, so it must not outlive the chunk.
    SamplesChunk view;
    view.attach(1, chunk.frames, chunk.channel(c));
    return view;
}

bool validRatio(uint32_t up, uint32_t down)
{
    // The ratio must already be in lowest terms: 4:2 is refused although it equals 2:1.
    return (up == 1 && down == 1) || (up == 3 && down == 2) || (down == 1 && up >= 2 && up <= 5);
}

} // namespace

// ---- Mixer ---------------------------------------------------------------------

bool Mixer::buildMicrophones(const MixerSettings& s, std::vector<std::vector<float>>& gains,
    std::vector<std::vector<float>>& delays)
{
    const size_t outputs = s.outputChannels;
    // Outputs for which a microphone lists no level keep these zeros and stay silent.
    gains.assign(s.microphones.size(), std::vector<float>(outputs, 0.0f));
    delays.assign(s.microphones.size(), std::vector<float>(outputs, 0.0f));
    float smallest = INFINITY;
    for (size_t m = 0; m < s.microphones.size(); ++m) {
        const MixerSettings::Microphone& mic = s.microphones[m];
        if (!KELM_CHECK(mic.delays.size() == mic.levelsDb.size())) return false;
        for (size_t j = 0; j < outputs && j < mic.levelsDb.size(); ++j) {
            const float level = mic.levelsDb[j];
            // The comparison is also false for a NaN level, which therefore becomes silence and is
            // not refused.
            float g = level > -60.0f ? decibelsToGain(std::min(level, 32.0f)) : 0.0f;
            if (j < mic.reversePolarity.size() && mic.reversePolarity[j]) g = -g;
            const float delay = mic.delays[j];
            // A delay that is not finite refuses the settings even when its tap is silent.
            if (!KELM_CHECK(std::isfinite(g) && std::isfinite(delay))) return false;
            gains[m][j] = g;
            delays[m][j] = delay;
            // Silent taps have no say in the alignment. With sounding taps at 10 and 13 ms and a
            // silent one at 4 ms, the smallest is 10 ms and the results are 0, 3 and, after the
            // clamp below, 0 ms.
            if (g != 0.0f) smallest = std::min(smallest, delay);
        }
    }
    // With no sounding tap every delay becomes 0.
    for (size_t m = 0; m < delays.size(); ++m)
        for (size_t j = 0; j < outputs; ++j) {
            float d = std::isfinite(smallest) ? delays[m][j] - smallest : 0.0f;
            // Only a silent or unlisted tap can lie before the smallest sounding one; its gain is
            // 0, so moving it to 0 changes nothing audible and keeps the delay lines free of
            // negative times.
            if (d < 0.0f) d = 0.0f;
            delays[m][j] = d;
        }
    return true;
}

bool Mixer::applyModel(const MixerSettings& s)
{
    if (!KELM_CHECK(s.outputChannels <= kMaxOutputChannels)) return false;
    if (!KELM_CHECK(s.maxBlockLength >= 2 && s.internalRate > 0.0f)) return false;
    if (s.microphoneMode && !KELM_CHECK(s.microphones.size() == s.microphoneCount)) return false;
    // Until setPayload receives it, d belongs to this function, so the refusals below have to
    // delete it. The checks that need no payload come first.
    auto* d = new Data;
    d->outputChannels = s.outputChannels;
    d->microphoneCount = s.microphoneCount;
    d->microphoneMode = s.microphoneMode;
    d->wrap = s.wrap;
    if (s.microphoneMode) {
        if (!buildMicrophones(s, d->gains, d->delaySeconds)) {
            delete d;
            return false;
        }
        d->delays.resize(s.microphones.size());
        for (size_t m = 0; m < d->delays.size(); ++m)
            if (!d->delays[m].setDelays(s.maxBlockLength, d->delaySeconds[m], s.internalRate)) {
                delete d;
                return false;
            }
    }
    // process compares this count with the channels of the mix and skips the input ramps when they
    // differ.
    d->inputRamps.setup(s.microphoneCount, s.internalRate);
    d->outputRamps.setup(s.outputChannels, s.internalRate);
    return setPayload(d);
}

void Mixer::adoptPayload()
{
    Data* next = static_cast<Data*>(pendingPayload());
    if (!next) return;
    if (Data* old = data()) {
        // Delay lines are matched by index, so a microphone added at the end starts with its own
        // new line. Without this transfer the audio still travelling through the lines would be
        // lost at a settings change.
        if (next->microphoneMode && old->microphoneMode)
            for (size_t m = 0; m < next->delays.size() && m < old->delays.size(); ++m)
                next->delays[m].adoptFrom(old->delays[m]);
        next->outputRamps.copyState(old->outputRamps);
        // Switching between plain copy and microphone mode changes the routing at once, so both
        // sets of ramps are armed to cover the jump.
        if (next->microphoneMode != old->microphoneMode) {
            next->inputRamps.arm(-1);
            next->outputRamps.arm(-1);
        }
    }
    adopt(1);
}

bool Mixer::process(SamplesChunk& mix, SamplesChunk& out)
{
    Data* d = data();
    if (!KELM_CHECK(d)) return false;
    if (!KELM_CHECK(out.channels == d->outputChannels)) return false;
    if (!KELM_CHECK(out.frames == mix.frames)) return false;
    // The flag is cleared only after the payload and size checks pass, so a refused block leaves
    // the reset waiting for the next one.
    if (resetPending) {
        for (MultichannelDelay& line : d->delays) line.reset();
        d->inputRamps.reset();
        d->outputRamps.reset();
        resetPending = false;
    }
    if (mix.channels > 0 && mix.channels == d->inputRamps.size() && mix.frames >= 2) d->inputRamps.process(mix);
    if (d->microphoneMode) {
        if (!KELM_CHECK(mix.channels == d->delays.size())) return false;
        // Several microphones add into the same outputs, so the sum has to start from zero.
        out.clear();
        for (uint32_t m = 0; m < mix.channels; ++m) {
            SamplesChunk in = channelView(mix, m);
            d->delays[m].write(in);
            d->delays[m].process(out, true, d->gains[m].data());
        }
    } else {
        for (uint32_t b = 0; b < out.channels; ++b) {
            float* dst = out.channel(b);
            // With two mix channels and five outputs, wrap feeds the outputs from channels 0, 1,
            // 0, 1, 0; without it outputs 2 to 4 are silent.
            if (mix.channels == 0 || (!d->wrap && b >= mix.channels)) {
                // The fill runs over the whole stride, so the padding behind the last frame is
                // zero too.
                std::fill(dst, dst + out.stride, 0.0f);
                continue;
            }
            const float* src = mix.channel(b % mix.channels);
            std::copy(src, src + out.frames, dst);
        }
    }
    if (out.channels > 0 && out.frames >= 2) d->outputRamps.process(out);
    return true;
}

// ---- Peak limiter --------------------------------------------------------------

float PeakLimiter::sharpnessHz(float sharpness)
{
    if (!std::isfinite(sharpness)) sharpness = 0.0f;
    // Each step of 1 in sharpness is a decade: 0 gives about 200 Hz, 1 gives 2 kHz and 3 gives 200
    // kHz, which applyModel must clamp at ordinary host rates.
    return 200.0f * std::pow(10.0f, std::min(std::max(sharpness, 1e-6f), 3.0f));
}

void PeakLimiter::knee(float thresholdDb, float& f, float& k)
{
    if (!std::isfinite(thresholdDb)) thresholdDb = 0.0f;
    const float t = std::pow(10.0f, std::min(std::max(thresholdDb, -100.0f), 100.0f) / 20.0f);
    // The floor on t corresponds to about -23.1 dB, and lower thresholds all give the same knee.
    // It holds tp at 0.0677 or more, above the 0.0667 at which the divisor in the next line would
    // reach zero.
    const float tp = std::max(t, 0.07009129f) * 0.96605086f;
    f = (0.03394912f - tp) * 1.9321017f / (0.066745706f - tp);
    // This choice of k makes the root in gainFor equal f - 1 for a zero envelope, so silence gets
    // a gain of exactly 1 in theory. A threshold of 0 dB gives f of about 2.0026 and k of about
    // 0.0051.
    k = (f - 2.0f) * f;
}

float PeakLimiter::gainFor(float envelope, float f, float k)
{
    // For large envelopes the divisor below approaches 2 x o, which is envelope x f, so the gain
    // approaches 1 / envelope. At a 0 dB threshold an envelope of 1 gives about 0.966 and an
    // envelope of 4 about 0.25.
    const float o = std::fabs(envelope) * f * 0.5f;
    return f / (std::sqrt((o - 1.0f) * (o - 1.0f) + k) + 1.0f + o);
}

namespace {
bool sameSettings(const LimiterSettings& a, const LimiterSettings& b)
{
    // The values are compared as passed in, before any clamping: gains of 100 and 120 dB count as
    // different although both are limited to 96 dB.
    return a.on == b.on && a.hostRate == b.hostRate && a.outputChannels == b.outputChannels &&
        a.filterType == b.filterType && a.order == b.order && a.sharpness == b.sharpness &&
        a.thresholdDb == b.thresholdDb && a.gainDb == b.gainDb;
}
} // namespace

bool PeakLimiter::applyModel(const LimiterSettings& s)
{
    if (lastPayload() && sameSettings(s, last_)) return true;
    if (!KELM_CHECK(s.hostRate > 0.0f && std::isfinite(s.hostRate))) return false;
    if (!KELM_CHECK(s.order >= 1 && s.order <= 9)) return false;
    // The envelope design takes the low orders only.
    if (!KELM_CHECK(s.order <= int(kMaxOrder))) return false;
    if (!KELM_CHECK(s.filterType == kLowpass || s.filterType == kHighpass)) return false;
    if (!KELM_CHECK(s.outputChannels <= Mixer::kMaxOutputChannels)) return false;

    auto* d = new Data;
    const float gainDb = std::isfinite(s.gainDb) ? s.gainDb : 0.0f;
    d->enabled = s.on && gainDb > -200.0f;
    d->hostRate = s.hostRate;
    // The lower bound gives a factor of 1e-10 and the upper one about 63096.
    d->preGain = std::pow(10.0f, std::min(std::max(gainDb, -200.0f), 96.0f) / 20.0f);
    knee(s.thresholdDb, d->kneeF, d->kneeK);
    d->order = uint32_t(s.order);
    // Sharp settings at low host rates would put the corner at or above Nyquist,
    // where the design turns unstable.
    d->normalizedFrequency =
        std::min(2.0f * sharpnessHz(s.sharpness) / s.hostRate, kMaxNormalizedFrequency);
    DoubleVec a, b;
    butterworth(s.order, d->normalizedFrequency, d->normalizedFrequency, s.filterType, a, b);
    if (!KELM_CHECK(a.size() == size_t(s.order) + 1 && b.size() == a.size())) {
        delete d;
        return false;
    }
    // The layout for order 2 is b0, a1, b1, a2, b2. a0 is not stored, and both recursions, the
    // probe below and the one in process, take it as 1.
    d->coefficients[0] = float(b[0]);
    for (int k = 1; k <= s.order; ++k) {
        d->coefficients[2 * k - 1] = float(a[size_t(k)]);
        d->coefficients[2 * k] = float(b[size_t(k)]);
    }
    // The look-ahead is where the envelope's impulse response peaks.
    const int probe = std::max(1, int(std::lround(s.hostRate * 0.001)));
    // A unit impulse is run through the same recursion as in process, for about 1 ms of frames (44
    // at 44100 Hz). x[k] and y[k] hold the input and output k frames back.
    double x[3] = {0, 0, 0}, y[3] = {0, 0, 0}, best = -INFINITY;
    int peak = 0;
    for (int n = 0; n < probe; ++n) {
        x[2] = x[1], x[1] = x[0], x[0] = n == 0 ? 1.0 : 0.0;
        y[2] = y[1], y[1] = y[0];
        double v = d->coefficients[0] * x[0];
        for (uint32_t k = 1; k <= d->order; ++k)
            v += d->coefficients[2 * k] * x[k] - d->coefficients[2 * k - 1] * y[k];
        y[0] = v;
        // The strict comparison keeps the earliest frame when several share the maximum.
        if (v > best) best = v, peak = n;
    }
    // The extra frame makes a peak leave the delay one frame after its envelope is highest, so the
    // gain is already down when the peak arrives.
    d->lookahead = uint32_t(peak) + 1;
    // The ring needs room for the delayed read and the filter's past frames, and a power of two
    // lets a mask do the wrapping. A peak at frame 9 with order 2 gives a look-ahead of 10, a need
    // of 13 and a ring of 16.
    uint32_t ring = 1;
    while (ring < d->lookahead + d->order + 1) ring <<= 1;
    d->ringMask = ring - 1;
    d->channels.resize(s.outputChannels);
    for (Data::Channel& c : d->channels) c.ring.assign(2 * size_t(ring), 0.0f);
    d->inputRamps.setup(s.outputChannels, s.hostRate);
    d->outputRamps.setup(s.outputChannels, s.hostRate);
    // Stored only once the build has succeeded, so refused settings are checked again if they are
    // passed once more.
    last_ = s;
    return setPayload(d);
}

void PeakLimiter::adoptPayload()
{
    Data* next = static_cast<Data*>(pendingPayload());
    if (!next) return;
    if (Data* old = data()) next->outputRamps.copyState(old->outputRamps);
    // The new rings are filled with zeros and do not take over the old contents, so the signal
    // breaks at the swap; the ramps are armed on both sides of the limiter for that.
    next->inputRamps.arm(-1);
    next->outputRamps.arm(-1);
    adopt(1);
    lowestGain = 1.0f;
    meterFrames = 0;
    // At 44100 Hz the window is 4410 frames.
    meterWindow = int32_t(0.1f * next->hostRate);
}

bool PeakLimiter::process(SamplesChunk& io)
{
    Data* d = data();
    if (!KELM_CHECK(d)) return false;
    if (resetPending) {
        for (Data::Channel& c : d->channels) {
            std::fill(c.ring.begin(), c.ring.end(), 0.0f);
            c.write = 0;
        }
        d->inputRamps.reset();
        d->outputRamps.reset();
        resetPending = false;
    }
    if (!KELM_CHECK(io.channels == d->channels.size())) return false;
    // Blocks shorter than two frames pass untouched, without entering the ring or the meter.
    if (io.channels == 0 || io.frames < 2) return true;
    d->inputRamps.process(io);
    // A disabled limiter applies neither the gain nor the look-ahead delay; only the two sets of
    // ramps act on the block.
    if (!d->enabled) {
        lowestGain = 1.0f;
    } else {
        meterFrames += int32_t(io.frames);
        // The window ends on a block boundary: with 4410 frames and blocks of 64, the 69th block
        // brings the count to 4416 and restarts the minimum, which then covers that block as well.
        if (meterFrames > meterWindow) {
            meterFrames = 0;
            lowestGain = 1.0f;
        }
        const float f = d->kneeF, k = d->kneeK, g = d->preGain;
        const uint32_t e = d->order, mask = d->ringMask, look = d->lookahead;
        const float* c = d->coefficients;
        for (uint32_t ch = 0; ch < io.channels; ++ch) {
            Data::Channel& state = d->channels[ch];
            float* ring = state.ring.data();
            uint32_t w = state.write;
            float* p = io.channel(ch);
            for (uint32_t i = 0; i < io.frames; ++i) {
                const float x = p[i];
                // The write position moves downwards, so w + j is the frame j steps back. At w = 0
                // the unsigned subtraction wraps and the mask turns it into the last slot.
                w = (w - 1) & mask;
                float env = c[0] * std::fabs(x);
                for (uint32_t j = 1; j <= e; ++j) {
                    const uint32_t at = ((w + j) & mask) * 2;
                    // The even slot holds the signed input, rectified here on reading, while the
                    // odd slot holds the earlier envelope fed back through a_j.
                    env += c[2 * j] * std::fabs(ring[at]) - c[2 * j - 1] * ring[at + 1];
                }
                // The feedback would otherwise let the envelope decay into subnormal numbers
                // during silence, which are slow on many processors.
                if (std::fabs(env) < 1e-30f) env = 0.0f;
                ring[2 * w] = x;
                ring[2 * w + 1] = env;
                // look is at least 1 and smaller than the ring, so this reads a past input and
                // never the one just stored. The gain beside it comes from the newest envelope.
                const float delayed = ring[((w + look) & mask) * 2] * g;
                const float gain = gainFor(env, f, k);
                p[i] = delayed * gain;
                // The meter samples every fourth frame, so a shorter dip may be missed in
                // lowestGain.
                if ((i & 3) == 0) lowestGain = std::min(lowestGain, gain);
            }
            state.write = w;
        }
    }
    d->outputRamps.process(io);
    return true;
}

// ---- Upsampler -----------------------------------------------------------------

std::vector<float> Upsampler::designFilter(uint32_t up)
{
    // The limit here is wider than the ratios applyModel accepts, which end at 5.
    if (!KELM_CHECK(up >= 1 && up <= 8)) return {};
    const DoubleVec taps = designInterpolationFir(int(kTapsPerPhase / 2), int(up), 10.0);
    // The design has 20 L + 1 taps; the last one lies on a zero of the ideal
    // response at the window's edge and is dropped.
    std::vector<float> out(size_t(kTapsPerPhase) * up, 0.0f);
    // For L = 2 the design has 41 taps, of which indices 0 to 39 are kept, 20 for each phase.
    for (size_t i = 0; i < out.size() && i < taps.size(); ++i) out[i] = float(taps[i]);
    return out;
}

bool Upsampler::applyModel(uint32_t maxBlockLength, uint32_t up, uint32_t down, uint32_t outputChannels)
{
    if (!KELM_CHECK(validRatio(up, down))) return false;
    if (!KELM_CHECK(maxBlockLength >= 1 && outputChannels <= Mixer::kMaxOutputChannels)) return false;
    if (const auto* last = static_cast<const Data*>(lastPayload()))
        if (last->up == up && last->down == down && last->maxInputFrames == maxBlockLength &&
            last->channelCount == outputChannels)
            return true;
    auto* d = new Data;
    d->up = up;
    d->down = down;
    d->maxInputFrames = maxBlockLength;
    d->channelCount = outputChannels;
    // At 1:1 process returns before it touches channels or coefficients, so they stay empty.
    if (up != 1) {
        d->coefficients = designFilter(up);
        d->channels.resize(outputChannels);
        // Only 3:2 needs the intermediate buffer; a maximum block of 64 takes 192 floats. Whole
        // ratios write straight into the output.
        if (down != 1) d->work.resize(size_t(maxBlockLength) * up);
    }
    return setPayload(d);
}

void Upsampler::adoptPayload()
{
    if (pendingPayload()) adopt(1);
}

bool Upsampler::isIdentity() const
{
    const Data* d = data();
    // Before the first payload the stage counts as an identity here, whereas process refuses to
    // run without one.
    return !d || d->up == 1;
}

bool Upsampler::process(const SamplesChunk& in, SamplesChunk& out)
{
    Data* d = data();
    if (!KELM_CHECK(d)) return false;
    if (resetPending) {
        d->work.fill(0.0f);
        for (Data::Channel& c : d->channels) c = Data::Channel{};
        resetPending = false;
    }
    const uint32_t up = d->up, down = d->down;
    if (up == 1) return true;
    // The product form avoids a rounded division: at 3:2, 64 input frames require exactly 96
    // output frames. An odd input length can match no output length and is refused.
    if (!KELM_CHECK(size_t(down) * out.frames == size_t(up) * in.frames)) return false;
    if (!KELM_CHECK(in.channels == d->channels.size() && out.channels == in.channels)) return false;
    if (down != 1 && !KELM_CHECK(d->work.size >= size_t(up) * in.frames)) return false;
    const float* coef = d->coefficients.data();
    for (uint32_t ch = 0; ch < in.channels; ++ch) {
        Data::Channel& c = d->channels[ch];
        const float* src = in.channel(ch);
        float* dst = down == 1 ? out.channel(ch) : d->work.data;
        for (uint32_t i = 0; i < in.frames; ++i) {
            // The second copy lets h run 20 entries on from any write position: h[0] is the newest
            // input and h[19] the oldest, and the highest index used is 39 of 0 to 39.
            c.history[c.write] = c.history[c.write + kTapsPerPhase] = src[i];
            const float* h = c.history + c.write;
            for (uint32_t p = 0; p < up; ++p) {
                float acc = 0.0f;
                // Only the taps that would meet real inputs are summed; the zeros that
                // interpolation inserts between them are never formed.
                for (uint32_t k = 0; k < kTapsPerPhase; ++k) acc += coef[k * up + p] * h[k];
                dst[size_t(i) * up + p] = acc;
            }
            // Stepping down keeps older inputs at higher indices, the order in which the tap loop
            // reads them.
            c.write = c.write == 0 ? kTapsPerPhase - 1 : c.write - 1;
        }
        if (down != 1) {
            float* o = out.channel(ch);
            // Four inputs at 3:2 make 12 intermediate samples, of which 0, 2, 4, 6, 8 and 10 are
            // kept. As the size check admits only whole numbers of steps, every block can begin at
            // sample 0 without a carried phase.
            for (uint32_t i = 0; i < out.frames; ++i) o[i] = dst[size_t(i) * down];
        }
    }
    return true;
}

// ---- Clavinet equaliser ----------------------------------------------------------

const ClavinetEqualizer::Band ClavinetEqualizer::kPresets[16][3] = {
    {{400, -30, 0.5f}, {1600, -30, 0.17f}, {6000, -30, 0.5f}},
    {{100, 0, 0.6f}, {6000, -6, 0.36f}, {2400, -24, 0.2f}},
    {{100, -4, 0.5f}, {600, 0, 0.17f}, {6000, -12, 0.5f}},
    {{100, 0, 0.5f}, {400, -1, 0.17f}, {4000, -18, 0.5f}},
    {{200, -8, 0.5f}, {1200, 0, 0.17f}, {6000, -6, 0.5f}},
    {{100, -2, 0.5f}, {600, 0, 0.17f}, {4000, -12, 0.5f}},
    {{150, -6, 0.5f}, {900, 0, 0.17f}, {6000, -9, 0.5f}},
    {{600, 0, 0.5f}, {2000, 0, 0.3f}, {6000, -5, 0.5f}},
    {{600, -8, 0.5f}, {2000, 0, 0.3f}, {6000, 8, 0.5f}},
    {{100, -2, 0.5f}, {600, 0, 0.17f}, {5000, -3, 0.5f}},
    {{150, -6, 0.5f}, {900, 0, 0.17f}, {6000, -2, 0.5f}},
    {{100, 0, 0.5f}, {1200, -5, 0.3f}, {6000, -2, 0.5f}},
    {{400, -8, 0.5f}, {1600, 0, 0.17f}, {6000, 1, 0.5f}},
    {{100, -1, 0.5f}, {600, -5, 0.3f}, {6000, 1, 0.5f}},
    {{260, -9, 0.32433f}, {500, 1, 0.4f}, {6000, 0, 0.5f}},
    {{150, 0, 0.5f}, {900, 0, 0.17f}, {6000, 0, 0.5f}},
};

int32_t ClavinetEqualizer::presetIndex(bool toneSwitches, bool brilliant, bool treble, bool medium, bool soft)
{
    if (!toneSwitches) return -1;
    // Brilliant and medium together give 8 + 2 = 10. With the switches present but all off the
    // result is 0, which is a real preset with three -30 dB bands, unlike the -1 that bypasses the
    // filter.
    return 8 * int32_t(brilliant) + 4 * int32_t(treble) + 2 * int32_t(medium) + int32_t(soft);
}

bool ClavinetEqualizer::applyModel(int32_t preset, uint32_t channels, float internalRate)
{
    if (!KELM_CHECK(preset >= -1 && preset <= 15)) return false;
    if (!KELM_CHECK(internalRate > 0.0f && channels < 100)) return false;
    // lastPayload() is tested first because the remembered values mean nothing until a payload has
    // been built.
    if (lastPayload() && preset == lastPreset_ && channels == lastChannels_ && internalRate == lastRate_) return true;
    auto* d = new Data;
    d->preset = preset;
    // Preset -1 or an empty mix leaves the equaliser without a setup; process tests the same two
    // conditions before it calls it.
    if (preset >= 0 && channels > 0) {
        // The order must follow the columns of kPresets, since band i takes its kind from entry i.
        static constexpr int32_t kKinds[3] = {2, 1, 3};
        ParametricEqualizer::BandList list;
        for (int i = 0; i < 3; ++i) {
            const Band& b = kPresets[preset][i];
            list.bands.push_back({kKinds[i], b.frequency, b.gainDb, b.q});
        }
        if (!d->equalizer.setup({&list, 1}, internalRate, channels)) {
            delete d;
            return false;
        }
    }
    d->ramps.setup(channels, internalRate);
    lastPreset_ = preset;
    lastChannels_ = channels;
    lastRate_ = internalRate;
    return setPayload(d);
}

void ClavinetEqualizer::adoptPayload()
{
    Data* next = static_cast<Data*>(pendingPayload());
    if (!next) return;
    if (Data* old = data()) {
        next->ramps.copyState(old->ramps);
        // A new tone setting changes the filter abruptly and arms the ramps; a change of rate or
        // channel count alone does not.
        if (next->preset != old->preset) next->ramps.arm(-1);
    }
    adopt(1);
}

bool ClavinetEqualizer::process(SamplesChunk& mix)
{
    Data* d = data();
    if (!KELM_CHECK(d)) return false;
    if (resetPending) {
        d->equalizer.clearState();
        d->ramps.reset();
        resetPending = false;
    }
    // A refusal by the equaliser returns before the ramps advance.
    if (d->preset != -1 && mix.channels > 0 && !d->equalizer.process(mix)) return false;
    if (mix.channels > 0 && mix.channels == d->ramps.size() && mix.frames >= 2) d->ramps.process(mix);
    return true;
}

// ---- Output gain -----------------------------------------------------------------

void OutputGain::setLevel(float levelDb, float internalRate, bool idle)
{
    if (!std::isfinite(levelDb)) levelDb = 0.0f;
    // The lower limit keeps the target above zero (1e-10), as a geometric ramp multiplies its way
    // there and could not end at 0.
    levelDb = std::min(std::max(levelDb, -200.0f), 200.0f);
    const float target = decibelsToGain(levelDb);
    // A gain of 0 has no logarithm and could never grow by multiplication, so the ramp starts from
    // at least 1e-6, or -120 dB.
    const float current = std::max(std::fabs(gain_.value), 1e-6f);
    // The ramp moves at 600 dB per second: from 0 to -60 dB takes 0.1 s, which is 4410 frames at
    // 44100 Hz.
    const float seconds = std::min(std::fabs(levelDb - 20.0f * std::log10(current)) / 600.0f, 1.0f);
    gain_.value = current;
    gain_.setGeometric(target, idle ? 0.0f : seconds * internalRate);
}

void OutputGain::apply(SamplesChunk& out) { out.scaleRampedGeometric(gain_); }

void OutputGain::finishRamp()
{
    if (!gain_.isRamping()) return;
    // The silent path does not run apply, so an unfinished ramp would stand still and go on
    // audibly from the old level when sound returns.
    gain_.value = gain_.target;
    gain_.remaining = 0;
}

} // namespace kelm
