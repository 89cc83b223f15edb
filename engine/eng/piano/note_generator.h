// One sounding note of the piano, from its strike to its end: the key's string
// partials as a governed resonator bank, with the attack noise, the damper ring,
// the release, felt and rattle noises, the string output processors and the
// key's equaliser around it. A pool of generators is made once; the real-time
// manager takes one per note-on, fills its request, starts it, renders it block
// by block and gives it back once it reports `finished`.
//
// Contract:
// - init() runs once on the control side and sizes everything: the bank for
//   2048 modes and blocks up to SynthGenerator::kMaxBlock frames (whatever the
//   render settings choose), the damper ring, the queue of blocks computed
//   ahead, the equaliser and the note's arena. The arena, the queue's slots and
//   the echo line lie in memory the pool maps for all its notes at once.
// - render() and precompute() take blocks of the shared model's bankBlockLength
//   frames (the bank refuses any other length with an internal error).
// - prepareNote(), startNote(), clearPending() and the manager's writes of the
//   inputs run on the audio thread; render() on the audio thread or a key
//   worker; precompute() on render-ahead workers. None of them allocates, waits
//   on a lock, or reports other than through the deferred report ring.
// - The right to run the bank is an atomic claim (PrecomputeQueue): precompute
//   only tries it; a render that may defer gives up at once, one that may not
//   spins while the holder finishes its one block. The inputs a render sets for
//   the next block reach a worker through a mailbox read under the claim.
// - A bank block takes the inputs the render before it posted (the first block
//   those of the start), wherever it is computed; precompute computes a block
//   only once its inputs are posted, so at most one block ahead. A block
//   computed ahead is therefore the very block a render would compute, and the
//   output does not depend on whether or when workers ran.
// - A block whose samples run out of control (not finite, or too large) is
//   reported ("dkiI" or an internal error), both outputs are zeroed and the note
//   is finished; the rest of the engine goes on.
#pragma once

#include <cstdint>

#include <xmmintrin.h>

#include "bas/env.h"
#include "bas/xorshift.h"
#include "dsp/parametric_equalizer.h"
#include "dsp/silence_detect.h"
#include "eng/piano/attack_sample_player.h"
#include "eng/piano/bowed_exciter.h"
#include "eng/piano/damper_bank.h"
#include "eng/piano/note_model.h"
#include "eng/piano/note_noises.h"
#include "eng/piano/note_voice_records.h"
#include "eng/piano/precompute_queue.h"
#include "eng/piano/string_output.h"
#include "eng/piano/synth_generator_governor.h"
#include "eng/piano/voices_bag.h"

namespace kelm {

struct NotePhaseMemory;
class SamplesChunk;

// Scratch that the notes of one pool share: only startNote uses it, and it runs
// on the audio thread, one note at a time.
struct NoteSharedScratch {
    NoteSharedScratch();
    PartialSet set;
    NoteSetupRecords records;
};

// What the manager fills before prepareNote.
struct NoteRequest {
    const NoteModel* model = nullptr; // cleared at the end of startNote
    NotePhaseMemory* phaseMemory = nullptr;
    XorShift128* random = nullptr;
    float velocity = 0.5f; // 1 for a bowed note
    float bowValue = 0.0f;
    float softPedal = 0.0f, celeste = 0.0f, pinchPedal = 0.0f, glissando = 0.0f;
    bool restrike = false;
    float restrikeAmount = 0.0f, previousSeconds = 0.0f, previousVelocity = 0.0f, previousLevelFactor = 1.0f;
    float pitchBendCents = 0.0f, keyCents = 0.0f, aftertouch = 0.0f, rattlePedal = 0.0f;
    float strikePosition = 0.125f;
};

// The manager's damper code writes it; the note reads it at its next render.
struct DamperUpdate {
    bool pending = false;
    bool notFullyLifted = false;
    bool keyHeld = false;
    float value = 1.0f; // 1 = lifted
    bool halfPedal = false;
};

// A note's final mix of its strings s and noise k (blend ratio a, balance w):
// the strings with the ratio's share of the noise, the rest of the noise, and
// the blend that drives the strings; with a curve, each shaped by its square.
// NoteGenerator's own mix and the voices that mix straight into their buses
// share it, so both give the same samples.
struct NoteMixFrame {
    float strings, noise, blend;
};
inline NoteMixFrame noteMixFrame(float s, float k, float a, float w, const float* curve)
{
    NoteMixFrame m{s + a * k, (1.0f - a) * k, 0.0f};
    m.blend = 2.0f * (1.0f - w) * m.strings + 2.0f * w * m.noise;
    if (curve[0] != 0.0f || curve[1] != 0.0f) {
        m.strings += curve[0] * m.strings * m.strings;
        m.noise += curve[0] * m.noise * m.noise;
        m.blend += curve[1] * m.blend * m.blend;
    }
    return m;
}

// The mix without a curve four frames at a time, with the same operations.
struct NoteMixLanes {
    NoteMixLanes(float a, float w)
        : a(_mm_set1_ps(a)), rest(_mm_set1_ps(1.0f - a)), fromStrings(_mm_set1_ps(2.0f * (1.0f - w))),
          fromNoise(_mm_set1_ps(2.0f * w))
    {
    }
    void mix(__m128 s, __m128 k, __m128& strings, __m128& noise, __m128& blend) const
    {
        strings = _mm_add_ps(s, _mm_mul_ps(a, k));
        noise = _mm_mul_ps(rest, k);
        blend = _mm_add_ps(_mm_mul_ps(fromStrings, strings), _mm_mul_ps(fromNoise, noise));
    }
    __m128 a, rest, fromStrings, fromNoise;
};

class NoteGenerator : public AbstractVoice {
public:
    // Kinds of note.
    static constexpr int kStruck = 0, kExcited = 1, kBowed = 2;

