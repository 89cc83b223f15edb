// The edit controller's start-up and shut-down, its parameters and the paths a
// value takes between host, editor and processor.
#include "tests/support/LogCapture.h"
#include "tests/wrapperlib/Params/DescriptionFixture.h"
#include "tests/wrapperlib/vst3/ControllerFixture.h"

#include "pluginterfaces/vst/ivstmidicontrollers.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

namespace Norvak::test {
namespace {

using Steinberg::kResultFalse;
using Steinberg::kResultOk;

TEST_F(ControllerTest, StartUpAndShutDownLogTheSharedEditorUsers)
{
    LogCapture log({"gui"});
    Start();
    EXPECT_TRUE(log.Contains("JUCE INITIALIZE GUI"));
    // The scratch folder is the user's own, even beside a writable resources folder.
    EXPECT_EQ(controller->TmpFolder(), dir / "data/Norvak/ambrel/tmp");
    EXPECT_FALSE(std::filesystem::exists(dir / "run0/tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(controller->TmpFolder()));
    ControllerPtr second = Make(ProductDescriptionText());
    ASSERT_EQ(second->initialize(&host), kResultOk);
    EXPECT_TRUE(log.Contains("JUCE already initialized, 1 running."));
    EXPECT_EQ(BaseController::GuiClientCount(), 2u);

    ASSERT_EQ(controller->terminate(), kResultOk);
    EXPECT_TRUE(log.Contains("JUCE shutdowned asked, still 1 running."));
    ASSERT_EQ(second->terminate(), kResultOk);
    EXPECT_TRUE(log.Contains("JUCE SHUTDOWN GUI 0 instance"));
    EXPECT_EQ(BaseController::GuiClientCount(), 0u);

    // A terminated controller comes up again with all its parameters.
    ASSERT_EQ(controller->initialize(&host), kResultOk);
    const auto lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& l) { return l.find("JUCE INITIALIZE GUI") != std::string::npos; }),
        2);
    EXPECT_GT(controller->getParameterCount(), 2080);
    EXPECT_TRUE(controller->IsInitialized());
    second.reset();
}

// A second initialize is refused and leaves one registration, which terminate removes.
TEST_F(ControllerTest, DoubleInitializeKeepsTheRegistryConsistent)
{
    Start();
    EXPECT_EQ(controller->initialize(&host), kResultFalse);
    EXPECT_EQ(BaseController::GuiClientCount(), 1u);
    ASSERT_EQ(controller->terminate(), kResultOk);
    EXPECT_EQ(BaseController::GuiClientCount(), 0u);
    EXPECT_FALSE(BaseController::IsGuiClient(controller.get()));
}

TEST_F(ControllerTest, AnswersItsInterfacesAndNoView)
{
    Start();
    void* object = nullptr;
    ASSERT_EQ(controller->queryInterface(Steinberg::Vst::IMidiMapping_iid, &object), kResultOk);
    EXPECT_EQ(object, static_cast<Steinberg::Vst::IMidiMapping*>(controller.get()));
    controller->release();
    ASSERT_EQ(controller->queryInterface(Steinberg::Vst::IConnectionPoint_iid, &object), kResultOk);
    controller->release();
    EXPECT_EQ(controller->createView("editor"), nullptr);
}

TEST_F(ControllerTest, EveryParameterInfoMatchesItsDescription)
{
    Start();
    const InstrumentParamDesc& desc = *controller->Proxy().FindSlotDesc(0);
    ASSERT_EQ(controller->getParameterCount(), static_cast<int32_t>(desc.mVstParamDescriptors.size()));
    for (int32_t i = 0; i < controller->getParameterCount(); ++i) {
        const ParamDescriptor& d = desc.mVstParamDescriptors[static_cast<size_t>(i)];
        Steinberg::Vst::ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
        SCOPED_TRACE(d.mName);
        EXPECT_EQ(info.id, static_cast<uint32_t>(i));
        EXPECT_EQ(Utf16ToUtf8(info.title), d.mDisplayName.empty() ? d.mName : d.mDisplayName);
        EXPECT_EQ(Utf16ToUtf8(info.units), d.mUnitText);
        EXPECT_EQ(info.stepCount, d.mItemTexts.empty() ? 0 : static_cast<int32_t>(d.mItemTexts.size()) - 1);
        EXPECT_FLOAT_EQ(static_cast<float>(info.defaultNormalizedValue), d.mData.GetFloat());
        // Without factory presets to list there is no program parameter.
        EXPECT_EQ(static_cast<uint32_t>(info.flags),
            d.mVst3Flags & ~static_cast<uint32_t>(Steinberg::Vst::ParameterInfo::kIsProgramChange));
        EXPECT_EQ(static_cast<uint32_t>(info.unitId), d.mVstUnitId);
    }
    EXPECT_TRUE(controller->FactoryPrograms().empty());
    Steinberg::Vst::ParameterInfo info{};
    EXPECT_EQ(controller->getParameterInfo(controller->getParameterCount(), info), kResultFalse);
}

// Host automation reaches the editor's listeners with origin 0, marks the preset
// modified and is not sent back to the host.
TEST_F(ControllerTest, HostAutomationNotifiesListenersAndMarksThePresetModified)
{
    Start();
    const uint32_t volume = Id("Volume");
    RecordingListener listener;
    controller->AddListener(volume, &listener);
    ASSERT_FALSE(controller->PresetManager()->GetCurrent().modified);
    ASSERT_EQ(controller->setParamNormalized(volume, 0.25), kResultOk);
    ASSERT_EQ(listener.changes.size(), 1u);
    EXPECT_FLOAT_EQ(listener.changes[0].value, 0.25f);
    EXPECT_EQ(listener.changes[0].origin, 0u);
    EXPECT_TRUE(controller->PresetManager()->GetCurrent().modified);
    EXPECT_DOUBLE_EQ(controller->getParamNormalized(volume), 0.25);
    EXPECT_EQ(handler.Performed(volume), 0u);
    controller->RemoveListener(volume, &listener);
}

// A host value outside 0..1 is held to it, as the processor holds it; one that is
// not a number is refused; -1 changes nothing.
TEST_F(ControllerTest, HostValuesOutsideTheUnitRangeAreHeldToItAndNonNumbersRefused)
{
    Start();
    const uint32_t volume = Id("Volume");
    const double before = controller->getParamNormalized(volume);
    const struct {
        double value;
        Steinberg::tresult result;
        double after;
    } cases[] = {{-1.0, kResultOk, before}, {1.5, kResultOk, 1.0}, {std::numeric_limits<double>::quiet_NaN(), kResultFalse, 1.0},
        {-0.01, kResultOk, 0.0}, {std::numeric_limits<double>::infinity(), kResultFalse, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(controller->setParamNormalized(volume, c.value), c.result);
        EXPECT_EQ(controller->getParamNormalized(volume), c.after);
    }
}

TEST_F(ControllerTest, AnEditorChangeSendsOnePerformEdit)
{
    Start();
    const uint32_t volume = Id("Volume");
    const uint32_t token = BaseController::kOriginFirstToken;
    handler.edits.clear();
    ASSERT_TRUE(controller->SetValue(token, volume, ParamValue(0.7f)));
    ASSERT_EQ(handler.edits.size(), 1u);
    EXPECT_EQ(handler.edits[0].kind, 'p');
    EXPECT_EQ(handler.edits[0].id, volume);
    EXPECT_FLOAT_EQ(static_cast<float>(handler.edits[0].value), 0.7f);
    EXPECT_TRUE(probe.received.empty());

    handler.refuse = true;
    EXPECT_FALSE(controller->SetValue(token, volume, ParamValue(0.6f)));
}

TEST_F(ControllerTest, ATransmittedInternalParameterSendsOneMessage)
{
    Start();
    const uint32_t id = Id("PresetLoading");
    ASSERT_TRUE(IsInternalParamId(id));
    ASSERT_TRUE(controller->SetValue(8, id, ParamValue(1.0f)));
    ASSERT_EQ(probe.received.size(), 1u);
    EXPECT_EQ(probe.received[0].id, id);
    EXPECT_EQ(probe.received[0].payload.size(), 4u);
    EXPECT_EQ(probe.received[0].AsFloat(), 1.0f);
    EXPECT_TRUE(handler.edits.empty());

    // "Size" is not transmitted: nothing is sent.
    ASSERT_TRUE(controller->SetValue(8, Id("Size"), ParamValue(0.5f)));
    EXPECT_EQ(probe.received.size(), 1u);
}

TEST_F(ControllerTest, ValuesThatDoNotFitTheirParameterAreRefused)
{
    Start();
    const uint32_t volume = Id("Volume");
    const uint32_t changed = controller->GetMidiAssignmentChangedParamId();
    ParamValue tooLong;
    tooLong.SetData(nullptr, 25);
    ParamValue data4;
    data4.SetData(nullptr, 4);
    EXPECT_FALSE(controller->SetValue(8, changed, tooLong));
    EXPECT_FALSE(controller->SetValue(8, volume, data4));
    EXPECT_FALSE(controller->SetValue(8, 59999, ParamValue(0.5f)));
    const uint8_t two[2] = {1, 2};
    EXPECT_FALSE(controller->SetInternalValue(Id("StateSynchronisation"), 2, two, 2));
    const uint8_t twelve[12] = {};
    EXPECT_FALSE(controller->SetInternalValue(Id("MIDI Channel"), 12, twelve, 2));
    EXPECT_TRUE(handler.edits.empty());
    EXPECT_TRUE(probe.received.empty());
}

// A takeover target reaches listeners without being stored.
TEST_F(ControllerTest, OriginSixOnlyAnnouncesTheValue)
{
    Start();
    const uint32_t volume = Id("Volume");
    RecordingListener listener;
    controller->AddListener(volume, &listener);
    const float before = Value(volume);
    EXPECT_FALSE(controller->SetValue(BaseController::kOriginTakeoverTarget, volume, ParamValue(0.9f)));
    EXPECT_EQ(Value(volume), before);
    ASSERT_EQ(listener.changes.size(), 1u);
    EXPECT_FLOAT_EQ(listener.changes[0].value, 0.9f);
    controller->RemoveListener(volume, &listener);
}

TEST_F(ControllerTest, ListenerTokensAdvanceByTwo)
{
    Start();
    RecordingListener a, b, c;
    EXPECT_EQ(controller->AddListener(Id("Volume"), &a), 8u);
    EXPECT_EQ(controller->AddListener(Id("Tuning"), &b), 10u);
    EXPECT_EQ(controller->AddListener(Id("Volume"), &c), 12u);
    controller->RemoveListener(Id("Volume"), &a);
    controller->RemoveListener(Id("Tuning"), &b);
    controller->RemoveListener(Id("Volume"), &c);
}

TEST_F(ControllerTest, UnknownIdsAreMissesThatNeverThrowFromTheTolerantLookup)
{
    Start();
    const uint32_t count = static_cast<uint32_t>(controller->getParameterCount());
    EXPECT_EQ(controller->FindParamInterface(count), nullptr);
    EXPECT_EQ(controller->FindParamInterface(3 * kParamsPerSlot), nullptr);
    EXPECT_EQ(controller->FindParamInterface(kInternalParamBit | 59999), nullptr);
    EXPECT_THROW(controller->GetParamInterface(count), std::out_of_range);
    EXPECT_NE(controller->GetWellKnownParam(8), nullptr); // StateSynchronisation
    EXPECT_EQ(controller->GetWellKnownParam(36), nullptr);
    EXPECT_THROW(controller->GetReservedVstParam(14), std::out_of_range);
}

// A change handed to SetValue on another thread runs on the message thread.
TEST_F(ControllerTest, SetValueOffTheMessageThreadIsHandedOver)
{
    Start();
    const uint32_t volume = Id("Volume");
    bool answer = false;
    std::thread other([&] { answer = controller->SetValue(8, volume, ParamValue(0.4f)); });
    other.join();
    EXPECT_TRUE(answer);
    EXPECT_TRUE(handler.edits.empty());
    EXPECT_EQ(MessageThread::Instance().Pump(), 1u);
    EXPECT_EQ(handler.Performed(volume), 1u);
    EXPECT_FLOAT_EQ(Value(volume), 0.4f);
}

// Host automation from another thread is held in the parameter objects while the
// message thread ticks and runs the editor's own changes.
TEST_F(ControllerTest, AutomationFromAHostThreadMeetsEditorChanges)
{
    Start();
    const uint32_t volume = Id("Volume");
    const uint32_t reverb = Id("Tuning");
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int i = 0; i < 200; ++i) controller->setParamNormalized(volume, (i % 100) / 100.0);
        done = true;
    });
    int i = 0;
    while (!done.load()) {
        controller->SetValue(8, reverb, ParamValue((i++ % 10) / 10.0f));
        controller->OnTimer();
    }
    host.join();
    controller->OnTimer();
    EXPECT_FLOAT_EQ(Value(volume), 0.99f);
    EXPECT_NEAR(controller->getParamNormalized(volume), 0.99, 1e-6);
}

