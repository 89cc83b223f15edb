/*
 * Draws a wireframe box whose extent and fill opacity follow two normalized parameter values. The
 * constructor takes a first reading, so the values are set before anything is painted. Later model
 * updates run the same reading, which stores both values and asks for a repaint. The paint
 * rebuilds the box from the current widget size, so a resize needs no extra work here.
 */
#include "widgets/displays/ReverbScreen.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "widgets/frame/Tooltip.h"

#include "Exception.h"

#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string ReverbScreen::ELEMENT = "reverb-screen";

ReverbScreen* ReverbScreen::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    Argb colour = 0xFF808080u;
    if (const XmlAttribute* a = FindAttribute("color", element, GetPredefinedStyleNode(element, context)))
        colour = GetColourFromAttribute(a, context.stringConstants);
    // The unique_ptr frees the screen if one of the calls below throws; on release the caller
    // takes ownership.
    auto screen = std::make_unique<ReverbScreen>(title, context.generator, parameters.IdsOrParam(), colour);
    SetViewControlledAttributes(element, title, context, parameters, *screen, false);
    if (context.paramTooltipManager && parameters.paramTooltip)
        context.paramTooltipManager->RecordComponent(screen.get(), screen.get());
    return screen.release();
}

ReverbScreen::ReverbScreen(const std::string& title, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& ids, Argb colour_)
    : SmartComponent(title), IViewControlled(generator, ids, this), colour(colour_), paramIds(ids)
{
    // Must come before ReadValues, which indexes ids 0 and 1. Further ids are accepted and passed
    // to IViewControlled, but not read here.
    if (paramIds.size() < 2)
        throw CException(ELEMENT + " " + title + ": two parameters needed (size, amount), " + std::to_string(paramIds.size()) + " given",
            "Norvak::JuceNorvakLib::ReverbScreen::ReverbScreen", __LINE__);
    clickOnMouseDown = true;
    ReadValues();
}

void ReverbScreen::ReadValues()
{
    size = GetParameterController(paramIds[0])->GetValueNormalized();
    amount = GetParameterController(paramIds[1])->GetValueNormalized();
    repaint();
}

void ReverbScreen::UpdateViewFromModel(int32_t) { ReadValues(); }

juce::Path ReverbScreen::Box(int w, int h, float size)
{
    // A 100 x 100 widget at size 0 gives s = 0.5, F = C = 50, g = d = 5 and v = e = 25. The front
    // face is then 45 x 45 at (25, 30) and the back face 40 x 40 at (34, 25), both inside the
    // centred 50 x 50 square.
    const float s = (size + 1.0f) * 0.5f;
    const int F = static_cast<int>(static_cast<float>(w) * s), C = static_cast<int>(static_cast<float>(h) * s);
    const int g = static_cast<int>(static_cast<float>(F) * 0.1f), d = static_cast<int>(static_cast<float>(C) * 0.1f);
    const int v = (w - F) / 2, e = (h - C) / 2;
    const juce::Rectangle<float> front(static_cast<float>(v), static_cast<float>(e + d), static_cast<float>(F - g),
        static_cast<float>(C - d));
    const int u = static_cast<int>(static_cast<float>(F - g) * 0.100000024f + static_cast<float>(g + v));
    const juce::Rectangle<float> back(static_cast<float>(u), static_cast<float>(e),
        static_cast<float>(static_cast<int>(static_cast<float>(F - g) * 0.9f)),
        static_cast<float>(static_cast<int>(static_cast<float>(C - d) * 0.9f)));
    juce::Path path;
    path.addRectangle(front);
    path.addRectangle(back);
    // The joining edges are added as quads 0.5 thick, so they have an area to fill as well as an
    // outline to stroke.
    path.addLineSegment({front.getTopLeft(), back.getTopLeft()}, 0.5f);
    path.addLineSegment({front.getTopRight(), back.getTopRight()}, 0.5f);
    path.addLineSegment({front.getBottomLeft(), back.getBottomLeft()}, 0.5f);
    path.addLineSegment({front.getBottomRight(), back.getBottomRight()}, 0.5f);
    return path;
}

void ReverbScreen::PaintSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintSmartComponent(g);
    const juce::Path box = Box(getWidth(), getHeight(), size);
    if (g.getClipBounds().isEmpty() || box.isEmpty())
        return;
    g.setColour(juce::Colour(colour).withAlpha(amount * 0.5f));
    g.fillPath(box);
    g.setColour(juce::Colour(colour));
    g.strokePath(box, juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

} // namespace Norvak::JuceNorvakLib
