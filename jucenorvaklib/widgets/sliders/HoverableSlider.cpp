/*
 * Builds a slider with two image strips from an XML node and paints currentFrame from whichever
 * strip imageAttribute names. Create loads both strips, sizes the component from them and gives up
 * ownership with release() as its last step, so an exception on the way frees the slider. The
 * mouse handlers switch imageAttribute, PaintSmartComponent reads it to pick the strip and the
 * scale, and hitTest limits the points that count as the slider.
 */
#include "widgets/sliders/HoverableSlider.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "widgets/frame/Tooltip.h"

#include "Exception.h"
#include "NumberText.h"
#include "SubstituteConstants.h"

#include <cmath>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string HoverableSlider::ELEMENT = "hoverable_knob";
const std::string HoverableSlider::HOVER_IMAGE = "hover-image";

namespace {
constexpr const char* kSource = "widgets/HoverableSlider";
}

HoverableSlider* HoverableSlider::Create(const XmlNode* node, const std::string& title, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    ParametersAttributes record = ReadParameters(node, title, context);
    SliderSettings settings;
    ReadSettings(node, context, settings);
    auto slider = std::make_unique<HoverableSlider>(title, settings, context.generator, record.paramIds);
    // Frames count from 1. A load that reports success but leaves frame 1 invalid is tried once
    // more, and the second result is the one returned.
    const auto load = [&](const std::string& key, const std::string& path) {
        bool ok = slider->SetImageStrip(key, path, settings.imageNb);
        if (ok && settings.imageNb >= 1 && !slider->GetImageStrip(key, 1).isValid())
            ok = slider->SetImageStrip(key, path, settings.imageNb);
        return ok;
    };
    if (!load(IMAGE, settings.image))
        throw CException("Can't find image strip " + settings.image + " for slider " + title, kSource, __LINE__);
    const XmlAttribute* hover = FindAttribute(HOVER_IMAGE, node, style);
    if (!hover)
        throw CException("Attribute (hover-image) required not defined", kSource, __LINE__);
    // The result is not checked, unlike that of the normal strip: without a valid hover frame the
    // normal one is painted unscaled.
    load(HOVER_IMAGE, SubstituteConstants(AttributeText(hover), context.stringConstants));
    if (const XmlAttribute* radius = FindAttribute("hit-radius", node, style)) {
        float r = 0.0f;
        // Text that does not parse, zero, a negative or an infinite number leaves hitRadius at 1.
        if (ParseLeadingNumber(SubstituteConstants(AttributeText(radius), context.stringConstants), r) && r > 0.0f && std::isfinite(r))
            slider->hitRadius = r;
    }
    const int normalWidth = slider->GetImageStrip(IMAGE, 1).getWidth();
    const int hoverWidth = slider->GetImageStrip(HOVER_IMAGE, 1).getWidth();
    slider->ResizeToImage(normalWidth > hoverWidth ? IMAGE : HOVER_IMAGE);
    SetViewControlledAttributes(node, title, context, record, *slider, false);
    if (context.paramTooltipManager && record.paramTooltip)
        context.paramTooltipManager->RecordComponent(slider.get(), slider.get());
    return slider.release();
}

void HoverableSlider::mouseEnter(const juce::MouseEvent&) { imageAttribute = HOVER_IMAGE; }

void HoverableSlider::mouseExit(const juce::MouseEvent&) { imageAttribute = IMAGE; }

bool HoverableSlider::hitTest(int x, int y)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const float r = w / 2.0f;
    const float dx = static_cast<float>(x) - w / 2.0f, dy = static_cast<float>(y) - h / 2.0f;
    // hitRadius multiplies the square, so at width 100 a value of 0.25 gives 2500 * 0.25 = 625, a
    // circle of 25 pixels, not 12.5. A point exactly on the edge is outside.
    if (dx * dx + dy * dy >= r * r * hitRadius)
        return false;
    return Slider::hitTest(x, y);
}

void HoverableSlider::PaintSmartComponent(juce::Graphics& g)
{
    const juce::Image frame = GetImageStrip(imageAttribute, currentFrame);
    if (!frame.isValid())
        return;
    const int w = getWidth(), h = getHeight();
    juce::Rectangle<int> area(0, 0, w, h);
    if (imageAttribute == IMAGE) {
        const juce::Image hover = GetImageStrip(HOVER_IMAGE, currentFrame);
        if (hover.isValid() && hover.getWidth() > 0) {
            // A 60 pixel frame with an 80 pixel hover frame gives k = 0.75; in an 80 by 80
            // component it is drawn 60 by 60 at offset 10, 10.
            const float k = static_cast<float>(frame.getWidth()) / static_cast<float>(hover.getWidth());
            area = {static_cast<int>(static_cast<float>(w) * (1.0f - k) / 2.0f),
                static_cast<int>(static_cast<float>(h) * (1.0f - k) / 2.0f), static_cast<int>(static_cast<float>(w) * k),
                static_cast<int>(static_cast<float>(h) * k)};
        }
    }
    // With mask true, drawImage fills the frame's alpha shape with the current brush instead of
    // copying its pixels, so overlays tint only the knob.
    const auto draw = [&](bool mask) {
        g.drawImage(frame, area.getX(), area.getY(), area.getWidth(), area.getHeight(), 0, 0, frame.getWidth(),
            frame.getHeight(), mask);
    };
    g.setOpacity(1.0f);
    draw(false);
    if (PaintLearnOverlay(g))
        draw(true);
    g.setColour(juce::Colour(foregroundColour));
    draw(true);
}

} // namespace Norvak::JuceNorvakLib
