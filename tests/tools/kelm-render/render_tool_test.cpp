// The render tool as a user runs it: input it cannot use, an unknown instrument
// and an output it cannot write each give one message, a non-zero exit and no
// WAV file; a render through the engine library is byte-for-byte repeatable;
// four microphones give a channel each.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int status = -1;
    std::string out, err;
};

ToolRun runTool(const Norvak::test::TempDir& dir, const std::string& arguments)
{
    const std::string command = std::string(KELM_RENDER_TOOL) + " --engine " + KALDERA_LIBRARY + " --banks " +
        NORVAK_BANKS_DIR + " " + arguments + " >" + dir / "stdout" + " 2>" + dir / "stderr";
    ToolRun r;
    const int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Norvak::test::ReadWholeFile(dir / "stdout");
    r.err = Norvak::test::ReadWholeFile(dir / "stderr");
    return r;
}

// The files the run left in `dir`, beside the captured output.
std::vector<std::string> leftovers(const Norvak::test::TempDir& dir, const std::vector<std::string>& inputs)
{
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir.Path())) {
        const std::string name = fs::relative(e.path(), dir.Path()).string();
        if (name == "stdout" || name == "stderr" || e.is_directory()) continue;
        if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) names.push_back(name);
    }
    return names;
}

// A minimal playable file: one note of half a second at 120 bpm.
const std::string kPhrase = std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14) +
    std::string("MTrk\0\0\0\x0c\0\x90\x3c\x50\x60\x80\x3c\x40\0\xff\x2f\0", 20);

} // namespace

