#include "FixtureProcessors.h"
#include "NorvakProcessor/PlugInHandler.h"
#include "NorvakProcessor/ProcessDataManager.h"
#include "NorvakProcessor/ProcessorLoading.h"
#include "Params/ParameterDescriptors.h"
#include "StubProcessor.h"

#include "tests/support/RtGuard.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

using namespace Norvak::WrapperLib;
using namespace Norvak::Processor;
using hostio_test::AttachedJournal;
using hostio_test::FixturePath;

namespace {

// A handler over a freshly loaded fixture library.
struct Loaded {
    explicit Loaded(const std::string& variant, bool forceVersion1 = false)
        : journal(variant)
    {
        factory.reset(LoadProcessorFactory(library, FixturePath(variant)));
        EXPECT_NE(factory, nullptr) << library.GetErrorString();
        handler = std::make_unique<PlugInHandler>("fixture", factory.get(), &reports);
        initialized = handler->Init(forceVersion1);
    }
    ~Loaded()
    {
        handler.reset();
        factory.reset();
    }
    AttachedJournal journal;
    DynamicLibrary library;
    AudioReports reports;
    std::unique_ptr<IProcessorFactory> factory;
    std::unique_ptr<PlugInHandler> handler;
    bool initialized = false;
};

// A host block record over its own stereo channels, with one note on.
struct HandlerBlock {
    explicit HandlerBlock(uint32_t samples, int32_t noteAt = -1)
        : out(2, std::vector<float>(samples, -9.0f))
    {
        outPtr = {out[0].data(), out[1].data()};
        data.mOutputs = outPtr.data();
        data.mNumOutputs = 2;
        data.mNumSamples = samples;
        if (noteAt >= 0) {
            note = {PackMidi(0x90, 60, 100), noteAt, 3};
            data.mMidiEvents = &note;
            data.mNumMidiEvents = 1;
        }
    }
    int32_t FirstImpulse() const
    {
        for (size_t i = 0; i < out[0].size(); ++i)
            if (out[0][i] == 1.0f)
                return static_cast<int32_t>(i);
        return -1;
    }
    std::vector<std::vector<float>> out;
    std::vector<float*> outPtr;
    MIDIPacket note{};
    ProcessData_V3 data;
};

// A level-2 processor in engine blocks of 64 that fills every block it renders with
// ones; its settle (its block of no samples) holds until the test lets it go.
class HeldSettle final : public hostio_test::StubProcessor {
public:
    using StubProcessor::Process;
    HeldSettle() { mInfo = {1, 2, 0, 0, 64, 2}; }
    bool GetParameterInfoByIndex(int32_t index, ParamInfo* info) override
    {
        if (index != 0 || !info)
            return false;
        std::snprintf(info->mName, sizeof(info->mName), "%s", "Gain");
        return true;
    }
    bool Process(const ProcessData_V3& block) override
    {
        if (block.mNumSamples == 0) {
            settling.store(true);
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return true;
        }
        for (uint32_t c = 0; c < block.mNumOutputs; ++c)
            std::fill(block.mOutputs[c], block.mOutputs[c] + block.mNumSamples, 1.0f);
        return true;
    }

    std::atomic<bool> settling{false};
    std::atomic<bool> release{false};
};

struct HeldSettleFactory final : IProcessorFactory {
    int32_t GetVersion() override { return 2; }
    IProcessor* CreateProcessor() override { return made = new HeldSettle; }
    HeldSettle* made = nullptr;
};

} // namespace

