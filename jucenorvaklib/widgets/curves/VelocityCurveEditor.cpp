/*
 * Turns a point list into parameter values and back, and paints a fading line for each note
 * reported by the model. Model changes arrive through UpdateViewFromModel, which picks one of
 * three branches by parameter id: note, curve pair or point count. Mouse edits go the other way:
 * the point list changes first, then SendCurveToParams writes out the count and the pairs. The two
 * directions share the base editor's points and the curve area, so values are always converted
 * against the area's current size. Markers live in two arrays indexed by note, which the timer
 * counts down and painting reads.
 */
#include "widgets/curves/VelocityCurveEditor.h"

#include "DeclarativeUI/ParameterAttributes.h"

#include "Exception.h"

#include <algorithm>
#include <cmath>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string VelocityCurveEditor::ELEMENT = "velocitycurveeditor";

namespace {
constexpr const char* kCreator = "Norvak::JuceNorvakLib::VelocityCurveEditor::VelocityCurveEditor";
}

VelocityCurveEditor* VelocityCurveEditor::Create(const rapidxml::xml_node<char>* node, const std::string& name,
    UIBuilderContext& context)
{
    const ParametersAttributes record = GetParametersAttributes(node, name, context);
    return new VelocityCurveEditor(name, context.generator, record.IdsOrParam(), BasicCurveSettings::Read(node));
}

// The list must hold the 128 notes, the count and at least the two pairs of the two
// points the editor always has; a shorter list would leave reads without a binding.
const std::vector<int32_t>& VelocityCurveEditor::Checked(const std::string& name, const std::vector<int32_t>& ids)
{
    // 128 notes, one count and two pairs make 133. This test must come before the parity test,
    // whose unsigned subtraction would wrap on a shorter list.
    const size_t needed = kNotes + 1 + 4;
    if (ids.size() < needed)
        throw CException("Velocity curve editor " + name + " - needs 128 note parameters, a point count and at least two X/Y pairs (" +
                std::to_string(needed) + " parameters), " + std::to_string(ids.size()) + " given",
            kCreator, __LINE__);
    // What follows the count must split into X/Y pairs: 135 ids leave 6, so three points, while
    // 134 leave 5 and throw.
    if ((ids.size() - kNotes - 1) % 2 != 0)
        throw CException("Velocity curve editor - Wrong number of curve parameters", kCreator, __LINE__);
    return ids;
}

// Checked runs while the bases are being initialised, so a bad list throws before the body slices
// it. With 139 ids, ten remain after the notes and the count, and maxPoints becomes 5.
VelocityCurveEditor::VelocityCurveEditor(const std::string& name, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& ids, const BasicCurveSettings& settings)
    : BasicCurveEditor(name, settings), IViewControlled(generator, Checked(name, ids), this)
{
    noteParamIds.assign(ids.begin(), ids.begin() + kNotes);
    pointCountParamId = ids[kNotes];
    curveParamIds.assign(ids.begin() + kNotes + 1, ids.end());
    maxPoints = static_cast<unsigned>(curveParamIds.size() / 2);
}

VelocityCurveEditor::~VelocityCurveEditor()
{
    // The callback works on the marker arrays, so the timer must stop before they are destroyed.
    stopTimer();
}

void VelocityCurveEditor::UpdateAfterChildrenLoading()
{
    BasicCurveEditor::UpdateAfterChildrenLoading();
    // The count goes first because it creates the points; a pair whose point does not exist yet is
    // ignored.
    UpdateViewFromModel(pointCountParamId);
    for (const int32_t id : curveParamIds)
        UpdateViewFromModel(id);
}

void VelocityCurveEditor::UpdateViewFromModel(int32_t paramId)
{
    if (const auto note = std::find(noteParamIds.begin(), noteParamIds.end(), paramId); note != noteParamIds.end()) {
        const float v = GetParameterController(paramId)->GetValueNormalized();
        // A value of zero starts no marker and leaves a running one to fade. The negated test also
        // rejects NaN.
        if (!(v > 0.0f && v <= 1.0f))
            return;
        const size_t k = static_cast<size_t>(note - noteParamIds.begin());
        markerTicks[k] = kMarkerLife;
        markerValues[k] = v;
        startTimer(kMarkerMs);
        return;
    }
    if (const auto curve = std::find(curveParamIds.begin(), curveParamIds.end(), paramId); curve != curveParamIds.end()) {
        // X and Y of a point share one index: positions 4 and 5 both give point 2. Either id
        // therefore reads both values of the pair.
        const size_t i = static_cast<size_t>(curve - curveParamIds.begin()) / 2;
        if (i >= points.size())
            return;
        float x = GetParameterController(curveParamIds[2 * i])->GetValueNormalized();
        const float y = GetParameterController(curveParamIds[2 * i + 1])->GetValueNormalized();
        // The first and last points stay on the left and right edges whatever X their parameters
        // hold, so the curve spans the full width.
        if (i == 0)
            x = 0.0f;
        else if (i + 1 == points.size())
            x = 1.0f;
        // Y is flipped because pixels grow downwards. In a 200 by 100 area at (10, 10), the values
        // 0.5 and 0.75 give the pixel (110, 35).
        const juce::Rectangle<int> area = CurveArea();
        const juce::Point<int> target(area.getX() + static_cast<int>(static_cast<float>(area.getWidth()) * x),
            area.getY() + static_cast<int>(static_cast<float>(area.getHeight()) * (1.0f - y)));
        // A point already in place needs no rebuild. This also absorbs the second update of a
        // pair, since the first one has read both values.
        if (points[i]->GetCentre() == target)
            return;
        points[i]->SetPosition(target.x, target.y);
        RebuildCurve();
        return;
    }
    if (paramId == pointCountParamId) {
        // Never more points than there are pairs to hold them.
        const int n = std::min(GetParameterController(paramId)->GetDiscreteIndex(), static_cast<int>(maxPoints));
        if (n == static_cast<int>(points.size()) || n < 2)
            return;
        // The reset supplies the two end points, so a count of 5 adds three more. Those start at a
        // placeholder position, and the pair branch above moves them once their values are
        // reported.
        ResetPoints();
        for (int i = 0; i < n - 2; ++i)
            AddPoint(1, 1);
        RebuildCurve();
    }
}

