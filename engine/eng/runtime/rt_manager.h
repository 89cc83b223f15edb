// The real-time manager: the audio-thread half of one engine instance.
//
// It queues engine events from any thread (EventQueue), keeps the key rows and
// their voices (KeyStateArray, VoicePool), renders host blocks in internal blocks
// of a fixed length at the internal rate (process), applying every event between
// internal blocks at its sample position, and publishes a status record per host
// block that the control side collects at its own pace (StatusExchange).
//
// Configuration reaches the audio thread only through the hand-over
// (RtUpdatable): the control side builds a Data payload and, in the same
// transaction, new key rows (applyConfig); the audio thread adopts them together
// at the start of its next block (switchPayloads). With the string stage on, the
// key rows feed the string set key by key (drive, string inputs, their lines to
// the microphones) and the string and pedal stage (HarpAndPedals, with the
// shared convolver for the microphones' routes) renders the mix, to which the
// keys' direct sound is added. The further stages before the output stage are
// reached through the BlockStage interface. Each full block leaves a trace of the
// stage peaks (stagePeaks). The output
// stage (clavinet equaliser, mixer, output gain, upsampler, peak limiter) belongs
// to the manager and joins the same transaction; a configuration without it copies
// the mix to the output, holding each internal frame when the rates differ.
// Between the room reverb and the mixer the listener's head filter shapes the
// mix; a monitored microphone and a solo channel may then fill every output, and
// a mixer output over range is counted and reported.
//
// The multicore setting spreads the key rows over key-job workers and starts
// render-ahead threads (ConcurrentProcessingContext), which compute the voices'
// next blocks between the host's calls; without workers the audio thread then
// first makes every voice's block ready (taking what the threads computed,
// skipping voices they are busy with) and renders the rows as ever. A voice's
// block is the same wherever it was computed, and every key row renders into
// buffers of its own that the audio thread adds up in row order, so every setting
// gives the single-threaded output sample for sample.
//
// Audio thread rules: process() never allocates, frees, waits on a lock, does file
// I/O or formats a report; checks and warnings go to the deferred report ring. A
// block whose output is not finite or is over range is a fault: the block is
// zeroed, every voice stopped, the processing state reset, a report deferred, and
// the next block goes on.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "bas/chrono.h"
#include "bas/xorshift.h"
#include "dsp/fft_conv_fftw.h"
#include "dsp/interleaved_sample_data.h"
#include "dsp/multichannel_delay.h"
#include "dsp/samples_chunk.h"
#include "dsp/spatap.h"
#include "eng/effects/audio_effect_manager.h"
#include "eng/params/engine_event.h"
#include "eng/params/midinote.h"
#include "eng/params/piano_status.h"
#include "eng/piano/head_filter.h"
#include "eng/runtime/diatonic_mode.h"
#include "eng/runtime/event_queue.h"
#include "eng/runtime/key_jobs.h"
#include "eng/runtime/key_rows.h"
#include "eng/runtime/metronome.h"
#include "eng/runtime/output_stage.h"
#include "eng/runtime/render_ahead.h"
#include "eng/runtime/rt_updatable.h"
#include "eng/runtime/string_set_stage.h"
#include "rev/room_reverb.h"

