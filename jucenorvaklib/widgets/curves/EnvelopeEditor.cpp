/*
 * Shows eleven normalised parameters as an envelope line and writes them back when a handle is
 * dragged. The parameters are copied into stage times and levels, the times are summed into x
 * positions, and painting maps these envelope units to pixels while mouse input takes the way
 * back. A press picks a handle and opens its edit gestures, drags write values relative to the
 * press, and the release closes the gestures; selectedPoint links the three steps and is -1
 * between them.
 */
#include "widgets/curves/EnvelopeEditor.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/AColour.h"
#include "Skin/ALookAndFeel.h"
#include "widgets/frame/Tooltip.h"

#include "Exception.h"
#include "xml_tools.h"

#include <algorithm>
#include <cmath>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string EnvelopeEditor::ELEMENT = "envelopeeditor";

EnvelopeEditor* EnvelopeEditor::Create(const rapidxml::xml_node<char>* node, const std::string& name, UIBuilderContext& context)
{
    const ParametersAttributes record = GetParametersAttributes(node, name, context);
    const std::vector<int32_t> ids = record.IdsOrParam();
    // The editor reads all eleven positions: a shorter list would leave reads unbound.
    if (ids.size() < kParamCount)
        throw CException("envelopeeditor " + name + " needs 11 parameters, " + std::to_string(ids.size()) + " given",
            "Norvak::JuceNorvakLib::EnvelopeEditor::Create", __LINE__);
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    // Held by a unique_ptr until the end, so an exception from a malformed attribute frees the
    // editor; release then hands it to the caller.
    auto editor = std::make_unique<EnvelopeEditor>(name, context.generator, ids);
    if (const XmlAttribute* locked = FindAttribute("y5-locked", node, style))
        editor->y5Locked = xml_tools::GetAttributeBool(locked, name);
    if (const XmlAttribute* c = FindAttribute("line-color", node, style))
        editor->lineColour = GetColourFromAttribute(c, context.stringConstants);
    editor->precisionNormal = GetIntAttribute("mouse-precision", node, style, -1, context);
    editor->precisionFine = GetIntAttribute("mouse-precision-finetune", node, style, -5, context);
    editor->precision = editor->precisionNormal;
    if (context.paramTooltipManager && record.paramTooltip)
        context.paramTooltipManager->RecordComponent(editor.get(), editor.get());
    return editor.release();
}

EnvelopeEditor::EnvelopeEditor(const std::string& name, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& ids)
    : SmartComponent(name), IViewControlled(generator, ids, this), paramIds(ids)
{
    clickOnMouseDown = true;
    for (int k = 1; k <= 5; ++k)
        UpdatePoint(k);
    repaint();
}

void EnvelopeEditor::Recompute()
{
    points[0] = 0.0f;
    points[2] = time1;
    points[4] = points[2] + time2;
    points[6] = points[4] + time3;
    points[8] = points[6] + sustainWidth;
    points[9] = points[8] + time4;
}

// Reloads the parameters of one handle, then recomputes all x positions, since a changed time
// shifts every later point. Other values of k reload nothing.
void EnvelopeEditor::UpdatePoint(int k)
{
    switch (k) {
    case 1:
        points[1] = Value(0);
        break;
    case 2:
        time1 = Value(1);
        points[3] = Value(2);
        break;
    case 3:
        time2 = Value(3);
        points[5] = Value(4);
        break;
    case 4:
        time3 = Value(5);
        points[7] = Value(6);
        break;
    case 5:
        // The cast truncates, so a selector of 0.99 still counts as 0 and reads parameter 7; a
        // value of 1 reads parameter 9.
        time4Selector = static_cast<int>(Value(10));
        time4 = Value(time4Selector != 0 ? 9 : 7);
        points[10] = Value(8);
        break;
    default:
        break;
    }
    Recompute();
}

void EnvelopeEditor::UpdateViewFromModel(int32_t)
{
    // The id is ignored and all handles are reloaded, which keeps the view right whichever
    // parameter changed.
    for (int k = 1; k <= 5; ++k)
        UpdatePoint(k);
    repaint();
}

void EnvelopeEditor::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    pointSize = static_cast<int>(static_cast<float>(getHeight()) * 0.05f);
    for (int k = 1; k <= 5; ++k)
        UpdatePoint(k);
    repaint();
}

