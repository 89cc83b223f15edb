/*
 * Draws and edits a curve through draggable points whose joining segments can be bent. Positions,
 * random ranges and tensions are held as numbers in arrays indexed by slot, while child components
 * (point handles, segment handles, optional markers) show them. RebuildPoints and
 * SetNumberOfPoints pull the numbers in through the Get calls; mouse gestures change them, refresh
 * the children and pass them out through the Send calls. The curve is built from the pixel centres
 * of the handles and the bends of the segment handles, not from the arrays, so points must be
 * updated before segments and segments before the outline is right. SetMaxPoints has to size the
 * arrays before any points are built.
 */
#include "widgets/curves/IMultiPointEnvelopeEditor.h"

#include "DeclarativeUI/OpenGLRenderHelper.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "MethodLog.h"
#include "Skin/AColour.h"
#include "Skin/ALookAndFeel.h"

#include "DeclarativeUI/IntAttribute.h"
#include "Exception.h"
#include "xml_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string IMultiPointEnvelopeEditor::SIGNAL_POINT_MOVED = "PointMoved";

namespace {
const char* const kMethodUpdateSegment = "Norvak::JuceNorvakLib::IMultiPointEnvelopeEditor::UpdateSegment";
}

// ---------------------------------------------------------------- segment handle

IMultiPointEnvelopeEditor::BendableSegment::BendableSegment(const std::string& name,
    IMultiPointEnvelopeEditor* editor_, int index_)
    : SmartComponent(name), editor(editor_), index(index_)
{
    // A provisional size at scale 1; RebuildPoints, AddPoint and ResizeChildren set it again,
    // multiplied by the drawing ratio.
    setSize(kSegmentWidth, kSegmentHeight);
    setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
}

// Hovering changes only the opacity chosen in PaintSmartComponent, so a repaint is enough here and
// on exit.
void IMultiPointEnvelopeEditor::BendableSegment::mouseEnter(const juce::MouseEvent&)
{
    repaint();
}

void IMultiPointEnvelopeEditor::BendableSegment::mouseExit(const juce::MouseEvent&)
{
    repaint();
}

void IMultiPointEnvelopeEditor::BendableSegment::mouseDown(const juce::MouseEvent& e)
{
    SmartComponent::mouseDown(e);
    // Lets the drag go on when the pointer would otherwise stop at the screen edge; mouseUp
    // switches it off again.
    e.source.enableUnboundedMouseMovement(true);
    // Drags work on the change since the previous event, so the reference distance is set at the
    // press. Without it the first drag would be measured from the end of the previous gesture.
    lastDragDistance = static_cast<float>(juce::roundToInt(e.position.y - e.mouseDownPosition.y));
}

float IMultiPointEnvelopeEditor::BendableSegment::BentBy(float b, float delta)
{
    return b >= 0.0f ? std::expm1(std::log(b + 1.0f) - delta) : -std::expm1(std::log(1.0f - b) + delta);
}

void IMultiPointEnvelopeEditor::BendableSegment::mouseDrag(const juce::MouseEvent& e)
{
    SmartComponent::mouseDrag(e);
    const float d = static_cast<float>(juce::roundToInt(e.position.y - e.mouseDownPosition.y));
    float delta = lastDragDistance - d;
    lastDragDistance = d;
    // Upward movement gives a positive delta. Ten pixels up make 0.2, or 0.02 when one of the 0x22
    // flags is set, for fine adjustment.
    delta /= (e.mods.getRawFlags() & 0x22) != 0 ? 500.0f : 50.0f;
    const auto top = [this](int i) {
        return i >= 0 && i < static_cast<int>(editor->points.size()) ? editor->points[static_cast<size_t>(i)]->getY() : 0;
    };
    // Keeps the handle moving with the pointer. A lower bend pulls the middle of the curve towards
    // the right-hand point, which is up only when that point is the higher one; when the left
    // point is higher on screen the sign has to be reversed.
    if (top(index) < top(index + 1))
        delta = -delta;
    // The order matters: UpdateSegment sets the bend again from the stored tension, so the new
    // bend must be copied into the tension first or it would be undone at once.
    SetBend(BentBy(bend, delta));
    editor->UpdateTensionFromSegment(index);
    editor->UpdateSegment(index);
    if (!editor->setValueOnMouseUp)
        editor->SendSegmentTension(index);
}

void IMultiPointEnvelopeEditor::BendableSegment::mouseUp(const juce::MouseEvent& e)
{
    SmartComponent::mouseUp(e);
    e.source.enableUnboundedMouseMovement(false);
    // The pointer comes back at the handle's centre, wherever the drag left it.
    juce::Point<int> at(getWidth() / 2, getHeight() / 2);
    // Component positions are relative to their parent, so adding them up to the top-level
    // component turns the handle's centre into a screen position.
    for (const juce::Component* c = this; c; c = c->getParentComponent())
        at += c->getPosition();
    const float scale = static_cast<float>(juce::Desktop::getInstance().getGlobalScaleFactor());
    requestedPointer = {juce::roundToInt(static_cast<float>(at.x) * scale), juce::roundToInt(static_cast<float>(at.y) * scale)};
    // The event is const, so the move goes through a copy of the source, which still refers to the
    // same pointer.
    juce::MouseInputSource source = e.source;
    source.setScreenPosition(requestedPointer.toFloat());
    // In this mode the drag sent nothing, so the final tension goes out once here.
    if (editor->setValueOnMouseUp)
        editor->SendSegmentTension(index);
}

// Straightens the segment. Bend 0 is tension 0.5 whenever maxTension is above zero, and it is sent
// at once, even when setValueOnMouseUp holds back the values of a drag.
void IMultiPointEnvelopeEditor::BendableSegment::mouseDoubleClick(const juce::MouseEvent&)
{
    SetBend(0.0f);
    editor->UpdateTensionFromSegment(index);
    editor->UpdateSegment(index);
    editor->SendSegmentTension(index);
    editor->RebuildCurvePath();
}

