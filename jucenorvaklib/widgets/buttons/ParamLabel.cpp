/*
 * Shows a parameter as text: Create reads the unit and the range from XML, the constructor formats
 * the current value at once, and later model updates format it again by the same method.
 */
#include "ParamLabel.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "Exception.h"
#include "widgets/frame/Tooltip.h"

#include <cstdlib>
#include <memory>

namespace Norvak::JuceNorvakLib {

const std::string ParamLabel::ELEMENT = "param-label";

ParamLabel::ParamLabel(const std::string& title, const LabelAttributes& attributes,
    DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId)
    : SmartComponent(title), IViewControlled(generator, paramId, this), mParamId(paramId), mUnit(attributes.unit),
      mMin(attributes.min), mMax(attributes.max)
{
    // Fills the text before the first model change. The unit and range members are already
    // initialised here, and a virtual call made in a constructor runs this class's own version.
    UpdateViewFromModel(paramId);
}

ParamLabel::LabelAttributes ParamLabel::GetParamLabelAttributes(const DeclarativeUI::XmlNode* element,
    DeclarativeUI::UIBuilderContext& context)
{
    using namespace DeclarativeUI;
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    LabelAttributes record;
    record.unit = GetStringAttribute("unit", element, style, {}, context);
    // Looks the attribute up in the element together with its predefined style, and throws if
    // neither supplies it, since a missing bound has no usable default.
    const auto required = [&](const std::string& name) {
        const XmlAttribute* attribute = FindAttribute(name, element, style);
        if (!attribute)
            throw CException("Attribute (" + name + ") required not defined", NORVAK_SOURCE_FILE, __LINE__);
        return ReadIntAttribute(attribute);
    };
    record.min = required("min-val");
    record.max = required("max-val");
    return record;
}

ParamLabel* ParamLabel::Create(const DeclarativeUI::XmlNode* element, const std::string& title,
    DeclarativeUI::UIBuilderContext& context)
{
    const auto parameters = DeclarativeUI::GetParametersAttributes(element, title, context);
    auto label = std::make_unique<ParamLabel>(title, GetParamLabelAttributes(element, context), context.generator,
        parameters.paramId);
    if (context.paramTooltipManager && parameters.paramTooltip)
        context.paramTooltipManager->RecordComponent(label.get(), label.get());
    return label.release();
}

void ParamLabel::UpdateViewFromModel(int32_t)
{
    const double value = GetParameterController(-1)->GetValueNormalized();
    // The cast drops the fraction instead of rounding: with a range of 0 to 10, 0.99 shows 9 and
    // 10 appears only at 1.0. Below zero it moves towards zero, so -24.5 shows -24.
    const int shown = static_cast<int>((mMax - mMin) * value + mMin);
    SetText(std::to_string(shown) + " " + mUnit);
    repaint();
}

} // namespace Norvak::JuceNorvakLib
