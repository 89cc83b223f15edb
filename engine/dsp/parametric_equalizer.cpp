/*
 * Filters each channel in place through a chain of sections of up to second order, with the
 * section gains gathered into one factor per channel. setup fixes the channel and band counts; it
 * and setBands store target values and mark bands as moving, while the coefficients are computed
 * later, inside process, at 8-frame steps. takeStateFrom lets a new equalizer carry on the filter
 * history of the one it replaces and glide from its settings. Refused bands are reported from
 * setup and setBands, since the design step used in process reports nothing.
 */
#include "dsp/parametric_equalizer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "bas/error.h"
#include "dsp/samples_chunk.h"

namespace kelm {

namespace {

constexpr uint32_t kMaxEqualizerChannels = 100;
constexpr double kNyquistLimit = 0.49975012493753124;

void setNow(VaryingScalar& v, float x) { v.setLinear(x, 0.0f); }

enum class Design { Done,
    UnknownType,
    Degenerate };

// The section designer without reports, so the audio thread can run it; a section
// that is not designed is left a unity pass.
Design designSection(int32_t type, float normalizedFrequency, float q, float gainDb, EqualizerSection& section)
{
    section = EqualizerSection{};
    // A Q that is not positive, or a value that is not a number, would make every
    // coefficient (and the filter state after it) a NaN.
    if (!(q > 0.0f) || !std::isfinite(q) || !std::isfinite(gainDb) || !std::isfinite(normalizedFrequency))
        return Design::Degenerate;
    bool invert = false;
    switch (type) {
    // Types 12 to 15 are low-pass and high-pass sections with a fixed Q, yet the caller's Q must
    // still be positive, being tested above. At Q 0.5 both have gain 0.5 and opposite phase at the
    // corner, so type 13 is inverted to make a 12 and 13 pair add up there instead of cancelling.
    case 12:
        type = 4;
        q = 0.5f;
        break;
    case 13:
        type = 5;
        q = 0.5f;
        invert = true;
        break;
    case 14:
        type = 4;
        q = 0.70710677f;
        break;
    case 15:
        type = 5;
        q = 0.70710677f;
        break;
    default: break;
    }
    if (type < 0 || type > 11) return Design::UnknownType;

    // Designed in double precision: near DC the single-precision cosine leaves
    // too few digits in 1 - cos w0 and low sections miss their shape.
    const double a = std::clamp(double(normalizedFrequency), 3e-5, 0.99997);
    const double w0 = M_PI * a;
    // A is the square root of the amplitude: 20 dB gives 3.162, and A * A = 10. Types 1 to 3 build
    // A into their coefficients, types 4 to 11 take the square as an overall gain, and type 0
    // ignores it.
    const double A = std::exp(double(gainDb) * 0.05756462732485115);
    // Gains whose amplitude a float cannot hold are refused, as before.
    if (!(A >= double(FLT_MIN) && A <= double(FLT_MAX))) return Design::Degenerate;
    const double alpha = std::sin(w0) / (2.0 * double(q));
    const double c = std::cos(w0);
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    auto standardDenominator = [&] {
        a0 = 1 + alpha;
        a1 = -2 * c;
        a2 = 1 - alpha;
    };
    switch (type) {
    case 0: break;
    case 1:
        b0 = 1 + alpha * A, b1 = -2 * c, b2 = 1 - alpha * A;
        a0 = 1 + alpha / A, a1 = -2 * c, a2 = 1 - alpha / A;
        break;
    case 2: {
        const float s = 2 * std::sqrt(A) * alpha;
        b0 = A * ((A + 1) - (A - 1) * c + s), b1 = 2 * A * ((A - 1) - (A + 1) * c), b2 = A * ((A + 1) - (A - 1) * c - s);
        a0 = (A + 1) + (A - 1) * c + s, a1 = -2 * ((A - 1) + (A + 1) * c), a2 = (A + 1) + (A - 1) * c - s;
        break;
    }
    case 3: {
        const float s = 2 * std::sqrt(A) * alpha;
        b0 = A * ((A + 1) + (A - 1) * c + s), b1 = -2 * A * ((A - 1) + (A + 1) * c), b2 = A * ((A + 1) + (A - 1) * c - s);
        a0 = (A + 1) - (A - 1) * c + s, a1 = 2 * ((A - 1) - (A + 1) * c), a2 = (A + 1) - (A - 1) * c - s;
        break;
    }
    case 4: b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2, standardDenominator(); break;
    case 5: b0 = (1 + c) / 2, b1 = -(1 + c), b2 = (1 + c) / 2, standardDenominator(); break;
    case 6: b0 = alpha, b1 = 0, b2 = -alpha, standardDenominator(); break;
    case 7: b0 = 1, b1 = -2 * c, b2 = 1, standardDenominator(); break;
    case 8: b0 = 1 - alpha, b1 = -2 * c, b2 = 1 + alpha, standardDenominator(); break;
    default: {
        // First-order sections with the pole at -p. At half the Nyquist frequency t is 1 and p is
        // 0, so type 9 averages two neighbouring samples.
        const double t = std::tan(w0 / 2);
        const double p = 1.0 - 2.0 / (t + 1.0);
        a0 = 1, a1 = p, a2 = 0;
        if (type == 9) b0 = (1 + p) / 2, b1 = (1 + p) / 2, b2 = 0;
        if (type == 10) b0 = (1 - p) / 2, b1 = -(1 - p) / 2, b2 = 0;
        if (type == 11) b0 = p, b1 = 1, b2 = 0;
        break;
    }
    }
    const double G = type <= 3 ? 1.0 : A * A;
    // The next step divides by b0. A vanishing one, as for type 11 with p = 0, is shifted out,
    // which takes away one sample of delay and leaves the magnitude response alone.
    if (std::fabs(b0) <= 1e-20) {
        b0 = b1;
        b1 = b2;
        b2 = 0;
    }
    if (!(std::fabs(b0) > 1e-20 && std::fabs(a0) > 1e-20)) return Design::Degenerate;
    // The numerator is scaled to a leading 1 and its factor moved to g: sections then start from
    // the plain input sample, and their gains can be multiplied together outside the recursion.
    const double coefficients[5] = {b1 / b0, b2 / b0, a1 / a0, a2 / a0, (invert ? -1.0 : 1.0) * b0 * G / a0};
    // Extreme gains give values no float can hold.
    for (double v : coefficients)
        if (!(std::fabs(v) <= double(FLT_MAX))) return Design::Degenerate;
    EqualizerSection designed;
    designed.c0 = float(coefficients[0]);
    designed.c1 = float(coefficients[1]);
    designed.d1 = float(coefficients[2]);
    designed.d2 = float(coefficients[3]);
    designed.g = float(coefficients[4]);
    section = designed;
    return Design::Done;
}

} // namespace

bool designEqualizerSection(int32_t type, float normalizedFrequency, float q, float gainDb,
    EqualizerSection& section)
{
    const Design result = designSection(type, normalizedFrequency, q, gainDb, section);
    if (!KELM_CHECK(result != Design::UnknownType)) return false;
    return KELM_CHECK(result == Design::Done);
}

ParametricEqualizer::BandList ParametricEqualizer::BandList::fromFlat(std::span<const float> floats)
{
    BandList list;
    if (!KELM_CHECK(floats.size() % 4 == 0)) return list;
    for (size_t i = 0; i < floats.size(); i += 4) {
        const float t = floats[i + 3];
        // The fourth float of a group is the type, a whole number from 0 to 15; a bad one empties
        // the list instead of dropping a single band.
        if (!KELM_CHECK(t >= 0.0f && t <= 15.0f && t == std::floor(t))) {
            list.bands.clear();
            return list;
        }
        list.bands.push_back({int32_t(t), floats[i], floats[i + 1], floats[i + 2]});
    }
    return list;
}

bool ParametricEqualizer::setup(std::span<const BandList> lists, float rate, uint32_t count)
{
    if (!KELM_CHECK(!lists.empty() && count < kMaxEqualizerChannels)) return false;
    sampleRate = rate;
    channelCount = count;
    channels.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        Channel& ch = channels[i];
        // Lists repeat over the channels: two lists on five channels go 0, 1, 0, 1, 0.
        const size_t n = lists[i % lists.size()].bands.size();
        ch.bands.resize(n);
        // One pair of past samples in front of every section and one after the last: 3 bands need
        // 8 floats. Neighbouring sections share the pair between them.
        ch.states.resize(2 * (n + 1), 0.0f);
        ch.coefficients.resize(4 * n, 0.0f);
    }
    // Channels sharing a list would repeat its warning.
    Refusals refused;
    for (uint32_t i = 0; i < count; ++i) loadBands(i, lists[i % lists.size()], refused);
    refused.warn();
    return true;
}

