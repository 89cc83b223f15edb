/*
 * Derives a stiffness coefficient for each MIDI note and from these a fundamental frequency for
 * each key of the model. The coefficients feed a linear system whose solution is the stretch
 * curve; the keys then start from their nominal tuning and are multiplied in turn by stretch,
 * reference anchor and detune. Stamps decide when the costly solve is repeated, while the key
 * assignment runs on each update that gets past it. The coefficients in the model must be up to
 * date before the frequencies are updated, since both the solve and the last step read them.
 */
#include "eng/piano/inharmonicity.h"

#include <algorithm>
#include <cmath>

#include <gmm/gmm.h>

#include "bas/error.h"
#include "eng/params/param.h"
#include "eng/piano/model_piano.h"

namespace kelm {

namespace {

// Interval in semitones between harmonic n (1..12) and the fundamental.
constexpr int kHarmonicSemitones[12] = {0, 12, 19, 24, 28, 31, 34, 36, 38, 40, 42, 43};
constexpr int kSolved = FrequencesInharmonicite::kLastSolved - FrequencesInharmonicite::kFirstSolved + 1; // 107
// Index 61, as the unknowns run from note 8 at index 0 to note 114 at index 106.
constexpr int kPinned = 69 - FrequencesInharmonicite::kFirstSolved; // variable of note 69

// A += 'weight' * v^T v for a row v with entries `c` from column `first`.
void addOuter(gmm::dense_matrix<double>& a, int first, const double* c, int n, double weight)
{
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) a(first + i, first + j) += weight * c[i] * c[j];
}

} // namespace

Inharmonicite::Inharmonicite()
    : coefficients(128), noteTableValues(128)
{
}

bool Inharmonicite::update(const Param& param)
{
    if (!KELM_CHECK(coefficients.size() == 128 && noteTableValues.size() == 128)) return false;
    for (int k = 0; k < 128; ++k) {
        const double cents = param.inharmonicityCents(k);
        // Inverse of reading sqrt(1 + B) as an interval: the cents value is 1200 * log2(sqrt(1 +
        // B)). 0 cents gives B = 0 and 0.6 cents gives about 0.00069.
        coefficients[size_t(k)].set(std::exp2(cents / 600.0) - 1.0);
        noteTableValues[size_t(k)].set(param.measuredInharmonicity(k));
    }
    bool changed = stamp_ == 0;
    for (int k = 0; k < 128 && !changed; ++k)
        changed = coefficients[size_t(k)].changedSince(*this) || noteTableValues[size_t(k)].changedSince(*this);
    if (changed) {
        renewStamp();
        ++computeCount;
    }
    return true;
}

