// The piano processor: the engine adapter widened to 306 parameters, with the
// velocity curve, a four-microphone mixer (gain, constant-power pan, left/right
// delay), the effects chain, the master volume with its fade, level meters and the
// output lists the host collects after each block.
//
// Model and microphone-setup changes arrive as parameters on the audio thread,
// which only records them: the control worker loads the engine chunk, reads the
// model's values back, re-applies the engine shadow and raises the output flags
// that a later block reports. An offline block makes a pending load itself first,
// so renders stay deterministic; an offline block of no samples does only that and
// settles the engine's model and the effects chain (the host settles the processor
// so before its first block). The engine data blobs, model chunks, setup chunks,
// mixer presets and microphone positions are product data read from tables
// (brisant_data.h) that may be empty: a missing chunk loads nothing.
//
// Threads as for the adapter; GetParam reads only atomics and never calls the
// engine. Nothing on the audio path allocates, locks, waits or logs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "processor/brisant/tessane_abstract_processor.h"
#include "processor/effects_chain.h"

namespace Norvak::Processor {

class Brisant : public TessaneAbstractProcessor {
public:
    // Tests: `hook` runs on the side that makes a load when it has read the values
    // the load brings and checked that no preset load superseded them (null: none).
    // It must outlive the loads it is to see, or be cleared first.
    void SetLoadValuesReadHook(std::function<void()>* hook) { loadValuesRead_.store(hook, std::memory_order_release); }

    static constexpr int kMics = 4;
    static constexpr int kMaxBlock = 2048;
    static constexpr int kRingLength = 96001;
    static constexpr int kMeterCount = 10;
    static constexpr int kOutputListSize = 51;
    static constexpr int kEngineShadowSize = 64;
    static constexpr int kModels = 20;
    static constexpr int kModelValueCount = 13; // the engine values a model brings
    static constexpr std::chrono::milliseconds kLoadWait{2000};

    explicit Brisant(std::string enginePath = {});
    ~Brisant() override;

    bool GetParam(std::uint32_t id, float* value) override;
    bool SetParam(std::uint32_t id, float value) override;
    bool BeginParameterChanges() override;
    bool EndParameterChanges() override;
    // kOutputDelayDataId: the engine's; kPendingReportsDataId: the recorded loads are
    // made (waiting at most kLoadWait for one another thread makes) and the values the
    // next block reports are listed.
    bool GetParameterData(std::uint32_t id, void* data, std::int32_t size) override;
    bool SetParameterData(std::uint32_t, const void*, std::int32_t) override { return true; }
    std::int32_t GetParameterCount() override { return 306; }
    bool ProcessMidiEvent(const MIDIPacket* packet) override;
    bool ResetEffects() override;
    bool SendOutputParameterChange(ParameterPacket** list, std::uint32_t* count) override;
    std::int32_t GetBlockSize(float sampleRate) override { return sampleRate >= 88200.0f ? 128 : 64; }
    using TessaneAbstractProcessor::Process;
    bool Process(const ProcessData_V3& data) override;

    bool UpdateSampleRate(float rate) override;
    void LoadEngineData() override;
    void SetDefaults() override;
    void BuildParameterMappings() override;
    int SetEngineParameter(int engineIndex, float value) override;
    void GetParameterName(int index, char* name) override;

    // Observers for tests and meters.
    float fadeGain() const { return fade_; }
    float shadow(int engineIndex) const { return shadow_[engineIndex].load(std::memory_order_relaxed); }
    bool loadPending() const { return modelRequest_.load() >= 0 || grandSetupRequest_.load() >= 0 || uprightSetupRequest_.load() >= 0; }
    std::uint64_t loadsDone() const { return loadsDone_.load(); }
    float micGain(int mic) const { return mics_[mic].gain; }
    Piano::PianoEffectsProcessor& chain() { return *chain_; }

private:
    struct Mic {
        std::atomic<float> mute{0}, gainTarget{0}, panTarget{0}, delayTarget{0};
        float gain = 0, pan = 0, delay = 0;
    };
    struct Meter {
        std::atomic<float> shown{0};
        float c = 0, d = 0, level = 0;
    };

    // The model's own values and a set-up's microphones, read by the control side
    // for a load, each tagged with the preset-load count the load began at. The
    // audio thread takes them at the start of its next block unless a preset load
    // began since: it sets a preset's values itself, so nothing falls between the
    // check and the write. One writer (the control side, which waits while a reader
    // copies) and readers that never wait: free, written, ready, being read.
    struct Staged {
        bool model = false, mixer = false;
        std::uint32_t modelLoads = 0, mixerLoads = 0;
        float own[kModelValueCount] = {}; // the derived ones unused
        float tuning = 0, hardness[3] = {};
        float mics[kMics][4] = {}; // mute, gain, pan, delay
    };
    enum StagedState : int { kStagedFree,
        kStagedWriting,
        kStagedReady,
        kStagedReading };
    template <class Write>
    void stage(Write&& write);
    // Audio side: applies what is ready, or drops what a preset load superseded.
    void takeStaged();
    // A copy of what is ready; false when nothing is (control side).
    bool peekStaged(Staged& copy);
    // The normalised value `param` will report once `staged` is taken; false when
    // it brings none for it.
    bool stagedValue(const Staged& staged, int param, float& value);
    void LoadValuesRead()
    {
        if (auto* hook = loadValuesRead_.load(std::memory_order_acquire)) (*hook)();
    }
    std::atomic<std::function<void()>*> loadValuesRead_{nullptr};