// Handle numbers and point numbers part after the third: 4 is P3 and 5 is P5. P4, the end of the
// sustain, has only an x and cannot be grabbed.
juce::Point<float> EnvelopeEditor::Handle(int k) const
{
    switch (k) {
    case 1:
        return {points[0], points[1]};
    case 2:
        return {points[2], points[3]};
    case 3:
        return {points[4], points[5]};
    case 4:
        return {points[6], points[7]};
    default:
        return {points[9], points[10]};
    }
}

// The first handle has no time because its x is fixed at 0. An unknown k gives -1 for the level as
// well, which callers use as an index unchecked, so they must first test that selectedPoint is
// positive.
std::pair<int, int> EnvelopeEditor::HandleParams(int k)
{
    switch (k) {
    case 1:
        return {-1, 0};
    case 2:
        return {1, 2};
    case 3:
        return {3, 4};
    case 4:
        return {5, 6};
    case 5:
        return {7, 8};
    default:
        return {-1, -1};
    }
}

// The range starts at -0.05, which leaves a margin for the first handle: in a width of 430, x = 0
// lands on pixel 5 and x = 4.2 on pixel 425. Adding 0.5 rounds to the nearest pixel.
int EnvelopeEditor::Px(float x) const
{
    return static_cast<int>((x - xMin) / xRange * static_cast<float>(getWidth() - 1) + 0.5f);
}

// Flips the axis, as pixels count downwards: in a height of 107, level 1 is on row 3 and level 0
// on row 103.
int EnvelopeEditor::Py(float y) const
{
    return static_cast<int>((yMax - y) / yRange * static_cast<float>(getHeight() - 1) + 0.5f);
}

// Undoes Px and Py to within about a pixel. The lower bound of 1 avoids a division by zero before
// the editor has a size.
juce::Point<float> EnvelopeEditor::ToEnvelope(juce::Point<float> m) const
{
    const float w = static_cast<float>(std::max(1, getWidth())), h = static_cast<float>(std::max(1, getHeight()));
    return {m.x / w * xRange + xMin, yMax - m.y / h * yRange};
}

// Distances are squared, so the limit of 0.01 means a radius of 0.1 envelope units, about 10
// pixels each way in an editor of 430 by 107. When two handles coincide the lower number wins,
// because only a strictly smaller distance replaces the best.
int EnvelopeEditor::HitTestHandle(float x, float y) const
{
    int best = -1;
    float bestDistance = 0.0f;
    for (int k = 1; k <= 5; ++k) {
        const juce::Point<float> p = Handle(k);
        const float d = (x - p.x) * (x - p.x) + (y - p.y) * (y - p.y);
        if (best < 0 || d < bestDistance) {
            best = k;
            bestDistance = d;
        }
    }
    return bestDistance > kHitDistance2 ? -1 : best;
}

void EnvelopeEditor::mouseDown(const juce::MouseEvent& e)
{
    if (isEnabled() && !(getParentComponent() && !getParentComponent()->isEnabled())) {
        const juce::Point<float> p = ToEnvelope(e.position);
        selectedPoint = HitTestHandle(p.x, p.y);
        if (selectedPoint > 0) {
            const auto [timeIndex, levelIndex] = HandleParams(selectedPoint);
            // Each BeginEdit here is matched by an EndEdit in mouseUp, which finds the same
            // parameters through selectedPoint.
            if (timeIndex >= 0)
                GetParameterController(paramIds[static_cast<size_t>(timeIndex)])->BeginEdit();
            GetParameterController(paramIds[static_cast<size_t>(levelIndex)])->BeginEdit();
            dragStartTime = timeIndex >= 0 ? Value(static_cast<size_t>(timeIndex)) : 0.0f;
            if (selectedPoint == 5)
                dragStartTime = time4;
            // Drags are computed from these press values, not from the last step, so clamping at a
            // limit loses no pointer travel.
            dragStartLevel = Value(static_cast<size_t>(levelIndex));
            dragStartX = p.x;
            dragStartY = p.y;
            // The divisor is chosen once per press; changing modifier keys during the drag has no
            // effect.
            precision = (e.mods.getRawFlags() & 0x22) != 0 ? precisionFine : precisionNormal;
            repaint();
        }
    }
    SmartComponent::mouseDown(e);
}

