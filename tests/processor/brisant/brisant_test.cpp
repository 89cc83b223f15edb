#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "Log.h"
#include "processor/brisant/param_table.h"
#include "tests/processor/brisant/brisant_support.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RtGuard.h"
#include "tests/support/ScopedEnv.h"

using brisant_test::FakeEngine;
using brisant_test::Rig;
using Norvak::Processor::Brisant;

namespace {

// Frequency of a steady tone from its rising zero crossings (linear interpolation).
double toneFrequency(const std::vector<float>& x, double rate)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double at = double(i - 1) + double(x[i - 1]) / double(x[i - 1] - x[i]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? rate * (crossings - 1) / (last - first) : 0.0;
}

} // namespace

// The rate set-up: a rate that is not a whole number in 11025..192000 is refused;
// the engine is prepared once per rate and unprepared before another.
TEST(BrisantEngine, SampleRateSetUp)
{
    Rig rig(44100.0f);
    FakeEngineState& s = *rig.fake.state;
    for (float bad : {44100.5f, 8000.0f, 200000.0f, std::numeric_limits<float>::quiet_NaN()}) EXPECT_FALSE(rig.p->SetSampleRate(&bad));
    EXPECT_EQ(rig.fake.calls('/'), 1);
    float rate = 44100.0f;
    EXPECT_TRUE(rig.p->SetSampleRate(&rate));
    EXPECT_EQ(rig.fake.calls('/'), 1);
    EXPECT_EQ(rig.fake.calls('0'), 0);
    struct Case {
        float rate;
        int block;
        float engineDelay; // what the engine answers for its output delay
        std::int32_t delay; // what the processor passes on
    };
    for (const Case& c : {Case{48000.0f, 64, 0.0f, 0}, Case{96000.0f, 128, 20.0f, 20}, Case{88200.0f, 128, 1e9f, 0},
             Case{44100.0f, 64, -3.0f, 0}}) {
        const int unprepared = rig.fake.calls('0'), prepared = rig.fake.calls('/');
        rate = c.rate;
        s.params[50].store(c.engineDelay);
        EXPECT_TRUE(rig.p->SetSampleRate(&rate));
        std::int32_t delay = -1;
        EXPECT_TRUE(rig.p->GetParameterData(Norvak::Processor::kOutputDelayDataId, &delay, sizeof delay));
        EXPECT_EQ(delay, c.delay) << c.rate;
        EXPECT_EQ(rig.fake.calls('0'), unprepared + 1);
        EXPECT_EQ(rig.fake.calls('/'), prepared + 1);
        EXPECT_EQ(s.rate.load(), int(c.rate));
        EXPECT_EQ(s.channels.load(), 4);
        EXPECT_EQ(s.blockSize.load(), c.block);
        EXPECT_EQ(s.params[47].load(), c.rate);
        EXPECT_EQ(float(c.block), s.params[49].load());
        EXPECT_EQ(rig.p->chain().appliedSampleRate(), c.rate);
    }
}

// A block at another rate than the prepared one is reported once per mismatch: again
// after the rates have matched in between, or for another rate.
TEST(BrisantEngine, EachRateMismatchIsReportedOnce)
{
    Rig rig(48000.0f);
    Norvak::test::LogCapture log({"dsp"});
    auto reports = [&log] {
        int n = 0;
        for (const auto& line : log.Lines())
            n += line.find("while the processor runs at") != std::string::npos;
        return n;
    };
    auto settle = [&](int expected) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (reports() < expected && std::chrono::steady_clock::now() < until) {
            Norvak::CLog::Flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // room for a report too many
        Norvak::CLog::Flush();
        return reports();
    };
    for (float rate : {44100.0f, 44100.0f, 44100.0f}) {
        rig.data.mTimeInfoV3.mSampleRate = rate;
        rig.block();
    }
    EXPECT_EQ(settle(1), 1);
    for (float rate : {48000.0f, 44100.0f, 96000.0f, 96000.0f}) {
        rig.data.mTimeInfoV3.mSampleRate = rate;
        rig.block();
        settle(0);
    }
    EXPECT_EQ(settle(3), 3);
}

