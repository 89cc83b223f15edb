// The MIDI-learn facet of one parameter binding: while MIDI learn (or a parameter
// mapping assignment) is on, the widget that shows the parameter is tinted by its
// state, a small "MidiCCLabel" under it names the controller assigned to it, and
// the selected one is framed.
//
// The parameter controller of the binding owns the facet and sets its flags when
// the reserved parameters change; the facet adds two children to the widget, the
// label and a tint layer that takes no clicks. Slider views tint their own shapes
// through their probes, the tint layer then only draws the frame. Message thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>

namespace Norvak::WrapperLib {
class IMidiAssignmentManager;
}

namespace Norvak::JuceNorvakLib::DeclarativeUI {

class MidiAssignable : private juce::ComponentListener {
public:
    // The tints, each drawn at half alpha.
    static constexpr uint32_t kMappableColour = 0xFF008000u; // green
    static constexpr uint32_t kSelectedColour = 0xFFFF0000u; // red
    static constexpr uint32_t kAutomatableColour = 0xFF008B8Bu; // dark cyan
    static constexpr uint32_t kUnassignedColour = 0xFF8A2BE2u; // blue violet
    static constexpr const char* kLabelName = "MidiCCLabel";

    struct Traits {
        bool assignable = false;
        bool mappable = false;
        bool automatable = false;
    };

    MidiAssignable();
    ~MidiAssignable() override;
    MidiAssignable(const MidiAssignable&) = delete;
    MidiAssignable& operator=(const MidiAssignable&) = delete;

    // Binds the facet to a widget; a null owner throws CException "Cannot have a
    // parent null". `assignable` counts only with a manager.
    void Init(WrapperLib::IMidiAssignmentManager* manager, juce::Component* owner, int32_t paramId, Traits traits);
    // Rebinds to another parameter (its traits); the label follows its assignment.
    void SetParam(int32_t paramId, Traits traits);
    // Reads the parameter's assignment from the manager into the label.
    void UpdateMidiCCLabel();

    void SetMidiLearnOn(bool on);
    void SetSelected(bool on);
    void SetMappingSourceSelected(bool on);
    void SetMapAssignModeOn(bool on);
    void SetMacroAssignOn(bool on);
    void SetMappingTarget(bool on);
    // While the widget's learn menu is up the widget does not edit its value.
    void SetMenuOpen(bool on) { menuOpen = on; }

    // Once the widget is built: a slider view's probes are pointed at the facets of
    // its bindings. True when they were set just now.
    bool EnsureHooked();
    // Whether a press on the widget selects the parameter instead of editing it.
    bool IsInAssignmentMode() const;
    // Transparent white when the widget is not tinted.
    juce::Colour GetMidiLearnColour() const;
    // False when nothing is to be drawn; else draws the selection frame and leaves
    // the tint as the current colour for the caller to fill with.
    bool PaintMidiLearnOverlay(juce::Graphics& g) const;

    bool IsAssignable() const { return traits.assignable; }
    bool IsMappable() const { return traits.mappable; }
    bool IsAutomatable() const { return traits.automatable; }
    bool IsMidiLearnOn() const { return midiLearnOn; }
    bool IsSelected() const { return selected; }
    bool IsMapAssignModeOn() const { return mapAssignModeOn; }
    bool IsMacroAssignOn() const { return macroAssignOn; }
    int32_t GetController() const { return controller; }
    int32_t GetChannel() const { return channel; }
    int32_t GetParamId() const { return paramId; }
    juce::Component* GetOwner() const { return owner; }
    // Null until the parameter is found assignable.
    juce::Component* GetLabel() const;
    juce::String GetLabelText() const;

private:
    class Label;
    class Tint;

    void componentMovedOrResized(juce::Component& c, bool moved, bool resized) override;
    void componentBeingDeleted(juce::Component& c) override;
    void Layout();
    void Repaint();
    bool OwnerEnabled() const;

    Traits traits;
    bool mappingSourceSelected = false;
    bool mappingTarget = false;
    WrapperLib::IMidiAssignmentManager* manager = nullptr;
    juce::Component* owner = nullptr;
    bool selected = false;
    bool midiLearnOn = false;
    bool mapAssignModeOn = false;
    bool macroAssignOn = false;
    bool menuOpen = false;
    std::unique_ptr<Label> label;
    std::unique_ptr<Tint> tint;
    int32_t controller = -1;
    int32_t channel = -1;
    int32_t paramId = -1;
    bool slider = false;
    bool hooked = false;
};

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
