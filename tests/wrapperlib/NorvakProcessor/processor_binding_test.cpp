// Processors in slots are bound to the slots' parameter descriptions, and the
// exchange's tick, with the processor component bound, keeps the parameter model in
// step with the processors.
#include "../ParamsFixture.h"
#include "FixtureProcessors.h"
#include "NorvakProcessor/PlugInsManager.h"
#include "NorvakProcessor/ProcessDataManager.h"

#include <gtest/gtest.h>

#include <cstring>

namespace processor_binding_test {

using namespace Norvak::WrapperLib;
using namespace Norvak::Processor;
using hostio_test::AttachedJournal;
using hostio_test::FixtureFile;
using hostio_test::FixtureFolder;

namespace {

constexpr uint32_t kSecondRow = Norvak::test::kSlot1Row;

ParamDescriptor Bound(ParamDescriptor d, const std::string& processorName, int32_t processor)
{
    d.mProcessorParamName = processorName;
    d.mProcessorInstance = processor;
    return d;
}

// Slot 0 hosts processor 0, slot 1 processor 1 (both fixture processors, whose
// parameters are 0 "Gain", 1 "Mode" with 3 values, 2 "Echo", 3 "Throw", 4 "OutputCount").
bool FillMain(InstrumentParamDesc& desc)
{
    using namespace Norvak::test;
    ParamDescriptor gain = Bound(Continuous("Gain", 0.0f, 1.0f, "linear", 0.25f), "Gain", 0);
    gain.mEngineListener = 1;
    desc.AddVstDescriptor(gain, false); // 0
    desc.AddVstDescriptor(Bound(Discrete("Mode", {"A", "B", "C"}, {2, 0, 1}), "Mode", 0), false); // 1
    desc.AddVstDescriptor(Bound(Continuous("Lost", 0.0f, 1.0f), "Nope", 0), false); // 2
    desc.AddVstDescriptor(Bound(Continuous("Local", 0.0f, 1.0f), "DONT_TRANSMIT_TO_ENGINE", 0), false); // 3
    desc.AddVstDescriptor(Bound(Continuous("Theirs", 0.0f, 1.0f), "Gain", 1), false); // 4
    desc.AddInternalDescriptor(Bound(Data("Blob", 4), "Echo", 0)); // 0
    desc.AddInternalDescriptor(Continuous("StateSynchronisation", 0.0f, 1.0f, "linear", 0.0f)); // 1
    desc.mEngineListenedParams.insert(0);
    desc.mEngineListenedParams.insert(kInternalParamBit | 0); // "Blob"
    return true;
}

bool FillSecond(InstrumentParamDesc& desc)
{
    using namespace Norvak::test;
    desc.AddVstDescriptor(Bound(Continuous("PresetLoading", 0.0f, 1.0f, "linear", 0.0f), "Echo", 1), false);
    desc.AddVstDescriptor(Bound(Continuous("Gain", 0.0f, 1.0f, "linear", 0.75f), "Gain", 1), false);
    return true;
}

// The processor component as the exchange sees it.
struct Owner : IExchangeOwner {
    IParametersModifier* GetParametersModifier() override { return model; }
    PlugInsManager* GetPlugInsManager() override { return plugins; }
    bool HasControllerConnection() override { return connected; }
    StateSync GetStateSyncStep() override { return step; }
    bool IsLoadingPresetOrState() override { return loading; }
    bool SendToController(const void* data, uint32_t size, uint32_t id) override
    {
        float v = -1.0f;
        if (size == 4)
            std::memcpy(&v, data, 4);
        sent.emplace_back(id, v);
        return true;
    }
    IParametersModifier* model = nullptr;
    PlugInsManager* plugins = nullptr;
    bool connected = true;
    StateSync step = StateSync::kIdle;
    bool loading = false;
    std::vector<std::pair<uint32_t, float>> sent;
};

struct Hosted {
    Hosted()
    {
        InstrumentParamDescArray::Kill();
        InstrumentParamDescArray::GetInstance()->LoadOnce(0, FillMain);
        InstrumentParamDescArray::GetInstance()->LoadOnce(kSecondRow, FillSecond);
        model.Proxy().SetInstrumentIndexForSlot(0, 0);
        model.BuildSlot(0);
        plugins.SetSearchFolders({FixtureFolder()});
        EXPECT_TRUE(plugins.Init(&model,
            {ProcessorLibraryDescription{FixtureFile("v2"), "Main", 0, true},
                ProcessorLibraryDescription{FixtureFile("v3"), "Second", 1, false}}));
    }
    ~Hosted() { InstrumentParamDescArray::Kill(); }
    Norvak::test::FakeController model;
    AttachedJournal main{"v2"};
    AttachedJournal second{"v3"};
    PlugInsManager plugins;
};

} // namespace

// Each description transmitted to the slot's processor is bound by its processor
// parameter name and receives the model's value, all of them inside one bracket of
// parameter changes (a model load one asks for waits for the rest); one that names
// no processor parameter fails the slot's binding but not the others.
TEST(ProcessorBinding, ANewProcessorReceivesTheModelValuesOfItsDescriptions)
{
    Hosted h;
    h.model.vstValues[0][0] = 0.5f;
    EXPECT_FALSE(h.plugins.LoadPlugIns()); // "Lost" names no processor parameter
    ASSERT_NE(h.plugins.GetHandler(0), nullptr);
    ASSERT_TRUE(h.plugins.GetHandler(0)->IsInitialized());
    const InstrumentParamDesc& desc = *h.model.Proxy().FindSlotDesc(0);
    EXPECT_EQ(desc.mVstParamDescriptors[0].mProcessorParamId, 0u);
    EXPECT_EQ(desc.mVstParamDescriptors[1].mProcessorParamId, 1u);
    EXPECT_EQ(desc.mVstParamDescriptors[2].mProcessorParamId, kNoIndex);
    EXPECT_EQ(desc.mVstParamDescriptors[4].mProcessorParamId, kNoIndex); // processor 1's

    const auto values = h.main.Events(1);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].id, 0u);
    EXPECT_EQ(values[0].value, 0.5f);
    // "Mode" 0.5 is item "B", processor value 0 of 3.
    EXPECT_EQ(values[1].id, 1u);
    EXPECT_EQ(values[1].value, 0.0f);
    for (const auto& e : values)
        EXPECT_EQ(e.bracketed, 1u) << "parameter " << e.id;
    const auto data = h.main.Events(3);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].id, 4u); // the 4 bytes of "Blob"
}

