// The bank builder: a bank described in text, with WAV and FLAC items, signed
// with the build's key, loads in the engine with what the description gave;
// the example of docs/banks.md builds as it stands there. The dump tool lists
// what a bank holds and says when a bank was signed with another key.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bas/error.h"
#include "eng/presets/presets.h"
#include "eng/storage/bank_collection.h"
#include "eng/storage/samples_manager.h"
#include "tests/engine/eng/storage/bank_test_support.h"
#include "tests/support/TempFolder.h"

namespace kelm {
namespace {

using Bytes = std::vector<uint8_t>;

// The temporary stream closes at the end of the statement, so the file is complete before a tool
// is started on it.
void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

// Binary mode keeps the line ends as given, so lines and bytes in the tests can be counted from
// the text itself.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Appends the low `n` bytes of `v`, least significant first: le(b, 0x1234, 2) adds 0x34, then
// 0x12. `n` must not exceed 4, because shifting a 32-bit value by 32 or more is undefined.
void le(Bytes& b, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// A 16-bit PCM WAV file of interleaved values.
Bytes wav16(const std::vector<int16_t>& values, uint32_t channels, uint32_t rate)
{
    Bytes b = {'R', 'I', 'F', 'F'};
    // The RIFF size counts what follows this field: 4 bytes for "WAVE", 24 for the format chunk
    // with its header, 8 for the data chunk's header, then two bytes a value. Six values give 36 +
    // 12 = 48.
    le(b, uint32_t(36 + 2 * values.size()), 4);
    // Going through a std::string leaves out the literal's closing zero byte, which would shift
    // the fields after it. The blank in "fmt " belongs to the four-character chunk name.
    for (char c : std::string("WAVEfmt "))
        b.push_back(uint8_t(c));
    le(b, 16, 4);
    le(b, 1, 2);
    le(b, channels, 2);
    le(b, rate, 4);
    // Bytes per second, then bytes per frame, at two bytes a value: 48000 Hz stereo gives 192000
    // and 4. Both must agree with the channel count and rate written before them.
    le(b, rate * channels * 2, 4);
    le(b, channels * 2, 2);
    le(b, 16, 2);
    for (char c : std::string("data"))
        b.push_back(uint8_t(c));
    // The size is in bytes over all channels, not in frames. With 16-bit values it is even, so the
    // chunk needs no padding byte.
    le(b, uint32_t(2 * values.size()), 4);
    // The cast to uint16_t keeps the two's complement bits of negative values: -2 becomes 0xFFFE
    // and is stored as FE FF.
    for (int16_t v : values)
        le(b, uint16_t(v), 2);
    return b;
}

std::string readText(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, so callers that need content must
    // check for it.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the bank tool; `messages` (when given) receives its standard error.
int runTool(const std::string& description, const std::string& out, std::string* messages = nullptr)
{
    const std::string errors = out + ".messages";
    // Single quotes let paths with blanks pass the shell whole; a path that itself holds a single
    // quote would end the quoting early.
    const std::string command = std::string(KELM_BANK_TOOL) + " '" + description + "' '" + NORVAK_BANK_KEY_FILE +
        "' '" + out + "' > /dev/null 2> '" + errors + "'";
    // std::system returns a wait status, from which the macro takes the exit code. A shell that
    // cannot find the tool exits with 127, so a test that expects 1 does not pass merely because
    // the tool is absent.
    const int status = WEXITSTATUS(std::system(command.c_str()));
    if (messages)
        *messages = readText(errors);
    // Removed only after the text was read, so the folder keeps no message file from one run to
    // the next.
    std::filesystem::remove(errors);
    return status;
}

// Runs the dump tool on one file; returns its exit status, `output` its
// standard output.
int runDump(const std::string& file, std::string& output)
{
    const std::string printed = file + ".dump";
    // The order of the redirections matters: standard error is joined to standard output after
    // that was sent to the file, so `output` holds error messages too. The tests of failing dumps
    // search for them there.
    const std::string command = std::string(KELM_DUMP_TOOL) + " '" + file + "' > '" + printed + "' 2>&1";
    const int status = WEXITSTATUS(std::system(command.c_str()));
    output = readText(printed);
    std::filesystem::remove(printed);
    return status;
}

// Everything one loadBank call fills in, kept together. loadFile returns it after a failed load
// too, so check `error.code` before using the rest.
struct LoadedFile {
    BankCollection banks;
    std::vector<std::unique_ptr<Preset>> presets;
    BankHeader header;
    BankLoadError error;
};

// Loads a bank file with the engine's own key.
std::unique_ptr<LoadedFile> loadFile(const std::string& path)
{
    auto l = std::make_unique<LoadedFile>();
    l->banks.loadBank(std::make_unique<UStreamProviderForFileData>(path), l->presets, l->header, l->error);
    return l;
}

// Follows one description through the tool, the signed file, the engine's loader and the sample
// decoder. Each kind of section is checked against the text it came from, and the decoded samples
// against the values generated here.
TEST(BankTool, BuiltBankLoadsWithItsContent)
{
    TempFolder dir;
    // A short stereo ramp, and the same as mono FLAC made by the reference encoder.
    std::vector<int16_t> stereo, mono;
    // All values stay within 16 bits: the left channel runs from -14000 to 15003, the right from 0
    // down to -15249. The channels differ, so swapped or merged channels would show. The mono
    // values wrap within -15000 to 14999; at i = 143, 30173 % 30000 - 15000 gives -14827.
    for (int i = 0; i < 300; ++i) {
        stereo.push_back(int16_t(i * 97 - 14000));
        stereo.push_back(int16_t(-i * 51));
        mono.push_back(int16_t((i * 211) % 30000 - 15000));
    }
    writeFile(dir / "ramp.wav", wav16(stereo, 2, 48000));
    writeFile(dir / "mono.wav", wav16(mono, 1, 22050));
    // Needs the `flac` command on the path; without it the test stops here. The format is
    // lossless, which is what permits the exact comparison of samples at the end.
    ASSERT_EQ(std::system(("flac -s -f -o '" + (dir / "mono.flac") + "' '" + (dir / "mono.wav") + "'").c_str()), 0);
    writeText(dir / "notes.txt", "hello");

    // The settings file comes from the engine's own writer, so the `settings` line in the
    // description is tested with a real stream. The volume of -7 is the mark looked for after
    // loading.
    Preset effect;
    effect.reset(2, kPartWhole);
    effect.params.flags = 0;
    effect.params.instrumentKey = {"grand", "", "Grand"};
    effect.params.volume = -7.0f;
    Bytes state;
    std::string error;
    ASSERT_TRUE(writeSettingsStream(effect, true, state, error)) << error;
    writeFile(dir / "warm.state", state);

    // The instrument names the stream "noises" before its section appears, so a reference may
    // point forward. The first preset names its instrument by the entry name "Grand" and should
    // come out with the key grand/d. The reverb stands between the two presets on purpose of
    // nothing but order: the loaded list is expected to put it after both.
    writeText(dir / "bank.txt", R"(# test bank
[bank]
title = Tool bank
date = 2026/12/13
number = 77

[instrument]
entry = Grand
samples = noises
family = grand
name = d
display = Grand D
velocityScale = 1.8
velocityCurve = 0:-6 1:0
quadValues = 20 70 1 800
bankSettingsCurves[1] = 21:0.5 108:1.5

[preset]
name = Plain grand
instrument = Grand
lastDamper = -1
hammer.hardnessForte = 1.25
hammer.hammerNoise = 0.75
unisonFine = 0.5

[samples]
name = noises
item = 2 0 ramp.wav
item = 3 5 mono.flac 0.5

[reverb]
name = Room
key = room-a
kind = 3
factor = 2
entry = Small room | 0.1 1 2 3 4 5 6 7

[preset]
name = Warm
copyright = (c) me
banktext = some text
attachment = notes.txt
settings = warm.state

[blob]
name = readme
file = notes.txt
)");
    ASSERT_EQ(runTool(dir / "bank.txt", dir / "out.svl"), 0);

    // The engine's own key accepts it, read from the file.
    BankCollection banks;
    std::vector<std::unique_ptr<Preset>> presets;
    BankHeader header;
    BankLoadError loadError;
    banks.loadBank(std::make_unique<UStreamProviderForFileData>(dir / "out.svl"), presets, header, loadError);
    ASSERT_EQ(loadError.code, kBankLoaded) << loadError.text;
    EXPECT_EQ(header.title, "Tool bank");
    EXPECT_EQ(header.date, "2026/12/13");
    EXPECT_EQ(header.number, 77u);

    ASSERT_EQ(banks.instrumentList().size(), 1u);
    // The display name is left empty although the bank gives "Grand D": the family and name alone
    // must find the instrument.
    const BankInstrument* grand = banks.findInstrument(InstrumentKey{"grand", "d", ""});
    ASSERT_NE(grand, nullptr);
    EXPECT_EQ(grand->entryName, "Grand");
    EXPECT_EQ(grand->sampleSetName, "noises");
    EXPECT_EQ(grand->info.displayName, "Grand D");
    // The instrument was written by role.
    EXPECT_EQ(grand->velocityScale(), 1.8f);
    // Halfway between the points 0:-6 and 1:0, straight interpolation gives -3.
    EXPECT_FLOAT_EQ(grand->velocityCurve().value(0.5f, kCurveHoldEnds), -3.0f);
    EXPECT_EQ(grand->quadValues(), (std::vector<float>{20, 70, 1, 800}));
    EXPECT_FLOAT_EQ(grand->bankSettingsCurves()[1].value(108.0f, kCurveHoldEnds), 1.5f);

    // Two [preset] sections and the one entry of the [reverb] section, which is listed as a preset
    // of its own. The entry comes last, although its section stands between the two presets.
    ASSERT_EQ(presets.size(), 3u);
    EXPECT_EQ(presets[0]->name, "Plain grand");
    EXPECT_EQ(presets[0]->params.instrumentKey, (InstrumentKey{"grand", "d", ""}));
    // Its user values, by name; the others keep their defaults.
    EXPECT_EQ(presets[0]->params.lastDamper, -1.0f);
    EXPECT_EQ(presets[0]->params.hammer.hardnessForte, 1.25f);
    EXPECT_EQ(presets[0]->params.hammer.hammerNoise, 0.75f);
    // A single number given for a curve must hold over the whole range, so two distant positions
    // are read. The plain `unison` must stay at 0, which shows that the longer name did not set
    // it.
    EXPECT_EQ(presets[0]->params.unisonFine.value(30.0f, kCurveHoldEnds), 0.5f);
    EXPECT_EQ(presets[0]->params.unisonFine.value(100.0f, kCurveHoldEnds), 0.5f);
    EXPECT_EQ(presets[0]->params.unison, 0.0f);
    // Drops the checked preset so that index 0 is now "Warm" and index 1 "Small room"; the indices
    // below depend on this.
    presets.erase(presets.begin());
    EXPECT_EQ(presets[0]->name, "Warm");
    EXPECT_EQ(presets[0]->copyright, "(c) me");
    EXPECT_EQ(presets[0]->bankText, "some text");
    EXPECT_EQ(presets[0]->attachment, (Bytes{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_FLOAT_EQ(presets[0]->params.volume, -7.0f);
    EXPECT_EQ(presets[0]->params.instrumentKey.familyKey, "grand");
    EXPECT_EQ(presets[1]->name, "Small room");
    ASSERT_NE(banks.findReverb(ReverbKey{"", "room-a"}), nullptr);
    EXPECT_FLOAT_EQ(banks.findReverb(ReverbKey{"", "room-a"})->factor, 2.0f);
    ASSERT_NE(banks.findBlob("readme"), nullptr);
    EXPECT_EQ(*banks.findBlob("readme"), (Bytes{'h', 'e', 'l', 'l', 'o'}));

    // The items decode to the samples of their files.
    SampleSet set;
    // addSample puts the items into the set by stream, kind and id; loadSet then makes their
    // samples available. The pointers from findItem are used only between loadSet and releaseSet.
    ASSERT_TRUE(banks.addSample(set, false, "noises", 2, 0));
    ASSERT_TRUE(banks.addSample(set, false, "noises", 3, 5));
    SamplesManager manager;
    ASSERT_TRUE(manager.loadSet(set));
    const InterleavedSampleData* ramp = set.findItem(2, 0);
    const InterleavedSampleData* flac = set.findItem(3, 5);
    ASSERT_NE(ramp, nullptr);
    ASSERT_NE(flac, nullptr);
    EXPECT_EQ(ramp->channelCount, 2u);
    EXPECT_FLOAT_EQ(ramp->sampleRate, 48000.0f);
    EXPECT_FLOAT_EQ(flac->sampleRate, 22050.0f);
    // Covers both channels, since the vector is interleaved. Dividing a 16-bit value by 32768, a
    // power of two, is exact in a float, so equality is the right test: -14000 becomes
    // -0.42724609375.
    for (size_t i = 0; i < stereo.size(); ++i)
        ASSERT_EQ(ramp->samples[i], float(stereo[i]) / 32768.0f) << i;
    // The 0.5 at the end of the item line is expected in the samples themselves: the first value,
    // -15000, becomes -0.2288818359375.
    for (size_t i = 0; i < mono.size(); ++i)
        ASSERT_EQ(flac->samples[i], 0.5f * float(mono[i]) / 32768.0f) << i;
    manager.releaseSet(set);
}

TEST(BankTool, RefusesBadDescriptions)
{
    // Valid opening lines shared by the cases, so that the line added after them is what gets
    // refused. The undefined stream "s" alone brings only a warning, as the test of warnings
    // shows.
    const std::string kGrand = "[instrument]\nentry = G\nsamples = s\n";
    const std::string kSynth = "[reverb]\nname = R\nkey = r\nkind = 1\n";
    // Six numbers, the last being the seed; one case below repeats the line without it.
    const std::string kSynthLine = "synth = 48000 10 1 0 0.25 7\n";
    TempFolder dir;
    // This file exists inside the folder, so the case with the absolute path must be refused for
    // the form of its path, not for a missing file. The sound item case uses it as a file that is
    // no audio.
    writeText(dir / "notes.txt", "x");
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"file outside the folder", "[blob]\nname = a\nfile = ../notes.txt\n"},
        {"absolute file", "[blob]\nname = a\nfile = " + (dir / "notes.txt") + "\n"},
        {"unknown section", "[banks]\n"},
        {"value outside a section", "title = x\n"},
        {"preset without values", "[preset]\nname = P\n"},
        {"preset of an unknown instrument", "[preset]\nname = P\ninstrument = nothing\n"},
        {"unknown user value", kGrand + "[preset]\nname = P\ninstrument = G\nloudness = 1\n"},
        {"user value that is no number", kGrand + "[preset]\nname = P\ninstrument = G\nunison = wide\n"},
        {"user curve point without its value", kGrand + "[preset]\nname = P\ninstrument = G\ndetune = 21:0 22\n"},
        {"user curve points out of order", kGrand + "[preset]\nname = P\ninstrument = G\ndetune = 22:0 21:1\n"},
        {"user curve point that is no number", kGrand + "[preset]\nname = P\ninstrument = G\ndetune = 21:x\n"},
        {"item that is no sound file", "[samples]\nname = s\nitem = 1 0 notes.txt\n"},
        {"unknown instrument role", "[instrument]\nentry = G\nsamples = s\nloudness = 3\n"},
        {"role text of the wrong form", "[instrument]\nentry = G\nsamples = s\nvelocityCurve = 1:0 0:1\n"},
        {"synthesised room without its synth line", kSynth + "spectrum = 0 20:0 100:0\n"},
        {"synth line short of its seed", kSynth + "synth = 48000 10 1 0 0.25\nspectrum = 0 20:0 100:0\n"},
        {"synthesised room without a spectrum", kSynth + kSynthLine},
        {"spectra out of time order", kSynth + kSynthLine + "spectrum = 1 20:-6 100:-6\nspectrum = 0 20:0 100:0\n"},
        {"spectrum of one point", kSynth + kSynthLine + "spectrum = 0 20:0\n"},
        {"spectrum points out of order", kSynth + kSynthLine + "spectrum = 0 100:0 20:0\n"},
        {"reflection without its gain", kSynth + kSynthLine + "spectrum = 0 20:0 100:0\nreflection = 0.01\n"},
    };
    // Each case overwrites the same description. The exit code must be exactly 1, and EXPECT lets
    // the remaining cases run after a failure.
    for (const Case& c : cases) {
        writeText(dir / "bank.txt", c.text);
        EXPECT_EQ(runTool(dir / "bank.txt", dir / "out.svl"), 1) << c.what;
    }
    // A symbolic link that leads out of the folder is refused too.
    TempFolder outside;
    // The link's own path lies inside the folder and has no "..", so checking the text of the path
    // would not catch it; the target has to be resolved.
    writeText(outside / "secret.txt", "s");
    std::filesystem::create_symlink(outside / "secret.txt", dir / "link.txt");
    writeText(dir / "bank.txt", "[blob]\nname = a\nfile = link.txt\n");
    EXPECT_EQ(runTool(dir / "bank.txt", dir / "out.svl"), 1);
    EXPECT_EQ(runTool(dir / "missing.txt", dir / "out.svl"), 1);
}

// The example of docs/banks.md, taken from the document at run time.
TEST(BankTool, DocumentedExampleBuildsAsWritten)
{
    // The folder macro must expand to a string literal, since it is joined to the path by literal
    // concatenation.
    const std::string doc = readText(NORVAK_SOURCE_DIR "/docs/banks.md");
    const size_t section = doc.find("\n## Building banks");
    ASSERT_NE(section, std::string::npos);
    // Matches a bare fence only. If the example's fence gained a language name, its closing fence
    // would be taken for the opening one; the check for "[bank]" below is there to notice a wrong
    // block.
    const size_t open = doc.find("\n```\n", section);
    ASSERT_NE(open, std::string::npos);
    // The opening match is five characters long: a line break, three backticks and a line break.
    // The search goes on after them so that it cannot find the same fence again.
    const size_t close = doc.find("\n```\n", open + 5);
    ASSERT_NE(close, std::string::npos);
    // The length keeps the line break that ends the last line. With `open` at 100 and `close` at
    // 150, it takes 46 characters, from 105 up to and including 150.
    const std::string example = doc.substr(open + 5, close - open - 4);
    ASSERT_NE(example.find("[bank]"), std::string::npos) << example;

    TempFolder dir;
    writeText(dir / "bank.txt", example);
    // Ten milliseconds of a sine near middle C, 441 frames at 44100 Hz. The peak of 8000 stays
    // well within 16 bits.
    std::vector<int16_t> c4;
    for (int i = 0; i < 441; ++i)
        c4.push_back(int16_t(8000.0 * std::sin(2.0 * M_PI * 261.6 * i / 44100.0)));
    // The example is built without changes, so the files made here must bear the names it uses; a
    // renamed file in the document needs the same change here.
    writeFile(dir / "c4.wav", wav16(c4, 1, 44100));
    writeText(dir / "notes.txt", "Demo notes");
    std::string messages;
    ASSERT_EQ(runTool(dir / "bank.txt", dir / "demo.svl", &messages), 0) << messages;
    // Success is not enough: the documented example must not bring a warning either.
    EXPECT_EQ(messages, "");

    // The values arrive without their trailing comments.
    auto l = loadFile(dir / "demo.svl");
    ASSERT_EQ(l->error.code, kBankLoaded) << l->error.text;
    EXPECT_EQ(l->header.title, "Demo bank");
    EXPECT_EQ(l->header.number, 1u);
    ASSERT_EQ(l->banks.instrumentList().size(), 1u);
    const BankInstrument& grand = *l->banks.instrumentList()[0];
    EXPECT_EQ(grand.entryName, "Grand");
    EXPECT_EQ(grand.sampleSetName, "grand-set");
    EXPECT_EQ(grand.info.familyKey, "grand");
    EXPECT_EQ(grand.info.name, "d");
    EXPECT_EQ(grand.info.displayName, "Grand D");
    EXPECT_NE(l->banks.findSample("grand-set", 1, 60), nullptr);
    ASSERT_NE(l->banks.findReverb(ReverbKey{"", "hall-1"}), nullptr);
    // At least two, so the document may gain further presets after these without breaking the
    // test.
    ASSERT_GE(l->presets.size(), 2u);
    EXPECT_EQ(l->presets[0]->name, "Concert");
    EXPECT_EQ(l->presets[0]->partType, kPartWhole);
    EXPECT_EQ(l->presets[0]->params.instrumentKey, (InstrumentKey{"grand", "d", ""}));
    EXPECT_EQ(l->presets[0]->copyright, "(c) someone");
    EXPECT_EQ(l->presets[0]->attachment, (Bytes{'D', 'e', 'm', 'o', ' ', 'n', 'o', 't', 'e', 's'}));
    EXPECT_EQ(l->presets[1]->name, "Small hall");
    ASSERT_NE(l->banks.findBlob("readme"), nullptr);
}

// A # starts a comment at the start of a line or after blank space. Inside a word, as in "C#4" or
// "2026#12", it belongs to the value.
TEST(BankTool, CommentsNeedBlankSpaceBeforeThem)
{
    TempFolder dir;
    // The doubled backslash in the C++ text is a single one in the file, where \# stands for a
    // plain # even after a blank. The title thus becomes "C#4 # sharp", with the blanks before its
    // comment dropped, and the date ends before the first # that follows a blank.
    writeText(dir / "bank.txt", "# heading\n"
                                "[bank]   # the header\n"
                                "title = C#4 \\# sharp  # comment\n"
                                "date = 2026#12 # a word with a #\n"
                                "\t# indented comment\n");
    ASSERT_EQ(runTool(dir / "bank.txt", dir / "out.svl"), 0);
    auto l = loadFile(dir / "out.svl");
    ASSERT_EQ(l->error.code, kBankLoaded) << l->error.text;
    EXPECT_EQ(l->header.title, "C#4 # sharp");
    EXPECT_EQ(l->header.date, "2026#12");
}

// Contents the engine would read but not use as meant: written, with a warning.
TEST(BankTool, WarnsAboutMissingStreamsAndDuplicateKeys)
{
    TempFolder dir;
    writeFile(dir / "a.wav", wav16({1, 2, 3, 4}, 1, 44100));
    writeText(dir / "notes.txt", "x");
    struct Case {
        const char* what;
        std::string text;
        const char* warning; // null: none
    } cases[] = {
        {"stream named by the instrument exists", "[instrument]\nentry = G\nsamples = set\n[samples]\nname = set\n", nullptr},
        {"stream named by the instrument missing", "[instrument]\nentry = G\nsamples = sett\n[samples]\nname = set\n",
            "instrument \"G\" names the sample stream \"sett\", which the description does not hold"},
        {"one key per stream", "[samples]\nname = s\nitem = 1 60 a.wav\nitem = 2 60 a.wav\n[samples]\nname = t\nitem = 1 60 a.wav\n",
            nullptr},
        {"duplicate item key", "[samples]\nname = s\nitem = 1 60 a.wav\nitem = 1 61 a.wav\nitem = 1 60 a.wav\n",
            "sample stream \"s\" holds more than one item of kind 1 and id 60; the engine uses the last one"},
        {"duplicate block name", "[blob]\nname = b\nfile = notes.txt\n[blob]\nname = b\nfile = notes.txt\n",
            "block \"b\" at line 4 replaces the block of that name above it"},
    };
    for (const Case& c : cases) {
        writeText(dir / "bank.txt", c.text);
        std::string messages;
        EXPECT_EQ(runTool(dir / "bank.txt", dir / "out.svl", &messages), 0) << c.what << ": " << messages;
        // Compares the whole of standard error, so a second warning or a changed word fails the
        // case as well.
        if (c.warning)
            EXPECT_EQ(messages, "kelm-bank: warning: " + std::string(c.warning) + "\n") << c.what;
        else
            EXPECT_EQ(messages, "") << c.what;
    }
}

// The string diffuser's times: each is above 0 and at most 50 ms a unit, or
// the bank is refused with a message that names the line.
TEST(BankTool, RefusesDiffuserTimesTheEngineWouldNotTake)
{
    TempFolder dir;
    // The times stand on the fourth line of the description, which is the line number the message
    // must give. The tail defines the stream the instrument names, so the accepted cases bring no
    // warning about it.
    const std::string head = "[instrument]\nentry = G\nsamples = set\ncabinetStringDiffuserTimes[0] = ";
    const std::string tail = "\n[samples]\nname = set\n";
    // The upper limit itself, 0.05, is allowed. The pair -0.0003 and 0.0003 shows that each time
    // is checked, not their sum, and 0.0003 with 0.06 that the first being good is not enough.
    // 1e30 still fits a float, so it must fail by the limit rather than as an unreadable number.
    struct Case {
        const char* times;
        bool taken;
    } cases[] = {
        {"0.00032", true},
        {"0.05", true},
        {"0.0003 0.00034", true},
        {"", true}, // none listed
        {"0", false},
        {"-0.0003 0.0003", false},
        {"0.0500001", false},
        {"0.0003 0.06", false},
        {"1e30 1e30", false},
    };
    for (const Case& c : cases) {
        writeText(dir / "bank.txt", head + c.times + tail);
        std::string messages;
        EXPECT_EQ(runTool(dir / "bank.txt", dir / "out.svl", &messages), c.taken ? 0 : 1) << c.times << ": " << messages;
        if (c.taken) continue;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. The value that follows it is left unchecked because its printed form may differ;
        // the rest of the sentence is looked for separately.
        EXPECT_EQ(messages.rfind("kelm-bank: line 4: [instrument] \"G\": \"cabinetStringDiffuserTimes[0]\": the diffuser time ", 0), 0u)
            << messages;
        EXPECT_NE(messages.find("is not above 0 and at most 0.05 s"), std::string::npos) << messages;
    }
}

// The engine's messages name the product inside the tools.
TEST(BankTool, MessagesNameTheProduct)
{
    // The same unusable file goes through both tools: as a preset's settings in the builder, and
    // directly in the dump tool. The builder must put the file's name, as the description writes
    // it, before the engine's message.
    TempFolder dir;
    writeText(dir / "plain.state", "this is no preset at all");
    writeText(dir / "bank.txt", "[preset]\nname = P\nsettings = plain.state\n");
    std::string messages;
    EXPECT_EQ(runTool(dir / "bank.txt", dir / "out.svl", &messages), 1);
    EXPECT_EQ(messages, "kelm-bank: \"plain.state\": Not a Sonavel preset!\n");
    std::string dump;
    EXPECT_EQ(runDump(dir / "plain.state", dump), 1);
    EXPECT_NE(dump.find("error: Not a Sonavel preset!"), std::string::npos) << dump;
}

TEST(BankTool, DumpListsBlocksAndSampleItems)
{
    TempFolder dir;
    // Six interleaved values in two channels make the three frames the listing must show.
    writeFile(dir / "a.wav", wav16({1, 2, 3, 4, 5, 6}, 2, 48000));
    writeText(dir / "notes.txt", "hello");
    writeText(dir / "bank.txt", "[bank]\ntitle = Listed\n"
                                "[samples]\nname = s\nitem = 2 7 a.wav 0.5\nitem = 3 8 a.wav\n"
                                "[blob]\nname = readme\nfile = notes.txt\n");
    ASSERT_EQ(runTool(dir / "bank.txt", dir / "out.svl"), 0);
    std::string dump;
    ASSERT_EQ(runDump(dir / "out.svl", dump), 0) << dump;
    EXPECT_NE(dump.find("  title: Listed\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("  block: readme (5 bytes)\n"), std::string::npos) << dump;
    // The second item gives no gain and must be listed with 1. Each text ends at a comma because
    // the tool prints more on that line, which is not checked here.
    for (const char* item : {"  sample item: stream s, kind 2, id 7, 2 channels, 3 frames, 48000 Hz, gain 0.5, ",
             "  sample item: stream s, kind 3, id 8, 2 channels, 3 frames, 48000 Hz, gain 1, "})
        EXPECT_NE(dump.find(item), std::string::npos) << item << "\n"
                                                      << dump;
    EXPECT_NE(dump.find("  sample items: 2\n"), std::string::npos) << dump;
}

// A bank whose block was made with another private key: the dump says so and
// names the file.
TEST(BankTool, DumpNamesABankOfAnotherKey)
{
    TempFolder dir;
    writeText(dir / "bank.txt", "[bank]\ntitle = Elsewhere\n");
    ASSERT_EQ(runTool(dir / "bank.txt", dir / "own.svl"), 0);
    Bytes bank;
    {
        const std::string text = readText(dir / "own.svl");
        bank.assign(text.begin(), text.end());
    }
    const BankSigningKey& own = test::buildSigningKey();
    // Cuts the signature and the 8 bytes that go with it from the end, leaving the body for
    // signBankBody to sign again. The signature's length comes from the modulus, so this holds for
    // any key size.
    bank.resize(bank.size() - signatureBytes(own.modulus) - 8);
    // The copy keeps the modulus, so the new signature has the same length and the file the same
    // layout; only the check against the public key should fail.
    BankSigningKey other = own;
    other.privateExponent = BigInt(65539u); // not the partner of the public exponent
    std::string error;
    ASSERT_TRUE(signBankBody(bank, other, error)) << error;
    writeFile(dir / "other.svl", bank);

    std::string dump;
    EXPECT_EQ(runDump(dir / "other.svl", dump), 1);
    EXPECT_NE(dump.find("error (state 3): the signature of \"" + (dir / "other.svl") +
                  "\" does not match this build's bank key\n"),
        std::string::npos)
        << dump;
    // The file signed with the build's key must still list without error, which ties the failure
    // above to the signature and not to the dump tool or the content.
    ASSERT_EQ(runDump(dir / "own.svl", dump), 0) << dump;
}

} // namespace
} // namespace kelm
