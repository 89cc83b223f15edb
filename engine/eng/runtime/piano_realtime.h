// The real-time half of a piano as the piano object drives it: the model
// application that turns parameter sets and computed models into what the
// audio thread plays, the audio-thread render, the event entry and the values
// the piano object keeps in step with the host side once per block.
//
// Contract:
//   - applyModel, publishModel, updateStatus and setNoteOnLock run on one
//     control thread at a time (the piano object's worker, or the caller of a
//     synchronous update). applyModel publishes everything the audio thread
//     needs in one hand-over, adopted at one block boundary; false publishes
//     nothing and the previous model keeps playing.
//   - process runs on the audio thread: it never allocates, waits on a lock,
//     formats or delivers a report; before the first applyModel it outputs
//     silence.
//   - pushEvent and reset may be called from any thread and never block.
//   - liveValue and diatonicState are read on the audio thread, between blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kelm {

class MidiManager;
class ModelPiano;
class MultiRParam;
class RParam;
class SamplesChunk;
struct EngineEvent;
struct ProgramState;
struct RenderInfo;

// The controls the piano object synchronises with the host side, in the order
// it checks them.
enum class LiveControl : uint32_t {
    Sustain,
    Harmonic,
    Soft,
    Sostenuto,
    SuperSostenuto,
    Rattle,
    LuteStop,
    Celeste,
    PinchHarmonic,
    Glissando,
    PitchBend,
    Aftertouch,
    Bow,
    EffectSlot0,
    EffectSlot1,
    EffectSlot2,
    Mute,
    StrikePosition,
    Volume,
    Count
};

class PianoRealtime {
public:
    virtual ~PianoRealtime() = default;

    // ---- Control side ----
    // Builds the audio side's configuration from the parameter sets (one per
    // layer) and the first models.size() models; `full` asks for a reset of the
    // sounding state (the key count or the sample set changed).
    virtual bool applyModel(const MultiRParam& params, const std::vector<ModelPiano*>& models, bool full) = 0;
    // Writes what the host shows of the published model (name, number) and the
    // model part of the piano's status (keys, key map, threads, room impulse,
    // output channels) into `status`; the caller holds the status lock.
    virtual void publishModel(ProgramState& status, const RParam& first, const ModelPiano& model) = 0;
    // Copies the newest audio-side status (meters, effect meters, voices, held
    // keys) into the live part of `status`; the caller holds the status lock.
    virtual void updateStatus(ProgramState& status) = 0;
    // True: no new notes start and sounding ones stop at the next block.
    virtual void setNoteOnLock(bool on) = 0;

    // ---- Any thread ----
    virtual bool pushEvent(const EngineEvent& event) = 0;
    // Drops queued events and queues a reset of the sounding state.
    virtual void reset() = 0;

    // ---- Audio thread ----
    // Renders chunk.frames frames into every channel of `out`; `flag` is the
    // caller's flag word.
    virtual void process(SamplesChunk& out, const RenderInfo& info, int flag) noexcept = 0;
    // The value the audio side currently uses for a synchronised control.
    virtual float liveValue(LiveControl control) const noexcept = 0;
    // The diatonic keyboard state (seven 4-bit fields, C at bits 0-3).
    virtual uint32_t diatonicState() const noexcept = 0;

    // ---- Diagnostics and tests ----
    // The real-time manager behind this half, or null when it has none.
    virtual MidiManager* manager() noexcept { return nullptr; }
};

// The engine's real-time half over the real-time manager and the note voices;
// defined with the model application.
std::unique_ptr<PianoRealtime> makePianoRealtime();

} // namespace kelm
