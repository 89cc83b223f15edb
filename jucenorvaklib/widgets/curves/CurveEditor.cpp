/*
 * Turns mouse drags into edits of a curve stored as float data in a parameter. A drag is mapped to
 * -1..1 coordinates, then to point indices, and either written straight into the parameter or held
 * in previewValues until mouseUp commits it. UpdateViewFromModel rebuilds the pixel paths that
 * painting uses and records undo entries, except while the drawing or undoing flag is set.
 * pointCount and halfSpan come from the base class once children are loaded, so index mapping and
 * path building depend on that having happened first.
 */
#include "widgets/curves/CurveEditor.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/AColour.h"
#include "Skin/ALookAndFeel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string CurveEditor::ELEMENT = "curve-editor";
const std::string CurveEditor::SLOT_SET_ACTIVE = "SetActive";
const std::string CurveEditor::SLOT_UNDO = "Undo";
const std::string CurveEditor::SLOT_REDO = "Redo";

CurveEditor* CurveEditor::Create(const rapidxml::xml_node<char>* node, const std::string& name, UIBuilderContext& context)
{
    const ParametersAttributes record = GetParametersAttributes(node, name, context);
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    const XmlAttribute* c = FindAttribute("color", node, style);
    // Without a "color" attribute on the node or its style, the curve is opaque white.
    const Argb colour = c ? GetColourFromAttribute(c, context.stringConstants) : 0xFFFFFFFFu;
    auto editor = std::make_unique<CurveEditor>(name, context.generator, record.IdsOrParam(), record.paramNames, colour);
    editor->glowSize = static_cast<float>(GetDoubleAttribute("glow-size", node, style, 1.0, context));
    editor->alphaValue = static_cast<float>(GetDoubleAttribute("alpha-value", node, style, 1.0, context));
    return editor.release();
}

CurveEditor::CurveEditor(const std::string& name, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& ids, const std::vector<std::string>& names, Argb colour_)
    : CurveSmallView(name, generator, ids, names, colour_)
{
    RegisterSlot<void(int)>(SLOT_SET_ACTIVE, [this](int t) { tool = t; });
    RegisterSlot<void()>(SLOT_UNDO, [this] { Undo(); });
    RegisterSlot<void()>(SLOT_REDO, [this] { Redo(); });
}

// Maps a pixel to -1..1 on both axes with y pointing up: in a view 200 wide, x = 150 gives 0.5,
// and the top edge gives y = 1. Positions outside the view are clamped, and a zero size counts as
// 1 so the division holds.
juce::Point<float> CurveEditor::Normalised(juce::Point<float> p) const
{
    const float w = static_cast<float>(std::max(1, getWidth())), h = static_cast<float>(std::max(1, getHeight()));
    return {std::clamp(2.0f * p.x / w - 1.0f, -1.0f, 1.0f), std::clamp(1.0f - 2.0f * p.y / h, -1.0f, 1.0f)};
}

// Inverse of the point spacing: -1 is index 0 and 1 is pointCount - 1. With 97 points halfSpan is
// 48, so x = 0.5 gives 72.
int CurveEditor::IndexOf(float x) const
{
    return static_cast<int>(std::round((x + 1.0f) * halfSpan));
}

namespace {

// The first `count` floats of `source` into `values` (which holds at least as many).
void CopyFloats(std::vector<float>& values, const void* source, size_t count)
{
    if (source && count > 0)
        std::memcpy(values.data(), source, count * 4);
}

} // namespace

// Returns a copy that has exactly pointCount values. Points the parameter does not supply stay 0,
// so callers can index up to pointCount - 1 whatever the data size.
std::vector<float> CurveEditor::ReadCurve()
{
    std::vector<float> values(static_cast<size_t>(std::max(0, pointCount)), 0.0f);
    const ParamData data = GetParameterController(curveParamId)->GetData();
    CopyFloats(values, data.data, std::min<size_t>(data.size / 4, values.size()));
    return values;
}

void CurveEditor::WriteCurve(const std::vector<float>& values, bool notify)
{
    SetDataToAll({values.data(), static_cast<uint32_t>(values.size() * 4)}, notify);
}