void VelocityCurveEditor::SendCurveToParams()
{
    // The count is sent as a share of the capacity: 4 points out of 16 go out as 0.25. It is sent
    // even when the area is empty, as it needs no pixel size.
    SetValueNormalized(pointCountParamId,
        maxPoints == 0 ? 0.0f : static_cast<float>(points.size()) / static_cast<float>(maxPoints), false);
    const juce::Rectangle<int> area = CurveArea();
    const float w = static_cast<float>(area.getWidth()), h = static_cast<float>(area.getHeight());
    // An area without width or height would mean dividing by zero below, so the pairs keep their
    // old values.
    if (w <= 0.0f || h <= 0.0f)
        return;
    for (size_t i = 0; i < points.size() && 2 * i + 1 < curveParamIds.size(); ++i) {
        const juce::Point<int> c = points[i]->GetCentre() - area.getPosition();
        // Both axes snap to 127 steps. In an area 254 pixels wide, a point at 100 becomes step 50,
        // or about 0.394.
        const float x = std::round(static_cast<float>(c.x) / w * 127.0f) / 127.0f;
        const float y = std::round((1.0f - static_cast<float>(c.y) / h) * 127.0f) / 127.0f;
        SetValueNormalized(curveParamIds[2 * i], x, false);
        SetValueNormalized(curveParamIds[2 * i + 1], y, false);
    }
}

void VelocityCurveEditor::mouseDown(const juce::MouseEvent& e)
{
    // The base acts on the click first, so the values sent include whatever it did to the points.
    BasicCurveEditor::mouseDown(e);
    if (e.mods.isLeftButtonDown())
        SendCurveToParams();
}

void VelocityCurveEditor::PointDragged(DraggablePoint*, int index, const juce::Point<int>& position, const juce::MouseEvent&)
{
    if (static_cast<size_t>(index) <= points.size()) {
        MovePoint(index, position.x, position.y);
        RebuildCurve();
    }
    SendCurveToParams();
}

void VelocityCurveEditor::PointPressed(DraggablePoint*, int index, const juce::Point<int>&, const juce::MouseEvent& event)
{
    // Only a right press deletes a point; other presses leave the curve untouched, and moving is
    // handled by PointDragged.
    if (!event.mods.isRightButtonDown())
        return;
    if (static_cast<size_t>(index) < points.size()) {
        RemovePoint(index);
        RebuildCurve();
    }
    SendCurveToParams();
}

void VelocityCurveEditor::FadeMarkers()
{
    int sum = 0;
    for (int& ticks : markerTicks) {
        if (ticks <= kMarkerLife && ticks > 0)
            --ticks;
        sum += ticks;
    }
    // The timer stops once no marker is left. The repaint still follows on that last tick, as it
    // is what erases the final line.
    if (sum == 0)
        stopTimer();
    repaint();
}

int VelocityCurveEditor::MarkerX(int note) const
{
    const juce::Rectangle<int> area = CurveArea();
    return area.getX() + static_cast<int>(static_cast<float>(area.getWidth()) * markerValues[static_cast<size_t>(note)]);
}

// Needs at least two points, which painting checks beforehand. The loop stops at the last segment,
// so j + 1 remains a valid index even for an x at the right edge.
float VelocityCurveEditor::CurveYAt(int x) const
{
    size_t j = 0;
    while (j + 2 < points.size() && x >= Centre(j + 1).x)
        ++j;
    const juce::Point<int> a = Centre(j), b = Centre(j + 1);
    // Two points in the same column would divide by zero, so the left one's height is used.
    if (b.x == a.x)
        return static_cast<float>(a.y);
    // Linear interpolation: between (0, 100) and (50, 0), x = 25 gives 100 + 0.5 * -100 = 50.
    return static_cast<float>(a.y) +
        static_cast<float>(x - a.x) / static_cast<float>(b.x - a.x) * static_cast<float>(b.y - a.y);
}

void VelocityCurveEditor::PaintSmartComponent(juce::Graphics& g)
{
    BasicCurveEditor::PaintSmartComponent(g);
    if (points.size() < 2)
        return;
    // This is the y of the area's bottom edge, not a height; each line runs from the curve down to
    // it.
    const float h = static_cast<float>(CurveArea().getBottom());
    for (int k = 0; k < kNotes; ++k) {
        const int ticks = markerTicks[static_cast<size_t>(k)];
        if (ticks <= 0)
            continue;
        // A fresh marker of 20 ticks is opaque, one of 10 ticks is half transparent.
        g.setColour(juce::Colour(0xFFD3D3D3u).withAlpha(static_cast<float>(ticks) * 0.05f));
        const int x = MarkerX(k);
        const float y = CurveYAt(x);
        if (y < h)
            g.fillRect(juce::Rectangle<float>(static_cast<float>(x), y, 1.0f, h - y));
    }
}

} // namespace Norvak::JuceNorvakLib