// Without an engine (no library, no entry point, refused start or instance) Init
// answers false, nothing reaches an engine and blocks are silent.
TEST(BrisantEngine, WithoutEngineInitFailsAndBlocksAreSilent)
{
    struct Case {
        const char* name;
        const char* path;
        bool refuseStart, refuseInstance;
    };
    const Case cases[] = {{"missing library", "/nonexistent/kaldera64.so", false, false},
        {"no entry point", NORVAK_BRISANT_LIBRARY, false, false}, {"start refused", NORVAK_FAKE_ENGINE, true, false},
        {"instance refused", NORVAK_FAKE_ENGINE, false, true}};
    for (const Case& c : cases) {
        FakeEngine fake;
        fake.state->refuseStart = c.refuseStart;
        fake.state->refuseInstance = c.refuseInstance;
        Brisant p(c.path);
        EXPECT_FALSE(p.hasEngine()) << c.name;
        EXPECT_FALSE(p.Init(nullptr, false)) << c.name;
        EXPECT_EQ(p.GetInfo()->mParameterNumber, 306);
        float rate = 48000.0f;
        p.SetSampleRate(&rate);
        std::vector<float> l(64, 1.0f), r(64, 1.0f);
        float* outs[2] = {l.data(), r.data()};
        Norvak::Processor::ProcessData_V3 data;
        data.mOutputs = outs, data.mNumOutputs = 2, data.mNumSamples = 64;
        data.mTimeInfoV3.mSampleRate = 48000.0f;
        Norvak::Processor::MIDIPacket on;
        on.mMessage = 0x90 | (60 << 8) | (100 << 16);
        EXPECT_TRUE(p.ProcessMidiEvent(&on));
        EXPECT_TRUE(p.SetParam(9, 0.5f));
        for (int b = 0; b < 10; ++b) p.Process(data);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(l[i], 0.0f) << c.name;
        EXPECT_EQ(fake.calls(';'), 0) << c.name;
        EXPECT_EQ(fake.calls('9'), 0) << c.name;
        EXPECT_EQ(fake.calls('2'), 0) << c.name;
    }
}

// A note-on sounds from its sample offset inside the engine block, at its pitch,
// at every rate the host may use.
TEST(BrisantRender, NoteStartsAtItsOffsetWithItsPitch)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        Rig rig(rate);
        rig.blocks(int(0.35 * rate) / rig.n); // past the fade-in
        ASSERT_EQ(rig.p->fadeGain(), 1.0f);
        constexpr int kOffset = 10;
        rig.midi(0x90, 69, 127, kOffset);
        rig.block();
        for (int i = 0; i <= kOffset; ++i) EXPECT_EQ(rig.left[i], 0.0f) << rate << " " << i; // sin(0) at the onset
        EXPECT_GT(rig.left[kOffset + 1], 0.0f) << rate;
        EXPECT_EQ(rig.fake.state->lastB[int('9')].load(), kOffset);
        std::vector<float> tone;
        for (int b = 0; b < int(0.5 * rate) / rig.n; ++b) {
            rig.block();
            tone.insert(tone.end(), rig.left.begin(), rig.left.begin() + rig.n);
        }
        const double cents = 1200.0 * std::log2(toneFrequency(tone, rate) / 440.0);
        EXPECT_NEAR(cents, 0.0, 2.0) << rate;
        // Four microphones at 0 dB, centred: 4 x sin(pi / 4) x the engine's 0.1.
        EXPECT_NEAR(*std::max_element(tone.begin(), tone.end()), 4 * 0.70710678f * 0.1f, 1e-3f);
    }
}

// A new processor's first block plays at full level (nothing sounded before it to
// fade in from), as one reset while silent; the output is silenced at once while
// a preset loads and fades back in over 0.3 s after.
TEST(BrisantRender, FadeInAndPresetLoading)
{
    Rig rig(48000.0f);
    rig.midi(0x90, 57, 127, 0);
    const int fadeBlocks = int(std::ceil(0.3 * 48000.0 / 64.0)); // 225
    rig.block();
    EXPECT_EQ(rig.p->fadeGain(), 1.0f);
    rig.blocks(fadeBlocks);
    EXPECT_EQ(rig.p->fadeGain(), 1.0f);

    EXPECT_TRUE(rig.p->SetParam(112, 1.0f));
    EXPECT_EQ(rig.get(112), 1.0f);
    rig.block();
    for (int i = 0; i < rig.n; ++i) ASSERT_EQ(rig.left[i], 0.0f);
    rig.p->SetParam(112, 0.0f);
    EXPECT_EQ(rig.get(112), 0.0f);
    rig.blocks(fadeBlocks / 2);
    EXPECT_NEAR(rig.p->fadeGain(), 0.5f, 0.01f);
    rig.blocks(fadeBlocks);
    EXPECT_EQ(rig.p->fadeGain(), 1.0f);
}

