/*
 * Ties an envelope of points and segments to a flat list of parameters, in both directions.
 * ReadAttributes finds special parameters by name and lays out the rest by position; edits go out
 * through the Send and Notify methods, and UpdateViewFromModel takes changes in. Both directions
 * share the cached arrays of positions, tensions and randomness, which UpdatePoint and
 * UpdateSegment use to place what is seen. ReadAttributes must succeed before the editor is used,
 * since the point count is read through a binding it finds. Options can link the two end points or
 * hold them at a fixed height, and several methods enforce this.
 */
#include "widgets/curves/BasicMultiPointEnvelopEditor.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include "Exception.h"
#include "xml_tools.h"

#include <algorithm>
#include <stdexcept>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string BasicMultiPointEnvelopEditor::ELEMENT = "multisegment";
const std::string BasicMultiPointEnvelopEditor::SLOT_SHOW_RANDOM = "ShowRandom";

// Lets mouse clicks pass through to whatever lies beneath, so a segment without tension can't be
// grabbed.
BasicMultiPointEnvelopEditor::NotBendableSegment::NotBendableSegment(const std::string& name,
    IMultiPointEnvelopeEditor* editor_, int index_)
    : BendableSegment(name, editor_, index_)
{
    setInterceptsMouseClicks(false, false);
}

BasicMultiPointEnvelopEditor* BasicMultiPointEnvelopEditor::Create(const rapidxml::xml_node<char>* node,
    const std::string& name, UIBuilderContext& context)
{
    const ParametersAttributes record = GetParametersAttributes(node, name, context);
    // ReadAttributes may throw, and the unique_ptr then frees the half-configured editor. On
    // success the caller takes ownership.
    auto editor = std::make_unique<BasicMultiPointEnvelopEditor>(name, context.generator, record.IdsOrParam(),
        record.paramNames);
    editor->ReadAttributes(node, context);
    return editor.release();
}

BasicMultiPointEnvelopEditor::BasicMultiPointEnvelopEditor(const std::string& name, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& ids, const std::vector<std::string>& names)
    : IMultiPointEnvelopeEditor(name), IViewControlled(generator, ids, this), paramNames(names), idCount(ids.size())
{
    setMouseCursor(juce::MouseCursor::CrosshairCursor);
    RegisterSlot<void(int)>(SLOT_SHOW_RANDOM, [this](int value) {
        const bool on = value != 0;
        // A repeated value is dropped, which saves a rebuild of the points.
        if (on == showRandomness)
            return;
        showRandomness = on;
        RebuildPoints(false);
    });
}

