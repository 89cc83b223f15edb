// A Button bound to a parameter: pressing it writes its on or off value
// (normalised) into the parameter, and every parameter change sets its state. For
// trigger parameters that the processor sets and resets, "automatic-reset-ms" lets
// the lit button fade out and switch off instead of going dark at once.
//
// XML: "buttoncontrolled" and "icon-buttoncontrolled", with the Button attributes,
// the parameter attributes and "invert", "automatic-reset-ms", "state-on-value" or
// "state-on-discrete-value", "state-off-value" or "state-off-discrete-value",
// "midi-only". Message thread only.
#pragma once

#include "Button.h"
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/ParameterAttributes.h"

#include <juce_events/juce_events.h>

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class ButtonControlled;

// The fade of a trigger button whose parameter went off: ceil(reset time / 10)
// steps of at most 10 ms each, the opacity falling linearly from the start level;
// below half the button goes off at full opacity.
class ButtonTimerReset : public juce::Timer {
public:
    explicit ButtonTimerReset(ButtonControlled& owner) : mOwner(owner) {}
    ~ButtonTimerReset() override { stopTimer(); }

    void Start();
    void timerCallback() override;

    void SetResetTime(int ms) { mResetTimeMs = ms; }
    int GetResetTime() const { return mResetTimeMs; }
    int GetStepsLeft() const { return mStepsLeft; }

private:
    int TotalSteps() const;

    ButtonControlled& mOwner;
    int mResetTimeMs = 0;
    int mStepsLeft = 0;
    float mStartLevel = 0.0f;
};

class ButtonControlled : public Button, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT, ELEMENT_ICON;

    ButtonControlled(const std::string& title, bool isToggle, DeclarativeUI::IParameterControllerGenerator* generator,
        int32_t paramId);
    ButtonControlled(const std::string& title, bool isToggle, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds);
    ~ButtonControlled() override;

    // The creator of "buttoncontrolled" and "icon-buttoncontrolled".
    static ButtonControlled* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    // The Button, icon and parameter-bound attributes of a built button; subclasses
    // built from their own elements call it after construction.
    void SetupFromXML(const DeclarativeUI::XmlNode* element, const std::string& title,
        const Button::ToggleAttributes& toggle, const DeclarativeUI::ParametersAttributes& parameters,
        DeclarativeUI::UIBuilderContext& context);
    void SetButtonControlledAttributes(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    void SetToggleState(bool state) override;
    void UpdateParamFromState();
    void UpdateViewFromModel(int32_t paramId) override;
    void UpdateAfterChildrenLoading() override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;

    float GetStateOnValue() const { return mStateOnValue; }
    float GetStateOffValue() const { return mStateOffValue; }
    bool IsInverted() const { return mInvert; }
    bool IsMidiOnly() const { return mMidiOnly; }
    ButtonTimerReset& GetTimerReset() { return mTimerReset; }

protected:
    bool mInvert = false;
    float mStateOnValue = 1.0f;
    float mStateOffValue = 0.0f;
    bool mMidiOnly = false;
    ButtonTimerReset mTimerReset;
    bool mPressTaken = false;
    // Whether the controller takes this press for MIDI learn (or its menu), which then
    // switches nothing; remembered for the release.
    bool TakePressForLearn(const juce::MouseEvent& event);

private:
    float ReadStateValue(const DeclarativeUI::XmlNode* element, const DeclarativeUI::XmlNode* style,
        const std::string& title, bool on, float defaultValue, DeclarativeUI::UIBuilderContext& context);
};

} // namespace Norvak::JuceNorvakLib
