// The product's bundle rendered offline and restarted, as a host bouncing a track
// does it: fresh components give the same samples on every run at any load, and a
// component stopped and started again sounds like a fresh one.
#include "platform/Platform.h"
#include "tests/support/RtGuard.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SpectralPeak.h"
#include "tests/support/Vst3TestHost.h"
#include "tests/wrapperlib/vst3/FixtureBundle.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace ambrel_offline_test {

using namespace vst3_test;

namespace {

constexpr char kControllerCid[] = "vroNVASIOsn2Ctrl";

std::string ProductModulePath() { return std::string(AMBREL_BUNDLE) + "/Contents/x86_64-linux/ambrel.so"; }

// The id of the product's parameter titled `title`, from its edit controller: the
// first so titled, the parameter itself (a hardware knob standing for it comes later
// under its name).
ParamID ParamIdOf(const Module& module, const std::string& title)
{
    auto* controller = static_cast<IEditController*>(CreateFromFactory(module, kControllerCid, IEditController_iid));
    if (!controller)
        return ParamID(-1);
    ParamID id = ParamID(-1);
    if (controller->initialize(nullptr) == kResultOk)
        for (int32 i = 0; i < controller->getParameterCount(); ++i) {
            ParameterInfo info{};
            if (controller->getParameterInfo(i, info) != kResultOk)
                continue;
            std::string text;
            for (const char16* c = info.title; *c; ++c)
                text += char(*c);
            if (text == title) {
                id = info.id;
                break;
            }
        }
    controller->terminate();
    controller->release();
    return id;
}

bool Configure(Plugin& p, double rate, int32 mode)
{
    ProcessSetup setup{mode, kSample32, 512, rate};
    return p.processor->setupProcessing(setup) == kResultOk;
}

// Initialised, set up offline at `rate`, active and processing.
bool StartOffline(Plugin& p, double rate)
{
    return p.component && p.processor && p.component->initialize(nullptr) == kResultOk && Configure(p, rate, kOffline) &&
        p.component->setActive(true) == kResultOk && p.processor->setProcessing(true) == kResultOk;
}

// A phrase of four notes over a second, the effects' reverb
// switched on in the first block; both channels, one after the other.
struct Phrase {
    ParamID reverbBypass = ParamID(-1);

    // The first block runs apart: the threads' first log lines may allocate.
    std::vector<float> Play(IAudioProcessor& processor, double rate, int32 mode, rtguard::Counts* counts = nullptr) const
    {
        const int32 total = int32(rate);
        constexpr int32 kBlock = 512;
        struct Note {
            double at, off;
            int16 pitch;
            float velocity;
        };
        const Note notes[] = {{0.01, 0.5, 48, 0.9f}, {0.013, 0.5, 60, 0.7f}, {0.2, 0.7, 64, 0.5f}, {0.4, 0.8, 67, 0.8f}};
        Block b(total, rate);
        b.data.processMode = mode;
        auto block = [&](int32 start) {
            const int32 n = std::min(kBlock, total - start);
            b.events.Clear();
            b.changes.Clear();
            if (start == 0)
                b.changes.Add(reverbBypass, 0, 0.0);
            for (const Note& note : notes) {
                const int32 on = int32(note.at * rate), off = int32(note.off * rate);
                if (on >= start && on < start + n)
                    b.events.Note(true, on - start, note.pitch, note.velocity);
                if (off >= start && off < start + n)
                    b.events.Note(false, off - start, note.pitch, 0.0f);
            }
            b.context.projectTimeSamples = start;
            return processor.process(b.At(start, n)) == kResultOk;
        };
        bool ok = block(0);
        const rtguard::Counts used = rtguard::measure([&] {
            for (int32 start = kBlock; start < total; start += kBlock)
                ok = block(start) && ok;
        });
        EXPECT_TRUE(ok);
        if (counts)
            *counts = used;
        std::vector<float> out = b.left;
        out.insert(out.end(), b.right.begin(), b.right.end());
        return out;
    }

