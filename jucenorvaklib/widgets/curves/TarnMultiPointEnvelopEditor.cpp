/*
 * Edits a time envelope of points joined by bendable segments, held in one parameter per point,
 * one per segment and one for the last active index. UpdateViewFromModel moves the handles from
 * parameter values; the mouse methods move handles first and then write the parameters back. The
 * handles' positions are the working state: points up to lastActiveIndex are sorted by x and
 * visible, the rest are hidden spares. When the active set changes, points are sorted, then pinned
 * and reindexed, and segments are placed last, since each step reads the result of the one before.
 */
#include "widgets/curves/TarnMultiPointEnvelopEditor.h"
#include "widgets/curves/EnvelopeLabels.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "MethodLog.h"
#include "Skin/AColour.h"
#include "Skin/ALookAndFeel.h"
#include "widgets/curves/MultiPointEnvelopEditor.h"

#include "DeclarativeUI/IntAttribute.h"
#include "Exception.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string TarnMultiPointEnvelopEditor::ELEMENT = "tarn_multipointenvelopeditor";
// Equals the bend DragSegment reaches at its limits: a midpoint at 0.01 of the rise gives 2 ln(1 /
// 0.01 - 1) = 2 ln 99, about 9.19.
const float TarnMultiPointEnvelopEditor::kMaxBend = 2.0f * std::log(99.0f);

namespace {

const char* const kMethodCreate = "Norvak::JuceNorvakLib::TarnMultiPointEnvelopEditor::Create";
const char* const kMethodPlaceSegment = "Norvak::JuceNorvakLib::TarnMultiPointEnvelopEditor::PlaceSegment";
constexpr int kHalf = TarnDraggablePoint::kSize / 2;

float Ratio(float part, int whole)
{
    return whole > 0 ? part / static_cast<float>(whole) : 0.0f;
}

std::vector<float> Dashes(int length)
{
    // Lengths of 6 alternate between dash and gap, and an odd count makes the list begin and end
    // with a dash. A length of 100 gives 16, raised to 17; even a length of 0 yields one entry.
    size_t n = static_cast<size_t>(std::max(0, length / 6));
    if (n % 2 == 0)
        ++n;
    return std::vector<float>(n, 6.0f);
}

} // namespace

// ---------------------------------------------------------------- point handle

TarnDraggablePoint::TarnDraggablePoint(const std::string& name, Owner* owner_, int index_)
    : SmartComponent(name), owner(owner_), index(index_)
{
    setSize(kSize, kSize);
    setMouseCursor(juce::MouseCursor::DraggingHandCursor);
    setRepaintsOnMouseActivity(true);
}

void TarnDraggablePoint::Remember()
{
    // Keeps the centre as a fraction of the parent so that Replace can rebuild it after a resize.
    // Without a parent that has a size, the old fractions stay.
    const juce::Component* editor = getParentComponent();
    if (!editor || editor->getWidth() <= 0 || editor->getHeight() <= 0)
        return;
    const juce::Point<int> c = GetCentre();
    normalisedX = static_cast<float>(c.x) / static_cast<float>(editor->getWidth());
    normalisedY = static_cast<float>(c.y) / static_cast<float>(editor->getHeight());
}

void TarnDraggablePoint::SetCentre(int x, int y)
{
    setBounds(x - getWidth() / 2, y - getHeight() / 2, getWidth(), getHeight());
    Remember();
}

void TarnDraggablePoint::SetCentreX(int x)
{
    SetCentre(x, GetCentre().y);
}

void TarnDraggablePoint::SetCentreY(int y)
{
    SetCentre(GetCentre().x, y);
}

void TarnDraggablePoint::Replace()
{
    const juce::Component* editor = getParentComponent();
    if (!editor)
        return;
    // Leaves the remembered fractions alone, so rounding to whole pixels does not build up over
    // repeated resizes.
    const int x = static_cast<int>(static_cast<float>(editor->getWidth()) * normalisedX);
    const int y = static_cast<int>(static_cast<float>(editor->getHeight()) * normalisedY);
    setBounds(x - getWidth() / 2, y - getHeight() / 2, getWidth(), getHeight());
}

juce::Point<int> TarnDraggablePoint::Clamped(juce::Point<int> p) const
{
    const juce::Component* editor = getParentComponent();
    if (!editor)
        return p;
    return {std::clamp(p.x, 0, std::max(0, editor->getWidth())), std::clamp(p.y, 0, std::max(0, editor->getHeight()))};
}

