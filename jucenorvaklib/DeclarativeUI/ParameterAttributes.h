// The parameter attributes of a parameter-bound element: "param" (a name or a
// decimal id), "multi-param" with "param-idx-min"/"param-idx-max" (a name pattern
// instantiated once per PARAM_IDX), "multiple_params" children and arrays of
// "params", plus "internal", "param-tooltip", "param-tooltip-name" and
// "macro-param-id". Names become ids through the context's resolver.
#pragma once

#include "IViewControlled.h"
#include "UIBuilderContext.h"
#include "UIBuilderUtils.h"

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

struct ParametersAttributes {
    static const std::string PARAM, PARAMS, MULTI_PARAM, PARAM_IDX_MIN, PARAM_IDX_MAX, PARAM_MIN, PARAM_MAX, PARAM_IDX,
        MULTIPLE_PARAMS, INTERNAL, PARAM_TOOLTIP, PARAM_TOOLTIP_NAME, MACRO_PARAM_ID;

    std::string name;
    int32_t paramId = -1;
    std::vector<int32_t> paramIds;
    std::vector<std::string> paramNames;
    bool internal = false;
    bool paramTooltip = true;

    // The ids of the parameter list, or the single parameter's when there is no list.
    std::vector<int32_t> IdsOrParam() const { return paramIds.empty() ? std::vector<int32_t>{paramId} : paramIds; }
};

ParametersAttributes GetParameterAttribute(const XmlNode* element, const std::string& componentName,
    const XmlAttribute* attribute, UIBuilderContext& context);
ParametersAttributes GetParametersAttributes(const XmlNode* element, const std::string& componentName,
    UIBuilderContext& context);
void SetViewControlledAttributes(const XmlNode* element, const std::string& componentName, UIBuilderContext& context,
    const ParametersAttributes& record, IViewControlled& view, bool rebind);
int FindParamName(const ParametersAttributes& record, const std::string& name);
// The element children of `node` other than its "multiple_params" lists, in order.
std::vector<XmlNode*> ChildElementsBesideParams(const XmlNode* node);

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