void BasicMultiPointEnvelopEditor::ReadAttributes(const rapidxml::xml_node<char>* node, UIBuilderContext& context)
{
    IMultiPointEnvelopeEditor::ReadAttributes(node, context);
    // A parameter's position in the name list serves as its binding index. The tests run in order
    // and the first match wins, so a name that contains two of the texts goes to the earlier one.
    for (size_t k = 0; k < paramNames.size(); ++k) {
        const std::string& n = paramNames[k];
        const int index = static_cast<int>(k);
        const auto has = [&n](const char* text) { return n.find(text) != std::string::npos; };
        if (n == "EnvelopLastActivePointIndex")
            lastActivePointParam = index;
        else if (has("Edited Point"))
            editedPointParam = index;
        else if (has("Edited X"))
            editedXParam = index;
        else if (has("Edited Y"))
            editedYParam = index;
        else if (has("Feedback Current Phase"))
            phaseSegmentParam = index;
        else if (has("Current Phase Position"))
            phasePositionParam = index;
        else if (has("Bipolar"))
            bipolarParam = index;
        else if (has("Added Point"))
            addedPointParam = index;
        else if (has("Removed Point"))
            removedPointParam = index;
        else if (has("LinkFirstAndLast"))
            linkParam = index;
        else if (n.rfind("RandX", 0) == 0 || n.rfind("RandY", 0) == 0) {
            // A name without a number is a fault of the GUI description.
            const int point = std::stoi(n.substr(5));
            if (point < 1 || point > maxPoints)
                continue;
            // Created when the first random parameter turns up, with -1 for points that have none.
            // X and Y alternate: RandX3 goes to entry 4 and RandY3 to entry 5.
            randomParamIndices.resize(static_cast<size_t>(2 * maxPoints), -1);
            randomParamIndices[static_cast<size_t>(2 * (point - 1) + (n[4] == 'Y' ? 1 : 0))] = index;
        }
    }
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    if (const XmlAttribute* a = FindAttribute("has-tension", node, style))
        hasTension = xml_tools::GetAttributeBool(a, GetTitle());
    if (const XmlAttribute* a = FindAttribute("link-first-last", node, style))
        linkFirstAndLast = xml_tools::GetAttributeBool(a, GetTitle());
    if (const XmlAttribute* a = FindAttribute("zero-first-last", node, style))
        zeroFirstLast = xml_tools::GetAttributeBool(a, GetTitle());
    if (const XmlAttribute* a = FindAttribute("show-random", node, style))
        showRandomness = xml_tools::GetAttributeBool(a, GetTitle());
    if (const XmlAttribute* a = FindAttribute("invert-link-param", node, style))
        invertLinkParam = xml_tools::GetAttributeBool(a, GetTitle(), context.numericConstants);
    // The point count is read at the first rebuild and written by every add or
    // remove: without its parameter the editor cannot work.
    if (lastActivePointParam < 0)
        throw CException(GetTitle() + ": multisegment needs a parameter named EnvelopLastActivePointIndex",
            "Norvak::JuceNorvakLib::BasicMultiPointEnvelopEditor::ReadAttributes", __LINE__);
    // Has to follow the reading of has-tension, which decides whether tension bindings exist.
    BuildParameterLayout();
    // Two coordinates for each possible point, plus one tension for each possible segment: 8
    // points with tension need 16 + 7 = 23.
    const size_t needed = static_cast<size_t>(2 * maxPoints + (hasTension ? maxPoints - 1 : 0));
    if (idCount < needed)
        throw CException(GetTitle() + ": multisegment needs " + std::to_string(needed) + " parameters, " +
                std::to_string(idCount) + " given",
            "Norvak::JuceNorvakLib::BasicMultiPointEnvelopEditor::ReadAttributes", __LINE__);
}

// Coordinates come first, as X and Y pairs, and tensions follow. With 8 points, point 2 has
// bindings 4 and 5, and segment 0 has binding 16. GetPointX, GetPointY and SendPoint compute the
// same positions directly, so a change of order must be made there too.
void BasicMultiPointEnvelopEditor::BuildParameterLayout()
{
    // Fewer than two points would leave no segment.
    if (maxPoints < 2)
        throw std::logic_error("BasicMultiPointEnvelopEditor needs at least 2 points");
    pointParamIndices.clear();
    for (int i = 0; i < 2 * maxPoints; ++i)
        pointParamIndices.push_back(i);
    tensionParamIndices.clear();
    if (hasTension)
        for (int i = 0; i < maxPoints - 1; ++i)
            tensionParamIndices.push_back(2 * maxPoints + i);
}

IParameterController* BasicMultiPointEnvelopEditor::At(int bindingIndex)
{
    return GetParameterController(GetParamIdFromIdx(bindingIndex));
}

float BasicMultiPointEnvelopEditor::ValueAt(int bindingIndex)
{
    return At(bindingIndex)->GetValueNormalized();
}

// A binding of -1 stands for an absent parameter and is skipped. ValueAt has no such test, so its
// callers must check first.
void BasicMultiPointEnvelopEditor::Write(int bindingIndex, float value)
{
    if (bindingIndex >= 0)
        At(bindingIndex)->SetValueNormalized(value, false);
}