// Minimises the weighted differences under equality constraints with Lagrange multipliers.
// Unknowns 0 to 106 are the log frequencies, 107 is the multiplier of the pinned note, and one
// more follows for each pair of matched notes. The matrix is symmetric, so each constraint is
// entered as a row and as a column. logFrequencies is written only on success, whereas residual
// may also be set by a refused solve.
bool solveStretchSystem(const std::vector<double>& b, float stretching, float n, float reference,
    std::vector<double>& logFrequencies, double& residual)
{
    if (!KELM_CHECK(b.size() == 128)) return false;
    // A matched partial outside 2..12 indexes no interval (1 would make the
    // system singular); a reference that is not a positive frequency pins nothing.
    if (!KELM_CHECK(n >= 2.0f && n < 13.0f)) return false;
    if (!KELM_CHECK(reference > 0.0f && std::isfinite(reference) && std::isfinite(stretching))) return false;
    // Partial 3 reads index 2, 19 semitones, which leaves 107 - 19 = 88 note pairs and a system of
    // 107 + 1 + 88 = 196 unknowns.
    const int interval = kHarmonicSemitones[int(n) - 1];
    const int constraints = kSolved - interval;
    const int size = kSolved + 1 + constraints;
    try {
        gmm::dense_matrix<double> s(size, size);
        for (int l = 0; l + 2 < kSolved; ++l) {
            // The weight is near 0 at both ends of the range and near 1 in the middle, so the
            // curve may bend more freely in the outer octaves. It enters squared through addOuter.
            const double w = std::sin(double(l + 1) * M_PI / kSolved);
            const double row[3] = {-w, 2.0 * w, -w};
            addOuter(s, l, row, 3, 1.0);
        }
        for (int i = 0; i + 3 < kSolved; ++i) {
            const double w = std::sin(double(i + 1) * M_PI / kSolved);
            const double row[4] = {w, -3.0 * w, 3.0 * w, -w};
            addOuter(s, i, row, 4, 100.0);
        }
        std::vector<double> r(size_t(size), 0.0), q(size_t(size), 0.0);
        s(kPinned, kSolved) = s(kSolved, kPinned) = 1.0;
        // The unknowns are base-2 logarithms, so a reference of 440 Hz pins the note at about
        // 8.781.
        r[kSolved] = double(std::log2(reference));
        const float n2 = n * n;
        for (int j = 0; j < constraints; ++j) {
            const int c = kSolved + 1 + j;
            s(j, c) = s(c, j) = -1.0;
            s(j + interval, c) = s(c, j + interval) = 1.0;
            // The coefficient belongs to the lower note of the pair. Its partial n lies at n *
            // sqrt(1 + n^2 * B) / sqrt(1 + B) times its fundamental. For n = 2 and a coefficient
            // of 0.0005 the logarithm is about 1.00108, an octave widened by 1.3 cents; a
            // stretching of 0 leaves the pure ratio n.
            const double coefficient = double(stretching) * b[size_t(j + FrequencesInharmonicite::kFirstSolved)];
            r[size_t(c)] =
                std::log2(double(n) * std::sqrt(1.0 + double(n2) * coefficient) / std::sqrt(1.0 + coefficient));
        }
        gmm::lu_solve(s, q, r);
        std::vector<double> p(size_t(size), 0.0);
        gmm::mult(s, q, p);
        gmm::add(gmm::scaled(r, -1.0), p);
        residual = gmm::vect_norm2(p);
        if (!KELM_CHECK(std::isfinite(residual) && residual <= 1e-6)) return false;
        // The multipliers behind the first 107 entries have done their work and are dropped.
        logFrequencies.assign(q.begin(), q.begin() + kSolved);
    } catch (const gmm::gmm_error& e) {
        fatalError("gmmt", "%s", e.what());
        return false;
    }
    return true;
}

FrequencesInharmonicite::FrequencesInharmonicite() = default;

bool FrequencesInharmonicite::solveStretchCurve(const Inharmonicite& inharmonicity)
{
    std::vector<double> b(128);
    for (size_t k = 0; k < 128; ++k) b[k] = inharmonicity.coefficients[k].value();
    std::vector<double> x;
    if (!solveStretchSystem(b, octaveStretching.value(), matchedPartial.value(), referenceFrequency.value(), x,
            lastResidual))
        return false;
    // Reached only after a successful solve, so a refused one keeps the previous curve. Entries
    // outside 8 to 114 stay 0 and must not be read as frequencies; applyStretchCurve clamps its
    // index for this reason.
    solvedFrequencies.assign(128, 0.0f);
    for (int k = kFirstSolved; k <= kLastSolved; ++k) {
        // Below A2 tuners lower the bass further than partial matching asks
        // for: a term that grows linearly from 0 at A2 to bassStretch cents
        // at A0 (and on below it).
        const double cents = k < kBassStretchTop ? double(bassStretch.value()) * (kBassStretchTop - k) / 24.0 : 0.0;
        solvedFrequencies[size_t(k)] = float(std::exp2(x[size_t(k - kFirstSolved)] + cents / 1200.0));
    }
    ++solveCount;
    return true;
}

