// The GUI object and the VST3 fake host's editor half: a plug-in without editor
// leaves the container alone, the frame passes resize requests to the container,
// and the wake-ups keep the controller in step.
#include "tests/aax/AaxDriver.h"
#include "tests/support/LogCapture.h"

#include "FakeHostVST3.h"
#include "WrapperGUI.h"

#include "tests/aax/fixture/recording_plugin.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace fennick_test;

namespace {

struct Container : IViewContainer {
    int32_t Type() const override { return type; }
    void* NativeView() const override { return native; }
    Result SetViewSize(const ViewSize& s) override
    {
        size = s;
        ++resizes;
        return kSuccess;
    }
    int32_t type = kViewTypeX11;
    void* native = reinterpret_cast<void*>(0x1234);
    ViewSize size{-1.0f, -1.0f};
    int resizes = 0;
};

} // namespace

TEST(GuiBridge, PluginWithoutEditorLeavesTheContainerAlone)
{
    Norvak::test::LogCapture log({"gui"});
    ManualTimers timers;
    Fennick_Parameters::Options options;
    options.searchFolders = {FENNICK_FIXTURE_DIR};
    Instance instance(options);
    ASSERT_NE(instance.Host(), nullptr);
    std::unique_ptr<EffectGUI> gui(CWrapperGUI::Create());
    ViewSize size{12.0f, 34.0f};
    EXPECT_EQ(gui->GetViewSize(size), kSuccess); // before a container: nothing
    EXPECT_EQ(size.horizontal, 12.0f);
    EXPECT_EQ(gui->TimerWakeup(), kSuccess);

    Container container;
    gui->SetEffectParameters(instance.parameters.get());
    gui->SetViewContainer(&container);
    gui->CreateViewContainer();
    CLog::Flush();
    EXPECT_TRUE(log.Contains("Standard View not created by Controller"));
    EXPECT_FALSE(static_cast<CFakeHostVST3*>(instance.Host())->HasView());
    EXPECT_EQ(gui->GetViewSize(size), kSuccess);
    EXPECT_EQ(size.horizontal, 12.0f);
    EXPECT_EQ(size.vertical, 34.0f);
    EXPECT_EQ(container.resizes, 0);
    // A wake-up flushes what MIDI moved to the controller.
    instance.midiIn.Add(0xB0, 7, 127, 0);
    instance.Render(32);
    double value = -1.0;
    instance.Host()->GetParameterValue(0, value);
    EXPECT_NE(value, 1.0);
    EXPECT_EQ(gui->TimerWakeup(), kSuccess);
    instance.Host()->GetParameterValue(0, value);
    EXPECT_EQ(value, 1.0);
    gui->DeleteViewContainer();
    EXPECT_FALSE(static_cast<CFakeHostVST3*>(instance.Host())->HasView());
}

TEST(GuiBridge, FrameResizesTheContainer)
{
    Norvak::test::LogCapture log({"gui"});
    Container container;
    auto* frame = new CPlugFrame(&container);
    Steinberg::ViewRect rect(10, 20, 810, 620);
    EXPECT_EQ(frame->resizeView(nullptr, &rect), Steinberg::kResultOk);
    EXPECT_EQ(container.size.horizontal, 800.0f);
    EXPECT_EQ(container.size.vertical, 600.0f);
    CLog::Flush();
    EXPECT_TRUE(log.Contains("Plugin ask to resize width=800 height=600"));
    void* obj = nullptr;
    EXPECT_EQ(frame->queryInterface(Steinberg::IPlugFrame_iid, &obj), Steinberg::kResultOk);
    EXPECT_EQ(obj, frame);
    EXPECT_EQ(frame->release(), 1u);
    EXPECT_EQ(frame->queryInterface(Steinberg::IPlugView_iid, &obj), Steinberg::kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(frame->release(), 0u); // destroyed
}

// With an editor: attached to the container's X11 window, sized by the view, resized
// by its own request, and gone after the container is deleted; a second opening
// makes a new view and frame.
TEST(GuiBridge, EditorAttachesResizesAndGoes)
{
    ManualTimers timers;
    Fennick_Parameters::Options options;
    options.searchFolders = {FENNICK_FIXTURE_DIR};
    Instance instance(options);
    ASSERT_NE(instance.Host(), nullptr);
    const std::string path = instance.parameters->PluginPath();
    const auto getRecord = LoadedSymbol<fixture::Record* (*)()>(path, "FennickFixtureRecord");
    ASSERT_NE(getRecord, nullptr);
    fixture::Record* record = getRecord();
    auto resize = LoadedSymbol<int32_t (*)(int32_t, int32_t)>(path, "FennickFixtureResizeFromView");
    record->offerView = true;
    const int32_t created = record->viewsCreated;

    Container container;
    std::unique_ptr<EffectGUI> gui(CWrapperGUI::Create());
    gui->SetEffectParameters(instance.parameters.get());
    gui->SetViewContainer(&container);
    for (int opening = 1; opening <= 2; ++opening) {
        gui->CreateViewContainer();
        EXPECT_EQ(record->viewsCreated, created + opening);
        EXPECT_STREQ(record->attachedType, "X11EmbedWindowID");
        EXPECT_EQ(record->attachedParent, container.native);
        ASSERT_NE(record->frame, nullptr);
        ViewSize size;
        EXPECT_EQ(gui->GetViewSize(size), kSuccess);
        EXPECT_EQ(size.horizontal, 800.0f);
        EXPECT_EQ(size.vertical, 600.0f);
        EXPECT_EQ(resize(640, 480), Steinberg::kResultOk);
        EXPECT_EQ(container.size.horizontal, 640.0f);
        EXPECT_EQ(container.size.vertical, 480.0f);
        gui->DeleteViewContainer();
        EXPECT_TRUE(record->removed);
        EXPECT_EQ(record->frame, nullptr);
        EXPECT_EQ(record->viewsAlive, 0);
    }
    record->offerView = false;
}

namespace {

// A run-loop handler that counts its calls and runs `then` after each.
template <class Handler>
struct CountingHandler : Handler {
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void**) override { return Steinberg::kNoInterface; }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    void Called(bool counted = true)
    {
        if (counted)
            ++calls;
        if (then)
            then();
    }
    int calls = 0;
    std::function<void()> then;
};

struct FdHandler : CountingHandler<Steinberg::Linux::IEventHandler> {
    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor fd) override
    {
        char byte = 0;
        Called(::read(fd, &byte, 1) == 1);
    }
};

