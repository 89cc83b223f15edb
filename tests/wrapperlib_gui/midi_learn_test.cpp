// MIDI learn in the editor, in our test host: the learn menu of a widget, the
// assignment dialog beside it, a controller the host delivers, the widget's tint
// and controller label, the dialog's edits and forgetting the assignment. Then the
// parameter mapping's clicks: a source and a destination in map-assign mode, a
// macro's mapping in macro-assign mode, with the tints of each mode.
#include "editor/JucedGuiParamController.h"
#include "editor/JucedViewComp.h"
#include "midi/ParamMidiAssignDialog.h"
#include "tests/wrapperlib/Params/DescriptionFixture.h"
#include "tests/wrapperlib_gui/EditorFixture.h"
#include "widgets/MidiAssignable.h"
#include "widgets/sliders/ISlider.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace Norvak::test {
namespace {

using JuceNorvakLib::ParamMidiAssignDialog;
using JuceNorvakLib::DeclarativeUI::IViewControlled;
using JuceNorvakLib::DeclarativeUI::MidiAssignable;
using JuceNorvakLib::DeclarativeUI::SmartComponent;
using WrapperLib::JucedGuiParamController;

const char* const kLearnGui = R"(<rootnode>
  <sharedcomponents><dialog_midi_assign/></sharedcomponents>
  <components x="0" y="0" w="960" h="600" bg-color="0xFF202020">
    <softknob title="TuningKnob" x="500" y="60" w="60" h="60" param="Tuning"/>
    <buttoncontrolled title="TremoloOn" x="100" y="400" w="56" h="22" param="Tremolo On/Off" text="Trem"
                      bg-color="0xFF404040"/>
    <combobox title="ModelChooser" x="600" y="400" w="178" h="22" param="Piano Model"/>
  </components>
</rootnode>)";

// Pixels where `after` is `tint` laid at half alpha over `before`.
int TintedPixels(const juce::Image& before, const juce::Image& after, juce::Colour tint)
{
    int n = 0;
    for (int y = 0; y < after.getHeight(); ++y)
        for (int x = 0; x < after.getWidth(); ++x) {
            const juce::Colour expected = before.getPixelAt(x, y).overlaidWith(tint.withAlpha(0.5f));
            const juce::Colour got = after.getPixelAt(x, y);
            if (std::abs(got.getRed() - expected.getRed()) <= 3 && std::abs(got.getGreen() - expected.getGreen()) <= 3 &&
                std::abs(got.getBlue() - expected.getBlue()) <= 3 && got != before.getPixelAt(x, y))
                ++n;
        }
    return n;
}

// Pixels where `after` differs from `before`.
int ChangedPixels(const juce::Image& before, const juce::Image& after)
{
    int n = 0;
    for (int y = 0; y < after.getHeight(); ++y)
        for (int x = 0; x < after.getWidth(); ++x)
            n += after.getPixelAt(x, y) != before.getPixelAt(x, y) ? 1 : 0;
    return n;
}

class MidiLearnInEditor : public EditorTest {
protected:
    void TearDown() override
    {
        JucedGuiParamController::SetLearnMenuRunner(nullptr);
        EditorTest::TearDown();
    }
    juce::Point<int> CentreOf(juce::Component& c)
    {
        return View().GetViewComponent().getLocalPoint(&c, c.getLocalBounds().getCentre());
    }
    // A right click on `c`; the learn menu answers `choice` and its text is kept.
    void RightClick(juce::Component& c, int choice)
    {
        menu = "no menu";
        JucedGuiParamController::SetLearnMenuRunner(
            [this, choice](juce::PopupMenu& m, const juce::PopupMenu::Options&, std::function<void(int)> done) {
                menu = MenuText(m);
                done(choice);
            });
        Mouse(CentreOf(c), juce::ModifierKeys::rightButtonModifier);
        Mouse(CentreOf(c), {});
        loop.Run(30);
    }
    // The host moves a MIDI controller: its helper parameter through the controller's mapping.
    void SendCC(int cc, int channel, int value)
    {
        Steinberg::Vst::ParamID helper = 0;
        ASSERT_EQ(controller->getMidiControllerAssignment(0, static_cast<Steinberg::int16>(channel),
                      static_cast<Steinberg::Vst::CtrlNumber>(cc), helper),
            Steinberg::kResultOk);
        ASSERT_EQ(controller->setParamNormalized(helper, value / 127.0), Steinberg::kResultOk);
        loop.Run(30);
    }
    MidiAssignable* Facet(IViewControlled& v, uint32_t id)
    {
        return v.GetParameterController(static_cast<int32_t>(id))->GetMidiAssignable();
    }
    juce::Image Shot(juce::Component& c) { return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f); }
    // The learn GUI opened in the host's window: its Tuning knob and the assignment
    // dialog beside it.
    void OpenLearnGui(JuceNorvakLib::ISlider*& knob, ParamMidiAssignDialog*& dialog)
    {
        StartWith(kLearnGui);
        ASSERT_NE(Open(), nullptr);
        ASSERT_TRUE(Attach());
        knob = Find<JuceNorvakLib::ISlider>(View().GetViewComponent(), "TuningKnob");
        ASSERT_NE(knob, nullptr);
        dialog = ParamMidiAssignDialog::FindAbove(*knob);
        ASSERT_NE(dialog, nullptr);
    }

    std::string menu;
};

