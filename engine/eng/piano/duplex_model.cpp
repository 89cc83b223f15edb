/*
 * Builds the instrument's resonator model from the keys' partial tables. Selected partials become
 * resonators, those in two bands are copied at a fixed ratio, and each key is then matched to the
 * partial resonators nearest to its own partials. The number of keys matched to a resonator sets
 * its gain, and a seeded detune and the rotations come last. Partial resonators occupy the indices
 * below partialCount and copies those above, and several steps tell the two apart by that alone.
 * Everything is built in a local model and moved out on success.
 */
#include "eng/piano/duplex_model.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "bas/error.h"
#include "bas/xorshift.h"
#include "eng/params/instrument_data.h"
#include "eng/piano/model_laws.h"
#include "eng/piano/note_model.h"
#include "eng/piano/partial_table.h"

namespace kelm {

namespace {

// Stands for "no decay seen yet"; computeDuplex refuses a key whose slowest decay is still at this
// value.
constexpr float kNoCandidate = 1e10f;

// A NaN is neither less nor greater, so it passes as equal to any number.
bool sameFloat(float a, float b) { return !(a < b) && !(a > b); }

bool sameFloats(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameFloat(a[i], b[i])) return false;
    return true;
}

// The frequencies (and decays) a key offers for partial column h: the single
// strings of one- and two-string keys, the two pair means of three or more.
struct Candidates {
    float f[2] = {}, d[2] = {};
    int count = 0;
    float minimumDecay = kNoCandidate; // the value the key's slowest decay considers
};

// The string count must be at least 1 and match the table's rows. With three or more strings only
// the first three are read: 440, 441 and 443 Hz give 440.5 and 442, paired with the decays of the
// second and third string.
Candidates candidatesOf(const PartialTable& t, uint32_t strings, uint32_t h)
{
    const FloatMatrix &F = t.frequencies, &D = t.decays;
    Candidates c;
    if (strings == 1) {
        c = {{F.at(0, h)}, {D.at(0, h)}, 1, D.at(0, h)};
    } else if (strings == 2) {
        c = {{F.at(0, h), F.at(1, h)}, {D.at(0, h), D.at(1, h)}, 2, D.at(1, h)};
    } else {
        c = {{(F.at(0, h) + F.at(1, h)) / 2, (F.at(1, h) + F.at(2, h)) / 2}, {D.at(1, h), D.at(2, h)}, 2,
            (D.at(1, h) + D.at(2, h)) / 2};
    }
    return c;
}

} // namespace

// Drops the resonators and the per-key lists, but keeps the block length, the rate and the two
// duplexValue fields.
void DuplexModel::clear()
{
    frequencies.clear();
    gains.clear();
    dampedDecays.clear();
    freeDecays.clear();
    rotations.clear();
    kinds.clear();
    noteResonators.clear();
    resonatorNotes.clear();
    noteDampers.clear();
    ownCounts.clear();
    noteCounts.clear();
    partialResonatorCount = firstBandEnd = 0;
}

bool DuplexModel::operator==(const DuplexModel& o) const
{
    if (noteResonators != o.noteResonators || kinds != o.kinds || ownCounts != o.ownCounts ||
        noteCounts != o.noteCounts || partialResonatorCount != o.partialResonatorCount ||
        bankBlockLength != o.bankBlockLength || !sameFloat(sampleRate, o.sampleRate) ||
        !sameFloat(duplexValue, o.duplexValue))
        return false;
    if (!sameFloats(frequencies, o.frequencies) || !sameFloats(gains, o.gains) ||
        !sameFloats(dampedDecays, o.dampedDecays) || !sameFloats(freeDecays, o.freeDecays) ||
        !sameFloats(noteDampers, o.noteDampers))
        return false;
    if (resonatorNotes.size() != o.resonatorNotes.size()) return false;
    for (size_t r = 0; r < resonatorNotes.size(); ++r) {
        const auto &a = resonatorNotes[r], &b = o.resonatorNotes[r];
        if (a.size() != b.size()) return false;
        // The pairs are compared in order, which works because computeDuplex appends the keys in
        // ascending order.
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].first != b[i].first || !sameFloat(a[i].second, b[i].second)) return false;
    }
    return true;
}

