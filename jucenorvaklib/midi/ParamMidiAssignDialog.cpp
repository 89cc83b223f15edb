/*
 * Shows and edits the MIDI controller assigned to one parameter. ShowFor stores the parameter id,
 * has RefreshAssignment load the manager's data into the controls, then places and opens the
 * dialog. The cached controller and channel tell the button and slider handlers what to write to;
 * both are -1 while nothing is assigned. Placement leaves two side flags that Outline and Header
 * turn into the bubble's tail. UpdateViewFromModel reloads or closes the dialog when one of the
 * manager's two parameters changes.
 */
#include "midi/ParamMidiAssignDialog.h"

#include "Log.h"
#include "Skin/JuceText.h"
#include "plugin/MidiAssignments.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Norvak::JuceNorvakLib {

using DeclarativeUI::IParameterController;

namespace {

constexpr juce::uint32 kGrey = 0xFF808080u;
constexpr int kBubbleMs = 1000;

// Clamping first keeps the result within 0..127, so the narrowing cast loses nothing; 0.5 gives
// 63.5 and so 64.
uint8_t ToSteps(double v)
{
    // Halves away from zero; the slider keeps 0..1.
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 127.0));
}

void SetUpSlider(juce::Slider& s)
{
    s.setSliderStyle(juce::Slider::LinearVertical);
    s.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    // An interval of 0 leaves the slider continuous; rounding to MIDI steps happens only in
    // ToSteps.
    s.setRange(0.0, 1.0, 0.0);
}

} // namespace

// Base classes are built before members, so the id list reads the argument m and not manager. With
// a null m both ids are -1.
ParamMidiAssignDialog::ParamMidiAssignDialog(WrapperLib::IMidiAssignmentManager* m,
    DeclarativeUI::IParameterControllerGenerator* generator)
    : OpenGLRenderedSmartComponent(kName),
      IViewControlled(generator,
          std::vector<int32_t>{m ? static_cast<int32_t>(m->GetMidiAssignmentChangedParamId()) : -1,
              m ? static_cast<int32_t>(m->GetMidiAssignParamId()) : -1},
          this),
      manager(m)
{
    setName(kName);
    setComponentID(kName);
    setSize(kWidth, kHeight);
    setAlwaysOnTop(true);
    // The dialog itself lets clicks through and only its children take them. body, behind the
    // rest, catches those on the bubble's rectangle that miss the controls.
    setInterceptsMouseClicks(false, true);
    title.setText("MIDI Control Setup", juce::dontSendNotification);
    quit.setName("MidiAssignDialog_Quit");
    quit.setButtonText("x");
    learning.setText("Learning...", juce::dontSendNotification);
    minLabel.setText("MIN", juce::dontSendNotification);
    maxLabel.setText("MAX", juce::dontSendNotification);
    unassign.setButtonText("UNASSIGN");
    relative.setButtonText("Is Relative");
    // The state flips before the click reaches buttonClicked, which can therefore read the new
    // value.
    relative.setClickingTogglesState(true);
    relative.setColour(juce::ToggleButton::textColourId, getLookAndFeel().findColour(juce::Label::textColourId));
    relative.setEnabled(false);
    SetUpSlider(minSlider);
    SetUpSlider(maxSlider);
    bubble = std::make_unique<juce::BubbleMessageComponent>();
    bubble->setAlwaysOnTop(true);

    addAndMakeVisible(title);
    addAndMakeVisible(quit);
    addChildComponent(*bubble);
    addAndMakeVisible(body);
    body.toBack();
    for (juce::Component* c : std::initializer_list<juce::Component*>{&learning, &paramLabel, &status, &assignment,
             &minLabel, &maxLabel, &unassign, &relative, &minSlider, &maxSlider})
        addAndMakeVisible(c);
    quit.addListener(this);
    unassign.addListener(this);
    relative.addListener(this);
    minSlider.addListener(this);
    maxSlider.addListener(this);
    ResizeChildren();
    setVisible(false);
}

ParamMidiAssignDialog::~ParamMidiAssignDialog()
{
    quit.removeListener(this);
    unassign.removeListener(this);
    relative.removeListener(this);
    minSlider.removeListener(this);
    maxSlider.removeListener(this);
}

void ParamMidiAssignDialog::resized()
{
    SmartComponent::resized();
    ResizeChildren();
}