// A hardware control learned for a parameter with a takeover mode between them:
// the editor shows where the control stands, as the ghost band from the value to
// the control's position, on a ghost bar and on a legacy bar that shows ghosts;
// also in learn mode and on disabled bars. A changed assignment hides it. Pictures
// go to GUI_SHOTS_DIR when it is set.
TEST_F(MidiLearnInEditor, HardwarePositionIsDrawnAsTheGhost)
{
    ScopedOpenGLUse software(WrapperLib::JucedViewComp::OpenGLUse::Off);
    StartWith(R"(<rootnode>
  <components x="0" y="0" w="960" h="600" bg-color="0xFF202020">
    <softbar title="GhostBar" x="100" y="100" w="20" h="100" param="Volume" type="ghost" bg-color="0xFF000000"
             fg-color="0xFFFF0000"/>
    <knob title="LegacyBar" x="200" y="100" w="20" h="100" param="Volume" style="kVerticalBar" show-ghost="1"
          bg-color="0xFF000000" fg-color="0xFFFFFFFF"/>
  </components>
</rootnode>)");
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    juce::Component& editor = View().GetViewComponent();
    auto* ghostBar = Find<SmartComponent>(editor, "GhostBar");
    auto* legacyBar = Find<SmartComponent>(editor, "LegacyBar");
    ASSERT_NE(ghostBar, nullptr);
    ASSERT_NE(legacyBar, nullptr);
    const uint32_t volume = Id("Volume");
    ASSERT_EQ(controller->setParamNormalized(volume, 0.2), Steinberg::kResultOk);
    // CC 16 learned with "hook": the parameter waits until the control passes its value.
    controller->SetTakeoverMode(1);
    ASSERT_TRUE(controller->SetMIDICCAssigned(static_cast<int32_t>(volume), 16, 0));
    loop.Run(30);
    const auto learn = [&](bool on) {
        SetObject(controller->GetMidiAssignParamId(), on ? 1.0f : 0.0f);
        loop.Run(30);
    };
    // The bars, 20 x 100 each, side by side in one picture.
    const auto shot = [&] {
        return editor.createComponentSnapshot(juce::Rectangle<int>(100, 100, 120, 100), true, 1.0f);
    };
    const juce::Rectangle<int> ghostOn[] = {{2, 5, 16, 20}, {102, 5, 16, 20}}; // above the value
    const juce::Rectangle<int> valueOn[] = {{2, 85, 16, 10}, {102, 85, 16, 10}}; // the filled part, below 0.2
    const juce::Rectangle<int> between[] = {{2, 45, 16, 20}, {102, 45, 16, 20}}; // above 0.5, above 0.2
    const auto differs = [](const juce::Image& a, const juce::Image& b, const juce::Rectangle<int>& r) {
        return !ColourNear(MeanColour(a, r), MeanColour(b, r));
    };
    const auto keep = [&](const juce::Image& image, const std::string& name) {
        const char* outDir = std::getenv("GUI_SHOTS_DIR");
        if (!outDir || !*outDir) return;
        const juce::File file((std::filesystem::path(outDir) / (name + ".png")).string());
        file.deleteFile();
        juce::FileOutputStream out(file);
        EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    };
    const juce::Image plain = shot();
    learn(true);
    const juce::Image plainLearning = shot();
    learn(false);

    // The control at its top: the parameter stays, the ghost shows from 0.2 up to 1.
    SendCC(16, 0, 127);
    EXPECT_NEAR(Value(volume), 0.2f, 1e-6f) << "the hooked parameter jumped to the control";
    const juce::Image ghost = shot();
    keep(ghost, "ghost-bars@1x");
    for (int bar = 0; bar < 2; ++bar) {
        SCOPED_TRACE(bar == 0 ? "ghost bar" : "legacy bar");
        EXPECT_TRUE(differs(plain, ghost, ghostOn[bar]));
        EXPECT_TRUE(differs(plain, ghost, between[bar]));
        EXPECT_FALSE(differs(plain, ghost, valueOn[bar]));
    }
    // In learn mode the ghost is drawn as well.
    learn(true);
    const juce::Image ghostLearning = shot();
    keep(ghostLearning, "ghost-bars-learning@1x");
    for (int bar = 0; bar < 2; ++bar) {
        SCOPED_TRACE(bar == 0 ? "ghost bar" : "legacy bar");
        EXPECT_TRUE(differs(plainLearning, ghostLearning, ghostOn[bar]));
    }
    learn(false);

    // Forgetting the assignment hides the ghost at once.
    ASSERT_TRUE(controller->SetMIDICCAssigned(static_cast<int32_t>(volume), -1, -1));
    loop.Run(30);
    const juce::Image forgotten = shot();
    for (int bar = 0; bar < 2; ++bar) {
        SCOPED_TRACE(bar == 0 ? "ghost bar" : "legacy bar");
        EXPECT_FALSE(differs(plain, forgotten, ghostOn[bar]));
        EXPECT_FALSE(differs(plain, forgotten, between[bar]));
    }

    // Disabled bars still show where the control stands, and take no press.
    ghostBar->setEnabled(false);
    legacyBar->setEnabled(false);
    loop.Run(30);
    const juce::Image plainDisabled = shot();
    ASSERT_TRUE(controller->SetMIDICCAssigned(static_cast<int32_t>(volume), 16, 0));
    SendCC(16, 0, 40); // 0.31: the ghost just above the value
    EXPECT_NEAR(Value(volume), 0.2f, 1e-6f);
    const juce::Image disabled = shot();
    keep(disabled, "ghost-bars-disabled@1x");
    const juce::Rectangle<int> low[] = {{2, 70, 16, 8}, {102, 70, 16, 8}}; // 0.22 .. 0.30
    for (int bar = 0; bar < 2; ++bar) {
        SCOPED_TRACE(bar == 0 ? "disabled ghost bar" : "disabled legacy bar");
        EXPECT_TRUE(differs(plainDisabled, disabled, low[bar]));
        EXPECT_FALSE(differs(plainDisabled, disabled, ghostOn[bar]));
        EXPECT_FALSE(differs(plainDisabled, disabled, valueOn[bar]));
    }
    const size_t edits = handler.edits.size();
    for (SmartComponent* bar : {ghostBar, legacyBar}) {
        const auto at = editor.getLocalPoint(bar, juce::Point<int>(10, 10));
        Mouse(at, juce::ModifierKeys::leftButtonModifier);
        Mouse(at + juce::Point<int>(0, 30), juce::ModifierKeys::leftButtonModifier);
        Mouse(at + juce::Point<int>(0, 30), {});
        loop.Run(30);
    }
    EXPECT_EQ(handler.edits.size(), edits) << "a disabled bar wrote a value";
    EXPECT_NEAR(Value(volume), 0.2f, 1e-6f);
}

