#include "editor/GuiSession.h"

#include "Log.h"
#include "Skin/AColour.h"
#include "Skin/AFont.h"
#include "Skin/ALookAndFeel.h"
#include "Skin/NorvakImageManager.h"
#include "vst3/MessageThread.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace Norvak {
namespace WrapperLib {

namespace {
int users = 0;

bool HasDisplayName()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}
} // namespace

bool GuiSession::Acquire()
{
    if (users > 0) {
        ++users;
        return true;
    }
    if (!HasDisplayName()) return false;
    juce::initialiseJuce_GUI();
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty()) {
        juce::shutdownJuce_GUI();
        return false;
    }
    CLog::Log("gui", CLog::eNotice, "JUCE INITIALIZE GUI");
    JuceNorvakLib::ALookAndFeel::GetInstance()->InstallAsDefault();
    users = 1;
    return true;
}

void GuiSession::Release()
{
    if (users <= 0) return;
    FollowMessageThread(); // the GUI ends on the thread that ends it
    if (--users > 0) return;
    // A fade still running (a tooltip's, say) holds a window on the desktop: it
    // goes now, while the display is still open.
    juce::Desktop::getInstance().getAnimator().cancelAllAnimations(false);
    JuceNorvakLib::NorvakImageManager::Kill();
    JuceNorvakLib::AFont::Kill();
    JuceNorvakLib::AColour::Kill();
    // The desktop may still point at a look-and-feel that is about to go.
    juce::Desktop::getInstance().setDefaultLookAndFeel(nullptr);
    JuceNorvakLib::ALookAndFeel::Kill();
    CLog::Log("gui", CLog::eNotice, "JUCE SHUTDOWN GUI");
    juce::shutdownJuce_GUI();
}

int GuiSession::Users()
{
    return users;
}

void GuiSession::FollowMessageThread()
{
    if (users <= 0 || !MessageThread::Instance().IsMessageThread()) return;
    juce::MessageManager* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager && !manager->isThisTheMessageThread()) manager->setCurrentThreadAsMessageThread();
}

} // namespace WrapperLib
} // namespace Norvak