// A level-1 processor (or a later one forced to level 1) gets whole host blocks and
// plays the note where it lies; a later one runs in engine blocks and the host hears
// the note one engine block late.
TEST(PlugInHandler, InterfaceLevelDecidesHowTheProcessorRuns)
{
    struct Case {
        const char* variant;
        bool force;
        int32_t version;
        uint32_t engineBlock;
        int32_t feedback;
        int32_t impulseAt; // note on at 10 in a 128-sample block
    };
    const Case cases[] = {
        {"v1", false, 0, 0, 0, 10},
        {"v2", false, 2, 64, 1, 64},
        {"v3", false, 3, 64, 1, 64},
        {"v3", true, 0, 0, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variant) + (c.force ? " forced" : ""));
        Loaded rig(c.variant, c.force);
        ASSERT_TRUE(rig.initialized);
        const ProcessorInfo* info = rig.handler->GetInfo();
        EXPECT_EQ(info->mParameterNumber, static_cast<int32_t>(fixture::kParamCount));
        EXPECT_EQ(info->mNumOutputs, 2);
        EXPECT_EQ(info->mVersion, c.version);
        EXPECT_EQ(info->mNumFeedback, c.feedback);
        float rate = 48000.0f;
        ASSERT_TRUE(rig.handler->SetUpProcessing(&rate));
        EXPECT_EQ(rig.handler->GetRebufferizer().BlockSize(), c.engineBlock);
        EXPECT_EQ(rig.handler->FindParamId("Mode"), 1);
        EXPECT_EQ(rig.handler->FindParamId("Missing"), -1);
        HandlerBlock block(128, 10);
        float* feedback[1] = {rig.handler->GetFeedbackBuffers() ? rig.handler->GetFeedbackBuffers()[0] : nullptr};
        block.data.mFeedback = feedback;
        block.data.mNumFeedback = static_cast<uint32_t>(c.feedback);
        ASSERT_TRUE(rig.handler->Process(&block.data));
        EXPECT_EQ(block.FirstImpulse(), c.impulseAt);
    }
}

// The engine block size must leave the rebufferizer room to advance: 1 to 4095.
TEST(PlugInHandler, EngineBlockSizeIsAcceptedFrom1To4095)
{
    Loaded rig("v2");
    ASSERT_TRUE(rig.initialized);
    // The fixture takes a rate below 8000 as its block size.
    const std::pair<float, bool> cases[] = {{1.0f, true}, {4095.0f, true}, {4096.0f, false}, {0.5f, false}};
    for (auto [rate, accepted] : cases) {
        float r = rate;
        EXPECT_EQ(rig.handler->SetUpProcessing(&r), accepted) << rate;
    }
    EXPECT_EQ(rig.handler->GetRebufferizer().BlockSize(), 4095u);
}

TEST(PlugInHandler, AThrowingProcessorLosesItsBlockNotTheHandler)
{
    Loaded rig("v2");
    ASSERT_TRUE(rig.initialized);
    float rate = 48000.0f;
    ASSERT_TRUE(rig.handler->SetUpProcessing(&rate));
    ASSERT_TRUE(rig.handler->SetParam(3, 1.0f)); // "Throw"
    HandlerBlock block(64);
    float* feedback[1] = {rig.handler->GetFeedbackBuffers()[0]};
    block.data.mFeedback = feedback;
    block.data.mNumFeedback = 1;
    EXPECT_FALSE(rig.handler->Process(&block.data));
    EXPECT_EQ(hostio_test::Drain(rig.reports), std::vector<std::string>{"processor threw out of its processing call"});
    EXPECT_TRUE(rig.handler->Process(&block.data));
}