namespace kelm {

class ModelPiano;
class MultiRParam;
class RParam;
struct LayerModels;

// A stage of the internal block after the key rows, working in place on the
// interleaved mix (internal channels x internal block length).
class BlockStage {
public:
    virtual ~BlockStage() = default;
    virtual void process(float* samples, uint32_t channels, uint32_t frames) noexcept = 0;
    // Clears the running state (the manager's processing reset).
    virtual void resetState() noexcept {}
};

// The time information of one host block: the host's tempo (beats per minute;
// 0 or not a number: the host gives none, and the internal clock's counts).
struct BlockInfo {
    bool realTime = true;
    double tempo = 0.0;
};

// Pedal and controller values that events set and voices and dampers read.
struct PedalState {
    float sustain = 0.0f, sustainPrevious = 0.0f, sustainRaw = 0.0f;
    float soft = 0.0f, sostenuto = 0.0f, superSostenuto = 0.0f;
    float harmonic = 0.0f, harmonicPrevious = 0.0f;
    float rattle = 0.0f, luteStop = 0.0f, celeste = 0.0f, pinchHarmonic = 0.0f, glissando = 0.0f;
    std::array<float, 3> wah = {};
};

// What the control side asks of one configuration.
struct ManagerConfig {
    float internalRate = 48000.0f;
    float hostRate = 48000.0f;
    int ratioHost = 1, ratioInternal = 1; // host-to-internal rate ratio L:M
    uint32_t blockSize = 64; // internal frames
    uint32_t channels = 2; // mix channels (one per microphone)
    // Channels the output stage hands to the host (the mixer spreads the mix over
    // them); 0, and always without the output stage: as many as the mix.
    uint32_t outputChannels = 0;
    float outputGainDb = 0.0f;
    float volumeDb = 0.0f; // the user's volume, part of outputGainDb (the rest is the instrument's level offset)
    int polyLimit = 400;
    float cpuLimit = 1.0f; // 0 read as 1; 1 or more: no load control
    int voicesPerKey = 4;
    int aftertouchSplit = 128;
    bool bowedStart = false;
    bool overloadPanic = true;
    float muteScale = 0.0f, muteLevel = 0.0f;
    // Four 129-point curves over 0..1: note-on, note-off, sustain, aftertouch
    // (empty: identity).
    std::array<std::vector<float>, 4> curves;
    ChannelKeyMap keyMap; // empty: note n plays key n - lowestNote
    uint32_t lowestNote = 21;
    std::vector<BlockStage*> stages; // not owned; run in order
    // The output stage: on, the mix (one channel per microphone) passes the
    // clavinet equaliser, the mixer, the output gain, the upsampler and the peak
    // limiter; the mixer takes `channels` and gives `outputChannels`.
    bool outputStage = false;
    MixerSettings mixer;
    LimiterSettings limiter;
    int32_t clavinetPreset = -1;
    // The multicore setting (splitMulticoreSetting): its tens digit is the number
    // of key-job workers that render key rows beside the audio thread (used when
    // no renderer was set with setRowRenderer), its units digit the number of
    // render-ahead threads that compute the voices' next blocks between blocks.
    int multicore = 0;
    bool deferPrecompute = false; // the model asks for deferred precomputation
    // Layers and mallet bounce of the note start.
    NoteStartSettings noteStart;
    unsigned processors = 0; // 0: the machine's
    // The per-layer models the voices play (null: none; voices then refuse to
    // start) and the diatonic mode's switch.
    std::shared_ptr<const LayerModels> models;
    bool diatonic = false;
    bool resetVoices = false; // every voice stops when the configuration is adopted
    // The string set and pedal stage: on, the voices feed the strings' buses key
    // by key and the stage renders the strings, the pedal noises and the
    // microphone reverbs into the mix, to which the keys' direct sound is then
    // added. `strings` is its build and `stringModel` the resonators of the keys
    // (as many as the key rows). The strings sound in at most two channels; further mix channels repeat them.
    bool stringStage = false;
    StringSetSettings strings;
    std::shared_ptr<const DuplexModel> stringModel;
    // Per key, the delay (s) from the key to each microphone (at most
    // strings.microphoneCount): the string sound of the key reaches every
    // channel of each microphone's bus through the key's own delay line, the
    // input of the cabinet reverbs and convolution routes. Empty: no key
    // reaches the microphones.
    std::vector<std::vector<float>> microphoneDelays;
    // The microphones hear the keys' strings through the soundboard's
    // impulses, which hold the board's direct sound: the string sound then
    // reaches the mix only through them (the keys' noises still join it
    // directly). Off: the string sound joins the mix directly as well, and
    // the microphones add the cabinet's reflections to it.
    bool stringsThroughBoard = false;
    // The room reverb on the mix after the stages (block size and channels are
    // the configuration's).
    bool roomReverb = false;
    RoomReverbSettings room;
    // The insert effects: the sound whose effect slots run (read by applyConfig
    // only, then cleared) and the per-channel values of the cabinet data. The
    // first pass runs before the room reverb, the second on the mixer output.
    const Param* effects = nullptr;
    std::vector<float> effectChannelValues;
    bool insertEffects = false; // set by applyConfig when `effects` was given
    // The internal clock (the host gives no tempo) and the metronome clicks mixed
    // into every output channel at the host rate.
    ClockSettings clock;
    MetronomeSettings metronome;
    // The listener's head on the mix after the room reverb: filters the two
    // channels of the head output mode (its channel count and rate are the
    // configuration's). `headImpulses`: the instrument brings recorded head
    // responses, so the filter stays off.
    HeadFilterSettings head;
    bool headImpulses = false;
    // 1-based, 0 none. A monitor microphone k replaces every mixer output
    // channel by mix channel k; a solo channel k then replaces every channel of
    // the final output by its channel k. Either is ignored when there are fewer
    // than k channels.
    uint32_t monitorMicrophone = 0, soloChannel = 0;
};

class MidiManager : public RtUpdatable {
public:
    static constexpr uint32_t kMaxKeys = 1024;
    static constexpr uint32_t kCurvePoints = 129;
    static constexpr int32_t kEmpty = -666;
    static constexpr uint32_t kMaxStages = 8;
    // The quality of the tap network built for the output channels.
    static constexpr const char* kOutputNetworkQuality = "default";
    static constexpr uint32_t kFaultLimit = 100000; // a larger sample is a fault
    static constexpr float kLockFade = 0.01f; // seconds: voices stopped by the note-on lock
    static constexpr uint32_t kClickFrames = 1024; // host frames the metronome mixes at once