// Every writable continuous parameter gives back what was set; values outside
// [0, 1] are clamped, a value that is not a number is refused.
TEST(BrisantParams, SetThenGetRoundTrips)
{
    Rig rig(48000.0f);
    std::vector<int> indices;
    for (int i = 0; i <= 42; ++i) indices.push_back(i);
    for (int i : {44, 45, 47, 74, 75, 76, 77, 79, 80, 81, 82, 86, 87, 101, 102, 104, 106, 107, 108, 110, 116}) indices.push_back(i);
    for (int i = 48; i < 64; ++i) indices.push_back(i);
    for (int i = 91; i < 100; ++i) indices.push_back(i);
    for (int i = 138; i < 178; ++i) indices.push_back(i);
    for (int i : indices) {
        for (float x : {0.0f, 0.13f, 0.5f, 0.77f, 1.0f}) {
            ASSERT_TRUE(rig.p->SetParam(std::uint32_t(i), x)) << i;
            EXPECT_NEAR(rig.get(i), x, 2e-4f) << i << " " << x;
        }
        rig.p->SetParam(std::uint32_t(i), 0.5f);
        EXPECT_FALSE(rig.p->SetParam(std::uint32_t(i), std::numeric_limits<float>::quiet_NaN())) << i;
        EXPECT_NEAR(rig.get(i), 0.5f, 2e-4f) << i;
        rig.p->SetParam(std::uint32_t(i), 7.0f);
        EXPECT_NEAR(rig.get(i), 1.0f, 2e-4f) << i;
        rig.p->SetParam(std::uint32_t(i), -3.0f);
        EXPECT_NEAR(rig.get(i), 0.0f, 2e-4f) << i;
    }
    EXPECT_FALSE(rig.p->SetParam(306, 0.5f));
    float v = 0;
    EXPECT_FALSE(rig.p->GetParam(306, &v));
    EXPECT_TRUE(rig.p->SetParam(200, 0.5f)); // an output: accepted, nothing changes
    EXPECT_EQ(rig.get(200), 0.0f);
    rig.p->SetParam(111, 1.0f);
    rig.p->SetParam(137, 0.5f);
    EXPECT_EQ(rig.get(111), 0.0f);
    EXPECT_EQ(rig.get(137), 0.0f);
}

// A value the engine refuses is not taken for held: the processor reports the value
// the engine has, and the same value sent again reaches the engine.
TEST(BrisantParams, AValueTheEngineRefusesIsTriedAgain)
{
    Rig rig(48000.0f);
    FakeEngineState& s = *rig.fake.state;
    const int engine = Norvak::Processor::Params::engineIndex(0);
    ASSERT_GE(engine, 0);
    ASSERT_TRUE(rig.p->SetParam(0, 0.25f));
    const float held = s.params[engine].load();
    s.refuseParams = true;
    EXPECT_FALSE(rig.p->SetParam(0, 0.75f));
    EXPECT_NEAR(rig.get(0), 0.25f, 2e-4f);
    s.refuseParams = false;
    EXPECT_TRUE(rig.p->SetParam(0, 0.75f));
    EXPECT_NE(s.params[engine].load(), held);
    EXPECT_NEAR(rig.get(0), 0.75f, 2e-4f);
}

// A value the engine takes for its next block (its answer 1, as on its render
// thread) is held: the processor reports it, and the value held before, sent again,
// reaches the engine.
TEST(BrisantParams, AValueTakenForTheNextBlockIsHeld)
{
    Rig rig(48000.0f);
    FakeEngineState& s = *rig.fake.state;
    const int engine = Norvak::Processor::Params::engineIndex(0);
    ASSERT_GE(engine, 0);
    ASSERT_TRUE(rig.p->SetParam(0, 0.25f));
    const float before = s.params[engine].load();
    s.takeAnswer = 1;
    EXPECT_TRUE(rig.p->SetParam(0, 0.75f));
    EXPECT_NEAR(rig.get(0), 0.75f, 2e-4f);
    EXPECT_TRUE(rig.p->SetParam(0, 0.25f));
    EXPECT_EQ(s.params[engine].load(), before);
}

// Tuning, pitch centre and transpose tune the engine together, whatever order they
// come in; the polyphony index selects a voice count and a value past the end
// clamps to the last one.
TEST(BrisantParams, PitchAndPolyphony)
{
    Rig rig(48000.0f);
    FakeEngineState& s = *rig.fake.state;
    rig.p->SetParam(11, (448.0f - 400.0f) / 80.0f);
    rig.p->SetParam(45, (442.0f - 400.0f) / 80.0f);
    rig.p->SetParam(46, (2.4f + 12.0f) / 24.0f);
    EXPECT_NEAR(rig.get(46), 14.0f / 24.0f, 1e-6f); // 2.4 semitones store 2
    EXPECT_NEAR(rig.get(11), 0.6f, 1e-6f);
    EXPECT_NEAR(s.params[10].load(), 448.0f * 442.0f / 440.0f * std::pow(2.0f, 2.0f / 12.0f), 1e-2f);
    rig.p->SetParam(46, 0.5f);
    rig.p->SetParam(45, 0.5f);
    EXPECT_NEAR(s.params[10].load(), 448.0f, 1e-2f);
    rig.p->SetParam(11, 0.5f);
    EXPECT_NEAR(s.params[10].load(), 440.0f, 1e-2f);
    struct Case {
        float x;
        float voices;
        float back;
    };
    for (const Case& c : {Case{7.0f / 11.0f, 48, 7.0f / 11.0f}, Case{0.0f, 1, 0.0f}, Case{1.0f, 256, 1.0f}, Case{5.0f, 256, 1.0f}}) {
        EXPECT_TRUE(rig.p->SetParam(43, c.x));
        EXPECT_EQ(s.params[44].load(), c.voices) << c.x;
        EXPECT_NEAR(rig.get(43), c.back, 1e-6f);
    }
    // Hammer hardness scales the three levels, whatever order they come in.
    rig.p->SetParam(29, 0.2f); // plain 0.4
    rig.p->SetParam(30, 0.3f);
    rig.p->SetParam(31, 0.5f);
    rig.p->SetParam(47, 0.75f); // plain 1.5
    EXPECT_NEAR(s.params[23].load(), 0.6f, 1e-6f);
    EXPECT_NEAR(s.params[24].load(), 0.9f, 1e-6f);
    EXPECT_NEAR(s.params[25].load(), 1.5f, 1e-6f);
    rig.p->SetParam(29, 0.25f);
    EXPECT_NEAR(s.params[23].load(), 0.75f, 1e-6f);
    EXPECT_NEAR(rig.get(29), 0.25f, 1e-6f);
    EXPECT_NEAR(rig.get(47), 0.75f, 1e-6f);
    // A value the engine holds is not written again.
    const int writes = rig.fake.calls('2');
    rig.p->SetParam(47, 0.75f);
    EXPECT_EQ(rig.fake.calls('2'), writes);
}