DuplexSettings duplexSettingsFrom(const InstrumentData& inst, float sampleRate, int32_t bankBlockLength)
{
    DuplexSettings s;
    auto read = [](float stored, float& out) {
        if (stored != 0.0f) out = stored;
    };
    // A negative number turns into a huge unsigned one, which fails the column test in
    // computeDuplex and so ends the list there, as 0 does.
    if (inst.duplexPartials().empty())
        s.duplexPartials = {1, 2, 3, 5, 7};
    else
        for (int32_t p : inst.duplexPartials()) s.duplexPartials.push_back(uint32_t(p)); // below 1: the list ends
    read(inst.duplexMaxFrequency(), s.duplexMaxFrequency);
    // Copied without the zero test: a stored 0 stays 0 and brings all gains to 0.
    s.duplexGainTotal = inst.duplexGainTotal();
    read(inst.duplexGainContrast(), s.duplexGainContrast);
    read(inst.duplexGainLimit(), s.duplexGainLimit);
    read(inst.FDUPLEX(), s.FDUPLEX);
    // Following the first edge keeps the edges in order. With 4000 stored for the first and 0 for
    // the second, the default of 3000 would be refused; taking 4000 for both leaves the first band
    // empty.
    if (inst.FVRAIDUPLEX() != 0.0f)
        s.FVRAIDUPLEX = inst.FVRAIDUPLEX();
    else if (inst.FDUPLEX() != 0.0f)
        s.FVRAIDUPLEX = s.FDUPLEX;
    read(inst.duplexRatio(), s.duplexRatio);
    read(inst.duplexCopyGain(), s.duplexCopyGain);
    s.resonatorDetune = inst.resonatorDetune();
    read(inst.duplexValue(), s.duplexValue);
    read(inst.duplexValuePerSecond(), s.duplexValuePerSecond);
    s.decayScaleCurve = inst.decayScaleCurve();
    s.duplexCopyCurve = inst.duplexCopyCurve();
    s.partialGainCurve = inst.partialGainCurve();
    s.duplexGainCurve = inst.duplexGainCurve();
    s.ownResonatorCurve = inst.ownResonatorCurve();
    s.noteDamperCurve = inst.noteDamperCurve();
    s.excitationCurve = inst.excitationCurve();
    s.sampleRate = sampleRate;
    s.bankBlockLength = bankBlockLength;
    return s;
}

