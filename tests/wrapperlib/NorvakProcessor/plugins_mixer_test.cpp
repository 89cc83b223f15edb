#include "FixtureProcessors.h"
#include "NorvakProcessor/PlugInsMixer.h"

#include "tests/support/RtGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Norvak::WrapperLib;
using namespace Norvak::Processor;
using hostio_test::AttachedJournal;
using hostio_test::FixtureFile;
using hostio_test::FixtureFolder;
using hostio_test::HostChannels;

namespace {

// A plug-in instance's audio side over one fixture processor in slot 0.
struct Host {
    explicit Host(const std::string& variant, float rate = 48000.0f)
        : journal(variant), exchange(&reports), handlers(&reports), mixer(&reports)
    {
        handlers.SetSearchFolders({FixtureFolder()});
        EXPECT_TRUE(handlers.Init(nullptr, {{FixtureFile(variant), "Main", 0, true}}));
        EXPECT_TRUE(handlers.LoadPlugIns());
        mixer.SetManagers(&exchange, &handlers);
        EXPECT_TRUE(mixer.SetSampleRate(rate));
        exchange.SetSlotFeedbackStreams(0, static_cast<uint32_t>(handlers.GetHandler(0)->GetInfo()->mNumFeedback), rate);
    }
    // The ids the timer sent to the controller.
    std::vector<uint32_t> Tick()
    {
        std::vector<uint32_t> ids;
        exchange.TimerTick([&](uint32_t id, const void*, uint32_t) { ids.push_back(id); });
        return ids;
    }
    AttachedJournal journal;
    AudioReports reports;
    ProcessDataManager exchange;
    PlugInsManager handlers;
    PlugInsMixer mixer;
};

} // namespace

TEST(PlugInsMixer, Takes4096SamplesAndRefuses4097)
{
    Host host("v2");
    HostChannels block(4096);
    EXPECT_TRUE(host.mixer.Process(block.host));
    EXPECT_EQ(host.journal.journal->blocks, 64u);
    HostChannels tooLong(4097);
    EXPECT_FALSE(host.mixer.Process(tooLong.host));
    EXPECT_EQ(host.journal.journal->blocks, 64u);
    EXPECT_EQ(hostio_test::Drain(host.reports),
        std::vector<std::string>{"PlugInsMixer : the requested buffer period is too high : 4097"});
    EXPECT_FALSE(host.mixer.SetSampleRate(0.0f));
}

// 47 blocks of 512 make the first half second at 48 kHz.
TEST(PlugInsMixer, ReportsTheLoadEvery47BlocksAt48kHzAnd512)
{
    Host host("v2");
    HostChannels block(512);
    for (int i = 0; i < 46; ++i)
        ASSERT_TRUE(host.mixer.Process(block.host));
    EXPECT_TRUE(host.Tick().empty());
    ASSERT_TRUE(host.mixer.Process(block.host));
    EXPECT_EQ(host.Tick(), std::vector<uint32_t>{PlugInsMixer::kCpuParamId});
    EXPECT_GT(host.mixer.CpuLoad(), 0.0f);
    EXPECT_GT(host.mixer.TicksPerMicrosecond(), 0.0);
}

// Without a host context the processor sees the set-up rate; with one, the host's
// time in the time block of its interface level.
TEST(PlugInsMixer, TimeInformationFollowsTheContextAndTheInterfaceLevel)
{
    for (const char* variant : {"v2", "v3"}) {
        SCOPED_TRACE(variant);
        Host host(variant, 96000.0f);
        HostChannels block(256);
        block.host.offline = true;
        ASSERT_TRUE(host.mixer.Process(block.host));
        EXPECT_EQ(host.journal.journal->sampleRate, 96000.0f);
        EXPECT_EQ(host.journal.journal->tempo, 120.0f);
        EXPECT_EQ(host.journal.journal->offline, 1);
        EXPECT_EQ(host.journal.journal->blockSamples, 128u);

        HostTimeContext context;
        context.sampleRate = 44100.0;
        context.tempo = 90.0;
        context.tempoValid = true;
        context.playing = true;
        context.projectTimeMusic = 4.0;
        block.host.context = &context;
        block.host.offline = false;
        ASSERT_TRUE(host.mixer.Process(block.host));
        EXPECT_EQ(host.journal.journal->sampleRate, 44100.0f);
        EXPECT_EQ(host.journal.journal->tempo, 90.0f);
        EXPECT_EQ(host.journal.journal->offline, 0);
        // The last engine block starts 128 samples in: 128 * 90 / 60 / 44100 quarter notes later.
        EXPECT_NEAR(host.journal.journal->position, std::string(variant) == "v3" ? 4.0 + 128 * 1.5 / 44100 : 0.0, 1e-6);
        context.tempoValid = false;
        ASSERT_TRUE(host.mixer.Process(block.host));
        EXPECT_EQ(host.journal.journal->tempo, 120.0f);
    }
}

