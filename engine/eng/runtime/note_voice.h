// The piano's voices as the key rows see them: each NoteVoice drives one
// NoteGenerator of a NoteGeneratorPool. A NoteVoices object owns the
// generators, the VoicePool made over them, and what their starts share (the
// random state, the phase memory of recent strikes and the manager whose
// current configuration names the per-layer models).
//
// Contract:
//   - NoteVoices is built on the control side, before the manager that borrows
//     its pool, and destroyed after it; attach() names the manager once.
//   - start(), release(), fadeOut(), restrike() and cancelStart() run on the
//     audio thread between internal blocks; renderBlock() on the audio thread
//     or a key job; renderAhead() on render-ahead threads, any time. None
//     allocates, locks or reports other than through the deferred report ring.
//   - A voice renders from the models of the configuration that was current at
//     its start; LayerModels keeps a generation number so the owner can keep a
//     model set alive while any voice still plays it (oldestGeneration()).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bas/xorshift.h"
#include "dsp/samples_chunk.h"
#include "eng/piano/model_piano.h"
#include "eng/piano/note_generator.h"
#include "eng/piano/partial_bank.h"
#include "eng/runtime/key_rows.h"

namespace kelm {

class MidiManager;

// The models one configuration plays, one per layer (deep copies owned here).
struct LayerModels {
    std::vector<std::unique_ptr<ModelPiano>> layers;
    uint64_t generation = 0;
};

class NoteVoices;

// Where a note's mixed block goes: the row's direct bus (the strings and the
// noise, or the noise alone while the strings go to the microphones only), the
// key's microphone send (the strings, when there is one) and up to four sends of
// the blend output, each by its gain.
struct NoteBusTargets {
    float* direct = nullptr;
    float* microphone = nullptr;
    bool noiseOnly = false;
    float* sends[4] = {};
    float gains[4] = {};
    uint32_t sendCount = 0;
};

// The note's final mix of its strings `s` and noise `k` (blend ratio a, balance
// w, curve[2]; as NoteGenerator::render with its mix) added to the targets.
void mixNoteToBuses(
    const float* s, const float* k, float a, float w, const float* curve, const NoteBusTargets& t, uint32_t frames);

class NoteVoice final : public RowVoice {
public:
    // chunks: 3 x chunkFloats(maxBlock) floats, 16-byte aligned, kept by the owner.
    NoteVoice(NoteVoices& owner, NoteGenerator& generator, uint32_t maxBlock, float* chunks);
    static size_t chunkFloats(uint32_t maxBlock) { return (size_t(maxBlock) + 3) / 4 * 4; }

    void start() noexcept override;
    void renderBlock(float* out, uint32_t frames) noexcept override;
    void renderBuses(VoiceBuses& buses, uint32_t frames) noexcept override;
    void fadeOut(float seconds) noexcept override;
    void release(float velocity, bool plain) noexcept override;
    void cancelStart() noexcept override;
    VoiceStartTraits startTraits() const noexcept override;
    void restrike(float amount) noexcept override;

    void setDiatonicCents(float cents) noexcept override;
    bool renderAhead(uint32_t frames, uint32_t thread) noexcept override { return gen_.precompute(frames, thread); }
    void retire() noexcept override { gen_.clearPending(); }
    bool aheadReady() const noexcept override { return gen_.blockReady(); }
    bool prepareAhead(uint32_t frames, bool mayRefuse) noexcept override
    {
        return gen_.prepareBlock(frames, mayRefuse);
    }

    const NoteGenerator& generator() const { return gen_; }
    uint64_t generation = 0; // of the models the voice plays

private:
    const NoteModel* model() const noexcept;
    void writeDamper() noexcept;
    // Mixes the block the note left before its final mix and adds it to the
    // row's buses, setting their written flags.
    void mixToBuses(VoiceBuses& buses, uint32_t frames) noexcept;

    NoteVoices& owner_;
    NoteGenerator& gen_;
    SamplesChunk string_, noise_, blend_;
    float writtenDamper_ = -1.0f;
    bool writtenHeld_ = true;
};

class NoteVoices {
public:
    // `maxBlock`: the longest internal block the manager renders (the bank's
    // own limit by default).
    explicit NoteVoices(uint32_t voices = NoteGeneratorPool::kNotes, uint32_t maxBlock = SynthGenerator::kMaxBlock);
    NoteVoices(const NoteVoices&) = delete;
    NoteVoices& operator=(const NoteVoices&) = delete;

    void attach(const MidiManager* manager) { manager_ = manager; }
    VoicePool& pool() { return pool_; }
    // Audio thread, after a block: the oldest model generation still in use
    // (by a voice, or `current` when older).
    uint64_t oldestGeneration(uint64_t current) const;
    // Audio thread, after a block: the recent strikes age by `seconds`.
    void advance(double seconds) { phase_.advance(seconds); }

private:
    friend class NoteVoice;

    // The voices' output blocks, in pages mapped for all of them at once.
    struct ChunkMemory {
        explicit ChunkMemory(size_t bytes) { buffer.resize(bytes); }
        LockedBuffer buffer;
    };

    NoteGeneratorPool generators_;
    ChunkMemory chunks_; // before the pool, whose voices use it
    VoicePool pool_;
    const MidiManager* manager_ = nullptr;
    XorShift128 random_;
    NotePhaseMemory phase_;
};

} // namespace kelm
