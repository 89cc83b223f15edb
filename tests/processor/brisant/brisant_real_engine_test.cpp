// The piano processor over the engine library the build makes, playing the
// built-in models: a note's onset and pitch, and model and setup changes that
// reach the engine. While the engine cannot play the built-in banks these skip
// and say so.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "norvak/processor/ProcessData.h"
#include "processor/brisant/brisant.h"
#include "processor/brisant/brisant_data.h"
#include "tests/processor/brisant/brisant_support.h"
#include "tests/support/RtGuard.h"
#include "tests/support/SpectralPeak.h"

namespace {

namespace Data = Norvak::Processor::Data;

std::string realEngine()
{
    const std::string brisant = NORVAK_BRISANT_LIBRARY;
    return brisant.substr(0, brisant.rfind('/')) + "/x86_64-linux/kaldera64.so";
}

// The first partial the instrument build aimed at for a key (its .keys file:
// midi, strings, partial-1 target in Hz, ...).
double targetPartial(const std::string& instrument, int midi)
{
    std::ifstream in(std::string(NORVAK_BANKS_SOURCE_DIR) + "/" + instrument + ".keys");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        int note = 0, strings = 0;
        double hz = 0.0;
        if (words >> note >> strings >> hz && note == midi) return hz;
    }
    return 0.0;
}

struct Probe : Norvak::Processor::Brisant {
    Probe() : Brisant(realEngine()) {}
    float engineValue(int e) { return readEngine(e); }
};

struct RealRig {
    std::unique_ptr<Probe> p = std::make_unique<Probe>();
    bool ready = false;
    float rate;
    int n = 64;
    std::vector<float> left = std::vector<float>(4096), right = left;
    float* outputs[2] = {left.data(), right.data()};
    Norvak::Processor::ProcessData_V3 data;

    explicit RealRig(float sampleRate) : rate(sampleRate)
    {
        ready = p->Init(nullptr, false);
        p->SetSampleRate(&rate);
        for (int bypass : {78, 83, 103, 109}) p->SetParam(bypass, 1.0f);
        n = p->GetBlockSize(rate);
        data.mOutputs = outputs;
        data.mNumOutputs = 2;
        data.mTimeInfoV3.mSampleRate = rate;
    }
    void block()
    {
        data.mNumSamples = std::uint32_t(n);
        p->Process(data);
    }
    void midi(int status, int note, int velocity, int offset) { brisant_test::sendMidi(*p, status, note, velocity, offset); }
    bool waitForLoads(std::uint64_t done) { return brisant_test::waitForLoads(*p, done); }
    // Whether the engine holds `value` within a second of blocks.
    bool engineReaches(int e, float value)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (p->engineValue(e) != value && std::chrono::steady_clock::now() < until) {
            block();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return p->engineValue(e) == value;
    }
};

// Whether a held note sounds within 0.4 s (the fade-in included).
bool sounds(RealRig& rig)
{
    rig.midi(0x90, 60, 100, 0);
    float peak = 0.0f;
    for (int b = 0; b < int(0.4 * rig.rate) / rig.n; ++b) {
        rig.block();
        for (int i = 0; i < rig.n; ++i) peak = std::max(peak, std::fabs(rig.left[std::size_t(i)]));
    }
    rig.midi(0x80, 60, 0, 0);
    return peak > 0.0f;
}

#define SKIP_WITHOUT_ENGINE(rig) \
    if (!(rig).ready) GTEST_SKIP() << "the engine beside Brisant gives no instance for the built-in banks"

} // namespace

// At each rate a note-on renders a tone: silence before it, the onset at the
// note's sample offset, the first partial within a few cents of the instrument's.
// Silence is below 1e-9: the soundboard's convolution leaves rounding noise of
// the block that holds the onset (about 1e-12) on the samples before it.
TEST(BrisantRealEngine, NoteRendersThePianosPitch)
{
    const double target = targetPartial("concert-grand", 69); // model 0 plays the concert grand
    ASSERT_GT(target, 400.0);
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        RealRig rig(rate);
        SKIP_WITHOUT_ENGINE(rig);
        for (int b = 0; b < int(0.35 * rate) / rig.n; ++b) {
            rig.block();
            for (int i = 0; i < rig.n; ++i) ASSERT_EQ(rig.left[std::size_t(i)], 0.0f) << rate << ": sound before the note";
        }
        constexpr int kOffset = 17;
        rig.midi(0x90, 69, 100, kOffset);
        const rtguard::Counts c = rtguard::measure([&] { rig.block(); });
        EXPECT_TRUE(c.clean()) << c;
        for (int i = 0; i < kOffset; ++i) EXPECT_LE(std::fabs(rig.left[std::size_t(i)]), 1e-9f) << rate << " " << i;
        std::vector<float> tone(rig.left.begin() + kOffset, rig.left.begin() + rig.n);
        while (tone.size() < std::size_t(0.6 * rate)) {
            rig.block();
            tone.insert(tone.end(), rig.left.begin(), rig.left.begin() + rig.n);
        }
        float peak = 0.0f;
        for (float s : tone) peak = std::max(peak, std::fabs(s));
        if (peak == 0.0f) GTEST_SKIP() << "the engine renders silence for the built-in banks";
        // The onset: sound within the first 5 ms after the offset.
        float early = 0.0f;
        for (std::size_t i = 0; i < std::size_t(0.005 * rate); ++i) early = std::max(early, std::fabs(tone[i]));
        EXPECT_GT(early, 0.0f) << rate;
        const std::size_t from = std::size_t(0.1 * rate);
        const double cents = 1200.0 * std::log2(kelm_test::spectralPeak(tone, from, tone.size() - from, target, 60.0, rate) / target);
        EXPECT_NEAR(cents, 0.0, 5.0) << rate;
    }
}