// Keeps every bend within plus and minus maxTension. std::clamp needs its lower bound not to
// exceed the upper one, so maxTension must not be negative.
void IMultiPointEnvelopeEditor::BendableSegment::SetBend(float v)
{
    bend = std::clamp(v, -editor->maxTension, editor->maxTension);
}

void IMultiPointEnvelopeEditor::BendableSegment::PaintSmartComponent(juce::Graphics& g)
{
    juce::Colour c(editor->segmentColour);
    if (!isMouseOverOrDragging())
        c = c.withAlpha(0.5f);
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    // Two triangles point up and down, with a gap of about 0.31 of the width between them. For a
    // handle 13 wide and 20 high the gap is 4 and f is 8, so they cover rows 0 to 8 and 12 to 20.
    const float gap = w * 0.30769232f, f = (h - gap) / 2.0f;
    juce::Path outline;
    outline.addTriangle(0.5f * w, 0.0f, 0.8f * w, f, 0.2f * w, f);
    outline.addTriangle(0.2f * w, f + gap, 0.8f * w, f + gap, 0.5f * w, h);
    if (g.getClipBounds().isEmpty() || outline.isEmpty())
        return;
    g.setColour(c.brighter(0.4f));
    g.fillPath(outline);
}

// ---------------------------------------------------------------- randomness marker

IMultiPointEnvelopeEditor::RandomnessMarker::RandomnessMarker(const std::string& name, int index_, juce::Point<int> centre)
    : SmartComponent(name), index(index_)
{
    setCentrePosition(centre);
    // The marker is far larger than the point handle and is added above it, so it must let clicks
    // through or it would take the presses meant for the handles.
    setInterceptsMouseClicks(false, false);
}

// Shows the random range of a point as spikes around its handle, vertical for Y and horizontal for
// X. The marker's full size stands for a range of 1: in a marker 100 wide, randomX 0.5 gives r =
// 50 and tips at 25 and 75.
void IMultiPointEnvelopeEditor::RandomnessMarker::PaintSmartComponent(juce::Graphics& g)
{
    if (randomX == 0.0f && randomY == 0.0f)
        return;
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const float r = randomX * w, v = randomY * h, d = static_cast<float>(size);
    const juce::Colour c(colour);
    const float alpha = highlighted ? 0.5f : 0.3f;
    const juce::Point<float> centre(0.5f * w, 0.5f * h);
    constexpr float quarter = juce::MathConstants<float>::pi / 4.0f;
    // One spike: from its tip to the arc of the handle's circle, filled fading out
    // towards the tip; then its twin on the other side of the centre.
    const auto spike = [&](juce::Point<float> tip, float from, float to, const juce::AffineTransform& twin) {
        juce::Path outline;
        outline.startNewSubPath(tip);
        // JUCE measures arc angles clockwise from the top, so minus to plus a quarter faces up,
        // and minus one to minus three quarters faces left. Passing false joins the arc to the tip
        // instead of starting a new sub-path.
        outline.addCentredArc(centre.x, centre.y, d / 2.0f, d / 2.0f, 0.0f, from, to, false);
        outline.closeSubPath();
        // The gradient is radial around the marker's centre, and both twin transforms keep that
        // centre in place, so the same fill fits both spikes.
        g.setGradientFill(juce::ColourGradient(c.withAlpha(alpha), centre, c.withAlpha(0.0f), tip, true));
        g.fillPath(outline);
        g.fillPath(outline, twin);
    };
    // A spike no longer than the handle's diameter would lie under the handle, so it is left out.
    if (d < v)
        spike({0.5f * w, (h - v) / 2.0f}, -quarter, quarter, juce::AffineTransform::verticalFlip(h));
    if (d < r)
        spike({(w - r) / 2.0f, 0.5f * h}, -quarter, -3.0f * quarter,
            juce::AffineTransform::rotation(juce::MathConstants<float>::pi, centre.x, centre.y));
}

// ---------------------------------------------------------------- editor

IMultiPointEnvelopeEditor::IMultiPointEnvelopeEditor(const std::string& name) : SmartComponent(name)
{
    RegisterSignal(SIGNAL_POINT_MOVED, &pointMoved);
}

// Detaches the children while the editor is still a complete object, before its member vectors are
// destroyed.
IMultiPointEnvelopeEditor::~IMultiPointEnvelopeEditor()
{
    ClearChildren();
}

// Each child is removed from the component tree before its owning pointer is released. The arrays
// and numPoints are left as they are, so until the vectors are refilled nothing may index points
// up to numPoints.
void IMultiPointEnvelopeEditor::ClearChildren()
{
    for (auto it = segments.rbegin(); it != segments.rend(); ++it)
        removeChildComponent(it->get());
    for (auto it = points.rbegin(); it != points.rend(); ++it)
        removeChildComponent(it->get());
    for (auto it = markers.rbegin(); it != markers.rend(); ++it)
        removeChildComponent(it->get());
    segments.clear();
    points.clear();
    markers.clear();
}

float IMultiPointEnvelopeEditor::Ratio() const
{
    const OpenGLRenderHelper* helper = GetOpenGLRenderHelper();
    return helper ? helper->GetDrawingRatio() : 1.0f;
}

// Handles are kept square by MakePoint and ResizeChildren, so half the width serves for both axes.
// The index is not checked; callers must pass an existing point.
juce::Point<int> IMultiPointEnvelopeEditor::Centre(int i) const
{
    const DraggablePoint& p = *points[static_cast<size_t>(i)];
    return {p.getX() + p.getWidth() / 2, p.getY() + p.getWidth() / 2};
}