// What a processor logs while it processes reaches the log through the audio-report
// ring, drained on the message thread.
TEST(PlugInHandler, ProcessorTextLoggedDuringProcessGoesThroughTheReportRing)
{
    Loaded rig("v2");
    ASSERT_TRUE(rig.initialized);
    float rate = 48000.0f;
    ASSERT_TRUE(rig.handler->SetUpProcessing(&rate));
    HandlerBlock block(64);
    float* feedback[1] = {rig.handler->GetFeedbackBuffers()[0]};
    block.data.mFeedback = feedback;
    block.data.mNumFeedback = 1;
    char text[] = "hello from the processor";
    ParameterDataEntry entry{2, 0, sizeof(text), text}; // the fixture logs data given for "Echo"
    block.data.mParamData = &entry;
    block.data.mNumParamData = 1;
    ASSERT_TRUE(rig.handler->Process(&block.data));
    const char* category = nullptr;
    std::vector<std::string> lines;
    rig.reports.Drain([&](const char* cat, Norvak::CLog::eLevel level, const std::string& line) {
        category = cat;
        lines.push_back(line);
        EXPECT_EQ(level, Norvak::CLog::eWarning);
    });
    EXPECT_EQ(lines, std::vector<std::string>{text});
    EXPECT_STREQ(category, "external");
}

// Dumps go to the product's log folder, never the current folder, and never from
// the audio thread.
TEST(PlugInHandler, DumpDataWritesIntoTheLogFolderAndRefusesTheAudioThread)
{
    TempFolder data;
    ScopedEnv xdg("XDG_DATA_HOME", data.path());
    Loaded rig("v2");
    ASSERT_TRUE(rig.initialized);
    rig.handler->DumpData("abc", 3);
    const std::string file = rig.handler->LastDumpFile();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(std::filesystem::path(file).parent_path(), std::filesystem::path(data.path() + "/Norvak/logs"));
    EXPECT_EQ(std::filesystem::path(file).extension(), ".dumplog");
    EXPECT_EQ(std::filesystem::path(file).filename().string().find(' '), std::string::npos);
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abc");

    {
        AudioThreadScope audio;
        rig.handler->DumpData("xyz", 3);
    }
    EXPECT_TRUE(rig.handler->LastDumpFile().empty());
    EXPECT_EQ(hostio_test::Drain(rig.reports), std::vector<std::string>{"DumpData refused on the audio thread"});
}

// What the next block would take, applied between blocks (when the plug-in is
// activated), reaches a processor of level 2 or later inside one bracket of
// parameter changes, as a block's own values do: a model load one value asks for
// then waits for the others. A level-1 processor has no bracket and still gets them.
TEST(PlugInHandler, PendingInputAppliedBetweenBlocksIsBracketedAsABlocksValuesAre)
{
    const std::pair<const char*, uint32_t> cases[] = {{"v1", 0u}, {"v2", 1u}, {"v3", 1u}};
    for (const auto& [variant, bracketed] : cases) {
        SCOPED_TRACE(variant);
        Loaded rig(variant);
        ASSERT_TRUE(rig.initialized);
        float rate = 48000.0f;
        ASSERT_TRUE(rig.handler->SetUpProcessing(&rate));
        ProcessDataManager manager(&rig.reports);
        const uint8_t bytes[] = {7};
        ASSERT_TRUE(manager.PushParamData(0, 2, bytes, 1));
        ASSERT_TRUE(manager.PushParamValue(0, 1, 0.5f));
        ASSERT_TRUE(manager.PushParamValue(0, 0, 0.25f));
        EXPECT_EQ(manager.ApplyPendingInput(0, *rig.handler), 3u);
        ASSERT_EQ(rig.journal.Events(3).size(), 1u);
        const std::vector<fixture::Event> values = rig.journal.Events(1);
        ASSERT_EQ(values.size(), 2u);
        for (const fixture::Event& e : values)
            EXPECT_EQ(e.bracketed, bracketed) << "parameter " << e.id;
        // The bracket is closed again afterwards.
        ASSERT_TRUE(rig.handler->SetParam(0, 1.0f));
        EXPECT_EQ(rig.journal.Events(1).back().bracketed, 0u);
    }
}

