/*
 * Holds two laws used per note: a complex impedance over frequency, and the energies of a note's
 * partials. The first only gathers its inputs in update and does the arithmetic on demand in
 * evaluate. The second computes at once: it copies a table row, shapes it with equalizers and a
 * character law, then applies the pickups if the instrument has them. The stamp of the first
 * follows its inputs, that of the second the resulting energies.
 */
#include "eng/piano/model_laws.h"

#include <algorithm>
#include <cmath>

#include "bas/error.h"
#include "bas/math_utils.h"
#include "eng/params/param.h"
#include "eng/piano/note_model.h"

namespace kelm {

bool ModeleLoiTable::update(const Param& param, float note, float levelValue)
{
    const InstrumentData& inst = param.instrumentData();
    level.set(levelValue);
    cornerFrequency.set(param.cutoffAt(note));
    slope.set(param.qFactorAt(note));
    phaseCurve.set(inst.impedancePhaseCurve());
    quadratureForm.set(int(inst.impedanceQuadratureForm()));
    peakPositions.set(inst.impedancePeakPositions());
    peakGains.set(inst.impedancePeakGains());
    if (needsRecompute({&level, &cornerFrequency, &slope, &phaseCurve, &quadratureForm, &peakPositions, &peakGains})) {
        renewStamp();
        ++computeCount;
    }
    return true;
}

bool ModeleLoiTable::evaluate(float f0, float f1, double t, float dB, std::complex<double>& z) const
{
    const std::vector<float>& positions = peakPositions.value();
    const std::vector<float>& gains = peakGains.value();
    if (!KELM_CHECK(positions.size() == gains.size())) return false;
    if (!KELM_CHECK(!positions.empty())) return false;
    // A smallest position below 50 marks the whole list as multiples of f0: {2, 5} at 100 Hz means
    // peaks at 200 and 500 Hz. Otherwise the positions are used as they are.
    const float scale = *std::min_element(positions.begin(), positions.end()) < 50.0f ? f0 : 1.0f;
    const float corner = std::max(cornerFrequency.value(), f1);
    float x = -slope.value() * std::log2(float(t) / corner);
    // No boost below the corner. Above it a slope of 6 costs 6 dB per octave, and the floor of
    // -200 keeps the power from vanishing.
    x = std::min(x, 0.0f);
    if (!KELM_CHECK(level.value() > 1e-20f)) return false;
    x = std::max(x, -200.0f);
    double m = double(level.value()) * std::pow(10.0, (double(x) + double(dB)) / 10.0);
    if (!KELM_CHECK(m > 1e-40)) return false;
    for (size_t i = 0; i < positions.size(); ++i) {
        const double v = double(scale) * positions[i];
        if (v > 2.5 * f1) {
            const double q = ((t - v) / f1) * ((t - v) / f1);
            // Bell of width f1 around the peak: a gain of 10 dB counts fully at the centre and
            // about 3.7 dB at a distance of f1.
            const double g = q < 100.0 ? std::exp(-q) : 0.0;
            m *= std::pow(10.0, g * gains[i] / 10.0);
        }
    }
    m = std::min(std::max(m, 1.0), 1e12);
    const double phi = double(curveOr(phaseCurve.value(), float(t), 0.0f)) * M_PI / 180.0;
    if (quadratureForm.value() == 0)
        z = std::complex<double>(m * std::cos(phi), m * std::sin(phi));
    else
        z = std::complex<double>(m, 0.0) / std::complex<double>(1.0, -std::tan(phi));
    return true;
}

bool ModeleEPTrans::update(const Param& param, const NoteModel& note)
{
    const InstrumentData& inst = param.instrumentData();
    const AllUserParams& user = param.userParams();
    const std::vector<std::vector<float>>& table = inst.energyTable();
    if (!KELM_CHECK(note.note >= 1 && note.note <= table.size())) return false;
    // Kept both to restore the energies after a refusal, since shape edits them in place, and to
    // detect a change at the end.
    const std::vector<float> previous = std::move(energies);
    energies = table[note.note - 1];
    if (!KELM_CHECK(!energies.empty())) {
        energies = previous;
        return false;
    }
    const float before = maxAbs(energies);
    const float x = note.curvePosition;
    // shape weights the instrument curve by 1 - lid, so an instrument without a lid gets none of
    // it.
    const float lid = inst.noLid != 0 ? 1.0f : user.lidPosition;
    const float width = param.characterWidthAt(x);
    if (!KELM_CHECK(width > 0.0f) ||
        !shape(note, user.equalizerOn != 0 ? &param.equalizerCurve : nullptr, inst.equalizerCurve(), lid,
            param.characterAt(x), param.characterCentreAt(x), width)) {
        energies = previous;
        return false;
    }
    if (inst.modelKind == 3 && inst.pickupWord() != 0)
        applyPickups(note.fundamental.value(), curveOr(inst.pickupPositionACurve(), x, 0.0f),
            curveOr(inst.pickupPositionBCurve(), x, 0.0f), curveOr(inst.pickupFloorCurve(), x, 0.0f),
            curveOr(inst.pickupSlopeCurve(), x, 0.0f), user.clavinetLowMic, user.clavinetHighMic,
            inst.pickupWord() > 1);
    const float after = maxAbs(energies);
    shapingGain = (after + 1e-12f) / (before + 1e-12f);
    bool changed = stamp_ == 0 || previous.size() != energies.size();
    // The size test comes first and ends the loop before it starts, so previous is not read past
    // its end.
    for (size_t i = 0; !changed && i < energies.size(); ++i) changed = energies[i] < previous[i] || energies[i] > previous[i];
    if (changed) {
        renewStamp();
        ++computeCount;
    }
    return true;
}

bool ModeleEPTrans::shape(const NoteModel& note, const InterpolatedData* userCurve,
    const InterpolatedData& instrumentCurve, float lid, float character, float centre, float width)
{
    const size_t count = energies.size();
    const double f0 = note.fundamental.value();
    const double b0 = note.stringInharmonicity.value().empty() ? 0.0 : note.stringInharmonicity.value()[0];
    for (size_t k = 1; k <= count; ++k) {
        // The logarithm further down needs a positive energy.
        if (!KELM_CHECK(energies[k - 1] > 1e-35f)) return false;
        const double fk = double(k) * f0 * std::sqrt(b0 * double(k * k) + 1.0);
        const float lnf = float(std::log(fk));
        const float u = userCurve ? curveOr(*userCurve, lnf, 0.0f) : 0.0f;
        const float m = curveOr(instrumentCurve, lnf, 0.0f);
        const float o = m * (1.0f - lid) + u;
        if (o != 0.0f) energies[k - 1] *= std::pow(10.0f, o / 20.0f);
    }
    const std::vector<float>& offsets = note.partialLevelOffsets;
    for (size_t i = 0; i < std::min(count, offsets.size()); ++i)
        if (offsets[i] != 0.0f) energies[i] *= std::pow(10.0f, offsets[i] / 20.0f);
    if (!KELM_CHECK(note.referenceLevel > 0.0f)) return false;
    const double table = note.noteTableValue.value();
    for (size_t k = 1; k <= count; ++k) {
        const double mk = double(k) * f0 * std::sqrt(double(k * k) * table + 1.0);
        const double r = std::log(double(note.referenceLevel)) - (f0 > 0.0 ? mk / f0 : 0.0) * note.referenceSlope;
        const double o = ((mk - centre) / width) * ((mk - centre) / width);
        const double t = std::exp(-std::min(o, 100.0));
        // Scales the distance of the log energy from a falling reference line exp(r). Character 1
        // changes nothing, 0 pulls a partial at the centre onto the line, and 2 doubles its
        // distance: with the line at 1, an energy of 0.5 becomes 0.25. Far from the centre t tends
        // to 0 and the energy stays.
        energies[k - 1] =
            float(std::exp(r + (1.0 + t * (double(character) - 1.0)) * (std::log(double(energies[k - 1])) - r)));
    }
    return true;
}

namespace {
constexpr float kPickupFloor = 0.001f;
}

void ModeleEPTrans::applyPickups(float f0, float a, float b, float c, float d, float x, float y, bool mode)
{
    // With the first level near 0 the second is held at 0.001 or more, so the two cannot both be
    // silent.
    const float g = x >= 0.001f ? y : std::max(y, 0.001f);
    const float delta = std::fabs(x - g);
    for (size_t k = 1; k <= energies.size(); ++k) {
        const float r = std::sin(a * float(k) * float(M_PI));
        const float s = float(std::sin(double(b) * double(k) * M_PI));
        const float u = std::fabs(r * x + s * g);
        const float v = std::fabs(s + r);
        if (mode) {
            // Blends by the difference of the levels: equal levels give w = 0 and leave only their
            // root mean square, so two levels of 1 keep the energy as it is.
            const float w = std::min(delta, 1.0f);
            // Both pickups at a node of the partial with a zero floor would be
            // 0/0: the denominator keeps the same small floor as the other law.
            energies[k - 1] *= u * w / std::max({v, c, kPickupFloor}) + std::sqrt((x * x + g * g) / 2.0f) * (1.0f - w);
        } else {
            // A tilt in dB that grows with the partial number: levels 1 and 0.5, f0 200, d 10 and
            // k 5 give 0.5 dB. Equal levels give no tilt.
            const float q = (std::fabs(x) - std::fabs(g)) * f0 * 1e-4f * d * float(k);
            const float amplitude = std::max(delta * c * 0.5f + kPickupFloor, v);
            energies[k - 1] *= (q == 0.0f ? 1.0f : std::pow(10.0f, q / 20.0f)) * u / amplitude;
        }
    }
}

} // namespace kelm
