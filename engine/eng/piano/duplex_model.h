// The resonators that the strings of the whole instrument offer each other:
// every key partial below a frequency limit is a resonator the other keys'
// strings can excite (sympathetic resonance), and the partials inside two
// frequency bands are copied once more at a fixed ratio (the duplex scale).
// For each key the model lists the resonators its strings touch, with a
// weight, and for each resonator the keys touching it; decays with and without
// the damper, gains and the per-sample rotation of each resonator complete it.
//
// computeDuplex rebuilds the model from the instrument values and the keys'
// partial tables. Its inputs are copied in, so equal inputs give an equal
// model (a fixed seed drives the detune). It returns false after one report
// when the data cannot give a model (band edges out of order, a table whose
// rows do not match its string count, a resonator at a multiple of the rate);
// the caller then keeps the model it had. Every resonator lies below 0.45 of
// the sample rate: duplex copies that would reach it are dropped. A key's
// list starts with its own resonators, so the first ownCounts entries are
// exactly the resonators of the key's own partials.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "eng/params/interpolated_data.h"

namespace kelm {

class InstrumentData;
struct NoteModel;
struct PartialTable;

// The instrument values the model reads. Curves are read with their ends held;
// a curve without points reads as the default noted beside it.
struct DuplexSettings {
    std::vector<uint32_t> duplexPartials; // 1-based partial numbers
    float duplexMaxFrequency = 5000.0f; // Hz
    float duplexGainTotal = 1.0f;
    float duplexGainContrast = 1.0f;
    float duplexGainLimit = 3.0f;
    InterpolatedData decayScaleCurve; // over frequency: damped, free factors (1, 1)
    float FDUPLEX = 1500.0f; // Hz, lower edge of the first band
    float FVRAIDUPLEX = 3000.0f; // Hz, lower edge of the second band
    float duplexRatio = 2.0f;
    InterpolatedData duplexCopyCurve; // over frequency: decay factor of a copy (1)
    float duplexCopyGain = 1.0f;
    InterpolatedData partialGainCurve; // dB over frequency (0)
    InterpolatedData duplexGainCurve; // dB over frequency (0)
    float resonatorDetune = 0.0f;
    InterpolatedData ownResonatorCurve; // over key position (1)
    InterpolatedData noteDamperCurve; // over key position (1)
    InterpolatedData excitationCurve; // over key position (1)
    float duplexValue = 4.0f;
    float duplexValuePerSecond = 1.0f; // divided by the rate into duplexValuePerSample
    int32_t bankBlockLength = 256;
    float sampleRate = 44100.0f;
};

// What the model reads of one key.
struct DuplexKey {
    uint32_t stringCount = 0;
    float curvePosition = 0.0f;
    bool hasDamper = true;
    float dampingTime = 0.0f; // seconds
    const PartialTable* table = nullptr; // rows strings, columns partials
};

struct DuplexModel {
    std::vector<float> frequencies; // Hz, after the detune
    std::vector<float> gains;
    std::vector<float> dampedDecays; // 1/s, damper resting
    std::vector<float> freeDecays; // 1/s, damper lifted
    std::vector<float> rotations; // sin w, cos w per resonator
    std::vector<uint8_t> kinds; // 0 damped key or first band, 1 undamped key, 2 second band
    std::vector<std::vector<uint32_t>> noteResonators; // per key: own first, each part by frequency
    std::vector<std::vector<std::pair<uint32_t, float>>> resonatorNotes; // per resonator: (key, weight)
    std::vector<float> noteDampers; // per key, 0..1
    std::vector<int32_t> ownCounts; // per key
    std::vector<int32_t> noteCounts; // per resonator
    uint64_t partialResonatorCount = 0;
    uint64_t firstBandEnd = 0;
    int32_t bankBlockLength = 256;
    float sampleRate = 0.0f;
    float duplexValue = 0.0f;
    float duplexValuePerSample = 0.0f;

    size_t resonatorCount() const { return frequencies.size(); }
    void clear();
    // rotations, firstBandEnd and duplexValuePerSample follow from the rest and
    // take no part; floats are equal when neither is less than the other.
    bool operator==(const DuplexModel& o) const;
    bool operator!=(const DuplexModel& o) const { return !(*this == o); }
};

// The instrument's values for the model at this rate and block length. A
// value the instrument stores as 0 and an empty partial list keep the defaults
// above (partials 1, 2, 3, 5 and 7); a second band edge of 0 is the first
// edge when that is stored.
DuplexSettings duplexSettingsFrom(const InstrumentData& inst, float sampleRate, int32_t bankBlockLength);

bool computeDuplex(const DuplexSettings& settings, std::span<const DuplexKey> keys, DuplexModel& model);
// The keys of a model's note list; a key outside the sound's range (no shared
// block) has no strings.
bool computeDuplex(const DuplexSettings& settings, const std::vector<NoteModel>& notes, DuplexModel& model);

} // namespace kelm
