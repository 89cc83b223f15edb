// The diatonic keyboard mode: the black keys act as switches that retune the
// white keys, the way the pedals of a concert harp do. F#, G# and A# of the
// octave starting at note 30 + 12 d select the white pitch class D, C, B, E,
// F, G or A (d = 0..6) and set it flat, natural or sharp; every other black
// key is swallowed. A white key then sounds 100 cents lower, not at all
// retuned, or 100 cents higher, and its undamped string is the one of the
// pitch it now plays.
//
// The mode state (seven 4-bit fields, C at bits 0-3 up to B at bits 24-27;
// 0 natural, 1 sharp, 15 flat) belongs to the audio thread and survives
// configuration changes; the control side publishes only the switch (Data)
// and may read the state word at any time (state()).
//
// Everything but applyModel runs on the audio thread and neither allocates nor
// locks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "eng/runtime/rt_updatable.h"

namespace kelm {

class DiatonicMode : public RtUpdatable {
public:
    static constexpr uint32_t kNatural = 0, kSharp = 1, kFlat = 15;
    static constexpr float kRest = -99.0f; // a key no note lifts

    class Data : public RtUpdatable::Payload {
    public:
        bool enabled = false;
    };

    struct Filter {
        bool consumed = false;
        bool changed = false;
    };

    explicit DiatonicMode(RtUpdateContext* context = nullptr) : RtUpdatable(context) {}

    // Control side, inside an open transaction: publishes the switch.
    bool applyModel(bool enabled);

    // ---- Audio thread ----
    bool enabled() const;
    // A note-on: black keys are consumed (F#, G#, A# from note 30 to 113 set a
    // field; `changed` when the field differed). Disabled, or note -1: nothing.
    Filter filterNote(int note);
    // The detune of a white key in cents (-100, 0 or +100); 0 for black keys and
    // while disabled.
    float detuneCents(int note) const;
    // Rebuilds the keys' damper lifts: a key keeps its lift when its white note
    // plays unretuned, and takes the lift of a white neighbour retuned onto its
    // pitch; a key that nothing lifts takes its resting value. noteKeys: the key
    // of every note (-1: none); dampers and resting: keyCount entries.
    void mapDampers(float* dampers, const float* resting, uint32_t keyCount,
        const std::array<int16_t, 128>& noteKeys) const;
    // All natural again; true when that changed the state.
    bool resetState();

    // Any thread.
    uint32_t state() const { return state_.load(std::memory_order_relaxed); }
    void setState(uint32_t word) { state_.store(word, std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> state_{0};
};

} // namespace kelm