void ParametricEqualizer::Refusals::warn() const
{
    if (bands != 0)
        warning("PEqb", "%u equalizer band(s) cannot be designed and pass the audio unchanged; the first: type %d, %g Hz, %g dB, Q %g",
            bands, int(firstBand.type), double(firstBand.frequency), double(firstBand.gainDb), double(firstBand.q));
    if (masters != 0) warning("PEqb", "equalizer master gain %g is not finite; 1 is used", double(firstMaster));
}

bool ParametricEqualizer::setBands(uint32_t channel, const BandList& list)
{
    Refusals refused;
    const bool ok = loadBands(channel, list, refused);
    refused.warn();
    return ok;
}

bool ParametricEqualizer::loadBands(uint32_t channel, const BandList& list, Refusals& refused)
{
    if (!KELM_CHECK(channel < channels.size())) return false;
    Channel& ch = channels[channel];
    // The arrays were sized in setup, so a list may change the values of the bands but not their
    // number.
    if (!KELM_CHECK(list.bands.size() == ch.bands.size())) return false;
    const bool masterOk = std::isfinite(list.masterGain);
    if (!masterOk && refused.masters++ == 0) refused.firstMaster = list.masterGain;
    setNow(ch.masterGain, masterOk ? list.masterGain : 1.0f);
    ch.dirty = true;
    // Just under half the rate: about 23988 Hz at 48000. A NaN frequency is replaced by it
    // explicitly below, since std::min would hand the NaN through.
    const float limit = float(kNyquistLimit * sampleRate);
    for (size_t k = 0; k < list.bands.size(); ++k) {
        Band b = list.bands[k];
        BandState& s = ch.bands[k];
        if (std::isnan(b.frequency)) b.frequency = limit;
        b.frequency = std::min(b.frequency, limit);
        // A band whose section cannot be designed passes the audio unchanged.
        EqualizerSection probe;
        // 2 / rate turns the Nyquist frequency into 1: 12000 Hz at 48000 gives 0.5. The probe only
        // answers whether the band can be designed and is then dropped.
        if (designSection(b.type, 2.0f / sampleRate * b.frequency, b.q, b.gainDb, probe) != Design::Done) {
            if (refused.bands++ == 0) refused.firstBand = list.bands[k];
            b = Band{};
            b.frequency = std::min(b.frequency, limit);
        }
        s.type = b.type;
        setNow(s.frequency, b.frequency);
        setNow(s.gainDb, b.gainDb);
        setNow(s.q, b.q);
        s.moving = true;
    }
    return true;
}

