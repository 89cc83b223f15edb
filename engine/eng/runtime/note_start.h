// Note start: what a note-on starts besides the voice itself.
//
// A sound has up to kMaxLayers layers; each enabled layer starts its own voice,
// later layers after a delay that shrinks as the velocity grows (planLayers). A
// mallet instrument may bounce: after the strike the key is struck again and
// again, each time sooner and softer, until the bounce dies out (BounceState,
// armBounce, stepBounce). The manager's startNote, startLayerVoice and
// processMalletBounce (note_start.cpp) use these on the audio thread; nothing here
// allocates, locks or reports anything but internal errors.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "bas/xorshift.h"
#include "dsp/sync_speed.h"

namespace kelm {

class RowVoice;

// What a voice's model tells the note start about it.
struct VoiceStartTraits {
    float restrikeWindow = 0.0f; // seconds after its start in which a re-strike carries it
    float retriggerFactor = 1.0f; // share of a carried strike kept with the dampers down
    float pinchHarmonicFactor = 1.0f; // velocity factor of a full pinch-harmonic pedal
    float glissandoFactor = 1.0f; // velocity factor of a full glissando pedal
    bool sustainedExcitation = false; // mode 1
    bool acceptsNoteTuning = true;
};

// What a voice gets at its start besides the fields of RowVoice.
struct VoiceStartRecord {
    uint32_t mode = 0; // 0 struck, 1 sustained excitation, 2 bowed
    uint32_t layerDelay = 0; // frames after the note-on
    float velocity = 0.0f; // 1 when bowed
    float bowedVelocity = 0.0f;
    float strike = 0.5f; // 0.001..0.5
    float soft = 0.0f, rattle = 0.0f, celeste = 0.0f, pinchHarmonic = 0.0f, glissando = 0.0f;
    float diatonicCents = 0.0f;
    bool retrigger = false;
    float retriggerGain = 0.0f;
    float retriggerAge = 0.0f; // seconds
    float previousVelocity = 0.0f;
    // The strike carried over; valid inside RowVoice::start() only.
    const RowVoice* previous = nullptr;
};

struct MalletBounceSettings {
    bool on = false;
    SyncSpeed sync; // code 0: the delay comes from baseDelayMs, else from the block's tempo
    float baseDelayMs = 100.0f;
    float velocitySensitivity = 0.0f; // 0..1
    float delayLoss = 0.5f; // share of the delay lost at every strike
    float velocityLoss = 0.0f; // share of the velocity lost at every strike
    float humanisation = 0.0f; // 0..1

    bool operator==(const MalletBounceSettings&) const = default;
};

struct NoteStartSettings {
    static constexpr uint32_t kMaxLayers = 3;

    uint32_t layerCount = 1;
    // One timing value per layer (seconds at full velocity); missing values count
    // 0, and without any every layer starts at once.
    std::vector<float> layerTimings;
    // 1: the layer plays. Empty: layer 0 only. None enabled: layer 0 starts at
    // velocity 0 (the key mechanics run, nothing is struck).
    std::vector<int32_t> layerEnables;
    // A re-strike carries the previous strike only while the sustain value is above
    // this or the previous voice's damper is up.
    float sustainThreshold = 0.0f;
    MalletBounceSettings bounce;

    bool operator==(const NoteStartSettings&) const = default;
};

// The layers a note-on starts, with their delays in frames.
struct LayerPlan {
    uint32_t count = 0;
    std::array<uint32_t, NoteStartSettings::kMaxLayers> layer = {};
    std::array<uint32_t, NoteStartSettings::kMaxLayers> delay = {};
    bool silent = false; // no layer chosen: velocity 0
};

// False (internal error, empty plan) when the enables do not cover every layer or
// a layer count is out of range.
bool planLayers(const NoteStartSettings& s, float velocity, float rate, LayerPlan& plan);

// A key's bounce. delayMs 0: not bouncing. Each internal block steps its bounces
// after its events; before the step the countdown counts the frames from the
// block's start to the next strike. A note-on thus arms in its own block.
struct BounceState {
    uint32_t countdown = 0;
    float delayMs = 0.0f;
    float jitterMs = 0.0f;
};

// A strike of the bounce in the current internal block.
struct BounceStrike {
    uint32_t offset = 0; // frames into the block
    float velocity = 0.0f; // the strike's velocity
    float lastVelocity = 0.0f; // what the key remembers as its last strike
    float strikeScale = 1.0f; // humanisation of the strike value
};

// At a note-on `offset` frames into its block, after the note started; `tempo`
// (beats per minute) is the block's, for a synchronised bounce.
void armBounce(
    BounceState& b, const MalletBounceSettings& s, float velocity, float rate, uint32_t offset, double tempo);
// Once per internal block: true when a strike falls into it (`strike` filled).
bool stepBounce(BounceState& b, const MalletBounceSettings& s, float lastVelocity, float rate, uint32_t block,
    XorShift128& random, BounceStrike& strike);

} // namespace kelm