// Maps a bend from [-maxTension, maxTension] to [0, 1]. With maxTension 8, bend -8 gives 0, bend 0
// gives 0.5 and bend 4 gives (4 + 8) / 16 = 0.75. A zero maxTension allows no bend, and the early
// result avoids dividing by it.
float IMultiPointEnvelopeEditor::BendToTension(float bend) const
{
    return maxTension == 0.0f ? 0.0f : (bend + maxTension) / (2.0f * maxTension);
}

// The inverse of BendToTension: with maxTension 8, 0.75 gives 16 * 0.75 - 8 = 4. With maxTension 0
// every tension gives a straight segment.
float IMultiPointEnvelopeEditor::TensionToBend(float tension) const
{
    return 2.0f * maxTension * tension - maxTension;
}

float IMultiPointEnvelopeEditor::ComputeBendedValue(float x0, float y0, float x1, float y1, float t, float x)
{
    // The exponential form would be 0 / 0 at t = 0, so the straight line is computed separately. A
    // vertical segment has no single y, so the mean is used.
    if (t == 0.0f)
        return x1 == x0 ? (y0 + y1) * 0.5f : y0 + (x - x0) * (y1 - y0) / (x1 - x0);
    if (x0 == x1)
        return (y0 + y1) * 0.5f;
    const float y = y0 + (y1 - y0) * std::expm1(t * (x - x0) / (x1 - x0)) / std::expm1(t);
    // Above roughly 88 expm1 overflows a float, and infinity divided by infinity is NaN. For t =
    // 200 halfway along, both terms overflow; a curve that sharp is still at its start value
    // there, so y0 is returned.
    if (std::isnan(y))
        return t > 0.0f ? y0 : y1;
    return y;
}

// Sizes the arrays for the largest number of points, so adding points later does not resize them.
// n must be at least 1, because count - 1 is unsigned and would wrap at 0. There is one tension
// fewer than points, and new ones start at 0.5, which is straight.
void IMultiPointEnvelopeEditor::SetMaxPoints(int n)
{
    maxPoints = n;
    const size_t count = static_cast<size_t>(n);
    pointX.resize(count, 0.0f);
    pointY.resize(count, 0.0f);
    randomX.resize(count, 0.0f);
    randomY.resize(count, 0.0f);
    points.reserve(count);
    tensions.resize(count - 1, 0.5f);
}

void IMultiPointEnvelopeEditor::ReadAttributes(const rapidxml::xml_node<char>* node, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    const XmlAttribute* colour = FindAttribute("segment-color", node, style);
    xml_tools::RequireAttribute(colour, "widgets/IMultiPointEnvelopeEditor", __LINE__, "segment-color");
    segmentColour = GetColourFromAttribute(colour, context.stringConstants);
    const XmlAttribute* max = FindAttribute("max-points", node, style);
    xml_tools::RequireAttribute(max, "widgets/IMultiPointEnvelopeEditor", __LINE__, "max-points");
    const int n = ReadIntAttribute(max);
    if (n < 1)
        throw CException(GetTitle() + ": max-points must be at least 1, got " + AttributeText(max),
            "Norvak::JuceNorvakLib::IMultiPointEnvelopeEditor::ReadAttributes", __LINE__);
    // Must come after the check above, which rules out the zero and negative sizes that
    // SetMaxPoints cannot handle.
    SetMaxPoints(n);
    if (const XmlAttribute* a = FindAttribute("min-points", node, style))
        minPoints = ReadIntAttribute(a);
    // The bends are held within plus and minus the tension: it cannot be negative.
    maxTension = static_cast<float>(GetRealAttribute("max-tension", node, style, maxTension, context, 0.0));
    if (const XmlAttribute* a = FindAttribute("constrained-last-point", node, style))
        constrainedLastPoint = xml_tools::GetAttributeBool(a, GetTitle());
    if (const XmlAttribute* a = FindAttribute("draw-alpha", node, style))
        drawAlpha = xml_tools::GetAttributeBool(a, GetTitle());
    if (const XmlAttribute* a = FindAttribute("fill-bottom", node, style))
        fillBottom = xml_tools::GetAttributeBool(a, GetTitle());
    const XmlAttribute* onUp = FindAttribute("set-value-on-mouse-up", node, style);
    // Unlike the optional attributes above, a missing one here resets the flag to false instead of
    // keeping its current value.
    setValueOnMouseUp = onUp ? xml_tools::GetAttributeBool(onUp, GetTitle(), context.numericConstants) : false;
}

// Creates the handle for slot i and shows it. The component tree does not own it, so the caller
// must keep the returned pointer in the points vector for as long as the handle is shown.
std::unique_ptr<DraggablePoint> IMultiPointEnvelopeEditor::MakePoint(int i, juce::Point<int> at)
{
    auto p = std::make_unique<DraggablePoint>("Point " + std::to_string(i), this, i, at);
    const int size = PointSize();
    p->setSize(size, size);
    p->SetPosition(at.x, at.y);
    p->colour = segmentColour;
    addAndMakeVisible(p.get());
    return p;
}

// setSize keeps the top-left corner, so the centre is saved and restored to leave the marker
// around its point. At a quarter of the width and half the height of the editor, a full random
// range reaches an eighth of the width and a quarter of the height to each side.
void IMultiPointEnvelopeEditor::SizeMarker(RandomnessMarker& marker) const
{
    const juce::Point<int> centre = marker.getBounds().getCentre();
    marker.setSize(getWidth() / 4, getHeight() / 2);
    marker.setCentrePosition(centre);
    marker.size = PointSize();
}

std::unique_ptr<IMultiPointEnvelopeEditor::RandomnessMarker> IMultiPointEnvelopeEditor::MakeMarker(int i,
    juce::Point<int> at)
{
    auto marker = std::make_unique<RandomnessMarker>("RandMarker " + std::to_string(i), i, at);
    marker->setSize(getWidth() / 4, getHeight() / 2);
    // The constructor centred the marker while it had no size, so it must be centred again once it
    // has one.
    marker->setCentrePosition(at);
    marker->size = PointSize();
    marker->colour = segmentColour;
    addAndMakeVisible(marker.get());
    return marker;
}

