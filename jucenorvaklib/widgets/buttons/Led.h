// A lamp whose brightness is its parameter's normalised value: the "image" drawn at
// that opacity, or without an image two concentric ellipses, the inner one in
// "fg-color" at that alpha over the outer one in "bg-color". Nothing is painted
// before the first value arrives. XML: "led". Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <string>

namespace Norvak::JuceNorvakLib {

class Led : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT, IMAGE;

    Led(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId);

    static Led* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    void PaintSmartComponent(juce::Graphics& g) override;
    void UpdateViewFromModel(int32_t paramId) override;

    bool HasValue() const { return mValueReceived; }

private:
    bool mValueReceived = false;
};

} // namespace Norvak::JuceNorvakLib