TEST_F(MidiLearnInEditor, RightClickLearnsAControllerAndForgetsIt)
{
    ScopedOpenGLUse software(WrapperLib::JucedViewComp::OpenGLUse::Off);
    JuceNorvakLib::ISlider* knob = nullptr;
    ParamMidiAssignDialog* dialog = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenLearnGui(knob, dialog));
    EXPECT_FALSE(dialog->isVisible());
    const uint32_t tuning = Id("Tuning");
    MidiAssignable* facet = Facet(*knob, tuning);
    ASSERT_NE(facet, nullptr);
    ASSERT_NE(facet->GetLabel(), nullptr);
    EXPECT_EQ(facet->GetLabel()->getName(), "MidiCCLabel");
    EXPECT_FALSE(facet->GetLabel()->isVisible());
    const juce::Image plain = Shot(*knob);

    // Learn from the menu: learn mode on, the knob selected and the dialog beside it.
    RightClick(*knob, JucedGuiParamController::kMenuLearn);
    EXPECT_EQ(menu, "1:MIDI Learn 2:Forget(off) 3:Enter value ");
    EXPECT_GT(Value(controller->GetMidiAssignParamId()), 0.0f);
    EXPECT_EQ(controller->GetSelectedParamForMidiCC(), static_cast<int32_t>(tuning));
    EXPECT_NEAR(Value(tuning), 0.5f, 1e-6) << "the right click must not move the knob";
    ASSERT_TRUE(dialog->isVisible());
    // The knob's left edge is 500 from the root's: the dialog ends 20 left of it; 60
    // above is too little room, so it goes 20 below.
    EXPECT_EQ(dialog->getBounds(), juce::Rectangle<int>(170, 140, 310, 120));
    EXPECT_TRUE(dialog->IsPlacedLeft());
    EXPECT_FALSE(dialog->IsPlacedAbove());
    EXPECT_EQ(dialog->status.getText(), "UNASSIGNED");
    EXPECT_FALSE(dialog->minSlider.isEnabled());
    EXPECT_TRUE(dialog->relative.getToggleState());
    EXPECT_TRUE(facet->GetLabel()->isVisible());
    EXPECT_TRUE(facet->IsSelected());
    EXPECT_EQ(facet->GetMidiLearnColour(), juce::Colour(MidiAssignable::kUnassignedColour).withAlpha(0.5f));
    loop.Run(50);
    EXPECT_GT(TintedPixels(plain, Shot(*knob), juce::Colour(MidiAssignable::kUnassignedColour)), 20);

    // CC 74 on channel 3 is learnt and drives the knob.
    SendCC(74, 2, 64);
    int32_t cc = -1, channel = -1;
    controller->GetMidiCCAssignedToParam(static_cast<int32_t>(tuning), cc, channel);
    EXPECT_EQ(cc, 74);
    EXPECT_EQ(channel, 2);
    SendCC(74, 2, 100);
    EXPECT_NEAR(Value(tuning), 100.0f / 127.0f, 1e-6);
    EXPECT_NEAR(knob->GetParamValue(static_cast<int>(tuning)), 100.0f / 127.0f, 1e-6);
    EXPECT_EQ(facet->GetLabelText(), "74[3]");
    EXPECT_EQ(facet->GetMidiLearnColour(), juce::Colour(MidiAssignable::kSelectedColour).withAlpha(0.5f));
    EXPECT_EQ(dialog->status.getText(), "ASSIGNED TO:");
    EXPECT_EQ(dialog->assignment.getText(), "CC# 74, Ch 3");
    EXPECT_TRUE(dialog->minSlider.isEnabled());
    // The processor hears of the assignment.
    bool told = false;
    for (const auto& r : probe.received)
        if (r.id == controller->GetMidiAssignmentChangedParamId()) {
            WrapperLib::MidiAssignmentChange change;
            if (r.payload.size() == sizeof change) {
                std::memcpy(&change, r.payload.data(), sizeof change);
                told = told || (change.paramId == static_cast<int32_t>(tuning) && change.controller == 74 && change.channel == 2);
            }
        }
    EXPECT_TRUE(told);

    // The dialog's range and relative edits reach the assignment.
    dialog->minSlider.setValue(0.25, juce::sendNotificationSync);
    dialog->relative.setToggleState(true, juce::sendNotificationSync);
    loop.Run(30);
    const WrapperLib::MidiAssignment* slot = controller->GetUserAssignment(74, 2);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->minimum, 32); // round(0.25 * 127)
    EXPECT_EQ(slot->maximum, 127);
    EXPECT_EQ(slot->relative, 1);

    // Forget: the menu offers it now, and the knob loses its controller.
    RightClick(*knob, JucedGuiParamController::kMenuForget);
    EXPECT_EQ(menu, "1:MIDI Learn 2:Forget ");
    controller->GetMidiCCAssignedToParam(static_cast<int32_t>(tuning), cc, channel);
    EXPECT_EQ(cc, -1);
    EXPECT_EQ(facet->GetLabelText(), "");
    EXPECT_EQ(dialog->status.getText(), "UNASSIGNED");

    // The quit button closes the dialog and ends learn mode.
    Mouse(CentreOf(dialog->quit), juce::ModifierKeys::leftButtonModifier);
    Mouse(CentreOf(dialog->quit), {});
    loop.Run(30);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(Value(controller->GetMidiAssignParamId()), 0.0f);
    EXPECT_FALSE(facet->GetLabel()->isVisible());
    EXPECT_EQ(facet->GetMidiLearnColour(), juce::Colours::transparentWhite);
    // Out of learn mode the forgotten controller moves nothing.
    const float before = Value(tuning);
    SendCC(74, 2, 10);
    EXPECT_EQ(Value(tuning), before) << "a forgotten controller still moves the knob";
}

