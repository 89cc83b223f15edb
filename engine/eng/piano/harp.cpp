/*
 * Models strings that ring along with played notes: damper positions become decay rates, decay
 * rates become two-pole filter coefficients, and the filters run over audio blocks. HarpData holds
 * the tables built from a model. Lifts set per key mark resonators dirty, and updateResonators
 * recomputes the marked ones for the three banks. Key groups keep decays and filter state of their
 * own, refreshed by updateKey when a key is run. Harp brings a new set into use, carries over what
 * has to keep sounding and refuses audio calls until a set is adopted.
 */
#include "eng/piano/harp.h"

#include <algorithm>
#include <cmath>
#include <xmmintrin.h>

#include "bas/error.h"
#include "dsp/simd_kernels.h"

namespace kelm {

void ResonatorFlags::resize(size_t count)
{
    count_ = count;
    words_.assign((count + 63) / 64, 0);
    empty_ = true;
}

void ResonatorFlags::markAll()
{
    std::fill(words_.begin(), words_.end(), ~uint64_t(0));
    // Bits past count_ must stay zero, since forEach hands every set bit to its callback as an
    // index. With 70 resonators the last word keeps 70 % 64 = 6 bits, the value 63.
    if (count_ % 64 != 0 && !words_.empty()) words_.back() = (uint64_t(1) << (count_ % 64)) - 1;
    empty_ = count_ == 0;
}

void ResonatorFlags::clear()
{
    std::fill(words_.begin(), words_.end(), 0);
    empty_ = true;
}

// Validates while it builds: a failed check returns early with valid_ still false, and setModel
// then drops the half-built set instead of publishing it.
HarpData::HarpData(const DuplexModel& m, int lanes)
{
    const size_t count = m.resonatorCount();
    if (!KELM_CHECK(m.sampleRate > 0.0f && m.gains.size() == count && m.dampedDecays.size() == count &&
            m.freeDecays.size() == count && m.rotations.size() == 2 * count && m.kinds.size() == count &&
            m.resonatorNotes.size() == count && m.noteDampers.size() == m.noteResonators.size() &&
            m.ownCounts.size() == m.noteResonators.size() && m.partialResonatorCount <= count &&
            m.firstBandEnd <= count))
        return;
    invSampleRate = 1.0f / m.sampleRate;
    partialResonatorCount = m.partialResonatorCount;
    firstBandEnd = m.firstBandEnd;

    keys.resize(m.noteResonators.size());
    for (size_t k = 0; k < keys.size(); ++k) {
        KeyGroup& g = keys[k];
        g.resonatorList = m.noteResonators[k];
        const int32_t own = m.ownCounts[k];
        if (!KELM_CHECK(own >= 0 && size_t(own) <= g.resonatorList.size())) return;
        // The first own entries of the list get a copy with its own decay and state. The full list
        // stays, to tell setKeyLift which resonators the key's damper touches. Coefficients are
        // zero until updateKey runs.
        for (int32_t i = 0; i < own; ++i) {
            const uint32_t r = g.resonatorList[size_t(i)];
            if (!KELM_CHECK(r < count)) return;
            g.entries.push_back({r, m.dampedDecays[r], 0.0f, 0.0f, 0.0f});
        }
        for (uint32_t r : g.resonatorList)
            if (!KELM_CHECK(r < count)) return;
        g.gain = 1.0f - m.noteDampers[k];
        g.appliedLift = -1.0f;
        g.state.assign(2 * g.entries.size(), 0.0f);
    }

    resonators.resize(count);
    uint32_t perBank[3] = {0, 0, 0};
    for (size_t r = 0; r < count; ++r) {
        ResonatorState& s = resonators[r];
        if (!KELM_CHECK(m.kinds[r] < 3)) return;
        s.frequency = m.frequencies[r];
        s.dampedDecay = m.dampedDecays[r];
        // Lift 0 gives the damped rate and lift 1 the free one, linear in between: 20 damped and 2
        // free make a span of -18, so half lift gives 11.
        s.decaySpan = m.freeDecays[r] - m.dampedDecays[r];
        s.gain = m.gains[r] * m.duplexValuePerSample;
        s.sinW = m.rotations[2 * r];
        s.cosW = m.rotations[2 * r + 1];
        s.maxRise = m.duplexValue * s.dampedDecay * float(m.bankBlockLength) / m.sampleRate;
        s.decay = s.dampedDecay;
        s.bank = m.kinds[r];
        // Slots count up separately per bank: kinds 0, 2, 0, 2 get slots 0, 0, 1, 1. The final
        // totals size the banks.
        s.slot = perBank[s.bank]++;
        s.keys = m.resonatorNotes[r];
        for (const auto& kw : s.keys)
            if (!KELM_CHECK(kw.first < keys.size())) return;
    }
    liftDirty.resize(count);
    coeffDirty.resize(count);
    liftDirty.markAll();
    coeffDirty.markAll();
    if (!KELM_CHECK(perBank[2] == count - firstBandEnd || count == 0)) return;
    for (int b = 0; b < 3; ++b) {
        banks[size_t(b)] = std::make_unique<HarpImpl_SIMD>(lanes);
        banks[size_t(b)]->setCount(perBank[b]);
    }
    for (AntiClick& c : clickGuards) {
        c.setRate(m.sampleRate, 0);
        c.resetOne();
    }
    floor = -1.0f;
    valid_ = true;
}

// Only stores the lift and marks the resonators it touches; coefficients follow at the next
// updateResonators. An unchanged lift marks nothing. A negative lift, kAbsent included, is looked
// up as 0.
void HarpData::setKeyLift(uint32_t key, float lift, InterpolatedDataRt& curve)
{
    if (key >= keys.size()) return;
    KeyGroup& g = keys[key];
    if (lift == g.lift) return;
    g.lift = lift;
    g.liftCurve = curve.count() > 0 ? curve.value(std::max(lift, 0.0f), kCurveHoldEnds) : std::max(lift, 0.0f);
    for (uint32_t r : g.resonatorList) liftDirty.mark(r);
}

float HarpData::keyLift(uint32_t key, bool ignoreFloor) const
{
    if (key >= keys.size()) return 1.0f;
    const float v = keys[key].liftCurve;
    return ignoreFloor ? v : std::max(v, floor);
}

// Averages raw lifts, not curve values, over the present keys, each raised to at least x: lifts 0
// and 1 with x = 0.5 give 0.75. With no key present the result is 0.
float HarpData::meanLift(float x) const
{
    double sum = 0.0;
    size_t present = 0;
    for (const KeyGroup& g : keys) {
        if (g.lift == KeyGroup::kAbsent) continue;
        sum += std::max(x, g.lift);
        ++present;
    }
    return present == 0 ? 0.0f : float(sum / double(present));
}

// Works in two passes. The first turns key lifts into one lift per marked resonator and passes the
// mark on to coeffDirty; the second turns lift and floor into a decay rate and coefficients. A
// floor change needs the second pass alone, so setFloor marks coeffDirty directly.
void HarpData::updateResonators()
{
    if (!liftDirty.empty()) {
        liftDirty.forEach([&](size_t j) {
            ResonatorState& s = resonators[j];
            float l = 1.0f;
            if (j < partialResonatorCount) {
                l = 0.0f;
                // A resonator without keys gets lift 0 and still follows the floor. One whose keys
                // are all absent gets kAbsent, which the second pass holds at 0 whatever the
                // floor.
                bool anyPresent = s.keys.empty();
                for (const auto& [k, w] : s.keys) {
                    const KeyGroup& g = keys[k];
                    if (g.lift == KeyGroup::kAbsent) continue;
                    anyPresent = true;
                    l += w * g.liftCurve;
                }
                l = anyPresent ? std::min(1.0f, l) : KeyGroup::kAbsent;
            }
            s.lift = l;
            coeffDirty.mark(j);
        });
        liftDirty.clear();
    }
    if (!coeffDirty.empty()) {
        coeffDirty.forEach([&](size_t j) {
            ResonatorState& s = resonators[j];
            const float b = s.lift == KeyGroup::kAbsent ? 0.0f : std::max(s.lift, floor);
            if (std::fabs(b - s.appliedLift) <= 0.001f) return;
            s.appliedLift = b;
            float d = s.dampedDecay + b * s.decaySpan;
            // A rise is cut into steps: with maxRise 2, going from 2 to 20 takes eight limited
            // updates up to 18 and a ninth that lands. Setting appliedLift to -1 gets the
            // resonator past the tolerance test next time.
            if (d - s.decay > s.maxRise) {
                d = s.decay + s.maxRise;
                s.appliedLift = -1.0f;
                // coeffDirty is being walked and is cleared after the loop, so unfinished ramps
                // are collected in liftDirty, which is empty by now.
                liftDirty.mark(j);
            }
            s.decay = d;
            // 1 + h and 1 + 2h are first-order forms of exp(-d / rate) and its square: d = 48 at
            // 48000 Hz gives h = -0.001 and the factors 0.999 and 0.998.
            const float h = -d * invSampleRate;
            banks[s.bank]->setResonator(s.slot, (1 + h) * s.sinW * s.gain, -2 * (1 + h) * s.cosW, 1 + 2 * h);
        });
        coeffDirty.clear();
        // Moves the unfinished ramps into coeffDirty, so the next setFloor carries them on even if
        // no lift changes.
        liftDirty.swap(coeffDirty);
    }
}

// Same mapping as updateResonators, but for the lift of one key and with the decays kept in its
// entries. Of the resonators it reads only values fixed at construction, so workers can run
// different keys at once.
void HarpData::updateKey(KeyGroup& g)
{
    const float b = g.lift == KeyGroup::kAbsent ? 0.0f : std::max(g.liftCurve, floor);
    if (std::fabs(b - g.appliedLift) <= 0.001f) return;
    g.appliedLift = b;
    for (KeyResonator& e : g.entries) {
        const ResonatorState& s = resonators[e.resonator];
        float d = s.dampedDecay + b * s.decaySpan;
        // A silent group has no ring to cut off abruptly, so its decay may jump. One limited entry
        // resets appliedLift for the group, and the next call recomputes all its entries.
        if (!g.silent && d - e.decay > s.maxRise) {
            d = e.decay + s.maxRise;
            g.appliedLift = -1.0f;
        }
        e.decay = d;
        const float h = -d * invSampleRate;
        e.c0 = (1 + h) * s.sinW * s.gain;
        e.a1 = -2 * (1 + h) * s.cosW;
        e.a2 = 1 + 2 * h;
    }
}

Harp::Harp(RtUpdateContext* context, int lanes)
    : RtUpdatable(context), lanes_(lanes), useAvx_(lanes != 4 && lanes != 1 && simdAvxEnabled())
{
}

bool Harp::setModel(const DuplexModel& duplex, size_t keyCount)
{
    // An equal model leaves the ringing set alone. published_ covers the first call, when the
    // model may equal the default one although no set exists.
    if (published_ && duplex == model) return true;
    if (!KELM_CHECK(duplex.noteResonators.size() == keyCount)) return false;
    auto data = std::make_unique<HarpData>(duplex, lanes_);
    if (!data->valid()) return false;
    if (!setPayload(data.release())) return false;
    model = duplex;
    published_ = true;
    return true;
}

void Harp::adoptPayload()
{
    HarpData* fresh = static_cast<HarpData*>(pendingPayload());
    if (fresh != nullptr) {
        if (HarpData* old = current()) {
            const size_t common = std::min(old->keys.size(), fresh->keys.size());
            for (size_t k = 0; k < common; ++k) {
                KeyGroup &o = old->keys[k], &n = fresh->keys[k];
                n.lift = o.lift;
                n.liftCurve = o.liftCurve;
                n.silent = o.silent;
                // Swapping moves the ring without allocating. If the key's number of own
                // resonators changed, the old state does not fit and the group starts silent.
                if (o.state.size() == n.state.size())
                    n.state.swap(o.state);
                else
                    n.silent = true;
            }
            fresh->floor = old->floor;
            // Even indices serve the bank inputs and start from a reset. The odd ones, among them
            // index 5, which process runs on the output, continue from the old set's history.
            for (size_t p = 0; p < 3; ++p) {
                AntiClick& second = fresh->clickGuards[2 * p + 1];
                const AntiClick& was = old->clickGuards[2 * p + 1];
                second.prev2 = was.prev2;
                second.prev1 = was.prev1;
                second.y0 = was.y0;
                second.y1 = was.y1;
                second.remaining = was.remaining;
                fresh->clickGuards[2 * p].resetOne();
                fresh->clickGuards[2 * p].armed = true;
                second.armed = true;
            }
        }
        // The new banks hold zero coefficients until this runs, so it has to come before the set
        // is put to use.
        fresh->updateResonators();
        adopt(1);
    }
    if (resetPending && current() != nullptr) applyReset();
}

void Harp::applyReset()
{
    HarpData* d = current();
    if (!KELM_CHECK(d != nullptr)) return;
    for (auto& b : d->banks) b->clearState();
    for (AntiClick& c : d->clickGuards) c.resetOne();
    // The state itself stays: startKey zeroes a silent group when input next drives it.
    for (KeyGroup& g : d->keys) g.silent = true;
    resetPending = false;
}

// Also flushes pending marks, so call it after the setKeyLift calls of a block even when the floor
// is unchanged.
bool Harp::setFloor(float x)
{
    HarpData* d = current();
    if (!KELM_CHECK(d != nullptr)) return false;
    if (x != d->floor) {
        d->floor = x;
        for (size_t j = 0; j < d->partialResonatorCount; ++j) d->coeffDirty.mark(j);
    }
    if (!d->liftDirty.empty() || !d->coeffDirty.empty()) d->updateResonators();
    return true;
}

bool Harp::startKey(KeyJob& job, uint32_t frames, bool& ok)
{
    job.wrote = false;
    HarpData* d = current();
    if (!KELM_CHECK(d != nullptr && job.key < d->keys.size() && job.output != nullptr && frames % 4 == 0)) {
        ok = false;
        return false;
    }
    KeyGroup& g = d->keys[job.key];
    if (g.entries.empty() || (job.input == nullptr && g.silent) || g.gain == 0.0f) return false;
    if (job.input == nullptr) {
        float peak = 0.0f;
        // Without input a group can only ring out. Once its largest state value is below 1e-6 it
        // is marked silent, and later blocks without input skip it.
        for (float v : g.state) peak = std::max(peak, std::fabs(v));
        if (peak < 1e-6f) {
            g.silent = true;
            return false;
        }
    }
    // A silent group may still hold an old tail, which must not sound under the new input.
    // updateKey has to run before silent is cleared, since that flag lets the decay jump.
    if (g.silent && job.input != nullptr) std::fill(g.state.begin(), g.state.end(), 0.0f);
    d->updateKey(g);
    g.silent = false;
    job.wrote = true;
    return true;
}

bool Harp::processKey(uint32_t key, const float* input, float* output, uint32_t frames, bool* wrote)
{
    KeyJob job;
    job.key = key;
    job.input = input;
    job.output = output;
    const bool ok = processKeys(&job, 1, frames);
    if (wrote != nullptr) *wrote = job.wrote;
    return ok;
}

// Collects the groups of the runnable jobs and runs them when the window fills or the jobs end; a
// key with ten entries takes three groups, which may fall into two windows. State is copied in
// here and written back by runGroups, so a key listed twice in one window would start twice from
// the same state. A refused job makes the result false, but the others still run.
bool Harp::processKeys(KeyJob* jobs, size_t count, uint32_t frames)
{
    // The groups, a window of them at a time, on the stack: workers run keys at once.
    constexpr uint32_t kWindow = 32;
    std::array<KeyLanes, kWindow> window;
    std::array<std::pair<KeyGroup*, uint32_t>, kWindow> from;
    bool ok = true;
    uint32_t n = 0;
    for (size_t j = 0; j < count; ++j) {
        KeyJob& job = jobs[j];
        if (!startKey(job, frames, ok)) continue;
        KeyGroup& g = current()->keys[job.key];
        // Four entries to a group, one lane each; lanes past the last entry hold
        // zeros, and so do entries whose state has decayed to next to nothing.
        for (uint32_t e0 = 0; e0 < g.entries.size(); e0 += 4) {
            if (n == kWindow) {
                runGroups(window.data(), from.data(), n, frames);
                n = 0;
            }
            KeyLanes& q = window[n];
            const size_t lanes = std::min<size_t>(4, g.entries.size() - e0);
            for (size_t l = 0; l < 4; ++l) {
                q.g[l] = q.c1[l] = q.c2[l] = q.s0[l] = q.s1[l] = 0.0f;
                if (l >= lanes) continue;
                const KeyResonator& r = g.entries[e0 + l];
                q.g[l] = g.gain * r.c0;
                q.c1[l] = -r.a1;
                q.c2[l] = -r.a2;
                const float a = g.state[2 * (e0 + l)], b = g.state[2 * (e0 + l) + 1];
                if (std::fabs(a) + std::fabs(b) >= 1e-8f) q.s0[l] = a, q.s1[l] = b;
            }
            q.input = job.input;
            q.output = job.output;
            from[n++] = {&g, e0};
        }
    }
    if (n > 0) runGroups(window.data(), from.data(), n, frames);
    return ok;
}

namespace {

// Four frames of one group from frame n: the sum over its lanes, per frame.
inline __m128 keyStep(__m128& s0, __m128& s1, __m128 g, __m128 c1, __m128 c2, const float* input, uint32_t n)
{
    __m128 y0 = _mm_add_ps(_mm_mul_ps(c1, s0), _mm_mul_ps(c2, s1));
    if (input) y0 = _mm_add_ps(y0, _mm_mul_ps(g, _mm_set1_ps(input[n])));
    __m128 y1 = _mm_add_ps(_mm_mul_ps(c1, y0), _mm_mul_ps(c2, s0));
    if (input) y1 = _mm_add_ps(y1, _mm_mul_ps(g, _mm_set1_ps(input[n + 1])));
    __m128 y2 = _mm_add_ps(_mm_mul_ps(c1, y1), _mm_mul_ps(c2, y0));
    if (input) y2 = _mm_add_ps(y2, _mm_mul_ps(g, _mm_set1_ps(input[n + 2])));
    __m128 y3 = _mm_add_ps(_mm_mul_ps(c1, y2), _mm_mul_ps(c2, y1));
    if (input) y3 = _mm_add_ps(y3, _mm_mul_ps(g, _mm_set1_ps(input[n + 3])));
    s0 = y3;
    s1 = y2;
    _MM_TRANSPOSE4_PS(y0, y1, y2, y3); // row l: entry l over the four frames
    return _mm_add_ps(_mm_add_ps(y0, y1), _mm_add_ps(y2, y3));
}

} // namespace

void Harp::runGroups(KeyLanes* groups, const std::pair<KeyGroup*, uint32_t>* from, uint32_t count, uint32_t frames)
{
    if (useAvx_) {
        harpKeyGroupsEight(groups, count, frames);
    } else {
        // Two groups side by side, so that the recursion of one fills the other's
        // wait for its results.
        for (uint32_t i = 0; i < count; i += 2) {
            KeyLanes& a = groups[i];
            KeyLanes* b = i + 1 < count ? &groups[i + 1] : nullptr;
            __m128 a0 = _mm_load_ps(a.s0), a1 = _mm_load_ps(a.s1), b0 = _mm_setzero_ps(), b1 = _mm_setzero_ps();
            if (b != nullptr) b0 = _mm_load_ps(b->s0), b1 = _mm_load_ps(b->s1);
            for (uint32_t n = 0; n < frames; n += 4) {
                const __m128 sumA = keyStep(a0, a1, _mm_load_ps(a.g), _mm_load_ps(a.c1), _mm_load_ps(a.c2), a.input, n);
                // This store must come before the load for b, as both groups may subtract from the
                // same output buffer.
                _mm_storeu_ps(a.output + n, _mm_sub_ps(_mm_loadu_ps(a.output + n), sumA));
                if (b == nullptr) continue;
                const __m128 sumB =
                    keyStep(b0, b1, _mm_load_ps(b->g), _mm_load_ps(b->c1), _mm_load_ps(b->c2), b->input, n);
                _mm_storeu_ps(b->output + n, _mm_sub_ps(_mm_loadu_ps(b->output + n), sumB));
            }
            _mm_store_ps(a.s0, a0);
            _mm_store_ps(a.s1, a1);
            if (b != nullptr) _mm_store_ps(b->s0, b0), _mm_store_ps(b->s1, b1);
        }
    }
    // Both paths leave the final state in the window; padding lanes are dropped. Entry 5 is lane 1
    // of the group with e0 = 4 and goes to state[10] and state[11].
    for (uint32_t i = 0; i < count; ++i) {
        KeyGroup& g = *from[i].first;
        const uint32_t e0 = from[i].second;
        const size_t lanes = std::min<size_t>(4, g.entries.size() - e0);
        for (size_t l = 0; l < lanes; ++l) {
            g.state[2 * (e0 + l)] = groups[i].s0[l];
            g.state[2 * (e0 + l) + 1] = groups[i].s1[l];
        }
    }
}

// Each input is de-clicked before its bank hears it. The banks add to output, and the last
// suppressor then runs over everything in it, the caller's samples included.
bool Harp::process(float* input0, float* input1, float* input2, float* output, uint32_t frames)
{
    if (resetPending) applyReset();
    HarpData* d = current();
    if (!KELM_CHECK(d != nullptr && output != nullptr && frames >= 2)) return false;
    float* inputs[3] = {input0, input1, input2};
    for (size_t k = 0; k < 3; ++k) {
        if (!KELM_CHECK(inputs[k] != nullptr)) return false;
        d->clickGuards[2 * k].processChannel(inputs[k], frames, 1);
        if (!d->banks[k]->process(inputs[k], output, frames)) return false;
    }
    d->clickGuards[5].processChannel(output, frames, 1);
    return true;
}

} // namespace kelm
