// Key rows: the per-key state of the real-time manager.
//
// One KeyState per key of the current model holds the voices sounding on that key
// (an intrusive list, newest first), one ChannelRecord per MIDI channel that plays
// the key (held or released, how far its damper is open) and the key's damping
// times. The rows live in a KeyStateArray; the control side builds a new set of
// rows for a new model and hands it over (RtUpdatable); the audio thread adopts it
// at a payload switch, carrying every running voice and damper row by row.
//
// Voices come from a VoicePool, a fixed set made by a voice factory when the piano
// object starts. Everything here that the audio thread calls links and unlinks
// preallocated objects: no allocation, no lock, no report formatting (warnings go
// to the deferred report ring).
//
// The rows are rendered through a KeyRowRenderer: the block render hands it the
// rows with voices and it calls back KeyRowJobs::renderRow once per row, on one
// thread (SerialKeyRowRenderer) or on a worker pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "eng/piano/voices_bag.h"
#include "eng/runtime/note_start.h"
#include "eng/runtime/rt_updatable.h"

namespace kelm {

// ---- Rendering seam ----------------------------------------------------------

// What the block render hands out: render one key row as one worker.
class KeyRowJobs {
public:
    // Renders every voice of key row `row` into worker `worker`'s buffer. Rows are
    // independent: different rows may run at once on different threads; one worker
    // index is used by one thread at a time.
    virtual void renderRow(uint32_t row, uint32_t worker) noexcept = 0;

protected:
    ~KeyRowJobs() = default;
};

class KeyRowRenderer {
public:
    virtual ~KeyRowRenderer() = default;
    // How many worker buffers the caller provides (worker indices are below this;
    // at least 1). Must not change while a block runs.
    virtual uint32_t workerSlots() const noexcept = 0;
    // Audio thread: calls jobs.renderRow(rows[i], w) exactly once for each i below
    // count, on any of its threads; the calling thread works too, as worker 0.
    // Returns when every call has returned. Never allocates or takes a blocking
    // lock on the calling thread.
    virtual void renderRows(const uint32_t* rows, uint32_t count, KeyRowJobs& jobs) noexcept = 0;
};

// Every row as worker 0, in order, on the calling thread.
class SerialKeyRowRenderer final : public KeyRowRenderer {
public:
    uint32_t workerSlots() const noexcept override { return 1; }
    void renderRows(const uint32_t* rows, uint32_t count, KeyRowJobs& jobs) noexcept override
    {
        for (uint32_t i = 0; i < count; ++i) jobs.renderRow(rows[i], 0);
    }
};

// ---- Voices ------------------------------------------------------------------

struct ChannelRecord;

// Where one voice's block goes. `direct` takes its dry sound; the others feed
// the string set (all null when the configuration has no string stage) and are
// added to, never overwritten.
struct VoiceBuses {
    float* direct = nullptr;
    float* drive = nullptr; // the key's own string drive
    float* secondInput = nullptr;
    float* thirdInput = nullptr;
    float* harpReverbInput = nullptr;
    float* microphone = nullptr; // what the key sends to the microphones
    // With `microphone`: the strings' sound goes to it alone, not to `direct`.
    bool stringsToMicrophoneOnly = false;
    bool driveWritten = false; // set by a voice that added to `drive`
    bool microphoneWritten = false; // set by a voice that added to `microphone`
    // Set by a voice that added to secondInput, thirdInput, harpReverbInput.
    bool secondWritten = false, thirdWritten = false, harpReverbWritten = false;
};

// A voice as the key rows see it. The synthesis behind it is the subclass's.
class RowVoice : public AbstractVoice {
public:
    // Audio side: a note starts on this voice; the fields below (row, note,
    // channel, velocity, controllers, startOffset) are set.
    virtual void start() noexcept {}
    // Audio side (a key job): adds one block of `frames` samples to `out`, starting
    // `startOffset` frames in on the first block after a start; sets `finished`
    // when the voice has ended.
    virtual void renderBlock(float* out, uint32_t frames) noexcept = 0;
    // The same block with the string set's feeds; a voice without them renders
    // its dry sound only.
    virtual void renderBuses(VoiceBuses& buses, uint32_t frames) noexcept { renderBlock(buses.direct, frames); }
    // Starts a fade to silence over `seconds`; the voice then finishes.
    virtual void fadeOut(float seconds) noexcept { (void)seconds; }
    // Key release: the velocity-dependent release, or a plain one.
    virtual void release(float velocity, bool plain) noexcept
    {
        (void)velocity;
        (void)plain;
    }
    // Drops a start that has not been rendered yet (the voice goes back unheard).
    virtual void cancelStart() noexcept { startPending = false; }
    // What the model of this voice's key and layer asks of a start (row, note and
    // layer are set).
    virtual VoiceStartTraits startTraits() const noexcept { return {}; }
    // A newer strike of the same string: damps this voice by `amount` (0..1] and
    // clears its hammer side.
    virtual void restrike(float amount) noexcept { (void)amount; }
    // The diatonic mode retuned the key: the voice's detune becomes `cents`.
    virtual void setDiatonicCents(float cents) noexcept { startRecord.diatonicCents = cents; }

