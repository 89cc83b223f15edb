/*
 * Writes and reads presets, playlists, bundled files and factory-preset marks as text archives of
 * space-separated tokens and length-prefixed texts. Writer and Reader mirror each other call for
 * call: a class announces its version at its first occurrence, so both must visit classes in the
 * same order. The Reader also takes older layouts, branching on the announced versions. Writing
 * builds the whole text before the stream is touched, and reading fills a fresh object that
 * replaces the caller's once it has parsed. An identity alone can be read from a prefix of the
 * stream, with a retry on the whole when the prefix falls short.
 */
#include "Preset/PresetArchive.h"

#include "PathTools.h"
#include "Preset/PresetRecords.h"

#include <algorithm>
#include <charconv>
#include <ostream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

namespace Norvak {
namespace JuceNorvakLib {

namespace {

// Written as the version of PresetData and PresetDataId, and the highest one accepted for them. A
// field added to either needs a higher number here and a matching version test in the Reader.
constexpr unsigned kCurrentVersion = 7;
constexpr uint64_t kLibraryVersion = 10;
// Accepted on reading only; the Writer puts kLibraryVersion in its header.
constexpr uint64_t kDevelopmentLibraryVersion = 18;
constexpr std::string_view kSignature = "serialization::archive";

// Every class that announces its version once per archive.
enum ClassSlot {
    // The slots index the seen and version arrays and are not written to the archive, so their
    // order is free as long as kClassCount stays last.
    kPresetDataClass,
    kIdClass,
    kIdListClass,
    kIdListListClass,
    kFloatMapClass,
    kTextMapClass,
    kFloatEntryClass,
    kTextEntryClass,
    kTextListClass,
    kPlaylistsClass,
    kPlaylistListClass,
    kPlaylistClass,
    kPresetInfoListClass,
    kPresetInfoClass,
    kFileListClass,
    kFileClass,
    kFactoryModifiedClass,
    kClassCount
};

// Space and the range from tab to carriage return, tested without consulting a locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void RefuseNewerVersion(const char* what, uint64_t version)
{
    if (version > kCurrentVersion)
        throw std::runtime_error(std::string(what) + " version " + std::to_string(version) +
            " is too high. Can't read preset.");
}

// ---------------------------------------------------------------- writing

class Writer {
public:
    // A preset named "Pad" starts "22 serialization::archive 10 0 7 0 7 3 Pad": signature with its
    // length, library version, the preambles of PresetData and PresetDataId, then the name.
    void Header()
    {
        Text(kSignature);
        Unsigned(kLibraryVersion);
    }
    // Writes a tracking flag of 0 and the version at the first object of the class, and nothing
    // for later ones. The Reader keeps the same record, so a call added or moved on one side alone
    // shifts every token after it.
    void Preamble(ClassSlot slot, unsigned version)
    {
        if (seen_[slot])
            return;
        seen_[slot] = true;
        Unsigned(0);
        Unsigned(version);
    }
    void Unsigned(uint64_t v) { Number(v); }
    void Signed(int32_t v) { Number(v); }
    void Bool(bool v) { Unsigned(v ? 1 : 0); }
    void Byte(uint8_t v) { Unsigned(v); }
    void Float(float v)
    {
        char buffer[32];
        // "%.8g" in the classic locale: at most 8 significant digits, shortest form.
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 8);
        // Eight digits, sign, point and exponent fit well within 32 characters, as in
        // "-1.2345678e-38", so the error code needs no test.
        Token(std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer)));
    }
    // The length counts bytes and the bytes follow raw, so spaces and line feeds inside a text
    // need no escaping: "Soft Pad" becomes "8 Soft Pad".
    void Text(std::string_view text)
    {
        Unsigned(text.size());
        // Written for an empty text too. The next token adds its own separator, which leaves two
        // spaces in a row that NumberToken skips.
        out_ += ' ';
        out_ += text;
    }
    void Count(std::size_t count, unsigned itemVersion)
    {
        Unsigned(count);
        Unsigned(itemVersion);
    }

