// The value text of whichever of its parameters changed last (or that parameter's
// position in its list), with the signal "ParamChanged" (int) telling which one
// when it changes. XML: "paramtext" with the parameter list, "display-idx" and
// "precision" (default 4; a negative one takes the parameter mapping's own display
// precision). Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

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
    int GetCurrentIndex() const { return mCurrentIndex; }

private:
    std::vector<int32_t> mParamIds;
    int mCurrentIndex = 0;
    bool mDisplayIndex;
    int mPrecision;
    DeclarativeUI::SignalInt mParamChanged;
};

} // namespace Norvak::JuceNorvakLib
