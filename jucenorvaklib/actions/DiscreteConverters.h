// Two actions that turn a discrete index into a typed value from a table written in
// the GUI file and emit it. "discrete_signal_converter" converts the index it gets on
// its slot "Convert"; "discrete_param_converter" converts the step of one discrete
// parameter whenever it changes, and offers slots that set the parameter to a step.
//
// Table rows are "child" elements; the "type" decides which of their attributes are
// read and which signal is emitted: "string" -> "StringChanged", "color" ->
// "ColorChanged" (a hexadecimal colour text), "int" -> "IntChanged", "string_int" ->
// "StringIntChanged".
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/Signals.h"
#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <string>
#include <utility>
#include <vector>

namespace Norvak::JuceNorvakLib {

enum DiscreteConverterType : int32_t { eString = 0,
    eColor = 1,
    eInt = 2,
    eStringInt = 3 };

struct DiscreteItem {
    std::string text;
    std::string colour;
    int32_t value = 0;
};

class DiscreteSignalConverter : public DeclarativeUI::Signals,
                                public DeclarativeUI::Slots,
                                public DeclarativeUI::ISmartComponentListener {
public:
    static const std::string SLOT_CONVERT;

    // The type and rows of a converter element; the element name is used in messages.
    static std::pair<DiscreteConverterType, std::vector<DiscreteItem>> GetTypeAndChildrenInfo(
        DeclarativeUI::XmlNode* node, DeclarativeUI::UIBuilder& builder);
    static DiscreteSignalConverter* Create(DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilder& builder);

    DiscreteSignalConverter(const std::string& name, DiscreteConverterType type, std::vector<DiscreteItem> items);

    void onSmartComponentClicked(DeclarativeUI::SmartComponent*, const juce::MouseEvent&) override {}

    std::string GetSignalName() const;
    // Emits the typed signal of row `index`; an index outside the table does nothing.
    void Convert(int index);
    // Connects the typed signal to `slotName` of `slots`.
    bool ConnectTo(DeclarativeUI::Slots* slots, const std::string& slotName);

    DiscreteConverterType GetType() const { return mType; }
    const std::vector<DiscreteItem>& GetItems() const { return mItems; }

protected:
    DiscreteConverterType mType;
    std::vector<DiscreteItem> mItems;

private:
    DeclarativeUI::SignalStringInt stringIntChanged;
    DeclarativeUI::SignalString stringChanged;
    DeclarativeUI::SignalString colorChanged;
    DeclarativeUI::SignalInt intChanged;
};

class DiscreteParamConverter : public DeclarativeUI::IViewControlled, public DiscreteSignalConverter {
public:
    static DiscreteParamConverter* Create(DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilder& builder);

    DiscreteParamConverter(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        int32_t paramId, DiscreteConverterType type, std::vector<DiscreteItem> items);

    void UpdateViewFromModel(int32_t paramId) override;
    void InitAfterAllGUILoaded() override;
    // Converts the parameter's current step.
    void ConvertAndSignalParam();
    // Sets the parameter to step k: k / (n - 1), with notification.
    void SetParamStep(int k);

    bool mSignalOnParamChanged = true;
};

} // namespace Norvak::JuceNorvakLib