// A host note on is played at the start of the engine block holding it and heard
// one engine block later; the processor's echoed parameter comes back through the
// exchange to the controller.
TEST(PlugInsMixer, HostNoteIsHeardOneEngineBlockLate)
{
    Host host("v2");
    ExchangeSettings settings;
    settings.params = {{7, 0, 0}}; // plug-in id 7 drives "Gain"
    host.exchange.Publish(settings);
    HostChannels block(512);
    HostEvent note;
    note.kind = HostEventKind::kNoteOn;
    note.sampleOffset = 70;
    note.pitch = 60;
    note.velocity = 1.0f;
    HostParamPoint gain{7, 100, 0.25};
    block.host.events = &note;
    block.host.numEvents = 1;
    block.host.params = &gain;
    block.host.numParams = 1;
    ASSERT_TRUE(host.mixer.Process(block.host));
    for (uint32_t i = 0; i < 512; ++i)
        ASSERT_EQ(block.out[0][i], i == 128 ? 1.0f : 0.0f) << i;
    const auto midi = host.journal.Events(2);
    ASSERT_EQ(midi.size(), 1u);
    EXPECT_EQ(midi[0].block, 1u);
    EXPECT_EQ(midi[0].offset, 6);
    const auto params = host.journal.Events(1);
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].block, 1u);
    EXPECT_EQ(params[0].value, 0.25f);
    // The echoed value is the value already in the model: nothing to report.
    EXPECT_TRUE(host.Tick().empty());
}

TEST(PlugInsMixer, ABlockWith1000PointsAnd1000EventsAllocatesNothing)
{
    Host host("v3");
    ExchangeSettings settings;
    for (uint32_t id = 0; id < 3; ++id)
        settings.params.push_back({10 + id, 0, id});
    host.exchange.Publish(settings);
    HostChannels block(512, 0.25f);
    std::vector<HostParamPoint> points(1000);
    std::vector<HostEvent> events(1000);
    for (uint32_t i = 0; i < 1000; ++i) {
        points[i] = {10 + i % 3, static_cast<int32_t>(i % 512), (i % 100) / 100.0};
        events[i].kind = i % 2 ? HostEventKind::kNoteOff : HostEventKind::kNoteOn;
        events[i].sampleOffset = static_cast<int32_t>(i % 512);
        events[i].pitch = static_cast<int16_t>(i % 128);
        events[i].velocity = 0.5f;
    }
    block.host.params = points.data();
    block.host.numParams = 1000;
    block.host.events = events.data();
    block.host.numEvents = 1000;
    ASSERT_TRUE(host.mixer.Process(block.host)); // the thread's first log line may allocate
    const rtguard::Counts c = rtguard::measure([&] {
        for (int i = 0; i < 4; ++i)
            host.mixer.Process(block.host);
    });
    EXPECT_TRUE(c.clean()) << c;
    host.Tick();
}

// Replacing the slot's processor while the audio thread runs never lets the audio
// thread touch a deleted handler.
TEST(PlugInsMixerThreads, HandlersAreReplacedWhileTheAudioThreadRuns)
{
    Host host("v2");
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> blocks{0};
    std::thread audio([&] {
        HostChannels block(128, 0.1f);
        while (!stop.load()) {
            host.mixer.Process(block.host);
            blocks.fetch_add(1);
        }
    });
    // The replacements start once the audio thread runs (a busy machine may start it late).
    for (int wait = 0; wait < 2000 && blocks.load() == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 60; ++i) {
        EXPECT_TRUE(host.handlers.CreateProcessorInSlot(0, 0, 0));
        std::this_thread::yield();
    }
    stop.store(true);
    audio.join();
    EXPECT_GT(blocks.load(), 0u);
}

// One pinned interleaving of the audio thread's slot path with the retirement of the
// slot's handler: the audio thread has entered its pass and taken the handler; the
// message thread empties the slot (the handler is unpublished and terminated) and
// must then wait; the audio thread's late call finds a terminated handler and
// refuses; only when the pass ends is the handler (and its processor) deleted.
TEST(HandlerRetirementThreads, RetiredHandlerOutlivesTheAudioPassThatHoldsIt)
{
    Host host("v2");
    const fixture::Journal& journal = *host.journal.journal;
    std::atomic<bool> retired{false};
    std::thread message;
    {
        AudioEpoch::Pass pass(host.handlers.Epoch());
        PlugInHandler* handler = host.handlers.AudioHandler(0);
        ASSERT_NE(handler, nullptr);
        message = std::thread([&] {
            EXPECT_TRUE(host.handlers.CreateProcessorInSlot(-1, 0, 0));
            retired.store(true);
        });
        while (handler->IsInitialized())
            std::this_thread::yield();
        EXPECT_EQ(host.handlers.AudioHandler(0), nullptr);
        HostChannels block(128, 0.1f);
        ProcessData_V3 data;
        data.mOutputs = block.host.outputs;
        data.mNumOutputs = 2;
        data.mNumSamples = 128;
        EXPECT_FALSE(handler->Process(&data));
        EXPECT_EQ(journal.terminated, 1u);
        EXPECT_EQ(journal.processorDeleted, 0u);
        EXPECT_FALSE(retired.load());
    }
    message.join();
    EXPECT_TRUE(retired.load());
    EXPECT_GT(journal.processorDeleted, journal.terminated);
    // The empty slot keeps the mixer quiet and safe.
    HostChannels block(128, 0.1f);
    EXPECT_TRUE(host.mixer.Process(block.host));
}