// Writes a straight line between two normalised points, both end indices included. The ends are
// swapped so that it runs left to right, and indices outside the curve are skipped.
void CurveEditor::LinearFill(std::vector<float>& values, float xa, float ya, float xb, float yb) const
{
    // A purely vertical move covers no index range and would make the slope below divide by zero.
    if (xa == xb)
        return;
    const bool leftFirst = xa < xb;
    const float xl = leftFirst ? xa : xb, yl = leftFirst ? ya : yb;
    const float xr = leftFirst ? xb : xa, yr = leftFirst ? yb : ya;
    // Height change per index, as halfSpan * (xr - xl) is the distance in points. With halfSpan
    // 48, going from (0, 0) to (0.5, 1) takes 24 steps of 1/24, filling indices 48 to 72.
    const float d = (yr - yl) / (halfSpan * (xr - xl));
    const int from = IndexOf(xl), to = IndexOf(xr);
    float y = yl;
    for (int i = from; i <= to; ++i, y += d)
        if (i >= 0 && static_cast<size_t>(i) < values.size())
            values[static_cast<size_t>(i)] = y;
}

void CurveEditor::mouseDown(const juce::MouseEvent& e)
{
    lastPoint = pressPoint = Normalised(e.position);
    // mouseUp parks the exponential tool at 7; a new press turns it back to 2 so that the next
    // drag is shaped again.
    if (tool == 7)
        tool = 2;
}

// Applies the current tool for pointer position c. Tools 0 and 6 edit the parameter at once, while
// 1 to 5 only fill previewValues over s..e. mouseDrag must have ordered the range first, so s <=
// e.
void CurveEditor::ApplyTool(juce::Point<float> c)
{
    const int n = pointCount;
    previewValues.resize(static_cast<size_t>(std::max(0, n)), 0.0f);
    const int s = std::clamp(IndexOf(rangeStart), 0, std::max(0, n - 1));
    const int e = std::clamp(IndexOf(rangeEnd), 0, std::max(0, n - 1));
    const auto preview = [&](int i) -> float& { return previewValues[static_cast<size_t>(i)]; };
    switch (tool) {
    case 0: {
        // An empty range makes mouseUp copy nothing from previewValues over the stroke that is
        // already in the parameter.
        rangeStart = rangeEnd = 0.0f;
        std::vector<float> curve = ReadCurve();
        LinearFill(curve, lastPoint.x, lastPoint.y, c.x, c.y);
        // Each drag event continues from where the previous one ended, so a quick stroke leaves no
        // gaps between events.
        lastPoint = c;
        WriteCurve(curve, false);
        // Keeps UpdateViewFromModel from recording every step: the whole stroke becomes one undo
        // entry at mouseUp.
        drawing = true;
        break;
    }
    case 1:
        previewActive = true;
        LinearFill(previewValues, rangeStart, rangeStartY, rangeEnd, rangeEndY);
        break;
    case 2:
        previewActive = true;
        // Rises from 0 at s to exactly c.y at e, steep at first: halfway along it is already at
        // about 0.62 * c.y. The e > s test also keeps the division by e - s from seeing zero.
        for (int i = s; i <= e && e > s; ++i)
            preview(i) = static_cast<float>((1.0 - std::exp(-static_cast<double>(i - s) / (e - s))) / (1.0 - std::exp(-1.0))) * c.y;
        break;
    case 3: {
        previewActive = true;
        // One full sine period over the range: with e - s = 48 the peak c.y falls at s + 12. A
        // negative c.y turns the wave over.
        double phi = 0.0;
        for (int i = s; i <= e && e > s; ++i, phi += 2.0 * M_PI / (e - s))
            preview(i) = static_cast<float>(std::sin(phi)) * c.y;
        break;
    }
    case 4: {
        previewActive = true;
        // The noise is added to the stored curve, not to the last preview, so it does not pile up
        // during a drag.
        const std::vector<float> curve = ReadCurve();
        for (int i = s; i <= e; ++i) {
            // The seed spans the int32 range, so the offset stays within about 0.215 * c.y either
            // way.
            preview(i) = curve[static_cast<size_t>(i)] + static_cast<float>(noiseSeed) * 1e-10f * c.y;
            // The step is computed unsigned because it relies on wrap-around, which would be
            // undefined on signed integers. The seed lives on between events, so each drag event
            // draws a new pattern.
            noiseSeed = static_cast<int32_t>(static_cast<uint32_t>(noiseSeed) * 196314165u + 907633515u);
        }
        break;
    }
    case 5:
        previewActive = true;
        // Low half first, then high: for s = 10 and e = 20, indices 10 to 14 get -c.y and 15 to 20
        // get c.y.
        for (int i = s; i <= e; ++i)
            preview(i) = static_cast<float>(i) >= static_cast<float>(s) + static_cast<float>(e - s) * 0.5f ? c.y : -c.y;
        break;
    case 6: {
        rangeStart = rangeEnd = 0.0f;
        std::vector<float> curve = ReadCurve();
        LinearFill(curve, lastPoint.x, 0.0f, c.x, 0.0f);
        lastPoint = c;
        WriteCurve(curve, false);
        break;
    }
    default:
        break;
    }
}