    // The payload: one configuration and the buffers it renders with.
    class Data : public RtUpdatable::Payload {
    public:
        void merge(Payload& older) override;

        ManagerConfig config;
        uint32_t hostBlock = 64; // host frames per internal block: blockSize x L / M
        bool resetRequest = false;
        std::array<std::vector<float>, 4> curves;
        std::array<BlockStage*, kMaxStages> stages = {};
        uint32_t stageCount = 0;
        KeyRowRenderer* renderer = nullptr;
        // The worker pool behind `renderer` when the manager built it from the
        // multicore setting; shared by the configurations that use the same count.
        std::shared_ptr<PoolRowRenderer> pooled;
        // The multicore setting split for this machine (render-ahead threads, key-job
        // workers, deferred precomputation).
        MulticoreSplit split;
        uint32_t workerSlots = 1; // key-job buffers
        std::vector<float> workers; // workerSlots x blockSize
        std::vector<float> mix; // channels x blockSize, interleaved
        uint32_t outputChannels = 2; // of `output`: the configuration's, resolved
        std::vector<float> output; // outputChannels x hostBlock, interleaved
        // The output stage's buffers: the mix (channels x blockSize), the mixer
        // output (outputChannels x blockSize) and the upsampled output
        // (outputChannels x hostBlock).
        SamplesChunk stageMix, mixerOut, finalOut;
        int32_t readPos = -1; // host frames of `output` already copied; -1 empty
        float mute = 0.0f; // the level the settings ask for; the manager plays its own
        std::array<int16_t, 128> noteKeys = {}; // key of every note on the base channel; -1 none
        // With the string stage: one set of string buses per key-job buffer, and
        // the planar mix the stage renders into (channels x blockSize).
        struct JobBuses {
            SamplesChunk stringInput, secondInput, thirdInput, harpReverbInput, stringOutput, keyDirect,
                microphoneArray;
        };
        // One per key-job buffer; the buses exist in the first only (the stage's
        // buses, the rows' sum).
        std::vector<JobBuses> jobBuses;
        std::vector<StringSetBuses> busViews; // the stage's buses: one view, over jobBuses[0]
        // Every key row renders into buffers of its own, which the audio thread then
        // adds up in row order: the sums, and so the output, do not depend on which
        // worker ran which row. rowDirect: rowSlots x blockSize; rowFeeds: one per
        // row with the string stage.
        struct RowFeeds {
            SamplesChunk stringInput, secondInput, thirdInput, harpReverbInput, stringOutput, microphoneArray;
            // One bit per bus in the order above: set while the bus may hold
            // anything but zeros. Clear buses are neither cleared nor summed again.
            uint32_t written = ~0u;
        };
        uint32_t rowSlots = 0;
        std::vector<float> rowDirect;
        std::vector<RowFeeds> rowFeeds;
        std::vector<MultichannelDelay> keyLines; // per key: to the microphone buses
        SamplesChunk planarMix; // channels x blockSize: the effects' and the room's block
        SamplesChunk clicks; // one channel of kClickFrames: the metronome's part of a host block
        SamplesChunk stringMix;
        InterleavedSampleData headBlock; // a view of `mix`: the head filter's block
        // The manager's tap network ("default"), one channel per output channel
        // at the internal rate. What it is for: the diffusion of the output
        // channels that the model's configuration carries. Where it goes:
        // nowhere in the block; no stage plays through it, so it costs the
        // block nothing but its reset. It is built with each configuration,
        // continued from the one it replaces and silenced by a reset, so that
        // a stage placed on it would start from lines that run on.
        Spatap outputNetwork;
    };