// One call is one glide step of 8 frames. Moving bands advance and are redesigned, resting ones
// keep their coefficients, but every band's sectionGain enters the product, which is rebuilt from
// the master gain each time.
void ParametricEqualizer::recomputeChannel(Channel& ch)
{
    ch.totalGain = ch.masterGain.nextGeometric();
    bool any = false;
    for (size_t k = 0; k < ch.bands.size(); ++k) {
        BandState& b = ch.bands[k];
        if (b.moving) {
            b.frequency.advanceGeometric();
            b.gainDb.advance();
            b.q.advanceGeometric();
            // Runs on the audio thread: no report. A section the glide cannot design
            // passes the audio unchanged until the next redesign.
            EqualizerSection s;
            designSection(b.type, 2.0f / sampleRate * b.frequency.value, b.q.value, b.gainDb.value, s);
            float* c = &ch.coefficients[4 * k];
            c[0] = s.c0;
            c[1] = s.c1;
            c[2] = -s.d1;
            c[3] = -s.d2;
            b.sectionGain = s.g;
            // Read after the redesign, so the values at the end of a ramp are designed before the
            // band comes to rest.
            b.moving = b.frequency.isRamping() || b.gainDb.isRamping() || b.q.isRamping();
            any = any || b.moving;
        }
        ch.totalGain *= b.sectionGain;
    }
    ch.dirty = any;
}