// Does nothing when markers are off or slot i has none yet, so callers can use it in their loops
// without checking.
void IMultiPointEnvelopeEditor::SetMarkerRanges(int i)
{
    if (!showRandomness || i < 0 || i >= static_cast<int>(markers.size()))
        return;
    RandomnessMarker& marker = *markers[static_cast<size_t>(i)];
    marker.randomX = randomX[static_cast<size_t>(i)];
    marker.randomY = randomY[static_cast<size_t>(i)];
    marker.repaint();
}

std::unique_ptr<IMultiPointEnvelopeEditor::BendableSegment> IMultiPointEnvelopeEditor::CreateSegment(
    const std::string& name, int i)
{
    return std::make_unique<BendableSegment>(name, this, i);
}

// Discards all children and builds them again from the current parameter values. Needs arrays
// already sized by SetMaxPoints.
void IMultiPointEnvelopeEditor::RebuildPoints(bool sendLastPoint)
{
    // The upper limit is applied last, so maxPoints wins if minPoints is larger, and the arrays
    // cannot be overrun.
    numPoints = std::min(std::max(GetNumberOfPoints(), minPoints), maxPoints);
    ClearChildren();
    const float s = Ratio();
    for (int i = 0; i < numPoints; ++i) {
        const bool last = i == numPoints - 1;
        pointY[static_cast<size_t>(i)] = GetPointY(i);
        // A constrained last point is held at the right edge whatever its parameter says. The
        // parameter may then differ, which is why the point can be sent back below.
        pointX[static_cast<size_t>(i)] = last && constrainedLastPoint ? 1.0f : GetPointX(i);
        randomX[static_cast<size_t>(i)] = GetPointRandomX(i);
        randomY[static_cast<size_t>(i)] = GetPointRandomY(i);
        // A provisional place: the last point at the right edge, the others at the left, all at
        // half height.
        const juce::Point<int> at(last ? getWidth() : 0, getHeight() / 2);
        points.push_back(MakePoint(i, at));
        if (showRandomness) {
            markers.push_back(MakeMarker(i, at));
            SetMarkerRanges(i);
        }
    }
    for (int j = 0; j + 1 < numPoints; ++j) {
        auto segment = CreateSegment("Segment " + std::to_string(j), j);
        segment->setSize(static_cast<int>(kSegmentWidth * s), static_cast<int>(kSegmentHeight * s));
        addAndMakeVisible(segment.get());
        // Segment handles go behind the point handles, so where they overlap the point gets the
        // mouse.
        segment->toBack();
        segments.push_back(std::move(segment));
        tensions[static_cast<size_t>(j)] = GetSegmentTension(j);
    }
    if (sendLastPoint && constrainedLastPoint && numPoints > 0)
        SendPoint(numPoints - 1);
    HighlightPoint(0, true);
    // Points come first because UpdateSegment places each handle from the centres of its two
    // points.
    UpdatePointsFrom(0);
    UpdateSegmentsFrom(0);
}

void IMultiPointEnvelopeEditor::SetBipolar(bool on)
{
    if (on == bipolar)
        return;
    // Only the baseline of the outline depends on this flag here; RebuildCurvePath repaints if the
    // outline changes.
    bipolar = on;
    RebuildCurvePath();
}

// Follows a change of the point count that comes from the parameters, so points are added and
// removed without notifying. Growing by AddPoint works in whole pixels, and shrinking shifts
// values between slots, so afterwards all values are read again from the parameters.
void IMultiPointEnvelopeEditor::SetNumberOfPoints(int n)
{
    n = std::clamp(n, 0, maxPoints);
    if (n == numPoints)
        return;
    const int m = Margin();
    const int H = getHeight() - 2 * m;
    const int W = getWidth();
    if (n > numPoints) {
        // The tension of the segment from the present last point to the first new one. Each new
        // point then hands its own outgoing tension on as the next one's incoming tension.
        float before = numPoints > 0 && numPoints - 1 < static_cast<int>(tensions.size()) ? GetSegmentTension(numPoints - 1) : 0.5f;
        for (int i = numPoints; i < n; ++i) {
            const float after = i < static_cast<int>(tensions.size()) ? GetSegmentTension(i) : 0.5f;
            AddPoint(static_cast<int>(GetPointX(i) * static_cast<float>(W)),
                static_cast<int>((1.0f - GetPointY(i)) * static_cast<float>(H)) + m, before, after, false);
            before = after;
        }
    } else {
        // Removes the point before the last, since RemovePoint may refuse the last one. Going from
        // 5 to 3 removes slot 3, then slot 2, and the old last point ends in slot 2.
        while (numPoints > n && numPoints > minPoints && numPoints >= 2) {
            const int before = numPoints;
            RemovePoint(numPoints - 2, false);
            // RemovePoint can decline without an error; stopping when the count stays the same
            // keeps the loop from running forever.
            if (numPoints == before)
                break;
        }
    }
    for (int j = 0; j < numPoints; ++j) {
        pointX[static_cast<size_t>(j)] = GetPointX(j);
        pointY[static_cast<size_t>(j)] = GetPointY(j);
        randomX[static_cast<size_t>(j)] = GetPointRandomX(j);
        randomY[static_cast<size_t>(j)] = GetPointRandomY(j);
        SetMarkerRanges(j);
        // The vertical scale leaves a margin at top and bottom, and Y grows upwards. With height
        // 120 and margin 10, Y = 0.25 lands at 0.75 * 100 + 10 = 85.
        points[static_cast<size_t>(j)]->SetPosition(static_cast<int>(static_cast<float>(W) * pointX[static_cast<size_t>(j)]),
            static_cast<int>((1.0f - pointY[static_cast<size_t>(j)]) * static_cast<float>(H)) + m);
    }
    for (int j = 0; j + 1 < numPoints; ++j)
        tensions[static_cast<size_t>(j)] = GetSegmentTension(j);
    UpdatePointsFrom(0);
    UpdateSegmentsFrom(0);
}