    using LevelMeter = StatusLevelMeter;
    using BlockStats = StatusBlockStats;
    struct KeyEntry {
        uint32_t voices = 0;
        bool held = false;
    };
    struct StatusRecord {
        float renderedSeconds = 0.0f, spentSeconds = 0.0f;
        LevelMeter meter;
        std::array<float, PianoStatus::kEffectMeters> effectMeters = {};
        bool realTime = false;
        std::vector<KeyEntry> keys;
        BlockStats stats;
        uint32_t blockMin = 0, blockMax = 0, blockMean = 0;
        uint64_t droppedNoteOns = 0;
        bool remap = false;
        void clear();
    };
    // The control side's copy of the status: the status block of the engine
    // instance (collectStatus fills its live part, describeModel its model part).
    using Status = PianoStatus;

    explicit MidiManager(VoicePool& pool);
    ~MidiManager() override;

    // ---- Control side ----
    // Builds a configuration (and new key rows when `keys` is given and differs from
    // the last) and publishes both in one transaction. A change of the key count
    // asks the audio thread to stop every voice before it adopts the new rows.
    // Refused (false, nothing published) for a configuration the block render
    // cannot run: rates, ratio, block size, channels, curves or more than kMaxKeys
    // keys out of range.
    bool applyConfig(const ManagerConfig& config, const std::vector<KeySettings>* keys);
    // Builds the configuration and the key rows from the first parameter set and
    // the first layer's model, with `models` (deep-copied) as the layers the
    // voices play, and publishes them in one transaction. False (nothing
    // published, one report) for an empty model list, a model without keys or
    // without the sample data it needs, or a configuration applyConfig refuses.
    // A cabinet record whose diffuser times are refused plays as one listing
    // none, with one warning until a model without such a time is applied.
    // `reset`: stop every voice at the switch.
    bool applyModel(const MultiRParam& params, const std::vector<ModelPiano*>& models, bool reset);
    // The renderer used by configurations built from now on (not owned; null: the
    // serial one or, with a positive multicore setting, the manager's own worker
    // pool). It must stay alive until a configuration without it is adopted.
    void setRowRenderer(KeyRowRenderer* renderer) { nextRenderer_ = renderer; }
    // True: fade out every voice from the next internal block on (kLockFade) and
    // ignore note-ons until cleared; a lock cleared before the audio side saw it
    // still fades the voices. When voices sound, the whole output (the strings,
    // reverbs and delay lines the new configuration resets as well) fades with
    // them and stays silent until a configuration that resets is adopted (the
    // sound that follows starts from silence) or the lock is lifted with none
    // (it fades in again). A configuration published under a new lock is
    // adopted only once these fades have run. Any thread.
    void setNoteOnLock(bool on);
    // Copies the newest published status into `status`, sized for `keyCount` keys.
    void collectStatus(Status& status, uint32_t keyCount);
    // Writes the model part of `status` from the first of `models` (its keys,
    // their flags in the key words, its key map, name and number), the room's
    // impulse, the render-ahead thread count and the output channels of the
    // configuration last built.
    void describeModel(Status& status, const RParam& first, const std::vector<const ModelPiano*>& models);

    // ---- Any thread ----
    bool pushEvent(const EngineEvent& event) { return queue_.push(event); }
    void requestReset() { queue_.requestReset(); }

