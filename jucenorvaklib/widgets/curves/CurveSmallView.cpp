/*
 * Shows a curve stored as float data in a parameter, with optional overlays driven by other
 * parameters. The constructor sorts parameter ids by name, UpdateAfterChildrenLoading measures the
 * data and sizes the shared state, and UpdateViewFromModel then rebuilds the curve path, the
 * traces and the tracking gradient for painting. Heights all pass through YOf, which maps values
 * from -1..1 to pixels. Quantisation is refreshed before any path is built, since it decides which
 * point's value is shown at each index.
 */
#include "widgets/curves/CurveSmallView.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "MethodLog.h"
#include "Skin/AColour.h"

#include "Exception.h"
#include "Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string CurveSmallView::ELEMENT = "curve-small-view";

namespace {
constexpr const char* kValidMethod = "Norvak::JuceNorvakLib::CurveSmallView::IsCurveParamDataValid";
}

CurveSmallView* CurveSmallView::Create(const rapidxml::xml_node<char>* node, const std::string& name, UIBuilderContext& context)
{
    const ParametersAttributes record = GetParametersAttributes(node, name, context);
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    const XmlAttribute* c = FindAttribute("color", node, style);
    const Argb colour = c ? GetColourFromAttribute(c, context.stringConstants) : 0xFFFFFFFFu;
    return new CurveSmallView(name, context.generator, record.IdsOrParam(), record.paramNames, colour);
}

CurveSmallView::CurveSmallView(const std::string& name, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& ids, const std::vector<std::string>& names, Argb colour_)
    : SmartComponent(name), IViewControlled(generator, ids, this), colour(colour_),
      highlightColour(juce::Colour(colour_).brighter(0.4f).getARGB())
{
    // Ids and names are paired by position, and surplus entries in the longer list are ignored. If
    // a name occurs twice the later id wins.
    for (size_t i = 0; i < ids.size() && i < names.size(); ++i) {
        const std::string& n = names[i];
        if (n == "Curve")
            curveParamId = ids[i];
        else if (n == "Remanence")
            remanenceParamId = ids[i];
        else if (n == "Quantization")
            quantizationParamId = ids[i];
        else if (n == "Tracking")
            trackingParamId = ids[i];
        else if (n == "Active")
            activeParamId = ids[i];
        else
            NORVAK_METHOD_LOG("parameters", CLog::eError, "Norvak::JuceNorvakLib::CurveSmallView::CurveSmallView",
                "Invalid param name for curve view ", n);
    }
}

// Measures the parameter data once; index mapping and validity checks rely on these numbers
// afterwards. The curve parameter is the only required one, and its absence throws.
void CurveSmallView::UpdateAfterChildrenLoading()
{
    if (curveParamId == -1)
        throw CException("Not curve param id for curve-small-view " + getName().toStdString(),
            "Norvak::JuceNorvakLib::CurveSmallView::UpdateAfterChildrenLoading", __LINE__);
    pointCount = static_cast<int>(GetParameterController(curveParamId)->GetData().size / 4);
    // Half the distance between first and last index, used to map -1..1 to indices: 97 points give
    // 48.
    halfSpan = static_cast<float>(pointCount - 1) * 0.5f;
    if (remanenceParamId != -1)
        traceLength = static_cast<int>(static_cast<float>(GetParameterController(remanenceParamId)->GetData().size) * 0.0078125f);
    if (trackingParamId != -1) {
        trackingAges.assign(static_cast<size_t>(std::max(0, pointCount)), 0);
        trackingPosition = 0;
    }
    initialHeight = getHeight();
}

// True only if the data exists, holds at least one float and still has the point count measured at
// loading. Callers rely on this to use pointCount - 1 as a valid index.
bool CurveSmallView::IsCurveParamDataValid()
{
    if (curveParamId == -1)
        return false;
    const ParamData data = GetParameterController(curveParamId)->GetData();
    if (!data.data) {
        NORVAK_METHOD_LOG("parameters", CLog::eError, kValidMethod, "Data not found for parameter");
        return false;
    }
    if (data.size <= 3 || static_cast<int>(data.size / 4) != pointCount) {
        NORVAK_METHOD_LOG("parameters", CLog::eError, kValidMethod, "Data number incorrect ",
            GetParameterController(curveParamId)->GetName());
        return false;
    }
    return true;
}

