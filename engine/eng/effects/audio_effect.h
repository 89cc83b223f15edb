// The base of the insert effects and the records the chain hands them.
//
// An AudioEffect turns one effect slot of a sound (type, switch, tempo sync and
// parameter values) into a Data payload on the control side (update) and runs
// blocks through itself on the audio thread (run), with 4x oversampling when the
// Data asks for it. Each concrete effect fills its own Data (prepareData), takes
// a newly adopted Data into its running state (adoptData), processes blocks at
// Data.sampleRate (process) and clears its running state (reset).
//
// Audio-thread faults are never reported there: a block that carries a
// non-finite sample into or out of an effect is zeroed, the effect is reset and
// a fault record is kept, which the control side reports (takeFault). A block
// that does not fit the Data (channels, length) passes unchanged and is counted.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "dsp/samples_chunk.h"
#include "eng/effects/effect_blocks_rt.h"
#include "eng/params/all_user_params.h"
#include "eng/runtime/rt_updatable.h"

namespace kelm {

class Param;
class MTConvolver;

using EffectSlotParams = EffectSlot;

// What the block renderer hands to every effect with each block.
struct EffectRenderContext {
    double tempo = 120.0; // beats per minute
    std::array<float, 3> pedals = {}; // one per effect slot, 0..1
};

// What the real-time manager hands to the chain with each sound.
struct EffectUpdateContext {
    std::vector<float> channelValues; // one per render channel, from the cabinet data
    MTConvolver* convolver = nullptr;
};

enum EffectType : int32_t {
    kEffectNone = 0,
    kEffectTremolo = 1,
    kEffectWah = 2,
    kEffectChorus = 3,
    kEffectFlanger = 4,
    kEffectBitCrush = 5,
    kEffectFuzz = 6,
    kEffectDelay = 7,
    kEffectAmplifier = 8,
    kEffectCompressor = 9,
    kEffectEqualizer3 = 10,
    kEffectPhaser = 11,
    kEffectNoise = 12,
};

class AudioEffect : public RtUpdatable {
public:
    // Internal blocks are a multiple of 8 frames in this range.
    static constexpr int32_t kMinBlock = 8, kMaxBlock = 512;
    static bool isValidBlock(int32_t frames) { return frames >= kMinBlock && frames <= kMaxBlock && frames % 8 == 0; }

    struct Data : Payload {
        int32_t oversampling = 1; // 1, or 4 for type 5
        int32_t blockLength = 0; // frames at sampleRate
        float sampleRate = 0.0f; // rate of process
        int32_t channelCount = 0;
        bool enabled = false;
        bool outputPass = false;
        int32_t syncSpeed = 0; // 0 without tempo sync
        SamplesChunk oversampled; // scratch of run for factor 4
    };

    // What the last faulty block of a burst showed.
    struct Fault {
        int32_t slotIndex = -1, type = 0, oversampling = 0, channelCount = 0, blockLength = 0;
        float sampleRate = 0.0f;
        bool resetRequested = false, enabled = false;
        int32_t framesTotal = 0, framesSinceAdoption = 0;
        uint32_t bursts = 0; // bursts seen since construction
    };

    explicit AudioEffect(RtUpdateContext* context);
    ~AudioEffect() override;

    // Control side, inside a transaction: builds, fills and publishes a new Data
    // (the oversampler's too); returns the Data's channel count. A slot of another
    // type than the object's, an internal block the chain refuses, or a render
    // channel list that is not built keeps the previous Data and returns its
    // channel count.
    int32_t update(const Param& param, const EffectSlotParams& slot, const EffectUpdateContext& perChannel);
    // Audio side: one block through the effect. False when the block was faulty
    // (zeroed) or did not fit.
    bool run(SamplesChunk& block, const EffectRenderContext& context);

    virtual bool isActiveWhenIdle() const { return false; }

    // Audio side, block start: called by the chain while the new Data is pending.
    void beginBlock();

    // Control side: a fault burst not reported yet (copied into `out`), once.
    bool takeFault(Fault& out);
    uint32_t mismatchCount() const { return mismatches_.load(std::memory_order_relaxed); }

    const Data* data() const { return data_; }
    int32_t type() const { return type_; }
    int32_t slotIndex = -1;
    std::array<float, 4> meters = {-100.0f, -100.0f, -100.0f, -100.0f};
    int32_t framesTotal = 0;
    int32_t framesSinceAdoption = 0;
    bool switchChanged = true;
    bool resetRequested = false;
    const std::vector<float>& values() const { return values_; }
    OversamplerX4_Rt oversampler;

protected:
    virtual Data* newData() const { return new Data; }
    // Fills the effect's own fields; false keeps the previous Data.
    virtual bool prepareData(Data& data, const Param& param, const EffectSlotParams& slot,
        const EffectUpdateContext& perChannel) = 0;
    // Audio side: `data_` already points at the pending Data, payload(0) still
    // at the previous one.
    virtual void adoptData() {}
    virtual void process(SamplesChunk& block, const EffectRenderContext& context) {}
    virtual void reset() {}

    // The Data in use before the one being adopted (inside adoptData only).
    const Data* previousData() const { return static_cast<const Data*>(payload(0)); }
    // Inside adoptData: the Data being adopted and the one it replaces (null for
    // the first), as the effect's own Data class.
    template <class D>
    std::pair<D*, const D*> adoptingData() const
    {
        return {static_cast<D*>(data_), static_cast<const D*>(previousData())};
    }
    // Slot value i, 0 past the end of the list.
    static float slotValue(const EffectSlotParams& slot, size_t i) { return i < slot.params.size() ? slot.params[i] : 0.0f; }

private:
    bool blockIsFinite(const SamplesChunk& block) const;
    void fault(SamplesChunk& block);

    Data* data_ = nullptr;
    int32_t type_ = -1;
    std::vector<float> values_;
    bool inBurst_ = false; // audio side: the last block was faulty
    // One-entry mailbox: the audio side writes fault_ only while faultPending_
    // is false; the control side copies it and clears the flag.
    Fault fault_;
    std::atomic<bool> faultPending_{false};
    std::atomic<uint32_t> bursts_{0};
    std::atomic<uint32_t> mismatches_{0};
};

// Types without processing of their own (0, 5, 12, 13, 99 and unknown types).
class NoneEffect : public AudioEffect {
public:
    using AudioEffect::AudioEffect;

protected:
    bool prepareData(Data&, const Param&, const EffectSlotParams&, const EffectUpdateContext&) override { return true; }
};

// A new effect object of the class that serves `type`, or null when it could
// not be made.
AudioEffect* makeEffect(int32_t type, RtUpdateContext* context);

// The number of render channels of the sound, or -1 when the list is not built.
int32_t renderChannelCount(const Param& param);

} // namespace kelm
