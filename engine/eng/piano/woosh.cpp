/*
 * Turns damper and pedal movement into noise added to a block. In both classes update builds a
 * complete payload, beginBlock makes it current, and process reads that payload, failing while
 * there is none. The damper half multiplies a noise loop by an envelope of the lift's changes; its
 * filter memory and, when update built no new one, its loop pass from the outgoing payload to the
 * next. The pedal half times the value after it crosses a threshold and starts a pooled voice
 * whose gain follows the measured speed.
 */
#include "eng/piano/woosh.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "bas/error.h"
#include "bas/xorshift.h"
#include "dsp/pqresample.h"
#include "dsp/samples_chunk.h"

namespace kelm {

namespace {

// The high-pass at rest for a constant input x.
void settle(FirstOrderFilter& f, float x)
{
    // Solving y = (b0 + b1) x - a1 y gives the steady output, so a filter started here sees a
    // constant x without a transient.
    f.x1 = x;
    f.y1 = x * (f.b0 + f.b1) / (1 + f.a1);
}

bool sameBands(const std::vector<ParametricEqualizer::Band>& a, const std::vector<ParametricEqualizer::Band>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].type != b[i].type || a[i].frequency != b[i].frequency || a[i].gainDb != b[i].gainDb || a[i].q != b[i].q)
            return false;
    return true;
}

// White noise, equalised at 44.1 kHz, resampled, cut to whole blocks; the last X
// frames fade into the first X so that playback may wrap from the end to X.
bool buildLoop(const DamperWooshSettings& s, const ParametricEqualizer::BandList& bands, InterleavedSampleData& loop,
    uint32_t& crossfade)
{
    const uint32_t n = DamperWooshSynth::kNoiseFrames;
    SamplesChunk chunk(1, n);
    XorShift128 rng;
    // Fixed seeds repeat the same noise on each rebuild, so equal settings give an equal loop.
    rng.s[0] = 0x5eed0001u;
    rng.s[1] = 0x2545f491u;
    rng.s[2] = 0x9e3779b9u;
    rng.s[3] = 0x7f4a7c15u;
    float* x = chunk.channel(0);
    for (uint32_t i = 0; i < n; ++i) x[i] = float(double(rng.next()) * (1.0 / 4294967296.0) - 0.5);
    ParametricEqualizer eq;
    const ParametricEqualizer::BandList lists[1] = {bands};
    if (!eq.setup(lists, 44100.0f, 1) || !eq.process(chunk)) return false;
    SimdVector in(x, n), out;
    Resampler resampler;
    resampler.setRatio(double(s.sampleRate) * (1.0 / 44100.0), 10);
    if (!resampler.process(in, out, 1)) return false;
    const uint64_t converted = uint64_t(n) * resampler.p() / resampler.q();
    const uint32_t block = std::max<uint32_t>(s.blockLength, 1);
    // With p/q = 160/147, 22272 frames convert to 24241; 256-frame blocks then keep 94 blocks,
    // 24064 frames.
    const uint32_t length = uint32_t(std::min<uint64_t>(converted, out.size) / block * block);
    if (length < 4) return false;
    uint32_t x0 = uint32_t(0.05 * double(s.sampleRate));
    // Rounds up to whole blocks: at 48 kHz, 2400 frames become 2560 with 256-frame blocks.
    x0 = (x0 + block - 1) / block * block;
    // A cross-fade of half the loop or more would wrap past its end.
    if (2 * x0 >= length) x0 = (length / 2 - 1) / block * block;
    // Reached when no whole block fits below half the loop. The minimum length of 4 still gives 1
    // here, so the division by x0 below cannot be by zero.
    if (x0 == 0) x0 = length / 2 - 1;
    loop.sampleRate = s.sampleRate;
    loop.channelCount = 1;
    loop.samples.resize(length);
    float* l = loop.samples.data;
    std::copy(out.data, out.data + length, l);
    // The last frame ends up close to l[x0 - 1], whose natural successor is l[x0], where process
    // resumes. Because 2 * x0 < length, the frames read at the start are not among those
    // overwritten.
    for (uint32_t i = 0; i < x0; ++i) {
        const float w = float(i) / float(x0);
        l[length - x0 + i] = w * l[i] + (1 - w) * l[length - x0 + i];
    }
    crossfade = x0;
    return true;
}

} // namespace

