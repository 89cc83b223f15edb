// A sound's reverb definition and its archive records. The reverb code writes
// these records at their current versions to key the impulse responses it
// builds; banks carry a list of them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "eng/params/interpolated_data.h"
#include "eng/storage/archive.h"

namespace kelm {

struct ReverbEntry {
    std::string name;
    std::array<float, 8> values{};
    bool operator==(const ReverbEntry&) const = default;

    // The user's reverb values in stored order: mix, dimension (room size, m),
    // resampling, duration (decay, s), envelope, pre-delay, early, tone.
    float mix() const { return values[0]; }
    float dimension() const { return values[1]; }
    float duration() const { return values[3]; }
    float tone() const { return values[7]; }
};

// Payload of the room reverb (kind 3).
struct RoomParams {
    std::array<float, 4> values{};
    std::vector<std::vector<float>> lists1;
    std::vector<std::vector<float>> lists2;
    uint32_t count = 0;
    float value = 0.0f;
    std::vector<float> list1;
    std::vector<float> list2;
    bool operator==(const RoomParams&) const = default;

    // The stored fields by their use in the room network (values[2] is unread).
    float outputScale() const { return values[0]; }
    float spread() const { return values[1]; }
    float decayExponent() const { return values[3]; }
    const std::vector<std::vector<float>>& earlyTables() const { return lists1; }
    const std::vector<std::vector<float>>& combTables() const { return lists2; }
    uint32_t firLength() const { return count; }
    float firCutoff() const { return value; } // Hz
    const std::vector<float>& allPassDelays() const { return list1; } // s
    const std::vector<float>& allPassGains() const { return list2; }
};

// Payload of kinds 2 and 4.
struct NamedValueList {
    std::string name;
    std::vector<float> values;
    bool operator==(const NamedValueList&) const = default;
};

struct SynthCurveSet {
    std::vector<float> list1, list2, list3, list4, list5, list6;
    std::vector<InterpolatedData> curves;
    bool operator==(const SynthCurveSet&) const = default;

    // A set of reflections: seven parallel columns, one entry per reflection.
    const std::vector<float>& times() const { return list1; } // s
    const std::vector<float>& gains() const { return list2; }
    const std::vector<float>& chirpExponents() const { return list3; }
    const std::vector<float>& durations() const { return list4; } // s
    const std::vector<float>& chirpTops() const { return list5; } // Hz
    const std::vector<float>& late() const { return list6; } // non-zero: after the tail filtering
    const std::vector<InterpolatedData>& shapes() const { return curves; } // dB against Hz
};

struct SynthShape {
    std::vector<float> list1, list2, list3;
    float value1 = 0.0f;
    float value2 = 0.0f;
    InterpolatedData curve;
    bool operator==(const SynthShape&) const = default;

    // The tone tilt of a synthesised reverb.
    const std::vector<float>& times() const { return list1; } // s
    const std::vector<float>& corners() const { return list2; } // Hz
    const std::vector<float>& slopes() const { return list3; } // dB per octave per unit of tone
    float minSlope() const { return value1; }
    float maxSlope() const { return value2; }
    const InterpolatedData& toneDecay() const { return curve; } // Hz to weight
};

// Payload of the synthesised impulse response (kind 1).
struct ImpulseSynthParams {
    static constexpr uint32_t kDefaultNoiseSeed = 98300;

    float scale = 0.0f;
    InterpolatedData curve1, curve2, curve3;
    std::vector<ProfilData> profileSets;
    std::vector<SynthCurveSet> curveSets;
    float value1 = 0.0f;
    float value2 = 0.0f;
    SynthShape shape;
    float value3 = 0.0f;
    uint32_t noiseSeed = kDefaultNoiseSeed; // starts the pseudo-random sequences
    float value4 = 0.0f;
    bool operator==(const ImpulseSynthParams&) const = default;

    float earlyLevel() const { return scale; } // dB
    const InterpolatedData& frequencyWarp() const { return curve1; } // Hz to Hz
    const InterpolatedData& decayScale() const { return curve2; } // Hz to decay factor
    const InterpolatedData& durationShape() const { return curve3; } // Hz to weight
    // Spectral channels: points of (time in s at decay factor 1, dB against Hz).
    const std::vector<ProfilData>& spectra() const { return profileSets; }
    const std::vector<SynthCurveSet>& reflections() const { return curveSets; }
    float referenceDuration() const { return value1; } // s
    float referenceDimension() const { return value2; }
    const SynthShape& tone() const { return shape; }
    float sampleRate() const { return value3; } // Hz
    uint32_t seed() const { return noiseSeed; }
    float tailOnset() const { return value4; } // in room crossings at 340 m/s
};

class ReverbParams {
public:
    static constexpr uint32_t kVersion = 3;
    static constexpr uint32_t kListVersion = 1;
    static constexpr const char* kReportSource = "rev/reverb_param_io";
    static constexpr int kCheckOldCurveSet = 53;

    std::string name;
    std::string key;
    int32_t kind = 0; // 1 synthesised, 2 and 4 named values, 3 room
    float factor = 0.0f;
    RoomParams room;
    NamedValueList named;
    ImpulseSynthParams synth;
    std::vector<ReverbEntry> entries;

    // The dry-compensation factor of the room reverb's gain law.
    float dryCompensation() const { return factor; }
    // The user settings the room reverb reads (element 0).
    const std::vector<ReverbEntry>& roomRecords() const { return entries; }

    // Reads on a reading archive, writes the current version otherwise. Only
    // the payload that `kind` selects is stored. Errors are the archive's.
    void serialize(Archive& ar);
    // The list record; reading resizes `list` to the stored count.
    static void serializeList(std::vector<ReverbParams>& list, Archive& ar);

    bool operator==(const ReverbParams&) const = default;
};

void serialize(Archive& ar, ReverbEntry& entry);
void serialize(Archive& ar, RoomParams& room);
void serialize(Archive& ar, NamedValueList& named);
void serialize(Archive& ar, SynthCurveSet& set);
void serialize(Archive& ar, SynthShape& shape);
void serialize(Archive& ar, ImpulseSynthParams& synth);

} // namespace kelm
