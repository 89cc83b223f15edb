/*
 * Exercises the dialogs from three sides: the name check, the layout arithmetic, and the life of
 * an OkCancelDialog from opening to its result. The fixture builds a dialog under a root
 * component, counts runs of the Ok callback and collects what onResult delivers. Tests call the
 * listener methods directly instead of sending real input, then use PumpMessages so that posted
 * work is done before they look at the results. The order of open, act, pump and check therefore
 * matters.
 */
#include "dialogs/NorvakDialog.h"

#include "tests/support/JuceGui.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Norvak::JuceNorvakLib;
using DeclarativeUI::SmartComponent;

namespace {

using Norvak::test::PumpMessages;

struct Dialogs : ::testing::Test {
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so the null dialog
        // pointer is not used when there is no display.
        if (!Norvak::test::HasDisplay())
            GTEST_SKIP() << "no display";
        root->setSize(600, 400);
        // The callback returns true, which accepts the answer; okCalls tells a click that got
        // through from one that was held back.
        dialog = new OkCancelDialog("Save As", "Name the configuration", [this](NorvakDialog&) {
            ++okCalls;
            return true;
        });
        root->addAndMakeVisible(dialog);
        root->AddChild(dialog);
        dialog->UpdateAfterChildrenLoading();
        dialog->AddTextField("Name", {});
        dialog->onResult = [this](int result) { results.push_back(result); };
    }
    // The index counts the dialog's children, with the text field added last in SetUp. Adding a
    // child before the field means changing the 3 as well.
    juce::TextEditor& Field() { return *dynamic_cast<juce::TextEditor*>(dialog->getChildComponent(3)); }

    std::unique_ptr<SmartComponent> root = std::make_unique<SmartComponent>("Root");
    // The fixture never deletes this pointer. It must not be used once root has been reset.
    OkCancelDialog* dialog = nullptr;
    int okCalls = 0;
    std::vector<int> results;
};

} // namespace

TEST(DialogNames, ValidNames)
{
    // One character over the limit of 128 that is passed below.
    const std::string tooLong(129, 'a');
    const struct {
        std::string text;
        bool valid;
        const char* message;
    } cases[] = {
        {tooLong, false, "The name's length cannot exceed 128 characters"},
        {tooLong + "/", false, "The name's length cannot exceed 128 characters"},
        {"", false, "Please enter a name for this config"},
        {"My Piano (2) [bright] {x} & 'co'.v1_a-b", true, ""},
        {"a/b", false, "Please use alphanumeric characters or any of ' _-.&(){}[]'"},
        {"Caf\xc3\xa9", false, "Please use alphanumeric characters or any of ' _-.&(){}[]'"},
    };
    for (const auto& c : cases) {
        std::string message;
        // The length is judged before the characters: 129 letters plus a slash still give the
        // length message. A valid name leaves the message empty.
        EXPECT_EQ(IsValidName(c.text, 128, message), c.valid) << c.text;
        EXPECT_EQ(message, c.message) << c.text;
    }
}

TEST(DialogLayout, BottomButtonsShareANarrowRow)
{
    NorvakDialog dialog("Three", "Three", 250, 120, nullptr);
    for (const char* text : {"A", "B", "C"})
        dialog.AddButton(text, [](NorvakDialog&) { return true; });
    for (int i = 0; i < 3; ++i) {
        // The row is split into equal slots of 250 / 3 = 83, and each button is 20 narrower than
        // its slot, hence 63. The left edges come out at 1, 84 and 167, so the last button ends at
        // 230, 20 short of the right edge.
        EXPECT_EQ(dialog.GetButton(i)->getWidth(), 63);
        EXPECT_EQ(dialog.GetButton(i)->getX(), 250 - (3 - i) * 83);
        EXPECT_EQ(dialog.GetButton(i)->getBounds().getY(), 120 + 5 - 32);
    }
}

// A dialog given another size than the one it was made with (as a GUI file does)
// keeps its description inside it, above the buttons.
TEST(DialogLayout, DescriptionFollowsTheDialogsSize)
{
    for (const juce::Rectangle<int> size : {juce::Rectangle<int>(0, 0, 300, 150), {0, 0, 520, 260}}) {
        OkCancelDialog dialog("Save As", "Name the configuration", [](NorvakDialog&) { return true; });
        // The bounds change after construction, so the layout has to be worked out again from the
        // new size, not kept from the constructor.
        dialog.setBounds(size);
        const juce::Rectangle<int> text = dialog.GetDescription().getBounds();
        EXPECT_EQ(text.getRight(), size.getWidth() - NorvakDialog::kMarginX) << size.toString();
        EXPECT_EQ(text.getBottom(), size.getHeight() - NorvakDialog::kButtonRowHeight) << size.toString();
        EXPECT_LT(text.getBottom(), dialog.GetButton(OkCancelDialog::kOk)->getY()) << size.toString();
    }
}