const float* CurveSmallView::CurveData()
{
    return static_cast<const float*>(GetParameterController(curveParamId)->GetData().data);
}

// Reads one point, or gives 0, which is drawn at mid-height, when the index, the parameter or the
// data does not cover it. For i = 3 the data must hold at least 16 bytes.
float CurveSmallView::CurveValue(int i)
{
    if (i < 0 || i >= pointCount || curveParamId == -1)
        return 0.0f;
    const ParamData data = GetParameterController(curveParamId)->GetData();
    if (!data.data || static_cast<uint32_t>(i + 1) * 4 > data.size)
        return 0.0f;
    float v;
    // Copied bytewise, so the data pointer need not be aligned for floats.
    std::memcpy(&v, static_cast<const char*>(data.data) + 4 * i, 4);
    return v;
}

float CurveSmallView::YOf(float value) const
{
    const int h = getHeight();
    // Kept inside the view before the cut to whole pixels: a value far outside the
    // curve's range (or not a number) has no int of its own.
    const float y = (1.0f - value) * static_cast<float>(h) * 0.5f;
    // Negated on purpose: a comparison with a NaN is false, so it ends here too and not in the int
    // cast below.
    if (!(y > 0.0f))
        return 0.0f;
    return y >= static_cast<float>(h) ? static_cast<float>(h) : static_cast<float>(static_cast<int>(y));
}

// Translates the discrete setting into steps per 48 points. Each non-zero entry divides 48 evenly,
// which QuantisedIndex needs for its whole-number step width; 0 or an index outside the table
// means no quantisation.
int CurveSmallView::StepsForIndex(int index)
{
    static constexpr int kSteps[] = {0, 16, 12, 8, 6, 4, 3, 2};
    return index >= 1 && index <= 7 ? kSteps[index] : 0;
}

// Moves an index back to the start of its step, so the value there is held across the step. With
// 16 steps the width is 3 and index 7 becomes 6. For i >= 0 the result is at most i.
int CurveSmallView::QuantisedIndex(int i) const
{
    if (quantizationSteps <= 0)
        return i;
    const int c = 48 / quantizationSteps;
    const int m = c;
    return (i / m) * c;
}

float CurveSmallView::YAtIndex(int index)
{
    return YOf(CurveValue(index));
}

void CurveSmallView::UpdateQuantization()
{
    if (quantizationParamId != -1)
        quantizationSteps = StepsForIndex(GetParameterController(quantizationParamId)->GetDiscreteIndex());
}

void CurveSmallView::UpdateViewFromModel(int32_t)
{
    // Needed before the loop below, which asks QuantisedIndex for each point.
    UpdateQuantization();
    curvePath.clear();
    if (!IsCurveParamDataValid())
        return;
    curvePath.startNewSubPath(0.0f, YAtIndex(0));
    for (int i = 0; i < pointCount; ++i)
        curvePath.lineTo(static_cast<float>(i), YAtIndex(QuantisedIndex(i)));
    // The path was built with x in points and y already in pixels, so only x is scaled.
    if (pointCount > 0)
        curvePath.applyTransform(juce::AffineTransform::scale(static_cast<float>(getWidth()) / static_cast<float>(pointCount), 1.0f));
    UpdateRemanence();
    UpdateTracking();
    repaint();
}