void TarnDraggablePoint::PaintSmartComponent(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth());
    const juce::Rectangle<float> disc(0.3f * w, 0.3f * w, 0.4f * w, 0.4f * w);
    g.setColour(juce::Colours::white);
    g.drawEllipse(disc, w / 26.0f);
    g.setColour(juce::Colours::white.withAlpha(0.3f));
    g.fillEllipse(disc);
}

void TarnDraggablePoint::mouseDown(const juce::MouseEvent& e)
{
    // The handle is square, so half the width serves for both axes. mouseDrag adds the pointer's
    // travel to this fixed start and not to the moving centre.
    dragStart = getPosition() + juce::Point<int>(getWidth() / 2, getWidth() / 2);
    if (owner)
        owner->PointPressed(this, index, Clamped(dragStart), e);
}

void TarnDraggablePoint::mouseDrag(const juce::MouseEvent& e)
{
    // Both positions are taken in the handle's present frame: their difference is
    // the pointer's travel even though the handle follows it.
    const juce::Point<float> moved = e.position - e.mouseDownPosition;
    if (owner)
        owner->PointDragged(this, index,
            Clamped(dragStart + juce::Point<int>(juce::roundToInt(moved.x), juce::roundToInt(moved.y))));
}

void TarnDraggablePoint::mouseDoubleClick(const juce::MouseEvent&)
{
    if (owner)
        owner->PointDoubleClicked(this, index);
}

void TarnDraggablePoint::mouseEnter(const juce::MouseEvent&)
{
    setMouseCursor(juce::MouseCursor::DraggingHandCursor);
}

void TarnDraggablePoint::mouseExit(const juce::MouseEvent&)
{
    setMouseCursor(juce::MouseCursor::NormalCursor);
}

// ---------------------------------------------------------------- segment handle

TarnMultiPointEnvelopEditor::BendableSegment::BendableSegment(TarnMultiPointEnvelopEditor* editor_, int index_)
    : SmartComponent("TarnMultiPointEnvelopEditorSegment" + std::to_string(index_)), editor(editor_), index(index_)
{
    setSize(kWidth, kHeight);
    setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
}

void TarnMultiPointEnvelopEditor::BendableSegment::PaintSmartComponent(juce::Graphics& g)
{
    juce::Path arrows;
    arrows.startNewSubPath(10.0f, 11.0f);
    arrows.lineTo(11.0f, 11.0f);
    arrows.lineTo(14.0f, 14.0f);
    arrows.lineTo(7.0f, 14.0f);
    arrows.closeSubPath();
    arrows.startNewSubPath(7.0f, 21.0f);
    arrows.lineTo(14.0f, 21.0f);
    arrows.lineTo(11.0f, 24.0f);
    arrows.lineTo(10.0f, 24.0f);
    arrows.closeSubPath();
    g.setColour(juce::Colour(editor->segmentColour).brighter(0.4f));
    g.fillPath(arrows);
}

void TarnMultiPointEnvelopEditor::BendableSegment::mouseDown(const juce::MouseEvent& e)
{
    // Stores the top left corner, because DragSegment takes the wanted top edge of the handle, not
    // its centre.
    if (e.mods.isLeftButtonDown())
        pressPosition = getPosition();
}

void TarnMultiPointEnvelopEditor::BendableSegment::mouseDrag(const juce::MouseEvent& e)
{
    if (!e.mods.isLeftButtonDown())
        return;
    editor->DragSegment(index, pressPosition.y + juce::roundToInt(e.position.y - e.mouseDownPosition.y));
}

void TarnMultiPointEnvelopEditor::BendableSegment::mouseDoubleClick(const juce::MouseEvent&)
{
    editor->StraightenSegment(index);
}

// ---------------------------------------------------------------- editor