bool FrequencesInharmonicite::update(const Param& param, ModelPiano& model)
{
    const InstrumentData& inst = param.instrumentData();
    const AllUserParams& user = param.userParams();
    inharmonicity_ = &model.inharmonicite;

    octaveStretching.set(user.octaveStretching);
    matchedPartial.set(inst.matchedPartial());
    referenceFrequency.set(inst.referenceFrequency());
    bassStretch.set(inst.bassStretch());
    // The curve is solved again only when one of its five inputs changed; a
    // refused solve leaves the stamps so that the next update tries again.
    const bool solve = solveStamp == 0 || model.inharmonicite.stamp() >= solveStamp ||
        octaveStretching.stamp() >= solveStamp || matchedPartial.stamp() >= solveStamp ||
        referenceFrequency.stamp() >= solveStamp || bassStretch.stamp() >= solveStamp;
    if (solve) {
        if (!solveStretchCurve(model.inharmonicite)) return false;
        // One above the newest input, to pair with the >= tests: if the newest stamp is 7,
        // solveStamp becomes 8, the present inputs no longer trigger a solve, and an input stamped
        // 8 or later does.
        solveStamp = std::max({model.inharmonicite.stamp(), octaveStretching.stamp(), matchedPartial.stamp(),
                         referenceFrequency.stamp(), bassStretch.stamp()}) +
            1;
    }

    MicrotonalTuning t = user.tuning;
    // Text and layout name have no part in the pitch; clearing them in the copy makes tunings that
    // differ only there equal as inputs.
    t.text.clear();
    t.layout.name.clear();
    if (t.layout.mapping.empty()) t.layout.setIdentityMapping(int(t.steps.size()));
    tuning.set(t);
    detuneCurve.set(user.detune);
    stringRatios.set(inst.stringRatios());
    lowKey.set(uint32_t(param.firstKey));
    highKey.set(uint32_t(param.lastKey));
    keyTable.set(std::vector<unsigned>(inst.playableKeys.begin(), inst.playableKeys.end()));
    keyboardRangeSwitch.set(user.keyboardRange != 0);
    condition.set(user.condition);
    conditionEnabled = inst.modelKind != 2;
    conditionSeed[0] = 0x2058573Bu;
    conditionSeed[1] = uint32_t(user.conditionSeed);

    const bool changed = solve ||
        needsRecompute({&octaveStretching, &matchedPartial, &referenceFrequency, &bassStretch, &tuning, &detuneCurve,
            &stringRatios, &lowKey, &highKey, &keyTable, &keyboardRangeSwitch, &condition}) ||
        model.inharmonicite.changedSince(*this);
    // Runs even when nothing changed; the flag decides only whether the stamp is renewed, and that
    // waits until the assignment has succeeded.
    if (!assignNoteFrequencies(model)) return false;
    if (changed) renewStamp();
    return true;
}

bool FrequencesInharmonicite::assignNoteFrequencies(ModelPiano& model)
{
    TunedKeyboard keyboard;
    computeTunedKeyboard(keyboard, tuning.value(), lowKey.value(), highKey.value(), keyTable.value(),
        keyboardRangeSwitch.value(), referenceFrequency.value());
    if (model.notes.size() != keyboard.notes.size()) model.notes.resize(keyboard.notes.size());
    for (size_t i = 0; i < keyboard.notes.size(); ++i) {
        const TunedNote& k = keyboard.notes[i];
        NoteModel& m = model.notes[i];
        m.noteTableValue.set(-100.0f);
        // The later steps multiply tunedFrequency and frequencyScale in place, so both must
        // restart here or the factors would pile up from one update to the next.
        m.nominalFrequency = m.tunedFrequency = k.frequency;
        m.frequencyScale = m.stretchRatio = 1.0f;
        m.listIndex = uint32_t(i);
        m.position = k.notePosition;
        m.note = uint32_t(k.nearestNote);
        m.curvePosition = k.position;
        m.keyFlag = k.listed ? 1u : 0u;
    }
    model.keyMap = keyboard.noteMap;
    if (tuning.value().stretchFlag != 0) {
        if (!applyStretchCurve(model)) return false;
    } else {
        applyOctaveStretching(model);
    }
    return anchorReferenceKey(model) && finishNoteFrequencies(model);
}

bool FrequencesInharmonicite::applyStretchCurve(ModelPiano& model) const
{
    const double reference = referenceFrequency.value();
    for (NoteModel& m : model.notes) {
        if (!KELM_CHECK(m.note < 128)) return false;
        // A key outside the solved range takes the ratio of the nearest solved note.
        const int n = std::clamp(int(m.note), kFirstSolved, kLastSolved);
        const double equal = reference * std::exp2(double(n - 69) / 12.0);
        // The curve is applied as a ratio to equal temperament, which keeps the key's own
        // microtuning. The clamped note is used in both terms, so note 5 takes the whole ratio of
        // note 8.
        m.stretchRatio = float(double(solvedFrequencies[size_t(n)]) / equal);
        m.tunedFrequency *= m.stretchRatio;
    }
    return true;
}