bool computeDuplex(const DuplexSettings& s, std::span<const DuplexKey> keys, DuplexModel& m)
{
    if (!KELM_CHECK(s.sampleRate > 0.0f)) return false;
    // The band edges must be in order; checked before anything is built.
    if (!KELM_CHECK(s.FVRAIDUPLEX >= s.FDUPLEX)) return false;
    for (const DuplexKey& k : keys) {
        if (k.stringCount == 0 || k.table == nullptr) continue;
        // candidatesOf picks its rows by the string count and reads both tables at the same
        // column, so the shapes must agree before any lookup.
        if (!KELM_CHECK(k.table->frequencies.rows == k.stringCount)) return false;
        if (!KELM_CHECK(k.table->decays.rows == k.stringCount)) return false;
        if (!KELM_CHECK(k.table->decays.cols >= k.table->frequencies.cols)) return false;
    }

    DuplexModel out;
    out.bankBlockLength = s.bankBlockLength;
    out.sampleRate = s.sampleRate;
    out.duplexValue = s.duplexValue;
    out.duplexValuePerSample = s.duplexValuePerSecond / s.sampleRate;

    const float fmax = std::min(s.duplexMaxFrequency, 0.45f * s.sampleRate);
    const float dmax = s.sampleRate / 4;
    // Room for two candidates per key and listed partial; the copies may grow the vectors beyond
    // it.
    const size_t reserve = 2 * keys.size() * s.duplexPartials.size();
    out.frequencies.reserve(reserve);
    out.dampedDecays.reserve(reserve);
    out.freeDecays.reserve(reserve);
    out.kinds.reserve(reserve);
    std::vector<uint32_t> source; // key of each partial resonator
    source.reserve(reserve);

    // Partial resonators.
    float lastX = 0.0f;
    for (size_t k = 0; k < keys.size(); ++k) {
        const DuplexKey& key = keys[k];
        if (key.stringCount == 0 || key.table == nullptr || key.table->partials() == 0) continue;
        // With more than 127 keys, a key less than 0.5 from the last accepted position offers no
        // resonators: after 60, 60.25 is passed over and 60.5 is taken. It still gets its own list
        // of touched resonators further down.
        if (keys.size() > 127) {
            if (std::fabs(key.curvePosition - lastX) < 0.5f) continue;
            lastX = key.curvePosition;
        }
        const PartialTable& t = *key.table;
        float slowest = kNoCandidate;
        std::vector<std::pair<float, float>> found;
        for (uint32_t p : s.duplexPartials) {
            // A number outside the table ends the whole list, while a frequency out of range below
            // skips just that partial.
            if (p == 0 || p - 1 >= t.partials()) break;
            const uint32_t h = p - 1;
            const float f1 = t.frequencies.at(0, h);
            if (!(f1 >= 10.0f && f1 < fmax)) continue;
            const Candidates c = candidatesOf(t, key.stringCount, h);
            slowest = std::min(slowest, c.minimumDecay);
            for (int i = 0; i < c.count; ++i) found.emplace_back(c.f[i], c.d[i]);
        }
        if (found.empty()) continue;
        if (!KELM_CHECK(slowest < kNoCandidate)) return false;
        double c = 1.0;
        // 207.2327 / 20 is 10.36 nepers, or 90 dB. A partial decaying at the slowest rate thus
        // falls 90 dB in dampingTime, and the others keep their ratio to it. With 0.5 s and a
        // slowest decay of 2, c is 10.36, so decays of 2 and 4 become 20.7 and 41.4 per second.
        if (key.hasDamper && key.dampingTime > 1e-10f && slowest > 1e-10f)
            c = 207.23265836946413 / (20.0 * double(key.dampingTime) * double(slowest));
        for (const auto& [fc, dc] : found) {
            if (!(fc > 0.0f && dc > 0.0f && dc <= dmax)) continue;
            out.frequencies.push_back(fc);
            out.dampedDecays.push_back(std::min(float(double(dc) * c), dmax));
            out.freeDecays.push_back(dc);
            out.kinds.push_back(key.hasDamper ? 0 : 1);
            source.push_back(uint32_t(k));
        }
    }
    const size_t partialCount = out.frequencies.size();
    out.partialResonatorCount = partialCount;

    // Duplex copies of the two bands; a copy at or above 0.45 fs would alias.
    const float copyLimit = 0.45f * s.sampleRate;
    // The first band holds sources above FDUPLEX up to and including FVRAIDUPLEX, the second those
    // above. Two passes keep each band's copies contiguous, with firstBandEnd as the index between
    // them. With the default edges and ratio, 3000 Hz is copied to 6000 in the first band and 3500
    // to 7000 in the second.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) out.firstBandEnd = out.frequencies.size();
        const float low = pass == 0 ? s.FDUPLEX : s.FVRAIDUPLEX;
        const float high = pass == 0 ? s.FVRAIDUPLEX : 1e10f;
        // The bound was fixed before the passes, so a copy is not copied again.
        for (size_t j = 0; j < partialCount; ++j) {
            const float fj = out.frequencies[j];
            if (!(fj > low && fj <= high)) continue;
            const float fc = fj * s.duplexRatio;
            if (!(fc > 0.0f && fc < copyLimit)) continue;
            const float e = curveOr(s.duplexCopyCurve, fc, 1.0f);
            out.frequencies.push_back(fc);
            // Both decays come from the source's free decay, so the damper makes no difference to
            // a copy.
            out.dampedDecays.push_back(e * out.freeDecays[j]);
            out.freeDecays.push_back(e * out.freeDecays[j]);
            out.kinds.push_back(pass == 0 ? 0 : 2);
        }
    }
    const size_t total = out.frequencies.size();

    // This has to follow the copying: the curve then scales the partial resonators alone, and the
    // copies keep decays derived from the unscaled values.
    for (size_t j = 0; j < partialCount; ++j) {
        float ab[2] = {1.0f, 1.0f};
        if (s.decayScaleCurve.dim != InterpolatedData::kDimUnset && s.decayScaleCurve.dim >= 2 &&
            !s.decayScaleCurve.values.empty())
            s.decayScaleCurve.value2At(out.frequencies[j], ab, kCurveHoldEnds);
        out.dampedDecays[j] *= ab[0];
        out.freeDecays[j] *= ab[1];
    }
    // The curves can lift a decay above the limit again, so all of them are capped once more.
    for (size_t j = 0; j < total; ++j) {
        out.dampedDecays[j] = std::min(out.dampedDecays[j], dmax);
        out.freeDecays[j] = std::min(out.freeDecays[j], dmax);
    }

    // Only this index list is sorted; the model's arrays keep partials before copies.
    std::vector<uint32_t> sorted(total);
    std::iota(sorted.begin(), sorted.end(), 0u);
    std::sort(sorted.begin(), sorted.end(),
        [&](uint32_t a, uint32_t b) { return out.frequencies[a] < out.frequencies[b]; });

    // Per key: the resonators nearest to its partials.
    out.noteResonators.assign(keys.size(), {});
    out.ownCounts.assign(keys.size(), 0);
    out.noteDampers.assign(keys.size(), 0.0f);
    std::vector<std::vector<float>> weights(keys.size());
    std::vector<char> taken(total, 0);
    std::vector<float> g;
    for (size_t k = 0; k < keys.size(); ++k) {
        const DuplexKey& key = keys[k];
        if (key.stringCount == 0 || key.table == nullptr) continue;
        const PartialTable& t = *key.table;
        g.clear();
        // All of the key's partials below the limit take part here, not just the listed ones that
        // became resonators.
        for (uint32_t h = 0; h < t.partials(); ++h) {
            if (!(t.frequencies.at(0, h) < fmax)) continue;
            const Candidates c = candidatesOf(t, key.stringCount, h);
            for (int i = 0; i < c.count; ++i) g.push_back(c.f[i]);
        }
        std::sort(g.begin(), g.end());
        std::vector<uint32_t> list;
        if (total >= 2) {
            std::fill(taken.begin(), taken.end(), 0);
            auto fr = [&](size_t pos) { return out.frequencies[sorted[pos]]; };
            // Both sequences ascend, so i only moves forward, and a tie goes to the higher
            // resonator.
            size_t i = 0;
            for (size_t j = 0; j < g.size(); ++j) {
                while (i + 1 < total && std::fabs(g[j] - fr(i + 1)) <= std::fabs(g[j] - fr(i))) ++i;
                uint32_t b = sorted[i];
                // The nearest resonator is already taken, so two pairings are weighed: the
                // previous partial moves down a place, or this one moves up. The move is made only
                // if the neighbour is at most twice as far as the shared resonator. With
                // resonators at 100, 200 and 300 and partials at 190, 240 and one later, 240 also
                // lands on 200; the sums are 130 and 70, and 60 is within 2 x 40, so 300 is taken.
                if (taken[b] && j > 0 && j + 1 < g.size() && i > 0 && i + 1 < total) {
                    const float fp = fr(i - 1), fb = fr(i), fn = fr(i + 1);
                    const float s1 = std::fabs(g[j - 1] - fp) + std::fabs(g[j] - fb);
                    const float s2 = std::fabs(g[j - 1] - fb) + std::fabs(g[j] - fn);
                    if (s1 > s2) {
                        if (2 * std::fabs(g[j] - fb) >= std::fabs(g[j] - fn)) b = sorted[i + 1];
                    } else if (std::fabs(g[j - 1] - fp) <= 2 * std::fabs(g[j - 1] - fb)) {
                        b = sorted[i - 1];
                    }
                }
                // Copies are not marked, so a partial nearest to a copy adds nothing to the key's
                // list.
                if (b < partialCount) taken[b] = 1;
            }
            for (uint32_t r = 0; r < partialCount; ++r)
                if (taken[r]) list.push_back(r);
        }

        const float x = key.curvePosition;
        const float own = curveOr(s.ownResonatorCurve, x, 1.0f);
        // The curve value is rounded and multiplied by the candidates per partial: 2.6 with three
        // strings gives 3 x 2 = 6. A negative limit means no cap.
        const int64_t limit = int64_t(std::floor(double(own) + 0.5)) * int64_t(std::min(key.stringCount, 2u));
        int64_t ownCount = 0;
        for (uint32_t r : list)
            if (source[r] == k) ++ownCount;
        // The cap shortens the count and not the list. Because own resonators are sorted by
        // frequency, the count then covers the lowest of them.
        if (limit >= 0) ownCount = std::min(ownCount, limit);
        out.ownCounts[k] = int32_t(ownCount);

        // The key's own resonators first, then the others, each part by frequency.
        auto byFrequency = [&](uint32_t a, uint32_t b) { return out.frequencies[a] < out.frequencies[b]; };
        auto mid = std::stable_partition(list.begin(), list.end(), [&](uint32_t r) { return source[r] == k; });
        std::sort(list.begin(), mid, byFrequency);
        std::sort(mid, list.end(), byFrequency);

        const float excitation = curveOr(s.excitationCurve, x, 1.0f);
        const float first = t.partials() > 0 ? t.frequencies.at(0, 0) : 0.0f;
        // Weights are pushed in the list's final order, since resonatorNotes later pairs the two
        // by position. With an excitation of 1 and a first partial of 100 Hz, a resonator at 400
        // Hz weighs 0.25 and one at 80 Hz is held at 1.
        for (uint32_t r : list) weights[k].push_back(std::min(excitation * first / out.frequencies[r], 1.0f));
        out.noteDampers[k] = std::clamp(curveOr(s.noteDamperCurve, x, 1.0f), 0.0f, 1.0f);
        out.noteResonators[k] = std::move(list);
    }

    out.noteCounts.assign(total, 0);
    for (const auto& list : out.noteResonators)
        for (uint32_t r : list) ++out.noteCounts[r];

    // Gains: norm, contrast around the mean with a cap, then the level curves.
    out.gains.resize(total);
    // A partial resonator starts from the number of keys touching it. Counts of 3 and 4 with a
    // total of 1 have the norm 5 and become 0.6 and 0.8; a contrast of 2 then spreads them around
    // the mean 0.7 to 0.5 and 0.9.
    for (size_t r = 0; r < total; ++r) out.gains[r] = r < partialCount ? float(out.noteCounts[r]) : s.duplexCopyGain;
    double e2 = 0.0;
    for (float v : out.gains) e2 += double(v) * v;
    const double norm = std::sqrt(e2);
    // Without resonators, or with all gains at 0, there is nothing to scale and the division is
    // skipped.
    if (norm != 0.0)
        for (float& v : out.gains) v = float(v * (s.duplexGainTotal / norm));
    if (total > 0) {
        double sum = 0.0;
        for (float v : out.gains) sum += v;
        const double u = sum / double(total);
        double var = 0.0;
        for (float v : out.gains) var += (v - u) * (v - u);
        const double sd = std::sqrt(var / double(total));
        for (float& v : out.gains)
            v = float(std::min((v - u) * s.duplexGainContrast + u, u + s.duplexGainLimit * s.duplexGainContrast * sd));
    }
    for (size_t r = 0; r < total; ++r) {
        const float db = curveOr(r < partialCount ? s.partialGainCurve : s.duplexGainCurve, out.frequencies[r], 0.0f);
        // The factor is ln 10 / 20, which turns decibels into an amplitude ratio: 6 dB gives about
        // 1.995.
        out.gains[r] *= float(std::exp(double(db) * 0.115129255));
    }

    out.resonatorNotes.assign(total, {});
    for (size_t r = 0; r < total; ++r) out.resonatorNotes[r].reserve(size_t(out.noteCounts[r]));
    for (size_t k = 0; k < keys.size(); ++k)
        for (size_t l = 0; l < out.noteResonators[k].size(); ++l)
            out.resonatorNotes[out.noteResonators[k][l]].emplace_back(uint32_t(k), weights[k][l]);

    // Fixed-seed detune, then the rotation of each resonator.
    XorShift128 rng;
    rng.s[0] = 988399u;
    rng.s[1] = 2124868604u;
    rng.s[2] = 1239511685u;
    rng.s[3] = 2109765850u;
    out.rotations.resize(2 * total);
    constexpr double kPi = 3.14159265358979323846;
    for (size_t r = 0; r < total; ++r) {
        const double u = double(rng.next()) / 4294967296.0;
        // The factor lies between 1 + d and 1 + 2d for a detune d: with 0.001 and u = 0.5, 1000 Hz
        // becomes 1001.5. The matching, weights and gain curves above have used the frequencies
        // before this step.
        out.frequencies[r] = float(((u + 1.0) * s.resonatorDetune + 1.0) * out.frequencies[r]);
        const float ratio = 2.0f * out.frequencies[r] / s.sampleRate;
        const double w = double(ratio) * kPi;
        const double co = std::cos(w);
        // A cosine of 1 means a whole number of turns per sample, which is no usable rotation; a
        // NaN fails here too. At 48000, 1000 Hz gives a sine of 0.1305 and a cosine of 0.9914.
        if (!KELM_CHECK(co < 1.0)) return false;
        out.rotations[2 * r] = float(std::sin(w));
        out.rotations[2 * r + 1] = float(co);
    }

    // The caller's model is first touched here, so each failure above leaves it as it was.
    m = std::move(out);
    return true;
}

bool computeDuplex(const DuplexSettings& settings, const std::vector<NoteModel>& notes, DuplexModel& model)
{
    std::vector<DuplexKey> keys(notes.size());
    for (size_t i = 0; i < notes.size(); ++i) {
        const NoteModel& n = notes[i];
        // The key stays in place with no strings, so the per-key results keep the same indices as
        // the notes.
        if (n.shared == nullptr) continue;
        // The table is borrowed from the note, which must stay alive and unchanged during the
        // call.
        keys[i] = {uint32_t(std::max(0, n.stringCount.value())), n.curvePosition, n.hasDamper, n.dampingTime, &n.fdp.table};
    }
    return computeDuplex(settings, std::span<const DuplexKey>(keys), model);
}

} // namespace kelm
