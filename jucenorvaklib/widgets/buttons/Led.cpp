/*
 * Builds a lamp from an XML element and keeps no copy of its value: a model update just raises a
 * flag and asks for a repaint, and painting then reads the controller afresh and draws either the
 * image or two ellipses.
 */
#include "Led.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "Exception.h"

#include <algorithm>
#include <memory>

namespace Norvak::JuceNorvakLib {

const std::string Led::ELEMENT = "led";
const std::string Led::IMAGE = "image";

Led::Led(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId)
    : SmartComponent(title), IViewControlled(generator, paramId, this)
{
}

Led* Led::Create(const DeclarativeUI::XmlNode* element, const std::string& title,
    DeclarativeUI::UIBuilderContext& context)
{
    const auto parameters = DeclarativeUI::GetParametersAttributes(element, title, context);
    const std::string path = DeclarativeUI::GetStringAttribute(IMAGE, element, nullptr, {}, context);
    auto led = std::make_unique<Led>(title, context.generator, parameters.paramId);
    if (!path.empty() && !led->SetImage(IMAGE, path, true))
        throw CException("Can't find image " + path + " for Led " + title, "Norvak::JuceNorvakLib::Led::Create", __LINE__);
    // Up to this point the unique_ptr deletes the Led if the missing-image exception is thrown;
    // from here the caller holds a raw pointer.
    return led.release();
}

void Led::UpdateViewFromModel(int32_t)
{
    mValueReceived = true;
    repaint();
}

void Led::PaintSmartComponent(juce::Graphics& g)
{
    if (!mValueReceived)
        return;
    const float value = GetParameterController(-1)->GetValueNormalized();
    const juce::Rectangle<float> bounds = getLocalBounds().toFloat();
    if (juce::Image* image = GetImage(IMAGE)) {
        SmartComponent::PaintSmartComponent(g);
        juce::Graphics::ScopedSaveState state(g);
        g.setOpacity(std::min(value, 1.0f));
        g.drawImage(*image, bounds);
        return;
    }
    const float W = bounds.getWidth(), H = bounds.getHeight();
    g.setColour(juce::Colour(static_cast<juce::uint32>(backgroundColour)));
    g.fillEllipse(bounds);
    // The margin comes from the width but serves both axes: a 100 by 60 lamp gets 15 per side,
    // leaving an inner ellipse of 70 by 30.
    const float margin = 0.15f * W;
    // Cutting off values outside 0 to 1 keeps the cast within a byte; 0.5 gives 127 and 0.999
    // already gives 255.
    const int alpha = value <= 0.0f ? 0 : (value >= 1.0f ? 255 : static_cast<int>(value * 255.996f));
    g.setColour(juce::Colour(static_cast<juce::uint32>(foregroundColour)).withAlpha(static_cast<juce::uint8>(alpha)));
    g.fillEllipse(margin, margin, W - 2.0f * margin, H - 2.0f * margin);
}

} // namespace Norvak::JuceNorvakLib
