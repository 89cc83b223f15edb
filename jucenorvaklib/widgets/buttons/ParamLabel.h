// The value of a parameter as an integer of a range, then a blank and a unit:
// int((max - min) * value + min) + " " + unit. XML: "param-label" with "unit",
// "min-val" and "max-val" (both required). Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <string>

namespace Norvak::JuceNorvakLib {

class ParamLabel : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT;

    struct LabelAttributes {
        std::string unit;
        int min = 0;
        int max = 0;
    };

    ParamLabel(const std::string& title, const LabelAttributes& attributes,
        DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId);

    static ParamLabel* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    static LabelAttributes GetParamLabelAttributes(const DeclarativeUI::XmlNode* element,
        DeclarativeUI::UIBuilderContext& context);

    void UpdateViewFromModel(int32_t paramId) override;

private:
    int32_t mParamId;
    std::string mUnit;
    int mMin;
    int mMax;
};

} // namespace Norvak::JuceNorvakLib
