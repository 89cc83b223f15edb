// The bank builder: a bank described in text, with WAV and FLAC items, signed
// with the build's key, loads in the engine with what the description gave.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "bas/error.h"
#include "eng/presets/presets.h"
#include "eng/storage/bank_collection.h"
#include "eng/storage/samples_manager.h"
#include "tests/engine/eng/storage/bank_test_support.h"
#include "tests/support/TempFolder.h"

namespace kelm {
namespace {

using Bytes = std::vector<uint8_t>;

void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void le(Bytes& b, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// A 16-bit PCM WAV file of interleaved values.
Bytes wav16(const std::vector<int16_t>& values, uint32_t channels, uint32_t rate)
{
    Bytes b = {'R', 'I', 'F', 'F'};
    le(b, uint32_t(36 + 2 * values.size()), 4);
    for (char c : std::string("WAVEfmt "))
        b.push_back(uint8_t(c));
    le(b, 16, 4);
    le(b, 1, 2);
    le(b, channels, 2);
    le(b, rate, 4);
    le(b, rate * channels * 2, 4);
    le(b, channels * 2, 2);
    le(b, 16, 2);
    for (char c : std::string("data"))
        b.push_back(uint8_t(c));
    le(b, uint32_t(2 * values.size()), 4);
    for (int16_t v : values)
        le(b, uint16_t(v), 2);
    return b;
}

int runTool(const std::string& description, const std::string& out)
{
    const std::string command = std::string(KELM_BANK_TOOL) + " '" + description + "' '" + NORVAK_BANK_KEY_FILE +
        "' '" + out + "' > /dev/null 2>&1";
    return WEXITSTATUS(std::system(command.c_str()));
}

TEST(BankTool, BuiltBankLoadsWithItsContent)
{
    TempFolder dir;
    // A short stereo ramp, and the same as mono FLAC made by the reference encoder.
    std::vector<int16_t> stereo, mono;
    for (int i = 0; i < 300; ++i) {
        stereo.push_back(int16_t(i * 97 - 14000));
        stereo.push_back(int16_t(-i * 51));
        mono.push_back(int16_t((i * 211) % 30000 - 15000));
    }
    writeFile(dir / "ramp.wav", wav16(stereo, 2, 48000));
    writeFile(dir / "mono.wav", wav16(mono, 1, 22050));
    ASSERT_EQ(std::system(("flac -s -f -o '" + (dir / "mono.flac") + "' '" + (dir / "mono.wav") + "'").c_str()), 0);
    writeText(dir / "notes.txt", "hello");

    Preset effect;
    effect.reset(2, kPartWhole);
    effect.params.flags = 0;
    effect.params.instrumentKey = {"grand", "", "Grand"};
    effect.params.volume = -7.0f;
    Bytes state;
    std::string error;
    ASSERT_TRUE(writeSettingsStream(effect, true, state, error)) << error;
    writeFile(dir / "warm.state", state);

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
    const BankInstrument* grand = banks.findInstrument(InstrumentKey{"grand", "d", ""});
    ASSERT_NE(grand, nullptr);
    EXPECT_EQ(grand->entryName, "Grand");
    EXPECT_EQ(grand->sampleSetName, "noises");
    EXPECT_EQ(grand->info.displayName, "Grand D");
    // The instrument was written by role.
    EXPECT_EQ(grand->velocityScale(), 1.8f);
    EXPECT_FLOAT_EQ(grand->velocityCurve().value(0.5f, kCurveHoldEnds), -3.0f);
    EXPECT_EQ(grand->quadValues(), (std::vector<float>{20, 70, 1, 800}));
    EXPECT_FLOAT_EQ(grand->bankSettingsCurves()[1].value(108.0f, kCurveHoldEnds), 1.5f);

    ASSERT_EQ(presets.size(), 3u);
    EXPECT_EQ(presets[0]->name, "Plain grand");
    EXPECT_EQ(presets[0]->params.instrumentKey, (InstrumentKey{"grand", "d", ""}));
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
    for (size_t i = 0; i < stereo.size(); ++i)
        ASSERT_EQ(ramp->samples[i], float(stereo[i]) / 32768.0f) << i;
    for (size_t i = 0; i < mono.size(); ++i)
        ASSERT_EQ(flac->samples[i], 0.5f * float(mono[i]) / 32768.0f) << i;
    manager.releaseSet(set);
}

TEST(BankTool, RefusesBadDescriptions)
{
    TempFolder dir;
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
        {"item that is no sound file", "[samples]\nname = s\nitem = 1 0 notes.txt\n"},
        {"unknown instrument role", "[instrument]\nentry = G\nsamples = s\nloudness = 3\n"},
        {"role text of the wrong form", "[instrument]\nentry = G\nsamples = s\nvelocityCurve = 1:0 0:1\n"},
    };
    for (const Case& c : cases) {
        writeText(dir / "bank.txt", c.text);
        EXPECT_EQ(runTool(dir / "bank.txt", dir / "out.svl"), 1) << c.what;
    }
    // A symbolic link that leads out of the folder is refused too.
    TempFolder outside;
    writeText(outside / "secret.txt", "s");
    std::filesystem::create_symlink(outside / "secret.txt", dir / "link.txt");
    writeText(dir / "bank.txt", "[blob]\nname = a\nfile = link.txt\n");
    EXPECT_EQ(runTool(dir / "bank.txt", dir / "out.svl"), 1);
    EXPECT_EQ(runTool(dir / "missing.txt", dir / "out.svl"), 1);
}

} // namespace
} // namespace kelm