    // ---- Audio thread ----
    // Renders one host block (`frames` x `channels`, interleaved). False (output
    // zeroed) while no configuration has arrived.
    bool process(float* out, uint32_t channels, uint32_t frames, const BlockInfo& info);

    // ---- Inspection (audio thread, or any thread while no block runs) ----
    const EventQueue& queue() const { return queue_; }
    KeyStateArray& keyRows() { return keys_; }
    const PedalState& pedals() const { return pedals_; }
    float strikeFactor() const { return strike_; }
    float muteLevel() const { return mute_; }
    // Not a number until a configuration or the host brought one.
    float volumeDb() const { return volumeKnown_ ? volumeDb_ : std::numeric_limits<float>::quiet_NaN(); }
    const ChannelValueMap& pitchBend() const { return bend_; }
    const ChannelValueMap& aftertouch() const { return aftertouch_; }
    const ChannelValueMap& bow() const { return bow_; }
    float keyDamper(uint32_t key) const { return key < kMaxKeys ? dampers_[key] : 0.0f; }
    bool idle() const { return idle_; }
    uint32_t panicHoldOff() const { return holdOff_; }
    uint64_t faults() const { return faults_; }
    uint64_t stolenForLoad() const { return stolenForLoad_; }
    float outputGain() const { return gain_; }
    const PeakLimiter& limiter() const { return limiter_; }
    const Data* currentData() const { return data_; }
    const DiatonicMode& diatonic() const { return diatonic_; }
    // Internal frame (counted from the first internal block) at which the last
    // started voice begins sounding: block start + its offset.
    uint64_t lastStartFrame() const { return lastStartFrame_; }
    // The string set and pedal stage (its pedal values and runaway count).
    const HarpAndPedals& stringSet() const { return strings_; }
    const MTConvolver& convolver() const { return convolver_; }
    const AudioEffectManager& effects() const { return effects_; }
    const RoomReverb& roomReverb() const { return room_; }
    const InternalClock& clock() const { return clock_; }
    // The tempo of the current host block (the host's, or the internal clock's):
    // what synchronised effects and bounces follow.
    double blockTempo() const { return blockTempo_; }
    const MetronomeTicToc& metronome() const { return metronome_; }
    // The stage-peak trace: `back` blocks ago (0: the last full block, at most
    // 2), the peak after the string set, after the equalisers, after the insert
    // effects, after the room reverb and of the mixer output.
    static constexpr uint32_t kTraceStages = 5;
    const std::array<float, kTraceStages>& stagePeaks(uint32_t back) const
    {
        return trace_[(traceRow_ + 3 - std::min(back, 2u)) % 3];
    }
    uint64_t tracedBlocks() const { return tracedBlocks_; }
    const HeadFilter& headFilter() const { return head_; }
    // The render-ahead threads (their count and state, any thread).
    const ConcurrentProcessingContext& renderAheadThreads() const { return ahead_; }
    // Voice blocks computed ahead by the key-job workers' background jobs (any
    // thread).
    uint64_t blocksAheadOnWorkers() const { return workerAhead_.load(std::memory_order_relaxed); }
    // Full blocks whose mixer output went above kOverRange, counted per
    // manager. The first of them, and every block above kFaultLimit, leaves a
    // deferred warning with the block's figures.
    static constexpr float kOverRange = 10000.0f;
    uint64_t overRangeBlocks() const { return overRange_.load(std::memory_order_relaxed); }

    // Test hooks for load control: the load of the next blocks as a ratio of their
    // duration (negative: measure it).
    void forceLoad(float load, float wallLoad)
    {
        forcedLoad_ = load;
        forcedWallLoad_ = wallLoad;
    }

private:
    class Jobs final : public KeyRowJobs {
    public:
        explicit Jobs(MidiManager& m) : m_(m) {}
        void renderRow(uint32_t row, uint32_t worker) noexcept override;

    private:
        MidiManager& m_;
    };

    // Rows handed to the key-job workers in chunks of neighbouring rows: a chunk's
    // voices, then its keys' own strings side by side.
    class ChunkJobs final {
    public:
        explicit ChunkJobs(MidiManager& m) : m_(m) {}
        void renderRow(uint32_t chunk, uint32_t worker) noexcept;

    private:
        MidiManager& m_;
    };
    static constexpr uint32_t kMaxChunkRows = 8;