// Spreads the counts 1 to maxPoints evenly over 0 to 1: with a maximum of 8, 3 points give 2 / 7.
// A maximum of 1 would divide by zero and gives 0.
float BasicMultiPointEnvelopEditor::CountToValue(int n) const
{
    return maxPoints > 1 ? static_cast<float>(n - 1) / static_cast<float>(maxPoints - 1) : 0.0f;
}

int BasicMultiPointEnvelopEditor::GetNumberOfPoints()
{
    // The discrete index is that of the last active point, so the count is one more.
    return At(lastActivePointParam)->GetDiscreteIndex() + 1;
}

float BasicMultiPointEnvelopEditor::GetPointX(int i)
{
    return ValueAt(2 * i);
}

float BasicMultiPointEnvelopEditor::GetPointY(int i)
{
    return ValueAt(2 * i + 1);
}

// Without a tension parameter the segment gets 0.5, the middle of the normalized range.
float BasicMultiPointEnvelopEditor::GetSegmentTension(int i)
{
    return hasTension && i >= 0 && i < static_cast<int>(tensionParamIndices.size())
        ? ValueAt(tensionParamIndices[static_cast<size_t>(i)])
        : 0.5f;
}

// Points without a random parameter count as having no randomness.
float BasicMultiPointEnvelopEditor::RandomAt(size_t entry)
{
    return entry < randomParamIndices.size() && randomParamIndices[entry] >= 0 ? ValueAt(randomParamIndices[entry])
                                                                               : 0.0f;
}

float BasicMultiPointEnvelopEditor::GetPointRandomX(int i)
{
    return i < 0 ? 0.0f : RandomAt(static_cast<size_t>(2 * i));
}

float BasicMultiPointEnvelopEditor::GetPointRandomY(int i)
{
    return i < 0 ? 0.0f : RandomAt(static_cast<size_t>(2 * i + 1));
}

// Writes both the X and the Y amount, whichever of them changed.
void BasicMultiPointEnvelopEditor::SendPointRandomness(int i)
{
    if (i < 0 || i >= maxPoints)
        return;
    const size_t k = static_cast<size_t>(i);
    if (2 * k < randomParamIndices.size())
        Write(randomParamIndices[2 * k], randomX[k]);
    if (2 * k + 1 < randomParamIndices.size())
        Write(randomParamIndices[2 * k + 1], randomY[k]);
}

// Used for linked end points. The bounds test also covers an envelope that has no points yet,
// where the last index is -1.
void BasicMultiPointEnvelopEditor::CopyEndRandomY(int from, int to)
{
    if (from < 0 || to < 0 || from >= numPoints || to >= numPoints || from == to)
        return;
    randomY[static_cast<size_t>(to)] = randomY[static_cast<size_t>(from)];
    SendPointRandomness(to);
    UpdatePoint(to);
}

float BasicMultiPointEnvelopEditor::PixelToX(int px, int)
{
    return getWidth() > 0 ? static_cast<float>(px) / static_cast<float>(getWidth()) : 0.0f;
}

// The inverse of the height calculation in UpdatePoint. With a height of 220, a point size of 20
// and a margin of 10, pixel 60 gives 1 - 50 / 200 = 0.75. The result isn't clamped, so pixels
// outside the margins fall outside 0 to 1.
float BasicMultiPointEnvelopEditor::PixelToY(int py)
{
    const int span = getHeight() - PointSize();
    return span > 0 ? 1.0f - static_cast<float>(py - Margin()) / static_cast<float>(span) : 0.0f;
}

void BasicMultiPointEnvelopEditor::SendPoint(int i)
{
    if (i < 0 || i >= maxPoints)
        return;
    Write(2 * i, pointX[static_cast<size_t>(i)]);
    Write(2 * i + 1, pointY[static_cast<size_t>(i)]);
    // The edited X and Y parameters mirror the highlighted point, so they must follow when that
    // point is sent.
    if (i == highlightedPoint) {
        if (editedXParam >= 0)
            Write(editedXParam, pointX[static_cast<size_t>(i)]);
        SendEditedY();
    }
}