struct TimerHandler : CountingHandler<Steinberg::Linux::ITimerHandler> {
    void PLUGIN_API onTimer() override { Called(); }
};

} // namespace

// The run loop the frame lends an editor does its work only when the GUI object's
// wake-up pumps it: a readable descriptor's handler, a due timer, nothing else; a
// handler may unregister itself or another while it is called.
TEST(GuiBridge, RunLoopServesReadableDescriptorsAndDueTimersOnEachPump)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    CRunLoop loop;
    FdHandler reader;
    TimerHandler timer;
    void* obj = nullptr;
    EXPECT_EQ(loop.queryInterface(Steinberg::Linux::IRunLoop_iid, &obj), Steinberg::kResultOk);
    EXPECT_EQ(obj, static_cast<Steinberg::Linux::IRunLoop*>(&loop));
    EXPECT_EQ(loop.registerEventHandler(nullptr, fds[0]), Steinberg::kInvalidArgument);
    EXPECT_EQ(loop.registerEventHandler(&reader, -1), Steinberg::kInvalidArgument);
    EXPECT_EQ(loop.registerTimer(&timer, 0), Steinberg::kInvalidArgument);
    ASSERT_EQ(loop.registerEventHandler(&reader, fds[0]), Steinberg::kResultOk);
    ASSERT_EQ(loop.registerTimer(&timer, 20), Steinberg::kResultOk);

    loop.Pump(); // nothing to read, the timer not due
    EXPECT_EQ(reader.calls, 0);
    EXPECT_EQ(timer.calls, 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    EXPECT_EQ(reader.calls, 0); // only a pump serves it
    loop.Pump();
    EXPECT_EQ(reader.calls, 1);
    loop.Pump();
    EXPECT_EQ(reader.calls, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    loop.Pump();
    EXPECT_EQ(timer.calls, 1);
    loop.Pump(); // next one 20 ms later
    EXPECT_EQ(timer.calls, 1);

    // A descriptor's handler that unregisters the due timer: the timer is not
    // called in the same pump, nor later.
    reader.then = [&] { loop.unregisterTimer(&timer); };
    ASSERT_EQ(::write(fds[1], "y", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    loop.Pump();
    EXPECT_EQ(reader.calls, 2);
    EXPECT_EQ(timer.calls, 1);
    EXPECT_EQ(loop.unregisterEventHandler(&reader), Steinberg::kResultOk);
    ASSERT_EQ(::write(fds[1], "z", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    loop.Pump();
    EXPECT_EQ(reader.calls, 2);
    EXPECT_EQ(timer.calls, 1);
    EXPECT_EQ(loop.HandlerCount(), 0u);
    EXPECT_EQ(loop.TimerCount(), 0u);
    EXPECT_EQ(loop.unregisterTimer(&timer), Steinberg::kResultFalse);
    ::close(fds[0]);
    ::close(fds[1]);
}