void CurveEditor::mouseDrag(const juce::MouseEvent& e)
{
    if (!drawingEnabled || !IsCurveParamDataValid())
        return;
    const juce::Point<float> c = Normalised(e.position);
    // Orders the two ends by x, moving each y along with its x, so a drag to the left gives the
    // same kind of range as one to the right.
    const bool pressFirst = pressPoint.x <= c.x;
    rangeStart = pressFirst ? pressPoint.x : c.x;
    rangeStartY = pressFirst ? pressPoint.y : c.y;
    rangeEnd = pressFirst ? c.x : pressPoint.x;
    rangeEndY = pressFirst ? c.y : pressPoint.y;
    ApplyTool(c);
    UpdateViewFromModel(curveParamId);
    repaint();
}

// Commits the previewed range, then clears the drag state and records one undo entry. The copy has
// to come before the range is reset, since s and e are taken from it.
void CurveEditor::mouseUp(const juce::MouseEvent&)
{
    if (!drawingEnabled || !IsCurveParamDataValid())
        return;
    std::vector<float> curve = ReadCurve();
    // A release without a drag may find this vector shorter than the curve.
    previewValues.resize(curve.size(), 0.0f);
    const int last = static_cast<int>(curve.size()) - 1;
    const int s = std::clamp(IndexOf(rangeStart), 0, std::max(0, last));
    const int e = std::clamp(IndexOf(rangeEnd), 0, std::max(0, last));
    // Starts at s + 1, matching RebuildPaths, where the stored curve is drawn up to s. An empty
    // range (s == e) therefore changes nothing.
    for (int i = s + 1; i <= e; ++i)
        curve[static_cast<size_t>(i)] = previewValues[static_cast<size_t>(i)];
    if (tool == 2)
        tool = 7;
    rangeStart = rangeEnd = rangeStartY = rangeEndY = 0.0f;
    pressPoint = {};
    previewActive = false;
    WriteCurve(curve, false);
    // Recorded while drawing is still set; the update below then finds the same curve at the back
    // of the history and adds no second entry.
    RecordUndoState();
    drawing = false;
    UpdateViewFromModel(curveParamId);
}

void CurveEditor::Push(std::deque<std::vector<float>>& states, std::vector<float> state)
{
    states.push_back(std::move(state));
    // Every model change (automation too) lands here: only the latest curves are kept.
    while (states.size() > kHistory)
        states.pop_front();
}

// Appends the current curve unless it equals the newest entry, so repeated view updates without a
// change cost no history.
void CurveEditor::RecordUndoState()
{
    if (!IsCurveParamDataValid())
        return;
    std::vector<float> copy = ReadCurve();
    if (!undoStates.empty() && undoStates.back() == copy)
        return;
    Push(undoStates, copy);
    redoStates.clear();
    Push(redoStates, std::move(copy));
}

// The newest entry stands for the current curve, so stepping back needs at least two: the newest
// moves to redoStates and the one before it is written to the parameter.
void CurveEditor::Undo()
{
    if (undoStates.size() < 2 || curveParamId == -1)
        return;
    // Makes the next UpdateViewFromModel skip recording, which would otherwise store the restored
    // curve as a new edit; that call clears the flag.
    undoing = true;
    std::vector<float> last = std::move(undoStates.back());
    undoStates.pop_back();
    const std::vector<float>& previous = undoStates.back();
    // The entry may be shorter than the parameter's data: copy what both hold.
    const ParamData data = GetParameterController(curveParamId)->GetData();
    std::vector<float> curve(data.size / 4, 0.0f);
    CopyFloats(curve, data.data, curve.size());
    CopyFloats(curve, previous.data(), std::min(previous.size(), curve.size()));
    Push(redoStates, std::move(last));
    WriteCurve(curve, true);
}

void CurveEditor::Redo()
{
    if (redoStates.empty() || curveParamId == -1)
        return;
    undoing = true;
    std::vector<float> last = std::move(redoStates.back());
    redoStates.pop_back();
    const ParamData data = GetParameterController(curveParamId)->GetData();
    std::vector<float> curve(data.size / 4, 0.0f);
    CopyFloats(curve, data.data, curve.size());
    // Must run before last is moved into undoStates on the next line, which empties it.
    CopyFloats(curve, last.data(), std::min(last.size(), curve.size()));
    Push(undoStates, std::move(last));
    WriteCurve(curve, true);
}

void CurveEditor::UpdateViewFromModel(int32_t)
{
    // Comes first because both the curve and the remanence paths depend on the quantisation steps.
    UpdateQuantization();
    if (curveParamId != -1)
        RebuildPaths();
    UpdateRemanence();
    if (!drawing && !undoing)
        RecordUndoState();
    undoing = false;
    repaint();
}