// Velocity curve: linear by default, unmapped with fewer than two points; a note-on
// of velocity 0 or one the curve maps to 0 is a note-off.
TEST(BrisantNotes, VelocityCurve)
{
    Rig rig(48000.0f);
    FakeEngineState& s = *rig.fake.state;
    rig.midi(0x90, 60, 64, 5);
    EXPECT_EQ(rig.fake.calls('9'), 1);
    EXPECT_NEAR(s.lastValue[int('9')].load(), 64.0f / 127.0f, 1e-6f);
    rig.midi(0x90, 60, 0, 3);
    EXPECT_EQ(rig.fake.calls(':'), 1);
    EXPECT_EQ(s.lastB[int(':')].load(), 3);
    rig.midi(0x80, 60, 40, 0);
    EXPECT_EQ(rig.fake.calls(':'), 2);
    rig.midi(0xB0, 64, 127, 0); // not a note
    EXPECT_EQ(rig.fake.calls(':') + rig.fake.calls('9'), 3);

    // Two points: (0, 0.5) .. (1, 1).
    rig.p->SetParam(137, 2.0f / 20.0f);
    rig.p->SetParam(158, 0.0f), rig.p->SetParam(159, 1.0f);
    rig.p->SetParam(138, 0.5f), rig.p->SetParam(139, 1.0f);
    rig.midi(0x90, 61, 127, 0);
    EXPECT_NEAR(s.lastValue[int('9')].load(), 1.0f, 1e-6f);
    rig.midi(0x90, 61, 1, 0);
    EXPECT_NEAR(s.lastValue[int('9')].load(), 0.5f + 0.5f / 127.0f, 1e-6f);
    // Mapped to 0: a note-off.
    rig.p->SetParam(138, 0.0f), rig.p->SetParam(139, 0.0f);
    const int offs = rig.fake.calls(':');
    rig.midi(0x90, 62, 100, 0);
    EXPECT_EQ(rig.fake.calls(':'), offs + 1);
    // One point: unmapped.
    rig.p->SetParam(137, 1.0f / 20.0f);
    rig.midi(0x90, 63, 100, 0);
    EXPECT_NEAR(s.lastValue[int('9')].load(), 100.0f / 127.0f, 1e-6f);
}

// Mixer: constant-power pan, the left/right delay and the per-block slew.
TEST(BrisantBlocks, MixerPanDelayAndSlew)
{
    {
        Rig rig(44100.0f);
        rig.block(); // a new processor's first block takes its values at once
        rig.p->SetParam(52, 0.0f); // Mic 1 Gain to -70 dB
        int blocks = 0;
        while (rig.p->micGain(0) > -70.0f && blocks < 100) rig.block(), ++blocks;
        EXPECT_EQ(blocks, 10);
    }
    Rig rig(48000.0f);
    for (int mute : {49, 50, 51}) rig.p->SetParam(mute, 1.0f); // microphone 1 alone
    struct Case {
        float pan, left, right;
    };
    for (const Case& c : {Case{-1.0f, 1.0f, 0.0f}, Case{0.0f, 0.70710678f, 0.70710678f}, Case{1.0f, 0.0f, 1.0f}}) {
        rig.p->SetParam(56, (c.pan + 1.0f) / 2.0f);
        rig.blocks(int(0.4 * 48000) / 64);
        rig.midi(0x90, 69, 127, 0);
        float peakL = 0, peakR = 0;
        for (int b = 0; b < 100; ++b) {
            rig.block();
            for (int i = 0; i < rig.n; ++i) peakL = std::max(peakL, std::fabs(rig.left[i])), peakR = std::max(peakR, std::fabs(rig.right[i]));
        }
        rig.midi(0x80, 69, 0, 0);
        EXPECT_NEAR(peakL, 0.1f * c.left, 1e-4f) << c.pan;
        EXPECT_NEAR(peakR, 0.1f * c.right, 1e-4f) << c.pan;
    }
    // +10 ms delays the right signal by 480 samples at 48 kHz, -10 ms the left.
    rig.p->SetParam(56, 0.5f);
    for (float ms : {10.0f, -10.0f}) {
        rig.p->SetParam(60, (ms + 100.0f) / 200.0f);
        rig.blocks(int(0.5 * 48000) / 64); // settled and silent
        rig.midi(0x90, 69, 127, 0);
        int onsetL = -1, onsetR = -1;
        for (int b = 0; b < 20; ++b) {
            rig.block();
            for (int i = 0; i < rig.n; ++i) {
                if (onsetL < 0 && rig.left[i] != 0.0f) onsetL = b * rig.n + i;
                if (onsetR < 0 && rig.right[i] != 0.0f) onsetR = b * rig.n + i;
            }
        }
        rig.midi(0x80, 69, 0, 0);
        EXPECT_EQ(onsetR - onsetL, ms > 0 ? 480 : -480) << ms;
    }
}