// With the product's hardware controller defaults, CC 21 stands for "Tremolo
// On/Off". Learnt from the knob's menu for Tuning, played and forgotten, it moves
// Tuning alone; forgotten, it moves nothing (not Tremolo again).
TEST_F(MidiLearnInEditor, AControllerOfTheHardwareDefaultsLearntAndForgottenMovesOnlyTheKnob)
{
    const std::filesystem::path resources = std::filesystem::path(NORVAK_PRODUCT_DESCRIPTION).parent_path();
    controllers = ReadWholeFile((resources / "controllers/controllers.prefmidi.xml").string());
    ScopedOpenGLUse software(WrapperLib::JucedViewComp::OpenGLUse::Off);
    JuceNorvakLib::ISlider* knob = nullptr;
    ParamMidiAssignDialog* dialog = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenLearnGui(knob, dialog));
    const uint32_t tuning = Id("Tuning"), tremolo = Id("Tremolo On/Off");
    const float tremoloAtStart = Value(tremolo);
    SendCC(21, 0, 100);
    ASSERT_NE(Value(tremolo), tremoloAtStart) << "CC 21 does not stand for Tremolo";
    SetObject(tremolo, tremoloAtStart);

    RightClick(*knob, JucedGuiParamController::kMenuLearn);
    SendCC(21, 0, 100);
    EXPECT_NEAR(Value(tuning), 100.0f / 127.0f, 1e-6);
    SendCC(21, 0, 60);
    EXPECT_NEAR(Value(tuning), 60.0f / 127.0f, 1e-6);
    EXPECT_EQ(Value(tremolo), tremoloAtStart);

    RightClick(*knob, JucedGuiParamController::kMenuForget);
    Mouse(CentreOf(dialog->quit), juce::ModifierKeys::leftButtonModifier);
    Mouse(CentreOf(dialog->quit), {});
    loop.Run(30);
    SendCC(21, 0, 40);
    EXPECT_NEAR(Value(tuning), 60.0f / 127.0f, 1e-6) << "a forgotten controller moves the knob";
    EXPECT_EQ(Value(tremolo), tremoloAtStart) << "a forgotten controller went back to its hardware default";
}

