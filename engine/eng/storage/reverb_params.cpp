/*
 * Stores a reverb definition and the records nested in it, in either direction.
 * ReverbParams::serializeList walks the list and calls ReverbParams::serialize, which handles the
 * shared fields and then lets kind pick the one payload that is in the stream. Payload functions
 * open their own version word through ioVersion and hand curves on to the records in param_io.
 * Errors stay in the archive, so the functions return nothing and a nested record stops at its
 * version word once something has failed.
 */
#include "eng/storage/reverb_params.h"

#include "eng/params/all_user_params.h"
#include "eng/storage/param_io.h"

namespace kelm {

using paramio::ioVersion;

namespace {

// A version, a u32 count, a f32: the least a profile entry or a curve occupies.
constexpr size_t kMinCurveBytes = 4 + 4 + 4 + 4;

void ioFloatLists(Archive& ar, std::vector<std::vector<float>>& lists)
{
    ar.ioRecords(lists, [](Archive& a, std::vector<float>& v) { a.ioVector(v); });
}

// A profile set: its own framed record holding framed entries.
void serializeProfileSet(Archive& ar, ProfilData& set)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, 1))
        return;
    ar.ioRecords(
        set,
        [](Archive& a, ProfileEntry& e) {
            // Entries here carry a version word of their own, unlike those of the ProfilData
            // record in param_io, so the two layouts cannot be swapped.
            uint32_t v = 0;
            if (!ioVersion(a, v, 1))
                return;
            a.ioFloat(e.mid);
            serialize(a, e.ctrl);
        },
        4 + 4 + kMinCurveBytes);
}

} // namespace

void serialize(Archive& ar, ReverbEntry& entry)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, 2)) // versions 0 to 2 store the same fields
        return;
    ar.ioString(entry.name);
    for (float& v : entry.values)
        ar.ioFloat(v);
}

void serialize(Archive& ar, RoomParams& room)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, 1))
        return;
    for (float& v : room.values)
        ar.ioFloat(v);
    ioFloatLists(ar, room.lists1);
    ioFloatLists(ar, room.lists2);
    ar.ioInt(room.count);
    ar.ioFloat(room.value);
    ar.ioVector(room.list1);
    ar.ioVector(room.list2);
}

void serialize(Archive& ar, NamedValueList& named)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, 1))
        return;
    ar.ioString(named.name);
    ar.ioVector(named.values);
}

void serialize(Archive& ar, SynthCurveSet& set)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, 2))
        return;
    ar.ioVector(set.list1);
    ar.ioVector(set.list2);
    ar.ioVector(set.list3);
    ar.ioVector(set.list4);
    ar.ioVector(set.list5);
    // Sets older than version 2 are refused rather than converted, after their five lists have
    // been read.
    if (version < 2) {
        ar.failCorrupt(ReverbParams::kReportSource, ReverbParams::kCheckOldCurveSet);
        return;
    }
    ar.ioVector(set.list6);
    ar.ioRecords(
        set.curves,
        [](Archive& a, InterpolatedData& curve) {
            uint32_t v = 0;
            // A curve gets two version words, this one and the one its own record opens with; the
            // minimum size of 20 bytes counts both.
            if (ioVersion(a, v, 1))
                serialize(a, curve);
        },
        4 + kMinCurveBytes);
}

void serialize(Archive& ar, SynthShape& shape)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, 1))
        return;
    ar.ioVector(shape.list1);
    ar.ioVector(shape.list2);
    ar.ioVector(shape.list3);
    ar.ioFloat(shape.value1);
    ar.ioFloat(shape.value2);
    serialize(ar, shape.curve);
}

void serialize(Archive& ar, ImpulseSynthParams& s)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, 2))
        return;
    ar.ioFloat(s.scale);
    serialize(ar, s.curve1);
    serialize(ar, s.curve2);
    serialize(ar, s.curve3);
    ar.ioRecords(s.profileSets, serializeProfileSet, 8);
    ar.ioRecords(
        s.curveSets, [](Archive& a, SynthCurveSet& c) { serialize(a, c); }, 4 + 5 * 4);
    ar.ioFloat(s.value1);
    ar.ioFloat(s.value2);
    serialize(ar, s.shape);
    ar.ioFloat(s.value3);
    if (version >= 2) {
        ar.ioInt(s.noiseSeed);
        ar.ioFloat(s.value4);
    } else {
        s.noiseSeed = ImpulseSynthParams::kDefaultNoiseSeed;
        s.value4 = 0.0f;
    }
}

void ReverbParams::serialize(Archive& ar)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kVersion))
        return;
    // ioVersion has already turned away anything newer, so only version 3 passes on reading.
    if (version < kVersion) {
        ar.fail("old incompatible rv detected");
        return;
    }
    // The name pair record works on a ReverbKey, so both strings go through a copy and are taken
    // back only on reading.
    ReverbKey pair{name, key};
    kelm::serialize(ar, pair);
    if (ar.isReading()) {
        name = pair.name;
        key = pair.longName;
    }
    ar.ioInt(kind);
    ar.ioFloat(factor);
    ar.ioRecords(
        entries, [](Archive& a, ReverbEntry& e) { kelm::serialize(a, e); }, 4 + 4 + 8 * 4);
    // Without this a kind that was never read could pick a payload.
    if (ar.failed())
        return;
    // The payloads not chosen keep what they held before.
    switch (kind) {
    case 1:
        kelm::serialize(ar, synth);
        break;
    case 2:
    case 4:
        kelm::serialize(ar, named);
        break;
    case 3:
        kelm::serialize(ar, room);
        break;
    default:
        // Also reached on writing, when the shared fields have already been handed to the archive.
        ar.fail("wrong rv kind");
    }
}

void ReverbParams::serializeList(std::vector<ReverbParams>& list, Archive& ar)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kListVersion)) // versions 0 and 1 read alike
        return;
    ar.ioRecords(list, [](Archive& a, ReverbParams& r) { r.serialize(a); });
}

} // namespace kelm
