/*
 * Computes a note's table of frequency, decay, amplitude and phase for each string and partial.
 * update copies the instrument's values into parameters and rebuilds the table only when one of
 * its inputs has changed. compute then splits the strings into groups; for each group
 * computeGroupModes finds the modes of strings coupled through a complex impedance, and
 * normalizeGroup scales them to the target energies and chooses phases that keep the summed wave's
 * peaks low. The phase offsets, the scaling to a largest amplitude of 1 and a test for finite
 * values come last.
 */
#include "eng/piano/partial_table.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>

#include "bas/error.h"
#include "bas/math_utils.h"
#include "eng/params/param.h"
#include "eng/piano/model_laws.h"
#include "eng/piano/note_model.h"

namespace kelm {

namespace {

// Seed of the impedance spread of a key: fixed per key, so that a table is
// the same at every computation.
XorShift128 spreadGenerator(uint32_t note)
{
    XorShift128 g;
    // The odd multiplier gives each note a first word of its own, and the discarded draws spread
    // that word through the rest of the state before a value is used.
    g.s[0] ^= note * 0x9E3779B9u;
    for (int i = 0; i < 8; ++i) g.next();
    return g;
}

// Adds to out[0, count) the imaginary parts of M (1 to 3) damped rotations,
// rotation j starting at z[j] and turned by step[j] each sample: the strings of a
// group side by side, each sample summed in string order. The rotations advance
// together, so their multiplications overlap instead of each waiting for the one
// before. Each product is the library's for two finite numbers.
template <size_t M>
void addRotations(double* out, size_t count, const std::complex<double>* z, const std::complex<double>* step)
{
    static_assert(M >= 1 && M <= 3);
    double re0 = z[0].real(), im0 = z[0].imag();
    double re1 = M > 1 ? z[1].real() : 0.0, im1 = M > 1 ? z[1].imag() : 0.0;
    double re2 = M > 2 ? z[2].real() : 0.0, im2 = M > 2 ? z[2].imag() : 0.0;
    const double sr0 = step[0].real(), si0 = step[0].imag();
    const double sr1 = M > 1 ? step[1].real() : 0.0, si1 = M > 1 ? step[1].imag() : 0.0;
    const double sr2 = M > 2 ? step[2].real() : 0.0, si2 = M > 2 ? step[2].imag() : 0.0;
    for (size_t i = 0; i < count; ++i) {
        // The sample is taken before the turn, so sample 0 is the start itself. next0 holds the
        // new real part because the imaginary part still needs the old one.
        double sum = out[i] + im0;
        const double next0 = re0 * sr0 - im0 * si0;
        im0 = re0 * si0 + im0 * sr0;
        re0 = next0;
        if constexpr (M > 1) {
            sum += im1;
            const double next1 = re1 * sr1 - im1 * si1;
            im1 = re1 * si1 + im1 * sr1;
            re1 = next1;
        }
        if constexpr (M > 2) {
            sum += im2;
            const double next2 = re2 * sr2 - im2 * si2;
            im2 = re2 * si2 + im2 * sr2;
            re2 = next2;
        }
        out[i] = sum;
    }
}

void addRotations(double* out, size_t count, const std::complex<double>* z, const std::complex<double>* step, size_t m)
{
    for (; m >= 3; m -= 3, z += 3, step += 3) addRotations<3>(out, count, z, step);
    if (m == 2) addRotations<2>(out, count, z, step);
    if (m == 1) addRotations<1>(out, count, z, step);
}

} // namespace

void FloatMatrix::resize(uint32_t r, uint32_t c)
{
    if (r == rows && c == cols) return;
    // Storage runs column by column, one column per partial, so a new row count moves the entries.
    // New places are zero, which compute reads as a partial the string lacks.
    std::vector<float> next(size_t(r) * c, 0.0f);
    for (uint32_t j = 0; j < std::min(c, cols); ++j)
        for (uint32_t i = 0; i < std::min(r, rows); ++i) next[size_t(j) * r + i] = data[size_t(j) * rows + i];
    data = std::move(next);
    rows = r;
    cols = c;
}

std::vector<std::complex<double>> couplingPolynomial(std::complex<double> z, const std::vector<double>& e,
    double multiplier, double f1)
{
    using C = std::complex<double>;
    const size_t l = e.size();
    const std::vector<double> d = unisonOffsets(e, multiplier);
    // The roots solve 1 = kappa * sum 1 / (lambda - d_k), multiplied out into a polynomial. With
    // one string d is 0 and the root is kappa itself: its imaginary part 2 f1 Re(1 / z) is the
    // decay, and its real part over 2 pi is the shift in Hz, in agreement with the direct formulas
    // computeGroupModes uses for a single string.
    const C kappa = C(0.0, 2.0 * f1) / z;
    // T = prod (lambda - d_k); S = sum_i prod_(k != i) (lambda - d_k).
    std::vector<C> t(l + 1, 0.0), s(l + 1, 0.0);
    t[0] = 1.0;
    for (size_t k = 0; k < l; ++k) {
        std::vector<C> next(l + 1, 0.0);
        // Coefficients stand in rising powers: a factor (lambda - d) moves the old ones up one
        // place and subtracts d times them.
        for (size_t i = 0; i < l; ++i) {
            next[i + 1] += t[i];
            next[i] -= d[k] * t[i];
        }
        t = next;
    }
    for (size_t i = 0; i < l; ++i) {
        std::vector<C> p(l + 1, 0.0);
        p[0] = 1.0;
        for (size_t k = 0; k < l; ++k) {
            if (k == i) continue;
            std::vector<C> next(l + 1, 0.0);
            for (size_t j = 0; j < l; ++j) {
                next[j + 1] += p[j];
                next[j] -= d[k] * p[j];
            }
            p = next;
        }
        for (size_t j = 0; j <= l; ++j) s[j] += p[j];
    }
    std::vector<C> c(l + 1);
    for (size_t j = 0; j <= l; ++j) c[j] = t[j] - kappa * s[j];
    return c;
}

std::vector<double> unisonOffsets(const std::vector<double>& e, double multiplier)
{
    // Strings at 439.5 and 440.5 Hz with multiplier 2 give -6.28 and +6.28 rad/s about the mean.
    // The list must not be empty, since its size divides.
    const double mean = std::accumulate(e.begin(), e.end(), 0.0) / double(e.size());
    std::vector<double> d(e.size());
    for (size_t k = 0; k < e.size(); ++k) d[k] = 2.0 * M_PI * multiplier * (e[k] - mean);
    return d;
}

std::vector<std::complex<double>> modeShares(const std::vector<std::complex<double>>& roots,
    const std::vector<double>& d, const std::vector<double>& g)
{
    using C = std::complex<double>;
    const size_t l = d.size();
    std::vector<C> shares(roots.size(), 0.0), v(l);
    for (size_t m = 0; m < roots.size(); ++m) {
        // v[k] is proportional to 1 / (root - d[k]) but written as a product, so a root that falls
        // on one of the offsets needs no division. A share is what the blow puts into the mode
        // times what is heard of it, over the sum of squares. Two equal strings with unit blows
        // give shares 2 and 0: one mode carries both strings, the other has v = 0 and fails the
        // test below.
        for (size_t k = 0; k < l; ++k) {
            v[k] = 1.0;
            for (size_t j = 0; j < l; ++j)
                if (j != k) v[k] *= roots[m] - d[j];
        }
        C blow = 0.0, heard = 0.0, norm = 0.0;
        double size = 0.0;
        for (size_t k = 0; k < l; ++k) {
            blow += v[k] * g[k];
            heard += v[k];
            norm += v[k] * v[k];
            size += std::norm(v[k]);
        }
        // A mode whose eigenvector has (nearly) no length under the bilinear
        // form sits at a coalescence of two roots, where the expansion has no
        // finite factors; such a mode is left silent.
        if (std::abs(norm) > 1e-9 * size) shares[m] = blow * heard / norm;
    }
    return shares;
}

bool alignPartial(const std::vector<double>& accumulated, const std::vector<double>& current, uint32_t k, uint32_t n,
    uint32_t u, double f1, double sampleRate, uint32_t& shift, int& sign)
{
    shift = 0;
    sign = 1;
    // normalizeGroup works from the highest partial down, so at k = n - 1 nothing has been summed
    // yet. The two lowest partials also stay in place, with shift 0 and sign 1.
    if (k + 1 == n || k < 2) return true;
    if (!KELM_CHECK(accumulated.size() >= 2 * size_t(u) && f1 > 0.0)) return false;
    uint32_t p = 0;
    double best = -1.0;
    // The largest sample of the second period, u .. 2u - 1, is the peak to be countered.
    for (uint32_t i = 0; i < u; ++i)
        if (std::fabs(accumulated[u + i]) > best) {
            best = std::fabs(accumulated[u + i]);
            p = i;
        }
    const double a = accumulated[u + p];
    const uint32_t half = uint32_t(std::ceil(sampleRate / (2.0 * f1)));
    if (!KELM_CHECK(current.size() >= size_t(u) + p + 1)) return false;
    // The window is half a period of this partial and ends at the peak: 55 samples for 440 Hz at
    // 48000 per second, about enough to hold one crest or trough.
    const uint32_t lo = (u + p + 1 > half) ? u + p + 1 - half : 0;
    uint32_t i = 0;
    best = -1.0;
    for (uint32_t j = lo; j <= u + p; ++j)
        if (std::fabs(current[j]) > best) {
            best = std::fabs(current[j]);
            i = j - lo;
        }
    // With a full window lo + i + shift = u + p, so the delay brings the partial's own crest onto
    // the peak.
    shift = half > i + 1 ? half - i - 1 : 0;
    // The sign makes the two oppose each other: a peak of 0.8 meets -0.3 as it is and +0.3 turned
    // over, and the sum there falls to 0.5 in both cases.
    sign = (current[lo + i] < 0.0) != (a < 0.0) ? 1 : -1;
    return true;
}

bool ModeleFDP::update(const Param& param, const NoteModel& note)
{
    const InstrumentData& inst = param.instrumentData();
    const float x = note.curvePosition;
    maxFrequency.set(inst.maxPartialFrequency());
    // At least 1, so that the floor made from it in computeGroupModes does not lie above the decay
    // it is taken from.
    decayFloorDivisor.set(std::clamp(curveOr(inst.decayFloorDivisorCurve(), x, 1.0f), 1.0f, 1e6f));
    amplitudeShape.set(curveOr(inst.amplitudeShapeCurve(), x, 1.0f));
    impedanceSpread.set(inst.impedanceSpread());
    randomPhaseSpread.set(inst.randomPhaseSpread());
    const uint32_t word = inst.alignedPartialsWord();
    // Two words are special: 0 selects the 40 lowest partials and 1 selects none. Another value is
    // the count itself.
    alignedPartials.set(word == 0 ? 40u : word == 1 ? 0u
                                                    : word);
    directSound.set(param.directSoundAt(x));
    detuneExponent.set(inst.detuneExponent());
    partialNumbers.set({}); // the instrument has no per-note partial multipliers yet
    stringRatios.set(inst.stringRatios());
    stringGains.set(inst.stringGains());
    if (!KELM_CHECK(note.shared != nullptr)) return false;
    // A change is noticed only through this list, so a new input of compute needs an entry here or
    // the old table stays in use.
    if (!needsRecompute({&maxFrequency, &decayFloorDivisor, &amplitudeShape, &impedanceSpread, &randomPhaseSpread,
            &alignedPartials, &directSound, &detuneExponent, &partialNumbers, &stringRatios, &stringGains,
            &partialLimit, &note.fundamental, &note.stringInharmonicity, &note.epTrans, &note.loiTable,
            &note.shared->impedanceSurface, &note.unisonDetunes, &note.inharmonicitySpread, &note.internalRate,
            &note.extraDecay, &note.stringCount, &note.oddPartialPhase, &note.phaseOffset,
            &note.secondStringEvenPhase, &note.secondStringOddPhase, &note.secondStringEvenDelay,
            &note.secondStringOddDelay}))
        return true;
    if (!compute(note)) return false;
    normalizeAmplitudes();
    // Instrument data can drive a law to a value that is not a number; such a
    // table would silence every note, so the update is refused and the model
    // that plays stays.
    for (const FloatMatrix* m : {&table.frequencies, &table.decays, &table.amplitudes, &table.phases})
        for (float v : m->data)
            if (!std::isfinite(v)) {
                warning("fdpn", "partial table of note %u is not finite; the sound is not updated", note.note);
                stamp_ = 0;
                return false;
            }
    renewStamp();
    ++computeCount;
    return true;
}

bool ModeleFDP::compute(const NoteModel& note)
{
    const std::vector<float>& energies = note.epTrans.energies;
    const size_t count = energies.size();
    if (!KELM_CHECK(count >= 1)) return false;
    const int strings = note.stringCount.value();
    if (!KELM_CHECK(strings >= 1 && strings <= 31)) return false;
    const uint32_t p = uint32_t(strings);
    const float f0 = note.fundamental.value();
    if (!KELM_CHECK(f0 > 0.0f)) return false;
    std::vector<float> detunes = note.unisonDetunes.value();
    if (!KELM_CHECK(detunes.size() == p)) return false;
    // Scales the detuning with pitch about 440 Hz: an exponent of 0.5 halves it at 110 Hz, an
    // exponent of 0 leaves it as given.
    const float detuneScale = std::pow(f0 * (1.0f / 440.0f), detuneExponent.value());
    for (float& d : detunes) d *= detuneScale;

    const std::vector<float>& ratios = stringRatios.value();
    const std::vector<float>& inharmonicity = note.stringInharmonicity.value();
    if (!KELM_CHECK(!ratios.empty() && !inharmonicity.empty())) return false;
    struct Group {
        uint32_t first, count;
        float gain;
    };
    std::vector<Group> groups;
    // A single ratio couples all strings in one group. Several ratios make each string a group of
    // its own, with its own gain and no coupling to the others.
    if (ratios.size() == 1) {
        groups.push_back({0, p, 1.0f});
    } else {
        for (uint32_t i = 0; i < p; ++i) {
            if (!KELM_CHECK(i < stringGains.value().size())) return false;
            groups.push_back({i, 1, stringGains.value()[i]});
        }
    }
    std::vector<float> spreads(p);
    for (uint32_t i = 0; i < p; ++i)
        spreads[i] = inharmonicity[0] * note.inharmonicitySpread.value() * float(i) * 0.01f;

    // Going down to no columns discards the former table, so columns added later start at zero and
    // missing partials can be told.
    table.frequencies.resize(p, 0);
    table.decays.resize(p, 0);
    table.amplitudes.resize(p, 0);
    table.phases.resize(p, 0);
    uint32_t columns = 0;
    for (const Group& g : groups) {
        if (!KELM_CHECK(g.first < ratios.size() && ratios[g.first] > 0.0f)) return false;
        const float n = ratios[g.first];
        float mean = 0.0f;
        for (uint32_t s = 0; s < g.count; ++s) mean += detunes[g.first + s];
        mean /= float(g.count);
        // A ratio of 2 puts the group an octave lower: 440 Hz becomes a first partial of 220 Hz.
        const double q = (double(mean) + f0) / n;
        const double b = inharmonicity[std::min<size_t>(g.first, inharmonicity.size() - 1)];
        FloatMatrix f, d, a, ph, levels, angles;
        const std::vector<float> groupDetunes(detunes.begin() + g.first, detunes.begin() + g.first + g.count);
        const std::vector<float> groupSpreads(spreads.begin() + g.first, spreads.begin() + g.first + g.count);
        // Strings coupled in one group take unequal blows by their gains (a
        // gain missing from the list is 1); a string alone takes its gain below.
        std::vector<float> blows(g.count, 1.0f);
        if (g.count > 1)
            for (uint32_t s = 0; s < g.count && g.first + s < stringGains.value().size(); ++s)
                blows[s] = stringGains.value()[g.first + s];
        if (!computeGroupModes(note, q, b, groupDetunes, groupSpreads, blows, f, d, levels, angles)) return false;
        // The stiffness law in computeGroupModes raises partial 1 by about sqrt(b + 1); dividing
        // by that returns it to q, apart from the shift due to the coupling.
        const float scale = float(1.0 / std::sqrt(b + 1.0));
        for (float& v : f.data) v *= scale;
        std::vector<float> targets(count);
        for (size_t i = 0; i < count; ++i) {
            // The energies belong to partials of the note, not of the group. With ratio 2 the
            // group's partial 1 takes the first energy, and partials 3 and 4 both take the second
            // (index 1).
            const long index = long(std::floor(double(i + 1) / n + 0.5)) - 1;
            targets[i] = energies[size_t(std::clamp<long>(index, 0, long(count) - 1))];
        }
        a.resize(g.count, f.cols);
        ph.resize(g.count, f.cols);
        if (!normalizeGroup(targets, note.extraDecay.value(), directSound.value(), randomPhaseSpread.value(),
                alignedPartials.value(), note.internalRate.value(), levels, angles, f, d, a, ph))
            return false;
        // Applied after normalizeGroup, which brings each partial to its target energy and would
        // cancel a gain given earlier.
        for (float& v : a.data) v *= g.gain;
        columns = std::max(columns, f.cols);
        for (FloatMatrix* m : {&table.frequencies, &table.decays, &table.amplitudes, &table.phases})
            m->resize(p, columns);
        for (uint32_t s = 0; s < g.count; ++s)
            for (uint32_t k = 0; k < f.cols; ++k) {
                table.frequencies.at(g.first + s, k) = f.at(s, k);
                table.decays.at(g.first + s, k) = d.at(s, k);
                table.amplitudes.at(g.first + s, k) = a.at(s, k);
                table.phases.at(g.first + s, k) = ph.at(s, k);
            }
    }
    // A string whose group has fewer partials takes the frequency and decay
    // of the first string that has the partial, with amplitude 0.
    for (uint32_t k = 0; k < columns; ++k) {
        uint32_t source = p;
        for (uint32_t s = 0; s < p && source == p; ++s)
            if (table.frequencies.at(s, k) != 0.0f) source = s;
        for (uint32_t s = 0; s < p; ++s)
            if (table.frequencies.at(s, k) == 0.0f) {
                table.frequencies.at(s, k) = source < p ? table.frequencies.at(source, k) : 0.0f;
                table.decays.at(s, k) = source < p ? table.decays.at(source, k) : 0.0f;
            }
    }
    const float offset = note.phaseOffset.value();
    const float odd = note.oddPartialPhase.value();
    // k counts from 0, so the odd k are partials 2, 4, 6 counted from 1. `offset` is converted
    // from degrees, while `odd` is added as it stands.
    for (uint32_t k = 0; k < columns; ++k)
        for (uint32_t s = 0; s < p; ++s) {
            if (offset != 0.0f) table.phases.at(s, k) += offset * float(M_PI) / 180.0f;
            if (odd != 0.0f && (k & 1u)) table.phases.at(s, k) += odd;
        }
    if (p > 1) {
        for (int parity = 0; parity < 2; ++parity) {
            const float phase = parity ? note.secondStringOddPhase.value() : note.secondStringEvenPhase.value();
            const float delay = parity ? note.secondStringOddDelay.value() : note.secondStringEvenDelay.value();
            if (phase == 0.0f && delay == 0.0f) continue;
            // A delay turns each partial according to its frequency: 0.001 s at 250 Hz is -pi / 2.
            // Only row 1 moves, which changes its phase against the other strings.
            for (uint32_t k = uint32_t(parity); k < columns; k += 2)
                table.phases.at(1, k) += phase * float(M_PI) / 180.0f -
                    delay * 2.0f * float(M_PI) * table.frequencies.at(1, k);
        }
    }
    return true;
}

bool ModeleFDP::computeGroupModes(const NoteModel& note, double q, double b, const std::vector<float>& detunes,
    const std::vector<float>& spreads, const std::vector<float>& blows, FloatMatrix& frequencies,
    FloatMatrix& decays, FloatMatrix& shareLevels, FloatMatrix& shareAngles)
{
    const size_t l = detunes.size();
    const uint32_t count = uint32_t(note.epTrans.energies.size());
    const uint32_t limit = std::min(count, partialLimit.value());
    const std::vector<float>& numbers = partialNumbers.value();
    std::vector<size_t> perm(l);
    std::iota(perm.begin(), perm.end(), size_t(0));
    // Strings are ordered by detuning, and blows and spreads are read through the same order. With
    // several strings the output rows are coupled modes ordered by decay, and a row no longer
    // belongs to one string.
    std::stable_sort(perm.begin(), perm.end(), [&](size_t a, size_t c) { return detunes[a] < detunes[c]; });
    const double f1 = q * (numbers.empty() ? 1.0 : double(numbers[0]));
    const double bb = b + spreads[0];
    const float f0 = note.fundamental.value();
    const InterpolatedSurfaceData& surface = note.shared->impedanceSurface.value();
    const InterpolatedSurfaceData::Bracket br = surface.bracketLayers(note.curvePosition);
    if (!KELM_CHECK(br.upper < surface.layers.size())) return false;
    const InterpolatedData& lower = surface.layers[br.lower];
    const InterpolatedData& upper = surface.layers[br.upper];
    const double rate = note.internalRate.value();
    // One percent under the lower of half the sample rate and the instrument's limit: 48000 and
    // 20000 Hz give 19800.
    const double stop = 0.99 * std::min(rate / 2.0, double(maxFrequency.value()));
    XorShift128 generator = spreadGenerator(note.note);

    if (!KELM_CHECK(blows.size() == l)) return false;
    std::vector<double> g(l);
    for (size_t s = 0; s < l; ++s) g[s] = blows[perm[s]];
    for (FloatMatrix* m : {&frequencies, &decays, &shareLevels, &shareAngles}) m->resize(uint32_t(l), limit);
    uint32_t j = 1;
    std::vector<std::complex<double>> roots;
    for (; j <= limit; ++j) {
        if (!numbers.empty() && !KELM_CHECK(j - 1 < numbers.size())) return false;
        const double h = numbers.empty() ? double(j) : double(numbers[j - 1]);
        // With bb = 0.0004, q = 100 Hz and plain partial numbers, partial 10 lies at 1019.8 Hz
        // instead of 1000.
        const double t = std::sqrt(bb * double(j) * double(j) + 1.0) * q * h;
        if (t >= stop) break;
        const float dB = (1.0f - br.t) * curveOr(lower, float(t), 0.0f) + br.t * curveOr(upper, float(t), 0.0f);
        std::complex<double> z;
        if (!note.loiTable.evaluate(f0, float(f1), t, dB, z)) return false;
        // One draw per partial, so a partial's impedance does not depend on how many partials
        // follow it. A spread of 0.2 scales z between 0.9 and 1.1.
        const double r = double(generator.next()) * (1.0 / 4294967295.0); // uniform in [0, 1]
        z *= 1.0 + double(impedanceSpread.value()) * (r - 0.5);
        if (l <= 1) {
            const std::complex<double> y = 1.0 / z;
            frequencies.at(0, j - 1) = float(t - (f1 / M_PI) * y.imag());
            decays.at(0, j - 1) = float(2.0 * f1 * y.real());
            shareLevels.at(0, j - 1) = 1.0f;
            continue;
        }
        std::vector<double> e(l);
        // The factor 1 + 0.5 js is the first-order form of the stiffness root, so each string gets
        // its own stretch.
        for (size_t s = 0; s < l; ++s) {
            const float js = float(j) * float(j) * spreads[perm[s]];
            e[s] = numbers.empty() ? (1.0 + 0.5 * double(js)) * f0 + detunes[perm[s]] : double(detunes[perm[s]]) + f0;
        }
        if (!polynomialRoots(couplingPolynomial(z, e, h, f1), roots)) return false;
        if (!KELM_CHECK(roots.size() == l)) return false;
        // Fastest decay first: row 0 is the reference, and the slower modes are held to at least
        // first / divisor, which is 2 when first is 6 and the divisor 3.
        std::stable_sort(roots.begin(), roots.end(),
            [](const std::complex<double>& a, const std::complex<double>& c) { return a.imag() > c.imag(); });
        const double first = roots[0].imag();
        // These must be the same offsets the polynomial was built from, or the roots would not fit
        // the eigenvectors.
        const std::vector<std::complex<double>> shares = modeShares(roots, unisonOffsets(e, h), g);
        for (size_t s = 0; s < l; ++s) {
            frequencies.at(uint32_t(s), j - 1) = float(std::fabs(t + roots[s].real() / (2.0 * M_PI)));
            decays.at(uint32_t(s), j - 1) =
                float(s == 0 ? first : std::max(roots[s].imag(), first / double(decayFloorDivisor.value())));
            shareLevels.at(uint32_t(s), j - 1) = float(std::abs(shares[s]));
            shareAngles.at(uint32_t(s), j - 1) = float(std::arg(shares[s]));
        }
    }
    // j is the first partial not computed, whether through the break or the limit, so j - 1
    // columns are filled.
    for (FloatMatrix* m : {&frequencies, &decays, &shareLevels, &shareAngles}) m->resize(uint32_t(l), j - 1);
    return true;
}

bool ModeleFDP::normalizeGroup(const std::vector<float>& targets, float extraDecayPercent, float directSoundDb,
    float phaseSpread, uint32_t aligned, float sampleRate, const FloatMatrix& levels, const FloatMatrix& angles,
    FloatMatrix& f, FloatMatrix& alpha, FloatMatrix& amplitude, FloatMatrix& phase) const
{
    const uint32_t n = f.cols;
    const uint32_t l = f.rows;
    if (!KELM_CHECK(targets.size() >= n)) return false;
    if (!KELM_CHECK(l >= 1)) return false;
    if (n == 0) return true;
    if (!KELM_CHECK(f.at(0, 0) > 0.0f && sampleRate > 0.0f)) return false;
    // One period of the first partial in samples, 109 for 440 Hz at 48000 per second. The buffers
    // hold two periods, so the check below also bounds their size.
    const uint32_t u = uint32_t(std::floor(double(sampleRate) / f.at(0, 0) + 0.5));
    if (!KELM_CHECK(u >= 1 && u <= 1u << 20)) return false;
    std::vector<double> accumulated(2 * size_t(u), 0.0), current(2 * size_t(u), 0.0);
    if (!KELM_CHECK(levels.rows == l && levels.cols >= n && angles.rows == l && angles.cols >= n)) return false;
    // The direct sound (dB) sets how far below the loudest mode the others may
    // fall, the sound of each string heard on its own: none (0 dB) plays every
    // mode alike; the more, the nearer the modes come to the coupled shares.
    const bool shared = l != 1 && directSoundDb != 0.0f;
    // 20 dB gives w = 0.1, the lowest level a mode can have beside the loudest: a share half as
    // large as the loudest becomes 0.5 * 0.9 + 0.1 = 0.55.
    const float w = shared ? std::pow(10.0f, -directSoundDb / 20.0f) : 1.0f;
    std::vector<float> angle(size_t(l) * n, 0.0f);
    std::vector<std::complex<double>> starts(l), steps(l);
    for (uint32_t k = 0; k < n; ++k) {
        float loudest = 0.0f;
        for (uint32_t s = 0; s < l; ++s) loudest = std::max(loudest, levels.at(s, k));
        // Read before the loop that adds the extra decay: that loop changes row 0 first, and the
        // other strings are to get the same addition.
        const float first = alpha.at(0, k);
        for (uint32_t s = 0; s < l; ++s) {
            if (!KELM_CHECK(s == 0 || first > 0.0f)) return false;
            const bool blown = shared && loudest > 0.0f;
            amplitude.at(s, k) = blown ? levels.at(s, k) / loudest * (1.0f - w) + w : 1.0f;
            angle[size_t(k) * l + s] = blown ? angles.at(s, k) - angles.at(0, k) : 0.0f;
        }
        for (uint32_t s = 0; s < l; ++s) alpha.at(s, k) += extraDecayPercent * 0.01f * first;
    }
    for (uint32_t k = n; k-- > 0;) {
        if (!KELM_CHECK(!(f.at(0, k) < 0.0f))) return false;
        // The time integral of the squared sum of the decaying envelopes, with frequency and phase
        // left out: each pair adds a_s a_r / (alpha_s + alpha_r). One string of amplitude 1 and
        // decay 2 has 1 / 4, so a target of 1 scales it by 2.
        double energy = 0.0;
        for (uint32_t s = 0; s < l; ++s)
            for (uint32_t r = 0; r < l; ++r) {
                const double product = double(amplitude.at(s, k)) * amplitude.at(r, k);
                const double sum = double(alpha.at(s, k)) + alpha.at(r, k);
                if (std::fabs(sum) < 1e-20) {
                    fatalError("HOus", "houston we have a problem %g/%g", product, sum);
                    return false;
                }
                energy += product / sum;
            }
        if (!KELM_CHECK(energy > 0.0)) return false;
        const float scale = float(targets[k] / std::sqrt(energy));
        for (uint32_t s = 0; s < l; ++s) amplitude.at(s, k) *= scale;
        float phi = 0.0f;
        if (k < aligned) {
            // Each string's damped sine by a complex rotation per sample.
            std::fill(current.begin(), current.end(), 0.0);
            for (uint32_t s = 0; s < l; ++s) {
                // The magnitude of a step is one sample's decay and its angle one sample's turn;
                // addRotations reads the imaginary part, which is the damped sine.
                steps[s] = std::polar(
                    std::exp(-double(alpha.at(s, k)) / sampleRate), 2.0 * M_PI * double(f.at(s, k)) / sampleRate);
                starts[s] = std::polar(double(amplitude.at(s, k)), double(angle[size_t(k) * l + s]));
            }
            addRotations(current.data(), current.size(), starts.data(), steps.data(), l);
            const double f1 = std::max(double(f.at(0, k)), 0.0);
            if (!KELM_CHECK(f1 != 0.0)) return false;
            uint32_t shift = 0;
            int sign = 1;
            if (!alignPartial(accumulated, current, k, n, u, f1, sampleRate, shift, sign)) return false;
            // Only the second period of the sum is read (alignPartial).
            for (size_t i = std::max<size_t>(shift, u); i < accumulated.size(); ++i)
                accumulated[i] += sign * current[i - shift];
            // The sign and the shift as a phase: -1 is half a turn, and 12 samples at 1000 Hz and
            // 48000 per second are a quarter. The partial has one phi, so its strings keep their
            // angles to each other.
            phi = float((sign - 1) * M_PI / 2.0 - 2.0 * M_PI * f1 * shift / sampleRate);
        }
        for (uint32_t s = 0; s < l; ++s) phase.at(s, k) = phi + angle[size_t(k) * l + s];
    }
    if (phaseSpread != 0.0f) {
        // The seed is fixed, so each call draws the same sequence. The result replaces the phase
        // of the partials from `aligned` on, angles included; a spread of 1 reaches half a turn
        // either way.
        XorShift128 g;
        g.s[0] = 0x2983u;
        g.s[1] = 0x6B09C700u;
        g.s[2] = 0x77CBEB39u;
        g.s[3] = 0x8A94B57Eu;
        for (uint32_t k = aligned; k < n; ++k)
            for (uint32_t s = 0; s < l; ++s) {
                const double v = double(g.next()) * (1.0 / 4294967296.0);
                phase.at(s, k) = float(phaseSpread * 2.0 * M_PI * (v - 0.5));
            }
    }
    return true;
}

void ModeleFDP::normalizeAmplitudes()
{
    // One scale serves the whole table, so the balance between strings and partials stays and the
    // largest magnitude becomes 1.
    float largest = 0.0f;
    for (float a : table.amplitudes.data) largest = std::max(largest, std::fabs(a));
    // A table of silent partials stays silent.
    if (largest > 0.0f)
        for (float& a : table.amplitudes.data) a /= largest;
}

} // namespace kelm
