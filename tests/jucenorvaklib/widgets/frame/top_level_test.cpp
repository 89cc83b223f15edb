/*
 * Checks overlays that open centred over an editor, with a panel behind them that covers the whole
 * editor. The first group builds a bare overlay by hand and tries its closing, darkening and
 * aspect flags. The second loads a window and a message popup from XML through the UI builder and
 * clicks their buttons through the desktop peer, so the root must be on the desktop and visible
 * first. The last group alters that XML and expects the build to fail.
 */
#include "widgets/frame/MessageManager.h"
#include "widgets/frame/TopLevelComponent.h"

#include "Skin/IconGlyphs.h"

#include "DeclarativeUI/UIBuilder.h"
#include "tests/support/JuceGui.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PointerThroughPeer.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

using namespace Norvak::JuceNorvakLib;
using DeclarativeUI::SmartComponent;
using Norvak::test::ClickThroughPeer;
using Norvak::test::ColourNear;
using Norvak::test::MeanColour;
using Norvak::test::MouseAt;

namespace {

// A white editor of 400 x 300 with one overlay of 200 x 100 in it.
struct Overlay : ::testing::Test {
    // The overlay comes back loaded but closed, so a test has to call OpenComponent before it
    // looks at anything on screen. The tests do not delete the returned pointer.
    ATopLevelComponent* Add(bool closeOnClick, bool closeOnEscape, bool darkening)
    {
        root->setSize(400, 300);
        root->backgroundColour = 0xFFFFFFFFu;
        // The last flag keeps the aspect ratio; it stays off here, and the one test that needs it
        // builds its own overlay.
        auto* overlay = new ATopLevelComponent("Overlay", closeOnClick, closeOnEscape, darkening, false);
        overlay->setBounds(0, 0, 200, 100);
        root->addAndMakeVisible(overlay);
        root->AddChild(overlay);
        // addAndMakeVisible has just made the overlay visible. After this call it must be hidden
        // and its panel must be a child of the root, which the first test checks straight away.
        overlay->UpdateAfterChildrenLoading();
        return overlay;
    }
    // Held by pointer so that a test can destroy the editor while its overlay is still open.
    std::unique_ptr<SmartComponent> root = std::make_unique<SmartComponent>("Root");
};

// MessagePopups searches this text for the exact start of a button element, so the order and
// spacing of "monostable" and "title" must stay as they are, or its search finds nothing.
const char* const kGui = R"(<rootnode><components x="0" y="0" w="400" h="300">
  <window title="Win" x="50" y="50" w="300" h="200" window-title="Settings" title-height="60" close-on-escape="1"/>
  <message-popup title="Popup" x="50" y="50" w="300" h="150">
    <button monostable="1" title="MessagePopup Title" x="0" y="0" w="300" h="30"/>
    <smartcomponent title="MessagePopup Message" x="10" y="40" w="280" h="40"/>
    <button monostable="1" title="MessagePopup Buttons 1" bg-color="0xFF404040" x="200" y="110" w="80" h="30"/>
    <button monostable="1" title="MessagePopup Buttons 2" bg-color="0xFF404040" x="110" y="110" w="80" h="30"/>
    <button monostable="1" title="MessagePopup Buttons 3" bg-color="0xFF404040" x="20" y="110" w="80" h="30"/>
  </message-popup></components></rootnode>)";

struct Built : ::testing::Test {
    void SetUp() override
    {
        const std::string path = folder.path() + "/overlays_gui.xml";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // BuildUI reads it.
        std::ofstream(path) << kGui;
        root.setSize(400, 300);
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // built tree.
        ASSERT_TRUE(builder.BuildUI(path, "", false));
        // On the desktop, so that clicks come through the window's peer.
        root.addToDesktop(0);
        root.setVisible(true);
    }
    // Members are destroyed in reverse order: the builder goes while the root it points to still
    // exists, and the folder goes last.
    TempFolder folder;
    SmartComponent root{"Root"};
    DeclarativeUI::UIBuilder builder{&root, 1};
};

} // namespace