// Model and setup changes: the control worker loads and reads the model's values
// back; the next block takes them into the shadow and raises the output flags. No
// engine read or load runs on the audio thread.
TEST(BrisantModels, ModelAndSetupChangesReportTheirValues)
{
    Rig rig(48000.0f);
    FakeEngineState& s = *rig.fake.state;
    Norvak::Processor::ParameterPacket* list = nullptr;
    std::uint32_t count = 0;
    ASSERT_TRUE(rig.p->SendOutputParameterChange(&list, &count));
    ASSERT_EQ(count, 128u); // the note colours, once
    EXPECT_EQ(list[0].mId, 178u);
    EXPECT_EQ(list[9].mValue, 16.0f); // grand: notes 9..113 playable
    EXPECT_EQ(list[8].mValue, 17.0f);
    ASSERT_TRUE(rig.p->SendOutputParameterChange(&list, &count));
    EXPECT_EQ(count, 0u);

    const float model[] = {442.0f, 1.5f, 1.2f, 50.0f, 0.3f, 0.5f, 0.9f, 0.8f, 0.2f, -10.0f, -12.0f, 0.6f, 1.1f};
    const int engineIndex[] = {10, 12, 11, 9, 23, 24, 25, 27, 26, 36, 37, 39, 32};
    for (int k = 0; k < 13; ++k) s.params[engineIndex[k]] = model[k];
    const std::uint64_t before = rig.p->loadsDone();
    const std::uint64_t rtCalls = Brisant::realTimeControlCalls();
    const rtguard::Counts c = rtguard::measure([&] {
        rig.p->SetParam(113, 3.0f / 19.0f);
        rig.block();
    });
    EXPECT_TRUE(c.clean()) << c;
    ASSERT_TRUE(rig.waitForLoads(before + 1));
    const rtguard::Counts taken = rtguard::measure([&] { rig.block(); }); // the block after the load takes its values
    EXPECT_TRUE(taken.clean()) << taken;
    EXPECT_EQ(Brisant::realTimeControlCalls(), rtCalls);
    EXPECT_NEAR(rig.get(113), 3.0f / 19.0f, 1e-6f);
    for (int k = 0; k < 13; ++k) {
        EXPECT_EQ(rig.p->shadow(engineIndex[k]), s.params[engineIndex[k]].load()) << engineIndex[k];
        EXPECT_EQ(rig.p->shadow(engineIndex[k]), model[k]) << engineIndex[k];
    }
    ASSERT_TRUE(rig.p->SendOutputParameterChange(&list, &count));
    const std::uint32_t modelReport[] = {11, 13, 12, 28, 29, 30, 31, 32, 33, 36, 37, 39, 14};
    ASSERT_EQ(count, 13u);
    for (int k = 0; k < 13; ++k) EXPECT_EQ(list[k].mId, modelReport[k]);
    EXPECT_NEAR(list[0].mValue, (442.0f - 400.0f) / 80.0f, 1e-5f); // Tuning
    EXPECT_NEAR(list[3].mValue, (50.0f - 1.0f) / 79.0f, 1e-5f); // Dynamics, 1..80
    EXPECT_NEAR(list[4].mValue, 0.3f / 2.0f, 1e-5f); // Hammer Hardness Piano

    // The same model again changes nothing.
    rig.p->SetParam(113, 3.0f / 19.0f);
    EXPECT_FALSE(rig.p->loadPending());
    // An upright model switches the setup family: the mixer and positions follow.
    rig.p->SetParam(113, 15.0f / 19.0f);
    ASSERT_TRUE(rig.waitForLoads(before + 2));
    rig.block();
    EXPECT_EQ(rig.get(116), 0.0f);
    ASSERT_TRUE(rig.p->SendOutputParameterChange(&list, &count));
    EXPECT_EQ(count, 51u);
    // A grand setup while an upright model plays moves no microphone; it is kept,
    // and reported, for when a grand plays (a preset sets both families' setups).
    const float uprightX = rig.get(117);
    rig.p->SetParam(115, 4.0f / 9.0f);
    ASSERT_TRUE(rig.waitForLoads(before + 3));
    rig.block();
    EXPECT_NEAR(rig.get(115), 4.0f / 9.0f, 1e-6f);
    EXPECT_EQ(rig.get(117), uprightX);
    rig.p->SetParam(114, 3.0f / 7.0f);
    ASSERT_TRUE(rig.waitForLoads(before + 4));
    rig.block();
    EXPECT_NEAR(rig.get(114), 3.0f / 7.0f, 1e-6f);
    // Both in one block, as a preset load sends them: neither is lost.
    rig.p->SetParam(115, 2.0f / 9.0f);
    rig.p->SetParam(114, 5.0f / 7.0f);
    ASSERT_TRUE(rig.waitForLoads(before + 5));
    rig.block();
    EXPECT_NEAR(rig.get(115), 2.0f / 9.0f, 1e-6f);
    EXPECT_NEAR(rig.get(114), 5.0f / 7.0f, 1e-6f);
}