// A host that offers its run loop only through the component handler, and only
// once it made a window for the plug-in (Ardour 7.3): the first tick of an editor's
// view gives the controller a timer of its own there, which goes on after the view
// is gone. What waited from inside a host call (here a knob's control, moved by the
// host's value of the knob) reaches the host at that timer's tick.
TEST_F(ControllerTest, KeepsTickingOnTheRunLoopTheComponentHandlerOffersLater)
{
    struct LoopingHandler : RecordingComponentHandler {
        Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
        {
            if (!loop || !Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::Linux::IRunLoop_iid))
                return RecordingComponentHandler::queryInterface(iid, obj);
            *obj = loop;
            return kResultOk;
        }
        ManualRunLoop* loop = nullptr;
    } looping;
    ManualRunLoop loop;
    mapping = ReadWholeFile((std::filesystem::path(NORVAK_PRODUCT_DESCRIPTION).parent_path() / "mapping.pref.xml").string());
    Start();
    const uint32_t knob = Id("Page1_Knob1"), volume = Id("Volume");
    controller->setComponentHandler(&looping);
    EXPECT_EQ(loop.timer, nullptr);
    looping.loop = &loop; // the host made a window
    controller->OnTimer(); // the view's first tick
    EXPECT_NE(loop.timer, nullptr);

    EXPECT_EQ(controller->setParamNormalized(knob, 0.3), kResultOk);
    EXPECT_EQ(looping.Performed(volume), 0u) << "an edit from inside the host's call";
    loop.Fire();
    EXPECT_EQ(looping.Performed(volume), 1u);
    EXPECT_NEAR(Value(volume), 0.3f, 1e-6f);
    Stop(controller); // before the handler and the loop go
    EXPECT_EQ(loop.timer, nullptr);
}