void ParamMidiAssignDialog::ResizeChildren()
{
    title.setBounds(12, 10, 286, 16);
    quit.setBounds(279, 11, 18, 18);
    // Leaves 10 pixels on each side, the margin that the tip of the tail reaches into.
    body.setBounds(10, 10, 290, 100);
    learning.setBounds(12, 32, 94, 20);
    paramLabel.setBounds(110, 32, 94, 20);
    status.setBounds(12, 55, 114, 20);
    assignment.setBounds(110, 55, 114, 20);
    minLabel.setBounds(230, 32, 45, 20);
    maxLabel.setBounds(262, 32, 45, 20);
    unassign.setBounds(110, 75, 80, 20);
    relative.setBounds(12, 80, 100, 20);
    minSlider.setBounds(223, 58, 45, 50);
    maxSlider.setBounds(256, 58, 45, 50);
}

// Climbs from the widget itself, looking at direct children on each level. The nearest match wins;
// a component with the same id but another type sends the search one level up.
ParamMidiAssignDialog* ParamMidiAssignDialog::FindAbove(juce::Component& widget)
{
    ParamMidiAssignDialog* dialog = nullptr;
    for (juce::Component* c = &widget; c && !dialog; c = c->getParentComponent())
        dialog = dynamic_cast<ParamMidiAssignDialog*>(c->findChildWithID(kName));
    return dialog;
}

// The id is set before RefreshAssignment, which reads it. A null or disabled widget still changes
// the parameter and the contents, but the dialog is neither moved nor opened.
void ParamMidiAssignDialog::ShowFor(int32_t id, juce::Component* widget)
{
    try {
        paramId = id;
        RefreshAssignment();
        if (!widget || !widget->isEnabled())
            return;
        PlaceNextToComponent(widget);
        OpenComponent({});
        toFront(false);
    } catch (const std::exception& e) {
        CLog::Log("gui", CLog::eError, "ParamMidiAssignDialog::ShowFor : ", e.what());
    }
}

// Values are set with dontSendNotification, so loading them does not run the slider and button
// handlers, which would write them back to the manager.
void ParamMidiAssignDialog::RefreshAssignment()
{
    if (!manager)
        return;
    paramLabel.setText(ToJuceString(manager->GetParamName(static_cast<uint32_t>(paramId))), juce::dontSendNotification);
    manager->GetMidiCCAssignedToParam(paramId, controller, channel);
    const juce::Colour text = getLookAndFeel().findColour(juce::Label::textColourId);
    const WrapperLib::MidiAssignment* slot =
        controller == -1 ? nullptr : manager->GetUserAssignment(controller, channel);
    if (!slot) {
        // A controller without a user assignment counts as unassigned too. With -1 in both fields
        // the handlers skip their writes to the manager.
        controller = channel = -1;
        status.setText("UNASSIGNED", juce::dontSendNotification);
        assignment.setText({}, juce::dontSendNotification);
        for (juce::Label* l : {&status, &minLabel, &maxLabel})
            l->setColour(juce::Label::textColourId, juce::Colour(kGrey));
        unassign.setEnabled(false);
        minSlider.setValue(0.0, juce::dontSendNotification);
        maxSlider.setValue(1.0, juce::dontSendNotification);
        minSlider.setEnabled(false);
        maxSlider.setEnabled(false);
        relative.setEnabled(false);
        relative.setToggleState(true, juce::dontSendNotification);
    } else {
        status.setText("ASSIGNED TO:", juce::dontSendNotification);
        juce::String what;
        // MIDI CC numbers end at 127, so higher values stand for other sources. An unknown one is
        // logged and leaves the text empty.
        if (controller > 127) {
            if (manager->IsAfterTouchController(controller))
                what = "Aftertouch";
            else if (manager->IsPitchBendController(controller))
                what = "Pitch-bend";
            else
                CLog::Log("gui", CLog::eError, "assert fail  => false");
        } else {
            // Channels count from 0 here and are shown from 1: controller 74 on channel 0 reads
            // "CC# 74, Ch 1".
            what = "CC# " + juce::String(controller) + ", Ch " + juce::String(channel + 1);
        }
        assignment.setText(what, juce::dontSendNotification);
        for (juce::Label* l : {&status, &minLabel, &maxLabel})
            l->setColour(juce::Label::textColourId, text);
        unassign.setEnabled(true);
        // Steps 0..127 become 0..1; 64 gives about 0.504, which ToSteps turns back into 64.
        minSlider.setValue(slot->minimum / 127.0, juce::dontSendNotification);
        maxSlider.setValue(slot->maximum / 127.0, juce::dontSendNotification);
        minSlider.setEnabled(true);
        maxSlider.setEnabled(true);
        relative.setEnabled(true);
        relative.setToggleState(slot->relative == 1, juce::dontSendNotification);
    }
    repaint();
}