// An invalid name disables Ok and says why in red; a valid one runs Ok, and the
// result arrives once when the modal state ends.
TEST_F(Dialogs, OkWaitsForAValidName)
{
    EXPECT_FALSE(dialog->isVisible()); // a built dialog rests hidden until opened
    dialog->OpenComponent({});
    ASSERT_TRUE(dialog->IsOpen());
    EXPECT_TRUE(dialog->GetWindow()->isCurrentlyModal());
    EXPECT_TRUE(dialog->GetWindow()->isOnDesktop());
    EXPECT_TRUE(dialog->GetPanel().isVisible());
    EXPECT_EQ(dialog->GetButton(OkCancelDialog::kCancel)->getButtonText(), "Cancel");
    EXPECT_EQ(dialog->GetButton(OkCancelDialog::kOk)->getButtonText(), "Ok");

    juce::TextButton* ok = dialog->GetButton(OkCancelDialog::kOk);
    // The false argument suppresses the editor's change notification, so the dialog learns of the
    // new text only through the listener calls made here by hand.
    Field().setText("a/b", false);
    dialog->buttonClicked(ok);
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(dialog->GetDescription().getText(), "Please use alphanumeric characters or any of ' _-.&(){}[]'");
    EXPECT_EQ(dialog->GetDescription().findColour(juce::Label::textColourId), juce::Colour(0xffff0000));
    EXPECT_TRUE(dialog->GetDescription().getFont().isBold());
    EXPECT_EQ(okCalls, 0);
    // Gives a wrongly posted result the chance to arrive before the list is checked for being
    // empty.
    PumpMessages();
    EXPECT_TRUE(results.empty());

    Field().setText("Grand 1", false);
    // Ok was disabled by the failed attempt; the text change is what enables it again.
    dialog->textEditorTextChanged(Field());
    EXPECT_TRUE(ok->isEnabled());
    dialog->buttonClicked(ok);
    EXPECT_EQ(okCalls, 1);
    dialog->buttonClicked(ok); // again before the teardown: no second answer
    EXPECT_EQ(okCalls, 1);
    PumpMessages();
    EXPECT_EQ(results, std::vector<int>{OkCancelDialog::kOk});
    EXPECT_FALSE(dialog->IsOpen());
    EXPECT_FALSE(dialog->GetPanel().isVisible());
    // The values are keyed by the label given to AddTextField and can still be read after the
    // dialog has closed.
    EXPECT_EQ(dialog->GetValues().at("Name"), "Grand 1");
    EXPECT_EQ(dialog->getParentComponent(), root.get());

    // Open again and cancel with Escape in the field.
    dialog->OpenComponent({});
    // Escape in the field is reported as kCancel, while Escape on the window itself is expected as
    // -1 in a later test.
    dialog->textEditorEscapeKeyPressed(Field());
    PumpMessages();
    EXPECT_EQ(results, (std::vector<int>{OkCancelDialog::kOk, OkCancelDialog::kCancel}));
}

// The editor goes while the dialog is open: the waiting side hears "cancel" once and
// the ended modal state touches nothing freed.
TEST_F(Dialogs, EditorClosingFirstCancelsOnce)
{
    dialog->OpenComponent({});
    ASSERT_TRUE(dialog->IsOpen());
    // Destroys the dialog along with root. The -1 must be there before any message is pumped, and
    // pumping afterwards must not add a second one.
    root.reset();
    EXPECT_EQ(results, std::vector<int>{-1});
    PumpMessages();
    EXPECT_EQ(results, std::vector<int>{-1});
}

// Closing through the window's close button says so before the dialog goes;
// Escape only hides the window.
TEST_F(Dialogs, CloseButtonAndEscapeSignals)
{
    std::vector<std::string> heard;
    // The name is captured by value because each connected slot outlives the call to listen; heard
    // is shared by reference so that the order across both signals is recorded.
    const auto listen = [&](const std::string& name) {
        DeclarativeUI::SignalSlotEntry entry;
        ASSERT_TRUE(dialog->GetSignal(name, entry));
        boost::any_cast<DeclarativeUI::SignalVoid*>(entry.value)->connect([&heard, name] { heard.push_back(name); });
    };
    listen(NorvakDialog::SIGNAL_BUTTON_CLOSE_PRESSED);
    listen(SmartComponent::SIGNAL_IS_NOT_VISIBLE);
    dialog->OpenComponent({});
    dialog->GetWindow()->closeButtonPressed();
    PumpMessages();
    EXPECT_EQ(heard, (std::vector<std::string>{"ButtonClosePressed", "IsNotVisible"}));
    EXPECT_FALSE(dialog->GetPanel().isVisible());
    heard.clear();
    dialog->OpenComponent({});
    dialog->GetWindow()->escapeKeyPressed();
    PumpMessages();
    EXPECT_EQ(heard, std::vector<std::string>{"IsNotVisible"});
    // Both ways of closing give -1, so a listener that must tell them apart needs the signals.
    EXPECT_EQ(results, (std::vector<int>{-1, -1}));
}

TEST_F(Dialogs, NonModalWindowGoesAfterThePostedMessage)
{
    // Set before opening, since the window is checked for its modal state right after it opens.
    dialog->SetModal(false);
    dialog->OpenComponent({});
    ASSERT_TRUE(dialog->IsOpen());
    EXPECT_FALSE(dialog->GetWindow()->isCurrentlyModal());
    // Ok with a valid name leaves a non-modal dialog open; the later close is -1.
    Field().setText("Grand 1", false);
    dialog->textEditorTextChanged(Field());
    dialog->buttonClicked(dialog->GetButton(OkCancelDialog::kOk));
    EXPECT_EQ(okCalls, 1);
    EXPECT_TRUE(dialog->GetWindow()->isVisible());
    dialog->GetWindow()->closeButtonPressed();
    // Not during the click.
    EXPECT_TRUE(dialog->IsOpen());
    // The window is hidden at once but still exists: IsOpen stays true until the posted message
    // removes it, so the window is not destroyed inside its own callback.
    EXPECT_FALSE(dialog->GetWindow()->isVisible());
    PumpMessages();
    EXPECT_FALSE(dialog->IsOpen());
    // A single -1 also shows that the accepted Ok click delivered no result of its own.
    EXPECT_EQ(results, std::vector<int>{-1});
}