    NoteGenerator() = default;
    ~NoteGenerator() override;
    NoteGenerator(const NoteGenerator&) = delete;
    NoteGenerator& operator=(const NoteGenerator&) = delete;

    // Bytes of memory a note takes (a multiple of 64).
    static size_t memoryBytes(uint32_t maxPartials, uint32_t maxBlock);
    // Control side, once. maxBlock: the longest block the manager renders.
    // memory: memoryBytes(maxPartials, maxBlock) zero bytes, 64-byte aligned,
    // kept by the owner while the note lives.
    void init(
        uint32_t poolIndex, uint32_t maxPartials, uint32_t maxBlock, NoteSharedScratch& scratch, uint8_t* memory);

    void prepareNote();
    // False (with a report) when the note could not be built; it is then finished.
    bool startNote();
    // stringOut and noiseOut: mono, the same frame count, a multiple of 8.
    // False when nothing was produced (deferred, or a broken precondition).
    // Without `mix`, stringOut and noiseOut are left before the final mix (the
    // caller mixes them as finalMix does: blendRatio, blendBalance, mixCurve)
    // and blendOut is not written.
    bool render(SamplesChunk& stringOut, SamplesChunk& noiseOut, SamplesChunk& blendOut, bool mayDefer,
        uint32_t workerIndex, bool mix = true);
    // One bank block ahead (the next one, once its inputs are posted); true when
    // it computed one.
    bool precompute(uint32_t frames, uint32_t workerIndex);
    // Renderer, before render: makes the next bank block ready, computing it here
    // when no worker has. With mayDefer, false when a worker holds the bank.
    bool prepareBlock(uint32_t frames, bool mayDefer);
    // The next bank block is ready to be taken.
    bool blockReady() const { return queue.readyCount() > 0; }
    void clearPending();

    // Cents: note offset, bend, aftertouch while the key is held.
    float pitchOffset() const;
    uint32_t readyBlocks() const { return queue.readyCount(); }
    uint32_t bankModes() const { return bank.modeCount; }
    const PartialSet& sharedSet() const { return scratch_->set; }

    // Identity and note state.
    uint32_t poolIndex = 0;
    uint32_t keyIndex = 0, noteNumber = 0;
    uint32_t framesRendered = 0;
    float velocity = 0.0f, velocityResponse = 1.0f, decayScale = 1.0f, noiseGain = 1.0f, hammerShift = 0.0f;
    float outputGain = 1.0f, outputTrim = 1.0f;
    float blendRatio = 1.0f, blendBalance = 0.0f;
    float layerWeights[kMaxOutputLayers] = {}, normalisedLayerWeights[kMaxOutputLayers] = {};
    float sendGains[4] = {};
    uint32_t channelId = 0xffff, layer = 0, minFrames = 0, onsetDelay = 0;
    float noteCents = 0.0f, pitchBendCents = 0.0f, keyCents = 0.0f, aftertouch = 0.0f, aftertouchCents = 0.0f;
    float sostenutoHeld = 0.0f;
    int kind = kStruck;
    float rattlePedal = 0.0f;
    float bowPressure = 0.0f;
    bool locking = true;
    float restrikeWindow = 0.0f;
    bool registerBuff = true;