    void Id(const PresetDataId& id)
    {
        Preamble(kIdClass, kCurrentVersion);
        Text(id.name);
        Text(id.pack);
        Signed(id.instrumentId);
        Text(id.soundDesigner);
        Text(id.type);
        Preamble(kTextListClass, 0);
        Count(id.characteristics.size(), 0);
        for (const auto& c : id.characteristics)
            Text(c);
        Bool(id.factory);
        Bool(id.favorite);
        Text(id.comment);
        Unsigned(id.timeLastSave);
        Text(id.instrumentVersion);
        Byte(id.flag0);
        Byte(id.flag1);
        Byte(id.flag2);
        Signed(id.mode);
        Signed(id.instrumentVariation);
        // Unlike the characteristics, this list has no preamble; the Reader expects its count
        // straight after the variation.
        Count(id.extraIds.size(), 0);
        for (int32_t e : id.extraIds)
            Signed(e);
        Text(id.extraText);
        TextMap(id.metadata);
    }
    void IdList(const std::vector<PresetDataId>& ids)
    {
        Preamble(kIdListClass, 0);
        // The item version is written even for an empty list, and again by the first identity's
        // own preamble if none came before.
        Count(ids.size(), kCurrentVersion);
        for (const auto& id : ids)
            Id(id);
    }
    void TextMap(const std::map<std::string, std::string>& map)
    {
        Preamble(kTextMapClass, 0);
        Count(map.size(), 0);
        for (const auto& [key, value] : map) {
            Preamble(kTextEntryClass, 0);
            Text(key);
            Text(value);
        }
    }
    void Preset(const PresetData& preset)
    {
        Preamble(kPresetDataClass, kCurrentVersion);
        Id(preset.id);
        IdList(preset.children);
        Preamble(kIdListListClass, 0);
        Count(preset.groups.size(), 0);
        for (const auto& group : preset.groups)
            IdList(group);
        Preamble(kFloatMapClass, 0);
        Count(preset.values.size(), 0);
        for (const auto& [key, value] : preset.values) {
            Preamble(kFloatEntryClass, 0);
            Text(key);
            Float(value);
        }
        TextMap(preset.dataValues);
    }

    void Playlists(const SPlaylists& lists)
    {
        Preamble(kPlaylistsClass, 1);
        Preamble(kPlaylistListClass, 0);
        Count(lists.playlists.size(), 1);
        for (const auto& list : lists.playlists) {
            Preamble(kPlaylistClass, 1);
            Text(list.name);
            Signed(list.idx);
            Preamble(kPresetInfoListClass, 0);
            Count(list.presets.size(), 1);
            for (const auto& info : list.presets) {
                Preamble(kPresetInfoClass, 1);
                Text(info.path);
                Signed(info.idx);
            }
        }
    }
    void Files(const std::vector<FileToImport>& files)
    {
        Preamble(kFileListClass, 0);
        Count(files.size(), 1);
        for (const auto& file : files) {
            Preamble(kFileClass, 1);
            std::string path = file.path;
            // Paths are stored with forward slashes whatever the platform: "Samples\Kick.wav"
            // becomes "Samples/Kick.wav".
            std::replace(path.begin(), path.end(), '\\', '/');
            // The Reader applies the same test to paths, so one it would refuse is stopped here,
            // before a byte reaches the stream.
            if (!IsValidUtf8(path))
                throw std::range_error("bad conversion");
            Text(path);
            Text(file.content);
        }
    }
    void FactoryModified(const PresetDataFactoryModified& record)
    {
        Preamble(kFactoryModifiedClass, 7);
        Bool(record.favorite);
    }

    std::string Finish()
    {
        // This closing line feed is what DeserializeWholePresetData looks for to tell a complete
        // archive from a shortened one.
        out_ += '\n';
        // Moves the buffer out, so the writer is spent after this call.
        return std::move(out_);
    }

private:
    template <class T>
    void Number(T v)
    {
        // The longest 64-bit number has 20 digits and the longest int32_t 11 characters, so the
        // conversion fits.
        char buffer[24];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
        Token(std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer)));
    }
    void Token(std::string_view token)
    {
        // The separator goes in front of a token, so the archive does not start with a space.
        if (!out_.empty())
            out_ += ' ';
        out_ += token;
    }

    std::string out_;
    bool seen_[kClassCount] = {};
};