// Puts the dialog diagonally off a corner of the widget, preferring left and above. Room is
// measured in the coordinates of the topmost component, so the dialog should already be in the
// editor's tree.
void ParamMidiAssignDialog::PlaceNextToComponent(juce::Component* widget)
{
    juce::Component* root = this;
    while (root->getParentComponent())
        root = root->getParentComponent();
    // A component's bounds are relative to its parent, so they are converted from the parent and
    // not from the widget.
    const juce::Rectangle<int> w =
        widget->getParentComponent() ? root->getLocalArea(widget->getParentComponent(), widget->getBounds())
                                     : widget->getBounds();
    const int leftRoom = w.getX(), rightRoom = root->getWidth() - w.getRight();
    const int topRoom = w.getY(), bottomRoom = root->getHeight() - w.getBottom();
    int x = 0, y = 0;
    // kRoomX is the dialog's width plus a gap of 20. A widget starting at 400 gives x = 70 and a
    // right edge at 380. Left wins even when the right has more room; with room on neither side x
    // stays 0.
    if (leftRoom > kRoomX) {
        x = leftRoom - kRoomX;
        placedLeft = true;
    } else if (rightRoom > kRoomX) {
        x = w.getRight() + 20;
        placedLeft = false;
    } else {
        CLog::Log("gui", CLog::eError, "ParamMidiAssignDialog::PlaceNextToComponent : no room beside the widget");
    }
    // The same on the other axis: a widget top at 200 gives y = 60 and a bottom edge at 180.
    if (topRoom > kRoomY) {
        y = topRoom - kRoomY;
        placedAbove = true;
    } else if (bottomRoom > kRoomY) {
        y = w.getBottom() + 20;
        placedAbove = false;
    } else {
        CLog::Log("gui", CLog::eError, "ParamMidiAssignDialog::PlaceNextToComponent : no room above or below the widget");
    }
    juce::Point<int> at(x, y);
    // setBounds expects the parent's coordinates, so the point is converted when the parent is not
    // the root.
    if (getParentComponent() && getParentComponent() != root)
        at = getParentComponent()->getLocalPoint(root, at);
    setBounds(at.x, at.y, kWidth, kHeight);
    repaint();
}

void ParamMidiAssignDialog::UpdateViewFromModel(int32_t id)
{
    if (!manager)
        return;
    IParameterController* c = GetParameterController(id);
    if (!c)
        return;
    if (id == static_cast<int32_t>(manager->GetMidiAssignmentChangedParamId())) {
        const DeclarativeUI::ParamData data = c->GetData();
        int32_t changed = 0;
        // Ignores changes that come before a parameter was chosen, and data too short to hold an
        // id.
        if (paramId == -1 || !data.data || data.size < sizeof changed)
            return;
        std::memcpy(&changed, data.data, sizeof changed);
        // A changed id of -1 reloads whatever parameter is shown.
        if (changed == -1 || changed == paramId)
            RefreshAssignment();
    } else if (id == static_cast<int32_t>(manager->GetMidiAssignParamId())) {
        // Learn mode is already off here, so CloseComponent is called directly; Close would write
        // the same 0 again.
        if (c->GetValueNormalized() == 0.0f && isVisible())
            CloseComponent({});
    }
}

void ParamMidiAssignDialog::Close()
{
    CloseComponent({});
    // Closing the dialog ends MIDI learn.
    if (manager)
        if (IParameterController* c = GetParameterController(static_cast<int32_t>(manager->GetMidiAssignParamId())))
            c->SetValueNormalized(0.0f, false);
}

void ParamMidiAssignDialog::buttonClicked(juce::Button* b)
{
    if (!manager)
        return;
    if (b == &quit) {
        Close();
    } else if (b == &unassign) {
        controller = channel = -1;
        // The pair -1, -1 removes the assignment; RefreshAssignment then greys the controls from
        // what the manager reports.
        manager->SetMIDICCAssigned(paramId, -1, -1);
        RefreshAssignment();
    } else if (b == &relative) {
        // The flag is stored by controller and channel, not by parameter, so it needs an
        // assignment.
        if (controller != -1 && channel != -1)
            manager->SetMIDICCRelative(relative.getToggleState(), controller, channel);
    }
}