    // Rendering ahead: a voice whose heavy part (its resonator bank) other threads
    // may compute ahead of the block render. A voice without one keeps these.
    // Any thread, at any time: computes the next block's heavy part when it may;
    // true when it did. Must not read the fields below (the audio side owns them).
    virtual bool renderAhead(uint32_t frames, uint32_t thread) noexcept
    {
        (void)frames;
        (void)thread;
        return false;
    }
    // Audio side, when the voice goes back to the pool: nothing of it is computed
    // ahead any more (a thread busy with it is waited for).
    virtual void retire() noexcept {}
    // Audio side: the next block's heavy part is ready.
    virtual bool aheadReady() const noexcept { return false; }
    // Audio side, before the block's render: makes the heavy part ready, computing
    // it here when no thread has; with mayRefuse, false at once while a thread
    // works on it. The rendered block is the same either way.
    virtual bool prepareAhead(uint32_t frames, bool mayRefuse) noexcept
    {
        (void)frames;
        (void)mayRefuse;
        return true;
    }

    uint32_t index = 0; // position in the pool
    uint32_t row = 0; // key row
    uint32_t note = 0;
    uint32_t channel = 0; // 0..1023
    uint32_t layer = 0; // 0..2
    uint32_t age = 0; // frames since the start (grows with every rendered block)
    uint32_t startOffset = 0; // frames into the next block at which the voice begins
    float startWeight = 0.0f; // fixed at the start; used for stealing
    float envelope = 1.0f; // running level; used for stealing
    float velocity = 0.0f;
    float loudness = 0.0f;
    float bend = 0.0f, aftertouch = 0.0f, bow = 1.0f;
    float tuningCents = 0.0f; // from the key remap table
    float damper = 1.0f;
    float superSostenuto = 0.0f;
    bool fading = false;
    bool finished = false;
    bool startPending = false;
    bool plainRelease = false;
    bool allNotesOffMark = false;
    bool bowed = false;
    bool damperActive = false, damped = false, held = false, luteStop = false, luteSensitive = false;
    bool restruck = false;
    VoiceStartRecord startRecord;
    RowVoice* nextInRow = nullptr;
    RowVoice* nextInChannel = nullptr;
};

// The fixed set of voices of one piano object, made by a factory on the control
// side; the manager borrows it.
class VoicePool {
public:
    static constexpr uint32_t kDefaultSize = 400;
    using Factory = std::function<std::unique_ptr<RowVoice>(uint32_t index)>;

    explicit VoicePool(const Factory& factory, uint32_t size = kDefaultSize);
    ~VoicePool();
    VoicePool(const VoicePool&) = delete;
    VoicePool& operator=(const VoicePool&) = delete;

    // Audio side: the first free voice, now active and reset to its idle fields;
    // null when all are active.
    RowVoice* acquire();
    // Audio side: returns an active voice.
    void release(RowVoice* voice);
    // Control side, before any block: what restart() runs (it must not allocate).
    void setRestartHook(std::function<void()> hook) { restartHook_ = std::move(hook); }
    // Audio side, once every voice is released: the state the voices share (their
    // random numbers, the memory of recent strikes) starts over as in a new pool.
    void restart()
    {
        if (restartHook_) restartHook_();
    }

    uint32_t activeCount() const { return bag_.activeCount; }
    uint32_t size() const { return uint32_t(all_.size()); }
    RowVoice* voice(uint32_t i) const { return all_[i]; }
    RowVoice* active(uint32_t i) const { return static_cast<RowVoice*>(bag_.voices[i]); }

private:
    VoicesBag bag_;
    std::vector<RowVoice*> all_; // creation order
    std::function<void()> restartHook_;
};

// ---- Rows --------------------------------------------------------------------

// One channel on one key; records cycle between the pool and the rows.
struct ChannelRecord {
    float damper = 0.0f; // 0 damper down .. 1 fully raised, after the pedal limit
    float damperBeforePedal = 0.0f;
    float dampingRate = 1.0f; // per second while released
    bool held = false;
    uint32_t channel = 7;
    ChannelRecord* next = nullptr;
    RowVoice* voices = nullptr; // newest first, through RowVoice::nextInChannel
};

// Settings of one key, from the model.
struct KeySettings {
    uint32_t note = 0;
    bool hasDamper = true;
    float muteOffset = 0.0f;
    float luteStopFactor = 0.0f;
    float shortestDamping = 0.05f; // seconds
    float longestDamping = 1.0f; // seconds
    float velocityDependence = 1.0f;
    float strikeValue = 1.0f; // the key's own strike value; the manager's is a factor on it

