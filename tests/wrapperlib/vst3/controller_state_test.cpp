// The controller's state: the round trip through the host's stream, the modified
// flag, the synchronisation with the processor and hostile streams and messages.
#include "tests/support/LogCapture.h"
#include "tests/wrapperlib/Params/DescriptionFixture.h"
#include "tests/wrapperlib/vst3/ControllerFixture.h"

#include "Preset/PresetData.h"

#include <filesystem>

#include <atomic>
#include <sstream>
#include <thread>

namespace Norvak::test {
namespace {

using Steinberg::kResultFalse;
using Steinberg::kResultOk;

JuceNorvakLib::PresetData Parse(const std::string& bytes)
{
    JuceNorvakLib::PresetData preset;
    std::istringstream in(bytes);
    JuceNorvakLib::DeserializePresetData(preset, in);
    return preset;
}

class ControllerStateTest : public ControllerTest {
protected:
    // A state of the product with Volume and Tuning moved and the given modified mark.
    std::string MovedState(const std::string& modified)
    {
        controller->setParamNormalized(Id("Volume"), 0.3);
        controller->setParamNormalized(Id("Tuning"), 0.6);
        JuceNorvakLib::PresetData preset = Parse(State());
        preset.id.name = "Restored";
        preset.id.pack = "Pack";
        preset.dataValues["__STATE__RESERVED__MODIFIED"] = modified;
        std::ostringstream out;
        JuceNorvakLib::SerializePresetData(out, preset);
        return out.str();
    }
    void ExpectUntouched(const std::string& before)
    {
        EXPECT_EQ(State(), before);
        EXPECT_TRUE(handler.edits.empty());
        EXPECT_TRUE(probe.received.empty());
        EXPECT_FALSE(controller->IsStateLoadingPending());
    }
};

TEST_F(ControllerStateTest, StateRoundTripsThroughAFreshController)
{
    Start();
    controller->setParamNormalized(Id("Volume"), 0.3);
    controller->setParamNormalized(Id("Tuning"), 0.6);
    const std::string saved = State();
    EXPECT_EQ(Parse(saved).dataValues.at("__STATE__RESERVED__MODIFIED"), "1");
    Stop(controller);

    Start();
    MemoryStream stream(saved);
    ASSERT_EQ(controller->setState(&stream), kResultOk);
    EXPECT_FLOAT_EQ(Value(Id("Volume")), 0.3f);
    EXPECT_EQ(State(), saved);
}

// The host's values after a restore are no copies of what the controller told it
// before: one equal to a value told before, with a newer one told after it, is the
// host's own and shows, after the controller's state and the processor's alike.
TEST_F(ControllerStateTest, AHostValueAfterARestoreIsNoCopyOfOneToldBefore)
{
    for (const bool component : {false, true}) {
        SCOPED_TRACE(component ? "the processor's state" : "the controller's state");
        ResetTables();
        Start();
        const uint32_t volume = Id("Volume");
        const std::string state = MovedState("0"); // Volume 0.3
        const uint32_t token = BaseController::kOriginFirstToken;
        ASSERT_TRUE(controller->SetValue(token, volume, ParamValue(0.2f)));
        ASSERT_TRUE(controller->SetValue(token, volume, ParamValue(0.9f)));
        MemoryStream stream(state);
        ASSERT_EQ(component ? controller->setComponentState(&stream) : controller->setState(&stream), kResultOk);
        ASSERT_FLOAT_EQ(Value(volume), 0.3f);
        controller->setParamNormalized(volume, 0.2);
        EXPECT_FLOAT_EQ(Value(volume), 0.2f) << "taken for the host's copy of a value told before the restore";
        Stop(controller);
    }
}

TEST_F(ControllerStateTest, TheModifiedMarkFollowsThePreset)
{
    Start();
    EXPECT_EQ(Parse(State()).dataValues.at("__STATE__RESERVED__MODIFIED"), "0");
    const std::string modified = MovedState("1");
    Stop(controller);
    Start();
    MemoryStream stream(modified);
    ASSERT_EQ(controller->setState(&stream), kResultOk);
    EXPECT_TRUE(controller->PresetManager()->GetCurrent().modified);
    EXPECT_EQ(controller->PresetManager()->GetCurrent().preset.id.name, "Restored");
}

// The macros live in the state with their mappings and amounts: a fresh controller
// restores them and each macro drives its controls from their restored values. A
// state saved before the product had macros loads with every macro at rest and
// unmapped, and the controls as saved.
TEST_F(ControllerStateTest, MacrosRoundTripAndStatesWithoutThemLoad)
{
    mapping = ReadWholeFile((std::filesystem::path(NORVAK_PRODUCT_DESCRIPTION).parent_path() / "mapping.pref.xml").string());
    Start();
    const uint32_t macro = Id("Macro 3"), volume = Id("Volume"), tuning = Id("Tuning"), amount = Id("Macro3_Amount2");
    controller->setParamNormalized(volume, 0.4);
    ASSERT_TRUE(controller->GetParamMappingMgr().AssignByName("Macro 3", "Volume", 0, 0));
    ASSERT_TRUE(controller->GetParamMappingMgr().AssignByName("Macro 3", "Tuning", 1, 0));
    SetObject(amount, 0.25f); // the second mapping takes half the macro away
    controller->setParamNormalized(macro, 0.2);
    // 0.4 + (1 - 0.5) x 2 x 0.2 and 0.5 + (0.25 - 0.5) x 2 x 0.2.
    ASSERT_NEAR(Value(volume), 0.6f, 1e-6f);
    ASSERT_NEAR(Value(tuning), 0.4f, 1e-6f);
    const std::string saved = State();
    Stop(controller);

    const auto destinations = [&] {
        std::vector<int32_t> all;
        controller->GetParamMappingMgr().GetAllMappedParams(static_cast<int32_t>(macro), all);
        return all;
    };
    Start();
    MemoryStream stream(saved);
    ASSERT_EQ(controller->setState(&stream), kResultOk);
    EXPECT_FLOAT_EQ(Value(macro), 0.2f);
    EXPECT_FLOAT_EQ(Value(amount), 0.25f);
    EXPECT_NEAR(Value(volume), 0.6f, 1e-6f);
    EXPECT_NEAR(Value(tuning), 0.4f, 1e-6f);
    EXPECT_EQ(destinations(), (std::vector<int32_t>{static_cast<int32_t>(volume), static_cast<int32_t>(tuning)}));
    EXPECT_EQ(State(), saved);
    controller->setParamNormalized(macro, 0.0);
    EXPECT_NEAR(Value(volume), 0.4f, 1e-6f);
    EXPECT_NEAR(Value(tuning), 0.5f, 1e-6f);

    // The same state without anything of the macros, over the mapped controller.
    JuceNorvakLib::PresetData older = Parse(saved);
    const auto dropMacros = [](auto& values) {
        for (auto it = values.begin(); it != values.end();)
            it = it->first.rfind("Macro", 0) == 0 ? values.erase(it) : std::next(it);
    };
    dropMacros(older.values);
    dropMacros(older.dataValues);
    std::ostringstream out;
    JuceNorvakLib::SerializePresetData(out, older);
    MemoryStream olderStream(out.str());
    ASSERT_EQ(controller->setState(&olderStream), kResultOk);
    EXPECT_EQ(Value(macro), 0.0f);
    EXPECT_FLOAT_EQ(Value(amount), 1.0f);
    EXPECT_TRUE(destinations().empty());
    EXPECT_NEAR(Value(volume), 0.6f, 1e-6f);
    EXPECT_NEAR(Value(tuning), 0.4f, 1e-6f);
}

// setState reads from the stream's position to its end.
TEST_F(ControllerStateTest, ReadsFromTheStreamPosition)
{
    Start();
    const std::string state = MovedState("0");
    MemoryStream stream("HEADER" + state);
    stream.position = 6;
    ASSERT_EQ(controller->setState(&stream), kResultOk);
    EXPECT_EQ(controller->PresetManager()->GetCurrent().preset.id.name, "Restored");
}

// setState announces its restore with 0.1, waits for the processor's 0.4 (not
// 0.39), then confirms with 0.2; until then no ordinary value goes to the processor.
TEST_F(ControllerStateTest, SynchronisesTheRestoreWithTheProcessor)
{
    Start();
    const uint32_t sync = Id("StateSynchronisation");
    const uint32_t loading = Id("PresetLoading");
    MemoryStream stream(MovedState("0"));
    ASSERT_EQ(controller->setState(&stream), kResultOk);
    ASSERT_EQ(probe.received.size(), 1u);
    EXPECT_EQ(probe.received[0].id, sync);
    EXPECT_FLOAT_EQ(probe.received[0].AsFloat(), 0.1f);
    EXPECT_EQ(controller->StateSyncStep(), StateSync::kControllerDone);
    EXPECT_TRUE(controller->IsStateLoadingPending());

    controller->SetValue(8, loading, ParamValue(1.0f));
    EXPECT_EQ(probe.received.size(), 1u);

    probe.SendFloat(sync, 0.39f);
    EXPECT_EQ(controller->StateSyncStep(), StateSync::kControllerDone);
    probe.SendFloat(sync, 0.4f);
    EXPECT_EQ(controller->StateSyncStep(), StateSync::kDone);
    EXPECT_FALSE(controller->IsStateLoadingPending());
    ASSERT_EQ(probe.received.size(), 2u);
    EXPECT_FLOAT_EQ(probe.received[1].AsFloat(), 0.2f);

    controller->SetValue(8, loading, ParamValue(1.0f));
    EXPECT_EQ(probe.received.size(), 3u);
}

// With no answer from the processor the restore is given up after the time-out,
// and a processor that goes away gives it up at once.
TEST_F(ControllerStateTest, AStuckRestoreIsReleased)
{
    Start();
    auto now = std::chrono::steady_clock::now();
    controller->SetClock([&now] { return now; });
    MemoryStream stream(MovedState("0"));
    ASSERT_EQ(controller->setState(&stream), kResultOk);
    ASSERT_TRUE(controller->IsStateLoadingPending());
    now += BaseController::kStateLoadingTimeout - std::chrono::milliseconds(1);
    EXPECT_TRUE(controller->IsStateLoadingPending());
    {
        LogCapture log({"state"});
        now += std::chrono::milliseconds(1);
        EXPECT_FALSE(controller->IsStateLoadingPending());
        EXPECT_TRUE(log.Contains("released"));
    }
    probe.received.clear();
    controller->SetValue(8, Id("PresetLoading"), ParamValue(1.0f));
    EXPECT_EQ(probe.received.size(), 1u);

    MemoryStream again(MovedState("0"));
    ASSERT_EQ(controller->setState(&again), kResultOk);
    ASSERT_TRUE(controller->IsStateLoadingPending());
    ASSERT_EQ(controller->disconnect(&probe), kResultOk);
    EXPECT_FALSE(controller->IsStateLoadingPending());
}

// A host may restore the state on a thread of its own while the message thread asks
// whether a restore is pending: the restore's flags are shared between the two.
TEST_F(ControllerStateTest, ARestoreOnAHostThreadMeetsTheMessageThread)
{
    Start();
    const std::string state = MovedState("0");
    std::atomic<bool> done{false};
    std::thread host([&] {
        MemoryStream stream(state);
        EXPECT_EQ(controller->setState(&stream), kResultOk);
        done.store(true);
    });
    bool sawPending = false;
    while (!done.load()) {
        sawPending = controller->IsStateLoadingPending() || sawPending;
        (void)controller->StateSyncStep();
    }
    host.join();
    EXPECT_TRUE(controller->IsStateLoadingPending());
    EXPECT_EQ(controller->StateSyncStep(), StateSync::kControllerDone);
    probe.SendFloat(Id("StateSynchronisation"), 0.4f);
    EXPECT_EQ(controller->StateSyncStep(), StateSync::kDone);
    EXPECT_FALSE(controller->IsStateLoadingPending());
}

// Without "StateSynchronisation" the processor's state is applied to the
// controller, except under the AAX wrapper.
TEST_F(ControllerStateTest, ComponentStateAppliesWithoutSynchronisation)
{
    const std::string doc = Doc(Param("Gain", R"(defaultvalnorm="0.5")"));
    for (const char* hostName : {"Norvak Test Host", "Norvak AAX Wrapper"}) {
        SCOPED_TRACE(hostName);
        ResetTables();
        host.name = hostName;
        Start(doc);
        controller->setParamNormalized(Id("Gain"), 0.8);
        const std::string state = State();
        controller->setParamNormalized(Id("Gain"), 0.1);
        MemoryStream stream(state);
        ASSERT_EQ(controller->setComponentState(&stream), kResultOk);
        EXPECT_FLOAT_EQ(Value(Id("Gain")), std::string(hostName) == "Norvak AAX Wrapper" ? 0.1f : 0.8f);
        Stop(controller);
    }
}

// A component state handed over off the message thread is taken there: until it
// is, the controller's step of the handshake has not ended and the values are the
// old ones; once taken, both are the state's.
TEST_F(ControllerStateTest, AComponentStateOffTheMessageThreadEndsItsStepOnceTaken)
{
    Start();
    const uint32_t tuning = Id("Tuning");
    controller->setParamNormalized(tuning, 0.8);
    const std::string state = State();
    controller->setParamNormalized(tuning, 0.1);
    Steinberg::tresult result = kResultFalse;
    std::thread host([&] {
        MemoryStream stream(state);
        result = controller->setComponentState(&stream);
    });
    host.join();
    EXPECT_EQ(result, kResultOk);
    EXPECT_NE(controller->StateSyncStep(), StateSync::kControllerDone) << "the handshake ended before the values were taken";
    EXPECT_FLOAT_EQ(Value(tuning), 0.1f);
    MessageThread::Instance().Pump();
    EXPECT_EQ(controller->StateSyncStep(), StateSync::kControllerDone);
    EXPECT_FLOAT_EQ(Value(tuning), 0.8f);
}

// Streams that cannot be read in full, are larger than a state may be, or whose
// size is unknown are refused even where their bytes would parse; nothing changes.
TEST_F(ControllerStateTest, HostileStreamsAreRefusedAndChangeNothing)
{
    Start();
    const std::string good = MovedState("1");
    Stop(controller);
    Start();
    const std::string before = State();
    handler.edits.clear();
    struct Case {
        const char* name;
        std::string bytes;
        int64_t readLimit;
        int64_t extra;
        int32_t tells;
        Steinberg::tresult result;
        const char* log;
    };
    const Case cases[] = {
        {"empty", "", -1, 0, -1, kResultFalse, "Size null"},
        {"truncated archive", good.substr(0, good.size() / 2), -1, 0, -1, kResultFalse, "assert fail"},
        {"without its last byte", good.substr(0, good.size() - 1), -1, 0, -1, kResultFalse, "cut short"},
        {"followed by more", good + "x", -1, 0, -1, kResultFalse, "after the archive"},
        {"garbage", "not an archive at all", -1, 0, -1, kResultFalse, "assert fail"},
        {"short read", good + std::string(64, ' '), static_cast<int64_t>(good.size()), 0, -1, kResultFalse,
            "error while reading in IBstream"},
        {"oversized", good, -1, int64_t{17} << 20, -1, kResultFalse, "too large"},
        {"size unknown", good, -1, 0, 1, kResultFalse, "size is unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool component : {false, true}) {
            LogCapture log({"state", "preset"});
            MemoryStream stream(c.bytes);
            stream.readLimit = c.readLimit;
            stream.extraReportedSize = c.extra;
            stream.tellsLeft = c.tells;
            const Steinberg::tresult r = component ? controller->setComponentState(&stream) : controller->setState(&stream);
            EXPECT_EQ(r, c.result);
            EXPECT_TRUE(log.Contains(c.log));
            ExpectUntouched(before);
        }
    }
    EXPECT_EQ(controller->setState(nullptr), kResultOk);
}

TEST_F(ControllerStateTest, AShortWriteFailsGetState)
{
    Start();
    MemoryStream stream;
    stream.writeLimit = 10;
    LogCapture log({"preset"});
    EXPECT_EQ(controller->getState(&stream), kResultFalse);
    EXPECT_TRUE(log.Contains("error while writing in IBstream"));
}

// Values from the processor with sizes that do not fit are refused before a byte
// outside them is read; a good one is applied.
TEST_F(ControllerStateTest, ProcessorMessagesWithBadSizesAreRefused)
{
    Start();
    const uint32_t sync = Id("StateSynchronisation");
    const uint32_t tuning = Id("Tuning");
    MemoryStream stream(MovedState("0"));
    ASSERT_EQ(controller->setState(&stream), kResultOk);
    ASSERT_EQ(controller->StateSyncStep(), StateSync::kControllerDone);

    const uint8_t two[2] = {0xCD, 0xCC};
    EXPECT_EQ(probe.Send(sync, two, sizeof two), kResultOk);
    EXPECT_EQ(controller->StateSyncStep(), StateSync::kControllerDone);

    // A payload whose stated size disagrees with its length is not applied.
    HostMessage bad;
    uint8_t raw[10] = {};
    const uint32_t header[2] = {tuning, 8};
    std::memcpy(raw, header, sizeof header);
    bad.setMessageID(kWrapperLibMessageId);
    bad.getAttributes()->setBinary(kSetInternalParamAttr, raw, sizeof raw);
    EXPECT_EQ(controller->notify(&bad), kResultFalse);
    EXPECT_EQ(controller->notify(nullptr), kResultFalse);

    probe.SendFloat(sync, 0.4f);
    EXPECT_EQ(controller->StateSyncStep(), StateSync::kDone);
    const float tuningBefore = Value(tuning);
    EXPECT_EQ(probe.Send(tuning, two, sizeof two), kResultOk);
    EXPECT_EQ(Value(tuning), tuningBefore);
    probe.SendFloat(tuning, 0.25f);
    EXPECT_FLOAT_EQ(Value(tuning), 0.25f);
}

} // namespace
} // namespace Norvak::test