    // Flags and damper state.
    bool started = false, finished = false, noiseDone = false;
    bool damped = false, keyHeld = true;
    float damperValue = 1.0f;
    bool halfPedalLatched = false, restruck = false;
    float levelFactor = 1.0f;
    float releaseRamp = 0.0f, currentDampingTime = 0.0f;
    uint64_t maxFrames = 0;
    int64_t damperHoldOff = 0;
    DamperUpdate damperUpdate;
    // Count of blocks whose samples ran out of control (the note then ended).
    uint32_t guardTrips = 0;

    // Components.
    SynthGeneratorGovernor bank;
    DamperBank damperBank;
    RestrikeFade restrikeFade;
    NoteFade endFade, noiseFade, stringFade;
    SilenceDetector outputSilence, noteSilence;
    LevelMeter levelMeter;
    AttackSamplePlayer attackPlayer;
    NoteSampleEvents sampleEvents;
    FeltStringNoise feltNoise;
    RattleVoices rattle;
    StringNonlinearity nonlinearity;
    OversampledSaturator saturator;
    PeriodEcho echo;
    BowedExciter bowedExciter;
    ParametricEqualizer equalizer;
    bool equalizerOn = false;
    float mixCurve[2] = {};
    const float* excitationTable = nullptr;
    uint32_t excitationFrames = 0;
    float excitationGain = 0.0f, rateFactor = 1.0f;

    NoteRequest request;
    PrecomputeQueue queue;
    NoteGenerator* next = nullptr;

private:
    // What the renderer sets for the next bank block.
    struct BankInputs {
        float pitchCents = 0.0f, keyCents = 0.0f, contact = 0.0f;
        float damperValue = 1.0f, damperPosition = 0.0f, halfPedal = 0.0f;
        float bowPressure = 0.0f;
        uint8_t damped = 0, keyHeld = 1;
    };
    // What the bank leaves after a block.
    struct BankOutputs {
        float releaseRamp = 0.0f, currentDampingTime = 0.0f, bowPressure = 0.0f;
    };

    bool build(const NoteModel& m);
    void postInputs();
    // Renderer, after its block: posts the inputs for the next bank block.
    void postNextInputs();
    void renderBank(float* out, uint32_t frames);
    void updateDamper(uint32_t frames);
    void failBlock(SamplesChunk& stringOut, SamplesChunk& noiseOut, SamplesChunk& blendOut);
    void finalMix(SamplesChunk& stringOut, SamplesChunk& noiseOut, SamplesChunk& blendOut) const;

    NoteSharedScratch* scratch_ = nullptr;
    Arena arena_;
    InputMailbox<BankInputs> inputs_;
    InputMailbox<BankOutputs> outputs_;
    float sampleRate_ = 48000.0f;
    float damperPositionSetting_ = 0.0f;
    bool typeIs3WithPickups_ = false, typeIs4_ = false;
    uint32_t maxBlock_ = 0;
    uint64_t bankFrames_ = 0; // claim holder's
    // Claim holder's: bank blocks computed since the start, and the block the
    // posted inputs are for.
    uint64_t bankBlocks_ = 0, inputsFor_ = 0;
    // Renderer's: what the bank left after the last block the renderer took.
    BankOutputs lastOutputs_;
    bool hasModes_ = false;
};

// The piano's voices: the notes, their bag and the scratch they share.
class NoteGeneratorPool {
public:
    static constexpr uint32_t kNotes = 400;
    static constexpr uint32_t kMaxPartials = 2048;

    explicit NoteGeneratorPool(uint32_t notes = kNotes, uint32_t maxBlock = 128);
    ~NoteGeneratorPool();
    NoteGeneratorPool(const NoteGeneratorPool&) = delete;
    NoteGeneratorPool& operator=(const NoteGeneratorPool&) = delete;

    NoteGenerator* acquire() { return static_cast<NoteGenerator*>(bag.acquire()); }
    // Empties the note's queue and returns it to the bag.
    bool release(NoteGenerator* note);

    NoteSharedScratch scratch;
    VoicesBag bag;
    std::vector<NoteGenerator*> notes; // creation order; owned by the bag
    // The notes' memory, one piece each: mapped in one call, and given back in
    // one, after the notes.
    LockedBuffer memory;
};

} // namespace kelm
