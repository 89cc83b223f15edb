// The framework's GUI is started once for the program and stopped after the last
// test; the editor's process-wide objects go before it.
#include "Skin/AColour.h"
#include "Skin/AFont.h"
#include "Skin/ALookAndFeel.h"
#include "Skin/NorvakImageManager.h"
#include "tests/support/JuceGui.h"

#include <X11/Xlib.h>

#include <memory>

namespace {

class JuceGuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A plug-in's framework leaves X errors to its host, and Xlib's default
        // handler ends the process. Without a window manager some window hints name
        // atoms the server does not know; a host ignores those errors, so do we.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override
    {
        // The look-and-feel takes itself out of the desktop and ends the colour and
        // font tables with it.
        Norvak::JuceNorvakLib::ALookAndFeel::Kill();
        Norvak::JuceNorvakLib::NorvakImageManager::Kill();
        Norvak::JuceNorvakLib::AFont::Kill();
        Norvak::JuceNorvakLib::AColour::Kill();
        juce_.reset();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new JuceGuiEnvironment);

// The runner gives this program a display: a window can be put on it.
TEST(GuiEnvironment, WindowOpensOnTheDisplay)
{
    if (!Norvak::test::HasDisplay())
        GTEST_SKIP() << "no display";
    ASSERT_GT(juce::Desktop::getInstance().getDisplays().displays.size(), 0);
    juce::Component window;
    window.setSize(64, 48);
    window.addToDesktop(0);
    window.setVisible(true);
    EXPECT_TRUE(window.isOnDesktop());
    EXPECT_NE(window.getPeer(), nullptr);
    window.removeFromDesktop();
}

} // namespace
