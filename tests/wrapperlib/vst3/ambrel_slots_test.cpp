// Instruments loaded into the secondary processor slots of a multi-slot product, the
// component's timer driven by the host's run loop, and the latency change the
// controller reports to the host. The bundles are the fixture processor's: slot 0
// passes its inputs through and adds an impulse at a note, and the instrument of
// catalogue row 16 ("Ostinel V") is another copy of it, whose output reaches slot 0's
// inputs.
#include "Preset/PresetData.h"
#include "tests/support/ControllerHost.h"
#include "tests/support/Vst3TestHost.h"
#include "tests/wrapperlib/Params/DescriptionFixture.h"
#include "tests/wrapperlib/vst3/FixtureBundle.h"
#include "tests/wrapperlib/vst3/SlotDescriptions.h"
#include "vst3/HostClasses.h"
#include "vst3/WrapperLibMessage.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

namespace ambrel_slots_test {

using namespace vst3_test;

namespace {

// Internal ids: the six mandatory parameters first, then the description's own.
constexpr uint32_t kPresetLoadingId = 0x80000006u;
constexpr uint32_t kEngineLoadingId = 0x80000007u;
constexpr uint32_t kSlotChoice1Id = 0x80000008u; // slot 1; the next id chooses slot 2

// The instrument's files go by its display name, "Ostinel V".
BundleFiles SlotBundleFiles()
{
    using namespace Norvak::test;
    return {SlotsDescription(), {{kSlotInstrumentFile, InstrumentDescription()}}, {"Ostinel V.so"}};
}

// The controller's end of the connection: the values and data the component sends it.
class ControllerProbe : public IConnectionPoint {
public:
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage* message) override
    {
        Norvak::WrapperLib::ReceivedParam received;
        if (Norvak::WrapperLib::ReadInternalParamMessage(message, received) == Norvak::WrapperLib::ReceiveResult::Ok &&
            received.size == sizeof(float)) {
            float value = 0.0f;
            std::memcpy(&value, received.payload, sizeof(value));
            values.emplace_back(received.id, value);
        } else if (received.size != sizeof(float)) {
            data.emplace_back(received.id, std::vector<uint8_t>(received.payload, received.payload + received.size));
        }
        return kResultOk;
    }
    VST3_TEST_UNKNOWN(IConnectionPoint)
    std::vector<std::pair<uint32_t, float>> values;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> data;
};

// A started component of the slot bundle, connected to a probe, its host context a
// run loop.
struct SlotRig {
    explicit SlotRig(const BundleFiles& files = SlotBundleFiles()) : bundle(files), c(bundle.module())
    {
        started = c.component && c.component->initialize(&runLoop) == kResultOk;
        ProcessSetup setup{kRealtime, kSample32, 8192, 48000.0};
        started = started && c.processor->setupProcessing(setup) == kResultOk;
        if (started)
            c.component->queryInterface(IConnectionPoint_iid, reinterpret_cast<void**>(&point));
        started = started && point && point->connect(&probe) == kResultOk;
    }
    ~SlotRig()
    {
        if (point) {
            point->disconnect(&probe);
            point->release();
        }
    }
    tresult Send(uint32_t id, float value)
    {
        auto* message = new Norvak::WrapperLib::HostMessage();
        Norvak::WrapperLib::SendInternalParamMessage(id, &value, sizeof(value), message);
        const tresult result = point->notify(message);
        message->release();
        return result;
    }
    // A block of 512 with a note at sample 0: true when anything is heard.
    bool Sounds()
    {
        b.events.Clear();
        b.events.Note(true, 0, 60);
        c.processor->process(b.At(0, 512));
        for (float s : b.left)
            if (s != 0.0f)
                return true;
        return false;
    }
    // Whether the controller heard "EngineLoading" 0.
    bool EngineLoadingDone() const
    {
        for (const auto& [id, value] : probe.values)
            if (id == kEngineLoadingId && value == 0.0f)
                return true;
        return false;
    }

    Norvak::test::ManualRunLoop runLoop;
    ControllerProbe probe;
    FixtureBundle bundle;
    Component c;
    IConnectionPoint* point = nullptr;
    Block b{512};
    bool started = false;
};

} // namespace