// A hosted instrument's processor hears "PresetLoading" 1.0 before its values and
// 0.0 after them.
TEST(ProcessorBinding, SecondarySlotIsToldAPresetLoadsWhileItsValuesArrive)
{
    Hosted h;
    h.plugins.LoadPlugIns();
    ASSERT_TRUE(h.model.Proxy().SetInstrumentIndexForSlot(1, static_cast<int32_t>(kSecondRow)));
    h.model.BuildSlot(1);
    EXPECT_TRUE(h.plugins.CreateProcessorInSlot(1, 1, 0));
    const auto values = h.second.Events(1);
    std::vector<std::pair<uint32_t, float>> seen;
    for (const auto& e : values)
        seen.emplace_back(e.id, e.value);
    const std::vector<std::pair<uint32_t, float>> expected = {{2, 1.0f}, {2, 0.0f}, {0, 0.75f}, {2, 0.0f}};
    EXPECT_EQ(seen, expected);
}

// The tick: at state step 4 the controller hears the synchronisation value; while a
// preset or state is applied nothing else moves; processor values go into the model
// (discrete ones scaled back to the plug-in's items) before the controller hears
// them, unchanged ones are not sent; engine-listened parameters are read back.
TEST(ProcessorBinding, TickKeepsTheModelInStepWithTheProcessors)
{
    Hosted h;
    h.plugins.LoadPlugIns();
    AudioReports reports;
    ProcessDataManager exchange(&reports);
    Owner owner;
    owner.model = &h.model;
    owner.plugins = &h.plugins;
    EXPECT_EQ(exchange.TimerCallback().params, 0u); // not bound: nothing moves
    exchange.SetUp(&owner);
    ASSERT_TRUE(exchange.IsSetUp());
    ExchangeSettings settings;
    settings.params = {{0, 0, 0}, {1, 0, 1, true}};
    settings.initialValues = {0.25f, 0.5f};
    exchange.Publish(settings);

    // The processor reports "Mode" at processor value 1 (item "C") and "Gain" unchanged.
    ParameterPacket outputs[] = {{1, 0, 0.5f}, {0, 0, 0.4f}};
    auto block = [&](uint32_t count) {
        float* channels[2] = {};
        ProcessData_V3 data;
        data.mOutputs = channels;
        exchange.SetUpNorvakProcessData({}, data, 0, &h.plugins);
        data.mOutputParamChanges = outputs;
        data.mNumOutputParamChanges = count;
        exchange.TearDownNorvakProcessData(data, 0, &h.plugins);
    };
    block(1);
    owner.step = StateSync::kApplied;
    owner.loading = true;
    const uint32_t syncId = static_cast<uint32_t>(h.model.GetWellKnownParamId(8, 0));
    exchange.TimerCallback();
    EXPECT_EQ(owner.sent, (std::vector<std::pair<uint32_t, float>>{{syncId, 0.4f}}));
    EXPECT_EQ(h.model.vstValues[0][1], 0.5f); // still waiting in the ring

    owner.sent.clear();
    owner.step = StateSync::kDone;
    owner.loading = false;
    h.model.calls.clear();
    h.plugins.GetHandler(0)->SetParam(0, 0.9f); // "Gain" moves inside the processor
    exchange.TimerCallback();
    // "Blob" reads back as four 0x5A bytes, which replace the model's value through
    // the model (never written into its storage behind its back).
    float blob = 0.0f;
    const uint8_t blobBytes[4] = {0x5A, 0x5A, 0x5A, 0x5A};
    std::memcpy(&blob, blobBytes, 4);
    const uint32_t blobId = kInternalParamBit | 0;
    const std::vector<std::pair<uint32_t, float>> expected = {{1, 1.0f}, {0, 0.9f}, {blobId, blob}};
    EXPECT_EQ(owner.sent, expected);
    EXPECT_EQ(h.model.vstValues[0][1], 1.0f);
    EXPECT_EQ(h.model.vstValues[0][0], 0.9f);
    ASSERT_EQ(h.model.calls.size(), 3u);
    EXPECT_EQ(h.model.calls[0].origin, 3u);
    EXPECT_TRUE(h.model.calls[2].internal);
    EXPECT_EQ(h.model.calls[2].id, blobId);
    EXPECT_EQ(h.model.calls[2].origin, 3u);
    uint64_t size = 0;
    const void* stored = nullptr;
    h.model.GetInternalValue(blobId, size, stored);
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(std::memcmp(stored, blobBytes, 4), 0);

    // Nothing changed: nothing is sent but the data block, which is sent as read.
    owner.sent.clear();
    block(1);
    exchange.TimerCallback();
    EXPECT_EQ(owner.sent, (std::vector<std::pair<uint32_t, float>>{{blobId, blob}}));
}

} // namespace processor_binding_test