// Builds three pixel paths: curvePath leaves out the range being previewed, previewPath covers it,
// and fillPath runs through both, starting and ending at mid-height. All are cleared before the
// validity test, so invalid data shows no old curve.
void CurveEditor::RebuildPaths()
{
    curvePath.clear();
    fillPath.clear();
    previewPath.clear();
    if (!IsCurveParamDataValid())
        return;
    const int n = pointCount;
    previewValues.resize(static_cast<size_t>(n), 0.0f);
    const std::vector<float> curve = ReadCurve();
    // Pixels per point: 96 points in 192 pixels give 2, so the last point sits at 190 and fillPath
    // covers the rest up to the right edge.
    const float v = static_cast<float>(getWidth()) / static_cast<float>(n);
    const float h = static_cast<float>(getHeight());
    const int s = std::clamp(IndexOf(rangeStart), 0, n - 1);
    const int e = std::clamp(IndexOf(rangeEnd), 0, n - 1);
    const auto y = [&](const std::vector<float>& values, int i) {
        return YOf(values[static_cast<size_t>(std::clamp(QuantisedIndex(i), 0, n - 1))]);
    };
    juce::Point<float> last(0.0f, y(curve, 0));
    curvePath.startNewSubPath(last);
    fillPath.startNewSubPath(0.0f, h / 2.0f);
    for (int j = 0; j <= s; ++j) {
        last = {static_cast<float>(j) * v, y(curve, j)};
        curvePath.lineTo(last);
        fillPath.lineTo(last);
    }
    previewPath.startNewSubPath(last);
    if (previewActive || tool == 7)
        for (int i = s + 1; i <= e; ++i) {
            last = {static_cast<float>(i) * v, y(previewValues, i)};
            previewPath.lineTo(last);
            fillPath.lineTo(last);
        }
    // last is the end of the preview if one was drawn, so the right-hand part of the curve joins
    // it there; otherwise it is the curve's point s.
    curvePath.startNewSubPath(static_cast<float>(e) * v, last.y);
    for (int j = e + 1; j < n; ++j) {
        const juce::Point<float> p(static_cast<float>(j) * v, y(curve, j));
        curvePath.lineTo(p);
        fillPath.lineTo(p);
    }
    fillPath.lineTo(static_cast<float>(getWidth()), h / 2.0f);
}

void CurveEditor::UpdateAfterChildrenLoading()
{
    CurveSmallView::UpdateAfterChildrenLoading();
    childrenLoaded = true;
}

void CurveEditor::ResizeChildren()
{
    CurveSmallView::ResizeChildren();
    // Until loading has finished, pointCount and halfSpan are not yet measured. Afterwards the
    // paths must be rebuilt on each resize, as they hold pixel positions.
    if (!childrenLoaded)
        return;
    UpdateQuantization();
    UpdateRemanence();
    RebuildPaths();
}

void CurveEditor::PaintSmartComponent(juce::Graphics& g)
{
    // Calls the grandparent's painting directly, so the base view's thin curve and tracking
    // gradient are not drawn here.
    SmartComponent::PaintSmartComponent(g);
    // Stroke and glow widths grow with the height relative to the one at loading: at twice that
    // height the 3 pixel line becomes 6.
    const float s = initialHeight > 0 ? static_cast<float>(getHeight()) / static_cast<float>(initialHeight) : 1.0f;
    const juce::Colour c(colour);
    bool enabled = isEnabled();
    for (const juce::Component* p = getParentComponent(); p && enabled; p = p->getParentComponent())
        enabled = p->isEnabled();
    if (!enabled) {
        g.setColour(c.withAlpha(0.05f));
        g.strokePath(curvePath, juce::PathStrokeType(6.0f * s));
        g.fillPath(fillPath);
        return;
    }
    ALookAndFeel* laf = ALookAndFeel::GetInstance();
    const float glow = glowSize * 50.0f * s;
    laf->DrawGlowPath(g, curvePath, 3.0f * s, glow, c);
    g.setColour(c.withAlpha(alphaValue * 0.3f));
    g.fillPath(fillPath);
    laf->DrawGlowPath(g, previewPath, 3.0f * s, glow, juce::Colour(previewColour));
    const juce::Colour hl(highlightColour);
    g.setColour(hl);
    g.fillPath(traceDots);
    laf->DrawGlowPath(g, traceDots, 3.0f * s, glow, hl);
    float alpha = 1.0f;
    for (const auto& p : tracePaths) {
        g.setColour(hl.withAlpha(alpha));
        g.strokePath(p, juce::PathStrokeType(6.0f * s));
        alpha *= 0.8f;
    }
}

} // namespace Norvak::JuceNorvakLib