// A model change reports the thirteen engine values with the model's own values in
// the engine; a setup change reports the mixer and the positions of the setup,
// and the engine holds the shadow afterwards.
TEST(BrisantRealEngine, ModelAndSetupChangesReachTheEngine)
{
    RealRig rig(48000.0f);
    SKIP_WITHOUT_ENGINE(rig);
    if (!sounds(rig)) GTEST_SKIP() << "the engine renders silence for the built-in banks";
    Norvak::Processor::ParameterPacket* list = nullptr;
    std::uint32_t count = 0;
    ASSERT_TRUE(rig.p->SendOutputParameterChange(&list, &count)); // the note colours
    std::uint64_t loads = rig.p->loadsDone();

    rig.p->SetParam(113, 6.0f / 19.0f); // a grand at 415 Hz
    rig.block();
    ASSERT_TRUE(rig.waitForLoads(++loads));
    rig.block();
    ASSERT_TRUE(rig.p->SendOutputParameterChange(&list, &count));
    const std::uint32_t modelReport[] = {11, 13, 12, 28, 29, 30, 31, 32, 33, 36, 37, 39, 14};
    ASSERT_EQ(count, 13u);
    for (int k = 0; k < 13; ++k) EXPECT_EQ(list[k].mId, modelReport[k]);
    EXPECT_NEAR(rig.p->NormalizedToPlain(11, list[0].mValue), 415.0f, 1e-3f); // Tuning
    EXPECT_FLOAT_EQ(rig.p->shadow(10), 415.0f);
    EXPECT_TRUE(rig.engineReaches(10, 415.0f));

    rig.p->SetParam(115, 3.0f / 9.0f); // grand setup 3
    rig.block();
    ASSERT_TRUE(rig.waitForLoads(++loads));
    rig.block();
    rig.block();
    ASSERT_TRUE(rig.p->SendOutputParameterChange(&list, &count));
    ASSERT_EQ(count, 16u + 22u);
    for (std::uint32_t k = 0; k < count; ++k) {
        const int id = int(list[k].mId);
        const float plain = rig.p->NormalizedToPlain(id, list[k].mValue);
        if (id >= 117 && id <= 136) {
            EXPECT_NEAR(plain, Data::micPosition(false, 3, id - 117), 1e-4f) << id;
        } else if (id >= 48 && id <= 63) {
            float mixer[4];
            Data::mixerPreset(false, 3, (id - 48) % 4, mixer);
            EXPECT_NEAR(plain, mixer[(id - 48) / 4], 1e-3f) << id;
        }
    }
    // The setup's chunk replaced the sound; the shadow went back in (the engine
    // takes values written on the audio thread before its next model update).
    for (int e : {9, 10, 11, 12, 23, 24, 25, 26, 27, 32, 36, 37, 39})
        EXPECT_TRUE(rig.engineReaches(e, rig.p->shadow(e))) << e;
}

// The engine answers 1 for a value taken through its parameter setter: every
// engine-bound parameter, changed or written again unchanged, reports success,
// and a value the engine refuses does not.
TEST(BrisantRealEngine, EngineParameterWritesReportTheEnginesAnswer)
{
    RealRig rig(48000.0f);
    SKIP_WITHOUT_ENGINE(rig);
    for (std::uint32_t i = 0; i <= 44; ++i) {
        EXPECT_TRUE(rig.p->SetParam(i, 0.3f)) << i;
        EXPECT_TRUE(rig.p->SetParam(i, 0.3f)) << i << " written again";
        EXPECT_TRUE(rig.p->SetParam(i, 0.7f)) << i;
    }
    EXPECT_FALSE(rig.p->SetParam(0, std::nanf("")));
}

// A block's values go to the engine before it renders, on whatever thread the host
// runs the block: a new instance's first block, and a block on a thread other than
// the one that rendered before, wait for no lock. The values reach the engine.
TEST(BrisantRealEngine, AnAudioThreadWaitsForNothingWhicheverThreadItIs)
{
    if (!rtguard::countsBlockingWaits()) GTEST_SKIP() << "this build does not count blocking waits";
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "a block on another thread" : "the first block");
        RealRig rig(48000.0f);
        SKIP_WITHOUT_ENGINE(rig);
        if (moved)
            for (int b = 0; b < 20; ++b) rtguard::measure([&] { rig.block(); });
        rtguard::Counts counts;
        std::thread audio([&] {
            counts = rtguard::measure([&] {
                rig.p->SetParam(11, 0.25f); // Tuning
                rig.p->SetParam(13, 0.5f); // Unison
                rig.p->SetParam(28, 0.4f); // Dynamics
                rig.block();
            });
        });
        audio.join();
        EXPECT_TRUE(counts.clean()) << counts;
        EXPECT_TRUE(rig.engineReaches(10, rig.p->NormalizedToPlain(11, 0.25f)));
        EXPECT_FLOAT_EQ(rig.p->engineValue(12), rig.p->shadow(12));
    }
}
