// The description reader of kelm-bank (the format is given in main.cpp).
#include "kelm-bank/description.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bas/ustream.h"
#include "dsp/wav_io.h"
#include "eng/params/instrument_roles.h"
#include "eng/presets/presets.h"
#include "eng/storage/archive.h"
#include "eng/storage/instrument_bank.h"
#include "eng/storage/instrument_data_io.h"

using namespace kelm;
namespace fs = std::filesystem;

namespace kelm::bank_tool {

// Throws, so control never comes back from here. Code after a check may rely on that check having
// passed, and functions such as require and parseInteger can end with this call instead of a
// return value.
void refuse(const std::string& text) { throw Problem{text}; }

namespace {

// Keeps keys in the order they were written and allows repeats, which is why the values are a
// vector of pairs and not a map: lines such as "item" or "comb" may occur many times in one
// section.
struct Section {
    std::string kind;
    int line = 0;
    std::vector<std::pair<std::string, std::string>> values;
    // Runs parallel to values: index i here belongs to values[i]. Whatever adds to one must add to
    // the other, or readInstrument reports the wrong line.
    std::vector<int> valueLines; // the line of each value

    // The first line with the key wins. The fallback stands in for a missing key only: "number ="
    // gives an empty string, which parseInteger then refuses, and not the default "0".
    std::string get(const std::string& key, const std::string& fallback = "") const
    {
        for (const auto& [k, v] : values)
            if (k == key)
                return v;
        return fallback;
    }
    // Checks that the key is present, not that it has text: "name =" passes and returns an empty
    // string.
    std::string require(const std::string& key) const
    {
        for (const auto& [k, v] : values)
            if (k == key)
                return v;
        refuse("[" + kind + "] at line " + std::to_string(line) + " needs \"" + key + "\"");
    }
    std::vector<std::string> all(const std::string& key) const
    {
        std::vector<std::string> out;
        for (const auto& [k, v] : values)
            if (k == key)
                out.push_back(v);
        return out;
    }
};

std::string trim(const std::string& s)
{
    // The '\r' belongs to the set because readDescription opens the file in binary mode, so lines
    // ending in CR LF still carry it after getline.
    const size_t a = s.find_first_not_of(" \t\r");
    // A blank string has to leave here, since substr with a start of npos would throw
    // std::out_of_range.
    if (a == std::string::npos)
        return "";
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// The line without its comment: a '#' at the start or after blank space ends
// it, "\#" is a '#'.
std::string withoutComment(const std::string& line)
{
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Tested before the comment rule, and the extra ++i steps over the '#', so the escaped
        // sign is not looked at again. A backslash before another character is copied as it is.
        // "a#b" stays whole, "a #b" becomes "a " and "a \#b" becomes "a #b".
        if (c == '\\' && i + 1 < line.size() && line[i + 1] == '#') {
            out += '#';
            ++i;
        } else if (c == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            break;
        } else {
            out += c;
        }
    }
    return out;
}

// Splits the text into sections in file order without judging keys; the readers of the single
// sections do that. The order matters later, because a preset can refer only to an instrument
// above it.
std::vector<Section> parseDescription(const std::string& text)
{
    static const std::vector<std::string> kinds = {"bank", "instrument", "samples", "reverb", "preset", "blob"};
    std::vector<Section> sections;
    std::istringstream in(text);
    std::string raw;
    // The count rises in the loop header, so blank and comment lines that take the continue are
    // counted too and messages give the line as an editor shows it.
    for (int line = 1; std::getline(in, raw); ++line) {
        const std::string s = trim(withoutComment(raw));
        if (s.empty())
            continue;
        // Comes before the search for '=', so a line that starts with '[' and ends with ']' is a
        // heading even if it holds an equals sign. The kind is compared as written: "[ bank ]" is
        // refused because its inner spaces are kept.
        if (s.front() == '[' && s.back() == ']') {
            const std::string kind = s.substr(1, s.size() - 2);
            if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
                refuse("line " + std::to_string(line) + ": unknown section [" + kind + "]");
            sections.push_back({kind, line, {}});
            continue;
        }
        // Only the first '=' separates, so a value may hold more of them: "title = a=b" gives the
        // key "title" and the value "a=b".
        const size_t eq = s.find('=');
        if (eq == std::string::npos || sections.empty())
            refuse("line " + std::to_string(line) + ": expected \"key = value\" inside a section");
        sections.back().values.emplace_back(trim(s.substr(0, eq)), trim(s.substr(eq + 1)));
        sections.back().valueLines.push_back(line);
    }
    return sections;
}

long parseInteger(const std::string& text, const std::string& what)
{
    try {
        size_t used = 0;
        // Base 0 lets the prefix choose the notation: "16" and "0x10" are both 16, while "010" is
        // octal and gives 8. The comparison of used with the length refuses trailing text such as
        // "12a"; the exceptions stol throws for no digits or overflow are swallowed so that they
        // end in the same refusal below.
        const long v = std::stol(text, &used, 0);
        if (used == text.size())
            return v;
    } catch (...) {
    }
    refuse(what + ": \"" + text + "\" is not a number");
}

float parseFloat(const std::string& text, const std::string& what)
{
    std::istringstream in(text);
    // The classic locale keeps '.' as the decimal point whatever the global locale is.
    in.imbue(std::locale::classic());
    float v = 0;
    // Reading must run to the end of the text: "1.5" does, while "1.5x" or "1.5 " leaves a
    // character behind, so eof is not set and the text is refused. Callers can rely on a finite
    // result.
    if (!(in >> v) || !in.eof() || !std::isfinite(v))
        refuse(what + ": \"" + text + "\" is not a number");
    return v;
}

// Files named by the description: relative, and inside its folder once links
// are resolved.
class Folder {
public:
    // The root is made canonical once, so that resolve compares two paths in the same form; a root
    // still holding links or ".." would not match the front of a resolved file path.
    explicit Folder(const fs::path& root) : root_(fs::weakly_canonical(root)) {}

