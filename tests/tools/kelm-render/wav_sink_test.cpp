// The render tool's WAV writer, read back by sox: format, length and samples of
// 24-bit and float files, clipping of the 24-bit ones, and no file at all (an
// earlier one kept as it was) when the sink is not committed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kelm-render/wav_sink.h"
#include "tests/support/TempDir.h"

using kelm::render::SampleFormat;
using kelm::render::WavSink;

namespace {

std::string shell(const Norvak::test::TempDir& dir, const std::string& command)
{
    const std::string out = dir / "shell.out";
    if (std::system((command + " >" + out + " 2>/dev/null").c_str()) != 0) return "failed: " + command;
    return Norvak::test::ReadWholeFile(out);
}

std::vector<std::string> filesIn(const Norvak::test::TempDir& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
    return names;
}

} // namespace

TEST(WavSink, WritesWhatSoxReadsBack)
{
    // Long enough that the sink gathers and hands over frames several times.
    constexpr int kFrames = 20000;
    std::vector<float> left(kFrames), right(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        left[i] = 0.9f * std::sin(0.05f * float(i));
        right[i] = i == 500 ? 1.5f : -0.25f; // one sample past full scale
    }
    struct Case {
        SampleFormat format;
        const char* bits;
        const char* encoding;
        float tolerance;
        float over; // what the sample past full scale reads
    };
    const Case cases[] = {{SampleFormat::Int24, "24\n", "Signed Integer PCM\n", 1.0f / 8388608, 1.0f},
        {SampleFormat::Float32, "32\n", "Floating Point PCM\n", 0.0f, 1.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        Norvak::test::TempDir dir;
        const std::string path = dir / "out.wav";
        std::string error;
        WavSink sink;
        ASSERT_TRUE(sink.open(path, 44100, 2, c.format, error)) << error;
        const float* first[2] = {left.data(), right.data()};
        const float* second[2] = {left.data() + 600, right.data() + 600};
        ASSERT_TRUE(sink.write(first, 600));
        ASSERT_TRUE(sink.write(second, kFrames - 600));
        ASSERT_TRUE(sink.commit(error)) << error;
        EXPECT_EQ(filesIn(dir), std::vector<std::string>{"out.wav"});

        EXPECT_EQ(shell(dir, "soxi -r " + path), "44100\n");
        EXPECT_EQ(shell(dir, "soxi -c " + path), "2\n");
        EXPECT_EQ(shell(dir, "soxi -b " + path), c.bits);
        EXPECT_EQ(shell(dir, "soxi -e " + path), c.encoding);
        EXPECT_EQ(shell(dir, "soxi -s " + path), std::to_string(kFrames) + "\n");
        // sox reads the integer file; the float file's data chunk is read as it
        // stands (sox would clip the sample past full scale).
        std::string bytes;
        if (c.format == SampleFormat::Int24) {
            const std::string raw = dir / "out.f32";
            ASSERT_EQ(shell(dir, "sox " + path + " -t f32 " + raw), "");
            bytes = Norvak::test::ReadWholeFile(raw);
        } else {
            const std::string file = Norvak::test::ReadWholeFile(path);
            const size_t data = file.find("data");
            ASSERT_NE(data, std::string::npos);
            bytes = file.substr(data + 8);
        }
        ASSERT_EQ(bytes.size(), size_t(kFrames) * 2 * sizeof(float));
        std::vector<float> back(size_t(kFrames) * 2);
        std::memcpy(back.data(), bytes.data(), bytes.size());
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_NEAR(back[2 * i], left[i], c.tolerance) << i;
            ASSERT_NEAR(back[2 * i + 1], i == 500 ? c.over : right[i], c.tolerance) << i;
        }
    }
}

TEST(WavSink, AnUncommittedSinkLeavesTheEarlierFile)
{
    Norvak::test::TempDir dir;
    const std::string path = dir.Write("out.wav", "the user's earlier file");
    {
        std::string error;
        WavSink sink;
        ASSERT_TRUE(sink.open(path, 48000, 2, SampleFormat::Int24, error)) << error;
        const std::vector<float> silence(64);
        const float* channels[2] = {silence.data(), silence.data()};
        ASSERT_TRUE(sink.write(channels, 64));
        EXPECT_EQ(filesIn(dir).size(), 2u); // the output and its temporary file
    }
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(Norvak::test::ReadWholeFile(path), "the user's earlier file");
}
