/*
 * Binds the point-and-segment editor to a flat list of parameters and runs a time cursor across
 * it. ReadAttributes splits the list into point, tension and count parameters, and must succeed
 * before any getter or sender is used. Edits go out through the Send methods, while model changes
 * come in through UpdateViewFromModel, which refreshes the cached arrays, handles and curve.
 * Points are stored as fractions of the editor, so the pixel mappings in both directions have to
 * stay each other's inverse. A gate parameter starts and stops the timer behind the cursor, and
 * optional labels show the pointer and cursor positions as text.
 */
#include "widgets/curves/MultiPointEnvelopEditor.h"
#include "widgets/curves/EnvelopeLabels.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/AColour.h"

#include "DeclarativeUI/IntAttribute.h"
#include "Exception.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string MultiPointEnvelopEditor::ELEMENT = "multipointenvelopeditor";

namespace {

std::string EnvelopeFixed(double v, int decimals)
{
    std::ostringstream out;
    out << std::fixed << std::setprecision(decimals) << v;
    return out.str();
}

} // namespace

MultiPointEnvelopEditor* MultiPointEnvelopEditor::Create(const rapidxml::xml_node<char>* node, const std::string& name,
    UIBuilderContext& context)
{
    const ParametersAttributes record = GetParametersAttributes(node, name, context);
    auto editor = std::make_unique<MultiPointEnvelopEditor>(name, context.generator, record.IdsOrParam(),
        record.paramNames);
    // May throw on an unusable parameter list; the unique_ptr then frees the half-configured
    // editor.
    editor->ReadAttributes(node, context);
    return editor.release();
}

MultiPointEnvelopEditor::MultiPointEnvelopEditor(const std::string& name, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& ids, const std::vector<std::string>& names)
    : IMultiPointEnvelopeEditor(name), IViewControlled(generator, ids, this), allIds(ids), paramNames(names)
{
    bipolar = true;
    setMouseCursor(juce::MouseCursor::CrosshairCursor);
}

MultiPointEnvelopEditor::~MultiPointEnvelopEditor()
{
    // Stopped first, so that no tick reaches an editor whose members are being destroyed.
    stopTimer();
}

void MultiPointEnvelopEditor::ReadAttributes(const rapidxml::xml_node<char>* node, UIBuilderContext& context)
{
    // The base class has to go first: it reads the maximum point count, on which the whole split
    // of the id list below depends.
    IMultiPointEnvelopeEditor::ReadAttributes(node, context);
    // Names are given per listed parameter: only a fully named list lines up with the ids.
    if (paramNames.size() == allIds.size())
        for (size_t k = 0; k < paramNames.size(); ++k)
            if (paramNames[k] == "EnvelopLastActivePointIndex")
                lastActiveParamId = allIds[k];
    if (lastActiveParamId < 0)
        throw CException(GetTitle() + ": multipointenvelopeditor needs a parameter named EnvelopLastActivePointIndex",
            "Norvak::JuceNorvakLib::MultiPointEnvelopEditor::ReadAttributes", __LINE__);
    if (maxPoints < 2)
        throw std::logic_error("MultiPointEnvelopEditor needs at least 2 points");
    // The points, one tension per segment and the count.
    const size_t needed = static_cast<size_t>(2 * maxPoints);
    if (allIds.size() < needed)
        throw CException(GetTitle() + ": multipointenvelopeditor needs " + std::to_string(needed) + " parameters, " +
                std::to_string(allIds.size()) + " given",
            "Norvak::JuceNorvakLib::MultiPointEnvelopEditor::ReadAttributes", __LINE__);
    // The order of the list is fixed. With maxPoints = 4, ids 0 to 3 are points, 4 to 6 are the
    // tensions of the three segments between them, and the minimum of 8 leaves one place for the
    // count. The count itself is found by its name, not by its position.
    pointParamIds.assign(allIds.begin(), allIds.begin() + maxPoints);
    segmentParamIds.assign(allIds.begin() + maxPoints, allIds.begin() + (2 * maxPoints - 1));
    if (const XmlAttribute* a = node->first_attribute("cursor-width"))
        cursorWidth = ReadIntAttribute(a);
    cursorRate = static_cast<float>(
        GetRealAttribute("cursor-rate", node, nullptr, cursorRate, context, -kMaxCursorRateMs, kMaxCursorRateMs));
    if (const XmlAttribute* a = node->first_attribute("cursor-color"))
        cursorColour = GetColourFromAttribute(a, context.stringConstants);
    if (cursorRate < 1.0f)
        cursorRate = 1.0f; // a timer period below 1 ms would not run
}

std::string MultiPointEnvelopEditor::TimeText(float t)
{
    // Ten seconds and more are shown in seconds, anything shorter in whole milliseconds: 12.5
    // gives "12.500 s" and 0.25 gives "250 ms".
    return t >= 10.0f ? EnvelopeFixed(t, 3) + " s" : EnvelopeFixed(static_cast<double>(t) * 1000.0, 0) + " ms";
}