// With no instrument in either secondary slot the outputs are silent; choosing one
// loads it (after "EngineLoading" announced it, counted down to 0 and reported at
// the next tick of the host's run loop); choosing none empties the slot again.
TEST(AmbrelSlots, ChoosingAnInstrumentLoadsItIntoItsSlot)
{
    SlotRig rig;
    ASSERT_TRUE(rig.started);
    EXPECT_EQ(rig.runLoop.interval, 20u);
    EXPECT_FALSE(rig.Sounds());

    ASSERT_EQ(rig.Send(kEngineLoadingId, 1.0f), kResultOk);
    EXPECT_FALSE(rig.Sounds()); // an announced load silences the outputs
    ASSERT_EQ(rig.Send(kSlotChoice1Id, 1.0f), kResultOk);
    ASSERT_EQ(rig.Send(kPresetLoadingId, 0.0f), kResultOk); // the controller's end of the load
    EXPECT_TRUE(rig.Sounds());
    EXPECT_FALSE(rig.EngineLoadingDone());
    rig.runLoop.Fire();
    EXPECT_TRUE(rig.EngineLoadingDone());

    ASSERT_EQ(rig.Send(kSlotChoice1Id, 0.0f), kResultOk);
    EXPECT_FALSE(rig.Sounds());
    ASSERT_EQ(rig.Send(kSlotChoice1Id + 1, 1.0f), kResultOk); // slot 2 on its own
    EXPECT_TRUE(rig.Sounds());

    rig.c.component->terminate();
    EXPECT_EQ(rig.runLoop.timer, nullptr);
}

// A block that is still running when an instrument is chosen: the choice waits a
// bounded time, changes nothing meanwhile, keeps later blocks silent and loads the
// instrument at the next tick of the host's run loop.
TEST(AmbrelSlots, AChoiceMeetingARunningBlockLoadsAtTheNextTick)
{
    SlotRig rig;
    ASSERT_TRUE(rig.started);
    rig.Sounds();

    // An event list that holds the block inside process() until released.
    struct StallingEvents : EventList {
        int32 PLUGIN_API getEventCount() override
        {
            entered.store(true);
            while (stall.load())
                std::this_thread::yield();
            return EventList::getEventCount();
        }
        std::atomic<bool> stall{true}, entered{false};
    } stalling;
    Block stalled(512);
    stalled.data.inputEvents = &stalling;
    std::thread audio([&] { rig.c.processor->process(stalled.At(0, 512)); });
    std::thread watchdog([&] { // an unbounded wait would otherwise never return
        std::this_thread::sleep_for(std::chrono::seconds(3));
        stalling.stall.store(false);
    });
    while (!stalling.entered.load())
        std::this_thread::yield();

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(rig.Send(kEngineLoadingId, 1.0f), kResultOk);
    ASSERT_EQ(rig.Send(kSlotChoice1Id, 1.0f), kResultOk);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::seconds(1));
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    stalling.stall.store(false);
    audio.join();
    watchdog.join();

    ASSERT_EQ(rig.Send(kPresetLoadingId, 0.0f), kResultOk);
    EXPECT_FALSE(rig.Sounds()); // the slot is not loaded yet
    EXPECT_FALSE(rig.EngineLoadingDone());
    rig.runLoop.Fire(); // loads the instrument and reports the end of the load
    EXPECT_TRUE(rig.Sounds());
    EXPECT_TRUE(rig.EngineLoadingDone());
}

// Instruments loaded and unloaded while another thread runs blocks: every block
// runs on a whole slot or is silent, and the last choice plays.
TEST(AmbrelSlots, SlotChangesWhileProcessing)
{
    SlotRig rig;
    ASSERT_TRUE(rig.started);
    AudioThread audio(*rig.c.processor);
    for (int i = 0; i < 20; ++i) {
        rig.Send(kSlotChoice1Id, (i % 2) ? 0.0f : 1.0f);
        rig.runLoop.Fire();
    }
    audio.Stop();
    rig.runLoop.Fire();
    rig.Send(kSlotChoice1Id, 1.0f);
    rig.runLoop.Fire();
    EXPECT_TRUE(rig.Sounds());
}

