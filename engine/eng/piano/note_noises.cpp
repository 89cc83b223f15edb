/*
 * Adds three kinds of extra sound to a note's mono blocks. For each class, setup() computes gains
 * and resets the counters, then render() advances that state, so blocks must come in sequence.
 * Release events also count the frames rendered before trigger(), since that age lowers the
 * release level. The felt noise is shaped from the block it is added to, while the rattle follows
 * the input's peak per period to start table voices. Source, region and table pointers are
 * borrowed and must stay valid while the note renders.
 */
#include "eng/piano/note_noises.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bas/error.h"

namespace kelm {

namespace {
constexpr double kNoisePi = 3.14159265358979323846;

float wordFloat(uint32_t w)
{
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}
} // namespace

// ---- NoteSampleEvents ---------------------------------------------------------

void NoteSampleEvents::setup(const Settings& s)
{
    clock = -1;
    age = 0;
    eventCount = 0;
    levelOffset = 0.0f;
    source_ = nullptr;
    sourceFrames_ = 0;
    regions_ = nullptr;
    gain = 0.0f;
    // Still true after either early return below, so trigger() is ignored and the clock stays at
    // -1 without a usable mono source.
    done = true;
    // No release sample: nothing to play at the release.
    if (!s.source || s.sourceChannels == 0 || s.sourceFrames == 0) return;
    if (!KELM_CHECK(s.sourceChannels == 1)) return;
    source_ = s.source;
    sourceFrames_ = s.sourceFrames;
    gain = s.bowed ? 0.0f : s.gain;
    levelScale = s.levelScale;
    sampleRate = s.sampleRate;
    if (s.regions) {
        // The division drops an incomplete last record and the cap fits events[]: 30 words give 2
        // events, 200 words give 16.
        eventCount = uint32_t(std::min<size_t>(s.regions->size() / kRegionWords, kMaxEvents));
        regions_ = s.regions->data();
    }
    const float b = std::min(std::max(s.deviationDb, -96.0f), 32.0f);
    // Dividing by 40 instead of 20 applies half the deviation: 12 dB gives 10^0.3, about 2, a rise
    // of 6 dB. At exactly 0 levelOffset stays 0 too.
    if (b != 0.0f) {
        gain = std::min(std::max(std::pow(10.0f, b / 40.0f) * gain, 0.0f), 100.0f);
        levelOffset = 0.025f * s.levelDeviation;
    }
    done = gain == 0.0f || eventCount == 0;
}

// Turns release level and held time into a place c among the three breakpoints, then fixes start,
// gain and shelf of each event, so render() never reads the regions. Moving the clock off -1 makes
// a second call return at once.
void NoteSampleEvents::trigger(float x)
{
    if (clock != -1 || done) return;
    clock = 0;
    float c = x * levelScale;
    const float t = float(age) / sampleRate;
    // A note held 1 s or more releases at a fifth of the level.
    if (t > 0.01f) c = x * levelScale * std::min(std::max(1.0f - (t - 0.01f) * 1.010101f * 0.8f, 0.2f), 1.0f);
    c = std::min(std::max(c + levelOffset, 0.0f), 1.1f);
    const int lower = c <= 0.5f ? 0 : 1;
    // d is the upper breakpoint's share: c = 0.75 blends entries 1 and 2 equally. Above 1 it
    // extrapolates: c = 1.1 gives weights -0.2 and 1.2.
    const float d = c <= 0.5f ? 2.0f * c : 2.0f * (c - 0.5f);
    auto pick = [&](const uint32_t* triple) {
        return (1.0f - d) * wordFloat(triple[lower]) + d * wordFloat(triple[lower + 1]);
    };
    for (uint32_t i = 0; i < eventCount; ++i) {
        const uint32_t* r = regions_ + size_t(i) * kRegionWords;
        Event& e = events[i];
        e.offset = r[0];
        e.length = r[1];
        // Summed in 64 bits so a large offset cannot wrap past the test. With 1000 source frames,
        // offset 900 and length 200 leave 100 frames.
        if (uint64_t(e.offset) + e.length > sourceFrames_) e.length = e.offset < sourceFrames_ ? sourceFrames_ - e.offset : 0;
        e.start = uint32_t(std::floor(std::max(pick(r + 2), 0.0f) * sampleRate + 0.5f));
        e.gain = std::pow(10.0f, pick(r + 5) / 20.0f);
        designEqualizerSection(3, 2.0f * 400.0f / sampleRate, 0.3f, pick(r + 8), e.section);
        e.x1 = e.x2 = e.y1 = e.y2 = 0.0f;
    }
}

// Before the release, done makes a later trigger() do nothing. After it, a zero gain mutes the
// events still ahead of the clock, and those already begun play to their end.
void NoteSampleEvents::cancelPending()
{
    if (clock == -1) {
        done = true;
        return;
    }
    for (uint32_t i = 0; i < eventCount; ++i)
        if (int64_t(events[i].start) > clock) events[i].gain = 0.0f;
}

void NoteSampleEvents::render(float* block, uint32_t frames)
{
    if (clock == -1) {
        age += frames;
        return;
    }
    if (done) return;
    // Assumed finished until an event's end proves otherwise. That test precedes the skip below,
    // so muted and future events also hold done false.
    done = true;
    for (uint32_t i = 0; i < eventCount; ++i) {
        Event& e = events[i];
        const int64_t end = int64_t(e.start) + e.length;
        if (end >= clock) done = false;
        const float g = e.gain * gain;
        if (int64_t(e.start) >= clock + frames || g < 1e-4f) continue;
        // o is how far the block's start lies inside the event. With clock 256, start 300 and 128
        // frames, o is -44: writing begins at index 44, reading at the event's offset. In the next
        // block o is 84.
        const int64_t o = clock - int64_t(e.start);
        const int64_t first = std::max<int64_t>(-o, 0);
        int64_t last = std::min<int64_t>(frames, end - clock);
        const EqualizerSection& q = e.section;
        int64_t read = int64_t(e.offset) + std::max<int64_t>(o, 0);
        // An event reaching past its source stops at the source's end.
        if (last > first && !KELM_CHECK(last - first <= int64_t(sourceFrames_) - read))
            last = std::max(first, first + int64_t(sourceFrames_) - read);
        // The section's state and coefficients in registers: kept in the event,
        // every store to the block would send them back through memory.
        const float qg = q.g, c0 = q.c0, c1 = q.c1, d1 = q.d1, d2 = q.d2;
        float x1 = e.x1, x2 = e.x2, y1 = e.y1, y2 = e.y2;
        for (int64_t k = first; k < last; ++k, ++read) {
            const float x = source_[read];
            const float y = qg * (x + c0 * x1 + c1 * x2) - d1 * y1 - d2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            block[k] += g * y;
        }
        e.x1 = x1;
        e.x2 = x2;
        e.y1 = y1;
        e.y2 = y2;
    }
    clock += frames;
}

// ---- FeltStringNoise ----------------------------------------------------------

void FeltStringNoise::setup(const Settings& s)
{
    gain = s.enabled ? s.gain : 0.0f;
    knee = s.knee;
    shelfGainDb = s.shelfGainDb;
    shelfFrequency = 2.0f * s.shelfFrequency / s.sampleRate;
    highPassFrequency = 2.0f * 100.0f / s.sampleRate;
    level = 1.0f;
    // Largest change of level per frame: 0.01 s at 48000 Hz gives 1/480. The floor keeps a zero
    // curve value from dividing by zero.
    maxSlope = 1.0f / (std::max(s.bloomCurveValue, 1e-6f) * s.sampleRate);
    designCountdown = int(s.noteNumber / 2) + 10;
    shelf.reset();
    highPass.reset();
}

void FeltStringNoise::render(float* block, uint32_t frames, float target)
{
    if (gain == 0.0f || frames == 0) return;
    // Aims to reach target at the block's end, within maxSlope. From 1 to 0 over 128 frames,
    // -1/128 is cut to -1/480, and level ends near 0.73.
    float e = std::min(std::max((target - level) / float(frames), -maxSlope), maxSlope);
    if (std::fabs(target - level) <= 1e-5f) {
        level = target;
        e = 0.0f;
    }
    bool active = true;
    // With the damper fully lifted the filters receive only zeros, so they run on until their
    // memory has died away; stopping at once would cut the tail.
    if (target == 1.0f && level == 1.0f) {
        float peak = 0.0f;
        for (float v : shelf.state) peak = std::max(peak, std::fabs(v));
        active = peak > 1e-10f;
    }
    // Designed once per note, late, so that notes struck together spread the cost.
    if (designCountdown == 1 || (designCountdown != 0 && active)) {
        designHighShelfBiquad(shelfGainDb, shelfFrequency, shelf, true);
        designButterworthHighpass2(highPassFrequency, highPass, true);
        designCountdown = 0;
    } else if (designCountdown != 0) {
        --designCountdown;
    }
    if (!active) return;
    // A hard knee (0) has no lower segment: silence stays silent there instead of
    // 0 * inf.
    const float g = knee, below = g > 0.0f ? 2.0f / g - 1.0f : 0.0f, above = 1.0f - g;
    // The two filters' coefficients and states held in registers for the block
    // (the block's stores could otherwise alias them): the same sums in the same
    // order as Biquad::process.
    const float sb0 = shelf.b0, sb1 = shelf.b1, sb2 = shelf.b2, sa1 = shelf.na1, sa2 = shelf.na2;
    const float hb0 = highPass.b0, hb1 = highPass.b1, hb2 = highPass.b2, ha1 = highPass.na1, ha2 = highPass.na2;
    float sx1 = shelf.state[0], sx2 = shelf.state[1], sy1 = shelf.state[2], sy2 = shelf.state[3];
    float hx1 = highPass.state[0], hx2 = highPass.state[1], hy1 = highPass.state[2], hy2 = highPass.state[3];
    const float half = g / 2.0f, start = level;
    for (uint32_t k = 0; k < frames; ++k) {
        const float x = block[k];
        const float a = std::fabs(x);
        // The two segments meet at a = g/2: for g = 0.5, a = 0.25 gives 0.25 * 3 = 0.75 and also
        // 0.25 + 0.5 = 0.75.
        float w = a <= half ? a * below : a + above;
        w *= 1.0f - (start + float(k) * e);
        const float sy = sb0 * w + sb1 * sx1 + sb2 * sx2 + sa1 * sy1 + sa2 * sy2;
        sx2 = sx1;
        sx1 = w;
        sy2 = sy1;
        sy1 = sy;
        const float hy = hb0 * sy + hb1 * hx1 + hb2 * hx2 + ha1 * hy1 + ha2 * hy2;
        hx2 = hx1;
        hx1 = sy;
        hy2 = hy1;
        hy1 = hy;
        block[k] = x + gain * hy;
    }
    shelf.state[0] = sx1;
    shelf.state[1] = sx2;
    shelf.state[2] = sy1;
    shelf.state[3] = sy2;
    highPass.state[0] = hx1;
    highPass.state[1] = hx2;
    highPass.state[2] = hy1;
    highPass.state[3] = hy2;
    level += float(frames) * e;
    // Snaps the end of the ramp, since the lifted test above compares with exactly 1.
    if (level > 0.9999f) level = 1.0f;
}

// ---- RattleVoices -------------------------------------------------------------

void RattleVoices::setup(const Settings& s)
{
    table = s.table;
    tableFrames = s.table ? s.tableFrames : 0;
    gain = std::pow(10.0f, s.gainDb / 20.0f);
    stepDb = s.stepDb;
    sampleRate = s.sampleRate;
    period = s.fundamental > 0.0f ? s.sampleRate / s.fundamental : 0.0f;
    phase = periodPeak = maxPeak = accumulatedDb = 0.0f;
    // -60 dB per period.
    voiceDecay = period > 0.0f ? std::pow(10.0f, (-60.0f / period) / 20.0f) : 0.0f;
    newest = activeCount = 0;
}

// Standard biquad high shelf: unity at low frequencies, `db` at the top. For 20 dB, a is 3.16 and
// the gain at Nyquist a * a = 10. On false v is untouched, so a voice still sounding in that slot
// plays on.
bool RattleVoices::designShelf(float db, float rate, Voice& v)
{
    const double w0 = kNoisePi * std::min(std::max(2.0 * 2000.0 / rate, 3e-5), 0.99997);
    const double a = std::pow(10.0, db / 40.0), c = std::cos(w0);
    const double beta = 2.0 * std::sqrt(a) * 1.25 * std::sin(w0);
    double b0 = a * ((a + 1) + (a - 1) * c + beta), b1 = -2 * a * ((a - 1) + (a + 1) * c),
           b2 = a * ((a + 1) + (a - 1) * c - beta);
    const double a0 = (a + 1) - (a - 1) * c + beta, a1 = 2 * ((a - 1) - (a + 1) * c), a2 = (a + 1) - (a - 1) * c - beta;
    if (std::fabs(b0) <= 1e-20) {
        b0 = b1;
        b1 = b2;
        b2 = 0.0;
    }
    if (!KELM_CHECK(std::fabs(b0) > 1e-20 && std::fabs(a0) > 1e-20)) return false;
    v.b0 = float(b0 / a0);
    v.b1 = float(b1 / a0);
    v.b2 = float(b2 / a0);
    v.a1 = float(a1 / a0);
    v.a2 = float(a2 / a0);
    v.x1 = v.x2 = v.y1 = v.y2 = 0.0f;
    return true;
}

void RattleVoices::render(const float* input, float* output, uint32_t frames, float contact)
{
    // The period count restarts here, but maxPeak and accumulatedDb last until the next setup().
    // With the pedal up, voices still sounding pass this test and ring out.
    if (contact == 0.0f && activeCount == 0) {
        phase = periodPeak = 0.0f;
        return;
    }
    if (!(period > 0.0f) || tableFrames == 0) return;
    for (uint32_t i = 0; i < frames; ++i) {
        phase += 1.0f;
        periodPeak = std::max(periodPeak, std::fabs(input[i]));
        // Subtracting period below instead of zeroing phase keeps the fraction: a period of 480.5
        // frames fires after 481 frames, then after 480.
        if (phase >= period && phase < period + 1.0f) {
            maxPeak = std::max(maxPeak, periodPeak);
            if (periodPeak > maxPeak * 1e-6f && contact > 0.0f) {
                const float p = periodPeak * contact;
                const float level = p > 0.0f ? 20.0f * std::log10(p) : -1000.0f;
                // Shelf gain of this start. A peak of 0.1 at full contact is -20 dB, giving 0 at
                // first; with stepDb = 1 it is -10 after ten steps. The step counts even if no
                // voice starts.
                const float v = level + 20.0f - accumulatedDb;
                accumulatedDb += stepDb;
                if (v > -200.0f) {
                    const uint32_t slot = newest == 0 ? 1 : newest - 1;
                    Voice& voice = voices[slot];
                    if (designShelf(v, sampleRate, voice)) {
                        newest = slot;
                        activeCount = std::min(activeCount + 1, 2u);
                        voice.position = 0;
                        voice.gain = contact * contact * contact * gain * periodPeak;
                    }
                }
            }
            phase -= period;
            periodPeak = 0.0f;
        }
        for (uint32_t j = 0; j < activeCount; ++j) {
            Voice& v = voices[(newest + j) % 2];
            // Both voices read one table frame per output frame, so the older one ends first. It
            // is last in this order, and lowering the count removes just that voice.
            if (v.position >= tableFrames) {
                --activeCount;
                continue;
            }
            const float x = table[v.position++];
            const float y = v.b0 * x + v.b1 * v.x1 + v.b2 * v.x2 - v.a1 * v.y1 - v.a2 * v.y2;
            v.x2 = v.x1;
            v.x1 = x;
            v.y2 = v.y1;
            v.y1 = y;
            output[i] += y * v.gain;
            // Only the older voice fades: for a period of 480 frames the factor is about 0.9857
            // per frame, 0.001 over the period, before its slot is reused.
            if (j != 0) v.gain *= voiceDecay;
        }
    }
}

} // namespace kelm