void BasicMultiPointEnvelopEditor::SendNumberOfPoints()
{
    Write(lastActivePointParam, CountToValue(numPoints));
}

void BasicMultiPointEnvelopEditor::SendSegmentTension(int i)
{
    if (i < 0 || i >= static_cast<int>(segments.size()))
        return;
    // The cached tension is refreshed even when there is no parameter to write it to.
    tensions[static_cast<size_t>(i)] = BendToTension(segments[static_cast<size_t>(i)]->bend);
    if (hasTension && i < static_cast<int>(tensionParamIndices.size()))
        Write(tensionParamIndices[static_cast<size_t>(i)], tensions[static_cast<size_t>(i)]);
}

void BasicMultiPointEnvelopEditor::NotifyPointAdded(int i)
{
    // CountToValue subtracts one, so i + 2 sends i + 1, a position counted from one. With a
    // maximum of 8, adding point 2 writes 3 / 7, and 0 never stands for a point.
    if (addedPointParam >= 0)
        Write(addedPointParam, CountToValue(i + 2));
}

void BasicMultiPointEnvelopEditor::NotifyPointRemoved(int i)
{
    if (removedPointParam >= 0)
        Write(removedPointParam, CountToValue(i + 2));
}

// Each of these options depends on the last point staying the end of the envelope.
bool BasicMultiPointEnvelopEditor::CanRemoveLastPoint()
{
    return !constrainedLastPoint && !linkFirstAndLast && !zeroFirstLast;
}

void BasicMultiPointEnvelopEditor::SetBipolar(bool on)
{
    IMultiPointEnvelopeEditor::SetBipolar(on);
    if (!zeroFirstLast || numPoints < 1)
        return;
    // Ends held at zero sit at 0.5 in a bipolar envelope, where zero is the middle, and at 0
    // otherwise. They are therefore moved and sent again when the mode changes.
    for (const int i : {0, numPoints - 1}) {
        pointY[static_cast<size_t>(i)] = on ? 0.5f : 0.0f;
        SendPoint(i);
        UpdatePoint(i);
        pointMoved(i);
    }
}

void BasicMultiPointEnvelopEditor::HighlightPoint(int i, bool notify)
{
    IMultiPointEnvelopeEditor::HighlightPoint(i, notify);
    // The flag governs the edited point parameter alone; the edited X and Y are sent in either
    // case.
    if (notify)
        SendEditedPoint();
    SendEditedX();
    SendEditedY();
}

std::unique_ptr<IMultiPointEnvelopeEditor::BendableSegment> BasicMultiPointEnvelopEditor::CreateSegment(
    const std::string& name, int i)
{
    if (hasTension)
        return std::make_unique<BendableSegment>(name, this, i);
    return std::make_unique<NotBendableSegment>(name, this, i);
}

// A change of tension also selects and highlights the point at the segment's left end. The base
// class version of HighlightPoint is called directly, and the three edited parameters are then
// sent here.
void BasicMultiPointEnvelopEditor::UpdateTensionFromSegment(int i)
{
    IMultiPointEnvelopeEditor::UpdateTensionFromSegment(i);
    selectedPoint = i;
    IMultiPointEnvelopeEditor::HighlightPoint(i, false);
    SendEditedPoint();
    SendEditedX();
    SendEditedY();
}