void EnvelopeEditor::mouseDrag(const juce::MouseEvent& e)
{
    if (selectedPoint > 0 && precision != 0) {
        const juce::Point<float> p = ToEnvelope(e.position);
        const float divisor = static_cast<float>(precision);
        // The subtraction makes a negative divisor follow the pointer. From a time of 0.3, a move
        // of 0.2 to the right gives 0.5 with -1 and 0.34 with -5.
        const float time = std::clamp(dragStartTime - (p.x - dragStartX) / divisor, 0.0f, 1.0f);
        float level = std::clamp(dragStartLevel - (p.y - dragStartY) / divisor, 0.0f, 1.0f);
        if (selectedPoint == 5 && y5Locked)
            level = dragStartLevel;
        const auto [timeIndex, levelIndex] = HandleParams(selectedPoint);
        if (timeIndex >= 0)
            GetParameterController(paramIds[static_cast<size_t>(timeIndex)])->SetValueNormalized(time, false);
        GetParameterController(paramIds[static_cast<size_t>(levelIndex)])->SetValueNormalized(level, false);
        // Reads the values back from the controllers, so the drawing shows what they now hold, and
        // moves the later points along.
        UpdatePoint(selectedPoint);
        repaint();
    }
    SmartComponent::mouseDrag(e);
}

void EnvelopeEditor::mouseUp(const juce::MouseEvent& e)
{
    dragStartX = dragStartY = 0.0f;
    // There is no enabled check here, so gestures opened by the press are closed even if the
    // editor was disabled during the drag.
    if (selectedPoint > 0) {
        const auto [timeIndex, levelIndex] = HandleParams(selectedPoint);
        if (timeIndex >= 0)
            GetParameterController(paramIds[static_cast<size_t>(timeIndex)])->EndEdit();
        GetParameterController(paramIds[static_cast<size_t>(levelIndex)])->EndEdit();
        selectedPoint = -1;
    }
    SmartComponent::mouseUp(e);
}

void EnvelopeEditor::PaintSmartComponent(juce::Graphics& g)
{
    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    const auto at = [&](float x, float y) {
        return juce::Point<float>(static_cast<float>(Px(x)), static_cast<float>(Py(y)));
    };
    const juce::Point<float> p0 = at(points[0], points[1]), p1 = at(points[2], points[3]), p2 = at(points[4], points[5]),
                             p3 = at(points[6], points[7]), p5 = at(points[9], points[10]);
    // The control point lies 30% across but 92% of the way to the end level, so the release
    // changes fast and then flattens. From (100, 20) to (200, 120) it is (130, 112).
    const juce::Point<float> control(p3.x + 0.3f * std::abs(p5.x - p3.x), p3.y + 0.92f * (p5.y - p3.y));
    juce::Path stroke;
    stroke.startNewSubPath(p0);
    stroke.lineTo(p1);
    stroke.lineTo(p2);
    stroke.lineTo(p3);
    stroke.quadraticTo(control, p5);
    juce::Path fill;
    // The fill follows the same line but is extended level to both side edges and down to the
    // bottom, so the margins around the first and last point are filled too.
    fill.startNewSubPath(0.0f, H);
    fill.lineTo(0.0f, p0.y);
    fill.lineTo(p0);
    fill.lineTo(p1);
    fill.lineTo(p2);
    fill.lineTo(p3);
    fill.quadraticTo(control, p5);
    fill.lineTo(W, p5.y);
    fill.lineTo(W, H);
    fill.closeSubPath();
    const juce::Colour c(lineColour);
    ALookAndFeel::GetInstance()->DrawGlowPath(g, stroke, H * 0.007f, H * 0.03f, c);
    g.setGradientFill(juce::ColourGradient(c.withAlpha(0.13f), 0.0f, 0.0f, c.withAlpha(0.0f), 0.0f, H, false));
    g.fillPath(fill);
    const int s = pointSize;
    // Handles are drawn last to lie over the line and the fill. P4 is left out, as the release
    // curve starts straight from P3.
    for (const juce::Point<float> p : {p0, p1, p2, p3, p5}) {
        const float cx = static_cast<float>(static_cast<int>(p.x) - s / 2), cy = static_cast<float>(static_cast<int>(p.y) - s / 2);
        g.setColour(c);
        g.drawEllipse(cx, cy, static_cast<float>(s), static_cast<float>(s), H * 0.005f);
        g.setColour(c.withAlpha(0.5f));
        g.fillEllipse(cx + 1.0f, cy + 1.0f, static_cast<float>(s - 2), static_cast<float>(s - 2));
    }
}

} // namespace Norvak::JuceNorvakLib