TEST_F(Overlay, OpensCentredDarkensAndClosesOnPanelClickAndEscape)
{
    ATopLevelComponent* overlay = Add(true, true, true);
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_EQ(overlay->GetPanel().getParentComponent(), root.get());
    // The overlay's bounds still start at (0, 0) and would cover this corner if it were showing,
    // so white proves that both it and the panel are hidden.
    EXPECT_TRUE(ColourNear(MeanColour(root->createComponentSnapshot(root->getLocalBounds()), {5, 5, 20, 20}),
        juce::Colours::white));

    overlay->OpenComponent({});
    EXPECT_TRUE(overlay->isVisible());
    // Centred in 400 x 300: (400 - 200) / 2 = 100 across and (300 - 100) / 2 = 100 down. The
    // corner sampled next is therefore covered by the panel alone.
    EXPECT_EQ(overlay->getBounds(), juce::Rectangle<int>(100, 100, 200, 100));
    EXPECT_TRUE(overlay->GetPanel().isVisible());
    EXPECT_EQ(overlay->GetPanel().getBounds(), root->getLocalBounds());
    // Half-black over white.
    EXPECT_TRUE(ColourNear(MeanColour(Norvak::test::SnapshotViaPng(*root), {5, 5, 20, 20}),
        juce::Colour(0xFF7F7F7F), 2));

    overlay->GetPanel().mouseDown(MouseAt(overlay->GetPanel(), 5, 5));
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_FALSE(overlay->GetPanel().isVisible());

    overlay->OpenComponent({});
    // Only Escape without modifiers closes the overlay. For other keys the result is false, which
    // in JUCE leaves the key for other components to handle.
    EXPECT_FALSE(overlay->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_FALSE(overlay->keyPressed(juce::KeyPress('a')));
    EXPECT_TRUE(overlay->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(overlay->isVisible());

    // Resizing an open overlay centres it again and the panel follows the parent.
    overlay->OpenComponent({});
    // The parent grows first, so the overlay's own resize centres it in the new size: (600 - 300)
    // / 2 = 150 and (400 - 150) / 2 = 125.
    root->setSize(600, 400);
    overlay->setSize(300, 150);
    EXPECT_EQ(overlay->getBounds(), juce::Rectangle<int>(150, 125, 300, 150));
    EXPECT_EQ(overlay->GetPanel().getBounds(), root->getLocalBounds());

    // The editor goes while the overlay is open.
    root.reset();
}

TEST_F(Overlay, WithoutFlagsNothingClosesItButTheCall)
{
    ATopLevelComponent* overlay = Add(false, false, false);
    overlay->OpenComponent({});
    EXPECT_TRUE(ColourNear(MeanColour(Norvak::test::SnapshotViaPng(*root), {5, 5, 20, 20}), juce::Colours::white));
    // The panel gets the same press that closes the overlay in the test above; here it must have
    // no effect.
    overlay->GetPanel().mouseDown(MouseAt(overlay->GetPanel(), 5, 5));
    EXPECT_FALSE(overlay->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_TRUE(overlay->isVisible());
    overlay->CloseComponent({});
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_FALSE(overlay->GetPanel().isVisible());
}

TEST_F(Overlay, KeepsItsAspectWhenAskedTo)
{
    root->setSize(400, 300);
    // Built by hand because Add always passes false for the last flag.
    auto* overlay = new ATopLevelComponent("Overlay", false, false, false, true);
    overlay->setBounds(0, 0, 200, 100);
    root->addAndMakeVisible(overlay);
    root->AddChild(overlay);
    overlay->UpdateAfterChildrenLoading();
    // The bounds of 200 x 100 set the ratio at 2, so a width of 300 overrides the requested height
    // of 100 with 300 / 2 = 150.
    overlay->setSize(300, 100);
    EXPECT_EQ(overlay->getHeight(), 150);
    // A width of 800 would call for a height of 400, which exceeds the editor's 300.
    overlay->setSize(800, 100);
    EXPECT_EQ(overlay->getHeight(), 300); // no taller than the editor
}

TEST_F(Built, WindowHasItsCloseButtonInTheTitleBar)
{
    auto* window = dynamic_cast<AWindow*>(builder.GetComponent("Win"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetWindowTitle(), "Settings");
    // The XML has no such element: the window creates the button itself and names it after its own
    // title.
    auto* close = dynamic_cast<Button*>(window->GetChild("Win_Close", false, 0));
    ASSERT_NE(close, nullptr) << "the close button is the editor's button";
    EXPECT_EQ(close, window->GetCloseButton());
    // The 60 high title bar leaves a margin of 5 around the button: 60 - 2 * 5 = 50 for its side,
    // and 300 - 50 - 5 = 245 for its x.
    EXPECT_EQ(close->getBounds(), juce::Rectangle<int>(245, 5, 50, 50));
    EXPECT_TRUE(close->isVisible());
    window->OpenComponent({});
    EXPECT_TRUE(window->isVisible());
    const juce::Image shot = Norvak::test::SnapshotViaPng(*window);
    // The sampled square sits in the left corner of the title bar, well clear of the close button.
    EXPECT_TRUE(ColourNear(MeanColour(shot, {2, 2, 10, 10}), juce::Colour(0xFF2B2B2B), 2));
    ClickThroughPeer(*close);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->GetPanel().isVisible());
}

TEST_F(Built, MessagePopupButtonsAndTexts)
{
    auto* popup = dynamic_cast<MessagePopup*>(builder.GetComponent("Popup"));
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(popup->isVisible());
    // Nothing has been set yet, so these are the popup's defaults: a title, an icon and a single
    // visible button.
    EXPECT_EQ(popup->GetTitleButton()->text, "Info");
    EXPECT_EQ(popup->GetTitleButton()->GetIconAttributes().text, ICON_E90E);
    EXPECT_EQ(popup->GetButton(0)->text, "Ok");
    EXPECT_TRUE(popup->GetButton(0)->isVisible());
    EXPECT_FALSE(popup->GetButton(1)->isVisible());
    EXPECT_FALSE(popup->GetButton(2)->isVisible());

    // An index past the three buttons is logged and ignored.
    {
        Norvak::test::LogCapture log({"gui"});
        EXPECT_NO_THROW(popup->SetButton(3, "Later", [] {}));
        EXPECT_TRUE(log.Contains("Button index out of range: 3"));
    }
    int saved = 0, cancelled = 0;
    popup->SetMessage("Save the changes?");
    popup->SetButton(0, "Save", [&] { ++saved; });
    // Giving the hidden second button a text and a callback also shows it. The callbacks capture
    // local counters by reference, so they are valid only within this test.
    popup->SetButton(1, "Cancel", [&] { ++cancelled; });
    EXPECT_TRUE(popup->GetButton(1)->isVisible());
    EXPECT_EQ(popup->GetButton(1)->text, "Cancel");
    popup->OpenComponent({});
    EXPECT_TRUE(popup->isVisible());
    // One click must both run this button's callback, and no other, and close the popup.
    ClickThroughPeer(*popup->GetButton(1));
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(saved, 0);
    EXPECT_FALSE(popup->isVisible());

    // A callback that asks something new keeps the popup open with its question.
    popup->SetButton(0, "Delete", [popup] {
        // Reset runs inside the callback of the very button it sets back to "Ok". The
        // OpenComponent at the end has to win over the closing that a click otherwise brings.
        popup->Reset();
        popup->SetMessage("Could not delete");
        popup->OpenComponent({});
    });
    popup->OpenComponent({});
    ClickThroughPeer(*popup->GetButton(0));
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->GetMessage()->text, "Could not delete");
    EXPECT_EQ(popup->GetButton(0)->text, "Ok");

    // A longer message grows the popup; the buttons keep their distance to its bottom.
    const int height = popup->getHeight();
    // Measured with a one-line message in place, as the baseline for the growth below. In the XML
    // the distance is 150 - 110 = 40.
    const int fromBottom = popup->getHeight() - popup->GetButton(0)->getY();
    popup->SetMessage("A long message\nover\nseveral\nlines\nof text");
    EXPECT_GT(popup->getHeight(), height);
    EXPECT_EQ(popup->getHeight() - popup->GetButton(0)->getY(), fromBottom);
}

// The popup's title and buttons must be the editor's buttons: a plain component in
// their place fails the build.
TEST(MessagePopups, TitleAndButtonsMustBeButtons)
{
    for (const char* plain : {"MessagePopup Title", "MessagePopup Buttons 2"}) {
        std::string gui = kGui;
        // Only the start of the element is swapped, so the title, position and size stay the same
        // and the component's type is the sole difference. The elements close themselves, so there
        // is no end tag to change.
        const std::string button = std::string("<button monostable=\"1\" title=\"") + plain + "\"";
        const size_t at = gui.find(button);
        // Stops the test if the text is not found; otherwise replace would be called with an
        // invalid position.
        ASSERT_NE(at, std::string::npos) << plain;
        gui.replace(at, button.size(), std::string("<smartcomponent title=\"") + plain + "\"");
        TempFolder folder;
        const std::string path = folder.path() + "/overlays_gui.xml";
        std::ofstream(path) << gui;
        SmartComponent root("Root");
        root.setSize(400, 300);
        DeclarativeUI::UIBuilder builder(&root, 1);
        Norvak::test::LogCapture log({"gui"});
        EXPECT_FALSE(builder.BuildUI(path, "", false)) << plain;
        // Flushed first so that the message has reached the capture before it is searched.
        CLog::Flush();
        EXPECT_TRUE(log.Contains("Missing mandatory button in MessagePopup")) << plain;
    }
}