// Buttons and combo boxes have the learn menu too, and a press taken by it does
// not switch the button or open the combo box's list.
TEST_F(MidiLearnInEditor, ButtonsAndComboBoxesOfferTheLearnMenu)
{
    StartWith(kLearnGui);
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    juce::Component& editor = View().GetViewComponent();
    for (const char* name : {"TremoloOn", "ModelChooser"}) {
        SCOPED_TRACE(name);
        auto* widget = Find<SmartComponent>(editor, name);
        ASSERT_NE(widget, nullptr);
        auto* view = dynamic_cast<IViewControlled*>(widget);
        ASSERT_NE(view, nullptr);
        const uint32_t id = static_cast<uint32_t>(view->GetParamIdFromIdx(0));
        const float before = Value(id);
        RightClick(*widget, 0);
        EXPECT_EQ(menu, "1:MIDI Learn 2:Forget(off) ");
        EXPECT_EQ(Value(id), before);
        RightClick(*widget, JucedGuiParamController::kMenuLearn);
        EXPECT_EQ(controller->GetSelectedParamForMidiCC(), static_cast<int32_t>(id));
        SendCC(20, 0, 127);
        int32_t cc = -1, channel = -1;
        controller->GetMidiCCAssignedToParam(static_cast<int32_t>(id), cc, channel);
        EXPECT_EQ(cc, 20);
        EXPECT_EQ(Facet(*view, id)->GetLabelText(), "20[1]");
        // A left click in learn mode selects, it does not switch.
        const float learnt = Value(id);
        Mouse(CentreOf(*widget), juce::ModifierKeys::leftButtonModifier);
        Mouse(CentreOf(*widget), {});
        loop.Run(30);
        EXPECT_EQ(Value(id), learnt);
        SetObject(controller->GetMidiAssignParamId(), 0.0f);
    }
}

// "Enter value" from a knob's right-click menu, answered later as the real menu
// is: a field over the knob takes the typed value, written inside one host
// gesture (held open a while after it); a text that is no number keeps the value. In learn mode the menu has
// no such item, a disabled knob opens no menu, and the item chosen once the knob
// went disabled opens nothing.
TEST_F(MidiLearnInEditor, EnterValueFromTheMenuIsOneHostGesture)
{
    StartWith(kLearnGui);
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    auto* knob = Find<JuceNorvakLib::ISlider>(View().GetViewComponent(), "TuningKnob");
    ASSERT_NE(knob, nullptr);
    const uint32_t tuning = Id("Tuning");
    auto* access = dynamic_cast<JucedGuiParamController*>(knob->GetParameterController(static_cast<int32_t>(tuning)));
    ASSERT_NE(access, nullptr);
    std::function<void(int)> answer;
    const auto openMenu = [&] {
        menu = "no menu";
        answer = nullptr;
        JucedGuiParamController::SetLearnMenuRunner(
            [&](juce::PopupMenu& m, const juce::PopupMenu::Options&, std::function<void(int)> done) {
                menu = MenuText(m);
                answer = std::move(done);
            });
        Mouse(CentreOf(*knob), juce::ModifierKeys::rightButtonModifier);
        Mouse(CentreOf(*knob), {});
        loop.Run(30);
    };
    const auto choose = [&](int item) {
        handler.edits.clear();
        if (answer) answer(item);
        loop.Run(30);
    };
    auto* peer = View().GetViewComponent().getPeer();
    const auto type = [&](const std::string& text) {
        for (char k : text) peer->handleKeyPress(juce::KeyPress(k, {}, static_cast<juce::juce_wchar>(k)));
        peer->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
        for (int i = 0; i < 5; ++i) {
            loop.Run(10);
            PumpMessages();
        }
    };
    const auto gestures = [&] {
        std::string kinds;
        for (const auto& e : handler.edits)
            if (e.id == tuning) kinds += e.kind;
        return kinds;
    };

    const struct {
        const char* typed;
        float expected;
        const char* kinds;
    } cases[] = {
        {"442", 0.525f, "bpe"},
        {"431.5 Hz", 0.39375f, "bpe"},
        {"9999", 1.0f, "bpe"}, // held to the range
        {"sharp", 1.0f, ""}, // no number: the value stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        openMenu();
        EXPECT_EQ(menu, "1:MIDI Learn 2:Forget(off) 3:Enter value ");
        choose(JucedGuiParamController::kMenuEnterValue);
        juce::TextEditor* field = access->GetValueField();
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(field->isShowing());
        EXPECT_TRUE(field->hasKeyboardFocus(false));
        EXPECT_EQ(field->getParentComponent(), knob);
        type(c.typed);
        EXPECT_EQ(access->GetValueField(), nullptr) << "Return closes the field";
        EXPECT_NEAR(Value(tuning), c.expected, 1e-5);
        EXPECT_NEAR(knob->GetParamValue(static_cast<int>(tuning)), c.expected, 1e-5);
        // The gesture is held open a while after the value, then ends.
        loop.RunUntil([&] { return gestures() == c.kinds; }, 5000);
        EXPECT_EQ(gestures(), c.kinds);
    }

    // Learn mode: the menu has no "Enter value", and the item opens nothing.
    SetObject(controller->GetMidiAssignParamId(), 1.0f);
    loop.Run(30);
    openMenu();
    EXPECT_EQ(menu, "1:MIDI Learn 2:Forget(off) ");
    choose(JucedGuiParamController::kMenuEnterValue);
    EXPECT_EQ(access->GetValueField(), nullptr);
    SetObject(controller->GetMidiAssignParamId(), 0.0f);
    loop.Run(30);

    // Disabled: no menu; the item of a menu opened before opens nothing.
    openMenu();
    ASSERT_TRUE(answer);
    knob->setEnabled(false);
    choose(JucedGuiParamController::kMenuEnterValue);
    EXPECT_EQ(access->GetValueField(), nullptr);
    openMenu();
    EXPECT_EQ(menu, "no menu");
    EXPECT_EQ(gestures(), "");
    EXPECT_NEAR(Value(tuning), 1.0f, 1e-6);
}