TarnMultiPointEnvelopEditor* TarnMultiPointEnvelopEditor::Create(const rapidxml::xml_node<char>* node,
    const std::string& name, UIBuilderContext& context)
{
    const ParametersAttributes record = GetParametersAttributes(node, name, context);
    const bool hasGate = node->first_attribute(ParametersAttributes::PARAM.c_str()) != nullptr;
    std::vector<int32_t> ids = record.paramIds;
    const size_t listed = ids.size();
    const int32_t gate = hasGate ? record.paramId : -1;
    // The gate goes last in the list; the constructor relies on that when it leaves the final id
    // out of the points and segments.
    if (hasGate)
        ids.push_back(gate);
    int maxPoints = 0;
    if (const XmlAttribute* a = node->first_attribute("max-points"))
        maxPoints = ReadIntAttribute(a);
    // The count must come from a parameter after the points; every point needs its own.
    if (maxPoints >= 2 && static_cast<size_t>(maxPoints) > listed)
        throw CException(name + ": " + ELEMENT + " lists " + std::to_string(listed) + " parameters for " +
                std::to_string(maxPoints) + " points",
            kMethodCreate, __LINE__);
    // If several parameters after the points carry this name, the last one wins. A max-points
    // below 2 skips both checks here and is refused by the constructor.
    int32_t lastActive = -1;
    for (size_t k = static_cast<size_t>(std::max(0, maxPoints)); k < listed && k < record.paramNames.size(); ++k)
        if (record.paramNames[k] == "EnvelopLastActivePointIndex")
            lastActive = ids[k];
    if (maxPoints >= 2 && lastActive < 0)
        throw CException(name + ": " + ELEMENT + " needs a parameter named EnvelopLastActivePointIndex after its " +
                std::to_string(maxPoints) + " points",
            kMethodCreate, __LINE__);
    // A unique_ptr holds the editor while attributes are read, so an exception from a reader frees
    // it; release then hands it to the caller.
    auto editor = std::make_unique<TarnMultiPointEnvelopEditor>(name, context.generator, ids, maxPoints, gate,
        lastActive);
    if (const XmlAttribute* a = node->first_attribute("segment-color"))
        editor->segmentColour = GetColourFromAttribute(a, context.stringConstants);
    if (const XmlAttribute* a = node->first_attribute("cursor-width"))
        editor->cursorWidth = ReadIntAttribute(a);
    if (node->first_attribute("cursor-rate"))
        editor->cursorRate = std::max(1.0f, // 1 ms at least
            static_cast<float>(GetRealAttribute("cursor-rate", node, nullptr, 1.0, context, -kMaxCursorRateMs, kMaxCursorRateMs)));
    if (const XmlAttribute* a = node->first_attribute("cursor-color"))
        editor->cursorColour = GetColourFromAttribute(a, context.stringConstants);
    const auto number = [&](const char* attribute, float& field) {
        field = static_cast<float>(GetRealAttribute(attribute, node, nullptr, field, context));
    };
    number("min-x", editor->minX);
    number("max-x", editor->maxX);
    number("min-y", editor->minY);
    number("max-y", editor->maxY);
    number("max-tension", editor->maxTension);
    return editor.release();
}

TarnMultiPointEnvelopEditor::TarnMultiPointEnvelopEditor(const std::string& name, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& ids, int maxPoints, int32_t gateId, int32_t lastActiveId)
    : SmartComponent(name), IViewControlled(generator, ids, this), gateParamId(gateId), lastActiveParamId(lastActiveId)
{
    if (maxPoints < 2)
        throw std::logic_error("TarnMultiPointEnvelopEditor needs at least 2 points");
    // Splits the list by position: the first maxPoints ids are points, the rest are segments apart
    // from the last-active id, and a trailing gate is not counted. With 4 points, 3 segments, the
    // last-active index and the gate there are 9 ids, so listed is 8, head is 4 and 3 segments
    // remain.
    const size_t listed = gateId >= 0 && !ids.empty() ? ids.size() - 1 : ids.size();
    const size_t head = std::min(static_cast<size_t>(maxPoints), listed);
    pointParamIds.assign(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(head));
    for (size_t k = head; k < listed; ++k)
        if (ids[k] != lastActiveId)
            segmentParamIds.push_back(ids[k]);
    if (segmentParamIds.empty())
        throw std::logic_error("TarnMultiPointEnvelopEditor needs at least 1 segment");
    // One handle per segment parameter in the same order, so one index serves both vectors. The
    // handles start hidden and PlaceSegment shows the active ones.
    for (size_t i = 0; i < segmentParamIds.size(); ++i) {
        auto segment = std::make_unique<BendableSegment>(this, static_cast<int>(i));
        addChildComponent(segment.get());
        segments.push_back(std::move(segment));
    }
    setMouseCursor(juce::MouseCursor::CrosshairCursor);
}

TarnMultiPointEnvelopEditor::~TarnMultiPointEnvelopEditor()
{
    // The timer stops first so that no cursor step runs during teardown; the handles leave the
    // editor before the vectors that own them delete them.
    stopTimer();
    for (auto& p : points)
        removeChildComponent(p.get());
    for (auto& s : segments)
        removeChildComponent(s.get());
}