// An instrument whose processor feeds a stream back (the fixture has one): loading
// it tells the controller where the slot's stream buffer is, through the
// instrument's parameter bound to that stream; a parameter bound to a stream the
// processor does not have gets nothing.
TEST(AmbrelSlots, ALoadedInstrumentTellsTheControllerItsFeedbackStream)
{
    BundleFiles files = SlotBundleFiles();
    const std::string bound = R"( processor_instance="P" processor_paramname="DONT_TRANSMIT_TO_ENGINE" datasize="8")";
    files.resources[0].second = Norvak::test::Doc(
        R"(<param name="Gain" processor_instance="Ostinel" processor_paramname="SAME_AS_VST_NAME" defaultvalnorm="0.25"/>)",
        "<param name=\"Scope\"" + bound + R"( stream="0"/><param name="Spare")" + bound + R"( stream="1"/>)");
    SlotRig rig(files);
    ASSERT_TRUE(rig.started);
    ASSERT_EQ(rig.Send(kEngineLoadingId, 1.0f), kResultOk);
    ASSERT_EQ(rig.Send(kSlotChoice1Id, 1.0f), kResultOk);
    const uint32_t scope = 0x80000000u | (60000u + 6u); // slot 1, after the six mandatory internals
    ASSERT_EQ(rig.probe.data.size(), 1u);
    EXPECT_EQ(rig.probe.data[0].first, scope);
    ASSERT_EQ(rig.probe.data[0].second.size(), 8u);
    uint64_t address = 0;
    std::memcpy(&address, rig.probe.data[0].second.data(), sizeof address);
    EXPECT_NE(address, 0u);
}

// The internal values of a secondary slot are the slot's own: one sent by the
// controller is taken and saved with the component's state.
TEST(AmbrelSlots, ASecondarySlotKeepsItsInternalValues)
{
    BundleFiles files = SlotBundleFiles();
    files.resources[0].second = Norvak::test::Doc(
        R"(<param name="Gain" processor_instance="Ostinel" processor_paramname="SAME_AS_VST_NAME" defaultvalnorm="0.25"/>)",
        R"(<param name="Depth" processor_instance="P" processor_paramname="DONT_TRANSMIT_TO_ENGINE" defaultvalnorm="0"/>)");
    SlotRig rig(files);
    ASSERT_TRUE(rig.started);
    ASSERT_EQ(rig.Send(kEngineLoadingId, 1.0f), kResultOk);
    ASSERT_EQ(rig.Send(kSlotChoice1Id, 1.0f), kResultOk);
    const uint32_t depth = 0x80000000u | (60000u + 6u);
    EXPECT_EQ(rig.Send(depth, 0.5f), kResultOk);
    Norvak::JuceNorvakLib::PresetData state;
    std::istringstream in(rig.c.State());
    Norvak::JuceNorvakLib::DeserializePresetData(state, in);
    EXPECT_EQ(state.values["_Slot1_Depth"], 0.5f);
}