    // A fresh component's offline render.
    // With `state`, the component restores it before it is set up; with `saved`, its
    // state after the render is kept there.
    std::vector<float> Fresh(const Module& module, double rate, int32 mode = kOffline, rtguard::Counts* counts = nullptr,
        const std::string* state = nullptr, std::string* saved = nullptr) const
    {
        Plugin p(module, kProcessorCid);
        if (!p.component || !p.processor || p.component->initialize(nullptr) != kResultOk) {
            ADD_FAILURE() << "the component does not start";
            return {};
        }
        if (state) {
            ByteStream stream(*state);
            EXPECT_EQ(p.component->setState(&stream), kResultOk);
        }
        if (!Configure(p, rate, mode) || p.component->setActive(true) != kResultOk || p.processor->setProcessing(true) != kResultOk) {
            ADD_FAILURE() << "the component does not start";
            return {};
        }
        std::vector<float> out = Play(*p.processor, rate, mode, counts);
        if (saved) {
            ByteStream stream;
            EXPECT_EQ(p.component->getState(&stream), kResultOk);
            *saved = stream.Bytes();
        }
        return out;
    }
};

float Peak(const std::vector<float>& v)
{
    float peak = 0;
    for (float x : v)
        peak = std::max(peak, std::fabs(x));
    return peak;
}

float MaxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return INFINITY;
    float d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

// Threads that keep every core the process may run on busy while they live (the
// piano sizes its own threads by the same count).
class BusyCores {
public:
    BusyCores()
    {
        for (unsigned i = 0; i < std::max(2u, plat::ProcessorCount()); ++i)
            threads_.emplace_back([this] {
                volatile double x = 1;
                while (!stop_.load(std::memory_order_relaxed))
                    x = x * 1.0000001 + 1e-9;
            });
    }
    ~BusyCores()
    {
        stop_.store(true);
        for (auto& t : threads_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The largest magnitude in each window of `window` samples of the first `length`.
std::vector<float> WindowPeaks(const std::vector<float>& v, size_t window, size_t length)
{
    std::vector<float> peaks;
    for (size_t start = 0; start + window <= std::min(length, v.size()); start += window)
        peaks.push_back(Peak(std::vector<float>(v.begin() + long(start), v.begin() + long(start + window))));
    return peaks;
}

} // namespace

// Two fresh components render the same phrase offline at 44.1, 48 and 96 kHz while
// busy threads load every core: the renders are the same, sample for sample.
TEST(AmbrelOffline, RendersAreTheSameOnEveryRunAtAnyLoad)
{
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    Phrase phrase;
    phrase.reverbBypass = ParamIdOf(module, "Reverb Bypass");
    ASSERT_NE(phrase.reverbBypass, ParamID(-1));
    BusyCores busy;
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        const std::vector<float> first = phrase.Fresh(module, rate);
        const std::vector<float> second = phrase.Fresh(module, rate);
        ASSERT_GT(Peak(first), 1e-3f) << rate;
        EXPECT_EQ(MaxDifference(first, second), 0.0f) << rate << " Hz, peak " << Peak(first);
    }
}

// A component that restores a saved state before it starts plays the phrase as the
// saved one did: the restored values and the setup load they ask for are applied
// in the order the state holds them, as at the saved component's start.
TEST(AmbrelOffline, RestoredStatePlaysAsTheSavedComponent)
{
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    Phrase phrase;
    phrase.reverbBypass = ParamIdOf(module, "Reverb Bypass");
    ASSERT_NE(phrase.reverbBypass, ParamID(-1));
    constexpr double kRate = 48000.0;
    std::string saved;
    const std::vector<float> first = phrase.Fresh(module, kRate, kOffline, nullptr, nullptr, &saved);
    ASSERT_FALSE(saved.empty());
    const std::vector<float> restored = phrase.Fresh(module, kRate, kOffline, nullptr, &saved);
    const float peak = Peak(first);
    ASSERT_GT(peak, 1e-3f);
    const double db = 20.0 * std::log10(std::max(double(MaxDifference(first, restored)), 1e-30) / peak);
    EXPECT_LT(db, -90.0) << "the restored component's render differs by " << db << " dB (peaks " << peak << ", "
                         << Peak(restored) << ")";
}

// Stopped (setProcessing false, setActive false), set up again and restarted, a
// component plays the phrase again as a fresh one does: nothing of the first
// render's voices, delays, reverb and convolver tails or latency buffer remains.
TEST(AmbrelOffline, RestartSoundsLikeAFreshComponent)
{
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    Phrase phrase;
    phrase.reverbBypass = ParamIdOf(module, "Reverb Bypass");
    ASSERT_NE(phrase.reverbBypass, ParamID(-1));
    constexpr double kRate = 48000.0;
    const std::vector<float> fresh = phrase.Fresh(module, kRate);

    Plugin p(module, kProcessorCid);
    ASSERT_TRUE(p.component && p.processor);
    ASSERT_EQ(p.component->initialize(nullptr), kResultOk);
    ASSERT_TRUE(Configure(p, kRate, kOffline));
    ASSERT_EQ(p.component->setActive(true), kResultOk);
    ASSERT_EQ(p.processor->setProcessing(true), kResultOk);
    phrase.Play(*p.processor, kRate, kOffline);
    ASSERT_EQ(p.processor->setProcessing(false), kResultOk);
    ASSERT_EQ(p.component->setActive(false), kResultOk);
    ASSERT_TRUE(Configure(p, kRate, kOffline));
    ASSERT_EQ(p.component->setActive(true), kResultOk);
    ASSERT_EQ(p.processor->setProcessing(true), kResultOk);
    const std::vector<float> again = phrase.Play(*p.processor, kRate, kOffline);

    const float peak = Peak(fresh);
    ASSERT_GT(peak, 1e-3f);
    const double db = 20.0 * std::log10(std::max(double(MaxDifference(fresh, again)), 1e-30) / peak);
    // A faint residue of the engine's state, about -95 dB, is left.
    EXPECT_LT(db, -90.0) << "the restarted render differs from a fresh one by " << db << " dB";
}

// In real time a fresh component plays its start-up sound from the first block,
// however late the processor's own control worker runs: the values and the setup
// load that the start-up asks for are in place before the first block, and the
// effects' reverb plays from it rather than after its worker's rebuild. With the
// worker 150 ms late the phrase's first 0.4 s (its first three notes) keep the
// level of a worker on time, window for window (within 3 dB: a loaded machine
// moves a real-time render's reverb a little; the fault this guards against was
// 11 dB), and the whole phrase peaks near the
// offline render (real-time renders differ from offline ones in their tails, and
// from run to run once a late tail block is skipped). The blocks neither allocate
// nor wait.
TEST(AmbrelOffline, RealTimeStartDoesNotWaitForTheControlWorker)
{
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    Phrase phrase;
    phrase.reverbBypass = ParamIdOf(module, "Reverb Bypass");
    ASSERT_NE(phrase.reverbBypass, ParamID(-1));
    constexpr double kRate = 48000.0;
    const float offline = Peak(phrase.Fresh(module, kRate));
    ASSERT_GT(offline, 1e-3f);
    const size_t window = size_t(0.05 * kRate), start = size_t(0.4 * kRate);
    std::vector<float> onTime;
    for (const char* lag : {"0", "150"}) {
        SCOPED_TRACE(testing::Message() << "control worker " << lag << " ms late");
        ScopedEnv late("NORVAK_PROCESSOR_CONTROL_LAG_MS", lag);
        rtguard::Counts counts;
        const std::vector<float> live = phrase.Fresh(module, kRate, kRealtime, &counts);
        EXPECT_TRUE(counts.clean()) << counts;
        EXPECT_NEAR(20.0 * std::log10(double(Peak(live)) / double(offline)), 0.0, 6.0)
            << "peak " << Peak(live) << ", offline " << offline;
        const std::vector<float> peaks = WindowPeaks(live, window, start);
        if (onTime.empty()) {
            onTime = peaks;
            continue;
        }
        ASSERT_EQ(peaks.size(), onTime.size());
        for (size_t w = 0; w < peaks.size(); ++w)
            EXPECT_NEAR(20.0 * std::log10(double(peaks[w]) / double(onTime[w])), 0.0, 3.0)
                << "window at " << double(w * window) / kRate << " s: " << peaks[w] << " against " << onTime[w];
    }
}

// An engine value automated in an offline render is heard at once, on every run and
// at any load: a chord held, the volume raised at block 20 (a live control of the
// engine, sent on with that block) has the level up by the next block, not when the
// engine's own worker next comes round.
TEST(AmbrelOffline, EngineValueChangesLandInTheirBlock)
{
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    const ParamID volume = ParamIdOf(module, "Volume");
    ASSERT_NE(volume, ParamID(-1));
    constexpr double kRate = 48000.0;
    constexpr int32 kBlock = 512, kBlocks = 40, kChangeAt = 20;
    auto render = [&] {
        std::vector<float> peaks;
        Plugin p(module, kProcessorCid);
        if (!StartOffline(p, kRate)) {
            ADD_FAILURE() << "the component does not start";
            return peaks;
        }
        Block b(kBlock * kBlocks, kRate);
        b.data.processMode = kOffline;
        for (int32 block = 0; block < kBlocks; ++block) {
            b.events.Clear();
            b.changes.Clear();
            if (block == 0)
                for (int16 pitch : {48, 55, 60})
                    b.events.Note(true, 10, pitch, 0.9f);
            if (block == kChangeAt)
                b.changes.Add(volume, 0, 0.5);
            EXPECT_EQ(p.processor->process(b.At(block * kBlock, kBlock)), kResultOk);
        }
        return WindowPeaks(b.left, kBlock, b.left.size());
    };
    BusyCores busy;
    const std::vector<float> first = render(), second = render();
    ASSERT_EQ(first.size(), size_t(kBlocks));
    EXPECT_EQ(first, second);
    // The engine glides to the new level within the block after the change.
    EXPECT_GT(first[kChangeAt + 1], 2.0f * first[kChangeAt - 1])
        << first[kChangeAt - 1] << " before the change, " << first[kChangeAt + 1] << " after it";
}

} // namespace ambrel_offline_test

namespace ambrel_offline_test {

// An export right after a new instance is made and set: the host sets the instance
// up at the session's rate (after a first set-up at another rate, or for real time
// with real-time blocks before the export, or neither), sends its values with the
// first offline block and renders at once. What was asked before a block is made
// before it: the note sounds from its onset at the tuning asked for, the same
// samples in every order.
TEST(AmbrelOffline, AnExportRightAfterANewInstanceAndItsValuesPlays)
{
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    const ParamID tuning = ParamIdOf(module, "Tuning"), unison = ParamIdOf(module, "Unison");
    ASSERT_NE(tuning, ParamID(-1));
    ASSERT_NE(unison, ParamID(-1));
    constexpr double kRate = 44100.0;
    constexpr int32 kBlock = 1024, kBlocks = 60, kNoteBlock = 2;
    struct Case {
        const char* name;
        double firstRate; // 0: none
        int32 setupMode;
        int32 liveBlocks; // real-time blocks before the export
    };
    std::vector<float> first;
    for (const Case& c : {Case{"set up once", 0.0, kOffline, 0}, Case{"set up at 48 kHz first", 48000.0, kOffline, 0},
             Case{"set up for real time", 0.0, kRealtime, 0}, Case{"real-time blocks first", 0.0, kRealtime, 8},
             Case{"48 kHz and real-time blocks first", 48000.0, kRealtime, 8}}) {
        SCOPED_TRACE(c.name);
        Plugin p(module, kProcessorCid);
        ASSERT_TRUE(p.component && p.processor && p.component->initialize(nullptr) == kResultOk);
        if (c.firstRate > 0.0) {
            ASSERT_TRUE(Configure(p, c.firstRate, kRealtime));
            ASSERT_EQ(p.component->setActive(true), kResultOk);
            ASSERT_EQ(p.component->setActive(false), kResultOk);
        }
        ASSERT_TRUE(Configure(p, kRate, c.setupMode));
        ASSERT_EQ(p.component->setActive(true), kResultOk);
        ASSERT_EQ(p.processor->setProcessing(true), kResultOk);
        Block b(kBlock * kBlocks, kRate);
        b.data.processMode = kRealtime;
        for (int32 block = 0; block < c.liveBlocks; ++block)
            EXPECT_EQ(p.processor->process(b.At(0, kBlock)), kResultOk);
        b.data.processMode = kOffline;
        for (int32 block = 0; block < kBlocks; ++block) {
            b.events.Clear();
            b.changes.Clear();
            if (block == 0) {
                b.changes.Add(tuning, 0, 0.375); // 430 Hz
                b.changes.Add(unison, 0, 0.1); // 2
            }
            if (block == kNoteBlock)
                b.events.Note(true, 10, 69, 0.8f);
            EXPECT_EQ(p.processor->process(b.At(block * kBlock, kBlock)), kResultOk);
        }
        const std::vector<float> peaks = WindowPeaks(b.left, kBlock, b.left.size());
        EXPECT_EQ(Peak(std::vector<float>(b.left.begin(), b.left.begin() + kNoteBlock * kBlock)), 0.0f);
        EXPECT_GT(peaks[kNoteBlock], 1e-2f) << "the note's onset";
        const size_t from = size_t(kBlock * kNoteBlock + 0.2 * kRate);
        EXPECT_NEAR(kelm_test::spectralPeak(b.left, from, size_t(kRate), 435.0, 60.0, kRate), 430.7, 1.0);
        if (first.empty())
            first = b.left;
        else
            EXPECT_EQ(MaxDifference(b.left, first), 0.0f);
    }
}

// A host flushes values with a block of no samples (with its buses or none), then
// exports at once: the flush renders nothing and takes no lock nor memory, the
// state saved right after it holds its values, and the render plays them from its
// first block, as does an instance given that state.
TEST(AmbrelOffline, ValuesFlushedWithABlockOfNoSamplesPlayAndAreSaved)
{
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    const ParamID tuning = ParamIdOf(module, "Tuning");
    ASSERT_NE(tuning, ParamID(-1));
    constexpr double kRate = 44100.0;
    constexpr int32 kBlock = 1024, kBlocks = 56; // 0.2 s, then the 1 s window
    // A4 from block 0 of an offline render; with `state`, restored before set-up.
    const auto render = [&](bool buses, const std::string* state, std::string* saved) {
        Plugin p(module, kProcessorCid);
        if (!p.component || !p.processor || p.component->initialize(nullptr) != kResultOk) {
            ADD_FAILURE() << "the component does not start";
            return std::vector<float>{};
        }
        if (state) {
            ByteStream stream(*state);
            EXPECT_EQ(p.component->setState(&stream), kResultOk);
        }
        EXPECT_TRUE(Configure(p, kRate, kOffline));
        EXPECT_EQ(p.component->setActive(true), kResultOk);
        EXPECT_EQ(p.processor->setProcessing(true), kResultOk);
        Block b(kBlock * kBlocks, kRate);
        b.data.processMode = kOffline;
        if (saved) {
            ProcessData& flush = b.At(0, 0);
            if (!buses) {
                flush.numOutputs = 0;
                flush.outputs = nullptr;
            }
            // The first call on a thread may allocate its log buffer: a flush of nothing first.
            EXPECT_EQ(p.processor->process(flush), kResultOk);
            b.changes.Add(tuning, 0, 0.375); // 430 Hz
            tresult result = kResultFalse;
            const rtguard::Counts used = rtguard::measure([&] { result = p.processor->process(flush); });
            EXPECT_EQ(result, kResultOk);
            EXPECT_TRUE(used.clean()) << used;
            b.data.numOutputs = 1;
            b.data.outputs = &b.out;
            ByteStream stream;
            EXPECT_EQ(p.component->getState(&stream), kResultOk);
            *saved = stream.Bytes();
        }
        for (int32 block = 0; block < kBlocks; ++block) {
            b.events.Clear();
            b.changes.Clear();
            if (block == 0)
                b.events.Note(true, 0, 69, 0.8f);
            EXPECT_EQ(p.processor->process(b.At(block * kBlock, kBlock)), kResultOk);
        }
        return b.left;
    };
    for (const bool buses : {true, false}) {
        SCOPED_TRACE(buses ? "the flush with its buses" : "the flush with no buses");
        std::string saved;
        const std::vector<float> flushed = render(buses, nullptr, &saved);
        ASSERT_FALSE(flushed.empty());
        const size_t from = size_t(0.2 * kRate);
        EXPECT_NEAR(kelm_test::spectralPeak(flushed, from, size_t(kRate), 435.0, 60.0, kRate), 430.7, 1.0);
        const std::vector<float> restored = render(buses, &saved, nullptr);
        ASSERT_FALSE(restored.empty());
        EXPECT_NEAR(kelm_test::spectralPeak(restored, from, size_t(kRate), 435.0, 60.0, kRate), 430.7, 1.0) << "the saved state";
        EXPECT_EQ(MaxDifference(flushed, render(buses, nullptr, &saved)), 0.0f) << "two renders";
    }
}

} // namespace ambrel_offline_test

namespace ambrel_offline_test {

// An export with a Volume ride: a value in every offline block, up and then back to
// where it started. The blocks allocate nothing (the volume is a live control of
// the engine, not a model to build again), two exports give the same samples, and
// once the ride is back the chord plays as in an export that never moved Volume.
TEST(AmbrelOffline, AVolumeRideInAnExportAllocatesNothing)
{
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    const ParamID volume = ParamIdOf(module, "Volume");
    ASSERT_NE(volume, ParamID(-1));
    constexpr double kRate = 48000.0;
    constexpr int32 kBlock = 512, kBlocks = 240, kRide = 120;
    constexpr double kRest = 0.6;
    auto render = [&](bool ride, rtguard::Counts& counts) {
        Plugin p(module, kProcessorCid);
        Block b(kBlock * kBlocks, kRate);
        if (!StartOffline(p, kRate)) {
            ADD_FAILURE() << "the component does not start";
            return b.left;
        }
        b.data.processMode = kOffline;
        for (int32 block = 0; block < kBlocks; ++block) {
            b.events.Clear();
            b.changes.Clear();
            if (block == 0) {
                b.changes.Add(volume, 0, kRest);
                for (int16 pitch : {48, 55, 60})
                    b.events.Note(true, 10, pitch, 0.9f);
            } else if (ride && block <= kRide) {
                // Up by a fifth of the range and down again, a value a block.
                const double x = double(block) / kRide;
                b.changes.Add(volume, 0, kRest + 0.2 * (x < 0.5 ? 2.0 * x : 2.0 * (1.0 - x)));
            }
            // (the first block runs apart: the threads' first log lines may allocate)
            const rtguard::Counts used = rtguard::measure([&] { p.processor->process(b.At(block * kBlock, kBlock)); });
            if (block > 0)
                counts = {counts.allocations + used.allocations, counts.frees + used.frees, counts.blockingWaits + used.blockingWaits};
        }
        return b.left;
    };
    rtguard::Counts rideCounts, againCounts, stillCounts;
    const std::vector<float> rode = render(true, rideCounts), again = render(true, againCounts), still = render(false, stillCounts);
    EXPECT_EQ(rideCounts.allocations + rideCounts.frees, 0u) << rideCounts;
    EXPECT_EQ(rode, again) << "two exports of the ride differ";
    // A second after the ride ended the gain is back: the same chord, to rounding.
    const size_t from = size_t(kRide + 100) * kBlock;
    float louder = 0;
    for (size_t i = from; i < rode.size(); ++i)
        louder = std::max(louder, std::fabs(rode[i] - still[i]));
    EXPECT_LT(louder, 1e-4f * Peak(std::vector<float>(still.begin() + long(from), still.end())))
        << "after the ride the chord plays otherwise than without it";
}

} // namespace ambrel_offline_test
