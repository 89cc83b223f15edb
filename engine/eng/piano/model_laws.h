// The two law elements of a key's model that the partial table is built from:
// the bridge impedance law (a complex value over frequency) and the energy law
// (one target energy per partial). Both are stamped elements: each refreshes
// its inputs on every update and draws a new stamp only when the inputs
// changed, so that the partial table recomputes only then.
//
// update and evaluate return false, after one report, when instrument data
// would make the law meaningless (no peaks, non-positive levels or energies,
// a missing energy row); the caller then fails the whole model update.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "eng/params/interpolated_data.h"
#include "eng/params/time_stamped.h"

namespace kelm {

class Param;
struct NoteModel;

// An instrument curve at x with its ends held; `fallback` for a curve that
// holds no value.
inline float curveOr(const InterpolatedData& c, float x, float fallback)
{
    return (c.dim == InterpolatedData::kDimUnset || c.values.empty()) ? fallback : c.value(x, kCurveHoldEnds);
}

class ModeleLoiTable : public AbstractTimeStamped {
public:
    // note: the key's MIDI note; level: the impedance at the key.
    bool update(const Param& param, float note, float level);
    // The impedance at frequency t for a partial group of base frequency f1,
    // with an extra level dB (power dB).
    bool evaluate(float f0, float f1, double t, float dB, std::complex<double>& z) const;

    TimeStamped<float> level;
    TimeStamped<float> cornerFrequency; // Hz
    TimeStamped<float> slope; // power dB per octave above the corner
    TimeStamped<InterpolatedData> phaseCurve; // degrees over Hz
    TimeStamped<int> quadratureForm; // 0: M e^(i phi); else M / (1 - i tan phi)
    TimeStamped<std::vector<float>> peakPositions; // harmonic numbers when all below 50, else Hz
    TimeStamped<std::vector<float>> peakGains; // power dB
    uint32_t computeCount = 0;
};

class ModeleEPTrans : public AbstractTimeStamped {
public:
    bool update(const Param& param, const NoteModel& note);
    bool shape(const NoteModel& note, const InterpolatedData* userCurve, const InterpolatedData& instrumentCurve,
        float lid, float character, float centre, float width);
    void applyPickups(float f0, float a, float b, float c, float d, float x, float y, bool mode);

    float shapingGain = 1.0f;
    std::vector<float> energies; // target energy of partial k at k - 1
    uint32_t computeCount = 0;
};

} // namespace kelm