void BasicMultiPointEnvelopEditor::UpdatePoint(int i)
{
    if (i < 0 || i >= numPoints)
        return;
    const int size = PointSize();
    // The vertical range is the height less one handle, shifted by half a handle. At height 220
    // and size 20, a value of 0.75 gives 0.25 * 200 + 10 = 60.
    const int y = static_cast<int>((1.0f - pointY[static_cast<size_t>(i)]) * static_cast<float>(getHeight() - size) +
        static_cast<float>(size / 2));
    PlacePointHandle(i, y, constrainedLastPoint ? std::optional<int>(getWidth()) : std::nullopt);
    if (numPoints >= 2) {
        const int segs = numPoints - 1;
        // Refreshes the segments on both sides, treating the envelope as a ring. With 4 points
        // there are 3 segments: point 2 touches 1 and 2, while either end touches 2 and 0. Adding
        // segs before the second remainder is needed because -1 % 3 is -1 in C++.
        UpdateSegment(((i - 1) % segs + segs) % segs);
        UpdateSegment(i % segs);
    }
    IMultiPointEnvelopeEditor::UpdatePoint(i);
}

// The cached arrays can hold values for points beyond the active count, and changes to those
// aren't reported.
void BasicMultiPointEnvelopEditor::PointChanged(int i)
{
    if (i < numPoints)
        pointMoved(i);
}

// Keeps linked ends level: the target's cached height, parameters, handle and listeners of
// pointMoved are updated in that order.
void BasicMultiPointEnvelopEditor::CopyEndY(int from, int to)
{
    if (from < 0 || to < 0 || from >= numPoints || to >= numPoints || from == to)
        return;
    pointY[static_cast<size_t>(to)] = pointY[static_cast<size_t>(from)];
    SendPoint(to);
    UpdatePoint(to);
    pointMoved(to);
}

void BasicMultiPointEnvelopEditor::PointDragged(DraggablePoint* point, int i, const juce::Point<int>& position,
    const juce::MouseEvent& event)
{
    const int last = numPoints - 1;
    // Ends held at zero ignore the drag altogether, sideways as well.
    if (zeroFirstLast && (i == 0 || i == last))
        return;
    IMultiPointEnvelopeEditor::PointDragged(point, i, position, event);
    // Runs after the base class has handled the drag, so the other end gets the new height.
    if (linkFirstAndLast && (i == 0 || i == last))
        CopyEndY(i, i == 0 ? last : 0);
}

void BasicMultiPointEnvelopEditor::PointDoubleClicked(DraggablePoint* point, int i, const juce::MouseEvent& event)
{
    IMultiPointEnvelopeEditor::PointDoubleClicked(point, i, event);
    // Taken after the base class has acted, so it reflects the count as it then stands.
    const int last = numPoints - 1;
    if (linkFirstAndLast && (i == 0 || i == last))
        CopyEndY(i, i == 0 ? last : 0);
}

void BasicMultiPointEnvelopEditor::SendEditedPoint()
{
    if (editedPointParam < 0)
        return;
    const int n = At(editedPointParam)->GetNbDiscreteValues();
    // Scales by the parameter's own number of steps, not by maxPoints: point 3 of 16 steps is sent
    // as 3 / 15 = 0.2. A parameter with a single step gets 0.
    Write(editedPointParam, n > 1 ? static_cast<float>(highlightedPoint) / static_cast<float>(n - 1) : 0.0f);
    discreteParameterValueChanged(highlightedPoint);
}

void BasicMultiPointEnvelopEditor::SendEditedX()
{
    if (editedXParam >= 0 && highlightedPoint >= 0 && highlightedPoint < maxPoints)
        Write(editedXParam, pointX[static_cast<size_t>(highlightedPoint)]);
}

void BasicMultiPointEnvelopEditor::SendEditedY()
{
    if (editedYParam >= 0 && highlightedPoint >= 0 && highlightedPoint < maxPoints)
        Write(editedYParam, pointY[static_cast<size_t>(highlightedPoint)]);
}