    // What the render-ahead threads do: walk every voice of the pool and compute
    // the next block of those that have one to compute.
    class Ahead final : public RenderAheadClient {
    public:
        explicit Ahead(MidiManager& m) : m_(m) {}
        int renderAheadPass(int thread, const ConcurrentProcessingContext& context) noexcept override;

    private:
        MidiManager& m_;
    };

    // One voice of the pool as the audio thread's work list sees it: preparing
    // it makes its next block ready.
    class AheadEntry final : public AheadVoice {
    public:
        AheadEntry(const MidiManager& m, RowVoice& v) : m_(&m), v_(&v) {}
        bool aheadReady() const noexcept override { return v_->aheadReady(); }
        bool renderBlock(bool mayRefuse) noexcept override
        {
            return v_->prepareAhead(m_->data_->config.blockSize, mayRefuse);
        }
        bool finished() const noexcept override { return v_->finished; }

    private:
        const MidiManager* m_;
        RowVoice* v_;
    };

    struct StatusExchange {
        std::array<StatusRecord, 3> records;
        std::array<int32_t, 3> freeList = {0, 1, 2};
        uint32_t freeCount = 3;
        std::atomic<int32_t> fresh{kEmpty}, filled{kEmpty}, writing{kEmpty}, reading{kEmpty};
    };

    // Control side: the string buses of every key-job buffer, the stage's mix and
    // the keys' microphone lines. False for delays a line refuses.
    static bool buildStringBuses(Data& d);

    // Audio side.
    void switchPayloads();
    // The output gain glides to the configuration's level offset plus the user's volume.
    void glideToVolume();
    void allVoicesOff();
    // Every voice fades out over `seconds` and then finishes; no bounce goes on.
    void fadeAllVoices(float seconds);
    // At the start of an internal block, before its events: a lock asked for
    // since the last block fades out the sounding voices.
    void takeNoteOnLock();
    // The lock's output fade over the host frames of the internal block just
    // rendered.
    void applyHandOverFade();
    void resetProcessingState();
    void processEventsUntil(int64_t from, int64_t to);
    void handleEvent(const EngineEvent& e);
    void renderInternalBlock();
    // The output stage of a full block: the interleaved mix to the final output.
    // False when the mixer output ran over kFaultLimit.
    bool renderOutputStage();
    // The over-range probe of the mixer output (its peak and first sample);
    // false when the peak is over kFaultLimit.
    bool probeMixerOutput(float peak, float first);
    // The output gain of the next frame (one step of its ramp).
    float nextOutputGain();
    void dampKeys(float seconds);
    float updateKeyDampers(uint32_t key, float seconds);
    void noteOn(uint32_t key, const EngineEvent& e, bool bowed);
    // Starts the voices of every enabled layer (note_start.cpp).
    void startNote(uint32_t key, bool bowed, uint32_t channel, float velocity, float strike, float tuningCents,
        uint32_t startTime);
    void startLayerVoice(uint32_t key, uint32_t layer, bool bowed, uint32_t channel, float velocity, float strike,
        float tuningCents, uint32_t layerDelay, uint32_t startTime);
    // Once per internal block, after its events: the strikes of bouncing keys.
    void processMalletBounce(uint32_t frames);
    void releaseNote(uint32_t key, const EngineEvent& e);
    // Every sounding voice takes the diatonic detune of its key's note.
    void retuneDiatonic();
    int keyOf(const EngineEvent& e) const;
    float curve(float x, int which) const;
    void renderKeys();
    // A row's voices into its own buffers (any key job); its feeds, or null
    // without the string stage.
    Data::RowFeeds* renderRowVoices(uint32_t row, VoiceBuses& buses) noexcept;
    // Audio side: cuts rowList_[0..count) into chunks for `threads` threads
    // (chunkStart_, chunkIds_), orders them heaviest first (chunkOrder_) and
    // gives each a home thread (chunkHome_): the one that rendered its first key
    // last time while that thread's share allows, else the least loaded one;
    // returns how many.
    uint32_t planChunks(uint32_t count, uint32_t threads) noexcept;
    // With render-ahead threads and no key-job workers: the next block of every
    // voice that renders in this block is made ready first, voices the threads
    // computed first, voices a thread is busy with left for later.
    void prepareVoicesAhead();
    // With key-job workers: background jobs compute the voices' next blocks
    // while the audio thread goes on, until the next block's rows.
    void startWorkersAhead();
    // The key-job pool the rows render on, or null when they render without workers.
    KeyJobPool* workerPool() const;
    // Adds a rendered row's buffers to the block's sums (audio thread, rows in order).
    void addRow(uint32_t row);
    // A background job of the key-job workers: the next blocks of the voices this
    // worker rendered in this block (their state is in its cache), then of every
    // voice the job's walk passes.
    static void workerAheadJob(
        void* manager, int start, int stride, const std::atomic<int>& stop, uint32_t worker) noexcept;
    // A background job of the key-job workers: the convolver's tail blocks.
    static void convolverJob(void* manager) noexcept;
    // The string stage of a full block: the strings and pedals, the microphone
    // reverbs and the keys' direct sound into the interleaved mix. False when the
    // strings ran away (the stage has reset itself).
    bool renderStringStage();
    // Every key row without voices lets its own strings ring on (worker 0).
    void ringIdleRows();
    // The key groups the rows left in keyJobs_ when one thread ran them all.
    void runDeferredKeys();
    void tracePeak(uint32_t stage, float peak) { trace_[traceRow_][stage] = peak; }
    EffectRenderContext effectContext() const;
    // After a host block is copied out: the clicks of its beats, then the clock
    // moves on by its length.
    void mixMetronome(float* out, uint32_t channels, uint32_t frames);
    void returnFinished();
    void afterHostBlock(uint32_t frames, double elapsed, double wall, const BlockInfo& info);
    void publishStatus(const BlockInfo& info);
    void fault(const char* what, float value);
    void updateIdle();