// A host controller parameter of the main slot (the pitch bend here) also reaches the
// same-named parameter of the instrument in a secondary slot, with the host's next
// block, unless the main slot's transfer switch for that slot keeps it back.
TEST(AmbrelSlots, AMainSlotControllerParameterReachesTheHostedInstrument)
{
    const std::string bend = R"(<param name="VST3_PitchBend" processor_instance="P" processor_paramname="Echo"/>)";
    const std::string transferOff =
        R"(<param name="SlotTransfer1_VST3_PitchBend" processor_instance="P" processor_paramname="DONT_TRANSMIT_TO_ENGINE">)"
        R"(<item text="Off"/><item text="On"/></param>)";
    struct Case {
        const char* what;
        std::string moreVst;
        size_t reached;
    };
    for (const Case& c : {Case{"linked", bend, 1u}, Case{"transfer switched off", bend + transferOff, 0u}}) {
        SCOPED_TRACE(c.what);
        BundleFiles files = SlotBundleFiles();
        files.description = Norvak::test::SlotsDescription(c.moreVst);
        files.resources[0].second = Norvak::test::Doc(
            R"(<param name="Gain" processor_instance="Ostinel" processor_paramname="SAME_AS_VST_NAME" defaultvalnorm="0.25"/>)"
            R"(<param name="VST3_PitchBend" processor_instance="Ostinel" processor_paramname="Echo"/>)");
        SlotRig rig(files);
        ASSERT_TRUE(rig.started);
        // What the instrument's processor (its own copy of the fixture) is given.
        const std::string instrument =
            std::filesystem::path(rig.bundle.ModulePath()).parent_path().string() + "/Ostinel V.so";
        void* library = ::dlopen(instrument.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << ::dlerror();
        auto journal = std::make_unique<fixture::Journal>();
        reinterpret_cast<void (*)(fixture::Journal*)>(::dlsym(library, "fixture_attach"))(journal.get());
        ASSERT_EQ(rig.Send(kEngineLoadingId, 1.0f), kResultOk);
        ASSERT_EQ(rig.Send(kSlotChoice1Id, 1.0f), kResultOk);
        ASSERT_EQ(rig.Send(kPresetLoadingId, 0.0f), kResultOk);
        ASSERT_TRUE(rig.Sounds());

        constexpr uint32_t kEcho = 2; // the fixture's parameter both pitch bends reach
        const auto bent = [&] {
            size_t n = 0;
            for (uint32_t i = 0; i < journal->eventCount; ++i)
                n += journal->events[i].kind == 1 && journal->events[i].id == kEcho && journal->events[i].value == 0.75f;
            return n;
        };
        rig.b.events.Clear();
        rig.b.changes.Add(1, 0, 0.75); // slot 0's second host parameter: its pitch bend
        ASSERT_EQ(rig.c.processor->process(rig.b.At(0, 512)), kResultOk);
        rig.b.changes.Clear();
        ASSERT_EQ(rig.c.processor->process(rig.b.At(0, 512)), kResultOk);
        EXPECT_EQ(bent(), c.reached);
        rig.c.component->terminate();
        reinterpret_cast<void (*)(fixture::Journal*)>(::dlsym(library, "fixture_attach"))(nullptr);
        ::dlclose(library);
    }
}

// A set-up that changes the engine block (64 samples at 48 kHz, 128 at 96 kHz for
// the fixture) changes the reported latency, and the controller asks the host to
// restart the component for it (at its next tick: the news comes inside the
// host's own call); a set-up that keeps it asks nothing.
TEST(AmbrelSlots, ALatencyChangeRestartsTheComponent)
{
    Norvak::test::ManualRunLoop runLoop; // the host context's
    FixtureBundle bundle(SlotBundleFiles());
    Component component(bundle.module());
    auto* controller = static_cast<IEditController*>(
        CreateFromFactory(bundle.module(), "vroNVASIOsn2Ctrl", IEditController_iid));
    ASSERT_NE(controller, nullptr);
    Norvak::test::RecordingComponentHandler handler;
    ASSERT_TRUE(component.Start(48000.0));
    ASSERT_EQ(controller->initialize(&runLoop), kResultOk);
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    IConnectionPoint *componentPoint = nullptr, *controllerPoint = nullptr;
    component.component->queryInterface(IConnectionPoint_iid, reinterpret_cast<void**>(&componentPoint));
    controller->queryInterface(IConnectionPoint_iid, reinterpret_cast<void**>(&controllerPoint));
    ASSERT_TRUE(componentPoint && controllerPoint);
    ASSERT_EQ(componentPoint->connect(controllerPoint), kResultOk);
    ASSERT_EQ(controllerPoint->connect(componentPoint), kResultOk);
    EXPECT_EQ(component.processor->getLatencySamples(), 64u);

    auto restartsFor = [&](double rate) {
        handler.restarts.clear();
        component.component->setActive(false);
        ProcessSetup setup{kRealtime, kSample32, 8192, rate};
        EXPECT_EQ(component.processor->setupProcessing(setup), kResultOk);
        component.component->setActive(true);
        runLoop.Fire();
        return std::count(handler.restarts.begin(), handler.restarts.end(), int32{kLatencyChanged});
    };
    EXPECT_EQ(restartsFor(96000.0), 1);
    EXPECT_EQ(component.processor->getLatencySamples(), 128u);
    EXPECT_EQ(restartsFor(96000.0), 0);
    EXPECT_EQ(restartsFor(44100.0), 1);
    EXPECT_EQ(component.processor->getLatencySamples(), 64u);

    componentPoint->disconnect(controllerPoint);
    controllerPoint->disconnect(componentPoint);
    componentPoint->release();
    controllerPoint->release();
    controller->terminate();
    controller->release();
}

} // namespace ambrel_slots_test