// ---------------------------------------------------------------- reading

// The input ran out while only a prefix of it was in memory: read it all and retry.
struct NeedMoreInput {};

// Walks a view of bytes it does not own; the buffer must outlive it. With `complete` false,
// running out of input throws NeedMoreInput instead of reporting damage, and the caller must then
// start over with a new Reader.
class Reader {
public:
    Reader(std::string_view input, bool complete) : in_(input), complete_(complete) {}

    void Header()
    {
        std::string signature;
        Text(signature);
        if (signature != kSignature)
            throw PresetArchiveError("invalid signature");
        library_ = Unsigned();
        // Accepts 0 to 10 and 18, and refuses 11 to 17. The number is kept because Count depends
        // on it.
        if (library_ > kLibraryVersion && library_ != kDevelopmentLibraryVersion)
            throw PresetArchiveError("unsupported version");
    }

    // Answers the class's version on every call, but consumes tokens only at the first. Later
    // objects are read by the version the first one announced.
    uint64_t Preamble(ClassSlot slot)
    {
        if (seen_[slot])
            return version_[slot];
        Unsigned(); // tracking flag
        version_[slot] = Unsigned();
        seen_[slot] = true;
        return version_[slot];
    }

    uint64_t Unsigned() { return Number<uint64_t>(); }
    int32_t Signed() { return Number<int32_t>(); }
    bool Bool()
    {
        // Only 0 and 1 are accepted, so a misaligned read tends to fail here rather than pass as
        // true.
        const uint64_t v = Unsigned();
        if (v > 1)
            StreamError();
        return v == 1;
    }
    uint8_t Byte() { return static_cast<uint8_t>(Unsigned()); }
    float Float() { return Number<float>(); }
    void Text(std::string& text)
    {
        const uint64_t size = Unsigned();
        // Even an empty text needs its separator, so input that ends right after the length is
        // short.
        if (pos_ >= in_.size())
            Short(size == 0 ? "a text" : "a text of " + std::to_string(size) + " characters", 0);
        // Exactly one character is skipped, since further spaces belong to the text itself.
        ++pos_; // the separator
        const std::size_t left = in_.size() - pos_;
        // Compared as 64-bit before any narrowing, so a huge length cannot wrap into a small one.
        if (size > left)
            Short("a text of " + std::to_string(size) + " characters", left);
        text.assign(in_.data() + pos_, static_cast<std::size_t>(size));
        pos_ += static_cast<std::size_t>(size);
    }
    // An element count: every element takes at least two characters of input (a
    // token and its separator), so more than half the rest is refused before
    // anything is allocated for it.
    std::size_t Count()
    {
        const uint64_t count = Unsigned();
        // Archives of library version 3 and below hold the bare count without an item version.
        if (library_ > 3)
            Unsigned(); // item version
        const std::size_t left = in_.size() - pos_;
        // Halving what is left avoids the overflow that doubling the count could cause. With 101
        // characters left, 50 items pass and 51 are refused.
        if (count > left / 2)
            Short("a list of " + std::to_string(count) + " items", left);
        return static_cast<std::size_t>(count);
    }