// With u the fraction of the way in x, y covers expm1(t u) / expm1(t) of the rise. Halfway this
// equals 1 / (1 + exp(t / 2)), the form PlaceSegment uses and DragSegment inverts, so the handle
// sits on the curve. A bend of 2 ln 3 covers a quarter of the rise by the middle.
float TarnMultiPointEnvelopEditor::BendCurve(float x0, float y0, float x1, float y1, float t, float x)
{
    // Keeps expm1 well inside float range. A zero bend returns separately below, where the
    // quotient would be 0 / 0.
    const float m = std::clamp(t, -40.0f, 40.0f);
    const float u = x1 != x0 ? (x - x0) / (x1 - x0) : 0.5f;
    if (m == 0.0f)
        return y0 + (y1 - y0) * u;
    return y0 + (y1 - y0) * std::expm1(m * u) / std::expm1(m);
}

float TarnMultiPointEnvelopEditor::BendToValue(float t)
{
    // Maps bends from -kMaxBend to kMaxBend onto 0 to 1, so a straight segment is stored as 0.5;
    // ValueToBend is the inverse.
    return std::clamp((t / kMaxBend + 1.0f) * 0.5f, 0.0f, 1.0f);
}

float TarnMultiPointEnvelopEditor::ValueToBend(float v)
{
    return std::clamp((2.0f * v - 1.0f) * kMaxBend, -kMaxBend, kMaxBend);
}

// ---------------------------------------------------------------- texts

std::string TarnMultiPointEnvelopEditor::XText(int px) const
{
    return "Time: " + MultiPointEnvelopEditor::TimeText(minX + (maxX - minX) * Ratio(static_cast<float>(px), getWidth()));
}

std::string TarnMultiPointEnvelopEditor::YText(int py) const
{
    // Pixels grow downwards, so the sign is turned: minY is the negated value at the top edge.
    // With minY -1 and maxY 1, the top reads 1.00 and the bottom -1.00.
    const float v = -(minY + (maxY - minY) * Ratio(static_cast<float>(py), getHeight()));
    std::ostringstream out;
    out << std::fixed << std::setprecision(2) << (v == 0.0f ? 0.0f : v); // no "-0.00"
    return "Value: " + out.str();
}

std::string TarnMultiPointEnvelopEditor::CursorText() const
{
    return "Cursor: " + MultiPointEnvelopEditor::TimeText(minX + (maxX - minX) * Ratio(cursorPosition, getWidth()));
}

void TarnMultiPointEnvelopEditor::ShowLabels(juce::Point<int> at)
{
    if (xLabel) {
        xLabel->SetText(XText(at.x));
        xLabel->repaint();
    }
    if (yLabel) {
        yLabel->SetText(YText(at.y));
        yLabel->repaint();
    }
}

void TarnMultiPointEnvelopEditor::FindLabels()
{
    const EnvelopeLabels found = EnvelopeLabels::Find(*this);
    xLabel = found.x;
    yLabel = found.y;
    cursorLabel = found.cursor;
}

// ---------------------------------------------------------------- model

void TarnMultiPointEnvelopEditor::UpdateAfterChildrenLoading()
{
    // The height at load time is the reference by which painting scales the glow.
    initialHeight = getHeight();
    FindLabels();
    verticalDashes = Dashes(getHeight());
    horizontalDashes = Dashes(getWidth());
    // The points come into being from their parameters, in order, before the count.
    for (const int32_t id : pointParamIds)
        UpdateViewFromModel(id);
    // Read last, since the index is a fraction of the number of points that now exist, and its
    // branch does nothing before there are two.
    if (lastActiveParamId >= 0)
        UpdateViewFromModel(lastActiveParamId);
}

void TarnMultiPointEnvelopEditor::AddPoint()
{
    const int n = static_cast<int>(points.size());
    auto p = std::make_unique<TarnDraggablePoint>("Point " + std::to_string(n), this, n);
    // Made a child before it is placed, because SetCentre records its fractions from the parent's
    // size. It waits hidden in the bottom right corner until it is given a place.
    addChildComponent(p.get());
    p->SetCentre(getWidth(), getHeight());
    points.push_back(std::move(p));
}

void TarnMultiPointEnvelopEditor::SortActive(size_t last)
{
    // Spares behind last stay where they are, and points at equal x keep their order, which
    // preserves the direction of upright steps. Sorting moves the owning pointers, so the index
    // fields are stale until PinEndsAndReindex runs.
    const size_t end = std::min(last + 1, points.size());
    std::stable_sort(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(end),
        [](const auto& a, const auto& b) { return a->GetCentre().x < b->GetCentre().x; });
}

void TarnMultiPointEnvelopEditor::PinEndsAndReindex()
{
    if (points.empty() || lastActiveIndex >= points.size())
        return;
    // The active envelope spans the full width, so its ends are forced to x = 0 and x = width
    // whatever their parameters held.
    points.front()->SetCentreX(0);
    points[lastActiveIndex]->SetCentreX(getWidth());
    for (size_t i = 0; i < points.size(); ++i) {
        points[i]->setVisible(i <= lastActiveIndex);
        points[i]->index = static_cast<int>(i);
    }
}

