// A sound's tuning: a scale (steps in cents above a root, repeating after a
// period) laid onto the MIDI keyboard by a layout, and the computation of the
// tuned notes the piano model synthesises.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "eng/params/midinote.h"

namespace kelm {

struct MicrotuningLayout {
    float referenceFrequency = 440.0f; // Hz of the reference key (the diapason)
    int32_t rootKey = 60; // key of degree 0 in slot 0
    int32_t referenceKey = 69;
    bool mirrored = false; // keyboard runs downward from the root
    std::vector<int32_t> mapping; // degree per key slot, -1 silent; empty = identity
    int32_t lowKey = 0;
    int32_t highKey = 127;
    std::string name = "Default";
    int32_t multiChannel = 0; // each channel plays one repeat further
    int32_t baseChannel = 0; // channel that plays unshifted

    void setDefault() { *this = MicrotuningLayout(); }
    void setIdentityMapping(int n);
    // Everything but the name.
    bool operator==(const MicrotuningLayout& o) const;
    bool operator!=(const MicrotuningLayout& o) const { return !(*this == o); }
};

struct MicrotonalTuning {
    uint32_t kind = 1;
    std::string text = "Default";
    std::vector<float> steps = defaultSteps(); // cents of degrees 1..n; the last is the period
    uint32_t stretchFlag = 1;
    uint32_t keyAssignment = 0; // 0: keys keep their number as note position
    MicrotuningLayout layout;

    static std::vector<float> defaultSteps();
    void setDefault() { *this = MicrotonalTuning(); }
    // Loads built-in temperament k (0..6); a negative or not-a-number
    // frequency keeps the current reference frequency.
    // An index of 7 or more is refused (internal error, false, tuning unchanged).
    bool setTemperament(float referenceFrequency, unsigned k);

    bool operator==(const MicrotonalTuning& o) const = default;
};

// The cents and degree of every slot of a layout.
struct KeySlotTable {
    struct Entry {
        float cents;
        int32_t degree;
    };
    int32_t rootKey = 60;
    int32_t slotCount = 0;
    float period = 1200.0f;
    bool mirrored = false;
    std::vector<Entry> entries; // slotCount + 1

    static KeySlotTable build(const MicrotonalTuning& tuning);
    float centsOfKey(int key) const;
    int degreeOfKey(int key) const;
    // Splits a key into (repeat, slot).
    bool locate(int key, int& repeat, int& slot) const;
};

struct TunedNote {
    std::vector<std::pair<uint32_t, uint32_t>> keys; // (MIDI key, channel); 0xFFFE = base channel
    float frequency = 0.0f;
    float cents = 0.0f;
    int32_t period = 0;
    int32_t degree = 0;
    float position = 0.0f; // spread note position
    float notePosition = 0.0f; // raw note position
    int32_t nearestNote = 0;
    bool listed = false;
};

struct TunedKeyboard {
    float referenceCents = 0.0f;
    std::vector<TunedNote> notes;
    ChannelKeyMap noteMap;
};

constexpr uint32_t kBaseChannelKey = 0xFFFE;

// The tuning's mapping must not be empty (the piano model fills an empty one
// with the identity first).
void computeTunedKeyboard(TunedKeyboard& out, const MicrotonalTuning& tuning, unsigned lowNote,
    unsigned highNote, const std::vector<unsigned>& listedNotes, bool onlyListed,
    float concertPitch);

// Strictly increasing positions near whole note numbers for non-decreasing input.
void spreadPositions(const std::vector<float>& in, std::vector<float>& out);

} // namespace kelm