// Keeps one point, and its marker, highlighted at a time. An index out of range leaves the current
// highlight alone. The old one is switched off before the new one is switched on, so highlighting
// the same point again leaves it on.
void IMultiPointEnvelopeEditor::HighlightPoint(int i, bool)
{
    if (i < 0 || i >= numPoints)
        return;
    if (highlightedPoint >= 0 && highlightedPoint < numPoints) {
        DraggablePoint& old = *points[static_cast<size_t>(highlightedPoint)];
        if (old.highlighted) {
            old.highlighted = false;
            old.repaint();
        }
    }
    DraggablePoint& now = *points[static_cast<size_t>(i)];
    if (!now.highlighted) {
        now.highlighted = true;
        now.repaint();
    }
    if (showRandomness) {
        const auto mark = [this](int k, bool on) {
            if (k < 0 || k >= static_cast<int>(markers.size()))
                return;
            RandomnessMarker& m = *markers[static_cast<size_t>(k)];
            if (m.highlighted != on) {
                m.highlighted = on;
                m.repaint();
            }
        };
        mark(highlightedPoint, false);
        mark(i, true);
    }
    highlightedPoint = i;
}

// Returns the last point whose centre is at or left of px, or -1 if there is none. With centres at
// 0, 40 and 100, px 70 gives 1 and px 100 gives 2. Stopping at the first larger centre relies on
// points being in order from left to right, which ClampPointX keeps during drags.
int IMultiPointEnvelopeEditor::SegmentIndexAt(int px) const
{
    int k = -1;
    for (int i = 0; i < numPoints; ++i) {
        if (Centre(i).x <= px)
            k = i;
        else
            break;
    }
    return k;
}

// When a segment is split, its left part keeps the old tension and the right part starts straight
// at 0.5. Outside the existing segments both are straight.
int IMultiPointEnvelopeEditor::AddPointAt(int px, int py, bool notify)
{
    const int k = SegmentIndexAt(px);
    const float before = k >= 0 && k < numPoints - 1 ? tensions[static_cast<size_t>(k)] : 0.5f;
    return AddPoint(px, py, before, 0.5f, notify);
}

// Inserts a point after the last one at or left of px and returns its slot, or -1 when maxPoints
// is reached.
int IMultiPointEnvelopeEditor::AddPoint(int px, int py, float tensionBefore, float tensionAfter, bool notify)
{
    if (numPoints >= maxPoints)
        return -1;
    const int k = SegmentIndexAt(px);
    const int j = k + 1;
    ++numPoints;
    // Handles belong to slots, not to values: the new handle joins at the end with the highest
    // index, and the values are shifted between slots instead. That keeps each handle's index
    // equal to its place in the vector.
    points.push_back(MakePoint(numPoints - 1, {px, py}));
    if (showRandomness)
        markers.push_back(MakeMarker(numPoints - 1, {px, py}));
    if (numPoints >= 2) {
        const float s = Ratio();
        auto segment = CreateSegment("Segment " + std::to_string(numPoints - 2), numPoints - 2);
        segment->setSize(static_cast<int>(kSegmentWidth * s), static_cast<int>(kSegmentHeight * s));
        addAndMakeVisible(segment.get());
        segment->toBack();
        segments.push_back(std::move(segment));
    }
    // Runs from the top down so that no value is overwritten before it is copied. Inserting at
    // slot 1 among 3 points moves slot 2 to 3 and 1 to 2, and tensions 1 to 2 and 0 to 1; tensions
    // 0 and 1 are then set below.
    for (int slot = numPoints - 1; slot > j; --slot) {
        pointX[static_cast<size_t>(slot)] = pointX[static_cast<size_t>(slot - 1)];
        pointY[static_cast<size_t>(slot)] = pointY[static_cast<size_t>(slot - 1)];
        randomX[static_cast<size_t>(slot)] = randomX[static_cast<size_t>(slot - 1)];
        randomY[static_cast<size_t>(slot)] = randomY[static_cast<size_t>(slot - 1)];
        if (slot >= 2)
            tensions[static_cast<size_t>(slot - 1)] = tensions[static_cast<size_t>(slot - 2)];
    }
    pointX[static_cast<size_t>(j)] = PixelToX(px, k);
    pointY[static_cast<size_t>(j)] = std::clamp(PixelToY(py), 0.0f, 1.0f);
    randomX[static_cast<size_t>(j)] = randomY[static_cast<size_t>(j)] = 0.0f;
    SetMarkerRanges(j);
    // There is no incoming segment when the point lands before all others, and no outgoing slot
    // when it takes the very last place.
    if (k >= 0 && k < static_cast<int>(tensions.size()))
        tensions[static_cast<size_t>(k)] = tensionBefore;
    if (j < static_cast<int>(tensions.size()))
        tensions[static_cast<size_t>(j)] = tensionAfter;
    // Starts one point to the left, because the segment arriving at the new point has changed as
    // well.
    UpdatePointsFrom(std::max(k, 0));
    UpdateSegmentsFrom(std::max(k, 0));
    if (notify) {
        NotifyPointAdded(j);
        SendNumberOfPoints();
        SendPointsFrom(j);
    }
    return j;
}