std::string MultiPointEnvelopEditor::XText(int px) const
{
    // A zero width would divide by zero, so it reads as time 0.
    const float f = getWidth() > 0 ? static_cast<float>(px) / static_cast<float>(getWidth()) : 0.0f;
    return "Time: " + TimeText(f * kSpanSeconds);
}

std::string MultiPointEnvelopEditor::YText(int py) const
{
    const float f = getHeight() > 0 ? static_cast<float>(py) / static_cast<float>(getHeight()) : 0.0f;
    // Maps the height to a signed range, 1.00 at the top and -1.00 at the bottom: in a height of
    // 200, pixel 50 reads "0.50".
    return "Value: " + EnvelopeFixed(1.0 - 2.0 * f, 2);
}

std::string MultiPointEnvelopEditor::CursorText() const
{
    const float f = getWidth() > 0 ? cursorPosition / static_cast<float>(getWidth()) : 0.0f;
    return "Cursor: " + TimeText(f * kSpanSeconds);
}

int MultiPointEnvelopEditor::GetNumberOfPoints()
{
    const float v = GetParameterController(lastActiveParamId)->GetValueNormalized();
    // The parameter holds the index of the last active point, scaled to 0..1, hence the + 1. With
    // maxPoints = 5, a value of 0.5 is index 2 and so 3 points. Rounding absorbs float error that
    // truncation would turn into a lost point.
    return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * static_cast<float>(maxPoints - 1))) + 1;
}

namespace {
// A stored position is a fraction of the editor: one outside it (or no number at
// all) is held to its nearest edge, so that every point lands on a pixel.
float InEditor(float v)
{
    // NaN needs its own test, because std::clamp compares with < and would hand it back unchanged.
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}
} // namespace

float MultiPointEnvelopEditor::GetPointX(int i)
{
    if (i < 0 || i >= static_cast<int>(pointParamIds.size()))
        return 0.0f;
    // A point is one 8-byte block of two floats, x first and y at byte 4. A missing or too short
    // block yields 0. memcpy is used because the block need not be aligned for a float.
    const ParamData d = GetParameterController(pointParamIds[static_cast<size_t>(i)])->GetData();
    float x = 0.0f;
    if (d.data && d.size >= 4)
        std::memcpy(&x, d.data, 4);
    return InEditor(x);
}

float MultiPointEnvelopEditor::GetPointY(int i)
{
    if (i < 0 || i >= static_cast<int>(pointParamIds.size()))
        return 0.0f;
    const ParamData d = GetParameterController(pointParamIds[static_cast<size_t>(i)])->GetData();
    float y = 0.0f;
    if (d.data && d.size >= 8)
        std::memcpy(&y, static_cast<const char*>(d.data) + 4, 4);
    return InEditor(y);
}

float MultiPointEnvelopEditor::GetSegmentTension(int i)
{
    // An index without a parameter gets 0.5, the middle of the tension range.
    if (i < 0 || i >= static_cast<int>(segmentParamIds.size()))
        return 0.5f;
    return GetParameterController(segmentParamIds[static_cast<size_t>(i)])->GetValueNormalized();
}

float MultiPointEnvelopEditor::PixelToX(int px, int)
{
    return getWidth() > 0 ? static_cast<float>(px) / static_cast<float>(getWidth()) : 0.0f;
}

float MultiPointEnvelopEditor::PixelToY(int py)
{
    const int span = getHeight() - PointSize();
    // Handle centres travel only between half a handle below the top and half a handle above the
    // bottom. With a height of 264 and a handle of 64, pixel 32 is 1, pixel 132 is 0.5 and pixel
    // 232 is 0. An editor no taller than a handle has no travel and gives 0.
    return span > 0 ? 1.0f - static_cast<float>(py - Margin()) / static_cast<float>(span) : 0.0f;
}

void MultiPointEnvelopEditor::SendPoint(int i)
{
    if (i < 0 || i >= numPoints || i >= static_cast<int>(pointParamIds.size()))
        return;
    // The handle's centre read back through the pointer's mapping; the last handle
    // sits past the right edge and is stored at x 1.
    const juce::Point<int> c = Centre(i);
    const float xy[2] = {std::clamp(PixelToX(c.x, i - 1), 0.0f, 1.0f), std::clamp(PixelToY(c.y), 0.0f, 1.0f)};
    GetParameterController(pointParamIds[static_cast<size_t>(i)])->SetData({xy, 8}, false);
}

void MultiPointEnvelopEditor::SendNumberOfPoints()
{
    // Inverse of GetNumberOfPoints: 3 of at most 5 points are sent as 2 / 4 = 0.5. A maximum of 1
    // would divide by zero.
    const float v = maxPoints > 1 ? static_cast<float>(numPoints - 1) / static_cast<float>(maxPoints - 1) : 0.0f;
    GetParameterController(lastActiveParamId)->SetValueNormalized(v, false);
}

void MultiPointEnvelopEditor::SendSegmentTension(int i)
{
    if (i < 0 || i >= static_cast<int>(segments.size()) || i >= static_cast<int>(segmentParamIds.size()))
        return;
    const float v = std::clamp(BendToTension(segments[static_cast<size_t>(i)]->bend), 0.0f, 1.0f);
    // The cached tension takes the clamped value that is sent, so the two cannot differ.
    tensions[static_cast<size_t>(i)] = v;
    GetParameterController(segmentParamIds[static_cast<size_t>(i)])->SetValueNormalized(v, false);
}

