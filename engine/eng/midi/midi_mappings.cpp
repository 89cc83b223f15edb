/*
 * Converts MIDI mappings between text and fields, and keeps sets of them sorted and hashed. Stored
 * text enters through fromTextPair, which splits the MIDI half at its bars and leaves the action
 * half to parseMappingAction; toText goes the other way and also supplies the bytes that rehash
 * digests. sameAs and mergeTexts rely on the digests and texts that rehash fills, and check the
 * hashed flag first. read clears that flag and leaves sorting to its caller, while makeDefault and
 * an edited merge end in sort.
 */
#include "eng/midi/midi_mappings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "bas/error.h"
#include "bas/md5.h"
#include "bas/mregex.h"
#include "bas/string_utils.h"
#include "eng/params/param_interpolators.h"
#include "eng/storage/archive.h"

namespace kelm {

namespace {

// A name's position is its sort rank. Reordering the list can change the order of a sorted set,
// and with it the digest, which takes the mappings in sequence.
const char* const kActionNames[] = {
    "SetParameter", "ToggleParameter", "LoadPreset", "NextPreset", "PrevPreset",
    "NextInstrument", "PrevInstrument", "Compare", "ABCopy", "Undo",
    "Redo", "Randomize", "TransposeNextOctave", "TransposePrevOctave", "TransposeNextSemitone",
    "TransposePrevSemitone", "TransposeReset", "MidiRewind", "MidiPlaylistNext", "MidiRecord",
    "MidiStop", "MidiPause", "MidiPlay", "MidiRecallLast", "MetronomeToggle"};
// Must stay above the last position in the list (24), so that unlisted names such as
// "MidiStepNext" sort after the listed ones. They share this rank, and compare then orders them by
// name.
constexpr int kUnlistedAction = 100;

// A decimal integer read from the start of a text: optional white space and
// sign, then digits up to the first other character; no digits give 0. Values
// beyond an int32 saturate.
int32_t leadingInt(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    // Takes one sign at most: "+-5" stops at the second sign and gives 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t n = 0;
    // The cap is one above INT32_MAX so that -2147483648 can still be reached, and it keeps n * 10
    // far inside an int64. "99999999999" sticks at 2147483648, which the final clamp turns into
    // 2147483647.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) n = std::min<int64_t>(n * 10 + (text[i] - '0'), int64_t(INT32_MAX) + 1);
    if (negative) n = -n;
    return int32_t(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

// Six significant digits in the shortest general form, whatever the locale.
void appendNumber(std::string& out, float value)
{
    char buf[32];
    // The result code needs no check: six digits with sign, point and exponent, as in
    // -1.17549e-38, fit well within 32 bytes. Bounds that differ only beyond the sixth digit give
    // the same text, and so the same digest.
    auto r = std::to_chars(buf, buf + sizeof buf, double(value), std::chars_format::general, 6);
    out.append(buf, r.ptr);
}

// Total order on floats: NaN (which no parsed set holds) after every number.
int compareFloat(float a, float b)
{
    const bool na = std::isnan(a), nb = std::isnan(b);
    // Two NaNs give 0, a single one gives 1 or -1. With plain < a NaN would seem equal to every
    // number, which breaks the ordering std::sort depends on.
    if (na || nb) return int(na) - int(nb);
    return a < b ? -1 : (b < a ? 1 : 0);
}

template <class T>
int compareValue(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int comparePath(const ParamPath& a, const ParamPath& b)
{
    // Lexicographic: the first element that differs decides.
    for (int i = 0; i < ParamPath::kSize; ++i)
        if (int c = compareValue(a.e[size_t(i)], b.e[size_t(i)])) return c;
    return 0;
}

struct ActionPatterns {
    MRegex lowHigh, whole;
    ActionPatterns()
    {
        lowHigh.compile("(.*):(.*)");
        whole.compile("(.*)");
    }
};

ActionPatterns& actionPatterns()
{
    // One pair per thread, compiled on that thread's first use, so threads that parse at the same
    // time share no matcher and need no lock.
    thread_local ActionPatterns p;
    return p;
}

// Feeds the digest with the bytes of the mapping file's fields.
class DigestWriter {
public:
    void u32(uint32_t v)
    {
        // Low byte first whatever the host's byte order, so a set has the same digest on every
        // platform: 3 becomes 03 00 00 00.
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        md5_.update(b, 4);
    }
    void text(const std::string& s)
    {
        // The length goes first so that neighbouring texts cannot run together: "ab" + "c" and "a"
        // + "bc" give different bytes.
        u32(uint32_t(s.size()));
        md5_.update(s.data(), int(s.size()));
    }
    void mapping(const MidiMappingText& t)
    {
        // Stands in the place where read finds a stored mapping's version, of which it accepts at
        // most 1.
        u32(1);
        text(t.midi);
        text(t.action);
    }
    MidiDigest final()
    {
        MidiDigest d{};
        md5_.final(d.data());
        return d;
    }

private:
    Md5 md5_;
};

bool isPath(const ParamPath& p, std::initializer_list<uint16_t> elements) { return p == ParamPath(elements); }

// The normalised value of plain value x of a one-element path.
float normalizedOf(uint16_t row, float x, float fallback)
{
    const ParamInfo* info = ParamPath::info(ParamPath{row});
    // A path without parameter info has no mapping to convert with, so the caller's fallback is
    // used as it is.
    if (!info) return fallback;
    return toNormalizedChecked(*info->mapping, x, true);
}

} // namespace

// ---- Entries ----------------------------------------------------------------------

int mappingActionIndex(const std::string& name)
{
    // Built once, on the first call. The string_view keys point into string literals, which live
    // as long as the program.
    static const std::unordered_map<std::string_view, int> index = [] {
        std::unordered_map<std::string_view, int> m;
        for (int i = 0; i < int(std::size(kActionNames)); ++i) m.emplace(kActionNames[i], i);
        return m;
    }();
    auto it = index.find(name);
    return it == index.end() ? kUnlistedAction : it->second;
}

MidiMappingEntry MidiMappingEntry::setParameter(const ParamPath& path, float low, float high)
{
    MidiMappingEntry e;
    e.action = "SetParameter";
    // The flags must go with the fields: toText and compare pass over a field whose flag is clear.
    e.argFlags = kPath | kLowHigh;
    e.path = path;
    e.low = low;
    e.high = high;
    return e;
}

MidiMappingEntry MidiMappingEntry::named(const std::string& name)
{
    MidiMappingEntry e;
    e.action = name;
    return e;
}

// The order of the fields here is the order parseMappingAction reads them in, so change both
// together. The text also feeds the digest, so a change of format changes the digests. Bounds 0
// and 1 come out as "0:1".
std::string MidiMappingEntry::toText() const
{
    std::string out = "{" + action + "|" + std::to_string(argFlags);
    if (argFlags & kPath) {
        ParamNamePair names;
        ParamPath::names(path, names, false);
        out += "|" + escapeToken(names.shortName);
    }
    if (argFlags & kLowHigh) {
        out += "|";
        appendNumber(out, low);
        out += ":";
        appendNumber(out, high);
    }
    if (argFlags & kText1) out += "|" + escapeToken(text1);
    if (argFlags & kText2) out += "|" + escapeToken(text2);
    if (argFlags & kIntArg) out += "|" + std::to_string(intArg);
    out += "}";
    return out;
}

int MidiMappingEntry::compare(const MidiMappingEntry& a, const MidiMappingEntry& b, bool withRange)
{
    if (int c = compareValue(mappingActionIndex(a.action), mappingActionIndex(b.action))) return c;
    if (int c = a.action.compare(b.action)) return c < 0 ? -1 : 1;
    // Same name: the flags first, so entries that differ only in them still order.
    if (int c = compareValue(a.argFlags, b.argFlags)) return c;
    // The flags are equal from here on, so a's stand for both entries.
    const uint32_t f = a.argFlags;
    if (f & kPath)
        if (int c = comparePath(a.path, b.path)) return c;
    if (f & kText1)
        if (int c = a.text1.compare(b.text1)) return c < 0 ? -1 : 1;
    if (f & kText2)
        if (int c = a.text2.compare(b.text2)) return c < 0 ? -1 : 1;
    if (f & kIntArg)
        if (int c = compareValue(a.intArg, b.intArg)) return c;
    // Without withRange, entries that differ only in their bounds compare equal. The order of
    // mappings passes true, since there the bounds must count.
    if ((f & kLowHigh) && withRange) {
        if (int c = compareFloat(a.low, b.low)) return c;
        if (int c = compareFloat(a.high, b.high)) return c;
    }
    return 0;
}

// Leaves no bare bar in the token, so takeToken can split with a plain search. "a|50%" becomes
// "a%:50%%".
std::string escapeToken(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '%')
            out += "%%";
        else if (c == '|')
            out += "%:";
        else
            out += c;
    }
    return out;
}

std::string unescapeToken(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A per cent sign at the very end has nothing to combine with and is kept.
        if (text[i] != '%' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // Consumes both characters of the pair, so the second sign of "%%" cannot start another
        // escape. A pair other than "%%" and "%:" yields nothing.
        const char next = text[++i];
        if (next == '%')
            out += '%';
        else if (next == ':')
            out += '|';
    }
    return out;
}

// Moves the text before the first bar into token and removes it, with its bar, from text: "a|b"
// gives "a" and leaves "b". Without a bar it takes the rest, so a missing token reads as empty and
// the result is true either way.
bool takeToken(std::string& text, std::string& token)
{
    const size_t bar = text.find('|');
    token += text.substr(0, bar);
    text.erase(0, bar == std::string::npos ? bar : bar + 1);
    // Unescapes the whole token, including what it held before the call, so callers pass an empty
    // one; parseMappingAction clears its token before each reuse.
    token = unescapeToken(token);
    return true;
}

// An entry with an empty action name is the sign of failure, which fromTextPair and read test for.
MidiMappingEntry parseMappingAction(const std::string& text)
{
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return {};
    std::string rest = text.substr(1, text.size() - 2);
    MidiMappingEntry e;
    std::string token;
    takeToken(rest, e.action);
    if (e.action.empty()) return {};
    takeToken(rest, token);
    // Missing flags read as 0, so "{MidiPlay}" is an action without arguments.
    e.argFlags = uint32_t(leadingInt(token));

    ActionPatterns& p = actionPatterns();
    if (e.argFlags & MidiMappingEntry::kPath) {
        token.clear();
        takeToken(rest, token);
        if (!ParamPath::parse(e.path, token) || !ParamPath::hasInfo(e.path) || !ParamPath::isScalar(e.path)) return {};
    }
    if (e.argFlags & MidiMappingEntry::kLowHigh) {
        token.clear();
        takeToken(rest, token);
        // Non-finite bounds would break the mapping order and every range sum.
        if (!p.lowHigh.match(token, e.low, e.high) || !std::isfinite(e.low) || !std::isfinite(e.high)) return {};
    }
    if (e.argFlags & MidiMappingEntry::kText1) takeToken(rest, e.text1);
    if (e.argFlags & MidiMappingEntry::kText2) takeToken(rest, e.text2);
    if (e.argFlags & MidiMappingEntry::kIntArg) {
        token.clear();
        takeToken(rest, token);
        if (!p.whole.match(token, e.intArg)) return {};
    }
    // Set after the arguments are read, so a LoadPreset text without a number still parses, with
    // intArg at its initial value. From then on toText writes the number and compare looks at it.
    if (e.action == "LoadPreset") e.argFlags |= MidiMappingEntry::kIntArg;
    // Anything left over means that the flags and the arguments disagree, so the whole text is
    // refused.
    if (!rest.empty()) return {};
    return e;
}

// ---- Mappings ---------------------------------------------------------------------

MidiMappingText MidiMapping::toText(const MidiMapping& m)
{
    MidiMappingText t;
    t.midi = m.message.displayName();
    // A mapping without a range has one piece, one with a range three: 0 to 63 appends "|0|63".
    // fromTextPair accepts just these two counts.
    if (!m.range.isNone()) t.midi += "|" + std::to_string(m.range.min) + "|" + std::to_string(m.range.max);
    t.action = m.entry.toText();
    return t;
}

// On false, out may be partly filled; read clears it again and mergeTexts discards it.
bool MidiMapping::fromTextPair(MidiMapping& out, const MidiMappingText& text)
{
    out.clear();
    std::vector<std::string> pieces;
    split(text.midi, '|', pieces);
    if (pieces.size() != 1 && pieces.size() != 3) return false;
    out.message = MidiMsg::parse(pieces[0]);
    if (pieces.size() == 3) {
        out.range.min = leadingInt(pieces[1]);
        out.range.max = leadingInt(pieces[2]);
    }
    out.entry = parseMappingAction(text.action);
    return !out.message.isNone() && !out.entry.action.empty();
}

bool MidiMapping::operator<(const MidiMapping& o) const
{
    // Mappings from the sound's texts come before the others.
    if (fromText != o.fromText) return fromText;
    const MidiMsg& a = message;
    const MidiMsg& b = o.message;
    if (int c = compareValue(a.kind, b.kind)) return c < 0;
    if (int c = compareValue(a.number, b.number)) return c < 0;
    if (int c = compareValue(a.channel, b.channel)) return c < 0;
    // Compared as a signed byte, so 255 counts as -1 and sorts before 0.
    if (int c = compareValue(int8_t(a.aux), int8_t(b.aux))) return c < 0;
    if (int c = compareValue(a.bits, b.bits)) return c < 0;
    if (int c = compareValue(a.value, b.value)) return c < 0;
    // For the same message, a mapping with a range sorts before one without.
    if (range.isNone() != o.range.isNone()) return !range.isNone();
    if (int c = compareValue(range.min, o.range.min)) return c < 0;
    if (int c = compareValue(range.max, o.range.max)) return c < 0;
    return MidiMappingEntry::compare(entry, o.entry, true) < 0;
}

// ---- Sets -------------------------------------------------------------------------

void MidiMappingSet::sort()
{
    // Sorting must come before hashing: the digests run over the mappings in sequence, so the same
    // mappings in another order would give another digest.
    std::sort(mappings.begin(), mappings.end());
    rehash();
}

void MidiMappingSet::rehash()
{
    DigestWriter base, text;
    base.u32(3);
    // No channel, -1, goes in as 0xFFFFFFFF. The set's name is not hashed, which is why sameAs
    // compares it separately.
    base.u32(uint32_t(channel));
    base.u32(uint32_t(transpose));
    base.u32(uint32_t(hiResMode));
    texts.clear();
    for (const MidiMapping& m : mappings) {
        MidiMappingText t = MidiMapping::toText(m);
        if (m.fromText) {
            // Must precede the move on the next line, which empties t.
            text.mapping(t);
            texts.push_back(std::move(t));
        } else {
            base.mapping(t);
        }
    }
    baseDigest = base.final();
    textDigest = text.final();
    // Combines the two parts, so a change in one of them alone changes the result, while each
    // part's own digest stays available.
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = uint8_t(baseDigest[i] ^ textDigest[i]);
    hashed = true;
}

bool MidiMappingSet::sameAs(const MidiMappingSet& other) const
{
    // A stale digest could make different sets look equal, so an unhashed set on either side
    // counts as different.
    if (!KELM_CHECK(hashed && other.hashed)) return false;
    return digest == other.digest && name == other.name;
}

// Appends without sorting or hashing; the caller must call sort when it has added its last
// mapping.
void MidiMappingSet::addControllerMapping(int32_t controller, const ParamPath& path)
{
    MidiMapping m;
    m.message = MidiMsg(MidiMsg::Controller, controller, 0, 7, -1);
    m.entry = MidiMappingEntry::setParameter(path, 0.0f, 1.0f);
    mappings.push_back(m);
}

void MidiMappingSet::makeDefault(int which)
{
    *this = MidiMappingSet();
    hashed = false;
    // The full set builds on the minimal one and replaces its name below. Another value of which
    // adds no mappings, but the set is still hashed.
    if (which == kMinimalistic || which == kFullFeatured) {
        name = "Minimalistic";
        // The pedal indexes 3, 2, 1 and 0 are the ones read gives to the older SustP, SostP, HarmP
        // and SoftP paths; keep the two places in step.
        addControllerMapping(64, ParamPath{pid::Pdl, ParamPath::index(3)});
        addControllerMapping(66, ParamPath{pid::Pdl, ParamPath::index(2)});
        addControllerMapping(69, ParamPath{pid::Pdl, ParamPath::index(1)});
        addControllerMapping(67, ParamPath{pid::Pdl, ParamPath::index(0)});
        MidiMapping bend;
        bend.message = MidiMsg::pitchBend(0, -1);
        // Entries hold normalised bounds, so the plain values -200 and 200 are converted. Without
        // parameter info the bend covers the full 0 to 1.
        bend.entry = MidiMappingEntry::setParameter(ParamPath{pid::PBend}, normalizedOf(pid::PBend, -200.0f, 0.0f),
            normalizedOf(pid::PBend, 200.0f, 1.0f));
        mappings.push_back(bend);
    }
    if (which == kFullFeatured) {
        name = "Full-featured";
        MidiMapping volume;
        volume.message = MidiMsg(MidiMsg::Controller, 7, 0, 7, -1);
        // The controller's top position reaches plain value 0, not necessarily the top of the
        // parameter's range.
        volume.entry = MidiMappingEntry::setParameter(ParamPath{pid::Volum}, 0.0f, normalizedOf(pid::Volum, 0.0f, 1.0f));
        mappings.push_back(volume);
        const struct {
            int32_t controller;
            uint16_t row;
        } controllers[] = {
            {93, pid::Unis}, {79, pid::Stretch}, {73, pid::DirSnd}, {72, pid::Imped}, {70, pid::Cutoff},
            {12, pid::QFact}, {13, pid::Length}, {15, pid::Sympa}, {17, pid::Duplex}, {18, pid::Quad},
            {75, pid::HardMed}, {74, pid::HardMin}, {76, pid::HardMax}, {77, pid::Hammer}, {78, pid::Charact},
            {94, pid::SoftLv}, {80, pid::RevDur}, {85, pid::Dyn}, {86, pid::SndC}, {19, pid::Mute}};
        for (const auto& c : controllers) addControllerMapping(c.controller, ParamPath{c.row});
        const struct {
            int command;
            const char* action;
        } transport[] = {{4, "MidiRewind"}, {0, "MidiStop"}, {5, "MidiRecord"}, {8, "MidiPause"}, {1, "MidiPlay"},
            {3, "MidiStepNext"}};
        for (const auto& t : transport) {
            MidiMapping m;
            m.message = MidiMsg(MidiMsg::Mmc, t.command, 0, 0, -1);
            m.entry = MidiMappingEntry::named(t.action);
            mappings.push_back(m);
        }
    }
    sort();
}

void MidiMappingSet::read(Archive& ar, bool withMappings)
{
    ar.enterChunk(kFileTag);
    const uint32_t version = ar.readU32();
    if (ar.failed()) return;
    if (version > kFileVersion) {
        ar.setVersionError();
        return;
    }
    if (version == 0) {
        ar.failCorrupt(kSourceName, 366);
        return;
    }
    // Values are read into locals and stored only at the end, so a failed read leaves the set as
    // it was.
    const int32_t newChannel = ar.readI32();
    // One unsigned comparison admits -1 to 15: -1 wraps to 0 and 15 gives 16, while 16 gives 17
    // and -2 gives 0xFFFFFFFF. The test of failed() keeps an earlier read error from being
    // reported as a bad value.
    if (!ar.failed() && uint32_t(newChannel) + 1u > 16u) ar.failCorrupt(kSourceName, 368);
    const int32_t newTranspose = ar.readI32();
    if (!ar.failed() && (newTranspose < -127 || newTranspose > 127)) ar.failCorrupt(kSourceName, 370);
    // Version 1 files store no mode, so they load with NoHiRes instead of detection.
    int32_t newMode = NoHiRes;
    if (version >= 2) {
        newMode = ar.readI32();
        // The unsigned cast rejects negative values along with those above AutoDetect.
        if (!ar.failed() && uint32_t(newMode) > uint32_t(AutoDetect)) ar.failCorrupt(kSourceName, 374);
    }
    if (ar.failed()) return;

    std::vector<MidiMapping> read;
    if (withMappings) {
        // Each stored mapping holds at least its version and two text lengths.
        ar.readRecords(
            read, [](Archive& a, MidiMapping& m) {
                if (a.readU32() > 1) {
                    a.setVersionError();
                    return;
                }
                MidiMappingText t;
                a.readString(t.midi);
                a.readString(t.action);
                // A mapping that cannot be parsed does not fail the file: it is cleared here and
                // erased after the chunk has been read.
                if (a.failed() || !MidiMapping::fromTextPair(m, t)) m.clear();
            },
            12);
        ar.leaveChunkRead(kFileTag);
        if (ar.failed()) return;
        std::erase_if(read, [](const MidiMapping& m) { return m.message.isNone() || m.entry.action.empty(); });
        // Before version 3 the four pedals had paths of their own; these now become elements of
        // Pdl. p refers to the path being replaced, and the else chain ends at the first match, so
        // a new path is not tested again.
        if (version < 3) {
            for (MidiMapping& m : read) {
                const ParamPath& p = m.entry.path;
                if (isPath(p, {pid::SustP}))
                    m.entry.path = ParamPath{pid::Pdl, ParamPath::index(3)};
                else if (isPath(p, {pid::SostP}))
                    m.entry.path = ParamPath{pid::Pdl, ParamPath::index(2)};
                else if (isPath(p, {pid::HarmP}))
                    m.entry.path = ParamPath{pid::Pdl, ParamPath::index(1)};
                else if (isPath(p, {pid::SoftP}))
                    m.entry.path = ParamPath{pid::Pdl, ParamPath::index(0)};
            }
        }
    }
    channel = newChannel;
    transpose = newTranspose;
    hiResMode = newMode;
    // Without withMappings the present mappings stay and only the settings change.
    if (withMappings) mappings = std::move(read);
    // The digests no longer fit, and the file's mappings may be out of order, so sort must run
    // before sameAs or mergeTexts.
    hashed = false;
}

void MidiMappingSet::mergeTexts(std::vector<MidiMappingText>& soundTexts, const std::vector<MidiMappingText>& previous)
{
    if (!KELM_CHECK(hashed)) return;
    // previous is what soundTexts is measured against: if they are equal, the set wins and its
    // texts are copied out; if not, the edited texts replace the set's text mappings.
    if (soundTexts == previous) {
        // The sound's texts were not edited: they follow the set.
        if (soundTexts != texts) soundTexts = texts;
        return;
    }
    std::erase_if(mappings, [](const MidiMapping& m) { return m.fromText; });
    for (const MidiMappingText& t : soundTexts) {
        MidiMapping m;
        // Texts that do not parse are skipped but stay in soundTexts, which this path leaves
        // alone.
        if (!MidiMapping::fromTextPair(m, t)) continue;
        m.fromText = true;
        mappings.push_back(std::move(m));
    }
    // Also rebuilds texts in sorted order and in toText's form, which may differ from soundTexts.
    // A later call with soundTexts equal to previous copies that form out.
    sort();
}

} // namespace kelm