float damperNoiseLevel(float userDb, bool noiseSwitch, float instrumentGain)
{
    // The negated comparison also sends a NaN level to silence. Otherwise -20 dB with gain 0.5
    // gives 0.05.
    if (!noiseSwitch || !(userDb > -90.0f)) return 0.0f;
    return std::pow(10.0f, userDb / 20.0f) * instrumentGain;
}

// ---- damper noise -------------------------------------------------------------------

void DamperWooshSynth::Data::takeLoopFrom(Data& other)
{
    // A payload that already has a loop keeps it, because update built that one for newer
    // settings.
    if (loop.samples.empty() && !other.loop.samples.empty()) {
        loop.samples.swap(other.loop.samples);
        std::swap(loop.channelCount, other.loop.channelCount);
        std::swap(loop.sampleRate, other.loop.sampleRate);
        crossfadeLength = other.crossfadeLength;
    }
}

void DamperWooshSynth::Data::merge(Payload& older)
{
    // The older payload may hold the loop that update did not rebuild for this one. The other
    // fields are already complete.
    takeLoopFrom(static_cast<Data&>(older));
}

DamperWooshSynth::DamperWooshSynth(RtUpdateContext* context)
    : RtUpdatable(context)
{
}

bool DamperWooshSynth::update(const DamperWooshSettings& s)
{
    if (!KELM_CHECK(s.sampleRate > 0.0f)) return false;
    auto data = std::make_unique<Data>();
    data->sampleRate = s.sampleRate;
    if (!s.synthesized) {
        data->level = 0.0f;
        // A rate of -1 can't match a valid one, so the next synthesised update rebuilds the loop.
        lastRate = -1.0f;
        return setPayload(data.release());
    }
    data->level = s.level;
    // Cutoffs are given as a fraction of half the sample rate: 1000 Hz at 44.1 kHz is about 0.045.
    designFirstOrder(1000.0 * 2.0 / s.sampleRate, data->highPass, kHighpass, true);
    designFirstOrder(5.0 * 2.0 / s.sampleRate, data->lowPassA, kLowpass, true);
    data->lowPassB = data->lowPassA;
    ParametricEqualizer::BandList bands = ParametricEqualizer::BandList::fromFlat(s.equalizer);
    bands.masterGain = s.equalizerMasterGain;
    // The level is not compared, so changing it alone leaves the new payload's loop empty, to be
    // filled by merge or beginBlock.
    const bool same = bands.masterGain == lastMasterGain && sameBands(bands.bands, lastBands) &&
        lastRate == s.sampleRate && lastBlockLength == s.blockLength;
    if (!same) {
        if (!buildLoop(s, bands, data->loop, data->crossfadeLength)) {
            // No loop can be made at this rate and block length: silent.
            KELM_CHECK(false);
            data->level = 0.0f;
            lastRate = -1.0f;
            return setPayload(data.release());
        }
        lastMasterGain = bands.masterGain;
        lastBands = bands.bands;
        lastRate = s.sampleRate;
        lastBlockLength = s.blockLength;
    }
    return setPayload(data.release());
}

void DamperWooshSynth::beginBlock()
{
    Data* p = static_cast<Data*>(pendingPayload());
    if (p == nullptr) return;
    if (Data* q = static_cast<Data*>(payload(0))) {
        // Only the memory is copied, not the coefficients, so the envelope continues without a
        // jump under the new design.
        auto memory = [](FirstOrderFilter& to, const FirstOrderFilter& from) {
            to.x1 = from.x1;
            to.y1 = from.y1;
        };
        memory(p->highPass, q->highPass);
        memory(p->lowPassA, q->lowPassA);
        memory(p->lowPassB, q->lowPassB);
        // process skips the filters at level zero, so across a switch between silence and sound
        // their memory is stale. The noise starts afresh, and the high-pass settles on the next
        // lift.
        if ((p->level == 0.0f) != (q->level == 0.0f)) {
            p->highPass.reset();
            p->lowPassA.reset();
            p->lowPassB.reset();
            position = 0;
            resetPending = true;
        }
        p->takeLoopFrom(*q);
    }
    // process would fail on an empty loop, so a payload without one is silenced first.
    if (!KELM_CHECK(!(p->level > 0.0f && p->loop.samples.empty()))) p->level = 0.0f;
    adopt(1);
}