void MultiPointEnvelopEditor::UpdatePoint(int i)
{
    if (i < 0 || i >= numPoints)
        return;
    // The inverse of PixelToY, so that a handle lands under the pointer that moved it.
    const int span = std::max(0, getHeight() - PointSize());
    // With the sizes from the PixelToY example, a stored 0.5 gives 32 + 0.5 * 200 = 132, the pixel
    // it came from. The span is held at 0 so that a very low editor does not turn the mapping
    // upside down.
    const int y = Margin() + juce::roundToInt((1.0f - pointY[static_cast<size_t>(i)]) * static_cast<float>(span));
    PlacePointHandle(i, y, getWidth() + 1);
    IMultiPointEnvelopeEditor::UpdatePoint(i);
}

void MultiPointEnvelopEditor::PointChanged(int i)
{
    if (i >= numPoints)
        return;
    // Starts one segment earlier, because a moved point is also the right end of the segment
    // before it; point 0 has none.
    UpdateSegmentsFrom(std::max(0, i - 1));
    pointMoved(i);
}

void MultiPointEnvelopEditor::FindLabels()
{
    const EnvelopeLabels found = EnvelopeLabels::Find(*this);
    xLabel = found.x;
    yLabel = found.y;
    cursorLabel = found.cursor;
}

void MultiPointEnvelopEditor::UpdateAfterChildrenLoading()
{
    IMultiPointEnvelopeEditor::UpdateAfterChildrenLoading();
    // The labels are looked up once the children have loaded. Any of them may be absent, so each
    // use tests its pointer.
    FindLabels();
}

void MultiPointEnvelopEditor::UpdateViewFromModel(int32_t id)
{
    const float v = GetParameterController(id)->GetValueNormalized();
    // Handled before the test for built points, so the cursor follows the gate even while there
    // are none. Each value above 0 restarts the cursor at the left edge; otherwise -1 marks it as
    // hidden.
    if (id == gateParamId) {
        if (v > 0.0f) {
            cursorPosition = 0.0f;
            startTimer(static_cast<int>(cursorRate));
        } else {
            cursorPosition = -1.0f;
            stopTimer();
        }
        return;
    }
    if (numPoints == 0)
        return; // not built yet
    if (id == lastActiveParamId) {
        SetNumberOfPoints(GetNumberOfPoints());
        repaint();
        return;
    }
    const auto s = std::find(segmentParamIds.begin(), segmentParamIds.end(), id);
    if (s != segmentParamIds.end()) {
        const size_t k = static_cast<size_t>(s - segmentParamIds.begin());
        // The parameters cover the maximum number of segments, so a change to one that is not
        // shown at present is skipped.
        if (k < segments.size()) {
            tensions[k] = std::clamp(v, 0.0f, 1.0f);
            segments[k]->SetBend(TensionToBend(tensions[k]));
            UpdateSegment(static_cast<int>(k));
            RebuildCurvePath();
        }
    }
    const auto p = std::find(pointParamIds.begin(), pointParamIds.end(), id);
    if (p != pointParamIds.end()) {
        const int c = static_cast<int>(p - pointParamIds.begin());
        if (c < numPoints) {
            // Both coordinates are reread from the data block, since they share one parameter and
            // its normalized value does not carry them. The cache must be filled before
            // UpdatePoint, which places the handle from it.
            pointX[static_cast<size_t>(c)] = GetPointX(c);
            pointY[static_cast<size_t>(c)] = GetPointY(c);
            UpdatePoint(c);
            PointChanged(c);
        }
    }
}

void MultiPointEnvelopEditor::CursorStep()
{
    // The step is proportional to the timer period, so the speed does not depend on the rate: at
    // 20 ms and a width of 800 it is 0.4 pixels, crossing the editor in 2000 ticks. The position
    // stays a float because such steps would vanish in whole pixels.
    cursorPosition += static_cast<float>(getWidth()) * cursorRate * 0.000025f;
    if (cursorLabel) {
        cursorLabel->SetText(CursorText());
        cursorLabel->repaint();
    }
    repaint();
}

void MultiPointEnvelopEditor::mouseMove(const juce::MouseEvent& e)
{
    SmartComponent::mouseMove(e);
    if (xLabel) {
        xLabel->SetText(XText(e.x));
        xLabel->repaint();
    }
    if (yLabel) {
        yLabel->SetText(YText(e.y));
        yLabel->repaint();
    }
}

void MultiPointEnvelopEditor::PaintSmartComponent(juce::Graphics& g)
{
    IMultiPointEnvelopeEditor::PaintSmartComponent(g);
    // Painted after the base class, so the cursor lies over the curve.
    if (cursorPosition > -1.0f) {
        g.setColour(juce::Colour(cursorColour));
        g.fillRect(static_cast<int>(cursorPosition), 0, cursorWidth, getHeight());
    }
}

} // namespace Norvak::JuceNorvakLib