// The dialog names the controller and sits beside the widget where there is room.
TEST_F(MidiLearnInEditor, DialogTextsAndPlacement)
{
    StartWith(kLearnGui);
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    juce::Component& editor = View().GetViewComponent();
    auto* knob = Find<JuceNorvakLib::ISlider>(editor, "TuningKnob");
    ASSERT_NE(knob, nullptr);
    ParamMidiAssignDialog* dialog = ParamMidiAssignDialog::FindAbove(*knob);
    ASSERT_NE(dialog, nullptr);
    juce::Component* root = dialog->getParentComponent();
    const int32_t tuning = static_cast<int32_t>(Id("Tuning"));

    const struct {
        int controller, channel;
        const char* shown;
    } texts[] = {{129, 1, "Pitch-bend"}, {128, 0, "Aftertouch"}, {1, 2, "CC# 1, Ch 3"}, {127, 15, "CC# 127, Ch 16"}};
    for (const auto& t : texts) {
        SCOPED_TRACE(t.shown);
        controller->SetMIDICCAssigned(tuning, -1, -1);
        ASSERT_TRUE(controller->SetMIDICCAssigned(tuning, t.controller, t.channel));
        dialog->ShowFor(tuning, knob);
        EXPECT_EQ(dialog->status.getText(), "ASSIGNED TO:");
        EXPECT_EQ(dialog->assignment.getText(), t.shown);
        EXPECT_TRUE(dialog->unassign.isEnabled());
    }

    juce::Component probe;
    root->addAndMakeVisible(probe);
    const struct {
        juce::Rectangle<int> widget;
        juce::Point<int> at;
        bool left, above;
    } places[] = {
        {{400, 50, 60, 60}, {70, 130}, true, false}, // left of it, below (no room above)
        {{10, 300, 60, 60}, {90, 160}, false, true}, // right of it, above
        {{300, 250, 400, 150}, {0, 110}, false, true}, // no room either side: x 0, side kept
    };
    for (const auto& p : places) {
        probe.setBounds(p.widget);
        dialog->ShowFor(tuning, &probe);
        EXPECT_EQ(dialog->getPosition(), p.at) << p.widget.toString();
        EXPECT_EQ(dialog->IsPlacedLeft(), p.left) << p.widget.toString();
        EXPECT_EQ(dialog->IsPlacedAbove(), p.above) << p.widget.toString();
    }
    // A disabled widget gets its assignment shown but the dialog does not move.
    probe.setBounds(10, 300, 60, 60);
    dialog->ShowFor(tuning, &probe);
    probe.setBounds(400, 50, 60, 60);
    probe.setEnabled(false);
    dialog->ShowFor(tuning, &probe);
    EXPECT_EQ(dialog->getPosition(), juce::Point<int>(90, 160));
    root->removeChildComponent(&probe);
}

