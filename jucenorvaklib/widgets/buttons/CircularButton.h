// A momentary button that steps a discrete parameter through its values: each
// click moves it "step" values on (back for a negative step), wrapping at the ends.
// It shows its pressed image only while held, never the parameter's value.
// XML: "circularbutton" with the parameter attributes, the Button image
// attributes, "istrigonmousedown", "text-color-active" and "step" (default 1).
// Message thread only.
#pragma once

#include "Button.h"
#include "DeclarativeUI/IViewControlled.h"

#include <string>

namespace Norvak::JuceNorvakLib {

class CircularButton : public Button, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT;

    CircularButton(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId,
        int step);

    static CircularButton* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    // Moves the parameter `step` values on, with wrap-around; a parameter without
    // discrete values is left alone (logged).
    void StepValue();
    int GetStep() const { return mStep; }

    void UpdateViewFromModel(int32_t) override {}
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;

private:
    int mStep;
    bool mPressTaken = false; // MIDI learn, a mapping or the learn menu took the press
};

} // namespace Norvak::JuceNorvakLib