    void ControlWork() override;
    // The loads the audio thread recorded; one at a time. The control side leaves
    // them while a block's parameters are being set, so a load comes after all of
    // its block's parameters whatever the timing (an offline block waits for it
    // before it renders).
    void runPendingLoads(bool control = false);
    // Control side: the recorded loads are made, on this thread or the one already
    // making one; false when one is still pending after kLoadWait.
    bool finishLoads();
    // The parameters the next output list reports, each given to `add`: the model's
    // values after a model load, the microphones' after a setup's mixer preset, then
    // the setups and positions. `take` lowers the flags (the audio thread's list).
    template <class Add>
    void listReports(bool take, Add&& add, bool stagedModel = false, bool stagedMixer = false);
    // A load asked for while a preset loaded, or one under way when a preset load
    // began, keeps the preset's engine values and leaves the microphones as the
    // preset set them.
    void loadModel(int model, bool duringPresetLoad = false);
    // `applyMixer`: the setup's mixer preset replaces the microphones' values, unless
    // a preset load began since `loads` preset loads had begun.
    void applySetup(bool upright, int setup, bool applyMixer, std::uint32_t loads);
    // Makes the engine hold every value the host drives (after a chunk replaced the
    // sound); only values the engine does not hold already are written. Without
    // `modelValues`, the model's own values are left as the chunk set them.
    void reapplyShadow(bool modelValues = true);
    // Writes the model's own values from the shadow into the engine.
    void rewriteModelValues();
    void syncEngine(int engineIndex, float value);
    float modelValue(int engineIndex);
    float tuningValue() const;
    float hardnessValue(int level) const;
    void setHardness();
    void writeEngine(int engineIndex, float value);
    float readBack(int engineIndex);
    void setPitch();
    // `settle`: the values reach their targets at once (nothing sounded before).
    void slew(int n, bool settle);
    void mix(int n);
    void meter(Meter& m, const float* s, int n);
    float velocity(int data2) const;
    float positionValue(int k) const;

    std::unique_ptr<Piano::PianoEffectsProcessor> chain_;
    std::unique_ptr<float[]> engineBuffers_; // kMics x kMaxBlock
    std::unique_ptr<float[]> rings_; // kMics x 2 x kRingLength
    std::unique_ptr<float[]> work_; // sum L/R, effects L/R, mic meter signals
    int writePos_ = 0, ringLength_ = kRingLength;
    Mic mics_[kMics];
    Meter meters_[kMeterCount];
    std::atomic<float> masterTargetDb_{0};
    float masterDb_ = 0;
    float fade_ = 0, fadeTarget_ = 1, fadeStep_ = 0;
    // No block has rendered since the processor was made or its effects reset: the
    // output starts from silence and its first block plays at the fade's target.
    bool quiet_ = true;
    float maxChange_ = 0;
    std::atomic<float> sampleRate_{44100.0f}; // written on the set-up thread
    float reportedRate_ = 0.0f; // audio thread: the mismatched block rate last reported, 0 for none
    std::atomic<float> mismatchedRate_{0};
    std::atomic<int> overlongList_{0};

    std::atomic<float> shadow_[kEngineShadowSize];
    std::atomic<float> pitchCenter_{440.0f}, pitchTranspose_{0};
    std::atomic<bool> presetLoading_{false};
    // Preset loads begun (a host's state is one): a model or setup load that was
    // already under way when one began leaves the preset's values as they are.
    std::atomic<std::uint32_t> presetLoads_{0};
    std::atomic<std::int32_t> model_{0}, uprightSetup_{0}, grandSetup_{0};
    std::atomic<float> setupType_{1};
    std::atomic<bool> upright_{false};
    std::atomic<std::int32_t> velocityCount_{20};
    std::atomic<float> velocityX_[20], velocityY_[20];
    // The host's values behind the engine's tuning and hammer hardnesses (plain):
    // Tuning, and the three hardness levels with Hammer Hardness scaling them.
    std::atomic<float> tuning_{440.0f}, hardness_[3] = {0.4f, 0.6f, 1.0f}, hardnessScale_{1.0f};

    // Loads the audio thread recorded: the model and the setup of each family (a
    // preset sets both families' in one block), -1 for none, each marked when asked
    // for while a preset loaded; `busy` while the control side runs one.
    std::atomic<std::int32_t> modelRequest_{-1}, grandSetupRequest_{-1}, uprightSetupRequest_{-1};
    std::atomic<bool> loadBusy_{false};
    std::atomic<bool> settingParams_{false};
    std::atomic<std::uint64_t> loadsDone_{0};
    Staged staged_;
    std::atomic<int> stagedState_{kStagedFree};

    ParameterPacket outputs_[kOutputListSize];
    ParameterPacket noteColors_[128];
    bool colorsPending_ = true;
    std::atomic<bool> engineValuesChanged_{false}, mixerChanged_{false}, setupChanged_{false};
    bool constructed_ = false;
    bool effectsReset_ = false;
};

} // namespace Norvak::Processor
