// The VST2 editor's requests as a host makes them from a user-interface thread of
// its own, against a controller made on the test's thread (the effect's maker).
#include "tests/wrapperlib/vst3/ControllerFixture.h"
#include "vst3/MessageThread.h"
#include "vst3/Vst2Editor.h"

#include <gtest/gtest.h>

#include <thread>

namespace Norvak::test {
namespace {

class Vst2EditorThread : public ControllerTest {};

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

} // namespace
} // namespace Norvak::test
