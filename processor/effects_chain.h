// The piano's stereo effects chain: delay, convolution reverb, equaliser and
// compressor in that order, each with its own bypass, run once per engine block on
// the mixed microphone signal.
//
// The chain holds the values of the effect parameters 74..109 and binds them by
// name to its blocks at Reset; the compressor's make-up gain follows a fixed table
// of its expected gain reduction. A worker thread of the chain makes every change
// of the reverb's convolver: a new room or shaping (duration, size, decay), and a
// switch between real-time and offline rendering. Meanwhile the audio thread fades
// the reverb out, passes the dry signal while the worker holds the rebuild lock,
// and fades the reverb back in once the worker is done. Offline blocks do not
// depend on the worker's timing: they make a pending rebuild themselves (or wait
// for the worker's), wait for the lock, and wait for the reverb's tail thread, so
// an offline render gives the same samples at any load. Nor do they depend on the
// values before: an offline block makes a new room or shaping before it runs,
// with no fade, and every effect takes its controls' values at once (a preset
// loaded offline plays as in a chain that started on it).
//
// Threads:
// - set-up thread: construction, SetSampleRate (the whole rate change, under the
//   rebuild lock), Reset, Settle, destruction.
// - audio thread: Process, SetParam. In real time neither allocates, locks, waits
//   or logs; the audio thread only tries the rebuild lock and passes the dry reverb
//   input when the worker holds it. Offline blocks may wait and rebuild.
// - any thread: GetParam.
// - the chain's worker ("fx-rebuild"): rebuilds, offline switches, late-tail reports.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/Platform.h"
#include "processor/dsp/compressor.h"
#include "processor/dsp/delay.h"
#include "processor/dsp/effect_block_info.h"
#include "processor/dsp/equalizer.h"
#include "processor/dsp/reverb/convo_reverb_module.h"

namespace Norvak::Processor::Piano {

class PianoEffectsProcessor {
public:
    static constexpr int kFirstParam = 74;
    static constexpr int kLastParam = 109;
    static constexpr int kParamCount = kLastParam - kFirstParam + 1;
    static constexpr int kMaxBlock = 4096; // longer blocks are processed in pieces
    static constexpr float kFadeTime = 0.2f;
    static constexpr int kFadeBlock = 32;

    PianoEffectsProcessor();
    virtual ~PianoEffectsProcessor();
    PianoEffectsProcessor(const PianoEffectsProcessor&) = delete;
    PianoEffectsProcessor& operator=(const PianoEffectsProcessor&) = delete;

    // Set-up thread: the whole rate change, including the reverb's impulses. A rate
    // the reverb cannot take (not a positive number, or its impulses do not fit) is
    // reported and refused: every block keeps the previous rate and impulses.
    virtual bool SetSampleRate(float rate);
    // Selects reverb room 0..13; false for the current room or one outside.
    virtual bool SetReverbRoom(int room);
    // Nothing to do once SetSampleRate applied the rate; kept for the interface.
    virtual void ApplySampleRateChange();

    // Set-up thread: initial block values and bindings; starts the worker.
    void Reset();
    // Set-up thread, between blocks: every block's state (delay lines, filter and
    // level states, the reverb's tail) as after Reset; the values stay.
    void ClearStates();
    // Set-up thread, between blocks (or an offline block): while the reverb is not
    // heard, the rebuild that a restart or a value change leaves for the first
    // block to ask for is made now, so that a real-time start fades its reverb in
    // from its second block, as an offline start does, instead of passing the dry
    // signal until the worker comes round. A start that switches between real-time
    // and offline convolution still rebuilds for it.
    void Settle();
    // Audio thread. Index 74..109; false for another index, a value that is not a
    // number, or a room outside 0..13.
    bool SetParam(int index, float value);
    // Any thread: what SetParam stored (84: the gain-reduction meter).
    float GetParam(int index) const;
    // Audio thread: one block of up to any length (in and out may alias).
    void Process(const float* inL, const float* inR, float* outL, float* outR, std::int32_t numSamples, bool offline);