// A hardware knob (one mapping) and a macro (two, with their amounts) of slot 0,
// three destinations ("Drive" not MIDI-assignable) and the mapping modes'
// parameters; the mapping file gives the knob "Volume" and the macro "Volume" and
// "Tone" by default.
std::string MappingDescription()
{
    const std::string dont = R"( processor_instance="P" processor_paramname="DONT_TRANSMIT_TO_ENGINE")";
    const auto own = [&](const std::string& name, const std::string& attributes, const std::string& children = {}) {
        const std::string open = "<param name=\"" + name + "\"" + dont + " " + attributes;
        return children.empty() ? open + "/>" : open + ">" + children + "</param>";
    };
    const std::string off = R"(defaultvalnorm="0")";
    const std::string vst = own("MapAssignModeOn", off) +
        own("MacroAssignIndex", off, R"(<item text="None"/><item text="1"/><item text="2"/>)") +
        own("Macro Edited", off, R"(<item text="None"/><item text="1"/>)") + Param("Volume", R"(defaultvalnorm="0.5")") +
        Param("Tone", R"(defaultvalnorm="0.5")") + Param("Drive", R"(defaultvalnorm="0.5" midiassignable="0")") +
        own("Knob1", R"(defaultvalnorm="0.5" mappable="1" mapping_param="KnobMap1" nb_mapping="1")") +
        own("Macro1", R"(mappable="1" mapping_param="M1Map1" amount_param="M1Amount1" nb_mapping="2")");
    const std::string internal = own("CurrentMapAssignTargetParamId", R"(defaultvalnorm="-1")") +
        own("KnobMap1", R"(is_mapping_param="1")") + own("M1Map1", R"(is_mapping_param="1")") +
        own("M1Map2", R"(is_mapping_param="1")") +
        own("M1Amount1", R"(is_mapping_amount_param="1" defaultvalnorm="0.5")") +
        own("M1Amount2", R"(is_mapping_amount_param="1" defaultvalnorm="0.5")");
    return Doc(vst, internal);
}

const char* const kMappingFile = R"(<rootnode>
  <param name="KnobMap" dest_slot="0"><dest name="Volume"/><dest name="Tone"/><dest name="Drive"/></param>
  <param name="M1Map" dest_slot="0"><dest name="Volume"/><dest name="Tone"/><dest name="Drive"/></param>
</rootnode>)";

const char* const kMappingGui = R"(<rootnode>
  <sharedcomponents><dialog_midi_assign/></sharedcomponents>
  <components x="0" y="0" w="960" h="600" bg-color="0xFF202020">
    <softknob title="Knob1" x="100" y="300" w="60" h="60" param="Knob1" bg-color="0xFF3B424C" fg-color="0xFFE9A23B"/>
    <softknob title="Macro1" x="200" y="300" w="60" h="60" param="Macro1" bg-color="0xFF3B424C" fg-color="0xFFE9A23B"/>
    <softknob title="Volume" x="500" y="300" w="60" h="60" param="Volume" bg-color="0xFF3B424C" fg-color="0xFFE9A23B"/>
    <softknob title="Tone" x="600" y="300" w="60" h="60" param="Tone" bg-color="0xFF3B424C" fg-color="0xFFE9A23B"/>
    <softknob title="Drive" x="700" y="300" w="60" h="60" param="Drive" bg-color="0xFF3B424C" fg-color="0xFFE9A23B"/>
  </components>
</rootnode>)";