juce::Rectangle<float> BasicMultiPointEnvelopEditor::PhaseMarkerBounds() const
{
    // Segments are counted from one here, and 0 means there is no marker. Passing this test
    // implies at least two points, so the lookups below stay in range.
    if (phaseSegment == 0 || phaseSegment >= static_cast<size_t>(numPoints))
        return {};
    const int k = static_cast<int>(phaseSegment);
    const juce::Point<float> a = Centre(k - 1).toFloat(), b = Centre(k).toFloat();
    // The phase moves the marker evenly in x: at 0.25 between x 100 and 200 it stands at 125. Its
    // y then follows the bend of the segment.
    const float x = a.x + (b.x - a.x) * phasePosition;
    float y = b.y;
    // For a vertical segment or at the right end, the height of the right point is used and the
    // curve formula isn't needed.
    if (b.x > a.x && b.x > x) {
        const float t = std::clamp(segments[static_cast<size_t>(k - 1)]->bend, -maxTension, maxTension);
        y = x <= a.x ? a.y : ComputeBendedValue(a.x, a.y, b.x, b.y, t, x);
    }
    // The marker's diameter is 0.4 of a handle's height, so it scales with the handles.
    const float d = 0.4f * static_cast<float>(points[0]->getHeight());
    return {x - d / 2.0f, y - d / 2.0f, d, d};
}