// Removes slot i, unless that would go below minPoints. The last point goes only if it is not
// constrained and CanRemoveLastPoint agrees.
void IMultiPointEnvelopeEditor::RemovePoint(int i, bool notify)
{
    if (numPoints <= minPoints || i < 0)
        return;
    if (i >= numPoints - 1 && !(i == numPoints - 1 && !constrainedLastPoint && CanRemoveLastPoint()))
        return;
    for (int slot = i; slot <= numPoints - 2; ++slot) {
        pointX[static_cast<size_t>(slot)] = pointX[static_cast<size_t>(slot + 1)];
        pointY[static_cast<size_t>(slot)] = pointY[static_cast<size_t>(slot + 1)];
        randomX[static_cast<size_t>(slot)] = randomX[static_cast<size_t>(slot + 1)];
        randomY[static_cast<size_t>(slot)] = randomY[static_cast<size_t>(slot + 1)];
    }
    // The tension of the segment leaving the removed point is dropped and the one arriving at it
    // is kept. With four points and tensions a, b, c, removing point 1 leaves a, c.
    for (int slot = i; slot <= numPoints - 3; ++slot)
        tensions[static_cast<size_t>(slot)] = tensions[static_cast<size_t>(slot + 1)];
    // As in AddPoint, the values have moved between slots, so it is always the last handle, marker
    // and segment that go.
    removeChildComponent(points.back().get());
    points.pop_back();
    if (!markers.empty()) {
        removeChildComponent(markers.back().get());
        markers.pop_back();
    }
    if (!segments.empty()) {
        removeChildComponent(segments.back().get());
        segments.pop_back();
    }
    --numPoints;
    // Either index may have named the slot that has just gone; both are pulled back to an existing
    // point, or to 0 when none is left.
    if (highlightedPoint >= numPoints)
        highlightedPoint = std::max(0, numPoints - 1);
    if (selectedPoint >= numPoints)
        selectedPoint = std::max(0, numPoints - 1);
    UpdatePointsFrom(std::max(0, i - 1));
    if (i < numPoints)
        UpdateSegmentsFrom(std::max(0, i - 1));
    if (notify) {
        NotifyPointRemoved(i);
        SendNumberOfPoints();
        SendPointsFrom(std::min(i, numPoints - 1));
    }
}

// Holds the first point at the left edge and a constrained last one at the right edge, and keeps
// the others between their neighbours. With neighbours at 40 and 100, 120 becomes 100 and 10
// becomes 40. Equal positions are allowed and give a vertical step.
int IMultiPointEnvelopeEditor::ClampPointX(int i, int px)
{
    if (i < 1)
        return 0;
    const bool last = i == numPoints - 1;
    if (last && constrainedLastPoint)
        return getWidth();
    const int upper = last ? getWidth() : Centre(i + 1).x;
    if (px >= upper)
        return upper;
    return std::max(px, Centre(i - 1).x);
}

void IMultiPointEnvelopeEditor::UpdateTensionFromSegment(int i)
{
    if (i >= 0 && i < static_cast<int>(segments.size()))
        tensions[static_cast<size_t>(i)] = BendToTension(segments[static_cast<size_t>(i)]->bend);
}

// Turns the stored X into pixels, but the first point stays at 0 and the last can be put at an
// exact edge given by the caller. With a single point, the rule for the first one wins.
void IMultiPointEnvelopeEditor::PlacePointHandle(int i, int y, std::optional<int> lastEdge)
{
    int x = static_cast<int>(static_cast<float>(getWidth()) * pointX[static_cast<size_t>(i)]);
    if (i == 0)
        x = 0;
    else if (i == numPoints - 1 && lastEdge)
        x = *lastEdge;
    points[static_cast<size_t>(i)]->SetPosition(x, y);
}

void IMultiPointEnvelopeEditor::UpdatePoint(int i)
{
    // The signal goes out before the centre is read, so if a handler moves the handle, the marker
    // and the curve below follow its new place.
    pointMoved(i);
    if (showRandomness && i >= 0 && i < static_cast<int>(markers.size()) && i < numPoints) {
        markers[static_cast<size_t>(i)]->setCentrePosition(Centre(i));
        SetMarkerRanges(i);
    }
    RebuildCurvePath();
}

void IMultiPointEnvelopeEditor::PointChanged(int i)
{
    pointMoved(i);
}

// Sends each point with its outgoing tension and random range. The last point has no outgoing
// segment, so it is sent separately, even when i lies beyond it. With 4 points and i = 2, slot 2
// goes out with its tension, then slot 3 without one.
void IMultiPointEnvelopeEditor::SendPointsFrom(int i)
{
    if (numPoints < 1)
        return;
    for (int j = std::max(0, i); j <= numPoints - 2; ++j) {
        SendPoint(j);
        SendSegmentTension(j);
        SendPointRandomness(j);
    }
    SendPoint(numPoints - 1);
    SendPointRandomness(numPoints - 1);
}

void IMultiPointEnvelopeEditor::UpdatePointsFrom(int i)
{
    for (int j = std::max(0, i); j < numPoints; ++j)
        UpdatePoint(j);
}

void IMultiPointEnvelopeEditor::UpdateSegmentsFrom(int i)
{
    for (int j = std::max(0, i); j + 1 < numPoints; ++j)
        UpdateSegment(j);
}

// Puts the segment handle on the curve halfway between its points in x. For centres (0, 100) and
// (10, 0) with bend 2, that is x = 5, y = 73.1. Both points must already be in place.
void IMultiPointEnvelopeEditor::UpdateSegment(int i)
{
    if (i < 0 || i + 1 >= numPoints || i >= static_cast<int>(segments.size())) {
        NORVAK_METHOD_LOG("gui", CLog::eWarning, kMethodUpdateSegment, "out of bounds dragging");
        return;
    }
    const float s = Ratio();
    const juce::Point<float> a = Centre(i).toFloat(), b = Centre(i + 1).toFloat();
    const float xm = (a.x + b.x) * 0.5f;
    const float g = TensionToBend(tensions[static_cast<size_t>(i)]);
    const float y = g == 0.0f ? (a.y + b.y) * 0.5f : ComputeBendedValue(a.x, a.y, b.x, b.y, g, xm);
    BendableSegment& segment = *segments[static_cast<size_t>(i)];
    const int w = static_cast<int>(kSegmentWidth * s), h = static_cast<int>(kSegmentHeight * s);
    segment.setTopLeftPosition(static_cast<int>(xm - static_cast<float>(w) * 0.5f), static_cast<int>(y - static_cast<float>(h) * 0.5f));
    // RebuildCurvePath reads the bend from the handle rather than the tension array, so it must be
    // set first.
    segment.SetBend(g);
    RebuildCurvePath();
}