// Before a state is saved, the control side asks for what the next block would
// report: a model load the worker has not made yet (it runs 2 s late) is made on
// the asking thread, and the model's values are listed as many as the room holds;
// the flags stay up, so the next block reports the same values. Nothing pending
// lists nothing.
TEST(BrisantModels, PendingReportsMakeTheLoadFirst)
{
    using Norvak::Processor::ParameterPacket;
    ScopedEnv late("NORVAK_PROCESSOR_CONTROL_LAG_MS", "2000");
    Rig rig(48000.0f);
    ParameterPacket* list = nullptr;
    std::uint32_t count = 0;
    ASSERT_TRUE(rig.p->SendOutputParameterChange(&list, &count)); // the note colours
    std::vector<ParameterPacket> pending(64);
    const auto ask = [&](std::size_t room) {
        std::fill(pending.begin(), pending.end(), ParameterPacket{});
        return rig.p->GetParameterData(Norvak::Processor::kPendingReportsDataId, pending.data(),
            std::int32_t(room * sizeof(ParameterPacket)));
    };
    ASSERT_TRUE(ask(pending.size()));
    EXPECT_EQ(pending[0].mId, ParameterPacket{}.mId);

    rig.fake.state->params[10] = 415.0f; // the model's tuning
    const std::uint64_t before = rig.p->loadsDone();
    rig.p->SetParam(113, 6.0f / 19.0f);
    rig.block();
    ASSERT_TRUE(rig.p->loadPending());
    ASSERT_TRUE(ask(4));
    EXPECT_FALSE(rig.p->loadPending());
    EXPECT_EQ(rig.p->loadsDone(), before + 1);
    EXPECT_EQ(pending[0].mId, 11u); // Tuning
    EXPECT_NEAR(pending[0].mValue, (415.0f - 400.0f) / 80.0f, 1e-5f);
    EXPECT_EQ(pending[3].mId, 28u);
    EXPECT_EQ(pending[4].mId, ParameterPacket{}.mId); // past the room
    ASSERT_TRUE(ask(pending.size()));
    rig.block();
    ASSERT_TRUE(rig.p->SendOutputParameterChange(&list, &count));
    ASSERT_EQ(count, 13u);
    for (std::uint32_t k = 0; k < count; ++k) {
        EXPECT_EQ(list[k].mId, pending[k].mId) << k;
        EXPECT_EQ(list[k].mValue, pending[k].mValue) << k;
    }
    EXPECT_EQ(pending[13].mId, ParameterPacket{}.mId);
    ASSERT_TRUE(ask(pending.size()));
    EXPECT_EQ(pending[0].mId, ParameterPacket{}.mId); // reported: nothing pending
}

// An offline block makes a recorded model load before it renders.
TEST(BrisantModels, OfflineBlockLoadsFirst)
{
    Rig rig(48000.0f);
    rig.fake.state->params[9] = 33.0f;
    rig.p->SetParam(113, 5.0f / 19.0f);
    rig.block(true);
    EXPECT_FALSE(rig.p->loadPending());
    EXPECT_EQ(rig.p->shadow(9), 33.0f);
}

