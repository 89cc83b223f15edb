// The string set: the sympathetic resonance of the whole instrument. Every
// resonator of the duplex model is a two-pole resonator whose decay follows how
// far the dampers on it are lifted; the resonators run in three banks by kind,
// each excited by its own input, and their ring is added to the output. Each
// key also has a group that copies the key's own resonators: fed with the key's
// own signal, its output is subtracted, so a key does not hear its own strings
// twice (by the fraction 1 - noteDampers of the key).
//
// Call order per block (one thread for the block, workers for the keys):
//   control: inside an update transaction, setModel(duplex, keyCount);
//   audio:   adoptPayload() between fetchUpdate and releaseUpdate of the context;
//            current()->setKeyLift(k, lift, curve) for every key; setFloor(x);
//            processKey(k, signal, out, n) per key (workers; one key per worker), or
//            processKeys for the keys one thread runs;
//            process(in0, in1, in2, out, n).
// Lifting a damper lowers a resonator's decay rate at once; dropping it raises
// the rate by at most maxRise per update. Only resonators whose lift changed get
// new coefficients. Nothing on the audio side allocates, locks or throws; a
// broken call order is refused with one (deferred) report.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "dsp/anti_click.h"
#include "eng/params/interpolated_data.h"
#include "eng/piano/duplex_model.h"
#include "eng/piano/harp_bank.h"
#include "eng/runtime/rt_updatable.h"

namespace kelm {

// One bit per resonator plus an empty flag; allocates only in resize.
class ResonatorFlags {
public:
    void resize(size_t count);
    void mark(size_t i)
    {
        words_[i >> 6] |= uint64_t(1) << (i & 63);
        empty_ = false;
    }
    void markAll();
    void clear();
    bool empty() const { return empty_; }
    bool test(size_t i) const { return (words_[i >> 6] >> (i & 63)) & 1u; }
    void swap(ResonatorFlags& o)
    {
        words_.swap(o.words_);
        std::swap(empty_, o.empty_);
    }
    // Calls f(i) for every marked index in ascending order.
    template <class F>
    void forEach(F&& f) const
    {
        for (size_t w = 0; w < words_.size(); ++w)
            for (uint64_t b = words_[w]; b != 0; b &= b - 1) f(w * 64 + size_t(__builtin_ctzll(b)));
    }

private:
    std::vector<uint64_t> words_;
    size_t count_ = 0;
    bool empty_ = true;
};

struct KeyResonator {
    uint32_t resonator = 0;
    float decay = 0.0f; // 1/s
    float c0 = 0.0f, a1 = 0.0f, a2 = 0.0f; // y = gain c0 x - a1 y1 - a2 y2
};

struct KeyGroup {
    static constexpr float kAbsent = -99.0f;
    std::vector<uint32_t> resonatorList;
    float lift = 0.0f; // kAbsent: the key is not present
    float liftCurve = 0.0f;
    bool silent = true;
    float gain = 1.0f; // 1 - noteDampers
    float appliedLift = -1.0f;
    std::vector<KeyResonator> entries;
    std::vector<float> state; // per entry: newest, previous
};

struct ResonatorState {
    float frequency = 0.0f;
    float dampedDecay = 0.0f;
    float decaySpan = 0.0f;
    float gain = 0.0f;
    float sinW = 0.0f, cosW = 1.0f;
    float maxRise = 0.0f; // largest rise of the decay rate per update
    float decay = 0.0f;
    float lift = 0.0f;
    float appliedLift = -1.0f;
    uint32_t bank = 0;
    uint32_t slot = 0;
    std::vector<std::pair<uint32_t, float>> keys;
};

class HarpData : public RtUpdatable::Payload {
public:
    // Builds the whole string set from a model (control side). lanes: as for
    // HarpImpl_SIMD (0 picks by CPU).
    HarpData(const DuplexModel& model, int lanes = 0);
    bool valid() const { return valid_; }

    // Audio side. A key's lift passes through the model's lift curve (a curve
    // without points passes it unchanged); keys past the last do nothing.
    void setKeyLift(uint32_t key, float lift, InterpolatedDataRt& curve);
    float keyLift(uint32_t key, bool ignoreFloor) const;
    float meanLift(float x) const;
    void updateResonators();
    // The coefficients of a key group for its effective lift; a rising decay
    // rate is limited by maxRise unless the group is silent.
    void updateKey(KeyGroup& group);

    std::vector<KeyGroup> keys;
    uint64_t partialResonatorCount = 0;
    uint64_t firstBandEnd = 0;
    float invSampleRate = 0.0f;
    std::vector<ResonatorState> resonators;
    ResonatorFlags liftDirty, coeffDirty;
    std::array<std::unique_ptr<HarpImpl_SIMD>, 3> banks;
    std::array<AntiClick, 6> clickGuards; // pair k: input of bank k, then (pair 2) the output
    float floor = -1.0f;

private:
    bool valid_ = false;
};

class Harp : public RtUpdatable {
public:
    explicit Harp(RtUpdateContext* context = nullptr, int lanes = 0);

    // Control side, inside the context's transaction: publishes a new string set
    // when the model differs from the one the current set was built from. keyCount
    // is the number of per-key note models; the model must list as many keys.
    bool setModel(const DuplexModel& duplex, size_t keyCount);

    // Audio side, between fetchUpdate and releaseUpdate: adopts a new string set,
    // carrying over key lifts, the floor, the key groups' ring and the click
    // suppressors; applies a pending reset.
    void adoptPayload();
    bool setFloor(float x);
    // input null: the key's signal was already consumed this block. `wrote`, when
    // given, tells whether the key's strings touched `output` (a silent key does not).
    bool processKey(uint32_t key, const float* input, float* output, uint32_t frames, bool* wrote = nullptr);
    // processKey for each job in turn, with the same samples bit for bit; the
    // groups of several keys run side by side. The keys are distinct; outputs may
    // be shared (each key's sum then leaves it in job order).
    struct KeyJob {
        uint32_t key = 0;
        const float* input = nullptr;
        float* output = nullptr;
        bool wrote = false; // set by the call
    };
    bool processKeys(KeyJob* jobs, size_t count, uint32_t frames);
    // The inputs are de-clicked in place.
    bool process(float* input0, float* input1, float* input2, float* output, uint32_t frames);

    HarpData* current() const { return static_cast<HarpData*>(payload(0)); }

    DuplexModel model;
    bool resetPending = false;

private:
    void applyReset();
    // Readies a job's key group for this block; false when it has nothing to run.
    bool startKey(KeyJob& job, uint32_t frames, bool& ok);
    // Runs `count` groups and stores their state back into their key groups at
    // `from` (group, first entry).
    void runGroups(KeyLanes* groups, const std::pair<KeyGroup*, uint32_t>* from, uint32_t count, uint32_t frames);
    bool published_ = false;
    int lanes_ = 0;
    bool useAvx_ = false; // the key groups eight lanes wide
};

} // namespace kelm
