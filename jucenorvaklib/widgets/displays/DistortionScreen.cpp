/*
 * Plots tanh(u * drive) over four background panels, with the drive looked up from one parameter.
 * A change arrives in UpdateViewFromModel, which stores the normalised value and asks for a
 * repaint; painting then runs Drive and Curve afresh. ResizeChildren sets the gap, which serves
 * both as the width of the cross and as the thickness of the stroke.
 */
#include "widgets/displays/DistortionScreen.h"

#include "DeclarativeUI/OpenGLRenderHelper.h"
#include "DeclarativeUI/ParameterAttributes.h"

#include <cmath>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string DistortionScreen::ELEMENT = "distortion-screen";

DistortionScreen* DistortionScreen::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    return std::make_unique<DistortionScreen>(title, context.generator, parameters.paramId).release();
}

DistortionScreen::DistortionScreen(const std::string& title, IParameterControllerGenerator* generator, int32_t id)
    : SmartComponent(title), IViewControlled(generator, id, this), paramId(id)
{
    setInterceptsMouseClicks(false, false);
    // Loads the parameter's present value, so the first paint does not start from the default 0.
    UpdateViewFromModel(paramId);
}

// Without a render helper the gap keeps its last value, 3 at the start.
void DistortionScreen::ResizeChildren()
{
    if (const OpenGLRenderHelper* helper = GetOpenGLRenderHelper())
        gap = 3.0f * helper->GetDrawingRatio();
}

void DistortionScreen::UpdateViewFromModel(int32_t)
{
    value = GetParameterController(paramId)->GetValueNormalized();
    repaint();
}

float DistortionScreen::Drive(float v)
{
    if (v >= 1.0f)
        return kDrives[10];
    // The negated test also catches NaN, which must not reach the cast to an index below.
    if (!(v >= 0.0f))
        return kDrives[0];
    // v = 0.25 gives e = 2 and f = 0.5, halfway between 1.5 and 1.8: 1.65. With v below 1, e + 1
    // stays inside the table.
    const int e = static_cast<int>(v * 10.0f);
    const float f = v * 10.0f - static_cast<float>(e);
    return (1.0f - f) * kDrives[static_cast<size_t>(e)] + f * kDrives[static_cast<size_t>(e) + 1];
}

juce::Path DistortionScreen::Curve(int w, int h, float gap, float drive)
{
    juce::Path path;
    const float span = static_cast<float>(h - static_cast<int>(gap));
    for (int i = 0; i < w; ++i) {
        // u falls from +1 at the left because y grows downwards: the curve starts near the bottom
        // and rises to the right.
        const float u = 1.0f - 2.0f * static_cast<float>(i) / static_cast<float>(w);
        const float py = (std::tanh(u * drive) + 1.0f) * span * 0.5f + gap;
        if (i == 0)
            path.startNewSubPath(0.0f, py);
        else
            path.lineTo(static_cast<float>(i), py);
    }
    return path;
}

void DistortionScreen::PaintSmartComponent(juce::Graphics& g)
{
    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    // With W = 203 and gap = 3 each panel is 100 wide and the right pair starts at 103.
    const float pw = (W - gap) / 2.0f, ph = (H - gap) / 2.0f, farX = W / 2.0f + gap / 2.0f, farY = H / 2.0f + gap / 2.0f;
    g.setColour(juce::Colour(backgroundColour));
    g.fillRect(0.0f, 0.0f, pw, ph);
    g.fillRect(farX, 0.0f, pw, ph);
    g.fillRect(farX, farY, pw, ph);
    g.fillRect(0.0f, farY, pw, ph);
    const juce::Path curve = Curve(getWidth(), getHeight(), gap, Drive(value));
    if (curve.isEmpty())
        return;
    juce::Path outline;
    juce::PathStrokeType(gap, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
        .createStrokedPath(outline, curve, {}, g.getInternalContext().getPhysicalPixelScaleFactor());
    g.setColour(juce::Colour(foregroundColour));
    g.fillPath(outline);
}

} // namespace Norvak::JuceNorvakLib