TEST(KelmRender, BadInputGivesOneMessageAndNoFile)
{
    Norvak::test::TempDir dir;
    dir.Write("song.txt", "just some text, not a song\n");
    dir.Write("cut.mid", kPhrase.substr(0, kPhrase.size() - 6));
    dir.Write("phrase.mid", kPhrase);
    dir.Write("damaged.mid",
        Norvak::test::ReadWholeFile(std::string(NORVAK_TEST_DATA_DIR) + "/fuzz-findings/midi-score-note-above-127.mid"));
    fs::create_directory(dir / "folder.wav");
    const std::vector<std::string> inputs = {"song.txt", "cut.mid", "phrase.mid", "damaged.mid", "folder.wav"};
    struct Case {
        const char* name;
        std::string arguments;
        const char* message;
    };
    const Case cases[] = {
        {"not a MIDI file", dir / "song.txt " + dir / "out.wav", "not a MIDI file"},
        {"a cut-short MIDI file", dir / "cut.mid " + dir / "out.wav", "cut short"},
        {"a missing MIDI file", dir / "absent.mid " + dir / "out.wav", "no such file"},
        {"a note above 127", dir / "damaged.mid " + dir / "out.wav", "damaged at byte 28"},
        {"an unknown instrument", "--instrument harpsichord " + dir / "phrase.mid " + dir / "out.wav",
            "unknown instrument \"harpsichord\" (there are: concert-grand, medium-grand, upright)"},
        {"an unknown preset", "--preset Harpsichord " + dir / "phrase.mid " + dir / "out.wav",
            "unknown preset \"Harpsichord\" (there are: Concert Grand, Medium Grand, Upright)"},
        {"a room's preset", "--preset Studio " + dir / "phrase.mid " + dir / "out.wav", "unknown preset \"Studio\""},
        {"an unknown room", "--room Cave " + dir / "phrase.mid " + dir / "out.wav",
            "unknown room \"Cave\" (there are: Small Room, Small Room Impulse, Studio, Studio Impulse, Concert Hall, "
            "Concert Hall Impulse, Large Church, Large Church Impulse)"},
        {"an instrument's preset as a room", "--room Upright " + dir / "phrase.mid " + dir / "out.wav",
            "unknown room \"Upright\""},
        {"an output in a missing folder", dir / "phrase.mid " + dir / "no/such/folder/out.wav", "cannot write"},
        {"an output that is a folder", dir / "phrase.mid " + dir / "folder.wav", "cannot write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = runTool(dir, c.arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("kelm-render: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(leftovers(dir, inputs), std::vector<std::string>{});
    }
}

// --list reads the banks: each instrument with its preset, then the rooms; a
// preset named with --preset plays the instrument whose bank carries it.
TEST(KelmRender, ListsPresetsAndRoomsAndPlaysAPresetByName)
{
    Norvak::test::TempDir dir;
    const ToolRun list = runTool(dir, "--list");
    EXPECT_EQ(list.status, 0) << list.err;
    for (const char* line : {"  concert-grand\n    preset \"Concert Grand\"\n", "  medium-grand\n    preset \"Medium Grand\"\n",
             "  upright\n    preset \"Upright\"\n", "  Small Room\n", "  Studio\n", "  Concert Hall\n", "  Large Church\n"})
        EXPECT_NE(list.out.find(line), std::string::npos) << line << " in\n"
                                                          << list.out;
    EXPECT_LT(list.out.find("upright"), list.out.find("rooms"));

    dir.Write("phrase.mid", kPhrase);
    const ToolRun render = runTool(dir, "--preset \"Medium Grand\" " + dir / "phrase.mid " + dir / "out.wav");
    EXPECT_EQ(render.status, 0) << render.err;
    EXPECT_NE(render.out.find(", medium-grand / "), std::string::npos) << render.out;
}

TEST(KelmRender, MisuseShowsTheUsage)
{
    Norvak::test::TempDir dir;
    for (const char* arguments : {"", "only-one.mid", "--block 60 a.mid b.wav", "--rate fast a.mid b.wav", "--bogus a b"}) {
        SCOPED_TRACE(arguments);
        const ToolRun r = runTool(dir, arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("kelm-render"), std::string::npos);
    }
}

// Two renders of one file with one set of options give the same bytes, with the
// key-job workers on or off. An engine that cannot make a piano yet refuses
// with one message and leaves no file.
TEST(KelmRender, RendersAreRepeatable)
{
    Norvak::test::TempDir dir;
    const std::string phrase = dir.Write("phrase.mid", kPhrase);
    for (const char* options : {"", "--threads 3 --block 128 --float", "--mics 4", "--room Studio"}) {
        SCOPED_TRACE(options);
        const ToolRun first = runTool(dir, std::string(options) + " --quiet " + phrase + " " + dir / "a.wav");
        if (first.status != 0 && first.err.find("no piano model") != std::string::npos) {
            EXPECT_EQ(first.status, 1);
            EXPECT_EQ(std::count(first.err.begin(), first.err.end(), '\n'), 1) << first.err;
            EXPECT_NE(first.err.find("the engine could not make a piano: no piano model"), std::string::npos)
                << first.err;
            EXPECT_EQ(leftovers(dir, {"phrase.mid"}), std::vector<std::string>{});
            GTEST_SKIP() << "the engine library has no piano model";
        }
        ASSERT_EQ(first.status, 0) << first.err;
        const ToolRun second = runTool(dir, std::string(options) + " --quiet " + phrase + " " + dir / "b.wav");
        ASSERT_EQ(second.status, 0) << second.err;
        const std::string a = Norvak::test::ReadWholeFile(dir / "a.wav"), b = Norvak::test::ReadWholeFile(dir / "b.wav");
        EXPECT_GT(a.size(), 48000u * 2 * 3 / 2); // at least the half-second note
        EXPECT_TRUE(a == b);
    }
}

// Four microphones: a four-channel file, every channel sounding, and the close
// pair over the strings (channels 3 and 4) hearing the board before the player's
// ears (1 and 2). The close pair stands 0.25 m above the board, each ear about
// 0.71 m from its nearest part: 0.46 m less air, 1.3 ms or about 65 frames at
// 48 kHz, and the board's sound builds up sooner where it is heard closer. The
// onset is the first sample within 14 dB of the channel's peak: part of the
// hammer's knock reaches every microphone straight at the strike, 17-24 dB
// under the note, and a lower threshold finds that instead of the board.
TEST(KelmRender, FourMicrophonesGiveAChannelEachAndTheCloseOnesHearTheBoardFirst)
{
    Norvak::test::TempDir dir;
    const std::string phrase = dir.Write("phrase.mid", kPhrase);
    const ToolRun r = runTool(dir, "--mics 4 --float --quiet " + phrase + " " + dir / "four.wav");
    if (r.status != 0 && r.err.find("no piano model") != std::string::npos) GTEST_SKIP() << "no piano model";
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(std::system(("soxi -c " + dir / "four.wav" + " >" + dir / "channels").c_str()), 0);
    EXPECT_EQ(Norvak::test::ReadWholeFile(dir / "channels"), "4\n");
    ASSERT_EQ(std::system(("sox " + dir / "four.wav" + " -t f32 " + dir / "four.raw").c_str()), 0);
    const std::string raw = Norvak::test::ReadWholeFile(dir / "four.raw");
    constexpr std::size_t kChannels = 4;
    const std::size_t frames = raw.size() / (sizeof(float) * kChannels);
    ASSERT_GT(frames, 24000u);
    std::vector<float> samples(frames * kChannels);
    std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    std::size_t onset[kChannels] = {};
    for (std::size_t c = 0; c < kChannels; ++c) {
        double energy = 0.0, peak = 0.0;
        for (std::size_t i = 0; i < frames; ++i) {
            const double x = samples[i * kChannels + c];
            energy += x * x;
            peak = std::max(peak, std::fabs(x));
        }
        EXPECT_GT(std::sqrt(energy / double(frames)), 1e-4) << "channel " << c + 1;
        while (onset[c] < frames && std::fabs(samples[onset[c] * kChannels + c]) < peak * 0.2) ++onset[c];
    }
    for (std::size_t ear : {0u, 1u}) {
        const double lead = double(onset[ear]) - double(onset[ear + 2]);
        EXPECT_GT(lead, 30.0) << "microphone " << ear + 3;
        EXPECT_LT(lead, 170.0) << "microphone " << ear + 3;
    }
}

// A room preset plays the piano in that room: after the note is damped, where
// only the undamped strings still ring in the dry render, the concert hall
// (T60 2.1 s) adds a tail of its own on top of them.
TEST(KelmRender, ARoomPresetLeavesItsTailAfterTheNote)
{
    Norvak::test::TempDir dir;
    const std::string phrase = dir.Write("phrase.mid", kPhrase);
    std::vector<float> dry;
    for (const char* options : {"", "--room \"Concert Hall\""}) {
        const ToolRun r = runTool(dir, std::string(options) + " --float --quiet " + phrase + " " + dir / "out.wav");
        if (r.status != 0 && r.err.find("no piano model") != std::string::npos) GTEST_SKIP() << "no piano model";
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(std::system(("sox " + dir / "out.wav" + " -t f32 " + dir / "out.raw").c_str()), 0);
        const std::string raw = Norvak::test::ReadWholeFile(dir / "out.raw");
        std::vector<float> samples(raw.size() / sizeof(float));
        std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
        if (*options == 0) {
            dry = samples;
            continue;
        }
        // The left channel from 1.0 to 1.5 s (the note ends at 0.5 s): what the
        // room adds to the dry render.
        double energy = 0.0;
        for (std::size_t i = 48000; i < 72000; ++i) {
            const double v = 2 * i < samples.size() ? samples[2 * i] : 0.0;
            const double d = 2 * i < dry.size() ? dry[2 * i] : 0.0;
            energy += (v - d) * (v - d);
        }
        EXPECT_GT(std::sqrt(energy / 24000.0), 1e-4) << options;
    }
}