    void Id(PresetDataId& id)
    {
        const uint64_t w = Preamble(kIdClass);
        RefuseNewerVersion("PresetDataId", w);
        // Version 0 holds just name, sound designer, type and the factory mark. The pack is
        // derived from that mark, and the other fields keep what a fresh identity has.
        if (w == 0) {
            Text(id.name);
            Text(id.soundDesigner);
            Text(id.type);
            id.factory = Bool();
            id.pack = id.factory ? "Factory" : "User";
            return;
        }
        Text(id.name);
        Text(id.pack);
        id.instrumentId = Signed();
        Text(id.soundDesigner);
        Text(id.type);
        Preamble(kTextListClass);
        id.characteristics.clear();
        id.characteristics.resize(Count());
        for (auto& c : id.characteristics)
            Text(c);
        id.factory = Bool();
        id.favorite = Bool();
        Text(id.comment);
        id.timeLastSave = Unsigned();
        Text(id.instrumentVersion);
        // Each test admits the fields that came with that version, in stream order. Version 1 ends
        // before this point, 4 adds the variation, 5 the extra ids and text, and 7 the metadata
        // map.
        if (w >= 2) {
            id.flag0 = Byte();
            id.flag1 = Byte();
            id.flag2 = Byte();
            id.mode = Signed();
        }
        if (w >= 4)
            id.instrumentVariation = Signed();
        if (w >= 5) {
            id.extraIds.clear();
            id.extraIds.resize(Count());
            for (auto& e : id.extraIds)
                e = Signed();
            Text(id.extraText);
        }
        // Version 6 alone stored this number as a field of its own. It moves into the metadata as
        // text, so 5 becomes "5", while 0 leaves no entry.
        if (w == 6) {
            const uint64_t sampleDuration = Unsigned();
            if (sampleDuration != 0)
                id.metadata.emplace("SampleDuration", std::to_string(sampleDuration));
        }
        if (w >= 7)
            TextMap(id.metadata);
    }
    void IdList(std::vector<PresetDataId>& ids)
    {
        Preamble(kIdListClass);
        ids.clear();
        const std::size_t count = Count();
        // Count has already bounded the number by the input left, so a forged count cannot ask for
        // an arbitrary amount of memory.
        ids.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            Id(ids.emplace_back());
    }
    void TextMap(std::map<std::string, std::string>& map)
    {
        Preamble(kTextMapClass);
        map.clear();
        const std::size_t count = Count();
        for (std::size_t i = 0; i < count; ++i) {
            Preamble(kTextEntryClass);
            std::string key, value;
            Text(key);
            Text(value);
            map.emplace(std::move(key), std::move(value)); // the first entry of a key stays
        }
    }

    // The first-format head that came before the identity.
    struct Head {
        // Listed in stream order: flag1 comes before flag0 here, whereas the identity stores flag0
        // first.
        uint8_t flag1 = 0, flag0 = 0, flag2 = 0;
        int32_t mode = 0;
    };
    // Kept apart from Preset so that ReadPresetIdFromArchive can read the head and the identity
    // and stop there.
    uint64_t PresetHead(Head& head)
    {
        const uint64_t v = Preamble(kPresetDataClass);
        RefuseNewerVersion("PresetData", v);
        if (v == 0) {
            head.flag1 = Byte();
            head.flag0 = Byte();
            head.flag2 = Byte();
            head.mode = Signed();
            Bool(); // without meaning
        }
        return v;
    }
    // Must run after Id, which would otherwise be free to overwrite these fields, and only for
    // version 0, where the head was filled.
    static void ApplyHead(const Head& head, PresetDataId& id)
    {
        id.flag1 = head.flag1;
        id.flag0 = head.flag0;
        id.flag2 = head.flag2;
        // Modes of 2 and above fold into 1, so 3 gives 1; 0 and 1 stay as they are.
        id.mode = head.mode >= 2 ? 1 : head.mode;
    }

    void Preset(PresetData& preset)
    {
        Head head;
        const uint64_t v = PresetHead(head);
        Id(preset.id);
        if (v == 0)
            ApplyHead(head, preset.id);
        IdList(preset.children);
        // Groups exist from version 3 on; an older preset goes straight from its children to the
        // values.
        if (v >= 3) {
            Preamble(kIdListListClass);
            preset.groups.clear();
            const std::size_t count = Count();
            preset.groups.reserve(count);
            for (std::size_t i = 0; i < count; ++i)
                IdList(preset.groups.emplace_back());
        }
        Preamble(kFloatMapClass);
        preset.values.clear();
        const std::size_t count = Count();
        for (std::size_t i = 0; i < count; ++i) {
            Preamble(kFloatEntryClass);
            std::string key;
            Text(key);
            const float value = Float();
            // A repeated key is still consumed, but its first value stays.
            preset.values.emplace(std::move(key), value);
        }
        TextMap(preset.dataValues);
        // Needs both maps read, since it moves entries from dataValues into values.
        if (v == 0)
            ConvertFirstFormatValues(preset);
    }