void TarnMultiPointEnvelopEditor::UpdateViewFromModel(int32_t id)
{
    // A gate above 0 restarts the cursor at the left edge, even when it is already running; at 0
    // the position -1 hides it.
    if (gateParamId >= 0 && id == gateParamId) {
        if (GetParameterController(id)->GetValueNormalized() > 0.0f) {
            cursorPosition = 0.0f;
            startTimer(static_cast<int>(cursorRate));
        } else {
            cursorPosition = -1.0f;
            stopTimer();
        }
        repaint();
        return;
    }
    if (id == lastActiveParamId) {
        if (points.size() < 2)
            return; // nothing to show until the points exist
        // The value is a fraction of the highest index: with 8 points, 0.43 x 7 = 3.01 makes 3 the
        // last active point. At least 1 is kept so that one segment remains.
        const float v = std::clamp(GetParameterController(id)->GetValueNormalized(), 0.0f, 1.0f);
        const long last = std::lround(v * static_cast<float>(points.size() - 1));
        lastActiveIndex = static_cast<size_t>(std::max(1L, last));
        SortActive(lastActiveIndex);
        PinEndsAndReindex();
        PlaceSegments(static_cast<int>(lastActiveIndex));
        repaint();
        return;
    }
    const auto p = std::find(pointParamIds.begin(), pointParamIds.end(), id);
    if (p != pointParamIds.end()) {
        const size_t k = static_cast<size_t>(p - pointParamIds.begin());
        const ParamData d = GetParameterController(id)->GetData();
        // A point is two floats, x then y, in 8 bytes; other sizes are ignored. y runs upwards in
        // the parameter and downwards on screen: in an editor of 400 x 200, (0.25, 0.75) lands on
        // (100, 50).
        if (d.data && d.size == 8) {
            float xy[2];
            std::memcpy(xy, d.data, 8);
            // A fraction of the editor; outside it (or no number) held to its edge.
            for (float& v : xy)
                v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
            int cx = static_cast<int>(static_cast<float>(getWidth()) * xy[0]);
            const int cy = static_cast<int>(static_cast<float>(getHeight()) * (1.0f - xy[1]));
            while (points.size() <= k)
                AddPoint();
            if (k != 0 && cx == 0)
                cx = getWidth() + 1; // parked off the right edge
            points[k]->SetCentre(cx, cy);
            if (k > 0)
                PlaceSegment(static_cast<int>(k) - 1);
            if (k < segments.size())
                PlaceSegment(static_cast<int>(k));
        }
        repaint();
        return;
    }
    const auto s = std::find(segmentParamIds.begin(), segmentParamIds.end(), id);
    if (s != segmentParamIds.end()) {
        const size_t i = static_cast<size_t>(s - segmentParamIds.begin());
        segments[i]->bend = ValueToBend(GetParameterController(id)->GetValueNormalized());
        PlaceSegment(static_cast<int>(i));
        repaint();
    }
}

void TarnMultiPointEnvelopEditor::WritePoint(size_t i)
{
    if (i >= points.size() || i >= pointParamIds.size())
        return;
    const juce::Point<int> c = Centre(i);
    // Reverses what UpdateViewFromModel reads: x over width, and y turned over so that the top is
    // 1. A point parked at width + 1 gives slightly more than 1, which reading clamps back to 1.
    const float xy[2] = {Ratio(static_cast<float>(c.x), getWidth()),
        getHeight() > 0 ? 1.0f - static_cast<float>(c.y) / static_cast<float>(getHeight()) : 0.0f};
    GetParameterController(pointParamIds[i])->SetData({xy, 8}, false);
}

void TarnMultiPointEnvelopEditor::WriteSegment(size_t i)
{
    if (i < segments.size())
        GetParameterController(segmentParamIds[i])->SetValueNormalized(BendToValue(segments[i]->bend), false);
}

void TarnMultiPointEnvelopEditor::WriteLastActive()
{
    if (lastActiveParamId < 0 || points.size() < 2)
        return;
    // Divides by the highest index, as reading multiplies by it, so index 3 among 8 points is
    // written as 3 / 7.
    GetParameterController(lastActiveParamId)
        ->SetValueNormalized(static_cast<float>(lastActiveIndex) / static_cast<float>(points.size() - 1), false);
}