void IMultiPointEnvelopeEditor::RebuildCurvePath()
{
    juce::Path path;
    if (numPoints > 0) {
        const float H = static_cast<float>(getHeight());
        const float b = bipolar ? H * 0.5f : (fillBottom ? H : H - static_cast<float>(Margin()));
        juce::Point<float> c = Centre(0).toFloat();
        // The outline starts and ends 5 pixels outside the editor, so its vertical sides do not
        // show when it is stroked. Both ends lie on the baseline, which lets the same path be
        // filled.
        path.startNewSubPath(-5.0f, b);
        path.lineTo(-5.0f, c.y);
        path.lineTo(c);
        for (int i = 1; i < numPoints; ++i) {
            const juce::Point<float> p0 = Centre(i - 1).toFloat(), p1 = Centre(i).toFloat();
            if (p0.x < 0.0f || p1.x < 0.0f)
                break;
            const float t = i - 1 < static_cast<int>(segments.size())
                ? std::clamp(segments[static_cast<size_t>(i - 1)]->bend, -maxTension, maxTension)
                : 0.0f;
            if (p0.x == p1.x)
                path.lineTo(p0.x, p1.y);
            else if (std::abs(t) >= 0.0001f) {
                // A bent segment is drawn in short lines, one for each pixel column; the line to
                // p1 afterwards makes it end exactly on the point. Bends below 0.0001 are drawn as
                // one straight line.
                for (float x = p0.x; x < p1.x;) {
                    const float y = ComputeBendedValue(p0.x, p0.y, p1.x, p1.y, t, x);
                    x += 1.0f;
                    path.lineTo(x, y);
                }
                path.lineTo(p1);
            } else
                path.lineTo(p1);
            c = p1;
        }
        path.lineTo(static_cast<float>(getWidth()) + 5.0f, c.y);
        path.lineTo(static_cast<float>(getWidth()) + 5.0f, b);
    }
    // Each point and segment update ends up here, often with nothing changed; comparing first
    // avoids needless repaints.
    if (path == curvePath)
        return;
    curvePath.swapWithPath(path);
    repaint();
}

// Cuts the outline down to the columns from left to right, interpolating new end points at the
// cuts. An empty result means that it could not be cut, and PaintCurve then draws the whole curve.
juce::Path IMultiPointEnvelopeEditor::ReducedCurvePath(float left, float right) const
{
    std::vector<juce::Point<float>> vertices;
    for (juce::Path::Iterator it(curvePath); it.next();) {
        if (it.elementType == juce::Path::Iterator::startNewSubPath && !vertices.empty())
            return {}; // one outline only
        if (it.elementType != juce::Path::Iterator::startNewSubPath && it.elementType != juce::Path::Iterator::lineTo)
            return {};
        vertices.push_back({it.x1, it.y1});
    }
    if (vertices.size() < 2 || left >= right)
        return {};
    // The lookup below scans for the first line that spans a column, which only works if x does
    // not go backwards.
    for (size_t i = 1; i < vertices.size(); ++i)
        if (vertices[i].x < vertices[i - 1].x)
            return {};
    const float base = vertices.front().y;
    // y on the outline at column x (the outline runs left to right).
    const auto at = [&vertices](float x) {
        for (size_t i = 1; i < vertices.size(); ++i) {
            const juce::Point<float> a = vertices[i - 1], b = vertices[i];
            // On a vertical line the end y is taken. At the far left this gives the height of the
            // curve and not the baseline where the outline begins.
            if (b.x >= x && a.x <= x)
                return b.x == a.x ? b.y : a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
        }
        return x < vertices.front().x ? vertices.front().y : vertices.back().y;
    };
    left = std::max(left, vertices.front().x);
    right = std::min(right, vertices.back().x);
    if (left >= right)
        return {};
    juce::Path reduced;
    const float yLeft = at(left);
    // The cut piece gets the same 5 pixel overhang as the full outline. Columns 100 to 180 give
    // sides at 95 and 185, outside the area asked for.
    reduced.startNewSubPath(left - 5.0f, base);
    reduced.lineTo(left - 5.0f, yLeft);
    reduced.lineTo(left, yLeft);
    for (const juce::Point<float>& v : vertices)
        if (v.x > left && v.x < right)
            reduced.lineTo(v);
    const float yRight = at(right);
    reduced.lineTo(right, yRight);
    reduced.lineTo(right + 5.0f, yRight);
    reduced.lineTo(right + 5.0f, base);
    return reduced;
}

void IMultiPointEnvelopeEditor::PaintCurve(juce::Graphics& g)
{
    if (numPoints == 0 || curvePath.isEmpty())
        return;
    const float e = initialHeight > 0 ? static_cast<float>(getHeight()) / static_cast<float>(initialHeight) : 1.0f;
    const juce::Colour c(segmentColour);
    const float glow = 24.0f * e;
    // A small repaint of a wide curve draws only the part that reaches the clip.
    const juce::Rectangle<float> area = g.getClipBounds().toFloat().expanded(std::ceil(glow));
    juce::Path reduced;
    if (!area.contains(curvePath.getBounds()))
        reduced = ReducedCurvePath(area.getX(), area.getRight());
    const juce::Path& path = reduced.isEmpty() ? curvePath : reduced;
    ALookAndFeel::GetInstance()->DrawGlowPath(g, path, 3.0f * e, glow, c);
    // This switch covers the centre line as well as the fill; without it only the glowing line is
    // drawn.
    if (!drawAlpha)
        return;
    if (bipolar && getWidth() > 0) {
        g.setColour(c);
        g.fillRect(0, getHeight() / 2, getWidth(), 1);
    }
    if (g.getClipBounds().isEmpty())
        return;
    g.setColour(c.withAlpha(fillAlpha));
    g.fillPath(path);
}

