// The MIDI assignment dialog: a speech bubble beside the widget whose parameter is
// being learnt. It names the parameter and the controller assigned to it, removes
// the assignment, sets its range and its relative flag, and follows every
// assignment change ("ParamIdMidiAssignmentChanged"). It closes with its quit
// button (which also ends MIDI learn mode) or when learn mode is switched off.
// Never modal: it is a hidden child of the editor's root until shown; an OpenGL
// view draws it as a cached texture.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/OpenGLRenderedSmartComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdint>
#include <memory>

namespace Norvak::WrapperLib {
class IMidiAssignmentManager;
}

namespace Norvak::JuceNorvakLib {

class ParamMidiAssignDialog : public DeclarativeUI::OpenGLRenderedSmartComponent,
                              public DeclarativeUI::IViewControlled,
                              private juce::Button::Listener,
                              private juce::Slider::Listener {
public:
    static constexpr const char* kName = "Midi_Assignment_Dialog";
    static constexpr int kWidth = 310, kHeight = 120;
    // The room the dialog keeps from the widget on each axis.
    static constexpr int kRoomX = 330, kRoomY = 140;

    ParamMidiAssignDialog(WrapperLib::IMidiAssignmentManager* manager,
        DeclarativeUI::IParameterControllerGenerator* generator);
    ~ParamMidiAssignDialog() override;

    // The editor's dialog, a child of the editor's root: found among the children
    // of `widget` and its ancestors. Null when there is none.
    static ParamMidiAssignDialog* FindAbove(juce::Component& widget);

    // Shows the assignment of `paramId` beside `widget` (when it and its parent
    // are enabled).
    void ShowFor(int32_t paramId, juce::Component* widget);
    void RefreshAssignment();
    void PlaceNextToComponent(juce::Component* widget);

    void UpdateViewFromModel(int32_t paramId) override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void ResizeChildren() override;
    void resized() override;

    int32_t GetParamId() const { return paramId; }
    bool IsPlacedLeft() const { return placedLeft; }
    bool IsPlacedAbove() const { return placedAbove; }

    // The children, for tests and the look-and-feel.
    juce::Label title, learning, paramLabel, status, assignment, minLabel, maxLabel;
    juce::TextButton quit, unassign;
    juce::ToggleButton relative;
    juce::Slider minSlider, maxSlider;

private:
    void buttonClicked(juce::Button* button) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void Close();
    juce::Path Outline() const;
    juce::Path Header() const;

    WrapperLib::IMidiAssignmentManager* manager;
    juce::Component body;
    std::unique_ptr<juce::BubbleMessageComponent> bubble;
    int32_t paramId = -1;
    int32_t controller = -1;
    int32_t channel = -1;
    bool placedLeft = true;
    bool placedAbove = true;
};

} // namespace Norvak::JuceNorvakLib
