// The VST2 editor's requests as a host makes them from a user-interface thread of
// its own, against a controller made on the test's thread (the effect's maker).
#include "tests/wrapperlib/vst3/ControllerFixture.h"
#include "vst2/ControllerWorkLock.h"
#include "vst2/Vst2Editor.h"
#include "vst3/LentUnknown.h"
#include "vst3/MessageThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace Norvak::test {
namespace {

class Vst2EditorThread : public ControllerTest {};

// A timer of the editor's run loop: it runs inside the editor's idle.
struct IdleTimer : Steinberg::Linux::ITimerHandler {
    NORVAK_LENT_UNKNOWN(Steinberg::Linux::ITimerHandler)
    void PLUGIN_API onTimer() override { run(); }
    std::function<void()> run;
};

// The host's first editor request on its own thread makes that thread the
// message thread: the controller's tick, which the editor's run loop runs there,
// does its work (here, work handed to the message thread before), where it would
// otherwise do nothing for good. The effect closed on the making thread takes the
// message thread back there.
TEST_F(Vst2EditorThread, TheThreadThatDrivesTheEditorBecomesTheMessageThread)
{
    Start();
    Vst2Editor editor(nullptr, nullptr, controller.get());
    bool ran = false;
    MessageThread::Instance().Post([&] { ran = true; });
    bool messageThread = false;
    std::thread ui([&] {
        editor.Idle();
        messageThread = MessageThread::Instance().IsMessageThread();
        controller->OnTimer();
    });
    ui.join();
    EXPECT_TRUE(messageThread);
    EXPECT_TRUE(ran) << "the tick on the editor's thread did nothing";
    EXPECT_FALSE(MessageThread::Instance().IsMessageThread());
    editor.Close();
    EXPECT_TRUE(MessageThread::Instance().IsMessageThread());
}

// A chunk or a program taken on the thread that made the effect leases the message
// thread while the editor runs on another one. The editor's idle meanwhile neither
// takes the message thread back nor does the controller's work: it passes, and the
// first one after the lease does that work. A lease asked for while the editor's
// idle is at work waits until the idle is done, so that the two never do the
// controller's work at once.
TEST_F(Vst2EditorThread, TheEditorsIdleAndALeaseOnAnotherThreadTakeTurns)
{
    Start();
    Vst2Editor editor(nullptr, nullptr, controller.get());
    MessageThread& thread = MessageThread::Instance();
    const auto onEditorThread = [&](const std::function<void()>& request) { std::thread(request).join(); };
    onEditorThread([&] { editor.Idle(); });
    ASSERT_FALSE(thread.IsMessageThread());

    bool ran = false;
    {
        const MessageThreadLease lease;
        ASSERT_TRUE(thread.IsMessageThread());
        thread.Post([&] { ran = true; });
        onEditorThread([&] {
            editor.Idle();
            controller->OnTimer();
        });
        EXPECT_TRUE(thread.IsMessageThread()) << "the editor's idle took the message thread inside a lease";
        EXPECT_FALSE(ran) << "the editor's thread did the controller's work inside a lease";
    }
    onEditorThread([&] {
        editor.Idle();
        controller->OnTimer();
    });
    EXPECT_TRUE(ran) << "the idle after the lease did not do the work it passed";

    // The editor's thread held inside its idle until the lease has been asked for,
    // and a little longer.
    Steinberg::Linux::IRunLoop* loop = nullptr;
    ASSERT_EQ(editor.queryInterface(Steinberg::Linux::IRunLoop_iid, reinterpret_cast<void**>(&loop)), Steinberg::kResultOk);
    std::atomic<bool> inside{false}, asked{false}, workDone{false}, idleDone{false}, leaseBegun{false};
    bool messageThreadAtWork = false, leaseBegunAtWork = true;
    IdleTimer timer;
    timer.run = [&] {
        inside = true;
        while (!asked) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        messageThreadAtWork = thread.IsMessageThread();
        leaseBegunAtWork = leaseBegun;
        workDone = true;
    };
    ASSERT_EQ(loop->registerTimer(&timer, 1), Steinberg::kResultOk);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::thread editorThread([&] {
        editor.Idle();
        idleDone = true;
    });
    while (!inside) std::this_thread::yield();
    asked = true;
    {
        const MessageThreadLease lease;
        leaseBegun = true;
        // The idle lets the lock go once its work is done; the editor's thread
        // may not yet have returned from it.
        EXPECT_TRUE(workDone) << "the lease began while the editor's idle was at work";
        while (!idleDone) std::this_thread::yield(); // the lease lasts beyond that idle
    }
    editorThread.join();
    loop->unregisterTimer(&timer);
    EXPECT_TRUE(messageThreadAtWork) << "a lease took the message thread from the editor's idle at work";
    EXPECT_FALSE(leaseBegunAtWork);
}

} // namespace
} // namespace Norvak::test