    void Playlists(SPlaylists& lists)
    {
        Preamble(kPlaylistsClass);
        Preamble(kPlaylistListClass);
        const std::size_t count = Count();
        for (std::size_t i = 0; i < count; ++i) {
            // Appends without clearing, which relies on ReadArchive handing over a fresh object.
            SPlaylistInfo& list = lists.playlists.emplace_back();
            Preamble(kPlaylistClass);
            Text(list.name);
            list.idx = Signed();
            Preamble(kPresetInfoListClass);
            const std::size_t presets = Count();
            for (std::size_t j = 0; j < presets; ++j) {
                SPresetInfo& info = list.presets.emplace_back();
                Preamble(kPresetInfoClass);
                Text(info.path);
                info.idx = Signed();
            }
        }
    }
    void Files(std::vector<FileToImport>& files)
    {
        Preamble(kFileListClass);
        const std::size_t count = Count();
        for (std::size_t i = 0; i < count; ++i) {
            FileToImport& file = files.emplace_back();
            Preamble(kFileClass);
            Text(file.path);
            // Checked as soon as it is read; the exception leaves the caller's list as it was,
            // because the entries go to a temporary one.
            if (!IsValidUtf8(file.path))
                throw std::range_error("bad conversion");
            Text(file.content);
        }
    }
    void FactoryModified(PresetDataFactoryModified& record)
    {
        Preamble(kFactoryModifiedClass);
        record.favorite = Bool();
    }

    // The position just after the last item read, which leaves the closing line feed unconsumed.
    std::size_t Consumed() const { return pos_; }

private:
    // The first format kept numbers as texts: those that start with a number become
    // values; the rest stay data values.
    static void ConvertFirstFormatValues(PresetData& preset)
    {
        for (auto it = preset.dataValues.begin(); it != preset.dataValues.end();) {
            std::string_view text = it->second;
            // std::from_chars accepts neither leading white space nor a plus sign, so both are
            // stripped by hand.
            while (!text.empty() && IsSpace(text.front()))
                text.remove_prefix(1);
            if (!text.empty() && text.front() == '+')
                text.remove_prefix(1);
            float v = 0.0f;
            const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
            // A numeric start is enough, so "0.5 dB" gives 0.5 and "Stage" stays a text. A number
            // beyond the range of float, such as "1e99", stays a text too.
            if (r.ec == std::errc() && r.ptr != text.data()) {
                // Assignment lets the converted number replace a value of the same key from the
                // float map. The key is used before the erase below destroys it.
                preset.values[it->first] = v;
                it = preset.dataValues.erase(it);
            } else {
                ++it;
            }
        }
    }

    // One whole token as a number of type T; anything else is a stream error.
    template <class T>
    T Number()
    {
        const std::string_view digits = NumberToken();
        T v{};
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // The token must be used up, so "7x" is refused, as is a minus sign for an unsigned type
        // or a number out of range.
        if (r.ec != std::errc() || r.ptr != digits.data() + digits.size())
            StreamError();
        return v;
    }