    bool operator==(const KeySettings&) const = default;
};

class KeyStateArray;

class KeyState {
public:
    KeySettings settings;
    RowVoice* voices = nullptr; // newest first
    int voiceCount = 0;
    float lastVelocity = 0.0f;
    bool sostenuto = false;
    bool superSostenuto = false;
    ChannelRecord* records = nullptr; // newest first
    uint32_t bounce[4] = {}; // mallet-bounce state
    bool newRow = true;

    // Links `voice` into the row and the record of its channel (made when missing).
    // False (internal error, nothing linked) for a channel above 1023 or an empty
    // record pool.
    bool addVoice(KeyStateArray& rows, RowVoice* voice);
    // Unlinks `voice` from the row and its record. False (internal error) when the
    // voice is not in the row.
    bool removeVoice(RowVoice* voice);
    // Marks the channel's record (every record for 0xfffe) released and sets its
    // damping rate from the release velocity.
    void releaseChannel(uint32_t channel, float velocity);
    // Returns every record but the first to the pool and resets the first.
    void resetChannels(KeyStateArray& rows);
    // Returns `record` to the pool unless something still needs it.
    void dropChannelRecord(KeyStateArray& rows, ChannelRecord* record);
    // The list agrees with the count; no two records share a channel; every voice's
    // channel has a record.
    bool check() const;

    ChannelRecord* findRecord(uint32_t channel) const;
    float restingDamper() const { return settings.hasDamper ? 0.0f : 1.0f; }
    void initRecord(ChannelRecord& record, uint32_t channel) const;
};

// The rows of the current model and the pool of channel records.
class KeyStateArray : public RtUpdatable {
public:
    static constexpr uint32_t kRecordPoolSize = 4000;

    // The rows of a new configuration.
    class Data : public RtUpdatable::Payload {
    public:
        std::vector<KeyState> rows;
    };

    explicit KeyStateArray(RtUpdateContext* context = nullptr);

    // Control side, inside an open transaction: builds new rows when the settings
    // differ from the last ones built. Returns true when the number of keys
    // changed (the caller must then have every voice stopped at the switch).
    bool applyModel(const std::vector<KeySettings>& keys);

    // Audio side, at a payload switch: when rows are pending, they become the live
    // rows, taking over the running state of the old ones key by key. False
    // (internal error; the voices of dropped keys are cut) when an old row beyond
    // the new count still had voices.
    bool switchRows(VoicePool& pool);

    std::vector<KeyState>& rows() { return rows_; }
    const std::vector<KeyState>& rows() const { return rows_; }
    uint32_t size() const { return uint32_t(rows_.size()); }
    // Control side: the number of keys of the last rows built.
    uint32_t builtCount() const { return uint32_t(cache_.size()); }

    // Record pool (audio side).
    ChannelRecord* takeRecord();
    void giveRecord(ChannelRecord* record);
    uint32_t freeRecords() const { return freeCount_; }

private:
    void carryRow(KeyState& to, KeyState& from);

    std::vector<KeySettings> cache_;
    bool built_ = false;
    std::vector<KeyState> rows_;
    std::vector<ChannelRecord> recordPool_;
    ChannelRecord* freeList_ = nullptr;
    uint32_t freeCount_ = 0;
};

// Per-channel controller values with an all-channels override.
class ChannelValueMap {
public:
    static constexpr uint32_t kChannels = 1024;
    static constexpr uint32_t kAll = 0xfffe;

    void set(uint32_t channel, float value);
    float lookup(uint32_t channel) const;
    // Every channel back to `value`.
    void reset(float value);

private:
    struct Entry {
        uint64_t stamp = 0;
        float value = 0.0f;
    };
    uint64_t generation_ = 0; // 64 bits: never wraps
    Entry entries_[kChannels] = {};
    uint64_t allStamp_ = 0;
    float allValue_ = 0.0f;
    float last_ = 0.0f;
};

// ---- Allocation and stealing -------------------------------------------------

// Voice choice over the rows and the pool, on the audio side.
struct VoiceAllocator {
    KeyStateArray& rows;
    VoicePool& pool;
    float internalRate = 48000.0f;

    // A free voice; when the pool is exhausted, the oldest among the rows' oldest
    // voices is cut and reused (the first exhaustion in the process leaves the
    // warning "Not enough voices!" in the deferred report ring). Null only when the
    // pool is exhausted by voices in no row (internal error).
    RowVoice* acquire();
    // The better of two stealing candidates (null allowed for `best`).
    const RowVoice* priority(const RowVoice* best, const RowVoice* candidate) const;
    // Fades out the least important voice; false when none may be taken.
    bool stealOne();
    // The highest row holding a held record for `channel` among rows with voices;
    // -1 when none.
    int findKeyHeldByChannel(uint32_t channel) const;
    // Unlinks and returns a voice (cut, no fade).
    void free(RowVoice* voice);

    float score(const RowVoice& v) const;
};

// Times the pool was found exhausted in this process.
uint64_t voicePoolExhaustions();

} // namespace kelm
