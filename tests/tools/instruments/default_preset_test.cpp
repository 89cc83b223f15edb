// Each instrument's own preset, played as the bank gives it: the render tool
// registers the bank, the engine library takes the bank's preset as its sound,
// and the notes go through kal_callback. Released keys fall silent under their
// dampers, ring on with the sustain pedal down, and the treble above the last
// damper rings on without it, as on a real piano.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

constexpr int kRate = 48000;

// A type-0 Standard MIDI File at the default tempo (120 quarters a minute) with
// 480 ticks a quarter: one tick is 1/960 s.
class MidiWriter {
public:
    void at(double seconds, uint8_t status, uint8_t a, uint8_t b)
    {
        const uint32_t tick = uint32_t(std::lround(seconds * 960.0));
        varLength(tick - last_);
        last_ = tick;
        track_ += char(status);
        track_ += char(a);
        track_ += char(b);
    }
    std::string bytes()
    {
        std::string t = track_;
        t += std::string("\0\xff\x2f\0", 4);
        std::string out("MThd\0\0\0\6\0\0\0\1\x01\xe0", 14);
        out += "MTrk";
        for (int shift = 24; shift >= 0; shift -= 8) out += char((t.size() >> shift) & 0xff);
        return out + t;
    }

private:
    void varLength(uint32_t v)
    {
        std::string groups(1, char(v & 0x7f));
        while (v >>= 7) groups.insert(groups.begin(), char(0x80 | (v & 0x7f)));
        track_ += groups;
    }
    std::string track_;
    uint32_t last_ = 0;
};

// The left channel of a 32-bit float WAV file.
std::vector<float> leftChannel(const std::string& file)
{
    const std::size_t data = file.find("data");
    if (data == std::string::npos) return {};
    std::vector<float> left((file.size() - data - 8) / 8);
    for (std::size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], file.data() + data + 8 + 8 * i, 4);
    return left;
}

double rmsDb(const std::vector<float>& x, double from, double to)
{
    const std::size_t a = std::size_t(from * kRate), b = std::min(x.size(), std::size_t(to * kRate));
    double sum = 0.0;
    for (std::size_t i = a; i < b; ++i) sum += double(x[i]) * double(x[i]);
    return 10.0 * std::log10(sum / double(std::max<std::size_t>(b - a, 1)) + 1e-30);
}

} // namespace

TEST(DefaultPreset, DampersStopReleasedKeysAndThePedalLiftsThem)
{
    // C4 staccato with the pedal up; C7, above the last damper, with the pedal
    // up; C4 staccato again with the pedal down.
    MidiWriter m;
    m.at(0.0, 0x90, 60, 90);
    m.at(0.2, 0x80, 60, 64);
    m.at(1.5, 0x90, 96, 90);
    m.at(1.7, 0x80, 96, 64);
    m.at(3.0, 0xb0, 64, 127);
    m.at(3.1, 0x90, 60, 90);
    m.at(3.3, 0x80, 60, 64);
    m.at(5.0, 0xb0, 64, 0);
    Norvak::test::TempDir dir;
    const std::string midi = dir.Write("figure.mid", m.bytes());

    for (const char* instrument : {"concert-grand", "medium-grand", "upright"}) {
        SCOPED_TRACE(instrument);
        const std::string wav = dir / (std::string(instrument) + ".wav");
        const std::string command = std::string(KELM_RENDER_TOOL) + " --engine " + KALDERA_LIBRARY + " --banks " +
            NORVAK_BANKS_DIR + " --quiet --float --instrument " + instrument + " " + midi + " " + wav;
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << command;
        const std::vector<float> x = leftChannel(Norvak::test::ReadWholeFile(wav));
        ASSERT_GT(x.size(), std::size_t(5 * kRate));

        // 0.2 s to 0.7 s after each release.
        const double damped = rmsDb(x, 0.4, 0.9), pedalled = rmsDb(x, 3.5, 4.0);
        // The undamped C7 loses little between 0.1 s and 0.6 s after its release.
        const double trebleEarly = rmsDb(x, 1.8, 1.9), trebleLate = rmsDb(x, 2.3, 2.4);
        std::printf("[ %s ] C4 after release %.1f dB damped, %.1f dB pedalled; C7 %.1f dB then %.1f dB\n",
            instrument, damped, pedalled, trebleEarly, trebleLate);
        EXPECT_GT(pedalled - damped, 20.0);
        EXPECT_GT(pedalled, -70.0);
        EXPECT_LT(trebleEarly - trebleLate, 20.0);
        EXPECT_GT(trebleLate, -80.0);
    }
}