    fs::path resolve(const std::string& name) const
    {
        const fs::path rel(name);
        if (name.empty() || rel.is_absolute())
            refuse("\"" + name + "\": files must be named relative to the description");
        // Resolves links and ".." before the comparison, so the check sees where the name really
        // leads. A name with ".." is fine as long as it ends up inside the folder.
        const fs::path full = fs::weakly_canonical(root_ / rel);
        // Compares whole path components, not characters. With the root /a/bank, the name
        // "../bank2/x" becomes /a/bank2/x; "bank" and "bank2" differ, so end stops before the end
        // of the root and the name is refused.
        const auto [end, _] = std::mismatch(root_.begin(), root_.end(), full.begin(), full.end());
        if (end != root_.end())
            refuse("\"" + name + "\" lies outside the description's folder");
        return full;
    }

    // A file of exactly limit bytes is accepted. The default is 512 * 2^20 = 536870912 bytes;
    // presets and blobs pass smaller limits of their own.
    std::vector<uint8_t> read(const std::string& name, size_t limit = 512u << 20) const
    {
        const fs::path path = resolve(name);
        std::ifstream f(path, std::ios::binary);
        if (!f)
            refuse("cannot open \"" + name + "\"");
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (bytes.size() > limit)
            refuse("\"" + name + "\" is too large");
        return bytes;
    }

private:
    fs::path root_;
};

// ---- Sample items ----------------------------------------------------------------

FLAC__StreamEncoderWriteStatus collectFlac(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
    uint32_t, uint32_t, void* client)
{
    // The client pointer is the local vector out in encodeFlac. It must stay alive until finish
    // has returned, because finish still delivers the last frames through this callback.
    auto* out = static_cast<std::vector<uint8_t>*>(client);
    out->insert(out->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// 16-bit FLAC of interleaved float samples (full scale 1.0 = 32768).
std::vector<uint8_t> encodeFlac(const float* samples, uint32_t channels, uint32_t frames, uint32_t rate)
{
    std::vector<uint8_t> out;
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    if (!encoder)
        refuse("cannot create a FLAC encoder");
    FLAC__stream_encoder_set_channels(encoder, channels);
    FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
    FLAC__stream_encoder_set_sample_rate(encoder, rate);
    FLAC__stream_encoder_set_compression_level(encoder, 5);
    // No seek callback is given below, so the encoder cannot go back and fill in the stream header
    // at the end. The length written there is this number, which is therefore the exact frame
    // count.
    FLAC__stream_encoder_set_total_samples_estimate(encoder, frames);
    bool ok = FLAC__stream_encoder_init_stream(encoder, collectFlac, nullptr, nullptr, nullptr, &out) ==
        FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    std::vector<FLAC__int32> block;
    constexpr uint32_t kBlockFrames = 4096;
    // Feeds blocks of at most 4096 frames: 10000 frames go in as 4096, 4096 and 1808.
    // readSampleItem limits frames to 0x7fffffff, so f cannot wrap when the step is added.
    for (uint32_t f = 0; ok && f < frames; f += kBlockFrames) {
        const uint32_t n = std::min(kBlockFrames, frames - f);
        block.resize(size_t(n) * channels);
        for (size_t i = 0; i < block.size(); ++i) {
            const double v = std::round(double(samples[size_t(f) * channels + i]) * 32768.0);
            // The clamp is needed at the positive end: 1.0 scales to 32768, one above the largest
            // 16-bit value, and becomes 32767. -1.0 gives -32768, which fits, and 0.5 gives 16384.
            block[i] = FLAC__int32(std::clamp(v, -32768.0, 32767.0));
        }
        ok = FLAC__stream_encoder_process_interleaved(encoder, block.data(), n);
    }
    // finish stands on the left of && so that it runs even after a failed block, while an earlier
    // failure still counts. The encoder is deleted before ok is tested, because refuse throws and
    // would leave it allocated.
    ok = FLAC__stream_encoder_finish(encoder) && ok;
    FLAC__stream_encoder_delete(encoder);
    if (!ok)
        refuse("FLAC encoding failed");
    return out;
}

// Splits the item at blank space, so a file name cannot contain any. Either way the item ends up
// holding 16-bit FLAC: a FLAC file is taken over byte for byte, other audio is decoded and encoded
// anew. "0 60 c4.wav 0.5" is kind 0, id 60 and gain 0.5.
BankSampleItem readSampleItem(const Folder& folder, const std::string& spec)
{
    std::istringstream in(spec);
    std::string kind, id, file, gain;
    in >> kind >> id >> file >> gain;
    if (file.empty())
        refuse("item \"" + spec + "\": expected KIND ID FILE [GAIN]");
    BankSampleItem item;
    item.kind = int32_t(parseInteger(kind, "item kind"));
    item.id = int32_t(parseInteger(id, "item id"));
    item.gain = gain.empty() ? 1.0f : parseFloat(gain, "item gain");

    const fs::path path = folder.resolve(file);
    FLAC__StreamMetadata info;
    // Fails for a file without FLAC stream information, which is how WAV and AIFF files reach the
    // second half of the function. A FLAC file that fails the checks inside is refused and not
    // tried as another format.
    if (FLAC__metadata_get_streaminfo(path.c_str(), &info)) {
        const auto& si = info.data.stream_info;
        // A total of 0 is how FLAC marks an unknown length, and the item needs a real frame count.
        if (si.bits_per_sample != 16 || si.total_samples == 0 || si.total_samples > 0x7fffffff)
            refuse("\"" + file + "\": FLAC items must be 16-bit with a known length");
        item.channels = si.channels;
        item.rate = si.sample_rate;
        item.frames = uint32_t(si.total_samples);
        item.data = folder.read(file);
        return item;
    }

    CFileUStream stream;
    if (!stream.open(path.string(), "rb"))
        refuse("cannot open \"" + file + "\"");
    WavIo::SoundFormat format;
    SimdVector samples;
    // The order of the two calls matters: the first fills format, which the second needs to read
    // the samples, and || skips the second if the first fails.
    if (WavIo::readAudioFile(format, stream) != WavIo::kHeaderRead ||
        WavIo::readFromStream(stream, format, samples) != WavIo::kSamplesRead)
        refuse("\"" + file + "\" is neither 16-bit FLAC nor a readable WAV or AIFF file: " + stream.errorText());
    if (format.frames == 0 || format.frames > 0x7fffffff || format.channels == 0)
        refuse("\"" + file + "\" holds no samples");
    item.channels = format.channels;
    item.rate = format.rate;
    item.frames = uint32_t(format.frames);
    item.data = encodeFlac(samples.data, item.channels, item.frames, item.rate);
    return item;
}

// ---- Sections --------------------------------------------------------------------

void readInstrument(const Folder& folder, const Section& s, BankContents& bank)
{
    BankInstrumentEntry entry;
    entry.entryName = s.require("entry");
    entry.sampleSetName = s.require("samples");
    // A record supplies the complete instrument data, so family, name and display are consulted
    // only when there is none. The entry and sample set names come from the description in both
    // cases.
    const std::string record = s.get("record");
    if (!record.empty()) {
        const std::vector<uint8_t> bytes = folder.read(record);
        MemUStream stream(bytes.data(), bytes.size());
        Archive ar(&stream, true);
        serialize(ar, entry.data);
        if (ar.failed())
            refuse("\"" + record + "\": " + ar.errorText());
    } else {
        entry.data = newBankInstrument();
        entry.data.info.familyKey = s.get("family", entry.entryName);
        entry.data.info.name = s.get("name");
        entry.data.info.displayName = s.get("display", entry.entryName);
    }
    // Every other line writes a model role over the record or the new instrument.
    static const std::vector<std::string> own = {"entry", "samples", "record", "family", "name", "display"};
    // Goes by index because the line number for a message comes from valueLines[i]. Roles are
    // applied in the order they were written, after the record or the new instrument is in place,
    // since they write over it.
    for (size_t i = 0; i < s.values.size(); ++i) {
        const auto& [key, value] = s.values[i];
        if (std::find(own.begin(), own.end(), key) != own.end())
            continue;
        std::string error;
        if (!setInstrumentRole(entry.data, key, value, error))
            refuse("line " + std::to_string(s.valueLines[i]) + ": [instrument] \"" + entry.entryName + "\": " + error);
    }
    bank.instruments.push_back(std::move(entry));
}

// The keys with a fixed meaning in a preset section. readPreset treats anything else as a user
// value, so a new fixed key must be added here or it is refused as unknown.
const std::set<std::string> presetKeys = {"name", "type", "copyright", "banktext", "attachment", "settings", "instrument"};

// The user values a description may set on a preset's sound: the values that
// make the instrument play as authored.
float* userScalar(AllUserParams& u, const std::string& name)
{
    // Built anew on each call because the pointers lead into the u passed in; the result is valid
    // only as long as that object. A null result is no error here: readPreset goes on to try the
    // other kinds of value.
    const std::pair<const char*, float*> list[] = {
        {"condition", &u.condition},
        {"character", &u.character},
        {"octaveStretching", &u.octaveStretching},
        {"unison", &u.unison},
        {"unisonBalance", &u.unisonBalance},
        {"directSound", &u.directSound},
        {"impedance", &u.impedance},
        {"cutoffFreq", &u.cutoffFreq},
        {"qFactor", &u.qFactor},
        {"sympatheticResonance", &u.sympatheticResonance},
        {"duplexScaleResonance", &u.duplexScaleResonance},
        {"stringLength", &u.stringLength},
        {"lastDamper", &u.lastDamper},
        {"dampingDuration", &u.dampingDuration},
        {"volume", &u.volume},
        {"dynamics", &u.dynamics},
        {"hammer.hammerNoise", &u.hammer.hammerNoise},
        {"hammer.hardnessPiano", &u.hammer.hardnessPiano},
        {"hammer.hardnessMezzo", &u.hammer.hardnessMezzo},
        {"hammer.hardnessForte", &u.hammer.hardnessForte},
        {"pedalNoise", &u.pedalNoise},
        {"keyReleaseNoise", &u.keyReleaseNoise},
        {"damperNoise", &u.damperNoise},
    };
    for (const auto& [n, v] : list)
        if (name == n)
            return v;
    return nullptr;
}

InterpolatedData* userCurve(AllUserParams& u, const std::string& name)
{
    // Works like userScalar, for values that vary over a range. Names are matched exactly,
    // including the "hammer." prefix.
    const std::pair<const char*, InterpolatedData*> list[] = {
        {"detune", &u.detune},
        {"characterFine", &u.characterFine},
        {"unisonFine", &u.unisonFine},
        {"impedanceFine", &u.impedanceFine},
        {"cutoffFreqFine", &u.cutoffFreqFine},
        {"qFactorFine", &u.qFactorFine},
        {"sympatheticResonanceFine", &u.sympatheticResonanceFine},
        {"duplexScaleFine", &u.duplexScaleFine},
        {"stringLengthFine", &u.stringLengthFine},
        {"dampingDurationFine", &u.dampingDurationFine},
        {"hammer.hardnessPianoFine", &u.hammer.hardnessPianoFine},
        {"hammer.hardnessMezzoFine", &u.hammer.hardnessMezzoFine},
        {"hammer.hardnessForteFine", &u.hammer.hardnessForteFine},
    };
    for (const auto& [n, c] : list)
        if (name == n)
            return c;
    return nullptr;
}

// The rest of `points` as a curve through points "x:v" separated by spaces, x
// increasing.
void readPointCurve(std::istream& points, InterpolatedData& curve, const std::string& what)
{
    std::vector<float> xs, vs;
    std::string point;
    // Starts wherever the stream stands, which lets readSynthesis take the time off the front of a
    // line first. "100:-3 2000:-9" gives xs {100, 2000} and vs {-3, -9}.
    while (points >> point) {
        const std::size_t colon = point.find(':');
        if (colon == std::string::npos)
            refuse(what + ": \"" + point + "\" is not a point x:v");
        xs.push_back(parseFloat(point.substr(0, colon), what));
        vs.push_back(parseFloat(point.substr(colon + 1), what));
        // Equal positions are refused as well: 100 followed by 100 fails because the comparison is
        // strict.
        if (xs.size() > 1 && !(xs.back() > xs[xs.size() - 2]))
            refuse(what + ": the points' positions must increase");
    }
    if (!curve.setPoints(xs, vs, false))
        refuse(what + ": the engine refused the curve");
}

// A user curve's value: one number (the same on every key) or points "x:v".
void setUserCurve(InterpolatedData& curve, const std::string& value, const std::string& what)
{
    // The colon alone decides the form: "0.5" becomes a constant, "21:0 108:0.5" a curve of two
    // points.
    if (value.find(':') == std::string::npos) {
        curve.setConstant(parseFloat(value, what));
        return;
    }
    std::istringstream points(value);
    readPointCurve(points, curve, what);
}

void readPreset(const Folder& folder, const Section& s, BankContents& bank)
{
    BankPresetEntry p;
    p.name = s.require("name");
    p.partType = uint32_t(parseInteger(s.get("type", "0"), "preset type"));
    p.copyright = s.get("copyright");
    p.bankText = s.get("banktext");
    if (!s.get("attachment").empty())
        p.attachment = folder.read(s.get("attachment"), 1000000);

    const std::string settings = s.get("settings"), instrument = s.get("instrument");
    // Both sides are equal when both keys are given or both are missing, and these are the two
    // cases to refuse. With only settings given the test is true == false and the preset goes on.
    if (!settings.empty() == !instrument.empty())
        refuse("preset \"" + p.name + "\": give exactly one of settings and instrument");
    if (!settings.empty()) {
        // User values are applied only in the instrument branch. Refusing them here keeps such a
        // line from being dropped silently beside a settings file.
        for (const auto& [key, value] : s.values)
            if (!presetKeys.count(key))
                refuse("preset \"" + p.name + "\": \"" + key + "\" goes with instrument, not with settings");
        // The limit leaves room for the FXP header on top of the largest engine state, since the
        // file may come in either form; the test of its first bytes below picks the reader.
        const std::vector<uint8_t> bytes = folder.read(settings, kMaxEngineStateBytes + kFxpHeaderBytes);
        Preset read;
        std::string error;
        bool ok;
        if (hasFxpChunkHeader(bytes.data(), bytes.size())) {
            MemUStream stream(bytes.data(), bytes.size());
            read.setFile(FsPath(folder.resolve(settings).string(), true));
            ok = read.readFxp(stream, error);
        } else {
            ok = readSettingsStream(read, bytes.data(), bytes.size(), true, error);
        }
        if (!ok)
            refuse("\"" + settings + "\": " + error);
        p.settings = read.params;
    } else {
        const BankInstrumentEntry* found = nullptr;
        // Searches only the instruments read so far, so the instrument's section must stand above
        // the preset's. There is no break: if two entries share a name, the later one is used.
        for (const BankInstrumentEntry& i : bank.instruments)
            if (i.entryName == instrument)
                found = &i;
        if (!found)
            refuse("preset \"" + p.name + "\": no instrument \"" + instrument + "\" above it");
        p.settings.flags = 0;
        p.settings.instrumentKey = found->data.info.key();
        for (const auto& [key, value] : s.values) {
            if (presetKeys.count(key))
                continue;
            // The value kinds are tried in turn: plain number, the integer switch, then curve. A
            // name found in none of them is refused, so a misspelt key cannot pass unnoticed.
            if (float* v = userScalar(p.settings, key))
                *v = parseFloat(value, "preset \"" + p.name + "\": " + key);
            else if (key == "actionNoisesOn")
                p.settings.actionNoisesOn = int32_t(parseInteger(value, "preset \"" + p.name + "\": " + key));
            else if (InterpolatedData* c = userCurve(p.settings, key))
                setUserCurve(*c, value, "preset \"" + p.name + "\": " + key);
            else
                refuse("preset \"" + p.name + "\": unknown user value \"" + key + "\"");
        }
    }
    bank.presets.push_back(std::move(p));
}

// Empty text gives an empty vector and not an error, so callers that need a fixed number of values
// check the size themselves.
std::vector<float> parseFloats(const std::string& text, const std::string& what)
{
    std::vector<float> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        out.push_back(parseFloat(word, what));
    return out;
}

// The room network's payload (kind 3): "room = OUTPUT_SCALE SPREAD DECAY_EXPONENT",
// one "early = V .." and one "comb = SECONDS .." line per channel, "fir = TAPS
// CUTOFF_HZ" and one "allpass = SECONDS GAIN" line per all-pass.
void readRoom(const Section& s, ReverbParams& r)
{
    const std::string values = s.get("room");
    if (!values.empty()) {
        const std::vector<float> v = parseFloats(values, "room");
        if (v.size() != 3)
            refuse("reverb \"" + r.name + "\": room needs output scale, spread and decay exponent");
        // The third slot has no counterpart in the description and is set to 0, so the three
        // numbers do not map straight across: "room = 1 0.5 2" is stored as {1, 0.5, 0, 2}.
        r.room.values = {v[0], v[1], 0.0f, v[2]};
    }
    for (const std::string& e : s.all("early"))
        r.room.lists1.push_back(parseFloats(e, "early"));
    for (const std::string& c : s.all("comb"))
        r.room.lists2.push_back(parseFloats(c, "comb"));
    const std::string fir = s.get("fir");
    if (!fir.empty()) {
        const std::vector<float> v = parseFloats(fir, "fir");
        // The tap count is read as a float along with the cutoff, so it has to be shown whole and
        // not negative before the conversion: 32 passes, 32.5 and -1 are refused.
        if (v.size() != 2 || v[0] < 0.0f || v[0] != std::floor(v[0]))
            refuse("reverb \"" + r.name + "\": fir needs a tap count and a cutoff");
        r.room.count = uint32_t(v[0]);
        r.room.value = v[1];
    }
    for (const std::string& a : s.all("allpass")) {
        const std::vector<float> v = parseFloats(a, "allpass");
        if (v.size() != 2)
            refuse("reverb \"" + r.name + "\": allpass needs a delay and a gain");
        // The two lists are parallel: the delay and the gain of one all-pass share an index.
        r.room.list1.push_back(v[0]);
        r.room.list2.push_back(v[1]);
    }
}

// The synthesis description (kind 1): "synth = RATE REFERENCE_DIMENSION
// REFERENCE_DURATION EARLY_DB TAIL_ONSET SEED", one spectral channel of
// "spectrum = SECONDS HZ:DB .." snapshots (times increasing; the level between
// and after them follows the line through them, in dB) and single-tap early
// reflections "reflection = SECONDS GAIN".
void readSynthesis(const Section& s, ReverbParams& r)
{
    const std::string what = "reverb \"" + r.name + "\"";
    const std::vector<float> v = parseFloats(s.require("synth"), "synth");
    // The bounds are checked before anything is stored. The seed arrives as a float like its
    // neighbours, so a negative or fractional one is refused before it is turned into an unsigned
    // integer.
    if (v.size() != 6 || !(v[0] >= 8000.0f) || !(v[1] > 0.0f) || !(v[2] > 0.0f) || v[5] < 0.0f ||
        v[5] != std::floor(v[5]))
        refuse(what + ": synth needs rate, reference dimension and duration, early level, tail onset and seed");
    ImpulseSynthParams& p = r.synth;
    // The field numbers do not follow the order of the line. "48000 10 2 -6 0.1 7" puts 48000 in
    // value3, 10 in value2, 2 in value1, -6 in scale, 0.1 in value4 and 7 in noiseSeed.
    p.value3 = v[0];
    p.value2 = v[1];
    p.value1 = v[2];
    p.scale = v[3];
    p.value4 = v[4];
    p.noiseSeed = uint32_t(v[5]);
    ProfilData spectra;
    for (const std::string& line : s.all("spectrum")) {
        std::istringstream in(line);
        in.imbue(std::locale::classic());
        ProfileEntry e;
        std::string time;
        if (!(in >> time))
            refuse(what + ": spectrum needs a time and points");
        // The time is taken as a word and checked by parseFloat, so "0.1x" is refused whole; read
        // directly as a number it would leave the "x" to be taken for a point.
        e.mid = parseFloat(time, what + " spectrum");
        if (!spectra.empty() && !(e.mid > spectra.back().mid))
            refuse(what + ": the spectra's times must increase");
        readPointCurve(in, e.ctrl, what + " spectrum");
        if (e.ctrl.pointCount() < 2)
            refuse(what + ": a spectrum needs at least two points HZ:DB");
        spectra.push_back(std::move(e));
    }
    if (spectra.empty())
        refuse(what + ": kind 1 needs spectrum lines");
    // The outer list holds one element, the single spectral channel that the description can
    // express.
    p.profileSets = {std::move(spectra)};
    SynthCurveSet taps;
    for (const std::string& line : s.all("reflection")) {
        const std::vector<float> t = parseFloats(line, "reflection");
        if (t.size() != 2 || !(t[0] >= 0.0f))
            refuse(what + ": reflection needs a time and a gain");
        // The lists and curves are parallel, one element per reflection in each. A reflection must
        // add to all of them, including those with a fixed value, or the indices drift apart.
        taps.list1.push_back(t[0]);
        taps.list2.push_back(t[1]);
        taps.list3.push_back(0.0f);
        taps.list4.push_back(-1.0f); // a single tap
        taps.list5.push_back(0.0f);
        taps.list6.push_back(0.0f);
        InterpolatedData flat;
        flat.setConstant(0.0f);
        taps.curves.push_back(flat);
    }
    // Without reflection lines curveSets keeps its initial state and gets no empty set.
    if (!taps.list1.empty())
        p.curveSets = {std::move(taps)};
}

void readReverb(const Section& s, BankContents& bank)
{
    ReverbParams r;
    r.name = s.require("name");
    r.key = s.require("key");
    r.kind = int32_t(parseInteger(s.get("kind", "3"), "reverb kind"));
    r.factor = parseFloat(s.get("factor", "1"), "reverb factor");
    for (const std::string& e : s.all("entry")) {
        // Splits at the first '|', so an entry's name may contain spaces. Fewer than eight numbers
        // after it are refused.
        const size_t bar = e.find('|');
        if (bar == std::string::npos)
            refuse("reverb entry \"" + e + "\": expected NAME | V1 .. V8");
        ReverbEntry entry;
        entry.name = trim(e.substr(0, bar));
        std::istringstream in(e.substr(bar + 1));
        in.imbue(std::locale::classic());
        for (float& v : entry.values)
            if (!(in >> v))
                refuse("reverb entry \"" + entry.name + "\": expected eight values");
        r.entries.push_back(entry);
    }
    // Only kind 1 is read as a synthesis description. Other numbers, including the default 3, go
    // to readRoom, where all lines are optional.
    if (r.kind == 1)
        readSynthesis(s, r);
    else
        readRoom(s, r);
    bank.reverbs.push_back(std::move(r));
}

} // namespace

BankContents readDescription(const fs::path& path, std::vector<std::string>& warnings)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        refuse("cannot open " + path.string());
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A bare file name has an empty parent path; "." then makes the current folder the root
    // against which the description's files are resolved.
    const Folder folder(path.parent_path().empty() ? fs::path(".") : path.parent_path());
    BankContents bank;
    bank.header.number = 0;
    // Sections are handled in file order and added to the bank at once. The first refusal leaves
    // by exception, so a caller gets a complete bank or none.
    for (const Section& s : parseDescription(text)) {
        if (s.kind == "bank") {
            // A second bank section overwrites all three header fields, with the defaults for keys
            // it does not give.
            bank.header.title = s.get("title");
            bank.header.date = s.get("date");
            bank.header.number = uint32_t(parseInteger(s.get("number", "0"), "bank number"));
        } else if (s.kind == "instrument") {
            readInstrument(folder, s, bank);
        } else if (s.kind == "samples") {
            BankSampleStream stream{s.require("name"), {}};
            for (const std::string& item : s.all("item"))
                stream.items.push_back(readSampleItem(folder, item));
            bank.sampleStreams.push_back(std::move(stream));
        } else if (s.kind == "reverb") {
            readReverb(s, bank);
        } else if (s.kind == "preset") {
            readPreset(folder, s, bank);
        } else if (s.kind == "blob") {
            const std::string name = s.require("name");
            // Blobs are held by name, so a repeat would replace the earlier one without a trace.
            // The warning is made before the assignment, while the earlier block can still be
            // seen.
            if (bank.blobs.count(name))
                warnings.push_back("block \"" + name + "\" at line " + std::to_string(s.line) +
                    " replaces the block of that name above it");
            bank.blobs[name] = folder.read(s.require("file"), 1000000);
        }
    }
    return bank;
}

// Contents the engine reads but cannot use as the description meant.
void checkReferences(const BankContents& bank, std::vector<std::string>& warnings)
{
    // Run over the finished bank, so an instrument may stand above or below its samples section.
    // Problems found here become warnings and do not stop anything.
    for (const BankInstrumentEntry& i : bank.instruments) {
        const bool found = std::any_of(bank.sampleStreams.begin(), bank.sampleStreams.end(),
            [&](const BankSampleStream& s) { return s.name == i.sampleSetName; });
        if (!found)
            warnings.push_back("instrument \"" + i.entryName + "\" names the sample stream \"" + i.sampleSetName +
                "\", which the description does not hold");
    }
    for (const BankSampleStream& s : bank.sampleStreams) {
        // Starts empty for each stream, so the same kind and id may occur in two different
        // streams. insert reports false for a pair already there, so three equal items give two
        // warnings.
        std::set<std::pair<int32_t, int32_t>> seen;
        for (const BankSampleItem& item : s.items)
            if (!seen.insert({item.kind, item.id}).second)
                warnings.push_back("sample stream \"" + s.name + "\" holds more than one item of kind " +
                    std::to_string(item.kind) + " and id " + std::to_string(item.id) +
                    "; the engine uses the last one");
    }
}

} // namespace kelm::bank_tool