// Finds which binding the id belongs to, updates the cache, then the view. A value the envelope
// can't accept is corrected and written back, so the parameter and the display agree. Special
// parameters are tested first, then tensions, coordinates and randomness.
void BasicMultiPointEnvelopEditor::UpdateViewFromModel(int32_t id)
{
    // Until there are points, just the count is handled, because it is what creates them; other
    // changes would index empty lists.
    if (numPoints == 0 && !Is(lastActivePointParam, id))
        return; // not built yet
    const int h = highlightedPoint, last = numPoints - 1;
    const float v = GetParameterController(id)->GetValueNormalized();
    if (Is(lastActivePointParam, id)) {
        SetNumberOfPoints(GetNumberOfPoints());
        repaint();
    } else if (Is(editedPointParam, id)) {
        const int k = At(editedPointParam)->GetDiscreteIndex();
        if (k >= 0 && k < numPoints) {
            IMultiPointEnvelopeEditor::HighlightPoint(k, false);
            SendEditedX();
            SendEditedY();
            selectedPoint = k;
        } else
            SendEditedPoint();
    } else if (Is(editedXParam, id)) {
        float x;
        if (h == 0)
            x = 0.0f;
        else if (h == last && (constrainedLastPoint || linkFirstAndLast))
            x = 1.0f;
        else
            x = std::clamp(v, pointX[static_cast<size_t>(h - 1)], h == last ? 1.0f : pointX[static_cast<size_t>(h + 1)]);
        pointX[static_cast<size_t>(h)] = x;
        if (x != v)
            SendEditedX();
        UpdatePoint(h);
        pointMoved(h);
        SendPoint(h);
    } else if (zeroFirstLast && Is(editedYParam, id)) {
        // The ends hold their fixed height whatever value arrives; inner points take it as it is.
        const float y = (h == 0 || h == last) ? (bipolar ? 0.5f : 0.0f) : v;
        pointY[static_cast<size_t>(h)] = y;
        if (y != v || !(h == 0 || h == last))
            SendEditedY();
        UpdatePoint(h);
        pointMoved(h);
        SendPoint(h);
    } else if (Is(phaseSegmentParam, id) || Is(phasePositionParam, id)) {
        // The old bounds are taken before the phase changes, so that the marker is erased where it
        // was and drawn where it is, without repainting the whole editor.
        const juce::Rectangle<float> before = PhaseMarkerBounds();
        if (Is(phaseSegmentParam, id))
            phaseSegment = static_cast<size_t>(std::max(0, At(phaseSegmentParam)->GetDiscreteIndex()));
        else
            phasePosition = v;
        repaint(before.getSmallestIntegerContainer());
        repaint(PhaseMarkerBounds().getSmallestIntegerContainer());
    } else if (Is(bipolarParam, id)) {
        SetBipolar(v > 0.0f);
    } else if (Is(linkParam, id)) {
        // With the inverted parameter, a value of 0 turns the link on.
        const bool on = (v > 0.0f) != invertLinkParam;
        // On switching the link on, the last point takes over the first one's randomness and
        // height. Both copies test the old state, so the flag is set after them.
        if (on && !linkFirstAndLast && randomY[0] != randomY[static_cast<size_t>(last)])
            CopyEndRandomY(0, last);
        if (on && !linkFirstAndLast && pointY[0] != pointY[static_cast<size_t>(last)])
            CopyEndY(0, last);
        linkFirstAndLast = on;
    } else {
        const auto t = std::find_if(tensionParamIndices.begin(), tensionParamIndices.end(),
            [&](int b) { return Is(b, id); });
        if (t != tensionParamIndices.end()) {
            const size_t k = static_cast<size_t>(t - tensionParamIndices.begin());
            if (k < segments.size()) {
                tensions[k] = v;
                segments[k]->SetBend(TensionToBend(v));
                UpdateSegment(static_cast<int>(k));
                RebuildCurvePath();
            }
            // The id has been matched even if its segment isn't active, so the search ends here.
            return;
        }
        for (int p = 0; p < static_cast<int>(pointParamIndices.size()); ++p) {
            if (!Is(pointParamIndices[static_cast<size_t>(p)], id))
                continue;
            // Follows the X and Y layout: binding 5 gives point 2 and, being odd, its Y.
            const int k = p / 2;
            pointX[static_cast<size_t>(k)] = GetPointX(k);
            pointY[static_cast<size_t>(k)] = GetPointY(k);
            if (linkFirstAndLast && (k == 0 || k == last) && p % 2 == 1) {
                const int other = k == 0 ? last : 0;
                // Copied only on a difference, so a change coming back from the other end finds
                // equal heights and stops there.
                if (pointY[static_cast<size_t>(other)] != pointY[static_cast<size_t>(k)])
                    CopyEndY(k, other);
            }
            // Values beyond the active count are cached but not drawn.
            if (k < numPoints) {
                UpdatePoint(k);
                pointMoved(k);
            }
            repaint();
            return;
        }
        for (size_t p = 0; p < randomParamIndices.size(); ++p) {
            if (!Is(randomParamIndices[p], id))
                continue;
            const int k = static_cast<int>(p / 2);
            if (k >= numPoints)
                return;
            if (p % 2 == 1) {
                randomY[static_cast<size_t>(k)] = GetPointRandomY(k);
                // Meaningful just for the two ends, and used only after the test that k is one of
                // them.
                const int other = k == 0 ? last : 0;
                if (linkFirstAndLast && (k == 0 || k == last) && randomY[static_cast<size_t>(other)] != randomY[static_cast<size_t>(k)])
                    CopyEndRandomY(k, other);
            } else {
                randomX[static_cast<size_t>(k)] = GetPointRandomX(k);
                // The ends keep their place in time.
                if (k == 0 || (k == last && constrainedLastPoint)) {
                    randomX[static_cast<size_t>(k)] = 0.0f;
                    SendPointRandomness(k);
                }
            }
            UpdatePoint(k);
            return;
        }
    }
}

void BasicMultiPointEnvelopEditor::PaintSmartComponent(juce::Graphics& g)
{
    IMultiPointEnvelopeEditor::PaintSmartComponent(g);
    // The same range test as in PhaseMarkerBounds, so an empty ellipse isn't drawn. The marker is
    // painted after the base class and lies on top of the curve.
    if (phaseSegment > 0 && phaseSegment < static_cast<size_t>(numPoints)) {
        g.setColour(juce::Colour(segmentColour));
        g.fillEllipse(PhaseMarkerBounds());
    }
}

} // namespace Norvak::JuceNorvakLib