// A mapping destination follows its source without an edit of its own: however the
// source moved (the editor, the host), the host hears the destination's value in a
// gesture of its own, once per tick, and no perform of it falls outside one.
TEST_F(ControllerTest, AMappingDestinationThatFollowsItsSourceIsToldInAGesture)
{
    mapping = R"(<rootnode><param name="KnobMap" dest_slot="0"><dest name="Gain"/></param></rootnode>)";
    const std::string own = R"( processor_instance="P" processor_paramname="DONT_TRANSMIT_TO_ENGINE")";
    Start(Doc(Param("Gain") + "<param name=\"Knob1\"" + own + R"( mappable="1" mapping_param="KnobMap1" nb_mapping="1"/>)",
        "<param name=\"KnobMap1\"" + own + R"( is_mapping_param="1"/>)"));
    const uint32_t gain = Id("Gain"), knob = Id("Knob1");
    ASSERT_EQ(controller->GetParamMappingMgr().GetSingleMappedParam(static_cast<int32_t>(knob)), static_cast<int32_t>(gain));
    const auto inGestures = [&](uint32_t id) {
        bool open = false;
        size_t performed = 0;
        for (const auto& e : handler.edits) {
            if (e.id != id) continue;
            if (e.kind == 'p' && !open) return ::testing::AssertionFailure() << "a perform outside a gesture";
            open = e.kind == 'b' ? true : e.kind == 'e' ? false
                                                        : open;
            performed += e.kind == 'p';
        }
        if (open) return ::testing::AssertionFailure() << "a gesture left open";
        if (performed != 1) return ::testing::AssertionFailure() << performed << " performs";
        return ::testing::AssertionSuccess();
    };
    const struct {
        const char* way;
        std::function<void()> move;
    } ways[] = {
        {"editor", [&] { ASSERT_TRUE(controller->SetValue(BaseController::kOriginController, knob, ParamValue(0.6f))); }},
        {"host", [&] { ASSERT_EQ(controller->setParamNormalized(knob, 0.3), kResultOk); }},
    };
    controller->OnTimer(); // the start's own load ends
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        handler.edits.clear();
        w.move();
        controller->OnTimer();
        EXPECT_TRUE(inGestures(gain));
        EXPECT_FLOAT_EQ(Value(gain), Value(knob));
    }
}

} // namespace
} // namespace Norvak::test