// A load asked for by one of a block's parameters comes after all of them, however
// soon the control worker comes round: an upright model asked for before a grand
// setup type ends upright (the model's load sets the type), as when the worker is
// late. Left to timing, an offline render of one input played either.
TEST(BrisantModels, LoadComesAfterAllOfItsBlocksParameters)
{
    Rig rig(48000.0f);
    rig.block(true);
    ASSERT_TRUE(rig.p->BeginParameterChanges());
    rig.p->SetParam(113, 15.0f / 19.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // several of the worker's passes
    EXPECT_TRUE(rig.p->loadPending());
    rig.p->SetParam(116, 1.0f);
    ASSERT_TRUE(rig.p->EndParameterChanges());
    rig.block(true);
    EXPECT_FALSE(rig.p->loadPending());
    EXPECT_EQ(rig.get(116), 0.0f);
}

// Loads asked for while a preset loads keep the preset's values, also when the
// load's end comes before the worker (the loads come after all of their block's
// parameters), and when the same model and set-up come again after the end, before
// their loads ran (a host sending every value it holds after a restored state): a
// model keeps the preset's engine values, a microphone set-up the preset's
// microphones. Chosen alone, a model brings its own values and a set-up its
// microphones.
TEST(BrisantModels, LoadsAskedForInAPresetLoadKeepThePresetsValues)
{
    enum Way { kPresetLoad,
        kChosenAgainAfterTheLoad,
        kAlone };
    for (const Way way : {kPresetLoad, kChosenAgainAfterTheLoad, kAlone}) {
        SCOPED_TRACE(way == kAlone ? "chosen alone" : way == kPresetLoad ? "in a preset load"
                                                                         : "chosen again after the load");
        const bool presetLoad = way != kAlone;
        Rig rig(48000.0f);
        rig.block(true);
        const std::uint64_t before = rig.p->loadsDone();
        ASSERT_TRUE(rig.p->BeginParameterChanges());
        if (presetLoad) rig.p->SetParam(112, 1.0f);
        rig.p->SetParam(28, 0.25f); // dynamics 20.75
        rig.fake.state->params[9] = 33.0f; // what the model's chunk will leave
        rig.p->SetParam(52, 0.6f); // microphone 1's gain
        rig.p->SetParam(113, 5.0f / 19.0f); // a grand
        rig.p->SetParam(115, 3.0f / 9.0f); // its fourth set-up
        if (presetLoad) rig.p->SetParam(112, 0.0f);
        if (way == kChosenAgainAfterTheLoad) {
            rig.p->SetParam(113, 5.0f / 19.0f);
            rig.p->SetParam(115, 3.0f / 9.0f);
        }
        ASSERT_TRUE(rig.p->EndParameterChanges());
        ASSERT_TRUE(rig.waitForLoads(before + 1));
        rig.block();
        EXPECT_NEAR(rig.get(115), 3.0f / 9.0f, 1e-6f);
        if (presetLoad) {
            EXPECT_EQ(rig.p->shadow(9), 20.75f);
            EXPECT_NEAR(rig.get(52), 0.6f, 1e-5f);
        } else {
            EXPECT_EQ(rig.p->shadow(9), 33.0f);
            EXPECT_GT(std::fabs(rig.get(52) - 0.6f), 1e-3f) << "the set-up left microphone 1 as it was";
        }
    }
}

// A preset load (a host's state) that begins while a model or a set-up chosen alone
// is still loading keeps its own values: the load under way brings neither the
// model's values nor the set-up's microphones over them, and what the engine
// plays is the preset's. The state's block lands while the chunk loads, or right
// after the load checked that no preset load had begun (the values a load brings
// take effect on the audio thread, which sets a preset's values itself).
TEST(BrisantModels, APresetLoadBegunDuringALoadKeepsThePresetsValues)
{
    // A hook, not a class derived from the processor: its control thread starts in
    // the processor's constructor and would meet a derived class still being made.
    struct Probe {
        std::function<void()> during; // once, on the loading side, at the check
        std::function<void()> hook = [this] {
            if (auto f = std::exchange(during, nullptr)) f();
        };
    };
    struct Case {
        const char* name;
        int param; // chosen alone
        float value;
    };
    for (const bool atTheCheck : {false, true})
        for (const Case& c : {Case{"an upright model", 113, 15.0f / 19.0f}, Case{"a grand set-up", 115, 3.0f / 9.0f}}) {
            SCOPED_TRACE(testing::Message() << c.name << (atTheCheck ? ", right after the check" : ", during the chunk"));
            Probe probeState;
            Probe* probe = &probeState;
            Rig rig(48000.0f, false);
            rig.p->SetLoadValuesReadHook(&probe->hook);
            rig.block(true);
            FakeEngineState& s = *rig.fake.state;
            s.chunkParam = 1 + 9, s.chunkValue = 33.0f; // the dynamics a chunk leaves
            const auto statesBlock = [&] {
                // The host's audio thread runs a block with a state's values.
                rig.p->BeginParameterChanges();
                rig.p->SetParam(112, 1.0f);
                rig.p->SetParam(28, 0.25f); // dynamics 20.75
                rig.p->SetParam(52, 0.6f); // microphone 1's gain
                rig.p->SetParam(113, 3.0f / 19.0f); // a grand
                rig.p->SetParam(112, 0.0f);
                rig.p->EndParameterChanges();
            };
            const std::uint64_t before = rig.p->loadsDone();
            if (atTheCheck) {
                probe->during = statesBlock;
                rig.p->SetParam(std::uint32_t(c.param), c.value);
            } else {
                s.holdChunks = true;
                const int chunks = rig.fake.calls('6');
                rig.p->SetParam(std::uint32_t(c.param), c.value);
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (rig.fake.calls('6') == chunks && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ASSERT_GT(rig.fake.calls('6'), chunks) << "the load never began";
                statesBlock();
                s.holdChunks = false;
            }
            ASSERT_TRUE(rig.waitForLoads(before + 2));
            if (atTheCheck)
                EXPECT_EQ(probe->during, nullptr) << "the load never checked";
            rig.block();
            EXPECT_EQ(rig.p->shadow(9), 20.75f);
            EXPECT_EQ(s.params[9].load(), 20.75f);
            EXPECT_NEAR(rig.get(52), 0.6f, 1e-5f);
            EXPECT_NEAR(rig.get(113), 3.0f / 19.0f, 1e-6f);
        }
}

// An offline block of no samples makes a recorded load and renders nothing: the
// engine is asked for no frames offline, which settles its model (the host side
// settles the processor so before its first block).
TEST(BrisantModels, OfflineBlockOfNoSamplesOnlyLoads)
{
    Rig rig(48000.0f);
    rig.fake.state->params[9] = 34.0f;
    rig.p->SetParam(113, 6.0f / 19.0f);
    const int renders = rig.fake.calls(';');
    rig.data.mNumSamples = 0;
    rig.data.mTimeInfoV3.mOffline = 1;
    EXPECT_TRUE(rig.p->Process(rig.data));
    EXPECT_FALSE(rig.p->loadPending());
    EXPECT_EQ(rig.p->shadow(9), 34.0f);
    EXPECT_EQ(rig.fake.calls(';'), renders + 1);
    EXPECT_EQ(rig.fake.state->lastA[int(';')].load(), 0) << "frames";
    EXPECT_EQ(rig.fake.state->lastB[int(';')].load(), 0) << "offline";
}

// Settled by an offline block of no samples, a fresh processor and a restarted
// one fade the effects' reverb in from their second real-time block, as offline:
// the reverb rebuild that a start asks for is made while settling, not left for
// the chain's worker (which would pass the dry signal until it came round).
TEST(BrisantModels, SettledStartFadesTheReverbInWithoutTheWorker)
{
    for (bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "restarted" : "fresh");
        Rig rig(48000.0f, true);
        if (restarted) {
            rig.blocks(20);
            ASSERT_TRUE(rig.p->ResetEffects());
        }
        rig.data.mNumSamples = 0;
        rig.data.mTimeInfoV3.mOffline = 1;
        ASSERT_TRUE(rig.p->Process(rig.data));
        rig.block();
        EXPECT_FALSE(rig.p->chain().rebuildPending());
        rig.block();
        EXPECT_GT(rig.p->chain().crossFade(), 0.0f);
    }
}

// Rendering, parameter sweeps, notes and model, setup and room changes leave the
// audio thread free of allocation, waiting and engine reads or loads, also while
// the engine logs from its render call.
TEST(BrisantRealTime, AudioThreadIsClean)
{
    Rig rig(48000.0f, true);
    rig.fake.state->logOnRender = true;
    rig.blocks(200);
    rtguard::Counts total;
    auto audio = [&](auto&& f) {
        const rtguard::Counts c = rtguard::measure(f);
        total.allocations += c.allocations, total.frees += c.frees, total.blockingWaits += c.blockingWaits;
    };
    const std::uint64_t rtCalls = Brisant::realTimeControlCalls();
    for (int step = 0; step < 8; ++step) {
        audio([&] {
            rig.midi(0x90, 40 + step, 100, step);
            for (int i = 0; i < 306; ++i) rig.p->SetParam(std::uint32_t(i), float((i * 7 + step) % 11) / 10.0f);
            rig.p->SetParam(112, 0.0f);
            rig.p->SetParam(113, float(step * 2) / 19.0f);
            rig.p->SetParam(114, float(step % 8) / 7.0f);
            rig.p->SetParam(105, float(step) / 13.0f);
            for (int b = 0; b < 20; ++b) rig.block();
            rig.midi(0x80, 40 + step, 0, 0);
        });
        ASSERT_TRUE(rig.waitForLoads(0));
        audio([&] { rig.blocks(20); });
    }
    EXPECT_TRUE(total.clean()) << total;
    EXPECT_EQ(Brisant::realTimeControlCalls(), rtCalls);
}

// Processors share the logger: only the last one alive tears it down.
TEST(BrisantEngine, OnlyTheLastProcessorTearsDownTheLogger)
{
    FakeEngine fake;
    auto first = std::make_unique<Brisant>(NORVAK_FAKE_ENGINE);
    auto second = std::make_unique<Brisant>(NORVAK_FAKE_ENGINE);
    CLog::Log("process", CLog::eDebug, "two processors");
    ASSERT_TRUE(CLog::Exists());
    first.reset();
    EXPECT_TRUE(CLog::Exists());
    second.reset();
    EXPECT_FALSE(CLog::Exists());
}
