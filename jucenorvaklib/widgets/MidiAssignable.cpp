/*
 * Overlays MIDI-learn and mapping state on a widget by adding children to it: a tint layer and,
 * for an assignable parameter, a controller label. Init binds the widget and SetParam the
 * parameter; the setters store flags and ask for a repaint, and the colour is worked out afresh
 * from those flags at paint time. The first paint of the tint layer also hooks a slider view's
 * probes, since painting comes after construction. The facet owns both children but not the
 * widget, and it listens to the widget to follow its size and to let go when it is deleted.
 */
#include "widgets/MidiAssignable.h"

#include "Exception.h"
#include "plugin/MidiAssignments.h"
#include "widgets/sliders/ISlider.h"
#include "widgets/sliders/Slider.h"

namespace Norvak::JuceNorvakLib::DeclarativeUI {

namespace {
constexpr int kLabelHeight = 15;
constexpr float kLabelFontHeight = 10.0f;
} // namespace

// The controller text under the widget: black, 10 pixels high, no clicks. A plain
// component, so that nothing that walks a widget's XML children takes it for one.
class MidiAssignable::Label : public juce::Component {
public:
    Label()
    {
        setName(kLabelName);
        setColour(juce::Label::textColourId, juce::Colours::black);
        setInterceptsMouseClicks(false, false);
    }
    void SetLabelText(const juce::String& t)
    {
        shown = t;
        repaint();
    }
    const juce::String& LabelText() const { return shown; }
    void paint(juce::Graphics& g) override
    {
        if (shown.isEmpty())
            return;
        g.setColour(findColour(juce::Label::textColourId));
        g.setFont(juce::Font(kLabelFontHeight));
        g.drawText(shown, getLocalBounds(), juce::Justification::centred, false);
    }

private:
    juce::String shown;
};

// The tint over the widget (for views that do not tint their own shapes) and the
// frame of the selected parameter.
class MidiAssignable::Tint : public juce::Component {
public:
    explicit Tint(MidiAssignable& facet) : facet(facet)
    {
        setName("MidiLearnTint");
        setInterceptsMouseClicks(false, false);
        setAlwaysOnTop(true);
    }
    void paint(juce::Graphics& g) override
    {
        // Hooking comes first because it sets slider, which the next test reads. On the paint that
        // sets the probes the widget has already drawn itself without them, so it is asked to
        // paint again.
        if (facet.EnsureHooked() && facet.owner)
            facet.owner->repaint();
        if (facet.PaintMidiLearnOverlay(g) && !facet.slider)
            g.fillAll();
    }

private:
    MidiAssignable& facet;
};

MidiAssignable::MidiAssignable() = default;

MidiAssignable::~MidiAssignable()
{
    // owner is still set only if the widget outlives the facet; componentBeingDeleted clears it in
    // the other case.
    if (owner)
        owner->removeComponentListener(this);
}

void MidiAssignable::Init(WrapperLib::IMidiAssignmentManager* m, juce::Component* o, int32_t id, Traits t)
{
    if (!o)
        NORVAK_THROW("Cannot have a parent null");
    manager = m;
    owner = o;
    owner->addComponentListener(this);
    hooked = false;
    tint = std::make_unique<Tint>(*this);
    owner->addAndMakeVisible(*tint);
    // Comes last: SetParam counts the parameter as assignable only once owner and manager are set,
    // and it adds the label to owner.
    SetParam(id, t);
}

bool MidiAssignable::EnsureHooked()
{
    // Not while the widget is being built: its dynamic type is not settled then.
    if (hooked || !owner)
        return false;
    // Set before the casts, so a widget that is no slider view is examined once and not at each
    // paint.
    hooked = true;
    auto* s = dynamic_cast<ISlider*>(owner);
    // The legacy knobs and faders tint their own shapes too.
    slider = s != nullptr || dynamic_cast<Slider*>(owner) != nullptr;
    if (!s)
        return false;
    // Looks the facet up by parameter id at call time, so one probe serves all the bindings of the
    // slider. The probes are filled only when empty, so the first facet to get here sets them for
    // the others.
    auto facetOf = [s](int id) -> const MidiAssignable* {
        IParameterController* c = s->GetParameterController(id);
        return c ? c->GetMidiAssignable() : nullptr;
    };
    if (!s->learnColourProbe)
        s->learnColourProbe = [facetOf](int id) {
            const MidiAssignable* f = facetOf(id);
            return f ? f->GetMidiLearnColour() : juce::Colours::transparentWhite;
        };
    if (!s->assignmentModeProbe)
        s->assignmentModeProbe = [facetOf](int id) {
            const MidiAssignable* f = facetOf(id);
            return f && f->IsInAssignmentMode();
        };
    return true;
}

void MidiAssignable::SetParam(int32_t id, Traits t)
{
    paramId = id;
    traits = t;
    traits.assignable = t.assignable && owner && manager;
    // An existing label is kept for the new parameter and merely hidden when that one is not
    // assignable; a new one is created hidden and laid out before its text is read.
    if (label) {
        label->setVisible(false);
        UpdateMidiCCLabel();
    } else if (traits.assignable) {
        label = std::make_unique<Label>();
        owner->addChildComponent(*label);
        Layout();
        UpdateMidiCCLabel();
    }
    if (label)
        label->setVisible(traits.assignable && midiLearnOn);
    // Selection and mapping target belonged to the previous parameter, while mode flags such as
    // midiLearnOn carry over.
    mappingTarget = false;
    selected = false;
    Repaint();
}

void MidiAssignable::UpdateMidiCCLabel()
{
    if (!traits.assignable || !manager) {
        controller = channel = -1;
        if (label)
            label->SetLabelText({});
        return;
    }
    manager->GetMidiCCAssignedToParam(paramId, controller, channel);
    // Channels count from 0 inside and from 1 on screen: controller 7 on channel 0 reads "7[1]". A
    // controller of -1 leaves the text empty.
    if (label)
        label->SetLabelText(controller == -1 ? juce::String()
                                             : juce::String(controller) + "[" + juce::String(channel + 1) + "]");
    Repaint();
}

void MidiAssignable::SetMidiLearnOn(bool on)
{
    if (!traits.assignable)
        return;
    midiLearnOn = on;
    if (on)
        UpdateMidiCCLabel();
    if (label)
        label->setVisible(on);
    Repaint();
}

void MidiAssignable::SetSelected(bool on)
{
    selected = on;
    Repaint();
}

void MidiAssignable::SetMappingSourceSelected(bool on)
{
    mappingSourceSelected = on;
    Repaint();
}

void MidiAssignable::SetMapAssignModeOn(bool on)
{
    mapAssignModeOn = on;
    Repaint();
}

void MidiAssignable::SetMacroAssignOn(bool on)
{
    macroAssignOn = on;
    Repaint();
}

void MidiAssignable::SetMappingTarget(bool on)
{
    mappingTarget = on;
    Repaint();
}

bool MidiAssignable::OwnerEnabled() const
{
    return owner && owner->isEnabled();
}

bool MidiAssignable::IsInAssignmentMode() const
{
    return menuOpen || (manager && (midiLearnOn || mapAssignModeOn || macroAssignOn));
}

juce::Colour MidiAssignable::GetMidiLearnColour() const
{
    juce::Colour colour = juce::Colours::transparentWhite;
    if (!manager || !(midiLearnOn || mapAssignModeOn || macroAssignOn) || !OwnerEnabled())
        return colour;
    if (traits.mappable && mapAssignModeOn)
        colour = juce::Colour(selected ? kSelectedColour : kMappableColour).withAlpha(0.5f);
    else if (traits.automatable && (mapAssignModeOn || macroAssignOn) && mappingSourceSelected)
        colour = juce::Colour(mappingTarget ? kSelectedColour : kAutomatableColour).withAlpha(0.5f);
    // Tested last so that MIDI learn wins over a mapping tint: with both modes on, an assignable
    // parameter without a controller is blue violet whatever selected says.
    if (traits.assignable && midiLearnOn)
        colour = juce::Colour(controller == -1 ? kUnassignedColour : kSelectedColour).withAlpha(0.5f);
    return colour;
}

bool MidiAssignable::PaintMidiLearnOverlay(juce::Graphics& g) const
{
    if (!manager || !(midiLearnOn || mapAssignModeOn || macroAssignOn) || !OwnerEnabled())
        return false;
    if (selected) {
        g.setColour(juce::Colours::black);
        g.drawRect(1, 1, owner->getWidth() - 2, owner->getHeight() - 2, 2);
    }
    g.setColour(GetMidiLearnColour());
    return true;
}

juce::Component* MidiAssignable::GetLabel() const
{
    return label.get();
}

juce::String MidiAssignable::GetLabelText() const
{
    return label ? label->LabelText() : juce::String();
}

void MidiAssignable::Layout()
{
    if (!owner)
        return;
    if (tint)
        tint->setBounds(owner->getLocalBounds());
    if (label)
        label->setBounds(0, owner->getHeight() - kLabelHeight, owner->getWidth(), kLabelHeight);
}

void MidiAssignable::Repaint()
{
    if (tint)
        tint->repaint();
    if (owner)
        owner->repaint();
}

void MidiAssignable::componentMovedOrResized(juce::Component&, bool, bool resized)
{
    if (resized)
        Layout();
}

void MidiAssignable::componentBeingDeleted(juce::Component& c)
{
    // The widget goes first when it owns the binding: its children go with it.
    if (&c != owner)
        return;
    // The smart pointers still own label and tint, so these are only detached here. Clearing owner
    // afterwards keeps the destructor and Layout off the dead widget.
    owner->removeComponentListener(this);
    if (label)
        owner->removeChildComponent(label.get());
    if (tint)
        owner->removeChildComponent(tint.get());
    owner = nullptr;
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
