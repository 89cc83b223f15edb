/*
 * Turns a loaded partial table into the modes of one strike by editing a PartialSet in place. Rows
 * are partials, and the strings of a row lie side by side. setupPartials shapes the string rows in
 * a fixed order of steps and then appends rows for two extra lists; addPhantomPartials appends
 * rows at sum frequencies and scales the whole set. The second reads the string row count that the
 * first leaves in PartialBankResult, so it has to run later. NotePhaseMemory keeps a small ring of
 * recent notes and turns the phases of coinciding partials in the set.
 */
#include "eng/piano/partial_bank.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "bas/error.h"
#include "bas/math_utils.h"
#include "eng/piano/synth_generator.h"

namespace kelm {

namespace {

constexpr double kPartialBankPi = 3.14159265358979323846;
constexpr float kNepersPerDb = 0.11512925464970229f;
// Longest work arrays of the set-up (rows of levels, list mappings).
constexpr uint32_t kMaxRows = 2048;

size_t at(const PartialSet& set, uint32_t row, uint32_t string) { return size_t(row) * set.stringCount + string; }

uint32_t rowCapacity(const PartialSet& set)
{
    return set.stringCount ? uint32_t(std::min<size_t>(4 * set.frequencies.capacity / set.stringCount, kMaxRows)) : 0;
}

// Grows the set to `rows` rows, or to as many as fit; one warning per process
// when rows are left out. Returns the rows the set now has.
uint32_t growRows(PartialSet& set, uint32_t rows)
{
    static std::atomic<bool> warned{false};
    const uint32_t fit = std::min(rows, rowCapacity(set));
    if (fit < rows && !warned.exchange(true))
        warning("oPo2", "partial table full: %u of %u rows kept", unsigned(fit), unsigned(rows));
    // Growth only: a request for fewer rows than the set has changes nothing, so callers can
    // subtract their old count from the result without wrapping below zero. They go on reading
    // their old rows afterwards.
    if (fit > set.partialCount) set.resize(set.stringCount, fit);
    return set.partialCount;
}

float listValue(const std::vector<float>& list, uint32_t i) { return i < list.size() ? list[i] : 0.0f; }

float table(const std::vector<float>& xs, const std::vector<float>& ys, float x)
{
    const size_t n = std::min(xs.size(), ys.size());
    if (n == 0) return 0.0f;
    return interpolateTable(xs.data(), ys.data(), n, x, true);
}

float curve(const InterpolatedData* c, float x, float fallback)
{
    return c && c->hasPoints() ? c->valueAt(x, 0, kCurveHoldEnds) : fallback;
}

// The hammer's spatial spectrum at strike position q for harmonic n.
float hammerWidthLevel(const std::vector<float>& c, float taper, uint32_t n, float q)
{
    // Odd multiples 1, 3, 5 and so on of one angle are summed. For n = 8 at q = 0.125 that angle
    // is pi, each sine is zero and the result is the floor c[0]: a partial struck at its node
    // keeps that level.
    double sum = 0.0;
    for (size_t k = 1; k < c.size(); ++k) sum += c[k] * std::sin(double(2 * k - 1) * kPartialBankPi * n * q);
    return std::max(c.empty() ? 0.0f : c[0], taper * float(std::fabs(sum)));
}

// Harmonic indices of an extra list by one forward walk over the string rows.
bool mapToRows(const PartialSet& set, uint32_t rows, const std::vector<float>& factors, uint32_t count, float base0,
    uint32_t* index)
{
    // `row` is never set back, so the factors must not fall, and string 0's frequencies are taken
    // to rise with the row. With rows at 100, 200 and 301 Hz, a wanted 250 Hz stops at the second
    // (50 Hz away against 51) and is stored as 2: the indices count from 1.
    uint32_t row = 0;
    for (uint32_t k = 0; k < count; ++k) {
        if (k > 0 && !KELM_CHECK(factors[k] >= factors[k - 1])) return false;
        const float want = factors[k] * base0;
        while (row + 1 < rows && std::fabs(set.frequencies[at(set, row + 1, 0)] - want) <= std::fabs(set.frequencies[at(set, row, 0)] - want))
            ++row;
        index[k] = row + 1;
    }
    return true;
}

float meanDecay(const PartialSet& set, uint32_t row)
{
    float sum = 0.0f;
    for (uint32_t s = 0; s < set.stringCount; ++s) sum += set.decays[at(set, row, s)];
    return sum / float(set.stringCount);
}

} // namespace

void detunePartials(PartialSet& set, XorShift128& random, float amount)
{
    // Returning before the first draw leaves the generator where it was. With amount 1 the factor
    // stays within 0.998 and 1.002, so 440 Hz moves by at most 0.88 Hz.
    if (amount == 0.0f) return;
    const size_t n = size_t(set.partialCount) * set.stringCount;
    for (size_t i = 0; i < n; ++i) set.frequencies[i] *= 1.0f + (uniform01(random) - 0.5f) * amount * 0.004f;
}

void pinchSpectrum(float centre, float width, float depth, uint32_t rows, float* out)
{
    const uint32_t m = std::min(rows, kPinchRows);
    const double g = std::min(std::max(double(centre), 0.01), 0.5);
    const double h = std::min({std::max(double(width), 0.01), double(centre), 0.49});
    // The effect grows as the centre moves past the width: centre 0.2 and width 0.05 give
    // sqrt(0.15 / 0.45) = 0.58 of `depth`, centre 0.5 gives all of it.
    const double k = std::sqrt(std::max((g - h) / (0.5 - h), 0.0)) * depth;
    const double lo = std::max(g - h / 2, 0.0), hi = std::min(g + h / 2, 1.0);
    for (uint32_t i = 0; i < m; ++i) {
        const double w = 2 * kPartialBankPi * (i + 1);
        // The mean of sin^2(pi (i + 1) x) over the pinch [lo, hi].
        const double y = ((hi - lo) - (std::sin(w * hi) - std::sin(w * lo)) / w) * 0.5 / (hi - lo);
        // A partial with its node at the pinch (y near 0) gains up to 1.5 k dB, one that averages
        // y = 0.5 stays at 0, and one with its crest there (y near 1) loses up to 0.5 k.
        out[i] = float((2 * (1 - y) * (1 - y) - 0.5) * k);
    }
    // For a centre of 0.2 this is ceil(2.5) = 3, and the loop below holds partials 1 and 2 to no
    // more than the level of partial 3. A centre of 0.5 gives 1, and nothing is capped.
    const uint32_t c = uint32_t(std::ceil(1.0 / (2.0 * g)));
    const uint32_t last = std::min(c, m);
    for (uint32_t i = 0; last > 0 && i + 1 < last; ++i) out[i] = std::min(out[i], out[last - 1]);
}

bool setupPartials(PartialSet& set, const PartialBankModel& m, const StrikeInputs& in, XorShift128& random,
    PartialBankResult& out)
{
    const uint32_t rows = set.partialCount, strings = set.stringCount;
    if (!KELM_CHECK(strings >= 1 && rows >= 1 && rows <= kMaxRows)) return false;
    // Growing the set may move its storage, so both pointers are fetched again after each
    // growRows.
    float* gain = set.amplitudes.data;
    float* phase = set.phases.data;
    const float v = in.velocity, r = in.restrikeAmount, soft = in.softPedal, hs = in.hammerShift;
    const float h = std::max(soft, hs);
    const float f00 = set.frequencies[0];

    // 1. Unison blend: strings 1.. drawn toward string 0.
    if (strings > 1) {
        // The blend passes through three targets as a rises: mx at 0, my at 0.5, mz at 1. Both
        // branches give my at 0.5, so the level has no jump there; a = 0.25 lies 0.75 of the way
        // from mx to my. A full re-strike (r = 1) stays at mx whatever the velocity.
        const float a = (1.0f - r) * v;
        float w[3];
        for (int k = 0; k < 3; ++k) w[k] = (1.0f - h) * m.unisonBlendA[size_t(k)] + h * m.unisonBlendB[size_t(k)];
        for (uint32_t p = 0; p < rows; ++p) {
            const float g0 = gain[at(set, p, 0)];
            for (uint32_t j = 1; j < strings; ++j) {
                float& gj = gain[at(set, p, j)];
                const float mx = (1 - w[0]) * gj + w[0] * g0, my = (1 - w[1]) * gj + w[1] * g0,
                            mz = (1 - w[2]) * gj + w[2] * g0;
                if (a < 0.5f) {
                    gj = mx + (my - mx) * 4.0f * a * (1.0f - a);
                } else {
                    const float l = 2.0f * a - 1.0f;
                    gj = my + (mz - my) * (1.0f - (1.0f - l) * (1.0f - l));
                }
            }
        }
    }

    // 2. Strike position against the nominal one.
    const float p0 = m.nominalStrikePosition, p1 = in.strikePosition * m.strikePositionScale;
    if (std::fabs(p0 - p1) > 1e-4f) {
        for (uint32_t p = 0; p < rows; ++p) {
            const float taper = 1.0f - float(p) / float(rows);
            const float a0 = hammerWidthLevel(m.hammerWidthProfile, taper, p + 1, p0);
            // A profile that vanishes at the nominal position leaves the row as it is.
            if (!(a0 > 0.0f)) continue;
            // Dividing by the nominal level takes out the strike position the table's gains
            // already stand for and puts the actual one in its place.
            const float ratio = hammerWidthLevel(m.hammerWidthProfile, taper, p + 1, p1) / a0;
            for (uint32_t s = 0; s < strings; ++s)
                if (gain[at(set, p, s)] != 0.0f) gain[at(set, p, s)] *= ratio;
        }
    }

    // 3.-5. Level factor and the two hammer levels.
    if (!KELM_CHECK(r >= 0.0f && r <= 1.0f)) return false;
    // Each pedal slides from 1 to its own factor, and the lower result counts; they are not
    // multiplied. A half shift with factor 0.8 gives 0.9, a full soft pedal with gain 0.7 gives
    // 0.7, so ak is 0.7.
    float ak = std::min(hs * m.shiftLevelFactor + (1.0f - hs), soft * m.softPedalGain + (1.0f - soft));
    if (in.restrike) {
        if (!KELM_CHECK(in.previousSeconds > 0.0f)) return false;
        // The cosine tells where the first partial is in its cycle after previousSeconds: with a
        // setting of 1.1 and r = 1 the new blow is scaled between 0.9 and 1.1.
        ak *= 1.0f + std::cos(float(2 * kPartialBankPi) * f00 * in.previousSeconds) * (m.noteSettings[2] - 1.0f) * r;
    }
    float l1 = table(m.hammerVelocities, m.hammerHardness, v) * ak;
    float l2 = table(m.hammerVelocities2, m.hammerHardness2, v) * ak;
    if (in.celeste != 0.0f) {
        l1 /= in.celeste + 1.0f;
        l2 /= in.celeste + 1.0f;
    }
    const float unit = m.spectralUnit;
    // The sign of this slope selects the regime of the steps below. The bracket is about -0.98 for
    // l1 = 0.5, zero at l1 = 1 and about 0.5 for l1 = 2, so with a positive unit only a level
    // above 1 tilts the spectrum upward. typeIs5 holds the slope at 0 and so stays in the lower
    // regime.
    const float slopeA = m.typeIs5 ? 0.0f : (1.0f - 1.01f / (l1 + 0.00999999f)) * unit;
    const float slopeB = (1.0f - 1.01f / (l2 + 0.00999999f)) * unit;
    if (!KELM_CHECK(std::isfinite(l1) && std::isfinite(slopeA) && std::isfinite(slopeB))) return false;
    out.hammerLevel = l1;
    out.slopeA = slopeA;
    out.slopeB = slopeB;

    // 6. Cutoff position, in partials.
    float cutoff = slopeA > 0.0f ? m.cutoffTriple[2]
        : in.restrike            ? m.cutoffTriple[1]
                                 : h * m.cutoffTriple[1] + (1.0f - h) * m.cutoffTriple[0];
    // From Hz to a row count: 2000 Hz over a first partial of 100 Hz puts the corner at row 20.
    cutoff /= f00;

    // 7. Una corda: the third string follows the second, scaled and turned.
    if (strings >= 3) {
        const float d = std::exp(soft * m.logMagnitudeA + hs * m.logMagnitudeB);
        const double e = double(soft) * m.phaseA + double(hs) * m.phaseB + kPartialBankPi;
        // Wraps the turn into [-pi, pi): 3.5 rad becomes -2.78. The phase is weighted by h next,
        // and with h between 0 and 1 an extra whole turn would not cancel.
        const float psi = float(e - 2 * kPartialBankPi * std::floor(e / (2 * kPartialBankPi)) - kPartialBankPi);
        for (uint32_t p = 0; p < rows; ++p) {
            // With h = 1 the third string is the second scaled by d, with h = 0 it is untouched.
            // String 1 must already carry the unison blend and the strike position, so this step
            // follows those two.
            gain[at(set, p, 2)] = d * gain[at(set, p, 1)] * h + (1.0f - h) * gain[at(set, p, 2)];
            phase[at(set, p, 2)] = (psi + phase[at(set, p, 1)]) * h + (1.0f - h) * phase[at(set, p, 2)];
        }
    }

    // 8. Decay scale.
    for (size_t i = 0; i < size_t(rows) * strings; ++i) set.decays[i] *= in.decayScale;

    // 9.-11. Level law and spectral terms per row.
    const std::vector<float>& levels = slopeA > 0.0f ? m.modeCurve2 : m.modeCurve1;
    if (!KELM_CHECK(levels.size() == rows)) return false;
    const float q = slopeA > 0.0f ? slopeA / unit : 1.0f - l1;
    // Bounds of the tilt in nepers. In the upper regime it only lifts rows past the cutoff, by at
    // most 20; in the lower it only cuts them, down to lo.
    const float lo = slopeA > 0.0f ? 0.0f : in.glissando * m.bankLevelNepers + m.velocityTableNepers;
    const float hi = slopeA > 0.0f ? 20.0f : 0.0f;
    float pinch[kPinchRows];
    if (in.pinchPedal != 0.0f) pinchSpectrum(m.pinchHarmonicPoint, m.bankSettings[0], m.bankSettings[1], rows, pinch);
    const float bloom = in.bloomDepth != 0.0f ? curve(m.bloomVelocityCurve, v, 0.0f) * in.bloomDepth : 0.0f;
    float rowLevel[kMaxRows]; // O_p
    for (uint32_t p = 0; p < rows; ++p) {
        const float j = std::min(std::max((float(p) - cutoff) * slopeA, lo), hi);
        // Kept apart from the dB terms in c: both extra lists build on rowLevel and so do not take
        // over the pedal profiles, bloom or pinch.
        rowLevel[p] = q * levels[p] + j;
        float c = soft * listValue(m.softPedalProfile, p) + hs * listValue(m.hammerShiftProfile, p);
        if (bloom != 0.0f) c += bloom * listValue(m.partialProfileLevels, p);
        if (in.pinchPedal != 0.0f && p < kPinchRows) c += in.pinchPedal * pinch[p];
        float g = std::exp(rowLevel[p] + c * kNepersPerDb);
        if (g < 1e-9f) g = 0.0f;
        for (uint32_t s = 0; s < strings; ++s) gain[at(set, p, s)] *= g;
    }

    // 12. Repeated strikes: the level factor wanders within its bounds.
    out.levelFactor = 1.0f;
    if (in.restrike && r > 0.0f) {
        const float u = uniform01(random), step = m.noteSettings[4];
        const float upper = m.noteSettings[5], lower = m.noteSettings[6], jitter = m.noteSettings[7];
        // From r = 0.25 up the previous factor counts in full. Below that the power pulls it
        // toward 1 and the random step shrinks: r = 0.125 turns 1.21 into 1.1 before the step.
        const float pw = std::min(4.0f * r, 1.0f), f = in.previousLevelFactor;
        float next;
        // The exact comparison works because the clamp below returns the bound itself. From a
        // bound the step leads back toward 1: upper = 1.2 with a step of 0.1 lands between 1.2^0.9
        // = 1.18 and 1.2.
        if (f == upper)
            next = std::pow(upper, 1.0f - u * step);
        else if (f == lower)
            next = std::pow(lower, 1.0f - u * step);
        else
            next = std::pow(f, pw) * std::exp2((2.0f * u - 1.0f) * pw * step);
        // The string rows get only the jitter below; the extra rows are multiplied by the level
        // factor itself.
        out.levelFactor = std::min(std::max(next, lower), upper);
        for (size_t i = 0; i < size_t(rows) * strings; ++i) gain[i] *= 1.0f + (2.0f * uniform01(random) - 1.0f) * r * jitter;
    }

    // 13. Extra list A among the string rows.
    const uint32_t n = rows;
    out.stringRows = n;
    out.extraRowsA = 0;
    // The shortest of the four lists decides, so entry k exists in each, and the cap keeps k
    // inside `index`.
    const uint32_t countA = uint32_t(std::min({m.modeRatiosA.size(), m.modeLevels1A.size(), m.modeLevels2A.size(),
        m.modeExtraA.size(), size_t(kMaxRows)}));
    const float rho = m.stringLength / m.extraListReferenceLength;
    if (countA > 0) {
        const int mode = m.extraListAMapping;
        float base[4] = {};
        float surface = 1.0f;
        if (mode == 3) {
            if (!KELM_CHECK(m.extraListScales.size() >= strings && rho > 0.0f && m.frequencyScale != 0.0f))
                return false;
            for (uint32_t s = 0; s < strings && s < 4; ++s)
                base[s] = m.extraListScales[s] * m.extraListAScale + m.fundamental / (rho * m.frequencyScale);
            surface = m.extraSurface;
        } else {
            for (uint32_t s = 0; s < strings && s < 4; ++s) base[s] = set.frequencies[at(set, 0, s)];
        }
        uint32_t index[kMaxRows];
        // In mode 1 the ratio itself, rounded and held to 1 .. n, names the string row (7.4 gives
        // 7). In the other modes the row nearest in frequency to ratio times base is sought.
        if (mode == 1) {
            for (uint32_t k = 0; k < countA; ++k) {
                if (k > 0 && !KELM_CHECK(m.modeRatiosA[k] >= m.modeRatiosA[k - 1])) return false;
                index[k] = std::min<uint32_t>(uint32_t(std::lround(std::max(m.modeRatiosA[k], 1.0f))), n);
            }
        } else if (!mapToRows(set, n, m.modeRatiosA, countA, base[0], index)) {
            return false;
        }
        // Tested before the set grows, so a refusal here adds no rows.
        for (uint32_t k = 0; k < countA; ++k)
            if (!KELM_CHECK(m.modeExtraA[k] != 0.0f)) return false;
        const uint32_t total = growRows(set, n + countA);
        gain = set.amplitudes.data;
        phase = set.phases.data;
        const uint32_t added = total - n;
        for (uint32_t k = 0; k < added; ++k) {
            const uint32_t mk = index[k];
            // A sum of logs: l1 moves the level from the first list at 0, through the mean at 1,
            // to the second at 2 (0.5 weighs them 0.75 and 0.25). The level of the mapped string
            // row is added to it.
            const float lambda =
                ((2.0f - l1) * m.modeLevels1A[k] + l1 * m.modeLevels2A[k]) / 2.0f + rowLevel[mk - 1] + m.hammerTineNoise;
            float decay = meanDecay(set, mk - 1) * m.modeExtraA[k];
            if (mode == 3 && rho >= 1.0f) decay *= rho;
            const float g = std::exp(lambda - float(mk) * unit) * surface * out.levelFactor;
            for (uint32_t s = 0; s < strings; ++s) {
                const size_t i = at(set, n + k, s);
                const float f = base[std::min(s, 3u)] * m.modeRatiosA[k];
                set.frequencies[i] = f;
                set.decays[i] = decay;
                gain[i] = (f >= m.maxModeFrequency || f <= 13.0f) ? 0.0f : g;
                phase[i] = 0.0f;
            }
        }
        out.extraRowsA = added;

        // 14. A one-string note doubles its list-A rows, the copies detuned.
        if (strings == 1 && added > 0) {
            if (!KELM_CHECK(m.extraListScales.size() >= 2 && set.frequencies[at(set, n, 0)] > 0.0f)) return false;
            // The offset in Hz at the list's first row, made a ratio: 0.5 Hz at 500 Hz gives
            // 1.001, so a row at 2000 Hz gets a copy 2 Hz away.
            const float j = (m.extraListScales[1] - m.extraListScales[0]) * m.extraListAScale /
                    set.frequencies[at(set, n, 0)] +
                1.0f;
            const uint32_t copies = growRows(set, n + 2 * added) - (n + added);
            gain = set.amplitudes.data;
            phase = set.phases.data;
            for (uint32_t k = 0; k < copies; ++k) {
                const size_t src = at(set, n + k, 0), dst = at(set, n + added + k, 0);
                // Halved before it is copied, so the pair shares the row's former gain. Rows whose
                // copy did not fit are not visited and keep theirs whole.
                gain[src] *= 0.5f;
                set.frequencies[dst] = set.frequencies[src] * j;
                set.decays[dst] = set.decays[src];
                gain[dst] = gain[src];
                phase[src] = phase[dst] = 0.0f;
            }
            out.extraRowsA = added + copies;
        }
    }

    // 15. Extra list B.
    const uint32_t countB = uint32_t(std::min({m.modeRatiosB.size(), m.modeLevels1B.size(), m.modeLevels2B.size(),
        m.modeExtraB.size(), size_t(kMaxRows)}));
    if (countB > 0) {
        if (!KELM_CHECK(m.extraListBases.size() >= strings)) return false;
        float base[4] = {};
        for (uint32_t s = 0; s < strings && s < 4; ++s)
            base[s] = m.fundamental + m.extraListBases[s] * m.extraListBScale;
        uint32_t index[kMaxRows];
        if (!mapToRows(set, n, m.modeRatiosB, countB, base[0], index)) return false;
        const uint32_t first = set.partialCount;
        const uint32_t added = growRows(set, first + countB) - first;
        gain = set.amplitudes.data;
        phase = set.phases.data;
        for (uint32_t k = 0; k < added; ++k) {
            const uint32_t mk = index[k];
            const float mu = ((2.0f - l1) * m.modeLevels1B[k] + l1 * m.modeLevels2B[k]) / 2.0f + rowLevel[mk - 1];
            const float decay = meanDecay(set, mk - 1) * m.modeExtraB[k];
            const float g = std::exp(mu - float(mk) * unit) * out.levelFactor * m.duplexAmount;
            for (uint32_t s = 0; s < strings; ++s) {
                const size_t i = at(set, first + k, s);
                const float f = base[std::min(s, 3u)] * m.modeRatiosB[k];
                set.frequencies[i] = f;
                set.decays[i] = decay;
                gain[i] = f < m.maxModeFrequency ? g : 0.0f;
                phase[i] = 0.0f;
            }
        }
    }
    return true;
}

bool addPhantomPartials(PartialSet& set, const PartialBankModel& m, float velocity, PartialBankResult& out)
{
    const uint32_t strings = set.stringCount, rows = set.partialCount, n = out.stringRows;
    if (!KELM_CHECK(strings >= 1 && m.noteNumber > 0 && m.fundamental > 0.0f)) return false;
    const size_t before = size_t(rows) * strings;
    // Measured before phantom rows exist, so these come on top and do not turn the other rows
    // down.
    double norm = 0.0;
    for (size_t i = 0; i < before; ++i) norm += double(set.amplitudes[i]) * set.amplitudes[i];
    norm = std::sqrt(norm);

    const int mode = m.phantomMode;
    const float a = m.phantomFrequencyLimit, cA = m.releaseCurveValue, cB = m.quadraticEffect;
    const uint32_t g = m.phantomPartnerCount, d = m.phantomPartnerOffset;
    // Rows that can lie below half the limit, judged from the fundamental: a limit of 5000 Hz over
    // 100 Hz gives 25.
    const uint32_t t =
        std::min({n, rows, uint32_t(std::max(0.0, std::ceil(double(a) / (2.0 * m.fundamental))))});
    float v;
    if (t < g || (mode != 0 && mode != 2)) {
        v = curve(m.phantomCurveA, 0.0f, 0.0f) * cB;
    } else {
        const float f = cB * velocity * 21.0f / float(m.noteNumber);
        // Wanted rows, then as many as fit.
        uint32_t wanted = 0;
        if (g == 1 && d == 0) {
            while (wanted < t && set.frequencies[at(set, wanted, 0)] <= a / 2) ++wanted;
        } else {
            // Counts what the pairing loop below produces and must keep in step with it: g = 2, d
            // = 1 and t = 5 give the pairs 0+1, 0+2, 1+2, 1+3, 2+3 and 2+4, six rows.
            for (uint32_t r = 0; r + d + g <= t && set.frequencies[at(set, r, 0)] < a / 2; ++r) wanted += g;
        }
        const uint32_t added = growRows(set, rows + wanted) - rows;
        double sumCurve = 0.0;
        uint32_t row = rows;
        // A row at the sum of rows i and j (twice row i when j = i).
        auto addRow = [&](uint32_t i, uint32_t j) {
            // The gains multiply, so phantoms grow faster than the partials that feed them.
            // Without curve A the fallback of 0 makes them silent.
            for (uint32_t s = 0; s < strings; ++s) {
                const size_t o = at(set, row, s), x = at(set, i, s), y = at(set, j, s);
                const float fr = set.frequencies[x] + set.frequencies[y];
                const float ca = curve(m.phantomCurveA, fr, 0.0f);
                set.frequencies[o] = fr;
                set.decays[o] = set.decays[x] + set.decays[y];
                set.amplitudes[o] = set.amplitudes[x] * set.amplitudes[y] * ca * f;
                set.phases[o] = set.phases[x] + set.phases[y];
                sumCurve += ca;
            }
            ++row;
        };
        if (g == 1 && d == 0) {
            for (uint32_t r = 0; r < added; ++r) addRow(r, r);
        } else {
            for (uint32_t r = 0; row < rows + added; ++r)
                for (uint32_t j = r + d; j < r + d + g && row < rows + added; ++j) addRow(r, j);
        }
        const bool flatB = !m.phantomCurveB || !m.phantomCurveB->hasPoints() ||
            (m.phantomCurveB->isConstant() && m.phantomCurveB->constantValue() * cA == 1.0f);
        if (!flatB)
            for (uint32_t r = rows; r < rows + added; ++r) {
                const float k = curve(m.phantomCurveB, set.frequencies[at(set, r, 0)], 1.0f) * cA;
                for (uint32_t s = 0; s < strings; ++s) set.amplitudes[at(set, r, s)] *= k;
            }
        v = added ? float(sumCurve / double(added * strings)) * cB : 1.0f;
    }

    // Unison spread, then the gain norm.
    const uint32_t total = set.partialCount;
    // Low notes spread more: in mode 2 at full velocity a unisonSpread of 1.2 gives 1.2 for note
    // 60 and 1.4 for note 30.
    const float spread = velocity * velocity * velocity * (mode == 2 ? 1.0f : v) * (m.unisonSpread - 1.0f) * 60.0f /
            float(m.noteNumber) +
        1.0f;
    if (strings > 1 && spread != 1.0f)
        for (uint32_t r = 0; r < total; ++r) {
            // Strings move about their row's mean, which stays put: with 1.2, 439.5 and 440.5 Hz
            // become 439.4 and 440.6. The phantom rows were summed from the frequencies before
            // this step.
            float mean = 0.0f;
            for (uint32_t s = 0; s < strings; ++s) mean += set.frequencies[at(set, r, s)];
            mean /= float(strings);
            for (uint32_t s = 0; s < strings; ++s) {
                float& fr = set.frequencies[at(set, r, s)];
                fr = (fr - mean) * spread + mean;
            }
        }
    if (!KELM_CHECK(set.amplitudes.size == size_t(total) * strings)) return false;
    const float scale = float(m.partialGainNorm / (norm + 1e-20));
    for (size_t i = 0; i < size_t(total) * strings; ++i) set.amplitudes[i] *= scale;
    if (mode == 1) {
        out.mixCurve[0] = 21.0f / float(m.noteNumber) * v;
        out.mixCurve[1] = out.mixCurve[0] * m.mixCurveCoefficient;
    } else {
        out.mixCurve[0] = out.mixCurve[1] = 0.0f;
    }
    return true;
}

void randomisePhases(PartialSet& set, XorShift128& random, uint32_t fromRow, float amount)
{
    if (amount == 0.0f) return;
    for (size_t i = size_t(fromRow) * set.stringCount; i < size_t(set.partialCount) * set.stringCount; ++i)
        set.phases[i] += (uniform01(random) - 0.5f) * float(2 * kPartialBankPi) * amount;
}

void keepFirstPartialOnly(PartialSet& set, uint32_t stringRows)
{
    // Only gains are cleared, so row numbers do not move and the rows from stringRows on still
    // sound.
    for (uint32_t p = 1; p < stringRows && p < set.partialCount; ++p)
        for (uint32_t s = 0; s < set.stringCount; ++s) set.amplitudes[at(set, p, s)] = 0.0f;
}

// ---- NotePhaseMemory ----------------------------------------------------------

void NotePhaseMemory::advance(double seconds)
{
    for (Entry& e : entries) e.time += seconds;
}

void NotePhaseMemory::record(PartialSet& set, uint32_t noteNumber, uint32_t onsetDelay)
{
    current = (current + 1) % kEntries;
    Entry& fresh = entries[current];
    fresh = Entry();
    fresh.noteNumber = noteNumber;
    // The strike lies onsetDelay frames ahead: 480 frames at 48000 per second give -0.01 s.
    fresh.time = -double(onsetDelay) * secondsPerFrame;
    for (uint32_t d = 0; d < kPartials && d < set.partialCount; ++d) {
        const size_t i = at(set, d, 0);
        if (!(set.frequencies[i] < 2000.0f)) break;
        fresh.frequency[d] = set.frequencies[i];
        fresh.amplitude[d] = set.amplitudes[i];
        fresh.phase[d] = set.phases[i];
        fresh.count = d + 1;
    }
    // Only strikes up to 50 ms old take part. Each alignment updates fresh.phase, so the next
    // entry is compared with the phase already turned.
    for (uint32_t e = 0; e < kEntries; ++e)
        if (e != current && entries[e].count != 0 && entries[e].time <= 0.05) align(set, fresh, entries[e]);
}

void NotePhaseMemory::align(PartialSet& set, Entry& fresh, Entry& old)
{
    constexpr double kShift = 2 * kPartialBankPi / 14; // 0.4487989505128276
    uint32_t i = 0, j = 0;
    while (i < fresh.count && j < old.count) {
        const float fn = fresh.frequency[i], fo = old.frequency[j];
        const float an = fresh.amplitude[i], ao = old.amplitude[j];
        if (fn >= 0.9855f * fo && fn <= 1.0145f * fo && an > 1e-5f && ao > 1e-5f && an <= 4.0f * ao &&
            ao <= 4.0f * an) {
            // The time between the two strikes, which carries the old phase to the moment of the
            // new one: 0.02 and -0.01 give 0.03 s.
            const double dt = old.time - fresh.time;
            // Where the old partial's phase is now.
            const double g = dt * fo * 2 * kPartialBankPi + old.phase[j];
            const double delta = std::fabs(g - fresh.phase[i]) / (2 * kPartialBankPi);
            // Partials less than a tenth of a turn apart are left as they are; at 0.45 of a turn
            // the test gives 0.05 and the new one is turned.
            if (std::fabs(delta - std::floor(delta) - 0.5) <= 0.4) {
                const float shift = float(g - fresh.phase[i] + kShift);
                for (uint32_t s = 0; s < set.stringCount; ++s) set.phases[at(set, i, s)] += shift;
                fresh.phase[i] = float(g + kShift);
                // Clearing one amplitude in the memory takes that partial out of later matches
                // through the 1e-5 test; the gains in the set are not touched.
                if (dt >= 0.01 || an >= ao)
                    old.amplitude[j] = 0.0f;
                else
                    fresh.amplitude[i] = 0.0f;
            }
        }
        if (fn < fo)
            ++i;
        else
            ++j;
    }
}

} // namespace kelm
