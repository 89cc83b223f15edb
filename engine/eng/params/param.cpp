/*
 * Combines an instrument's data with the user's parameters into numbers for a note position x, for
 * the microphones and for the cabinets. A note value is typically the instrument curve times the
 * user's fine curve times the user's value, limited to a range and, where a per-key table exists,
 * multiplied with that table. A nonzero condition adds pseudo-random deviations to several values;
 * they repeat for the same salt, seed and position. buildChannelMap has to run before setup and
 * before the queries that go through the channel map. MultiRParam takes over parameter sets by
 * preparing copies and swapping them in at the end.
 */
#include "eng/params/param.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bas/error.h"

namespace kelm {

namespace {

constexpr float kDbToLog = 0.115129255f; // ln(10) / 20
constexpr int kHold = kCurveHoldEnds;

// A NaN passes through, because both comparisons are false and v is returned. Callers that need a
// number must test for it first, as hardnessVectors does.
float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
float gainOfDb(float dB) { return std::exp(dB * kDbToLog); }
float at(const InterpolatedData& c, float x) { return c.value(x, kHold); }
// A user value combined with its per-note fine curve, clamped.
float fineTimes(const InterpolatedData& fine, float value, float x, float lo, float hi)
{
    return clampf(at(fine, x) * value, lo, hi);
}
float finePlus(const InterpolatedData& fine, float value, float x, float lo, float hi)
{
    return clampf(at(fine, x) + value, lo, hi);
}

// Hashing uses the exact bit pattern, so two positions that differ in the last bit, or 0 and -0,
// give unrelated draws.
uint32_t floatBits(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, 4);
    return u;
}

// 32-bit MurmurHash2 of a whole number of little-endian words.
uint32_t murmur2Words(const uint32_t* words, size_t count, uint32_t seed)
{
    constexpr uint32_t m = 0x5bd1e995u;
    uint32_t h = seed ^ uint32_t(count * 4);
    for (size_t i = 0; i < count; ++i) {
        uint32_t k = words[i];
        k *= m;
        k ^= k >> 24;
        k *= m;
        h *= m;
        h ^= k;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

// Component count of all values of a curve at x (empty when unset).
std::vector<float> allAt(const InterpolatedData& c, float x)
{
    std::vector<float> v;
    c.valuesAt(x, v, kHold);
    return v;
}

} // namespace

uint32_t hashWords(int32_t w0, int32_t w1, uint32_t w2)
{
    const uint32_t words[3] = {uint32_t(w0), uint32_t(w1), w2};
    return murmur2Words(words, 3, 0x36363636u);
}

float largestEntry(const std::vector<float>& v)
{
    return v.empty() ? 0.0f : *std::max_element(v.begin(), v.end());
}

float smallestEntry(const std::vector<float>& v)
{
    return v.empty() ? 0.0f : *std::min_element(v.begin(), v.end());
}

float interiorPosition(const std::vector<float>& v)
{
    // Tells where the entries between the smallest and the largest lie on average: 1 at the
    // smallest, 0 in the centre, -1 at the largest. For {0, 1, 4} the middle mean is 1 and the
    // result (0.5 - 0.25) * 2 = 0.5. The floor of 1e-10 keeps the division finite when the entries
    // are equal.
    if (v.size() < 3) return 0.0f;
    const float lo = smallestEntry(v), hi = largestEntry(v);
    double sum = 0.0;
    for (float e : v) sum += e;
    sum -= double(lo) + double(hi);
    const float m = float(sum / double(v.size() - 2));
    return (0.5f - (m - lo) / std::max(hi - lo, 1e-10f)) * 2.0f;
}

void addScaled(std::vector<float>& y, float a, const std::vector<float>& v)
{
    // A shorter y is padded with zeros first, so vectors of different lengths can be summed; a
    // longer y keeps its tail.
    if (y.size() < v.size()) y.resize(v.size(), 0.0f);
    for (size_t i = 0; i < v.size(); ++i) y[i] += a * v[i];
}

// ---------------------------------------------------------------------------

Param::Param()
    : noteOnVelocityTable(129, 0.0f),
      sustainPedalTable(129, 0.0f),
      noteOffVelocityTable(129, 0.0f),
      aftertouchTable(129, 0.0f) {}

bool Param::checkConsistency(const char* label) const
{
    if (!instrumentData().checkConsistency(label)) return false;
    if (!userParams().checkConsistency(label)) return false;
    return checkGuardWord(kGuardStart, guardStart) && checkGuardWord(kGuardEnd, guardEnd);
}

namespace {
// A response curve at x; one without points (a sound that never set it) acts
// as `neutral` does.
float responseAt(const InterpolatedData& c, float x, float neutral)
{
    return c.hasPoints() && c.dim != InterpolatedData::kDimUnset ? at(c, x) : neutral;
}
} // namespace

bool Param::computeVelocityTables()
{
    for (const std::vector<float>* t : {&noteOnVelocityTable, &sustainPedalTable, &noteOffVelocityTable,
             &aftertouchTable})
        if (!KELM_CHECK(t->size() == 129)) return false;
    const AllUserParams& u = userParams();
    const InstrumentData& inst = instrumentData();
    // Unset: velocity and pedal pass as they come, note-offs at full weight,
    // no aftertouch.
    for (int i = 0; i < 128; ++i) {
        // The factor is 1/127, so 0..127 becomes 0..1. A note-on passes the instrument's curve
        // first and the user's second, the pedal the other way round; the reversal is applied to
        // the finished pedal value. Without curves 64 gives 0.504, or 0.496 for a reversed pedal.
        const float x = float(i) * 0.007874016f;
        const float v = responseAt(inst.velocityResponse, x, x);
        noteOnVelocityTable[size_t(i)] = responseAt(u.velocityCurve, v, v);
        noteOffVelocityTable[size_t(i)] = responseAt(u.noteOffVelocityCurve, x, 1.0f);
        const float pedal = responseAt(u.sustainVelocityCurve, x, x);
        float s = responseAt(inst.sustainResponse, pedal, pedal);
        if (u.reversedSustain != 0) s = 1.0f - s;
        sustainPedalTable[size_t(i)] = s;
        aftertouchTable[size_t(i)] = responseAt(u.aftertouchVelocityCurve, x, 0.0f);
    }
    // Entry 128 lies past the MIDI range: the two note tables hold full weight there, the other
    // two repeat entry 127.
    noteOnVelocityTable[128] = 1.0f;
    noteOffVelocityTable[128] = 1.0f;
    sustainPedalTable[128] = sustainPedalTable[127];
    aftertouchTable[128] = aftertouchTable[127];
    return true;
}

bool Param::setup(uint32_t index, uint32_t count)
{
    if (!KELM_CHECK(channelMapReady != 0)) return false;
    registerIndex = index;
    registerCount = count;
    firstKey = 0;
    lastKey = 0;
    const auto& lists = instrumentData().sampleLists;
    bool seen = false;
    for (size_t i = 0; i < lists.size(); ++i) {
        // firstKey counts the empty lists before the first filled one; later gaps do not change
        // it, and lastKey ends at the last filled list. With lists 20 to 107 filled the loop
        // leaves 20 and 107, which become keys 21 and 108 below.
        if (lists[i].empty()) {
            if (!seen) ++firstKey;
        } else {
            seen = true;
            lastKey = int32_t(i);
        }
    }
    if (!seen) {
        // No samples: the keys are those the energy table describes (by note - 1).
        firstKey = 0;
        const auto& energies = instrumentData().energyTable();
        for (size_t i = 0; i < energies.size(); ++i) {
            if (energies[i].empty()) continue;
            if (!seen) firstKey = int32_t(i);
            seen = true;
            lastKey = int32_t(i);
        }
    }
    ++firstKey;
    ++lastKey;
    if (!computeVelocityTables()) return false;
    // The curve is taken afresh from the user parameters on each setup, so running setup again
    // does not apply the logarithm twice. Positions of 0 or below have no logarithm and stay as
    // they are.
    equalizerCurve = userParams().equalizer;
    for (float& p : equalizerCurve.positions)
        if (p > 0.0f) p = std::log(p);
    return true;
}

float Param::internalRenderRate() const
{
    const RenderSettings& r = renderSettings();
    // The rate is tied to the output rate by a ratio of whole numbers and can therefore differ
    // from the requested internal rate. With a ratio of 2 to 1, an output rate of 96000 gives
    // 48000.
    const unsigned k = nearestRatio(double(r.sampleRate) / double(r.internalSampleRate));
    return r.sampleRate * float(ratioDenominator(k)) / float(ratioNumerator(k));
}

float Param::clampRates()
{
    RenderSettings& r = writableRenderSettings();
    // The negated comparison also catches a NaN. Both rates are bounded before internalRenderRate
    // reads them.
    if (!(r.sampleRate >= 11000.0f)) r.sampleRate = 11000.0f;
    if (r.internalSampleRate > 192000) r.internalSampleRate = 192000;
    const float rate = internalRenderRate();
    if (rate < 11000.0f) r.internalSampleRate = 11000;
    return rate;
}

// ---------------------------------------------------------------------------

bool Param::keyBlend(float x, KeyBlend& b) const
{
    // Finds the two neighbouring key positions around x and the weight t of the upper one. With
    // keys 21, 33, 45 and x = 36 the pair is 33 and 45 with t = 3/12 = 0.25; x = 33 gives the pair
    // 21 and 33 with t = 1. Outside the keys the end pair is used with t held at 0 or 1.
    const std::vector<uint32_t>& key = instrumentData().keyPositions;
    b = {0.0f, 0, 0};
    if (!KELM_CHECK(key.size() >= 2)) return false;
    const size_t n = key.size();
    size_t pos;
    if (x <= float(key[0])) {
        pos = 0;
    } else if (x >= float(key[n - 1])) {
        pos = n - 2;
    } else {
        pos = 0;
        while (pos + 1 < n - 1 && !(x <= float(key[pos + 1]))) ++pos;
    }
    const size_t out = pos + 1;
    // The positions are unsigned and must increase strictly; otherwise the difference below would
    // be zero or wrap around to a huge number.
    if (!KELM_CHECK(key[out] > key[pos])) return false;
    b.pos = pos;
    b.out = out;
    b.t = clampf((x - float(key[pos])) / float(key[out] - key[pos]), 0.0f, 1.0f);
    return true;
}

float Param::blendPerKey(const std::vector<float>& table, const KeyBlend& b) const
{
    if (!KELM_CHECK(b.out < table.size())) return 0.0f;
    return b.t * table[b.out] + (1.0f - b.t) * table[b.pos];
}

float Param::conditionRandom(int32_t salt, float x) const
{
    // The 32-bit hash is scaled to 0..1, where rounding to float can reach 1 itself. Nothing is
    // stored: asking again with the same salt, seed and x gives the same draw, so a note keeps its
    // deviation. Functions that share a salt share the draw, while salts built from registerIndex
    // separate the registers.
    return float(double(hashWords(salt, userParams().conditionSeed, floatBits(x))) * (1.0 / 4294967296.0));
}

std::array<int32_t, 2> Param::conditionSaltPair(int32_t salt) const { return {salt, userParams().conditionSeed}; }

float Param::lidPosition() const { return instrumentData().noLid ? 1.0f : userParams().lidPosition; }

float Param::noteGain(float x) const
{
    const AllUserParams& u = userParams();
    float dB = at(instrumentData().volumeCurve, x) + at(u.volumeFine, x);
    if (registerCount > 1) {
        if (!KELM_CHECK(registerIndex < u.registerLevels.size())) return 0.0f;
        dB += u.registerLevels[registerIndex];
    }
    // Levels are summed in dB and limited once, after the register level. A curve value of -3, a
    // fine value of 0 and a register level of -3 give -6 dB, a gain of about 0.5.
    return gainOfDb(clampf(dB, -96.0f, 20.0f));
}

float Param::characterAt(float x) const
{
    const AllUserParams& u = userParams();
    return clampf(at(instrumentData().characterCurve, x) * at(u.characterFine, x) * u.character, 0.1f, 10.0f);
}

float Param::characterCentreAt(float x) const
{
    const InterpolatedData& c = instrumentData().characterCentreCurve();
    return c.values.empty() ? 1000.0f : at(c, x);
}

float Param::characterWidthAt(float x) const
{
    const InterpolatedData& c = instrumentData().characterWidthCurve();
    return c.values.empty() ? 1000.0f : at(c, x);
}

uint32_t Param::outputLayerCount() const
{
    const int32_t mode = userParams().outputMode;
    const size_t layers = instrumentData().cabinets.size();
    // Modes 3 and 4 can report zero layers; the other modes count at least one, even without
    // cabinets.
    if (mode == 3 || mode == 4 || layers != 0) return uint32_t(layers);
    return 1;
}

float Param::pickupDistanceAt(float x) const
{
    const AllUserParams& u = userParams();
    float v = at(instrumentData().pickupDistanceCurve, x) * at(u.pickupDistanceFine, x) * u.pickupDistance;
    // The draw is centred, so at condition 10 the factor lies between 0.5 and 1.5.
    // pickupSymmetryAt uses the same salt, so distance and symmetry of a note deviate in the same
    // direction, symmetry twice as far. The clamp comes afterwards to keep the result in range.
    if (u.condition != 0.0f) v *= (conditionRandom(3210041, x) - 0.5f) * u.condition * 0.1f + 1.0f;
    return clampf(v, 0.2f, 2.0f);
}

float Param::pickupSymmetryAt(float x) const
{
    const AllUserParams& u = userParams();
    float v = at(u.pickupSymmetryFine, x) * u.pickupSymmetry;
    if (u.condition != 0.0f) v *= (conditionRandom(3210041, x) - 0.5f) * u.condition * 0.2f + 1.0f;
    return clampf(v, 0.0f, 1.0f);
}

float Param::pickupSymmetryShift(float x) const
{
    return clampf(at(instrumentData().pickupSymmetryCurve, x) * pickupSymmetryAt(x), -3600.0f, 3600.0f);
}

float Param::aftertouchRange(float x) const
{
    return clampf(at(instrumentData().aftertouchCurve, x) * at(userParams().aftertouchSensitivityFine, x), 0.0f,
        1200.0f);
}

float Param::cutoffAt(float x) const
{
    const AllUserParams& u = userParams();
    KeyBlend b;
    if (!keyBlend(x, b)) return 0.0f;
    const float f = clampf(at(instrumentData().cutoffCurve, x) * at(u.cutoffFreqFine, x) * u.cutoffFreq, 0.1f, 10.0f);
    return blendPerKey(instrumentData().cutoffPerKey, b) * f;
}

float Param::qFactorAt(float x) const
{
    const AllUserParams& u = userParams();
    KeyBlend b;
    if (!keyBlend(x, b)) return 0.0f;
    float f = at(instrumentData().qCurve, x) * at(u.qFactorFine, x) * u.qFactor;
    // Above condition 9 about 2 percent of the positions draw a value below 0.02 and get twice the
    // factor, still subject to the clamp below.
    if (u.condition > 9.0f && conditionRandom(int32_t(registerIndex) - 2087570685, x) < 0.02f) f *= 2.0f;
    return blendPerKey(instrumentData().qPerKey, b) * clampf(f, 0.1f, 10.0f);
}

float Param::impedanceAt(float x, float& userFactor) const
{
    const AllUserParams& u = userParams();
    const InstrumentData& inst = instrumentData();
    KeyBlend b;
    if (!keyBlend(x, b)) return 0.0f;
    // Indexed by the key number itself, unlike the noise and damping tables, which start at key 1.
    // A key past the end counts 0 strings and is refused below, before the divisions.
    const auto strings = [&](size_t key) -> uint32_t {
        return key < inst.stringsPerKey.size() ? inst.stringsPerKey[key] : 0u;
    };
    const uint32_t s0 = strings(inst.keyPositions[b.pos]);
    const uint32_t s1 = strings(inst.keyPositions[b.out]);
    const int k = roundedKey(x);
    const uint32_t s = k >= 0 ? strings(size_t(k)) : 0u;
    if (!KELM_CHECK(s0 != 0 && s1 != 0 && s != 0)) return 0.0f;
    if (!KELM_CHECK(b.out < inst.impedancePerKey.size())) return 0.0f;
    float factor = at(u.impedanceFine, x) * u.impedance;
    if (u.condition != 0.0f) {
        const float r = conditionRandom(int32_t(registerIndex) - 1791069270, x);
        if (u.condition > 9.0f && r < 0.02f) factor *= 0.3f;
        const float l = u.condition * 0.1f;
        // Blends between no change and r * 0.3 + 0.5 by the condition. At condition 10 the factor
        // is multiplied by 0.5 to 0.8, at condition 5 by 0.75 to 0.9.
        factor = ((r * 0.3f + 0.5f) * l + (1.0f - l)) * factor;
    }
    // The caller receives the factor before the instrument's curve and the clamp; on the early
    // returns userFactor is left unwritten.
    userFactor = factor;
    // The table holds totals per key, so each neighbour is divided by its own string count before
    // blending, and the result is multiplied by the count of the nearest key. Totals of 200 on 2
    // strings and 360 on 3 give 100 and 120 per string; at t = 0.5 a 3-string key gets 110 * 3 =
    // 330, before the factor.
    const float perString = inst.impedancePerKey[b.pos] / float(s0) * (1.0f - b.t) +
        inst.impedancePerKey[b.out] / float(s1) * b.t;
    return perString * float(s) * clampf(at(inst.impedanceCurve, x) * factor, 0.1f, 10.0f);
}

float Param::damperPositionAt(float x) const
{
    const AllUserParams& u = userParams();
    // A user value of exactly 0 selects the instrument's curve, read without the user's fine curve
    // and without the limits below.
    if (u.damperPosition == 0.0f) return at(instrumentData().damperPositionCurve, x);
    return clampf(at(u.damperPositionFine, x) * u.damperPosition, 0.001f, 0.5f);
}

float Param::pinchHarmonicPointAt(float x) const
{
    const AllUserParams& u = userParams();
    return fineTimes(u.pinchHarmonicPointFine, u.pinchHarmonicPoint, x, 0.001f, 0.5f);
}

float Param::bloomingEnergyAt(float x) const
{
    const AllUserParams& u = userParams();
    // The fine curve is added here, so its neutral value is 0, not 1 as for the curves that
    // multiply.
    return finePlus(u.bloomingEnergyFine, u.bloomingEnergy, x, 0.0f, 6.0f);
}

float Param::bloomingInertiaAt(float x) const
{
    const AllUserParams& u = userParams();
    return finePlus(u.bloomingInertiaFine, u.bloomingInertia, x, 0.05f, 30.0f);
}

float Param::stringLengthAt(float x) const
{
    const AllUserParams& u = userParams();
    return fineTimes(u.stringLengthFine, u.stringLength, x, 0.1f, 30.0f);
}

float Param::quadraticEffectAt(float x) const
{
    const AllUserParams& u = userParams();
    return fineTimes(u.quadraticEffectFine, u.quadraticEffect, x, 0.0f, 20.0f);
}

float Param::directSoundAt(float x) const
{
    const AllUserParams& u = userParams();
    return clampf(at(instrumentData().directSoundCurve, x) * at(u.directSoundFine, x) * u.directSound, 0.0f, 100.0f);
}

float Param::duplexAt(float x) const
{
    const AllUserParams& u = userParams();
    float v = at(u.duplexScaleFine, x) * u.duplexScaleResonance;
    if (u.condition != 0.0f) v *= conditionRandom(int32_t(registerIndex) + 515408983, x) * u.condition + 1.0f;
    return v;
}

float Param::sympatheticAt(float x) const
{
    const AllUserParams& u = userParams();
    float v = at(u.sympatheticResonanceFine, x) * u.sympatheticResonance;
    if (u.condition != 0.0f) {
        // The draw can only raise the value: at condition 1 the factor lies between 1 and 2, or
        // between 1 and 1.3 for model kind 2.
        const float f = instrumentData().modelKind == 2 ? 0.3f : 1.0f;
        v *= conditionRandom(int32_t(registerIndex) + 247105491, x) * u.condition * f + 1.0f;
    }
    return v;
}

float Param::hammerNoiseAt(float x) const
{
    const AllUserParams& u = userParams();
    const InstrumentData& inst = instrumentData();
    const int k = roundedKey(x);
    if (!KELM_CHECK(k >= 1 && size_t(k) <= inst.hammerNoisePerKey.size())) return 0.0f;
    const float f =
        clampf(at(u.hammer.hammerNoiseFine, x) * at(inst.hammerNoiseCurve, x) * u.hammer.hammerNoise, 0.1f, 10.0f);
    return f * inst.hammerNoisePerKey[size_t(k) - 1];
}

float Param::damperNoiseAt(float x) const
{
    const AllUserParams& u = userParams();
    if (u.actionNoisesOn == 0 || !hasDamper(x)) return 0.0f;
    float dB = clampf(at(u.damperNoiseFine, x) + u.damperNoise, -100.0f, 24.0f);
    // The deviation is added after the clamp, so 24 dB can become up to 34. Results below -90 dB
    // are turned into exact silence.
    if (u.condition != 0.0f)
        dB += conditionRandom(int32_t(registerIndex) - 1737498063, x) * std::min(u.condition, 10.0f);
    if (dB < -90.0f) return 0.0f;
    return at(instrumentData().damperNoiseCurve, x) * gainOfDb(dB);
}

float Param::keyReleaseNoiseGain(float x) const
{
    const AllUserParams& u = userParams();
    float dB = clampf(at(u.keyReleaseNoiseFine, x) + u.keyReleaseNoise, -96.0f, 32.0f);
    if (u.condition != 0.0f) dB += conditionRandom(0x3888434, x) * std::min(u.condition, 6.0f);
    if (dB <= -90.0f || u.actionNoisesOn == 0) return 0.0f;
    return gainOfDb(dB) * instrumentData().keyReleaseNoiseLevel;
}

float Param::hammerTineNoiseLog(float x) const
{
    const AllUserParams& u = userParams();
    float c = at(u.hammerTineNoiseFine, x) + u.hammerTineNoise;
    if (u.condition != 0.0f) c += 10.0f * conditionRandom(0x9304837, x) * std::log(u.condition + 1.0f);
    // The result stays a natural logarithm and is not a gain: 25 dB with a scale of 1 gives about
    // 2.88.
    return instrumentData().hammerTineNoiseScale * kDbToLog * clampf(c, -100.0f, 25.0f);
}

float Param::conditionFactor(float x) const
{
    const AllUserParams& u = userParams();
    if (u.condition == 0.0f) return 1.0f;
    // From condition 6 on the factor spans 0.5 to 1.5. The salt is that of keyReleaseNoiseGain
    // with the sign turned, so a note whose release noise is raised most gets the smallest factor.
    return (0.5f - conditionRandom(0x3888434, x)) * std::min(u.condition, 6.0f) / 6.0f + 1.0f;
}

float Param::dampingAt(float x) const
{
    const AllUserParams& u = userParams();
    const InstrumentData& inst = instrumentData();
    const int k = roundedKey(x);
    if (!KELM_CHECK(k >= 1 && size_t(k) <= inst.dampingPerKey.size())) return 0.0f;
    const float b =
        u.actionNoisesOn ? clampf(at(u.dampingDurationFine, x) * u.dampingDuration, 0.01f, 15.0f) : 1.0f;
    float v = b * inst.dampingPerKey[size_t(k) - 1];
    if (u.condition != 0.0f) {
        const float r = conditionRandom(int32_t(registerIndex) + 138889077, x);
        const float c = u.condition * 0.1f;
        // The squares make small additions far more frequent than large ones, and damping is only
        // ever increased here. At condition 10 a draw of 0.5 adds 0.25 * 3 = 0.75.
        v += r * r * c * c * 3.0f;
    }
    return clampf(v, 0.005f, 50.0f);
}

bool Param::hasDamper(float x) const
{
    const AllUserParams& u = userParams();
    // A user value of -1 means the instrument decides. The instrument's limit is exclusive and the
    // user's inclusive: at a limit of 88, key 88 has a damper only when the user set it.
    if (u.lastDamper == -1.0f) return x < instrumentData().lastDamperKey;
    return x <= u.lastDamper;
}

bool Param::registerBuffSwitch() const
{
    if (registerCount < 2) return true;
    const AllUserParams& u = userParams();
    if (!KELM_CHECK(registerIndex < u.registerBuffs.size())) return false;
    return u.registerBuffs[registerIndex] != 0;
}

int Param::clavinetSwitchCode() const
{
    const InstrumentData& inst = instrumentData();
    if (inst.modelKind != 3 || inst.clavinetSwitchesPresent == 0) return -1;
    const AllUserParams& u = userParams();
    // One bit per switch: brilliant and soft together give 8 + 1 = 9. All switches off gives 0,
    // which differs from the -1 for a sound without them.
    return 8 * (u.clavinetBrilliant != 0) + 4 * (u.clavinetTreble != 0) + 2 * (u.clavinetMedium != 0) +
        (u.clavinetSoft != 0);
}

std::vector<float> Param::unisonDetunes(float x) const
{
    const AllUserParams& u = userParams();
    const InstrumentData& inst = instrumentData();
    const int k = roundedKey(x);
    const size_t n = (k >= 0 && size_t(k) < inst.stringsPerKey.size()) ? inst.stringsPerKey[size_t(k)] : 0;
    std::vector<float> e(n, 0.0f);
    if (n == 0) return e;
    const float width = clampf(at(inst.unisonCurve, x) * at(u.unisonFine, x) * u.unison, 0.0f, 50.0f);
    const float balance = clampf(at(u.unisonBalanceFine, x) + u.unisonBalance, -2.0f, 2.0f);
    KeyBlend b;
    if (!keyBlend(x, b)) return e;
    // The table is laid out key by key with g strings each, hence the index key * g + string.
    // keyBlend has already refused fewer than two key positions, so the divisor is not zero.
    const size_t g = inst.unisonTable.size() / inst.keyPositions.size();
    if (!KELM_CHECK(n <= g)) return std::vector<float>(n, 0.0f);
    for (size_t i = 0; i < n; ++i)
        e[i] = (b.t * inst.unisonTable[b.out * g + i] + (1.0f - b.t) * inst.unisonTable[b.pos * g + i]) * width;
    // The outer strings stay and the inner ones move towards the first for a negative balance or
    // the last for a positive one. With detunes -1, 0.2, 1 and balance 0.5 the middle becomes 0.1
    // + 0.5 = 0.6; at balance 1 it equals the last string.
    if (n > 2) {
        const float first = e[0], last = e[n - 1];
        for (size_t i = 1; i + 1 < n; ++i)
            e[i] = (1.0f - std::fabs(balance)) * e[i] - std::min(balance, 0.0f) * first +
                std::max(balance, 0.0f) * last;
    }
    if (u.condition != 0.0f && inst.modelKind == 0) {
        // Range and interior position are measured before the random shifts, since the corrections
        // below compare against them.
        const float j0 = smallestEntry(e), m0 = largestEntry(e);
        const float p0 = interiorPosition(e);
        std::vector<float> r(n);
        float top = -std::numeric_limits<float>::infinity();
        for (size_t i = 0; i < n; ++i) {
            const uint32_t h =
                hashWords(int32_t(registerIndex) + 1340355717, u.conditionSeed, floatBits(float(i) + 1000.0f * x));
            r[i] = float(double(h) * (1.0 / 4294967296.0)) * u.condition;
            top = std::max(top, r[i]);
        }
        // Subtracting the largest draw leaves one string where it was and lowers the others, so
        // the shifts are never upward.
        for (size_t i = 0; i < n; ++i) e[i] += r[i] - top;
        if (u.condition > 9.0f && n > 1) e[1] = (u.condition - 9.0f) * e[1] * 3.0f;
        const float lo = smallestEntry(e), spread = largestEntry(e) - lo;
        // When the shifts have narrowed the unison, it is stretched back to its earlier width
        // around the lowest string: widths of 2 before and 1 now double the distances. Strings
        // that coincide are skipped, as there is nothing to stretch.
        if (spread > 1e-10f && spread < m0 - j0)
            for (float& v : e) v = lo + (v - lo) * (m0 - j0) / spread;
        if (n > 2) {
            const float q = interiorPosition(e);
            // The limit for the interior position is the undisturbed one widened by the condition.
            // Positions lie within -1..1, so once the limit reaches 1 the strings stay as drawn.
            float uu = std::min(std::fabs(p0) + u.condition, 2.0f);
            bool adjust = true;
            float v = 0.0f;
            if (q > uu) {
                // An interior position beyond the limit is folded back: the span uu..1 is mapped
                // onto uu down to -uu. With uu = 0.5, a q of 0.75 gives v = 0.5 and the target uu
                // - v = 0. The branch below mirrors this for negative positions.
                v = (q - uu) / (1.0f - uu) * 2.0f * uu;
            } else if (q < -uu) {
                v = (q + uu) / (1.0f - uu) * 2.0f * uu;
                uu = -uu;
            } else {
                adjust = false;
            }
            if (adjust && q != uu - v) {
                const float mn = smallestEntry(e), mx = largestEntry(e);
                // Positions count against the pitch and span 2 over the full width, hence the
                // factor 0.5: moving from 0.75 to 0 in a width of 2 raises the inner strings by
                // 0.75. Strings at the extremes stay, so the width is kept.
                const float shift = (q - (uu - v)) * 0.5f * (mx - mn);
                for (float& w : e)
                    if (w > mn && w < mx) w += shift;
            }
        }
    }
    for (float& v : e) v = std::min(v, 400.0f);
    return e;
}

bool Param::hardnessVectors(float x, HardnessVectors& out) const
{
    const AllUserParams& u = userParams();
    const InstrumentData& inst = instrumentData();
    out.levels = allAt(inst.hardnessLevels, x);
    out.shape = allAt(inst.hardnessShape, x);
    if (!KELM_CHECK(out.levels.size() == 5) || !KELM_CHECK(out.shape.size() == 5)) return false;
    const float p = at(u.hammer.hardnessPianoFine, x) * u.hammer.hardnessPiano;
    const float m = at(u.hammer.hardnessMezzoFine, x) * u.hammer.hardnessMezzo;
    const float f = at(u.hammer.hardnessForteFine, x) * u.hammer.hardnessForte;
    // Five points share three user settings: the lower two take piano, the middle one mezzo, the
    // upper two forte.
    const float scaleA[5] = {p, p, m, f, f};
    const bool fixed = inst.hardnessFixed != 0;
    const float scaleB[5] = {fixed ? 1.0f : p, fixed ? 1.0f : p, fixed ? 1.0f : m, fixed ? 1.0f : f,
        fixed ? 1.0f : f};
    out.a.resize(5);
    out.b.resize(5);
    // clampf would let a NaN through, so it is replaced by 0 first.
    const auto bound = [](float v) { return std::isnan(v) ? 0.0f : clampf(v, 0.0f, 2.0f); };
    for (size_t i = 0; i < 5; ++i) {
        out.a[i] = bound(at(inst.hardnessCurvesA[i], x) * scaleA[i]);
        out.b[i] = bound(at(inst.hardnessCurvesB[i], x) * scaleB[i]);
    }
    return true;
}

float Param::inharmonicityCents(int k) const
{
    const AllUserParams& u = userParams();
    const InstrumentData& inst = instrumentData();
    const float key = float(k);
    const float l = clampf(at(u.stringLengthFine, key) * u.stringLength, 0.1f, 30.0f) * 0.1f;
    const float m = std::pow(l, 0.85f);
    // For short strings the second term keeps v well above zero, which the division by v below
    // relies on. The shortest length, 0.1, gives l = 0.01, 10 * m of about 0.2 and v of about
    // 0.44.
    const float v = 10.0f * m + 0.3f * std::max(1.0f - 10.0f * m, 0.0f);
    // The change of length becomes a shift by whole keys. At v = 1.83 the shift is 0 and the scale
    // g is 1, so the instrument's own values apply.
    const float f = std::floor((v - 1.83f) * (inst.inharmonicityReferenceKey - 12.0f) * 0.122399025f + 0.5f);
    const float g = (std::pow(1.83f / v, 8.0f) * 0.10000002f + 0.9f) * std::exp(-f * inst.inharmonicityShiftRate);
    float result;
    if (inst.inharmonicityTableKeys.empty()) {
        const float j = key - (inst.inharmonicityReferenceKey - f);
        const float c = inst.inharmonicityCurvature;
        // The root term acts as a rounded distance from the shifted reference key: 0 on the key
        // and growing equally on both sides. With c = 9 and j = 4 it is 5 - 3 = 2.
        result = std::exp((std::sqrt(j * j + c) - std::sqrt(c)) * inst.inharmonicitySlope) * g *
            inst.inharmonicityScale;
    } else {
        if (!KELM_CHECK(inst.inharmonicityTableKeys.size() == inst.inharmonicityTableLog10.size())) return 0.0f;
        InterpolatedData table;
        table.setPoints(inst.inharmonicityTableKeys, inst.inharmonicityTableLog10, false);
        const float p = at(table, key + f);
        // The table stores base-10 logarithms, so adding log10(g) multiplies the coefficient by g.
        // A coefficient of 0.001 then yields about 0.87 cents.
        const float bb = std::pow(10.0f, std::log10(g) + p);
        result = 1200.0f * std::log2(std::sqrt(1.0f + bb));
    }
    return std::min(result, 2400.0f);
}

float Param::modelInharmonicity(int k) const { return std::exp2(inharmonicityCents(k) / 600.0f) - 1.0f; }

float Param::measuredInharmonicity(int k) const
{
    const std::vector<float>& t = instrumentData().measuredInharmonicity;
    return (k >= 1 && size_t(k) <= t.size()) ? t[size_t(k) - 1] : 0.0f;
}

std::vector<std::vector<float>> Param::profileAt(const std::vector<float>& positions) const
{
    const ProfilData& entries = userParams().hammer.profilFine;
    std::vector<std::vector<float>> out(positions.size());
    if (entries.empty()) return out;
    std::vector<std::vector<float>> samples(entries.size());
    for (size_t e = 0; e < entries.size(); ++e) {
        const InterpolatedData& c = entries[e].ctrl;
        if (!c.hasPoints()) continue;
        const int last = int(std::ceil(c.positions.back()));
        for (int i = 0; i <= last; ++i) samples[e].push_back(c.value(float(i), kCurveZeroOutside));
    }
    for (size_t j = 0; j < positions.size(); ++j) {
        const float y = positions[j];
        if (entries.size() == 1 || y < entries.front().mid) {
            out[j] = samples.front();
        } else if (y >= entries.back().mid) {
            out[j] = samples.back();
        } else {
            // Entries have to be sorted by mid for this search. With mids 40 and 60, y = 45 gives
            // t = 0.25, three quarters of the lower shape and one quarter of the upper; a shape
            // that ends earlier counts as zero beyond its end.
            size_t s = 0;
            while (s + 2 < entries.size() && !(y < entries[s + 1].mid)) ++s;
            const float w = entries[s + 1].mid - entries[s].mid;
            const float t = w > 1e-30f ? (y - entries[s].mid) / w : 1.0f;
            addScaled(out[j], 1.0f - t, samples[s]);
            addScaled(out[j], t, samples[s + 1]);
        }
    }
    return out;
}

std::vector<float> Param::partialCurve(float x, const InterpolatedSurfaceData& surface) const
{
    InterpolatedData c;
    surface.sliceAt(x, c);
    std::vector<float> out;
    if (!c.hasPoints()) return out;
    const int n = int(std::ceil(c.positions.back()));
    if (!KELM_CHECK(n <= 999)) return out;
    // Entry 0 belongs to partial 1. A curve that ends at 7.5 is read up to 8, where it gives 0;
    // such trailing zeros are removed, while zeros between other values stay.
    for (int p = 1; p <= n; ++p) out.push_back(c.value(float(p), kCurveZeroOutside));
    while (!out.empty() && out.back() == 0.0f) out.pop_back();
    return out;
}

void Param::surfaceAt(float x, InterpolatedData& out) const { instrumentData().thirdSurface.sliceAt(x, out); }

// ---------------------------------------------------------------------------

const CabinetRecord* Param::cabinet(size_t c) const
{
    const std::vector<CabinetRecord>& list = instrumentData().cabinets;
    if (!KELM_CHECK(!list.empty()) || !KELM_CHECK(c < list.size())) return nullptr;
    return &list[c];
}

bool Param::firstCabinetFlagged() const
{
    const std::vector<CabinetRecord>& list = instrumentData().cabinets;
    // Exactly 1 counts as flagged here, whereas cabinetLidGain bypasses the lid for any nonzero
    // word.
    return !list.empty() && list[0].flagWord == 1;
}

float Param::userLevelGain(float dB) const { return dB != 0.0f ? gainOfDb(dB) : 1.0f; }

float Param::cabinetCurve(size_t c, float x) const
{
    const CabinetRecord* r = cabinet(c);
    return r ? at(r->lidLevelCurve, x) : 0.0f;
}

float Param::cabinetLidGain(size_t c) const
{
    const CabinetRecord* r = cabinet(c);
    if (!r) return 1.0f;
    if (r->flagWord != 0) return 1.0f;
    return at(r->lidLevelCurve, lidPosition());
}

std::vector<float> Param::cabinetVectorA(size_t c) const
{
    const CabinetRecord* r = cabinet(c);
    if (!r) return {};
    std::vector<float> v = allAt(r->lidCurveA, lidPosition());
    // The wall reflection, a level in dB, scales the third component alone; the size test covers
    // curves with fewer components.
    if (instrumentData().info.classId == 1 && firstCabinetFlagged() && v.size() > 2)
        v[2] *= userLevelGain(userParams().wallReflection);
    return v;
}

std::vector<float> Param::cabinetVectorB(size_t c) const
{
    const CabinetRecord* r = cabinet(c);
    return r ? allAt(r->lidCurveB, lidPosition()) : std::vector<float>();
}

std::vector<float> Param::cabinetVectorC(size_t c) const
{
    const CabinetRecord* r = cabinet(c);
    return r ? allAt(r->lidCurveC, lidPosition()) : std::vector<float>();
}

std::vector<float> Param::cabinetConstants(size_t c) const
{
    const CabinetRecord* r = cabinet(c);
    if (!r) return {};
    std::vector<float> v = allAt(r->constantA, lidPosition());
    const std::vector<float> w = allAt(r->constantB, lidPosition());
    v.insert(v.end(), w.begin(), w.end());
    return v;
}

std::array<float, 3> Param::cabinetDimensions(size_t c) const
{
    const CabinetRecord* r = cabinet(c);
    if (!r) return {0.0f, 0.0f, 0.0f};
    std::array<float, 3> d = r->dimensions;
    // A negative second dimension is a multiple of the reference length: -0.5 with a length of 2
    // gives 1.
    if (d[1] < 0.0f) d[1] = -d[1] * userParams().referenceLength;
    if (instrumentData().info.classId == 1 && firstCabinetFlagged())
        d[2] += std::max(userParams().wallDistance, 0.001f);
    return d;
}

// ---------------------------------------------------------------------------

void Param::buildChannelMap()
{
    channelMap.clear();
    const AllUserParams& u = userParams();
    switch (u.outputMode) {
    case 1:
    case 4:
        channelMap = {0, 1};
        break;
    case 2:
        channelMap = {0};
        break;
    default: {
        // The solo number counts from 1 and the stored indices from 0. A soloed microphone gets a
        // channel even when it is switched off: with switches 1, 0, 1 and no solo the map is {0,
        // 2}, with solo 2 it is {0, 1, 2}.
        const int32_t solo = renderSettings().soloMic;
        for (size_t i = 0; i < u.microphones.size(); ++i)
            if (u.microphones[i].on != 0 || int32_t(i + 1) == solo) channelMap.push_back(uint32_t(i));
    }
    }
    channelMapReady = 1;
}

bool Param::mapReady() const { return KELM_CHECK(channelMapReady != 0); }

std::vector<float> Param::micPosition(uint32_t index) const
{
    const AllUserParams& u = userParams();
    const InstrumentData& inst = instrumentData();
    std::vector<float> p;
    switch (u.outputMode) {
    case 1:
        p = inst.stereoMics[index == 0 ? 0 : 1].position;
        break;
    case 2:
        if (!KELM_CHECK(index == 0)) return {};
        p = inst.monoMic.position;
        break;
    case 3:
        if (!KELM_CHECK(index <= 4) || !mapReady() || !KELM_CHECK(index < channelMap.size()) ||
            !KELM_CHECK(channelMap[index] < u.microphones.size()))
            return {};
        p = u.microphones[channelMap[index]].position;
        break;
    case 4: {
        if (!KELM_CHECK(index <= 1)) return {};
        if (!KELM_CHECK(u.headPosition.size() == 3)) return {};
        p = u.headPosition;
        // Half the diameter with a factor of 0.01: a diameter of 18 puts the two channels 0.09 to
        // either side of the head's centre, channel 0 on the negative side when the angle is 0.
        const float s = (index == 1 ? 1.0f : -1.0f) * u.headDiameter * 0.005f;
        const double angle = double(u.headAngle) * M_PI / 180.0;
        p[0] += float(std::cos(angle)) * s;
        p[1] += float(std::sin(angle)) * s;
        break;
    }
    default:
        KELM_INTERNAL_ERROR();
        return {};
    }
    if (!KELM_CHECK(p.size() == 3)) return {};
    return p;
}

std::vector<float> Param::micPositionInCabinet(uint32_t index) const
{
    std::vector<float> p = micPosition(index);
    if (p.size() != 3) return p;
    // A flagged first cabinet turns the axes, (x, y, z) becoming (x, z, -y), as micDirections does
    // for directions. The wall distance belongs to the turned third axis and must be added after
    // this step.
    if (firstCabinetFlagged()) {
        const float y = p[1];
        p[1] = p[2];
        p[2] = -y;
    }
    if (instrumentData().info.classId == 1) p[2] += userParams().wallDistance;
    return p;
}

std::vector<std::array<float, 3>> Param::micDirections(uint32_t index) const
{
    if (!mapReady() || !KELM_CHECK(index < channelMap.size())) return {};
    const AllUserParams& u = userParams();
    const InstrumentData& inst = instrumentData();
    const bool flagged = firstCabinetFlagged();
    std::vector<std::array<float, 3>> dirs;
    if (u.outputMode == 4) {
        dirs.push_back({-1.0f, 0.0f, 0.0f});
        // The sign is chosen ahead of the axis turn below: a flagged cabinet ends up with (0, 0,
        // -1), an unflagged one keeps (0, -1, 0).
        dirs.push_back({0.0f, flagged ? 1.0f : -1.0f, 0.0f});
    } else {
        float h = 0.0f, l = 0.0f;
        if (u.outputMode == 1) {
            const auto& a = inst.stereoMics[index == 0 ? 0 : 1].angles;
            h = a[0];
            l = a[1];
        } else if (u.outputMode == 2) {
            if (!KELM_CHECK(index == 0)) return {};
            h = inst.monoMic.angles[0];
            l = inst.monoMic.angles[1];
        } else if (u.outputMode == 3) {
            if (!KELM_CHECK(channelMap[index] < u.microphones.size())) return {};
            const Microphone& m = u.microphones[channelMap[index]];
            h = m.azimuth;
            l = m.elevation;
        }
        // The 90 degrees make azimuth 0 point along the second axis: angles 0 and 0 give (0, 1,
        // 0), and an elevation of 90 gives (0, 0, 1). The result has length 1.
        const double rh = (double(h) + 90.0) * M_PI / 180.0, rl = double(l) * M_PI / 180.0;
        dirs.push_back({float(std::cos(rh) * std::cos(rl)), float(std::sin(rh) * std::cos(rl)), float(std::sin(rl))});
    }
    if (flagged)
        for (auto& d : dirs) {
            const float y = d[1];
            d[1] = d[2];
            d[2] = -y;
        }
    return dirs;
}

int32_t Param::micModel(uint32_t index) const
{
    const AllUserParams& u = userParams();
    switch (u.outputMode) {
    case 1:
        return instrumentData().stereoMicModel;
    case 2:
        if (!KELM_CHECK(index == 0)) return 0;
        return instrumentData().monoMicModel;
    case 3:
        if (!mapReady() || !KELM_CHECK(index < channelMap.size()) ||
            !KELM_CHECK(channelMap[index] < u.microphones.size()))
            return 0;
        return u.microphones[channelMap[index]].model;
    default:
        return 0;
    }
}

bool Param::proximityCompensationOn(uint32_t index) const
{
    const AllUserParams& u = userParams();
    if (u.outputMode != 3) return true;
    if (!mapReady() || !KELM_CHECK(index < channelMap.size()) ||
        !KELM_CHECK(channelMap[index] < u.microphones.size()))
        return true;
    return u.microphones[channelMap[index]].proximityCompensation != 0;
}

const Microphone* Param::userMicrophone(uint32_t i) const
{
    const AllUserParams& u = userParams();
    // The index is a place in the user's microphone list, not an output channel as in the
    // functions above.
    if (!KELM_CHECK(u.outputMode == 3) || !KELM_CHECK(i < u.microphones.size())) return nullptr;
    return &u.microphones[i];
}

int32_t Param::userMicChannels() const
{
    return userParams().outputMode == 3 ? renderSettings().userMicChannels : 0;
}

int32_t Param::soloMicChannel() const
{
    if (userParams().outputMode != 3) return 0;
    const int32_t solo = renderSettings().soloMic;
    // Translates the microphone number into a channel number, both counted from 1. With the map
    // {0, 2}, solo microphone 3 is channel 2; 0 means that no channel is soloed.
    for (size_t i = 0; i < channelMap.size(); ++i)
        if (int32_t(channelMap[i]) + 1 == solo) return int32_t(i + 1);
    return 0;
}

bool Param::noSoloMic() const { return userParams().outputMode == 3 && soloMicChannel() == 0; }

bool Param::hasPositionalOutput() const
{
    const InstrumentData& inst = instrumentData();
    switch (userParams().outputMode) {
    case 3:
    case 4:
        return true;
    case 2:
        return !inst.monoMic.position.empty();
    case 1:
        return !inst.stereoMics[0].position.empty() && !inst.stereoMics[1].position.empty();
    default:
        return false;
    }
}

std::vector<int32_t> Param::channelTable() const
{
    const std::vector<int32_t>& t = instrumentData().channelIntegers;
    std::vector<int32_t> out(channelMap.size(), 0);
    if (!t.empty())
        for (size_t i = 0; i < out.size(); ++i) out[i] = t[i % t.size()];
    return out;
}

std::vector<float> Param::channelGains() const
{
    const InstrumentData& inst = instrumentData();
    std::vector<float> out(channelMap.size(), 1.0f);
    for (size_t i = 0; i < out.size(); ++i) {
        // Both tables repeat over the channels, each by its own length, so they need not match in
        // size. An empty one counts as 0 dB or a gain of 1.
        const float level = inst.channelLevels.empty() ? 0.0f : inst.channelLevels[i % inst.channelLevels.size()];
        const float gain = inst.channelGains.empty() ? 1.0f : inst.channelGains[i % inst.channelGains.size()];
        out[i] = userLevelGain(level) * gain;
    }
    return out;
}

// ---------------------------------------------------------------------------

const ReverbParams* RParam::reverbData() const
{
    // A null pointer is reported and still returned, so callers have to test the result.
    KELM_CHECK(reverb != nullptr);
    return reverb;
}

const Param* MultiRParam::item(size_t i) const
{
    // The pointer refers into sets and is invalid once assignFrom has replaced them.
    if (!KELM_CHECK(i < sets.size())) return nullptr;
    return &sets[i];
}

bool MultiRParam::assignFrom(const MultiRParam& source)
{
    if (&source == this) return true;
    // The work is done on a copy, so a failure in any set leaves the current ones in place. The
    // channel map of each source set must already be built, since setup refuses a set without one.
    // Rates are limited before setup and the consistency check.
    std::vector<RParam> next(source.sets);
    const uint32_t count = uint32_t(next.size());
    for (uint32_t i = 0; i < count; ++i) {
        RParam& p = next[i];
        if (!KELM_CHECK(p.samples != nullptr) || !KELM_CHECK(p.instrument != nullptr)) return false;
        p.clampRates();
        if (!p.setup(i, count)) return false;
        if (!p.checkConsistency("eng/params/param.cpp: MultiRParam::assignFrom")) return false;
    }
    sets.swap(next);
    return true;
}

bool MultiRParam::checkAll() const
{
    if (!KELM_CHECK(!sets.empty())) return false;
    for (const RParam& p : sets)
        if (!p.checkConsistency("eng/params/param.cpp: MultiRParam::checkAll")) return false;
    return true;
}

bool MultiRParam::attachSamples(SamplesManager& manager)
{
    bool all = true;
    // attach stands first in the expression so that the remaining sets are still attached after
    // one has failed.
    for (RParam& p : sets) all = SamplesManager::attach(p.sampleSet, manager) && all;
    return all;
}

} // namespace kelm