// Rebuilds the traces that follow recent positions along the curve. The data is a table of int32
// curve indices, one row of traceLength samples per trace. tracePaths is indexed by sample, not by
// trace, so painting can fade all traces by the same amount at the same sample.
void CurveSmallView::UpdateRemanence()
{
    if (remanenceParamId == -1)
        return;
    // Old segments have to go first: the scaling at the end would otherwise be applied to them a
    // second time.
    for (auto& p : tracePaths)
        p.clear();
    traceDots.clear();
    if (traceLength <= 0)
        return;
    const ParamData data = GetParameterController(remanenceParamId)->GetData();
    if (!data.data) {
        NORVAK_METHOD_LOG("parameters", CLog::eError, "Norvak::JuceNorvakLib::CurveSmallView::UpdateRemanence",
            "Data not found for parameter ", __LINE__);
        return;
    }
    tracePaths.resize(static_cast<size_t>(traceLength));
    const size_t available = data.size / 4;
    const auto sample = [&](int t, int k) -> int {
        const size_t at = static_cast<size_t>(t) * static_cast<size_t>(traceLength) + static_cast<size_t>(k);
        // Reads beyond the data yield -1, which counts as no position, so a short table merely
        // gives fewer traces.
        if (at >= available)
            return -1;
        int32_t v;
        std::memcpy(&v, static_cast<const char*>(data.data) + 4 * at, 4);
        return v;
    };
    const float h = pointCount > 0 ? static_cast<float>(getWidth()) / static_cast<float>(pointCount) : 0.0f;
    const float c = initialHeight > 0 ? static_cast<float>(getHeight()) / static_cast<float>(initialHeight) : 1.0f;
    const float d = quantizationSteps > 0 ? 48.0f / static_cast<float>(quantizationSteps) : 1.0f;
    const int t0 = std::max(1, static_cast<int>(d));
    // Follows the same steps as the quantised curve, so traces lie on it: with 12 steps the width
    // is 4, and x = 10 takes the value at index 8.
    const auto y = [&](int x) { return YAtIndex(static_cast<int>(static_cast<float>(x / t0) * d)); };
    // Only samples that name a curve index are drawn.
    const auto inside = [&](int v) { return v >= 0 && v < pointCount; };
    for (int t = 0; t < kTraces; ++t) {
        int j = sample(t, 0);
        // A trace whose first sample is 0 or names no curve point is left out altogether.
        if (j == -1 || j == 0 || !inside(j))
            continue;
        // A circle of radius 8, scaled with the height, around the first sample. Its x is put in
        // pixels here because traceDots is not part of the scaling at the end.
        traceDots.addEllipse(static_cast<float>(j) * h - 8.0f * c, y(j) - 8.0f * c, 16.0f * c, 16.0f * c);
        for (int k = 1; k < traceLength; ++k) {
            const int a = sample(t, k);
            // j is kept, so the next usable sample connects to the last usable one.
            if (!inside(a))
                continue;
            juce::Path& path = tracePaths[static_cast<size_t>(k)];
            // A rise in the index is treated as a jump and adds no line; a fall is drawn point by
            // point along the curve.
            if (j < a)
                path.startNewSubPath(static_cast<float>(a), y(a));
            else {
                path.startNewSubPath(static_cast<float>(j), y(j));
                for (int x = j; x >= a; --x)
                    path.lineTo(static_cast<float>(x), y(x));
            }
            j = a;
        }
    }
    for (auto& p : tracePaths)
        p.applyTransform(juce::AffineTransform::scale(h, 1.0f));
}