    std::string_view NumberToken()
    {
        while (pos_ < in_.size() && IsSpace(in_[pos_]))
            ++pos_;
        const std::size_t start = pos_;
        while (pos_ < in_.size() && !IsSpace(in_[pos_]))
            ++pos_;
        // No token was left: the input ended, possibly after trailing spaces.
        if (start == pos_)
            StreamError();
        return in_.substr(start, pos_ - start);
    }
    [[noreturn]] void StreamError()
    {
        // A failure at the very end of a prefix may just be a token cut in two, so the whole input
        // is asked for. A failure earlier in the prefix is a real error.
        if (!complete_ && pos_ >= in_.size())
            throw NeedMoreInput{};
        throw PresetArchiveError("input stream error");
    }
    [[noreturn]] void Short(const std::string& what, std::size_t left)
    {
        // On a prefix, a length that is merely wrong looks the same as one reaching past it; the
        // retry on the whole input decides.
        if (!complete_)
            throw NeedMoreInput{};
        throw std::runtime_error("Damaged preset: " + what + " with " + std::to_string(left) +
            " characters left. Can't read preset.");
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    bool complete_;
    uint64_t library_ = kLibraryVersion;
    bool seen_[kClassCount] = {};
    uint64_t version_[kClassCount] = {};
};

// Reads up to `limit` bytes of the stream; sets `complete` when the stream ended
// before the limit. Refuses an archive beyond the size cap.
std::string ReadSome(std::istream& stream, std::size_t limit, bool& complete)
{
    std::string bytes;
    char chunk[16384];
    complete = false;
    while (bytes.size() < limit) {
        const std::size_t want = std::min(sizeof chunk, limit - bytes.size());
        stream.read(chunk, static_cast<std::streamsize>(want));
        bytes.append(chunk, static_cast<std::size_t>(stream.gcount()));
        // A short read means the stream ended or failed, so there is nothing further to fetch.
        if (static_cast<std::size_t>(stream.gcount()) < want) {
            complete = true;
            break;
        }
    }
    // The stream may end exactly at the limit, which the loop cannot notice. Without this look
    // ahead, an archive of just the permitted size would count as too large.
    if (!complete && stream.peek() == std::char_traits<char>::eof())
        complete = true;
    // Drops the end and fail marks so that a later read or seek works, but keeps a real device
    // error.
    stream.clear(stream.rdstate() & std::ios::badbit);
    return bytes;
}

std::string ReadWhole(std::istream& stream)
{
    bool complete = false;
    std::string bytes = ReadSome(stream, kMaxPresetArchiveBytes, complete);
    if (!complete)
        throw PresetArchiveError("archive too large");
    return bytes;
}

// Puts the stream back just after what the reader consumed, when it can seek.
void Rewind(std::istream& stream, std::streampos start, std::size_t consumed)
{
    // A stream that cannot tell its position gave -1; it is left where reading stopped.
    if (start != std::streampos(-1))
        stream.seekg(start + std::streamoff(consumed));
}

// One archive whose top-level object `body` writes.
template <class Body>
void WriteArchive(std::ostream& stream, Body&& body)
{
    Writer writer;
    writer.Header();
    // If the body throws, the stream has received nothing, since the text is still in the writer.
    body(writer);
    const std::string text = writer.Finish();
    // The flush brings out a buffered write error here, where it can still be reported.
    if (!stream.write(text.data(), static_cast<std::streamsize>(text.size())) || !stream.flush())
        throw PresetArchiveError("output stream error");
}

// Reads one archive from the start of `bytes` into a fresh T and moves it into
// `target` once all of it read. Answers the bytes consumed.
template <class T, class Body>
std::size_t ReadArchive(T& target, std::string_view bytes, Body&& body)
{
    // Given as complete, so NeedMoreInput cannot arise and running short is reported as damage.
    Reader reader(bytes, true);
    T loaded{};
    reader.Header();
    body(reader, loaded);
    target = std::move(loaded);
    return reader.Consumed();
}

} // namespace

void SerializePresetData(std::ostream& stream, const PresetData& preset)
{
    WriteArchive(stream, [&](Writer& w) { w.Preset(preset); });
}

std::size_t DeserializePresetDataFromBytes(PresetData& preset, std::string_view bytes)
{
    if (bytes.size() > kMaxPresetArchiveBytes)
        throw PresetArchiveError("archive too large");
    return ReadArchive(preset, bytes, [](Reader& r, PresetData& p) { r.Preset(p); });
}

void DeserializeWholePresetData(PresetData& preset, std::string_view bytes)
{
    // A local preset takes the result, so the caller's stays untouched if the checks on the ending
    // fail.
    PresetData read;
    const std::size_t consumed = DeserializePresetDataFromBytes(read, bytes);
    // With 500 bytes, 499 must be consumed and the last must be the line feed. An ending turned
    // into carriage return and line feed fails here as well.
    if (consumed >= bytes.size() || bytes[consumed] != '\n')
        throw PresetArchiveError("archive cut short: its closing line feed is missing");
    if (consumed + 1 != bytes.size())
        throw PresetArchiveError("bytes after the archive");
    preset = std::move(read);
}

