// The convolution reverb of the effects chain: fourteen built-in rooms, each
// prepared for the running sample rate and three shaping values (duration, decay,
// room size), convolved by a ThreadedConvolver and mixed with the dry signal under
// two gains that glide per call (in an offline call they take their values at
// once).
//
// Threads and their calls (the owner serialises the first three with its rebuild
// lock; the audio thread never waits for it):
// - set-up thread: changeSampleRate builds all fourteen rooms for the new rate and
//   loads the requested room. It is all or nothing: on failure it logs, throws
//   std::invalid_argument("invalid sample rate") and keeps the impulses, the
//   loaded room and the gains it had.
// - owner's worker: switchRoom, rebuildCurrentImpulse and applyThreadingMode
//   (re)load the convolver; reportLateness reports a late convolution tail.
// - audio thread: process. It never allocates, locks or loads: a change between
//   real-time and offline rendering is only requested (threadingSwitchPending) and
//   made by the worker through applyThreadingMode.
// The shaping fields, the requested room and ready are atomics that the owner's
// parameter calls write from any thread.
//
// An empty impulse ("duration" 0, or a rate above 1536000 Hz) gives a silent wet
// path, so the output is the dry signal alone.
#pragma once

#include <atomic>
#include <cstdint>

#include "processor/dsp/convolution/impulse_response.h"
#include "processor/dsp/convolution/threaded_convolver.h"
#include "processor/dsp/effect_block_info.h"
#include "processor/dsp/reverb/builtin_rooms.h"

namespace Norvak::dsp {

class ConvoReverbModule {
public:
    static constexpr int kSlotCount = 6;
    static constexpr const char* kSlotNames[kSlotCount] = {"dry", "wet", "impulse", "duration", "decay", "room size"};
    static constexpr int kNoRoom = 14;

    struct Slot {
        float value = 0;
        const float* source = nullptr;
        std::int32_t index = -1;
    };

    ConvoReverbModule();

    // Binds slot i (see kSlotNames) to a value of the owner, read at each call.
    void bindParameter(int slot, const float* source, int index);
    const Slot& slot(int i) const { return slots_[i]; }

    void changeSampleRate(float rate);
    void rebuildCurrentImpulse();
    // Makes the requested room current and loads it. Owner's worker.
    void switchRoom();
    // Owner's worker: when process asked for a switch between real-time and
    // offline rendering, makes it and reloads the current room. True when it did.
    bool applyThreadingMode();
    // Owner, between blocks: the gains and the values read from the owner start
    // from 0 again, as in a new module.
    void restartGains()
    {
        dryGain_ = wetGain_ = 0;
        for (Slot& s : slots_) s.value = 0;
    }
    bool threadingSwitchPending() const { return threadingRequest_.load() != threadingNow(); }
    // Owner, before a block: asks for the convolution of that rendering mode, as
    // the block's process would (applyThreadingMode makes the switch).
    void requestThreading(bool realTime) { threadingRequest_.store(realTime, std::memory_order_relaxed); }
    std::uint64_t reportLateness() { return convolver_.reportLateness(); }

    // Audio thread: one block of info.numSamples samples (in and out may be the
    // same buffers). Returns 0.
    int process(const float* inL, const float* inR, float* outL, float* outR, const EffectBlockInfo& info);

    // The owner's fields.
    std::atomic<float> duration{1.0f};
    std::atomic<float> roomSize{1.0f};
    std::atomic<float> decay{1.0f};
    std::atomic<int> requestedRoom{0};
    std::atomic<bool> ready{false};
    float blockSize = 32.0f;

    int currentRoom() const { return currentRoom_; }
    float sampleRate() const { return sampleRate_; }
    float dryGain() const { return dryGain_; }
    float wetGain() const { return wetGain_; }
    float gainStep() const { return gainStep_; }
    const ImpulseResponse& impulse(int room) const { return impulses_[room]; }
    ThreadedConvolver& convolver() { return convolver_; }

    // The target length of a room at `rate` with the given shaping; 0 above
    // 1536000 Hz, negative for a nonsensical rate.
    static long long targetLength(int room, double rate, double duration, double roomSize);
    // Resamples `source` from 44100 Hz to `dstRate`, writing exactly n samples,
    // each scaled by 44100 / dstRate. False when the resampler fails.
    static bool convertImpulseChannel(const float* source, int sourceLength, float* destination, int n, double dstRate);

private:
    bool buildRoom(int room, double rate, ImpulseResponse& into) const;
    void loadCurrentRoom();
    void updateParameters(bool settle); // `settle`: the gains take their values at once
    void mixConvolution(float* outL, float* outR, int n);
    bool threadingNow() const { return convolver_.threadingAllowed(); }

    Slot slots_[kSlotCount];
    ImpulseResponse impulses_[kBuiltinRoomCount];
    ThreadedConvolver convolver_;
    int currentRoom_ = kNoRoom;
    float sampleRate_ = 0;
    float gainStep_ = 0;
    float dryGain_ = 0;
    float wetGain_ = 0;
    std::atomic<bool> threadingRequest_{true};
};

} // namespace Norvak::dsp
