/*
 * Draws a quadratic response curve over two arrows and lets the mouse move its start, control and
 * end handles, each backed by parameters. A press picks the nearest handle and opens an edit on
 * its parameters, drags write through the same path, and the release closes the edit. Written
 * values are read back from the controllers into the cached levels, which hit testing and painting
 * use. Px and Py map curve units to pixels for painting, while ToCurve does the reverse for the
 * mouse.
 */
#include "widgets/curves/ModulationCurve.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/AColour.h"
#include "widgets/frame/Tooltip.h"

#include "Exception.h"

#include <algorithm>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string ModulationCurve::ELEMENT = "modulation-curve";

ModulationCurve* ModulationCurve::Create(const rapidxml::xml_node<char>* node, const std::string& name,
    UIBuilderContext& context)
{
    const ParametersAttributes record = GetParametersAttributes(node, name, context);
    const std::vector<int32_t> ids = record.IdsOrParam();
    // The widget reads all four positions: a shorter list would leave reads unbound.
    if (ids.size() < kParamCount)
        throw CException("modulation-curve " + name + " needs 4 parameters, " + std::to_string(ids.size()) + " given",
            "Norvak::JuceNorvakLib::ModulationCurve::Create", __LINE__);
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    // Held by a unique_ptr until the end, so an exception while the colours are read frees the
    // widget; release then hands ownership to the caller. The id count has to be checked before
    // this line, because the constructor already reads all four controllers.
    auto curve = std::make_unique<ModulationCurve>(name, context.generator, ids);
    const auto colour = [&](const char* attribute) -> Argb {
        const XmlAttribute* a = FindAttribute(attribute, node, style);
        // A missing colour becomes fully transparent black, so that part of the drawing stays
        // invisible.
        return a ? GetColourFromAttribute(a, context.stringConstants) : 0x00000000u;
    };
    curve->lineColour = colour("line-color");
    curve->arrowColour = colour("arrow-color");
    curve->backgroundColour = colour("background-color");
    if (context.paramTooltipManager && record.paramTooltip)
        context.paramTooltipManager->RecordComponent(curve.get(), curve.get());
    return curve.release();
}

ModulationCurve::ModulationCurve(const std::string& name, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& ids)
    : SmartComponent(name), IViewControlled(generator, ids, this), paramIds(ids)
{
    clickOnMouseDown = true;
    for (int k = 1; k <= 3; ++k)
        UpdatePoint(k);
    repaint();
}

void ModulationCurve::UpdatePoint(int k)
{
    if (k == 1)
        startLevel = At(0)->GetValueNormalized();
    else if (k == 2) {
        controlX = At(1)->GetValueNormalized();
        controlY = At(2)->GetValueNormalized();
    } else if (k == 3)
        endLevel = At(3)->GetValueNormalized();
}

void ModulationCurve::UpdateViewFromModel(int32_t)
{
    // The id is ignored and all four values are reread, so the cached levels agree with each other
    // whichever parameter changed.
    for (int k = 1; k <= 3; ++k)
        UpdatePoint(k);
    repaint();
}

int ModulationCurve::Px(float x) const
{
    // The view is wider than the unit square, which leaves room around the end handles. With a
    // width of 221, x = 0 gives 0.055 / 1.1 * 220 = 11, so the start handle is drawn 11 pixels in.
    // Adding 0.5 before the cast rounds to the nearest pixel.
    return static_cast<int>((x - xMin) / xRange * static_cast<float>(getWidth() - 1) + 0.5f);
}

int ModulationCurve::Py(float y) const
{
    // Pixels grow downwards, hence the subtraction from yMax: with a height of 121, y = 1 lands on
    // pixel 10 and y = 0 on 110.
    return static_cast<int>((yMax - y) / yRange * static_cast<float>(getHeight() - 1) + 0.5f);
}

juce::Point<float> ModulationCurve::ToCurve(juce::Point<float> m) const
{
    // The floor of 1 avoids a division by zero while the component has no size.
    const float w = static_cast<float>(std::max(1, getWidth())), h = static_cast<float>(std::max(1, getHeight()));
    return {m.x / w * xRange + xMin, yMax - m.y / h * yRange};
}

int ModulationCurve::HitTestHandle(float x, float y) const
{
    const juce::Point<float> handles[] = {{0.0f, startLevel}, {controlX, controlY}, {1.0f, endLevel}};
    int best = -1;
    float bestDistance = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float dx = x - handles[i].x, dy = y - handles[i].y;
        const float d = dx * dx + dy * dy;
        if (best < 0 || d < bestDistance) {
            best = i + 1;
            bestDistance = d;
        }
    }
    // The limit is compared with a squared distance, so the reach is about 0.14 curve units. With
    // the start level at 0.5, a press at (0.1, 0.5) is 0.01 away squared and can take handle 1. On
    // a tie the lower number wins, because the comparison above is strict.
    return bestDistance > kHitDistance2 ? -1 : best;
}