    VoicePool& pool_;
    RtUpdateContext context_; // before everything attached to it
    KeyStateArray keys_;
    DiatonicMode diatonic_;
    ClavinetEqualizer clavinet_;
    Mixer mixer_;
    PeakLimiter limiter_;
    Upsampler upsampler_;
    FFTW_ConvBlockFactory convolutionBlocks_;
    MTConvolver convolver_{&context_, convolutionBlocks_};
    HarpAndPedals strings_{&context_};
    RoomReverb room_{&context_, convolver_};
    AudioEffectManager effects_{&context_};
    InternalClock clock_{&context_};
    MetronomeTicToc metronome_{&context_};
    HeadFilter head_{&context_};
    HeadFilterSettings lastHead_; // control side: what head_ was last given
    bool lastHeadImpulses_ = false;
    InterpolatedDataRt liftCurve_; // key lifts pass unchanged to the strings
    uint64_t modelGeneration_ = 0; // control side
    // Control side: the last model applied had a diffuser time refused, and said so.
    bool refusedNetworkTimeReported_ = false;
    EventQueue queue_;
    StatusExchange status_;
    ChannelValueMap bend_, aftertouch_, bow_;
    PedalState pedals_;
    // The live factor on every key's strike point and the mute level, as the host
    // last sent them: like the pedals they stay when a new configuration is adopted
    // (which may have been built from older settings). Until a level is sent, the
    // mute follows the configurations.
    float strike_ = 1.0f;
    float mute_ = 0.0f;
    bool muteSent_ = false;
    // The user's volume: a live control like the mute, so that a ride builds no
    // model; until one is sent it follows the configurations.
    float volumeDb_ = 0.0f;
    bool volumeSent_ = false, volumeKnown_ = false;
    XorShift128 random_;
    Jobs jobs_{*this};
    Ahead aheadClient_{*this};
    ConcurrentProcessingContext ahead_{&context_, &aheadClient_};
    std::vector<AheadEntry> aheadEntries_; // one per voice of the pool
    std::array<AheadVoice*, ConcurrentProcessingContext::kWorkListCapacity> aheadList_ = {};
    // The block length the workers' background jobs compute (set before they start).
    std::atomic<uint32_t> workerAheadFrames_{0};
    std::atomic<uint64_t> workerAhead_{0};
    SerialKeyRowRenderer serial_;
    KeyRowRenderer* nextRenderer_ = nullptr;
    std::shared_ptr<PoolRowRenderer> pooled_; // control side: the last one built
    std::array<uint32_t, kMaxKeys> rowList_ = {};
    // The chunks of rowList_ that go to the key-job workers: chunk c holds rows
    // chunkStart_[c] to chunkStart_[c + 1] - 1 of it.
    ChunkJobs chunkJobs_{*this};
    std::array<uint32_t, kMaxKeys> rowCost_ = {};
    std::array<uint32_t, kMaxKeys + 1> chunkStart_ = {};
    std::array<uint32_t, kMaxKeys> chunkIds_ = {}, chunkOrder_ = {}, chunkCost_ = {};
    // The thread (0: the audio thread) that takes a chunk first; per key and per
    // voice, the thread that rendered it last (written by that thread in its key
    // job, read once every row of the block has finished).
    std::array<uint8_t, kMaxKeys> chunkHome_ = {};
    std::array<uint8_t, kMaxKeys> keyHome_ = {};
    std::vector<uint8_t> voiceHome_; // one per voice of the pool
    // With the rows on one thread their own strings run together after them, so
    // that one key's recursion fills the wait for another's (the same samples).
    std::array<Harp::KeyJob, kMaxKeys> keyJobs_ = {};
    uint32_t keyJobCount_ = 0;
    bool deferKeys_ = false;
    std::array<float, kMaxKeys> dampers_ = {};
    std::array<float, kMaxKeys> resting_ = {};
    std::array<BounceState, kMaxKeys> bounces_ = {};
    std::array<float, 128> remap_ = {};

