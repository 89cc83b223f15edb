// One engine instance: one playable piano behind the entry point.
//
// The instance owns its settings (four locked parts), the piano object, the
// parameter setter, its view of the shared preset store, the program slots and
// the synchroniser that tells which parameter groups changed. It shares the
// library's blob store, so it keeps working after the library's last release.
//
// Threads:
//   - control thread: initialise, setSampleRate, state out and in, temperament,
//     information, public parameters; the settings are taken under their locks.
//   - render thread: render, note events and public parameters. Nothing here
//     allocates, waits on a lock or reports through the hook: the settings are
//     only try-locked, a public value is read from a lock-free mirror; a pedal
//     (or another live control) is posted as an event at its frame, like a
//     note, and any other written value goes into a fixed pending table.
//   - the piano's worker: about 70 times a second it drains the deferred
//     reports, applies the pending values, refreshes the mirror and reconfigures
//     (rebuilding the model when the groups it is built from changed).
//
// Failures the caller can cause return false or an error code and leave the
// instance as it was. A sound whose instrument is missing plays the fallback
// instrument; when no bank brings a reverb the sound is built without one
// (reported once) and plays dry.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bas/mutex.h"
#include "eng/params/all_user_params.h"
#include "eng/params/param_path.h"
#include "eng/runtime/piano_object.h"

namespace kelm {

class BlobStore;
class UserFolderUser;
class MidiFilter;
class MidiMappingsManager;
class ParamSetter;
class ParamSync;
class PresetsManager;
class ProgramsManager;
class SamplesManager;

class PlugEngine : public PianoChangeListener {
public:
    static constexpr int kPublicParamCount = 50;
    static constexpr int kMulticoreIndex = 46;
    static constexpr int kSampleRateIndex = 47;
    static constexpr int kBlockSizeIndex = 49;
    // Read only, past the table: the output's delay in host frames.
    static constexpr int kOutputDelayIndex = 50;
    static constexpr int kMaxOutputChannels = 5; // what the output stage mixes
    static constexpr int kMaxInternalRate = 48000;
    static constexpr int kScratchFrames = 512; // one render chunk at most

    explicit PlugEngine(std::shared_ptr<BlobStore> blobs);
    ~PlugEngine() override;
    PlugEngine(const PlugEngine&) = delete;
    PlugEngine& operator=(const PlugEngine&) = delete;

    // One-time set-up with the render settings and the program slot count. False
    // (reported) when there is no piano model, no default preset or the default
    // preset fails its check; the instance must then be destroyed.
    bool initialise(const RenderSettings& render, std::size_t programSlots);
    void shutdown();
    bool initialised() const { return initialised_; }

    // Sample rate, maximum block and output channels (0..kMaxOutputChannels,
    // checked by the caller); rebuilds the model to completion.
    void setSampleRate(float rate, int maxBlock, int channels);
    int channelCount() const { return channelCount_.load(std::memory_order_acquire); }

    void reset();

    // What the output stage delays the sound by at the prepared rates, in host
    // frames: the upsampler's filter when the model renders below the host rate.
    int outputDelay();

    // Public parameters. get: 0 read, 1 not readable. set: 1 for the parameter
    // setter's indexes and unknown indexes, 0 for 46 and 49 when written, -1 for
    // a refused value (reported).
    // Index kOutputDelayIndex reads outputDelay() (on the render thread, its value as
    // of the last change of the settings).
    int getPublic(int index, int mode, float& value);
    int setPublic(int index, int mode, float value, int time);

    // 0, or 1 for an unknown name.
    int selectTemperament(const char* name);

    // The current sound as state bytes; false when it cannot be encoded or is
    // larger than kMaxEngineStateBytes.
    bool getState(std::vector<std::uint8_t>& out);
    // Restores state bytes (optionally behind an FXP program header) for mode 0
    // (whole sound) or 1 (elementary group 25). False, sound untouched, when they
    // cannot be used.
    bool setState(const std::uint8_t* data, std::size_t size, int mode);

    // The record operation '7' answers: the model's number, state and name.
    struct Info {
        std::int32_t program = 0;
        std::int32_t state = 0;
        std::string name;
    };
    Info information();
    // The rest of the status block: the piano's status (the audio side's last
    // publication, the model in use). The entry point's record carries none of
    // it; the piano fills it for readers inside the engine (the tests read it
    // here).
    PianoStatus status();

    // Queues events; notes and velocities are checked by the caller.
    void allNotesOff();
    void noteOn(int note, float velocity, int time);
    void noteOff(int note, float velocity, int time);

    // Renders `frames` frames into outputs[0..channelCount) (null entries are
    // rendered and dropped), in chunks of at most kScratchFrames. Offline, a call
    // of no frames renders nothing and settles the piano: every change made before
    // it is taken and the model it asks for is complete when the call returns (a
    // host's set-up does so before its first real-time block).
    void render(float* const* outputs, int frames, bool realTime);

