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
};

struct SynthShape {
    std::vector<float> list1, list2, list3;
    float value1 = 0.0f;
    float value2 = 0.0f;
    InterpolatedData curve;
    bool operator==(const SynthShape&) const = default;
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
};

class ReverbParams {
public:
    static constexpr uint32_t kVersion = 3;
    static constexpr uint32_t kListVersion = 1;
    static constexpr const char* kSource = "rev/reverb_param_io";
    static constexpr int kCheckOldCurveSet = 53;

    std::string name;
    std::string key;
    int32_t kind = 0; // 1 synthesised, 2 and 4 named values, 3 room
    float factor = 0.0f;
    RoomParams room;
    NamedValueList named;
    ImpulseSynthParams synth;
    std::vector<ReverbEntry> entries;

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
