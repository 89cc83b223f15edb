// The VST2 fake host over a recording effect of our own (fixture/): its start, the
// rate applied on the first block only, MIDI packets as events, the state chunk, the
// answers of its host callback and the editor's size.
#include "tests/aax/AaxDriver.h"
#include "tests/aax/fixture/recording_vst2.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RtGuard.h"

#include "FakeHostVST2.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

using namespace fennick_test;

namespace {

using HostCall = vst2::IntPtr (*)(int32_t, int32_t, vst2::IntPtr, void*, float);

struct Vst2Container : IViewContainer {
    int32_t Type() const override { return kViewTypeX11; }
    void* NativeView() const override { return reinterpret_cast<void*>(0x4242); }
    Result SetViewSize(const ViewSize& s) override
    {
        size = s;
        ++resizes;
        return kSuccess;
    }
    ViewSize size;
    int resizes = 0;
};

struct Vst2Instance : ::testing::Test {
    void SetUp() override
    {
        Fennick_Parameters::Options options;
        options.extension = "vst";
        options.searchFolders = {FENNICK_VST2_FIXTURE_DIR};
        instance = std::make_unique<Instance>(options);
        ASSERT_NE(instance->Host(), nullptr);
        void* handle = ::dlopen(instance->parameters->PluginPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr);
        record = reinterpret_cast<fixture::Vst2Record* (*)()>(::dlsym(handle, "FennickVst2Record"))();
        hostCall = reinterpret_cast<HostCall>(::dlsym(handle, "FennickVst2Host"));
        ::dlclose(handle);
        host = static_cast<CFakeHostVST2*>(instance->Host());
    }
    std::vector<int32_t> Opcodes(int32_t from = 0) const
    {
        return std::vector<int32_t>(record->opcodes + from, record->opcodes + record->opcodeCount);
    }
    std::unique_ptr<Instance> instance;
    fixture::Vst2Record* record = nullptr;
    HostCall hostCall = nullptr;
    CFakeHostVST2* host = nullptr;
};

} // namespace

TEST_F(Vst2Instance, StartsAppliesTheRateOnceAndExposesEveryParameter)
{
    // Vendor and version for the acceptance rule, then open, resume and program 0 (no
    // check sequence: the "bundle" category is not at debug), then the parameters' names.
    const std::vector<int32_t> start = Opcodes();
    ASSERT_GE(start.size(), 7u);
    EXPECT_EQ((std::vector<int32_t>(start.end() - 7, start.end())), (std::vector<int32_t>{47, 49, 0, 12, 2, 8, 8}));
    EXPECT_EQ(host->GetVersion(), "V1.0.0.0");
    EXPECT_EQ(instance->parameters->Parameters().Count(), 3u);
    EXPECT_EQ(instance->parameters->Parameters().At(2).name, "Tone");

    const int32_t before = record->opcodeCount;
    instance->Render(64);
    EXPECT_EQ(Opcodes(before), (std::vector<int32_t>{12, 10, 12}));
    EXPECT_EQ(record->lastRate, 48000.0f);
    EXPECT_EQ(instance->out[0][63], 0.5f);
    const int32_t second = record->opcodeCount;
    instance->Render(64);
    EXPECT_EQ(record->opcodeCount, second); // same rate: no suspend, no resume
    EXPECT_EQ(hostCall(16, 0, 0, nullptr, 0.0f), 48000);

    // A host update reaches the effect at once; one equal to its value does nothing.
    EXPECT_EQ(instance->parameters->SetParameterNormalizedValue("1", 0.75, 1), kSuccess);
    EXPECT_EQ(record->parameters[1], 0.75f);
}

TEST_F(Vst2Instance, MidiPacketsBecomeOneEventEachWithoutAllocating)
{
    instance->Render(64); // the first block applies the rate
    record->events = 0;
    instance->midiIn.Add(0x90, 60, 100, 5, true);
    instance->midiIn.Add(0x80, 60, 0, 9, false, 2);
    const rtguard::Counts counts = rtguard::measure([&] {
        AlgorithmContext* one = &instance->context;
        instance->length = 64;
        Fennick_AlgorithmProcessProc(&one, &one + 1);
    });
    EXPECT_TRUE(counts.clean()) << counts;
    ASSERT_EQ(record->events, 2);
    struct Row {
        int32_t size, delta, flags;
        uint8_t status;
    };
    const Row rows[] = {{3, 5, 1, 0x90}, {2, 9, 0, 0x80}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(record->eventByteSize[i], rows[i].size) << i;
        EXPECT_EQ(record->eventDelta[i], rows[i].delta) << i;
        EXPECT_EQ(record->eventFlags[i], rows[i].flags) << i;
        EXPECT_EQ(record->eventData[i][0], rows[i].status) << i;
    }
}