void IMultiPointEnvelopeEditor::UpdateAfterChildrenLoading()
{
    // Recorded before anything is resized, as the reference for the stroke scale in PaintCurve.
    initialHeight = getHeight();
    RebuildPoints(false);
}

void IMultiPointEnvelopeEditor::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    // A resize can arrive before the points have been built, and then there is nothing to place.
    if (points.empty())
        return;
    const float s = Ratio();
    const int size = PointSize();
    for (auto& p : points)
        p->setBounds(p->getX(), p->getY(), size, size);
    for (auto& segment : segments)
        segment->setBounds(segment->getX(), segment->getY(), static_cast<int>(kSegmentWidth * s),
            static_cast<int>(kSegmentHeight * s));
    if (showRandomness)
        for (auto& marker : markers) {
            SizeMarker(*marker);
            marker->repaint();
        }
    // The new handle sizes shift the centres, so points are updated after sizing, and segments
    // after the points they hang between.
    for (int i = 0; i < numPoints; ++i)
        UpdatePoint(i);
    if (numPoints >= 2)
        for (int i = 0; i + 1 < numPoints; ++i)
            UpdateSegment(i);
}

void IMultiPointEnvelopeEditor::PaintSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintSmartComponent(g);
    PaintCurve(g);
}

bool IMultiPointEnvelopeEditor::Accepts() const
{
    return isEnabled() && !(getParentComponent() && !getParentComponent()->isEnabled());
}

void IMultiPointEnvelopeEditor::mouseDown(const juce::MouseEvent& e)
{
    if (!Accepts())
        return;
    SmartComponent::mouseDown(e);
    if ((e.mods.getRawFlags() & 0x10) != 0 && numPoints < maxPoints) {
        // A press on the empty area adds a point and passes the press on to its new handle, so the
        // same gesture can drag it. JUCE keeps sending drag events to the component that was
        // pressed, which is the editor, so mouseDrag and mouseUp have to pass them on too.
        draggedPoint = AddPointAt(e.x, e.y, true);
        if (draggedPoint >= 0) {
            HighlightPoint(draggedPoint, true);
            DraggablePoint* p = points[static_cast<size_t>(draggedPoint)].get();
            p->mouseDown(e.getEventRelativeTo(p));
        }
    }
}

void IMultiPointEnvelopeEditor::mouseDrag(const juce::MouseEvent& e)
{
    if (!Accepts())
        return;
    SmartComponent::mouseDrag(e);
    if (draggedPoint >= 0 && draggedPoint < numPoints) {
        DraggablePoint* p = points[static_cast<size_t>(draggedPoint)].get();
        p->mouseDrag(e.getEventRelativeTo(p));
    }
}

void IMultiPointEnvelopeEditor::mouseUp(const juce::MouseEvent& e)
{
    if (!Accepts())
        return;
    SmartComponent::mouseUp(e);
    if (draggedPoint >= 0 && draggedPoint < numPoints) {
        DraggablePoint* p = points[static_cast<size_t>(draggedPoint)].get();
        p->mouseUp(e.getEventRelativeTo(p));
    }
    draggedPoint = -1;
}

void IMultiPointEnvelopeEditor::PointDragged(DraggablePoint*, int i, const juce::Point<int>& position,
    const juce::MouseEvent&)
{
    if (i < 0 || i >= numPoints)
        return;
    // X is limited by the neighbouring points in pixels, while Y is limited to [0, 1] after
    // conversion.
    const int x = ClampPointX(i, position.x);
    pointX[static_cast<size_t>(i)] = PixelToX(x, i - 1);
    pointY[static_cast<size_t>(i)] = std::clamp(PixelToY(position.y), 0.0f, 1.0f);
    UpdatePoint(i);
    PointChanged(i);
    if (!setValueOnMouseUp)
        SendPoint(i);
}

void IMultiPointEnvelopeEditor::PointReleased(DraggablePoint*, int i, const juce::Point<int>&)
{
    // The held-back value goes out before a pending removal, while slot i still holds this point.
    if (setValueOnMouseUp && i >= 0 && i < numPoints)
        SendPoint(i);
    if (removePending) {
        removePending = false;
        RemovePoint(i, true);
    }
}

void IMultiPointEnvelopeEditor::PointPressed(DraggablePoint*, int i, const juce::Point<int>&,
    const juce::MouseEvent& e)
{
    selectedPoint = i;
    // Only notes the request; the point is removed on release. The first point is excluded here,
    // and RemovePoint applies the limits for the others.
    if (i > 0 && i < numPoints && (e.mods.getRawFlags() & 0x20) != 0)
        removePending = true;
}

// Resets Y to the rest level, the middle when bipolar and the bottom otherwise, and leaves X
// alone. The value is sent at once, whatever setValueOnMouseUp says.
void IMultiPointEnvelopeEditor::PointDoubleClicked(DraggablePoint*, int i, const juce::MouseEvent&)
{
    if (i < 0 || i >= numPoints)
        return;
    pointY[static_cast<size_t>(i)] = bipolar ? 0.5f : 0.0f;
    SendPoint(i);
    UpdatePoint(i);
    PointChanged(i);
}

void IMultiPointEnvelopeEditor::PointEntered(DraggablePoint*, int i, const juce::MouseEvent&)
{
    // Remembers the earlier highlight so that PointExited can restore it. With 0 highlighted,
    // entering and leaving point 2 returns to 0; a press in between makes 2 the selected point, so
    // it stays highlighted.
    selectedPoint = highlightedPoint;
    HighlightPoint(i, true);
}

void IMultiPointEnvelopeEditor::PointExited(DraggablePoint*, int, const juce::MouseEvent&)
{
    HighlightPoint(selectedPoint, true);
}

} // namespace Norvak::JuceNorvakLib