std::vector<size_t> ModulationCurve::HandleParams(int handle) const
{
    // These are positions in paramIds, not parameter ids. The control handle spans two parameters,
    // so its gesture must begin and end on both.
    if (handle == 1)
        return {0};
    if (handle == 2)
        return {1, 2};
    if (handle == 3)
        return {3};
    return {};
}

void ModulationCurve::WriteHandle(float x, float y)
{
    if (selectedHandle == 1)
        At(0)->SetValueNormalized(std::clamp(y, 0.0f, 1.0f), false);
    else if (selectedHandle == 2) {
        At(1)->SetValueNormalized(std::clamp(x, 0.0f, 1.0f), false);
        At(2)->SetValueNormalized(std::clamp(y, 0.0f, 1.0f), false);
    } else if (selectedHandle == 3)
        At(3)->SetValueNormalized(std::clamp(y, 0.0f, 1.0f), false);
    // Reads the value back from the controller instead of keeping the mouse value, so the drawing
    // shows what the parameter really holds.
    UpdatePoint(selectedHandle);
    repaint();
}

void ModulationCurve::mouseDown(const juce::MouseEvent& e)
{
    if (isEnabled() && !(getParentComponent() && !getParentComponent()->isEnabled())) {
        const juce::Point<float> p = ToCurve(e.position);
        selectedHandle = HitTestHandle(p.x, p.y);
        if (selectedHandle > 0) {
            // The edit opens before the first write, so the jump to the pointer on the press
            // belongs to the same gesture as the drag.
            for (const size_t i : HandleParams(selectedHandle))
                At(i)->BeginEdit();
            // An end handle starts from its fixed x; WriteHandle ignores x for both ends, so only
            // the vertical movement counts.
            dragStartX = selectedHandle == 1 ? 0.0f : (selectedHandle == 3 ? 1.0f : p.x);
            dragStartY = p.y;
            pressX = p.x;
            pressY = p.y;
            // Values leave the widget inside 0..1 even where the view reaches beyond.
            WriteHandle(p.x, p.y);
        }
    }
    SmartComponent::mouseDown(e);
}

void ModulationCurve::mouseDrag(const juce::MouseEvent& e)
{
    if (selectedHandle > 0) {
        const juce::Point<float> p = ToCurve(e.position);
        WriteHandle(std::clamp(p.x - pressX + dragStartX, 0.0f, 1.0f), std::clamp(p.y - pressY + dragStartY, 0.0f, 1.0f));
    }
    SmartComponent::mouseDrag(e);
}

void ModulationCurve::mouseUp(const juce::MouseEvent& e)
{
    pressX = pressY = 0.0f;
    if (selectedHandle > 0) {
        for (const size_t i : HandleParams(selectedHandle))
            At(i)->EndEdit();
        // Clearing the selection stops later drags from writing outside an edit, and keeps EndEdit
        // from running twice for one press.
        selectedHandle = -1;
    }
    SmartComponent::mouseUp(e);
}

void ModulationCurve::PaintSmartComponent(juce::Graphics& g)
{
    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    g.setColour(juce::Colour(backgroundColour));
    g.fillRect(0.0f, 0.0f, W, H);
    const auto at = [&](float x, float y) {
        return juce::Point<float>(static_cast<float>(Px(x)), static_cast<float>(Py(y)));
    };
    g.setColour(juce::Colour(arrowColour));
    // Thickness and arrowhead scale with the height alone: at 200 pixels the shaft is 2 thick and
    // the head 8 wide and 16 long.
    g.drawArrow(juce::Line<float>(at(0, 0), at(0, 1)), H * 0.01f, H * 0.04f, H * 0.08f);
    g.drawArrow(juce::Line<float>(at(0, 0.5f), at(1, 0.5f)), H * 0.01f, H * 0.04f, H * 0.08f);
    g.setColour(juce::Colour(lineColour));
    const float s = H * 0.04f;
    for (const juce::Point<float> p : {at(0, startLevel), at(1, endLevel), at(controlX, controlY)})
        g.fillEllipse(p.x - s / 2.0f, p.y - s / 2.0f, s, s);
    juce::Path curve;
    curve.startNewSubPath(at(0, startLevel));
    // The curve is pulled towards the control point without generally touching it: with both ends
    // at 0 and the control at (0.5, 1), it peaks at y = 0.5.
    curve.quadraticTo(at(controlX, controlY), at(1, endLevel));
    g.strokePath(curve, juce::PathStrokeType(H * 0.01f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

} // namespace Norvak::JuceNorvakLib