void TarnMultiPointEnvelopEditor::WriteActive()
{
    for (size_t i = 0; i < lastActiveIndex; ++i) {
        WritePoint(i);
        WriteSegment(i);
    }
    WritePoint(lastActiveIndex);
}

void TarnMultiPointEnvelopEditor::WriteSpare()
{
    if (points.empty())
        return;
    // Starts at the last active point and runs through the unused ones, so that after a removal
    // the parked point and its segment also reach their parameters.
    for (size_t i = lastActiveIndex; i + 1 < points.size(); ++i) {
        WritePoint(i);
        WriteSegment(i);
    }
    WritePoint(points.size() - 1);
}

// ---------------------------------------------------------------- segments

void TarnMultiPointEnvelopEditor::PlaceSegment(int i)
{
    if (i < 0 || i >= static_cast<int>(segments.size()))
        return;
    const size_t k = static_cast<size_t>(i);
    if (k + 1 >= points.size()) {
        NORVAK_METHOD_LOG("gui", CLog::eWarning, kMethodPlaceSegment, "out of bounds dragging");
        return;
    }
    BendableSegment& segment = *segments[k];
    const juce::Point<int> a = points[k]->getPosition(), b = points[k + 1]->getPosition();
    const float yc0 = static_cast<float>(a.y + kHalf), yc1 = static_cast<float>(b.y + kHalf);
    const float t = segment.bend;
    // y is the height of the bent curve halfway in x. From yc0 = 100 to yc1 = 0 with a bend of 2
    // ln 3, it is 100 - 100 / 4 = 75.
    const float y = t == 0.0f ? (yc0 + yc1) / 2.0f : yc0 + (yc1 - yc0) / (1.0f + std::exp(t / 2.0f));
    segment.setTopLeftPosition((a.x + b.x + TarnDraggablePoint::kSize) / 2 - BendableSegment::kWidth / 2,
        static_cast<int>(y) - BendableSegment::kHeight / 2);
    segment.setVisible(k < lastActiveIndex);
}

void TarnMultiPointEnvelopEditor::PlaceSegments(int n)
{
    // Every active segment gets its handle, the last one included.
    const int placed = std::clamp(n, 0, static_cast<int>(segments.size()));
    for (int i = 0; i < placed; ++i)
        PlaceSegment(i);
    for (size_t i = static_cast<size_t>(placed); i < segments.size(); ++i)
        segments[i]->setVisible(false);
}

void TarnMultiPointEnvelopEditor::DragSegment(int i, int y)
{
    if (i < 0 || static_cast<size_t>(i) + 1 >= points.size() || i >= static_cast<int>(segments.size()))
        return;
    const size_t k = static_cast<size_t>(i);
    const int yc0 = Centre(k).y, yc1 = Centre(k + 1).y;
    // A level segment has no rise to read a bend from, and the division below would be by zero.
    if (yc0 == yc1)
        return;
    BendableSegment& segment = *segments[k];
    const int centre = std::clamp(y + BendableSegment::kHeight / 2, std::min(yc0, yc1), std::max(yc0, yc1));
    segment.setTopLeftPosition(segment.getX(), centre - BendableSegment::kHeight / 2);
    // r is the share of the rise covered by the middle of the segment, and the bend undoes
    // PlaceSegment's formula. For yc0 = 100, yc1 = 0 and centre 75, r = 0.25 and the bend is 2 ln
    // 3. The limits on r keep the logarithm finite and the bend within kMaxBend.
    const float r = std::clamp(
        1.0f - std::abs(static_cast<float>(centre - yc1) / static_cast<float>(yc0 - yc1)), 0.01f, 0.99f);
    segment.bend = 2.0f * std::log(1.0f / r - 1.0f);
    WriteSegment(k);
    repaint();
}

void TarnMultiPointEnvelopEditor::StraightenSegment(int i)
{
    if (i < 0 || i >= static_cast<int>(segments.size()))
        return;
    segments[static_cast<size_t>(i)]->bend = 0.0f;
    PlaceSegment(i);
    WriteSegment(static_cast<size_t>(i));
    repaint();
}

// ---------------------------------------------------------------- mouse

void TarnMultiPointEnvelopEditor::mouseMove(const juce::MouseEvent& e)
{
    SmartComponent::mouseMove(e);
    ShowLabels({e.x, e.y});
}

void TarnMultiPointEnvelopEditor::mouseDown(const juce::MouseEvent& e)
{
    SmartComponent::mouseDown(e);
    // A press on the background adds a point only while a spare is left. WriteActive follows
    // because an insertion shifts points and bends to other parameters.
    if (e.mods.isLeftButtonDown() && points.size() >= 2 && lastActiveIndex + 1 < points.size()) {
        AddPointAt(e.x, e.y);
        WriteActive();
    }
}