void ParamMidiAssignDialog::sliderValueChanged(juce::Slider* s)
{
    if (paramId == -1 || !manager)
        return;
    juce::AttributedString text;
    text.append(juce::String(s->getValue(), 2), juce::Font(14.0f), juce::Colours::white);
    text.setJustification(juce::Justification::centred);
    // The bubble is a sibling of the slider, so the slider's bounds are already in the right
    // coordinates. The last argument must stay false: the unique_ptr owns the component, which
    // must not delete itself.
    bubble->showAt(s->getBounds(), text, kBubbleMs, true, false);
    // Both ends are sent whichever slider moved; 0.25 and 1.0 go out as 32 and 127.
    if (controller != -1 && channel != -1)
        manager->SetMIDICCRange(ToSteps(minSlider.getValue()), ToSteps(maxSlider.getValue()), controller, channel);
}

// Walks the rectangle from (10, 10) to (300, 110), starting in the middle of the top edge. The two
// flags have four combinations, so exactly one corner gets the tail. It is the corner opposite to
// the placement: a dialog left of and above the widget has it at the bottom right.
juce::Path ParamMidiAssignDialog::Outline() const
{
    juce::Path p;
    p.startNewSubPath(155, 10);
    const bool tailTopRight = placedLeft && !placedAbove, tailBottomRight = placedLeft && placedAbove;
    const bool tailBottomLeft = !placedLeft && placedAbove, tailTopLeft = !placedLeft && !placedAbove;
    // Clockwise from the top right: each corner is square, or the tail that points
    // at the control.
    struct Corner {
        bool tail;
        juce::Point<float> square, into, tip, outOf;
    };
    // into and outOf lie on the two edges that meet at the corner. At the bottom right the path
    // leaves the right edge at (300, 100), touches (310, 120) and rejoins the bottom edge at (290,
    // 110). The tips touch the dialog's bounds, so a change of kWidth or kHeight needs new numbers
    // here.
    const Corner corners[] = {
        {tailTopRight, {300, 10}, {290, 10}, {310, 0}, {300, 20}},
        {tailBottomRight, {300, 110}, {300, 100}, {310, 120}, {290, 110}},
        {tailBottomLeft, {10, 110}, {20, 110}, {0, 120}, {10, 100}},
        {tailTopLeft, {10, 10}, {10, 20}, {0, 0}, {20, 10}},
    };
    for (const Corner& c : corners) {
        if (!c.tail) {
            p.lineTo(c.square);
            continue;
        }
        p.lineTo(c.into);
        p.lineTo(c.tip);
        p.lineTo(c.outOf);
    }
    p.closeSubPath();
    return p;
}

// The top strip of the same shape, down to y = 29. Its upper corners must match those in Outline,
// or the title band would not follow the bubble's edge. The bottom tails lie below the strip and
// need no case.
juce::Path ParamMidiAssignDialog::Header() const
{
    juce::Path p;
    p.startNewSubPath(155, 10);
    if (placedLeft && !placedAbove) {
        p.lineTo(290, 10);
        p.lineTo(310, 0);
        p.lineTo(300, 20);
    } else {
        p.lineTo(300, 10);
    }
    p.lineTo(300, 29);
    p.lineTo(10, 29);
    if (!placedLeft && !placedAbove) {
        p.lineTo(10, 20);
        p.lineTo(0, 0);
        p.lineTo(20, 10);
    } else {
        p.lineTo(10, 10);
    }
    p.closeSubPath();
    return p;
}

void ParamMidiAssignDialog::PaintSmartComponent(juce::Graphics& g)
{
    const juce::Path outline = Outline();
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xE8323232u), 0.0f, 10.0f, juce::Colour(0xE8252525u), 0.0f,
        100.0f, false));
    g.fillPath(outline);
    g.setColour(juce::Colour(0xE82A2F39u));
    g.fillPath(Header());
    g.setColour(juce::Colours::black);
    g.fillRect(10, 29, 290, 1);
    g.setColour(juce::Colour(0xFF323232u));
    // The border is drawn last, so the header's fill does not cover it.
    g.strokePath(outline, juce::PathStrokeType(1.0f));
}

} // namespace Norvak::JuceNorvakLib