bool ParametricEqualizer::process(SamplesChunk& block)
{
    if (!KELM_CHECK(block.channels == channelCount && block.frames % 8 == 0)) return false;
    for (uint32_t c = 0; c < channelCount; ++c) {
        Channel& ch = channels[c];
        const size_t n = ch.bands.size();
        if (n == 0) continue;
        float* st = ch.states.data();
        bool finite = true;
        for (size_t k = 0; k <= n; ++k) {
            // Summing the two magnitudes lets one comparison catch NaN and infinity in either.
            // Tiny leftovers are zeroed, which keeps a fading tail out of the denormal range, slow
            // on many processors.
            const float size = std::fabs(st[2 * k]) + std::fabs(st[2 * k + 1]);
            if (size < 1e-20f) st[2 * k] = st[2 * k + 1] = 0.0f;
            finite = finite && size <= FLT_MAX; // false for NaN
        }
        // A NaN or an infinity (from the input or a runaway) would stay in the
        // recursion for good: start the channel again from silence.
        if (!finite) {
            std::fill(st, st + 2 * (n + 1), 0.0f);
            ch.stateWasReset = true;
        }
        float* p = block.channel(c);
        const float* cf = ch.coefficients.data();
        for (uint32_t f = 0; f < block.frames; f += 8) {
            if (ch.dirty) recomputeChannel(ch);
            const float gain = ch.totalGain;
            for (uint32_t i = f; i < f + 8; ++i) {
                float x = p[i];
                for (size_t k = 0; k < n; ++k) {
                    const float* q = cf + 4 * k;
                    float* in = st + 2 * k;
                    // in[1] and in[0] are the section's last two inputs, in[3] and in[2] its last
                    // two outputs, which are also the next section's inputs. They are still the
                    // old ones here because pairs are updated from front to back.
                    const float y = x + q[0] * in[1] + q[1] * in[0] + q[2] * in[3] + q[3] * in[2];
                    in[0] = in[1];
                    in[1] = x;
                    x = y;
                }
                st[2 * n] = st[2 * n + 1];
                st[2 * n + 1] = x;
                p[i] = x * gain;
            }
        }
    }
    return true;
}

// Joins a new band to the one it replaces. The coefficients come from the old equalizer, so a
// difference in values calls for a redesign; with steps the band also starts from the old values
// and glides to its own.
void ParametricEqualizer::mergeBand(BandState& band, const BandState& previous, uint32_t steps)
{
    if (previous.moving || band.type != previous.type || band.frequency.value != previous.frequency.value ||
        band.q.value != previous.q.value || band.gainDb.value != previous.gainDb.value ||
        band.sectionGain != previous.sectionGain)
        band.moving = true;
    if (steps == 0) return;
    // The destinations are read before setNow overwrites them.
    const float f = band.frequency.target, q = band.q.target, g = band.gainDb.target;
    setNow(band.frequency, previous.frequency.value);
    band.frequency.setGeometric(f, float(steps));
    setNow(band.q, previous.q.value);
    band.q.setGeometric(q, float(steps));
    setNow(band.gainDb, previous.gainDb.value);
    band.gainDb.setLinear(g, float(steps));
}

void ParametricEqualizer::takeStateFrom(ParametricEqualizer& previous, bool smooth)
{
    if (channelCount != previous.channelCount || sampleRate != previous.sampleRate) return;
    // All channels are compared before the first swap, so a mismatch leaves both equalizers
    // untouched.
    for (uint32_t c = 0; c < channelCount; ++c) {
        const Channel &a = channels[c], &b = previous.channels[c];
        if (a.bands.size() != b.bands.size()) return;
        for (size_t k = 0; k < a.bands.size(); ++k)
            if (a.bands[k].type != b.bands[k].type) return;
    }
    // At 48000 Hz this is 85 steps of 8 frames, 680 frames or about 14 ms.
    const uint32_t steps = smooth ? uint32_t(sampleRate / 560.0f) : 0;
    for (uint32_t c = 0; c < channelCount; ++c) {
        Channel &a = channels[c], &b = previous.channels[c];
        // Swapping allocates nothing, and leaves the previous equalizer with this one's history
        // and coefficients.
        a.states.swap(b.states);
        a.coefficients.swap(b.coefficients);
        a.dirty = true;
        for (size_t k = 0; k < a.bands.size(); ++k) mergeBand(a.bands[k], b.bands[k], steps);
    }
}

void ParametricEqualizer::clearState()
{
    // Settings, glides and coefficients stay; the history of past samples goes.
    for (Channel& channel : channels) std::fill(channel.states.begin(), channel.states.end(), 0.0f);
}

} // namespace kelm