bool DamperWooshSynth::process(InterleavedSampleData& block, float lift, float keyCount)
{
    Data* d = static_cast<Data*>(payload(0));
    if (!KELM_CHECK(d != nullptr)) return false;
    peak = 0.0f;
    if (d->level == 0.0f) return true;
    const uint32_t length = uint32_t(d->loop.samples.size);
    if (!KELM_CHECK(length > 0 && d->crossfadeLength > 0 && d->crossfadeLength < length)) return false;
    if (!KELM_CHECK(block.channelCount == 1)) return false;
    // Another number of keys changes the total lift without any damper having moved. Settling on
    // the new total keeps that step from sounding as movement.
    if (lastKeyCount >= 0.0f && keyCount != lastKeyCount) resetPending = true;
    if (resetPending) settle(d->highPass, lift);
    // Must run before direction is updated: a rise after a fall restarts the noise, while blocks
    // of constant lift in between leave direction as it was.
    if (lift > lastLift && direction == -1.0f) position = 0;
    if (lift < lastLift) direction = -1.0f;
    if (lift > lastLift) direction = 1.0f;
    lastLift = lift;
    lastKeyCount = keyCount;
    resetPending = false;

    const float* loop = d->loop.samples.data;
    float* out = block.samples.data;
    const size_t frames = block.frameCount();
    for (size_t n = 0; n < frames; ++n) {
        // Since lift is constant within a block, its change arrives as a step at the first frame.
        // Taking the magnitude lets rising and falling dampers both sound.
        const float e1 = d->highPass.process(lift);
        const float e2 = d->lowPassA.process(std::fabs(e1));
        const float e = d->lowPassB.process(e2);
        if (e > 1e-6f) {
            peak = std::max(peak, e);
            // With a length of 24064 and a cross-fade of 2560, later passes repeat 21504 frames.
            // The test also catches a position beyond a newly adopted, shorter loop.
            if (position >= length) position = d->crossfadeLength;
            out[n] += e * loop[position] * d->level;
            ++position;
        } else if (position != 0) {
            // A non-zero position means noise was sounding, so the tail is cut once. At position
            // zero the filters are left alone, letting a small envelope grow past the threshold.
            settle(d->highPass, lift);
            d->lowPassA.reset();
            d->lowPassB.reset();
            position = 0;
        }
    }
    return true;
}

void DamperWooshSynth::reset()
{
    if (Data* d = static_cast<Data*>(payload(0))) {
        d->highPass.reset();
        d->lowPassA.reset();
        d->lowPassB.reset();
    }
    position = 0;
    // To a cleared high-pass a held lift would look like a jump from zero, so the next process
    // settles it first.
    if (lastLift != 0.0f) resetPending = true;
}

// ---- pedal noise ----------------------------------------------------------------------

PedalWooshSample::PedalWooshSample(float initialValue, RtUpdateContext* context)
    : RtUpdatable(context), previousValue(initialValue)
{
    for (uint32_t i = 0; i < kVoices; ++i) voices.add(new WooshVoice);
}

PedalWooshSample::~PedalWooshSample()
{
    // The bag's own destructor deletes no voices, so they must be deleted here.
    voices.deleteAll();
}

bool PedalWooshSample::update(const InterleavedSampleData* sample, float gain, float releaseTime, float pedalNoiseTime,
    float sampleRate, bool synthesizedDamperNoise)
{
    if (!KELM_CHECK(sampleRate > 0.0f)) return false;
    auto data = std::make_unique<Data>();
    // A voice only ever starts over a recording it can read.
    const bool usable = sample != nullptr && sample->samples.size > 0 && sample->channelCount >= 1 &&
        sample->channelCount <= 2 && sample->frameCount() > 0;
    data->sample = usable ? sample : nullptr;
    // Zero gain keeps process from starting voices; the negated test also turns a NaN gain into
    // zero.
    data->gain = (synthesizedDamperNoise || !usable || !(gain > 0.0f)) ? 0.0f : gain;
    data->frameSeconds = 1.0f / sampleRate;
    data->maxDuration = 3.0f * std::max(pedalNoiseTime, 0.001f);
    const float release = std::max(releaseTime, 0.001f);
    // Applied once per frame, this factor brings the gain down to about 1/10000 (-80 dB) after the
    // release time.
    data->releaseFactor = float(std::exp(-9.2103405 / (double(sampleRate) * release)));
    return setPayload(data.release());
}