TEST_F(Vst2Instance, StateIsTheEffectsChunk)
{
    uint32_t size = 0;
    host->GetState(size, nullptr);
    EXPECT_EQ(size, 1060u);
    std::vector<uint8_t> data(size, 0xEE);
    host->GetState(size, data.data());
    EXPECT_EQ(data[999], static_cast<uint8_t>(999 * 7));
    EXPECT_EQ(data[1000], 0xEE);
    EXPECT_TRUE(host->SetState(size, data.data()));
    EXPECT_EQ(record->chunkSet, 1000);
    EXPECT_FALSE(host->SetState(59, data.data()));
}

TEST_F(Vst2Instance, HostCallbackAnswers)
{
    EXPECT_EQ(hostCall(1, 0, 0, nullptr, 0.0f), 2400);
    EXPECT_EQ(hostCall(3, 0, 0, nullptr, 0.0f), 1);
    for (int32_t opcode : {32, 33}) {
        char text[64];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(hostCall(opcode, 0, 0, text, 0.0f), 1);
        EXPECT_STREQ(text, "Norvak AAX Wrapper");
    }
    EXPECT_EQ(hostCall(7, 0, 0, nullptr, 0.0f), reinterpret_cast<vst2::IntPtr>(&host->TimeInfo()));
    EXPECT_EQ(hostCall(99, 0, 0, nullptr, 0.0f), 0);
    {
        // The process level, which effects ask on every block, costs no log line.
        Norvak::test::LogCapture log({"fakehost"});
        EXPECT_EQ(hostCall(vst2::host::kGetProcessLevel, 0, 0, nullptr, 0.0f), 0);
        Norvak::CLog::Flush();
        EXPECT_EQ(log.Lines().size(), 0u) << log.Lines().front();
    }

    // Events the effect sends go to the MIDI output node, once a block was processed.
    vst2::MidiEvent midi{};
    midi.type = vst2::kMidiEventType;
    midi.byteSize = 3;
    midi.deltaFrames = 11;
    midi.midiData[0] = 0xB0;
    midi.midiData[1] = 7;
    midi.midiData[2] = 64;
    struct {
        int32_t numEvents;
        vst2::IntPtr reserved;
        vst2::Event* events[1];
    } list{1, 0, {reinterpret_cast<vst2::Event*>(&midi)}};
    EXPECT_EQ(hostCall(8, 0, 0, &list, 0.0f), 0);
    EXPECT_TRUE(instance->midiOut.posted.empty());
    instance->Render(32);
    EXPECT_EQ(hostCall(8, 0, 0, &list, 0.0f), 0);
    ASSERT_EQ(instance->midiOut.posted.size(), 1u);
    EXPECT_EQ(instance->midiOut.posted[0].timestamp, 11u);
    EXPECT_EQ(instance->midiOut.posted[0].length, 3u);
    EXPECT_EQ(instance->midiOut.posted[0].data[2], 64);

    // An edit in the effect's editor sets the AAX parameter.
    EXPECT_EQ(hostCall(0, 0, 0, nullptr, 0.125f), 0);
    double value = 0.0;
    EXPECT_EQ(instance->parameters->GetParameterNormalizedValue("0", value), kSuccess);
    EXPECT_DOUBLE_EQ(value, 0.125);
}

TEST_F(Vst2Instance, EditorSizeReachesTheContainer)
{
    Vst2Container container;
    EXPECT_EQ(hostCall(15, 800, 600, nullptr, 0.0f), 1); // no editor yet: nothing
    host->CreateGUI(&container);
    EXPECT_EQ(record->editorParent, reinterpret_cast<void*>(0x4242));
    float width = 0.0f, height = 0.0f;
    host->GetGUISize(width, height);
    EXPECT_EQ(width, 800.0f);
    EXPECT_EQ(height, 600.0f);
    host->FlushParameters();
    host->FlushParameters();
    EXPECT_EQ(container.resizes, 1); // resized after opening, once
    EXPECT_EQ(container.size.horizontal, 800.0f);
    EXPECT_EQ(hostCall(15, 0, 300, nullptr, 0.0f), 1);
    EXPECT_EQ(container.resizes, 1);
    EXPECT_EQ(hostCall(15, 640, 480, nullptr, 0.0f), 1);
    EXPECT_EQ(container.resizes, 2);
    EXPECT_EQ(container.size.vertical, 480.0f);
    host->DestroyGUI();
    EXPECT_EQ(record->opcodes[record->opcodeCount - 1], 15);
    EXPECT_EQ(hostCall(15, 700, 500, nullptr, 0.0f), 1);
    EXPECT_EQ(container.resizes, 2);
}
