// Archive records of the parameter model's value types and of the sections of a
// sound, and of the whole user parameter record.
//
// Every record starts with its own u32 version and carries no tag or length.
// `serialize` reads on a reading archive and writes the current version
// otherwise; `deserialize` only reads the same bytes. A record newer than its
// reader gives the archive's version error; a value out of range gives
// "Corrupt Archive err#eng\param_io:<check>" (curves: eng\interpolated_data_io)
// and ends the record. The range checks hold in both directions, so a section
// that could not be read back is never written: the write fails instead.
//
// Several sections are flat fields of AllUserParams; their records are the
// serialize<Section> functions that take the whole record.
#pragma once

#include <cstdint>

#include "bas/error.h"
#include "eng/params/all_user_params.h"
#include "eng/params/interpolated_data.h"
#include "eng/params/microtuning_layout.h"
#include "eng/storage/archive.h"

namespace kelm {

namespace paramio {
constexpr const char* kSource = "eng\\param_io";
constexpr const char* kCurveSource = "eng\\interpolated_data_io";

// Current record versions.
constexpr uint32_t kDeviationVersion = 1;
constexpr uint32_t kCurveVersion = 3;
constexpr uint32_t kProfileVersion = 1;
constexpr uint32_t kTuningVersion = 2;
constexpr uint32_t kLayoutVersion = 4;
constexpr uint32_t kNamePairVersion = 1;
constexpr uint32_t kEffectSlotVersion = 3;
constexpr uint32_t kLimiterVersion = 1;
constexpr uint32_t kHammerVersion = 6;
constexpr uint32_t kUnisonVersion = 5;
constexpr uint32_t kImpedanceVersion = 3;
constexpr uint32_t kBounceVersion = 1;
constexpr uint32_t kReverbVersion = 1;
constexpr uint32_t kOutputVersion = 2;
constexpr uint32_t kMicArrayVersion = 1;
constexpr uint32_t kMicrophoneVersion = 4;
constexpr uint32_t kHeadVersion = 1;
constexpr uint32_t kAllUserParamsVersion = 50;

// Tuning kinds that stand for a whole tuning when read.
constexpr uint32_t kTuningKindDefault = 999999;
constexpr uint32_t kTuningKindTemperament = 999998;

// Check numbers of the cases that have no number of their own elsewhere.
constexpr int kCheckCurve = 270; // a curve that breaks its rules
constexpr int kCheckTemperament = 1817; // temperament index above 6 in a tuning record
constexpr int kCheckOldTemperament = 2433; // the same in an old whole record

// Reads the version word; true when the record may go on (no error, version
// not newer than `current`, for which the version error is recorded).
bool readVersion(Archive& ar, uint32_t& version, uint32_t current);
// Reads or writes the version word; on reading the same test as readVersion.
bool ioVersion(Archive& ar, uint32_t& version, uint32_t current);
// Records the corrupt-record error (first error wins) and returns false.
bool corrupt(Archive& ar, int check, const char* source = kSource);
// A curve that keeps every rule of InterpolatedData::validate, with `dim`
// derived from the counts; reports nothing.
bool curveKeepsRules(const InterpolatedData& curve);
} // namespace paramio

// ---- Value records ----
// form: 0 additive, 1 multiplicative (fixed by the member being stored).
void serialize(Archive& ar, RandomDeviation& deviation, uint32_t form);
void serialize(Archive& ar, InterpolatedData& curve);
void serialize(Archive& ar, ProfilData& profile);
void serialize(Archive& ar, MicrotonalTuning& tuning);
void serialize(Archive& ar, MicrotuningLayout& layout);
// Name pairs: (display name, key).
void serialize(Archive& ar, ReverbKey& pair);
void serialize(Archive& ar, InstrumentKeyPair& pair);

// ---- Section records ----
void serialize(Archive& ar, HammerSettings& hammer);
void serialize(Archive& ar, Microphone& microphone);
// switchExcluded: the switch is written as 1 and not taken when read.
void serialize(Archive& ar, EffectSlot& slot, bool switchExcluded);
void serialize(Archive& ar, ReverbSettings& reverb, bool switchExcluded);
void serializeUnison(Archive& ar, AllUserParams& params);
void serializeImpedance(Archive& ar, AllUserParams& params);
void serializeLimiter(Archive& ar, AllUserParams& params);
void serializeBounce(Archive& ar, AllUserParams& params);
void serializeMicrophoneArray(Archive& ar, AllUserParams& params);
void serializeHead(Archive& ar, AllUserParams& params);
void serializeOutput(Archive& ar, AllUserParams& params);

// ---- The whole user parameter record (version 50; reads 0..49 but 10, 11) ----
// Reading clears derivePending and sets it again when values must still be
// derived from the instrument. A record whose empty bit is set holds only its
// key strings and state word.
void serialize(Archive& ar, AllUserParams& params);

// The read-only twin of every serialize above: the same bytes, checks and
// messages. Called on a writing archive it records an error and writes nothing.
template <class T, class... Extra>
void deserialize(Archive& ar, T& value, Extra... extra)
{
    if (!KELM_CHECK(ar.isReading())) {
        ar.fail("deserialize on a writing archive");
        return;
    }
    serialize(ar, value, extra...);
}

} // namespace kelm
