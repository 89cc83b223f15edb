// The value text of whichever of its parameters changed last (or that parameter's
// position in its list), with the signal "ParamChanged" (int) telling which one
// when it changes. XML: "paramtext" with the parameter list, "display-idx" and
// "precision" (default 4; a negative one takes the parameter mapping's own display
// precision). A double click on the text of a single continuous parameter opens a
// field over it: Return sets the number typed (in the parameter's unit, which may
// follow it) as one host gesture; Escape, a click elsewhere or a text that is no
// number leaves the value. Disabled, or when the click goes to an assignment mode
// (MIDI learn), no field opens. Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "widgets/text/ValueField.h"

#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class ParamTextDisplay : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT, SIGNAL_PARAM_CHANGED;

    ParamTextDisplay(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds, bool displayIndex, int precision);

    static ParamTextDisplay* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    void UpdateViewFromModel(int32_t paramId) override;
    void OnParamIdChanging(int) override { mHeldGesture.Close(); }
    int GetCurrentIndex() const { return mCurrentIndex; }
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void resized() override;
    // The open value field, or null.
    juce::TextEditor* GetValueField() const { return mField.get(); }
    // Sets the parameter to the number at the start of `typed` (clamped to its
    // range) inside a gesture held open a while after it; false, and nothing
    // written, when it holds none.
    bool EnterValue(const std::string& typed);

private:
    void CloseField();

    std::vector<int32_t> mParamIds;
    int mCurrentIndex = 0;
    bool mDisplayIndex;
    int mPrecision;
    DeclarativeUI::SignalInt mParamChanged;
    // The gesture of a typed value, held open a while after it.
    HeldGesture mHeldGesture;
    std::unique_ptr<ValueField> mField;
};

} // namespace Norvak::JuceNorvakLib