    Data* data_ = nullptr; // inside a block only
    float gain_ = 1.0f, gainTarget_ = 1.0f, gainStep_ = 1.0f;
    uint32_t gainFrames_ = 0;
    std::atomic<uint64_t> overRange_{0};
    bool idle_ = true;
    // Whether the last block put out sound or had a voice: a level change glides
    // only over sound (any event wakes the manager, a volume change among them).
    bool sounded_ = false;
    bool allNotesOffPending_ = false;
    uint32_t silence_ = 1000000;
    uint32_t holdOff_ = 0;
    uint32_t stealCountdown_ = 0;
    uint32_t loadExcess_ = 0;
    uint32_t overrun_ = 0;
    uint32_t renderedFrames_ = 0;
    uint64_t blockStart_ = 0; // internal frames since construction at the block start
    uint64_t lastStartFrame_ = 0;
    double blockTempo_ = 120.0;
    uint64_t faults_ = 0;
    uint64_t stolenForLoad_ = 0;
    // Off; on (seen by the audio side); asked (not seen yet); asked and lifted
    // before the audio side saw it.
    static constexpr int kLockOff = 0, kLockOn = 1, kLockAsked = 2, kLockAskedAndLifted = 3;
    std::atomic<int> noteOnLock_{kLockOff};
    uint32_t lockFadeFrames_ = 0; // audio: internal frames the lock's voice fade still runs
    // Audio: the lock's fade of the whole output (host frames, linear): its gain
    // and direction (-1 out, +1 in, 0 at rest).
    float handOverGain_ = 1.0f;
    int handOverDirection_ = 0;
    EngineEvent lastNoteOn_{};
    uint32_t lastNoteOnFrame_ = 0;
    bool haveLastNoteOn_ = false;
    QpcTimer blockTimer_; // audio side: the host block's render time
    double renderedSeconds_ = 0.0, spentSeconds_ = 0.0;
    BlockStats stats_;
    LevelMeter meter_;
    std::array<uint32_t, 64> blockLengths_ = {};
    uint32_t blockLengthPos_ = 0;
    float forcedLoad_ = -1.0f, forcedWallLoad_ = -1.0f;
    std::array<std::array<float, kTraceStages>, 3> trace_ = {};
    uint32_t traceRow_ = 0;
    uint64_t tracedBlocks_ = 0;
    bool stringsOn_ = false; // the string stage runs in the current block
    // The first mix sample before the key stage, after the string set and before
    // the room reverb, for the over-range report.
    float mixBeforeKeys_ = 0.0f, mixAfterStrings_ = 0.0f, mixBeforeRoom_ = 0.0f;
};

} // namespace kelm