void TarnMultiPointEnvelopEditor::AddPointAt(int x, int y)
{
    if (lastActiveIndex + 1 >= points.size())
        return;
    // Claims the first spare by raising the index; until the sort below, it stands behind the old
    // points, which keep their order.
    ++lastActiveIndex;
    points[lastActiveIndex]->SetCentre(x, y);
    // The segment split keeps its bend on the left, the new one on the right starts
    // straight, the later ones move up one place.
    float carried = 0.0f;
    // Must run before the sort, while Centre(i) still means the old points. With bends A, B, C and
    // a click between points 1 and 2, the swaps at i = 2 and i = 3 give A, B, 0, C.
    for (size_t i = 0; i < lastActiveIndex && i < segments.size(); ++i)
        if (x < Centre(i).x)
            std::swap(segments[i]->bend, carried);
    SortActive(lastActiveIndex);
    PinEndsAndReindex();
    WriteLastActive();
    PlaceSegments(static_cast<int>(lastActiveIndex));
    repaint();
}

void TarnMultiPointEnvelopEditor::RemovePoint(int k)
{
    if (k <= 0 || static_cast<size_t>(k) >= lastActiveIndex)
        return;
    const size_t at = static_cast<size_t>(k);
    // Bends right of the point move down one place; the segment left of it keeps its own and now
    // spans both. With last index 4 and k = 2, A, B, C, D becomes A, B, D.
    for (size_t i = at; i + 2 <= lastActiveIndex && i + 1 < segments.size(); ++i)
        segments[i]->bend = segments[i + 1]->bend;
    const float range = maxY - minY;
    points[at]->setVisible(false);
    // One pixel beyond the pinned last point, so the sort puts it at the end of the active points,
    // and lowering the index afterwards turns it into a spare. Its y is where the value reads 0:
    // the middle for minY -1 and maxY 1.
    points[at]->SetCentre(getWidth() + 1,
        range != 0.0f ? static_cast<int>(static_cast<float>(getHeight()) * (-minY / range)) : 0);
    SortActive(lastActiveIndex);
    --lastActiveIndex;
    PinEndsAndReindex();
    WriteLastActive();
    PlaceSegments(static_cast<int>(lastActiveIndex));
    repaint();
}

void TarnMultiPointEnvelopEditor::PointPressed(TarnDraggablePoint*, int index, const juce::Point<int>&,
    const juce::MouseEvent& e)
{
    // A right press removes an inner point; the two ends stay. The handle is parked, not
    // destroyed, so it still exists when its own mouseDown resumes.
    if (e.mods.isRightButtonDown() && index > 0 && static_cast<size_t>(index) < lastActiveIndex) {
        RemovePoint(index);
        WriteActive();
        WriteSpare();
    }
}

void TarnMultiPointEnvelopEditor::PointDragged(TarnDraggablePoint*, int index, const juce::Point<int>& position)
{
    if (index < 0 || static_cast<size_t>(index) > lastActiveIndex || static_cast<size_t>(index) >= points.size())
        return;
    const size_t k = static_cast<size_t>(index);
    TarnDraggablePoint& point = *points[k];
    // An inner point moves in x only between its neighbours, so the order holds and no sort is
    // needed; the ends move in y only.
    if (k > 0 && k < lastActiveIndex)
        point.SetCentreX(std::clamp(position.x, Centre(k - 1).x, Centre(k + 1).x));
    point.SetCentreY(position.y);
    ShowLabels(point.GetCentre());
    WritePoint(k);
    if (k > 0)
        PlaceSegment(index - 1);
    if (k < segments.size() && k < lastActiveIndex)
        PlaceSegment(index);
    repaint();
}

void TarnMultiPointEnvelopEditor::PointDoubleClicked(TarnDraggablePoint*, int index)
{
    if (index < 0 || static_cast<size_t>(index) >= points.size())
        return;
    const size_t k = static_cast<size_t>(index);
    points[k]->SetCentreY(getHeight() / 2);
    WritePoint(k);
    if (k > 0)
        PlaceSegment(index - 1);
    if (k < lastActiveIndex)
        PlaceSegment(index);
    repaint();
}

// ---------------------------------------------------------------- timer, layout, paint