    // Slot of the piano's change notice (worker thread).
    void onPianoChanged() override;
    // Tests: called on the thread that applies settings changes, before each look
    // at the settings (with null) and right after it (with the values it saw).
    // A host's writes can fall between a look and the build after it at any
    // time; this is the one way to place one there on purpose. Unset, it costs
    // the worker two atomic loads a reconfigure (about 70 a second) and the
    // render thread nothing.
    using SyncHook = void (*)(void* context, const AllUserParams* synced);
    void setSyncHook(SyncHook hook, void* context)
    {
        syncHookContext_.store(context);
        syncHook_.store(hook);
    }
    // Applies settings changes to the model: the changed groups, a rebuild when
    // the model's groups or the instrument changed.
    void reconfigure(bool force);

    // Whether the caller is the render thread: marked real-time (a real-time
    // render, or an entry-point call its caller made on its audio thread), or the
    // thread of the last real-time render.
    bool isRenderThread() const;

    // Diagnostics and tests.
    EngineSettings& settings() { return settings_; }
    // The MIDI filter the instance's messages pass through; null until initialised.
    MidiFilter* midiFilter() { return filter_.get(); }
    std::size_t pendingCount() const;
    std::uint32_t rebuildCount() const { return rebuilds_.load(); }
    // The piano object; null until initialised.
    PianoObject* piano() { return piano_.get(); }
    // The engine channel word of the events this instance queues.
    std::int32_t channel = 0;

private:
    struct Pending {
        std::atomic<std::uint64_t> packed{0}; // value bits | mode << 63 | time
        std::atomic<bool> dirty{false};
    };
    struct Mirror {
        std::atomic<float> plain{0.0f};
        std::atomic<float> normalized{0.0f};
        std::atomic<bool> readable{false};
    };

    int applyPublic(int index, int mode, float value, int time);
    // The value '2' stores: mode 1 and switches within 0..1, a plain value within
    // the parameter's range.
    float clampPublic(int index, int mode, float value, const ParamPath& canonical) const;
    // On the render thread: posts the row's event at its frame when the row is a
    // live control; false when it is not.
    bool postAtFrame(int index, int mode, float value, int time);
    void applyPending();
    void refreshMirror(bool force);
    void refreshMirrorEntry(int index);
    bool readPublic(int index, int mode, float& value);
    bool rebuildModel(bool force);
    void postNote(std::int32_t kind, int note, float velocity, int time);

    // Declared first: destroyed after everything that reads the blobs.
    std::shared_ptr<BlobStore> blobs_;
    EngineSettings settings_;
    std::unique_ptr<SamplesManager> samples_;
    // The instance's hold on the user folders, which its presets and mappings read.
    std::unique_ptr<UserFolderUser> folders_;
    std::unique_ptr<PresetsManager> presets_;
    std::unique_ptr<ProgramsManager> programs_;
    std::unique_ptr<ParamSync> sync_;
    std::unique_ptr<PianoObject> piano_;
    std::unique_ptr<ParamSetter> setter_;
    std::unique_ptr<MidiFilter> filter_;
    std::unique_ptr<MidiMappingsManager> mappings_;
    // Serialises the preset view and the program slots between the control
    // thread and the worker.
    Mutex presetsLock_;
    bool initialised_ = false;
    bool registryHeld_ = false;
    std::atomic<int> channelCount_{-1};
    std::atomic<int> chunkFrames_{kScratchFrames};
    std::atomic<std::uint32_t> renderThread_{0};
    std::atomic<std::uint32_t> rebuilds_{0};
    InstrumentKey lastInstrument_;
    bool haveInstrument_ = false;
    // The values the last set handed to the piano was built from (worker side). The
    // live values are read after the synchroniser's look, so they may already hold
    // changes its snapshot has not: a value that then goes back to the snapshot's
    // shows no change there, and the model must still be rebuilt from it.
    std::atomic<SyncHook> syncHook_{nullptr};
    std::atomic<void*> syncHookContext_{nullptr};
    AllUserParams builtUser_;
    RenderSettings builtRender_;
    bool haveBuilt_ = false;
    bool dryReported_ = false; // the missing reverb was reported
    std::atomic<std::int32_t> mirrorSeen_{0};
    std::atomic<int> outputDelayFrames_{0}; // outputDelay() as of the last mirror refresh
    std::array<Pending, kPublicParamCount> pending_;
    std::array<Mirror, kPublicParamCount> mirror_;
    struct FreeDeleter {
        void operator()(float* p) const;
    };
    std::unique_ptr<float, FreeDeleter> scratch_;
};

} // namespace kelm

// The instance the entry point hands out: events carry the all-channels word.
class KEPlugEngine final : public kelm::PlugEngine {
public:
    static constexpr std::int32_t kAllChannels = 0xfffe;
    explicit KEPlugEngine(std::shared_ptr<kelm::BlobStore> blobs) : PlugEngine(std::move(blobs))
    {
        channel = kAllChannels;
    }
    // The piano's worker calls back into this object until it is shut down, so it
    // stops before any part of the object is taken down.
    ~KEPlugEngine() { shutdown(); }
};