// Keeps an age per curve point, 0 for just passed and 100 for fully faded, and turns the ages into
// a gradient along the curve. Each call ages all points by one, then resets those between the
// previous position and the new one. When inactive it returns before touching the ages.
void CurveSmallView::UpdateTracking()
{
    if (trackingParamId == -1)
        return;
    if (activeParamId != -1) {
        active = GetParameterController(activeParamId)->GetValueNormalized() > 0.0f;
        if (!active)
            return;
    }
    const int n = pointCount;
    if (n <= 0 || static_cast<int>(trackingAges.size()) != n)
        return;
    for (int& age : trackingAges)
        age = std::min(100, age + 1);
    const float value = GetParameterController(trackingParamId)->GetValueNormalized();
    float p = 0.0f;
    trackingDirection = 0;
    // The value carries both direction and position: 100.5 means forward at 0.5, and -99.5 means
    // backward at 0.5. Anything from -50 to 50 means no direction.
    if (value > 50.0f) {
        trackingDirection = 1;
        p = value - 100.0f;
    } else if (value < -50.0f) {
        trackingDirection = -1;
        p = value + 100.0f;
    }
    p = std::clamp(p, -1.0f, 1.0f);
    const int head = std::clamp(static_cast<int>(std::round((p + 1.0f) * halfSpan)), 0, n - 1);
    const int q = std::clamp(trackingPosition, 0, n - 1);
    const auto clear = [&](int from, int to) {
        for (int i = std::max(0, from); i <= std::min(n - 1, to); ++i)
            trackingAges[static_cast<size_t>(i)] = 0;
    };
    if (trackingDirection == 0)
        clear(0, n - 1);
    else if (head == q)
        clear(q, q);
    else if (trackingDirection > 0) {
        if (q < head)
            clear(q, head);
        else {
            // The position has wrapped past the right end, so two stretches are reset: with 97
            // points, going from 90 to 5 resets 90 to 96 and 0 to 4.
            clear(q, n - 1);
            clear(0, head - 1);
        }
    } else {
        if (q > head)
            clear(head, q);
        else {
            // The mirror case, wrapping past the left end: going back from 5 to 90 resets 0 to 4
            // and 90 to 96.
            clear(0, q - 1);
            clear(head, n - 1);
        }
    }
    trackingPosition = head;
    const juce::Colour base(colour);
    const auto at = [&](int i) { return base.withAlpha(1.0f - static_cast<float>(trackingAges[static_cast<size_t>(i)]) * 0.01f); };
    const float w = static_cast<float>(getWidth());
    // With no direction the whole curve is drawn at full opacity.
    if (trackingDirection == 0) {
        trackingGradient = juce::ColourGradient(base.withAlpha(1.0f), 0, 0, base.withAlpha(1.0f), w, 0, false);
        return;
    }
    trackingGradient = juce::ColourGradient(at(0), 0, 0, at(n - 1), w, 0, false);
    const auto stop = [&](int i, int ageIndex) {
        trackingGradient.addColour(static_cast<double>(i) / n, at(ageIndex));
    };
    bool flag = false;
    int counter = 0;
    const auto age = [&](int i) { return trackingAges[static_cast<size_t>(i)]; };
    if (trackingDirection > 0) {
        // Walks in the direction of travel, where ages fall towards the head. A stop is set where
        // a falling run begins and then at intervals of more than ten points; the gradient blends
        // between them.
        for (int i = 0; i + 1 < n; ++i) {
            if (!flag && age(i + 1) < age(i)) {
                stop(i, i);
                flag = true;
                counter = 0;
            } else if (counter > 10 && age(i + 1) < age(i)) {
                stop(i, i + 1);
                counter = 0;
            }
            // The age jumps up just past the head. Stops on both neighbours keep this edge sharp:
            // ages 3, 2, 1, 0, 100 get stops at indices 0, 3 and 4.
            if (age(i) < age(i + 1)) {
                stop(i, i);
                stop(i + 1, i + 1);
                counter = 0;
                flag = false;
            }
            ++counter;
        }
    } else {
        // Same walk from the right, since for backward travel the ages fall towards lower indices.
        for (int i = n - 1; i >= 1; --i) {
            if (!flag && age(i - 1) < age(i)) {
                stop(i, i);
                flag = true;
                counter = 0;
            } else if (counter > 10 && age(i - 1) < age(i)) {
                stop(i, i - 1);
                counter = 0;
            }
            if (age(i) < age(i - 1)) {
                stop(i, i);
                stop(i - 1, i - 1);
                counter = 0;
                flag = false;
            }
            ++counter;
        }
    }
}

void CurveSmallView::PaintSmartComponent(juce::Graphics& g)
{
    if (remanenceParamId != -1) {
        float alpha = 1.0f;
        for (const auto& p : tracePaths) {
            g.setColour(juce::Colour(highlightColour).withAlpha(alpha));
            g.strokePath(p, juce::PathStrokeType(1.5f));
            // UpdateRemanence fills paths from index 1 on, so the first visible segment has alpha
            // 0.8, the next 0.64.
            alpha *= 0.8f;
        }
    }
    if (trackingParamId == -1)
        g.setColour(juce::Colour(colour));
    else if (!active)
        return;
    else
        g.setGradientFill(trackingGradient);
    g.strokePath(curvePath, juce::PathStrokeType(1.0f));
}

} // namespace Norvak::JuceNorvakLib
