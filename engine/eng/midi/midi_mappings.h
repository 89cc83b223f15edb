// MIDI mapping sets: what the engine does with incoming MIDI beyond playing
// notes. A mapping pairs a message (or message class) with an action: move a
// parameter over a range, or a named command carried for the host side.
//
// A set is a plain value, copied between the mapping store, an engine
// instance's settings and its MIDI filter. It keeps its mappings in one total
// order (sort) and carries three MD5 digests: `baseDigest` over its header and
// its own mappings, `textDigest` over the mappings that came from a sound's
// mapping texts, and `digest`, the two combined. Two sets are the same when
// their digests and names are equal; a new, sorted, built-in or merged set is
// hashed, and any other change must be followed by sort() or rehash() before
// sameAs() is asked.
//
// The text forms: a mapping's MIDI side is the message text, optionally
// followed by "|min|max"; its action is "{name|flags|args...}" with '%' and '|'
// escaped inside the arguments. Text that does not read gives a mapping that is
// dropped; numbers that are not finite never enter a set.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "eng/midi/midi_msg.h"
#include "eng/params/param_path.h"

namespace kelm {

class Archive;

using MidiDigest = std::array<uint8_t, 16>;

struct MidiRange {
    int32_t min = -1;
    int32_t max = -1;

    bool isNone() const { return min == -1 && max == -1; }
    bool operator==(const MidiRange&) const = default;
};

struct MidiMappingEntry {
    enum ArgFlags : uint32_t {
        kPath = 1,
        kLowHigh = 2,
        kText1 = 4,
        kText2 = 8,
        kIntArg = 16,
    };

    std::string action; // empty: no action
    uint32_t argFlags = 0;
    ParamPath path;
    float low = 0.0f;
    float high = 0.0f;
    std::string text1;
    std::string text2;
    int32_t intArg = 0;

    static MidiMappingEntry setParameter(const ParamPath& path, float low, float high);
    static MidiMappingEntry named(const std::string& name);

    bool operator==(const MidiMappingEntry&) const = default;

    std::string toText() const;
    // -1, 0 or 1 in mapping order; `withRange` also compares low and high.
    static int compare(const MidiMappingEntry& a, const MidiMappingEntry& b, bool withRange);
};

struct MidiMappingText {
    std::string midi;
    std::string action;

    bool operator==(const MidiMappingText&) const = default;
};

struct MidiMapping {
    MidiMsg message;
    MidiRange range;
    MidiMappingEntry entry;
    bool fromText = false;

    void clear() { *this = MidiMapping(); }

    static MidiMappingText toText(const MidiMapping& mapping);
    // True when the message and the action both read.
    static bool fromTextPair(MidiMapping& out, const MidiMappingText& text);

    bool operator<(const MidiMapping& other) const;
    bool operator==(const MidiMapping&) const = default;
};

class MidiMappingSet {
public:
    enum HiResMode : int32_t {
        NoHiRes = 0,
        VelocityPrefix = 1,
        Cc16Extension = 2,
        AutoDetect = 3,
    };
    enum DefaultSet { kMinimalistic = 0,
        kFullFeatured = 1 };

    // Tag and newest version of the mapping file.
    static constexpr uint32_t kFileTag = 0x38E0A319;
    static constexpr uint32_t kFileVersion = 3;
    // Where the file's checks are reported ("Corrupt Archive err#<source>:<n>").
    static constexpr const char* kSourceName = "eng\\midimappings";

    std::string name;
    int32_t channel = -1;
    int32_t transpose = 0;
    int32_t hiResMode = AutoDetect;
    std::vector<MidiMapping> mappings;
    std::vector<MidiMappingText> texts;
    MidiDigest digest{};
    MidiDigest textDigest{};
    MidiDigest baseDigest{};
    bool hashed = false;

    MidiMappingSet() { rehash(); }

    // Sorts the mappings (equal ones in no kept order) and rehashes.
    void sort();
    // Recomputes the digests and `texts` from the other fields.
    void rehash();
    // Equal digests and names; asking about a set that is not hashed is an
    // internal error (false).
    bool sameAs(const MidiMappingSet& other) const;

    // Fills the set with built-in set `which` (another value leaves it empty).
    // Needs the parameter registry.
    void makeDefault(int which);
    // Adds Controller n (any channel) moving `path` over 0..1.
    void addControllerMapping(int32_t controller, const ParamPath& path);

    // Reads a mapping file; the archive's error text tells whether it read.
    // The set's name, texts and digests are left alone: sort afterwards.
    void read(Archive& archive, bool withMappings);

    // Brings the set up to date with a sound's mapping texts (see the .cpp).
    // The set must be hashed (an internal error otherwise).
    void mergeTexts(std::vector<MidiMappingText>& soundTexts, const std::vector<MidiMappingText>& previousTexts);
};

// Position of an action name in the mapping order; 100 for names outside the
// table.
int mappingActionIndex(const std::string& name);

std::string escapeToken(const std::string& text);
std::string unescapeToken(const std::string& text);
// Moves the text before the first '|' (all of it when there is none) into the
// token, unescaped, and drops it and the '|' from the text.
bool takeToken(std::string& text, std::string& token);
// The entry an action text describes; the default entry when it does not read.
MidiMappingEntry parseMappingAction(const std::string& text);

} // namespace kelm