void SerializePlaylists(std::ostream& stream, const SPlaylists& playlists)
{
    WriteArchive(stream, [&](Writer& w) { w.Playlists(playlists); });
}

void DeserializePlaylists(SPlaylists& playlists, std::istream& stream)
{
    // Reads the stream to its end and does not put it back, unlike DeserializePresetData.
    const std::string bytes = ReadWhole(stream);
    ReadArchive(playlists, bytes, [](Reader& r, SPlaylists& p) { r.Playlists(p); });
}

void SerializeFilesToImport(std::ostream& stream, const std::vector<FileToImport>& files)
{
    WriteArchive(stream, [&](Writer& w) { w.Files(files); });
}

void DeserializeFilesToImport(std::vector<FileToImport>& files, std::string_view bytes)
{
    ReadArchive(files, bytes, [](Reader& r, std::vector<FileToImport>& f) { r.Files(f); });
}

void SerializeFactoryModified(std::ostream& stream, const PresetDataFactoryModified& record)
{
    WriteArchive(stream, [&](Writer& w) { w.FactoryModified(record); });
}

void DeserializeFactoryModified(PresetDataFactoryModified& record, std::istream& stream)
{
    const std::string bytes = ReadWhole(stream);
    ReadArchive(record, bytes, [](Reader& r, PresetDataFactoryModified& m) { r.FactoryModified(m); });
}

void DeserializePresetData(PresetData& preset, std::istream& stream)
{
    const std::streampos start = stream.tellg();
    const std::string bytes = ReadWhole(stream);
    const std::size_t consumed = DeserializePresetDataFromBytes(preset, bytes);
    // Leaves a seekable stream at the closing line feed. The next read skips it as white space, so
    // archives can follow one another in a stream.
    Rewind(stream, start, consumed);
}

void ReadPresetIdFromArchive(std::istream& stream, PresetDataId& id)
{
    // An identity is small: a prefix of the file nearly always holds it.
    const std::streampos start = stream.tellg();
    bool complete = false;
    // Reads at most 65536 bytes, which spares loading a whole preset when just its identity is
    // wanted.
    std::string bytes = ReadSome(stream, 64 * 1024, complete);
    for (;;) {
        try {
            // Each try parses from the beginning with a new Reader, because the first one's view
            // and progress are useless once the buffer grows.
            Reader reader(bytes, complete);
            PresetDataId loaded;
            Reader::Head head;
            reader.Header();
            const uint64_t v = reader.PresetHead(head);
            // Parsing stops here, so the children, values and texts are not checked.
            reader.Id(loaded);
            if (v == 0)
                Reader::ApplyHead(head, loaded);
            // Counts from the saved start, so the place is right whether one or two reads filled
            // the buffer.
            Rewind(stream, start, reader.Consumed());
            id = std::move(loaded);
            return;
        } catch (const NeedMoreInput&) {
            // Continues where the prefix ended, which works because ReadSome cleared the stream's
            // end mark.
            bytes += ReadWhole(stream);
            // The rest was capped on its own, so the sum with the prefix needs its own test.
            if (bytes.size() > kMaxPresetArchiveBytes)
                throw PresetArchiveError("archive too large");
            // With the input complete the Reader no longer throws NeedMoreInput, so there is at
            // most a second pass.
            complete = true;
        }
    }
}

// Tells whether the bytes parse as a preset and discards the result. Bytes after the archive do
// not matter, and empty input answers false.
bool ParsePresetArchiveBytes(const uint8_t* data, std::size_t size)
{
    if (size > kMaxPresetArchiveBytes)
        return false;
    try {
        // Must be marked complete: NeedMoreInput is not a std::exception and would escape the
        // handler below.
        Reader reader(std::string_view(reinterpret_cast<const char*>(data), size), true);
        PresetData preset;
        reader.Header();
        reader.Preset(preset);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace JuceNorvakLib
} // namespace Norvak