void FrequencesInharmonicite::applyOctaveStretching(ModelPiano& model) const
{
    const float s = octaveStretching.value();
    for (NoteModel& m : model.notes) {
        const float u = m.nominalFrequency / 440.0f;
        // Stretches around a fixed 440 Hz. With s = 1 the exponent is log2(u) and the ratio 1;
        // with s = 2 and u = 2 it is 1 + 1/96, which makes the octave 12.5 cents wider.
        m.stretchRatio = std::exp2(12.0f * std::log2(u) * ((s - 1.0f) / 1152.0f + 1.0f / 12.0f)) / u;
        m.tunedFrequency *= m.stretchRatio;
    }
}

// Scales the whole keyboard by one factor so that the layout's reference key lands on its
// reference frequency. It must follow the stretching, whose effect on that key it cancels, and
// precede the detune. A layout without a usable or mapped key is left alone and counts as success.
// A factor 3% or more away from 1, roughly half a semitone, is refused.
bool FrequencesInharmonicite::anchorReferenceKey(ModelPiano& model) const
{
    const MicrotuningLayout& layout = tuning.value().layout;
    if (layout.referenceKey < 0 || layout.referenceKey > 127) return true;
    const uint16_t index = model.keyMap.noteOf(model.keyMap.baseChannel, unsigned(layout.referenceKey));
    if (index == ChannelKeyMap::kNoNote) return true;
    if (!KELM_CHECK(index < model.notes.size())) return false;
    const float tuned = model.notes[index].tunedFrequency;
    if (!KELM_CHECK(tuned > 0.0f)) return false;
    const float x = layout.referenceFrequency / tuned;
    if (!KELM_CHECK(std::fabs(x - 1.0f) < 0.03f)) return false;
    for (NoteModel& m : model.notes) {
        m.tunedFrequency *= x;
        m.frequencyScale *= x;
    }
    return true;
}

bool FrequencesInharmonicite::finishNoteFrequencies(ModelPiano& model) const
{
    static const InterpolatedData amount(0.0f, 0.0f, 1.0f, 1.0f, 5.0f, 10.0f, 10.0f, 40.0f);
    static const InterpolatedData depth(48.0f, -200.0f, 60.0f, -250.0f, 96.0f, -350.0f);
    const std::vector<float>& ratios = stringRatios.value();
    for (size_t i = 0; i < model.notes.size(); ++i) {
        NoteModel& m = model.notes[i];
        float c = std::exp2(detuneCurve.value().value(m.curvePosition, kCurveHoldEnds) / 1200.0f);
        float g = 1.0f;
        if (condition.value() != 0.0f && conditionEnabled) {
            const uint32_t h = hashWords(int32_t(conditionSeed[0]), int32_t(conditionSeed[1]), uint32_t(i));
            // Maps the hash to 0 up to but excluding 1. It depends on the seeds and the key index,
            // so the same settings give the same detuning on each update.
            const double u = double(h) * (1.0 / 4294967296.0);
            const double a = amount.value(condition.value(), kCurveHoldEnds);
            const double o = depth.value(m.curvePosition, kCurveHoldEnds);
            c = float(double(c) * std::exp2((u + 0.3) * a * o / 38400.0));
            // B varies as the inverse square of frequency when only the tension of a string
            // changes, so this keeps B times frequency squared constant under the detune.
            g = 1.0f / (c * c);
        }
        m.fundamental.set(c * m.tunedFrequency);
        m.frequencyScale *= c;
        if (!KELM_CHECK(m.note >= lowKey.value() && m.note <= highKey.value())) return false;
        std::vector<float> values(ratios.size());
        for (size_t j = 0; j < ratios.size(); ++j) {
            if (!KELM_CHECK(ratios[j] > 0.0f)) return false;
            // Looks up the note whose pitch the string has, taking the ratio as a divisor of
            // frequency: for note 60, ratio 2 reads note 48 and ratio 1.5 reads 52.98, rounded to
            // 53.
            const int k = std::clamp(int(std::floor(double(m.note) - 12.0 * std::log2(ratios[j]) + 0.5)), 0, 127);
            values[j] = g * float(inharmonicity_->coefficients[size_t(k)].value());
        }
        m.stringInharmonicity.set(values);
        m.noteTableValue.set(float(inharmonicity_->noteTableValues[m.note].value()));
    }
    return true;
}

} // namespace kelm