    // Observers, for the owner's meters and tests.
    float appliedSampleRate() const { return appliedRate_.load(); }
    float crossFade() const { return fade_; }
    float makeUpDb() const { return makeUpDb_; }
    bool rebuildPending() const { return rebuildDone_.load() == 0 || changePending_.load() != 0; }
    std::uint64_t rebuildCount() const { return rebuilds_.load(); }
    std::uint64_t threadingSwitches() const { return switches_.load(); }
    Norvak::dsp::ConvoReverbModule& reverb() { return *reverb_; }
    Norvak::dsp::EqualizerModule& equalizer() { return *equalizer_; }
    Norvak::dsp::DelayModule& delay() { return *delay_; }
    Norvak::dsp::CompressorModule& compressor() { return *compressor_; }

private:
    enum Bypass { kDelay,
        kReverb,
        kEqualizer,
        kCompressor,
        kBypassCount };

    // The reverb's fade per fade block, in (its negation fades out).
    float fadeInStep() const;
    // `values`: asked for by a new room or shaping (made at once offline).
    void startRebuild(bool values = false);
    void restartReverb();
    // Spins with 20 ms sleeps (briefly: 0.2 ms, for offline blocks); false when stopping.
    bool takeRebuildLock(bool briefly);
    void releaseRebuildLock() { rebuildLock_.store(0); }
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int n);
    void runReverb(int n);
    void swap() { current_ ^= 1; }
    void meterGainReduction(const float* inL, const float* inR, int n);
    void updateMakeUp();
    void setGated(int slot, int stored, bool active);
    static void workerEntry(void* self);
    void workerLoop();
    void rebuild();
    void rebuildOnce(); // under the rebuild lock

    std::unique_ptr<Norvak::dsp::EqualizerModule> equalizer_;
    std::unique_ptr<Norvak::dsp::DelayModule> delay_;
    std::unique_ptr<Norvak::dsp::CompressorModule> compressor_;
    std::unique_ptr<Norvak::dsp::ConvoReverbModule> reverb_;

    // Values the blocks read through their bindings (audio thread).
    float eqValues_[Norvak::dsp::EqualizerModule::kSlots] = {};
    float delayValues_[Norvak::dsp::DelayModule::kSlots] = {};
    float compValues_[Norvak::dsp::CompressorModule::kSlots] = {};
    float reverbValues_[Norvak::dsp::ConvoReverbModule::kSlotCount] = {};
    // Stored equaliser gains: low shelf, bands 1..3, high shelf; and their switches.
    float storedGain_[5] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    bool active_[5] = {};
    bool bypass_[kBypassCount] = {};
    bool blockReady_[3] = {}; // equaliser, delay, compressor
    float makeUpDb_ = 0.0f;
    float meterC_ = 0.0f, meterD_ = 0.0f;
    std::atomic<float> meterLevel_{0.0f};
    // What GetParam answers, written by SetParam.
    std::atomic<float> stored_[kParamCount];
    float storedDuration_ = 1.0f, storedRoomSize_ = 1.0f, storedDecay_ = 1.0f;
    int room_ = 0;
    bool changed_ = false;

    std::atomic<float> requestedRate_{44100.0f};
    std::atomic<float> appliedRate_{44100.0f};
    Norvak::dsp::EffectBlockInfo info_;

    // Cross-fade of the reverb output: t moves by the increment once per block
    // (twice in a blended block).
    float fade_ = 0.0f;
    std::atomic<float> fadeStep_{0.0f};
    std::atomic<std::uint32_t> changePending_{0};
    std::atomic<std::uint32_t> rebuildDone_{0};
    std::atomic<bool> settled_{false}; // a restart's rebuild made by Settle
    // Audio thread: no sound entered the chain since it was reset or its states
    // cleared, so the reverb's tail is silent and nothing is heard to fade from.
    bool quiet_ = true;
    std::atomic<bool> valuesChanged_{false}; // a room or shaping not rebuilt yet
    std::atomic<std::uint32_t> rebuildLock_{0};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> rebuilds_{0};
    std::atomic<std::uint64_t> switches_{0}; // changes between real-time and offline convolution
    plat::ThreadHandle worker_;
    sem_t wake_;

    // Two stereo pairs the stages run between, and the reverb's output.
    std::unique_ptr<float[]> buffers_[2][2];
    std::unique_ptr<float[]> wet_[2];
    int current_ = 0;
};

} // namespace Norvak::Processor::Piano
