// An on/off ButtonControlled that can be a modulation destination. Parameters, in
// order: the on/off value, the Mod Amount (2 values) and optionally a feedback
// parameter (4 values: Off, Not Assigned Off, Assigned On, On). While a modulation
// source is assigned, clicks toggle the Mod Amount instead of the on/off value and
// the button is painted in "mod-color" while the amount is on; while the feedback
// says "assigned" and nothing modulates it, the button is disabled and shows
// "img-assigned-on" / "img-assigned-off". XML: "modbutton". Signal:
// "HasModulation" (int). Message thread only.
#pragma once

#include "ButtonControlled.h"
#include "widgets/ModulationManagerDest.h"

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class ModulableButton : public ButtonControlled, public ModulationManagerDest {
public:
    static const std::string ELEMENT, IMG_ASSIGNED_ON, IMG_ASSIGNED_OFF;
    static constexpr Argb kDefaultModColour = 0xFFE88723u;

    ModulableButton(const std::string& title, bool isToggle, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds);

    static ModulableButton* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    // Modulation manager side: the Mod Amount is binding 1; an amount of 0 means none.
    int GetModulationAmountIdx() override { return 1; }
    float GetZeroModulationValue() override { return 0.0f; }
    void SetModulationActive(bool active) override;

    void ToggleModAmount();
    bool IsModulated() const { return mIsModulated; }
    int GetFeedbackIndex() const { return mFeedbackIndex; }

    void UpdateViewFromModel(int32_t paramId) override;
    std::string GetTooltipText() override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void PaintSmartComponent(juce::Graphics& g) override;

private:
    int32_t ModAmountId() const { return GetParamIdFromIdx(1); }
    float ModAmount();
    void UpdateEnablement();

    bool mIsModulated = false;
    bool mHasFeedbackParam = false;
    Argb mModColour = kDefaultModColour;
    DeclarativeUI::SignalInt mHasModulation;
    int mFeedbackIndex = 0;
};

} // namespace Norvak::JuceNorvakLib
