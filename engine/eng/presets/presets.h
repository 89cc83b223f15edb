// A stored sound (header and parameter values), its byte form, the engine
// settings stream, and FXP preset files that carry such a stream.
//
// Settings stream, little-endian:
//   u32 "PrVK", u32 version (written 0x2000020), then chunk "XFTP":
//     string date, string creator, 16-byte MD5 of the body, chunk "dlla" = body.
//   Body: chunk "tdtM" (names and texts), chunk "PrsU" (the values of the part).
// The body digest lets a writer keep creator and date when nothing changed and
// lets a reader refuse a damaged body ("inconsistent settings").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "eng/params/all_user_params.h"
#include "eng/params/param_group.h"
#include "eng/presets/preset_header.h"
#include "eng/storage/archive.h"

namespace kelm {

class UStream;

constexpr uint32_t kSettingsMagic = 0x4b567250u; // "PrVK"
constexpr uint32_t kSettingsVersion = 0x2000020u;

// The largest engine state, in bytes, that is saved or loaded. Saving refuses
// anything larger, so that whatever is saved can be loaded back.
constexpr size_t kMaxEngineStateBytes = 999999;

class Preset : public PresetHeader {
public:
    Preset() = default;
    Preset(const Preset&) = default;
    Preset& operator=(const Preset&) = default;
    ~Preset() { guard.check(); }

    AllUserParams params;

    // A bank preset (flag set) or an engine sub-preset; refused (internal error,
    // false) for a whole-sound preset without an instrument.
    bool init(bool bankPreset, const FsPath& file, uint32_t bankIndex, const AllUserParams& values,
        const std::string& presetName, uint32_t partType);

    // Reads or writes one settings stream according to the archive's direction.
    // takeNames: a read takes name and bank from the stream (else they are
    // dropped). A write of values that fail their consistency check records
    // "Corrupt Archive err#eng\presets_io:94" and writes nothing more.
    void serialize(Archive& ar, bool takeNames);
    void deserialize(Archive& ar, bool takeNames);

    void writeBody(Archive& ar, bool takeNames, uint32_t bodyVersion);
    void readBody(Archive& ar, bool takeNames, uint32_t bodyVersion);
    // The layout of versions 0x1000006 and 0x1000007, after the version word.
    void serializeLegacy(Archive& ar);

    // One FXP file from the stream's position; a failure sets `error` (see
    // fxp.cpp for the messages) and may leave the name already restored.
    // The preset must carry its file reference.
    bool readFxp(UStream& stream, std::string& error);
    static bool isAcceptedFxpId(uint32_t id);

    // The values of a settings stream: the part of `params` that (type, slot)
    // selects, read or written by the archive's direction; a read clears the
    // record's empty mark. Type 0 is the whole record (the legacy layout carries
    // it too). "Invalid mini-fxp type" for a type other than 0..6 and 100.
    // These two are the one place where the parameter records plug in.
    static void serializeMiniFxp(Archive& ar, AllUserParams& params, uint32_t type, int32_t slot);
    static void deserializeMiniFxp(Archive& ar, AllUserParams& params, uint32_t type, int32_t slot);

    // The groups of the sound that this preset's part covers; `slot` picks the
    // effect slot of an effect preset (0..3). Nothing for an unknown part type.
    ParamGroup partGroups(uint32_t slot) const;
    // Copies this preset's values into `target`: the whole record, one effect
    // slot (effect presets, slot 0..2) or the groups of partGroups. False (and a
    // report) for a slot the part type does not allow; `target` is then unchanged.
    bool applyTo(AllUserParams& target, uint32_t slot) const;

private:
    void readXftp(Archive& ar, bool takeNames, uint32_t version);
    void writeXftp(Archive& ar, bool takeNames);
    void restoreNameFromFxp(const std::string& programName);
};

// The presets behind an engine instance's programs, each a user preset named
// "Program<index>" from 0.
class ProgramList {
public:
    explicit ProgramList(size_t count);
    // The tail guard is tested first: an overrun from the presets reaches it.
    ~ProgramList()
    {
        guardEnd.check();
        guardStart.check();
    }

    GuardWord<0x9ae9831u> guardStart;
    std::vector<Preset> presets;
    GuardWord<0x9ae9832u> guardEnd;
};

// Accepted version words of the settings stream.
bool isLegacySettingsVersion(uint32_t version);
bool isAcceptedSettingsVersion(uint32_t version);

// A whole settings stream in memory. Writing fails (false, error text) for
// values that fail their check or a stream above kMaxEngineStateBytes.
bool writeSettingsStream(Preset& preset, bool takeNames, std::vector<uint8_t>& out, std::string& error);
// Reads into `preset`; a stream above kMaxEngineStateBytes is refused.
bool readSettingsStream(Preset& preset, const uint8_t* data, size_t size, bool takeNames, std::string& error,
    bool* versionError = nullptr);

// ---- FXP files ----

constexpr size_t kFxpHeaderBytes = 60;
constexpr uint32_t kMaxFxpChunkBytes = 400000;

// True when the bytes begin with a program-chunk file header ("CcnK", "FPCh").
bool hasFxpChunkHeader(const uint8_t* data, size_t size);

// A whole FXP program file: the 60-byte big-endian header and the settings
// stream as its chunk. Refused (false) for a chunk above kMaxFxpChunkBytes.
// `pluginId` is four characters such as "Sv6l".
bool writeFxp(const std::string& programName, const char pluginId[4], const std::vector<uint8_t>& chunk,
    std::vector<uint8_t>& out);

// A file name for a preset name: characters that file names cannot hold
// (control characters and < > : " / \ | ? *) become '_'; "", "." and ".."
// become "_"; the result is cut to 200 bytes without splitting a character.
// Every place that builds a path from a preset name must pass it through here.
std::string presetFileName(const std::string& presetName);

} // namespace kelm