// Map-assign mode: a click on the knob picks it as the source (the destination it
// drives is the target), a click on "Tone" makes that its destination. Macro-assign
// mode, with the first macro edited and its second mapping chosen: a click on
// "Drive" makes that the mapping's destination. MIDI learn switches both modes off.
// Each step's tints, on the facets and in the pixels, and the modes' parameters.
TEST_F(MidiLearnInEditor, MapAndMacroAssignClicksSetMappingsAndTintTheKnobs)
{
    ScopedOpenGLUse software(WrapperLib::JucedViewComp::OpenGLUse::Off);
    mapping = kMappingFile;
    Start(MappingDescription());
    std::ofstream(controller->GuiXml(), std::ios::binary | std::ios::trunc) << kMappingGui;
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    juce::Component& editor = View().GetViewComponent();
    const char* const knobs[] = {"Knob1", "Macro1", "Volume", "Tone", "Drive"};
    std::vector<JuceNorvakLib::ISlider*> widgets;
    std::vector<juce::Image> plain;
    // The description leaves MIDI learn on ("MIDI Assign" at its middle).
    SetObject(controller->GetMidiAssignParamId(), 0.0f);
    const juce::Point<int> away(10, 10);
    Mouse(away, {});
    loop.Run(30);
    for (const char* name : knobs) {
        widgets.push_back(Find<JuceNorvakLib::ISlider>(editor, name));
        ASSERT_NE(widgets.back(), nullptr) << name;
        plain.push_back(Shot(*widgets.back()));
    }
    // The destination a mapping parameter names (its slot-0 index).
    const auto stored = [&](const std::string& mappingParam) {
        const ParamValue* v = controller->FindParamInterface(Id(mappingParam))->GetValue();
        int32_t d = -2;
        if (v && v->IsData() && v->GetDataSize() >= sizeof d) std::memcpy(&d, v->Bytes(), sizeof d);
        return d;
    };
    const auto id = [&](const char* name) { return static_cast<int32_t>(Id(name)); };
    ASSERT_EQ(stored("KnobMap1"), id("Volume"));
    ASSERT_EQ(stored("M1Map2"), id("Tone"));

    constexpr uint32_t none = 0, green = MidiAssignable::kMappableColour, red = MidiAssignable::kSelectedColour,
                       cyan = MidiAssignable::kAutomatableColour, violet = MidiAssignable::kUnassignedColour;
    const struct Step {
        const char* click; // a knob clicked, or else
        const char* param; // a parameter set to `value`
        float value;
        bool mapOn, macroOn, learnOn;
        uint32_t tints[5]; // Knob1, Macro1, Volume, Tone, Drive
        const char* selected; // the knobs shown selected (framed)
    } steps[] = {
        {nullptr, "MapAssignModeOn", 1.0f, true, false, false, {green, green, none, none, none}, ""},
        {"Knob1", nullptr, 0.0f, true, false, false, {red, green, red, cyan, cyan}, "Knob1"},
        {"Tone", nullptr, 0.0f, true, false, false, {red, green, cyan, red, cyan}, "Knob1"},
        {nullptr, "Macro Edited", 0.75f, true, false, false, {red, green, cyan, red, cyan}, "Knob1"},
        {nullptr, "MacroAssignIndex", 2.5f / 3.0f, false, true, false, {cyan, cyan, cyan, red, cyan}, "Knob1"},
        {"Drive", nullptr, 0.0f, false, true, false, {cyan, cyan, cyan, cyan, red}, "Knob1"},
        {nullptr, "MIDI Assign", 1.0f, false, false, true, {violet, violet, violet, violet, none}, "Knob1"},
        // The knob's single mapping goes to "Tone": selecting "Tone" selects the knob too.
        {"Tone", nullptr, 0.0f, false, false, true, {violet, violet, violet, violet, none}, "Knob1 Tone"},
        {"Volume", nullptr, 0.0f, false, false, true, {violet, violet, violet, violet, none}, "Volume"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.click ? step.click : step.param);
        if (step.click) {
            const juce::Point<int> at = CentreOf(*Find<juce::Component>(editor, step.click));
            Mouse(at, juce::ModifierKeys::leftButtonModifier);
            Mouse(at, {});
        } else {
            SetObject(std::string(step.param) == "MIDI Assign" ? controller->GetMidiAssignParamId() : Id(step.param),
                step.value);
        }
        Mouse(away, {});
        loop.Run(30);
        EXPECT_EQ(Value(Id("MapAssignModeOn")) > 0.0f, step.mapOn);
        EXPECT_EQ(Value(Id("MacroAssignIndex")) > 0.0f, step.macroOn);
        EXPECT_EQ(Value(controller->GetMidiAssignParamId()) > 0.0f, step.learnOn);
        std::string selected;
        for (size_t k = 0; k < widgets.size(); ++k) {
            const juce::Image now = Shot(*widgets[k]);
            // The selection frame: black along the left edge.
            if (Facet(*widgets[k], Id(knobs[k]))->IsSelected() && now.getPixelAt(1, now.getHeight() / 2) == juce::Colours::black)
                selected += std::string(selected.empty() ? "" : " ") + knobs[k];
        }
        EXPECT_EQ(selected, step.selected);
        for (size_t k = 0; k < widgets.size(); ++k) {
            SCOPED_TRACE(knobs[k]);
            const uint32_t tint = step.tints[k];
            const MidiAssignable* facet = Facet(*widgets[k], Id(knobs[k]));
            ASSERT_NE(facet, nullptr);
            EXPECT_EQ(facet->GetMidiLearnColour(),
                tint == none ? juce::Colours::transparentWhite : juce::Colour(tint).withAlpha(0.5f));
            const juce::Image now = Shot(*widgets[k]);
            if (tint == none)
                EXPECT_EQ(ChangedPixels(plain[k], now), 0);
            else
                EXPECT_GT(TintedPixels(plain[k], now, juce::Colour(tint)), 20);
            EXPECT_FLOAT_EQ(Value(Id(knobs[k])), 0.5f) << "a click in a mode must not move the knob";
        }
    }
    // The mapping model: the knob drives "Tone", the macro's second mapping "Drive".
    EXPECT_EQ(stored("KnobMap1"), id("Tone"));
    EXPECT_EQ(stored("M1Map1"), id("Volume"));
    EXPECT_EQ(stored("M1Map2"), id("Drive"));
    // The last click was MIDI learn's: "Volume" selected, its dialog open.
    EXPECT_EQ(controller->GetSelectedParamForMidiCC(), id("Volume"));
    ParamMidiAssignDialog* dialog = ParamMidiAssignDialog::FindAbove(*widgets[2]);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
}

} // namespace
} // namespace Norvak::test