void PedalWooshSample::beginBlock()
{
    Data* p = static_cast<Data*>(pendingPayload());
    if (p == nullptr) return;
    const Data* q = static_cast<const Data*>(payload(0));
    // Voice positions index the old recording, so its voices must end before another one is
    // adopted.
    if (q != nullptr && q->sample != p->sample) reset();
    adopt(1);
}

void PedalWooshSample::reset()
{
    voices.releaseAll();
    armedFrames = -1;
}

bool PedalWooshSample::process(InterleavedSampleData& block, float value)
{
    const Data* d = static_cast<const Data*>(payload(0));
    if (!KELM_CHECK(d != nullptr)) return false;
    const uint32_t frames = uint32_t(block.frameCount());
    bool trigger = false;
    float speed = 0.0f;
    if (previousValue < kThreshold && kThreshold <= value && armedFrames < 0) {
        armedFrames = 0;
        valueAtArming = value;
        if (value > 0.5f) { // counts as instantaneous
            speed = 1.0f / d->maxDuration;
            trigger = true;
        }
    }
    if (armedFrames >= 0) {
        armedFrames += int32_t(frames);
        const float elapsed = float(armedFrames) * d->frameSeconds;
        // Example: armed at 0.1, the value reaches 0.3 after 512 frames at 48 kHz, so speed is 0.2
        // / 0.0107 s, about 18.75 per second. A fall, or no change until the timeout, gives speed
        // zero and no voice.
        if (value != valueAtArming || elapsed > 2.0f * d->maxDuration) {
            speed = std::max((value - valueAtArming) / elapsed, 0.0f);
            trigger = true;
        }
    }
    if (d->gain > 0.0f && trigger && !suppress) {
        armedFrames = -1;
        // Caps the speed at one full travel per maxDuration: with 0.3 s, 18.75 becomes about 3.33.
        const float v = std::min(1.0f / d->maxDuration, speed);
        if (v != 0.0f) {
            // With all 16 voices busy, acquire returns null and this noise is dropped.
            if (auto* voice = static_cast<WooshVoice*>(voices.acquire())) {
                voice->position = 0;
                voice->gain = v * d->gain;
            }
        }
    }
    previousValue = value;
    suppress = false;
    if (voices.activeCount == 0) return true;

    if (timer) timer->start();
    // Voices hold their gain while the value is at or above the threshold and fade per frame below
    // it.
    const float o = value >= kThreshold ? 1.0f : d->releaseFactor;
    const InterleavedSampleData* rec = d->sample;
    if (!KELM_CHECK(rec != nullptr && rec->channelCount >= 1 && rec->channelCount <= 2)) {
        voices.releaseAll();
        if (timer) timer->stop();
        return false;
    }
    const uint32_t rc = rec->channelCount;
    const uint32_t floats = uint32_t(rec->samples.size);
    const uint32_t bc = block.channelCount;
    float* out = block.samples.data;
    for (uint32_t i = 0; i < voices.activeCount;) {
        auto* v = static_cast<WooshVoice*>(voices.voices[i]);
        const int64_t left = (int64_t(floats) - int64_t(v->position)) / rc;
        if (!KELM_CHECK(left > 0)) {
            voices.release(v);
            continue;
        }
        const uint32_t n = uint32_t(std::min<int64_t>(left, frames));
        const float* src = rec->samples.data + v->position;
        float g = v->gain;
        if (bc == 1 || bc == 2) {
            for (uint32_t k = 0; k < n; ++k) {
                const float l = src[size_t(k) * rc];
                out[size_t(k) * bc] += g * l;
                // The offset rc - 1 picks the right channel of a stereo recording and the only
                // channel of a mono one.
                if (bc == 2) out[size_t(k) * 2 + 1] += g * src[size_t(k) * rc + (rc - 1)];
                g *= o;
            }
            v->gain = g;
        } else if (bc == 0) {
            // There is nothing to write, but the gain still decays as it would with output.
            for (uint32_t k = 0; k < n; ++k) g *= o;
            v->gain = g;
        }
        v->position += n * rc;
        // Ends a faded voice or one with fewer than four floats left. Signed arithmetic keeps the
        // limit correct for recordings shorter than that.
        if (v->gain < 1e-5f || int64_t(v->position) > int64_t(floats) - 4)
            voices.release(v); // the last active voice moves here
        else
            ++i;
    }
    if (timer) timer->stop();
    processedSamples += uint64_t(frames) * bc;
    return true;
}

} // namespace kelm