// Items A, B, C with processor values (0, 2, 1) on a processor parameter of 3 values.
TEST(PlugInHandler, DiscreteValuesMapThroughTheProcessorValueList)
{
    Loaded rig("v2");
    ASSERT_TRUE(rig.initialized);
    ParamDescriptor desc;
    desc.mName = "Mode";
    desc.mDiscrete = 1;
    desc.mItemTexts = {"A", "B", "C"};
    desc.mDiscreteProcessorValues = {0, 2, 1};
    desc.mProcessorParamId = 1;
    const std::pair<float, float> toProcessor[] = {{0.0f, 0.0f}, {0.5f, 1.0f}, {0.99f, 0.5f}, {1.0f, 0.5f}};
    for (auto [plugin, processor] : toProcessor) {
        ParameterPacket packet;
        ASSERT_TRUE(rig.handler->CreateParameterPacket(desc, plugin, &packet));
        EXPECT_EQ(packet.mId, 1u);
        EXPECT_FLOAT_EQ(packet.mValue, processor) << plugin;
    }
    const std::pair<float, float> toPlugin[] = {{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.5f}};
    for (auto [processor, plugin] : toPlugin)
        EXPECT_FLOAT_EQ(rig.handler->ScaleIProcessorValueToParam(desc, processor), plugin) << processor;
    // A processor value outside the list maps to -1.0 but still makes a packet.
    desc.mDiscreteProcessorValues = {0, 2, 7};
    ParameterPacket packet;
    EXPECT_TRUE(rig.handler->CreateParameterPacket(desc, 1.0f, &packet));
    EXPECT_EQ(packet.mValue, -1.0f);
}

TEST(PlugInHandler, TerminatedHandlerRefusesWithoutCallingTheProcessor)
{
    Loaded rig("v2");
    ASSERT_TRUE(rig.initialized);
    ASSERT_TRUE(rig.handler->Terminate());
    const uint32_t before = rig.journal.journal->eventCount;
    EXPECT_FALSE(rig.handler->SetParam(0, 0.5f));
    HandlerBlock block(64);
    EXPECT_FALSE(rig.handler->Process(&block.data));
    EXPECT_EQ(rig.journal.journal->eventCount, before);
    EXPECT_FALSE(rig.handler->Terminate());
    EXPECT_TRUE(rig.handler->Init(false));
}

// A block that comes while another thread settles the slot (setActive making the
// model its values ask for): a real-time block is given up at once, with one report
// and no wait; an offline block waits for the settle and plays, as a render must at
// any load.
TEST(PlugInHandler, AnOfflineBlockWaitsForASettleOnAnotherThreadARealTimeOneDoesNot)
{
    HeldSettleFactory factory;
    AudioReports reports;
    PlugInHandler handler("held", &factory, &reports);
    ASSERT_TRUE(handler.Init(false));
    float rate = 48000.0f;
    ASSERT_TRUE(handler.SetUpProcessing(&rate));
    HeldSettle& processor = *factory.made;
    std::thread settle([&] { handler.Settle(); });
    while (!processor.settling.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto played = [](const HandlerBlock& b) { return std::count(b.out[0].begin(), b.out[0].end(), 1.0f); };

    HandlerBlock realTime(256);
    bool taken = true;
    const rtguard::Counts counts = rtguard::measure([&] { taken = handler.Process(&realTime.data); });
    EXPECT_FALSE(taken);
    EXPECT_EQ(played(realTime), 0);
    if (rtguard::countsBlockingWaits()) {
        EXPECT_TRUE(counts.clean()) << counts;
    }

    HandlerBlock offline(256);
    offline.data.mTimeInfo.mOffline = 1;
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        processor.release.store(true);
    });
    EXPECT_TRUE(handler.Process(&offline.data));
    releaser.join();
    settle.join();
    // The re-buffering's first engine block is silence; the rest is the processor's.
    EXPECT_EQ(played(offline), 256 - 64);

    int refusals = 0;
    reports.Drain([&](const char*, Norvak::CLog::eLevel, const std::string& line) {
        refusals += line.find("terminating") != std::string::npos;
    });
    EXPECT_EQ(refusals, 1) << "only the real-time block is given up";
}