void TarnMultiPointEnvelopEditor::CursorStep()
{
    // One timer period's share of the width, taking maxX as the seconds from edge to edge: width
    // 400, maxX 8 and a rate of 20 ms make 400 x 20 x 0.001 / 8 = 1 pixel. The cursor runs on past
    // the right edge until the gate drops to 0.
    if (maxX != 0.0f)
        cursorPosition += static_cast<float>(getWidth()) * cursorRate * 0.001f / maxX;
    if (cursorLabel) {
        cursorLabel->SetText(CursorText());
        cursorLabel->repaint();
    }
    repaint();
}

void TarnMultiPointEnvelopEditor::ResizeChildren()
{
    // Points go first, because PlaceSegments reads their new positions.
    for (auto& p : points)
        p->Replace();
    PlaceSegments(static_cast<int>(lastActiveIndex));
    SmartComponent::ResizeChildren();
}

juce::Path TarnMultiPointEnvelopEditor::EnvelopePath() const
{
    juce::Path path;
    if (points.empty())
        return path;
    const float h = static_cast<float>(getHeight());
    // Starts well left of the editor so that the outline's opening edge is out of view.
    path.startNewSubPath(-100.0f, h);
    path.lineTo(-50.0f, static_cast<float>(Centre(0).y));
    for (size_t i = 0; i < lastActiveIndex && i + 1 < points.size(); ++i) {
        const juce::Point<int> a = Centre(i), b = Centre(i + 1);
        if (!points[i + 1]->isVisible() || a.x < 0 || b.x < 0)
            break;
        if (a.x > b.x || a.x == b.x)
            continue; // an upright step is drawn apart from the outline
        const float t = i < segments.size() ? segments[i]->bend : 0.0f;
        for (int x = a.x; x <= b.x; ++x)
            path.lineTo(static_cast<float>(x + 1),
                BendCurve(static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(b.x),
                    static_cast<float>(b.y), t, static_cast<float>(x)));
    }
    return path;
}

void TarnMultiPointEnvelopEditor::PaintSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintSmartComponent(g);
    const int w = getWidth(), h = getHeight();
    const juce::Colour colour(segmentColour);
    if (w > 0) {
        g.setColour(colour);
        g.fillRect(0, h / 2, w, 1);
    }
    g.setColour(juce::Colour(0xFF737373u));
    // Row 4 is left out, as the solid middle line already marks it.
    if (!horizontalDashes.empty())
        for (const int i : {1, 2, 3, 5, 6, 7, 8}) {
            const float y = static_cast<float>(i * (h / 8));
            g.drawDashedLine({0.0f, y, static_cast<float>(w), y}, horizontalDashes.data(),
                static_cast<int>(horizontalDashes.size()), 1.0f);
        }
    // Draws one line per unit of x: at width 400 and maxX 4 they fall on 100, 200 and 300. The cap
    // on k bounds the loop for a huge maxX.
    if (maxX > 1.0f && !verticalDashes.empty())
        for (int k = 1; static_cast<float>(k) < maxX && k < 100000; ++k) {
            const float x = static_cast<float>(w) / maxX * static_cast<float>(k);
            g.drawDashedLine({x, 0.0f, x, static_cast<float>(h)}, verticalDashes.data(),
                static_cast<int>(verticalDashes.size()), 1.0f);
        }
    if (cursorPosition > -1.0f) {
        g.setColour(juce::Colour(cursorColour));
        g.fillRect(static_cast<int>(cursorPosition), 0, cursorWidth, h);
    }
    if (points.empty())
        return;
    // Upright steps between points at the same x, outside the outline.
    g.setColour(colour);
    for (size_t i = 0; i < lastActiveIndex && i + 1 < points.size(); ++i) {
        const juce::Point<int> a = Centre(i), b = Centre(i + 1);
        if (!points[i + 1]->isVisible() || a.x < 0 || b.x < 0)
            break;
        if (a.x == b.x)
            g.drawLine(static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.x),
                static_cast<float>(b.y), 2.0f);
    }
    juce::Path path = EnvelopePath();
    const float s = initialHeight > 0 ? static_cast<float>(h) / static_cast<float>(initialHeight) : 1.0f;
    ALookAndFeel::GetInstance()->DrawGlowPath(g, path, 4.0f * s, 32.0f * s, colour);
    // Added only after the glow is drawn, or this edge would glow too: the bottom right corner
    // completes the area under the curve for the fill.
    path.lineTo(static_cast<float>(w), static_cast<float>(h));
    if (g.getClipBounds().isEmpty() || path.isEmpty())
        return;
    g.setGradientFill(juce::ColourGradient(colour.withAlpha(0.6f), 0.0f, 0.0f, colour.withAlpha(0.05f), 0.0f,
        static_cast<float>(h), false));
    g.fillPath(path);
}

} // namespace Norvak::JuceNorvakLib
