#include "eng/piano/note_model.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "bas/math_utils.h"
#include "eng/params/param.h"
#include "eng/storage/samples_manager.h"

namespace kelm {

namespace {

// A per-note table entry (by note - 1); false after a report when missing.
bool tableEntry(const std::vector<float>& table, uint32_t note, float& out)
{
    if (!KELM_CHECK(note >= 1 && note <= table.size())) return false;
    out = table[note - 1];
    return true;
}

// Every component of c at x (empty when c has no points).
std::vector<float> componentsAt(const InterpolatedData& c, float x)
{
    std::vector<float> v;
    if (c.dim != InterpolatedData::kDimUnset && !c.values.empty()) c.valuesAt(x, v, kCurveHoldEnds);
    return v;
}

// The N components of c at x, or `neutral` when c has no points; false after
// a report when it has another count.
template <size_t N>
bool fixedComponentsAt(const InterpolatedData& c, float x, std::array<float, N>& out, const std::array<float, N>& neutral)
{
    const std::vector<float> v = componentsAt(c, x);
    out = neutral;
    if (v.empty()) return true;
    if (!KELM_CHECK(v.size() == N)) return false;
    std::copy(v.begin(), v.end(), out.begin());
    return true;
}

// The first component of each curve at x (0 for a curve without points).
template <size_t N>
void eachCurveAt(const std::array<InterpolatedData, N>& curves, float x, std::array<float, N>& out)
{
    for (size_t i = 0; i < N; ++i) out[i] = curveOr(curves[i], x, 0.0f);
}

// ln |z| and arg z of the complex curve c at x; a curve without points is 1.
bool complexAt(const InterpolatedData& c, float x, float& logMagnitude, float& phase)
{
    std::array<float, 2> z;
    if (!fixedComponentsAt(c, x, z, {1.0f, 0.0f})) return false;
    logMagnitude = std::log(std::hypot(z[0], z[1]));
    phase = std::atan2(z[1], z[0]);
    return true;
}

} // namespace

uint32_t partialCapacity(uint32_t strings, uint32_t extraA, uint32_t extraB, uint32_t partners)
{
    if (strings == 0) return 0;
    const uint32_t rows = kNotePartialCapacity / strings;
    const uint32_t extra = 2 * extraA + extraB;
    if (rows <= extra) return 0;
    return (rows - extra) / (1 + partners);
}

NoteModel::NoteModel() { noteTableValue.set(-100.0f); }

bool NoteModel::update(const Param& param)
{
    const InstrumentData& inst = param.instrumentData();
    const AllUserParams& user = param.userParams();
    if (!KELM_CHECK(guard.check())) return false;
    if (!KELM_CHECK(note >= 1 && note <= 113)) return false;
    if (!KELM_CHECK(shared != nullptr)) return false;
    const float x = curvePosition;

    const int key = std::clamp(Param::roundedKey(x), 0, 127);
    if (!KELM_CHECK(size_t(key) < inst.stringsPerKey.size())) return false;
    stringCount.set(int(inst.stringsPerKey[size_t(key)]));
    unisonDetunes.set(param.unisonDetunes(x));
    inharmonicitySpread.set(curveOr(inst.inharmonicitySpreadCurve(), x, 0.0f));
    extraDecay.set(curveOr(inst.extraDecayCurve(), x, 0.0f));

    float value = 0.0f;
    if (!tableEntry(inst.strikeCorrectionTable(), note, value)) return false;
    if (!KELM_CHECK(value > 1e-30f)) return false;
    strikeCorrectionDivisor.set(value);
    if (!tableEntry(inst.spectralUnitTable(), note, value)) return false;
    spectralUnit.set(value);

    noteGain.set(param.noteGain(x));
    internalRate.set(param.internalRenderRate());
    dynamics = shared->dynamicsSetting + curveOr(user.dynamicsFine, x, 0.0f);
    nominalStrikePosition = curveOr(inst.nominalStrikePositionCurve(), x, 0.125f);
    hammerNoise = param.hammerNoiseAt(x);
    Param::HardnessVectors hardness;
    if (!param.hardnessVectors(x, hardness)) return false;
    hammerVelocities = hardness.levels;
    hammerHardness = hardness.a;
    hammerVelocities2 = hardness.shape;
    hammerHardness2 = hardness.b;
    if (!complexAt(inst.complexACurve(), x, logMagnitudeA, phaseA)) return false;
    if (!complexAt(inst.complexBCurve(), x, logMagnitudeB, phaseB)) return false;

    const float f0 = fundamental.value();
    const float period = f0 > 0.0f ? 2.0f / f0 : 0.0f;
    dampingTime = std::max(period, param.dampingAt(x));
    baseDampingTime = std::max(period, curveOr(inst.baseDampingCurve(), x, 0.0f));
    hasDamper = param.hasDamper(x);
    quadraticEffect = param.quadraticEffectAt(x);
    stringLength = param.stringLengthAt(x);
    pickupDistance = param.pickupDistanceAt(x);
    pickupSymmetry = param.pickupSymmetryAt(x);
    if (!fixedComponentsAt(inst.unisonBlendACurve(), x, unisonBlendA, {})) return false;
    if (!fixedComponentsAt(inst.unisonBlendBCurve(), x, unisonBlendB, {})) return false;
    eachCurveAt(inst.noteSettingsCurves(), x, noteSettings);
    pinchHarmonicPoint = param.pinchHarmonicPointAt(x);
    bloomInertia = param.bloomingInertiaAt(x);
    bloomEnergy = param.bloomingEnergyAt(x);
    eachCurveAt(inst.bankSettingsCurves(), x, bankSettings);
    eachCurveAt(inst.attackSettingsCurves(), x, attackSettings);
    attackSettings[2] = std::min(attackSettings[2], 0.99f * attackSettings[3]);
    conditionFactor = param.conditionFactor(x);
    for (size_t i = 0; i < extraSettings.size(); ++i) extraSettings[i] = curveOr(inst.extraSettingsCurve(i), x, 0.0f);
    modelTypeFlag = inst.modelKind == 1 || inst.modelKind == 5;
    aftertouchSensitivity = param.aftertouchRange(x);
    referenceLevel = curveOr(inst.referenceLevelCurve(), x, 1.0f);
    referenceSlope = curveOr(inst.referenceSlopeCurve(), x, 0.0f);
    partialLevelOffsets = inst.partialLevelOffsets();

    oddPartialPhase.set(inst.oddPartialPhase());
    phaseOffset.set(inst.phaseOffset());
    secondStringEvenPhase.set(curveOr(inst.secondStringEvenPhaseCurve(), x, 0.0f));
    secondStringOddPhase.set(curveOr(inst.secondStringOddPhaseCurve(), x, 0.0f));
    secondStringEvenDelay.set(curveOr(inst.secondStringEvenDelayCurve(), x, 0.0f));
    secondStringOddDelay.set(curveOr(inst.secondStringOddDelayCurve(), x, 0.0f));

    // Every row a note adds when it starts must fit its partial table: the
    // highest partials give way, with one warning per process.
    const uint32_t capacity = partialCapacity(uint32_t(std::max(stringCount.value(), 1)), 0, 0, 0);
    fdp.partialLimit.set(capacity);
    static std::atomic<bool> warned{false};
    if (epTrans.energies.size() > capacity && !warned.exchange(true))
        warning("PcAp", "partials of note %u capped at %u", note, capacity);

    const float level = param.impedanceAt(x, impedance);
    return loiTable.update(param, float(note), level) && epTrans.update(param, *this) && fdp.update(param, *this);
}

bool ModelShared::update(const Param& param)
{
    const InstrumentData& inst = param.instrumentData();
    const AllUserParams& user = param.userParams();
    const int kind = inst.modelKind;
    typeIs1or5 = kind == 1 || kind == 5;
    typeIs3WithPickups = kind == 3 && inst.pickupWord() != 0;
    typeIs4 = kind == 4;
    typeIs5 = kind == 5;
    typeIs0 = kind == 0;
    dynamicsSetting = user.dynamics;
    softPedalGain = 1.0f - 0.8f * user.hammer.softLevel;
    // The phantom partials' mode and the final mix's coefficient.
    const std::vector<float>& pair = inst.countPair();
    if (!KELM_CHECK(pair.empty() || pair.size() == 2)) return false;
    phantomMode = pair.empty() ? 0.0f : std::trunc(pair[0]);
    mixCurveCoefficient = pair.empty() ? 0.0f : pair[1];
    if (!KELM_CHECK(inst.quadValues().size() == 4)) return false;
    quadValues = inst.quadValues();
    pickupMicLevel = typeIs3WithPickups
        ? std::sqrt((user.clavinetLowMic * user.clavinetLowMic + user.clavinetHighMic * user.clavinetHighMic) / 2.0f)
        : 1.0f;
    registerBuff = param.registerBuffSwitch();
    bankBlockLength = param.renderSettings().blockSize;
    impedanceSurface.set(inst.impedanceSurface());
    // The velocity laws divide by log10(s) and by s - 1: a scale of 1 or less
    // has no law.
    if (!(inst.velocityScale() > 1.0f)) {
        warning("vElS", "velocity scale %g of the instrument is not above 1", double(inst.velocityScale()));
        return false;
    }
    velocityScale = inst.velocityScale();
    velocityExponent = 0.05f / std::log10(velocityScale);
    velocityCurve = inst.velocityCurve();
    velocitySlope = inst.velocitySlope();
    velocityCurveMode = 0;
    // A note mixes into at most four output layers.
    const uint32_t layers = param.outputLayerCount();
    if (layers > kMaxOutputLayers) {
        warning("oLay", "instrument has %u output layers, at most %u are played", layers, kMaxOutputLayers);
        return false;
    }
    outputLayerCount = layers;
    releaseDecayPerSample = 0.0f;
    return true;
}

void ModelShared::clearSamples()
{
    layerSamples.clear();
    releaseSample = nullptr;
    sampleRegions.clear();
    rattleTable = nullptr;
}

bool ModelShared::updateSamples(const InstrumentData& inst, float rate, const SampleSet& set)
{
    clearSamples();
    for (const SampleSet::Item& item : set.items) {
        if (item.kind != 1) continue;
        if (!KELM_CHECK(item.data != nullptr)) return false;
        layerSamples.push_back({uint32_t(item.id), item.data, item.data->samples.size});
    }
    std::stable_sort(layerSamples.begin(), layerSamples.end(),
        [](const LayerSample& a, const LayerSample& b) { return a.index < b.index; });

    releaseSample = set.findItem(2, 0);
    if (releaseSample != nullptr) {
        const int64_t frames = int64_t(releaseSample->frameCount());
        const auto framesAt = [&](float t) { return int64_t(std::floor(double(rate) * double(t) + 0.5)); };
        for (const RangeCurveRecord& region : inst.regionList()) {
            const std::vector<float>& range = region.range;
            if (!KELM_CHECK(range.size() == 2 && range[0] >= 0.0f && range[0] <= range[1] && range[1] < 1e6f))
                return false;
            if (!KELM_CHECK(region.curve.dim == 3 && region.curve.hasPoints())) return false;
            const int64_t start = std::min(frames, framesAt(range[0]));
            const int64_t length = std::min(frames - start, framesAt(range[1]) - start);
            sampleRegions.push_back(uint32_t(start));
            sampleRegions.push_back(uint32_t(length));
            for (uint32_t c = 0; c < 3; ++c)
                for (float x : {0.0f, 0.5f, 1.0f}) {
                    const float v = region.curve.valueAt(x, c, kCurveHoldEnds);
                    uint32_t bits;
                    std::memcpy(&bits, &v, sizeof bits);
                    sampleRegions.push_back(bits);
                }
        }
    }
    rattleTable = set.findItem(9, 0);
    return KELM_CHECK(rattleTable != nullptr);
}

float ModelShared::velocityLevel(float a, float v) const
{
    const float s = velocityScale;
    const float l = curveOr(velocityCurve, v, 0.0f) * std::min(0.02f * a, 1.0f);
    float level;
    if (velocityCurveMode == 0) {
        if (s * v <= 1e-8f) return 0.0f;
        level = 0.3548f * std::exp(std::log((1.3333334f / s) * (s * v)) * a * velocityExponent) *
            std::pow(10.0f, l / 20.0f);
    } else {
        level = std::pow(10.0f, ((s * v - (0.94f * s + 0.06f)) * a / (s - 1.0f) + l - 9.0f) / 20.0f);
    }
    return std::min(level, 1.0f);
}

float ModelShared::velocityGain(float v) const
{
    const float s = velocityScale;
    return std::pow(10.0f, ((s * v - 72.0f) * velocitySlope / (s - 1.0f)) / 20.0f);
}

bool ModelShared::chooseLayerSamples(float x, bool mirror, LayerChoice& out) const
{
    out = {};
    if (!KELM_CHECK(!layerSamples.empty())) return false;
    const float lo = float(layerSamples.front().index);
    const float hi = float(layerSamples.back().index);
    if (mirror && hi > lo) {
        const float d = 2.0f * hi - 2.0f * lo;
        while (x < lo) x += d;
        while (x > 2.0f * hi - lo) x -= d;
        if (x > hi) x = hi - (x - hi);
        if (!KELM_CHECK(x >= lo && x <= hi)) return false;
    }
    size_t i, j;
    if (x <= lo) {
        i = j = 0;
    } else if (x >= hi) {
        i = j = layerSamples.size() - 1;
    } else {
        j = 0;
        while (!(x <= float(layerSamples[j].index))) ++j;
        i = j - 1;
    }
    out.a = &layerSamples[i];
    if (i == j) {
        // One layer (or a position at an end): that layer alone, with weight 1.
        out.weightA = 1.0f;
        return true;
    }
    const float span = float(layerSamples[j].index) - float(layerSamples[i].index);
    if (!KELM_CHECK(span > 0.0f)) return false;
    out.weightA = 1.0f - (x - float(layerSamples[i].index)) / span;
    if (out.weightA == 1.0f) return true;
    out.b = &layerSamples[j];
    out.weightB = 1.0f - out.weightA;
    if (out.a->size < out.b->size) {
        std::swap(out.a, out.b);
        std::swap(out.weightA, out.weightB);
    }
    return true;
}

} // namespace kelm
