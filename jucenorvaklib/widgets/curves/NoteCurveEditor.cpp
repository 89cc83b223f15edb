/*
 * Edits a curve over the 128 MIDI notes that is kept as one fixed-size record in a data parameter.
 * A changed record passes through ReadRecord and ConsumeGuiData, which repairs it, stores it in
 * curveData and rebuilds the points; the point and tension getters answer from that copy. Edits
 * run the other way: the send overrides pack the live points into a new record, then sample the
 * drawn segments for the optional processor parameter. Note parameters feed a separate,
 * timer-driven fade painted behind the curve.
 */
#include "widgets/curves/NoteCurveEditor.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "MethodLog.h"

#include "Exception.h"
#include "Skin/JuceText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string NoteCurveEditor::ELEMENT = "notecurveeditor";

namespace {

NoteCurveEditor::Record DefaultRecord()
{
    NoteCurveEditor::Record r;
    r.count = 2;
    r.x[1] = 1.0f;
    r.y[0] = r.y[1] = 0.5f;
    r.tension[0] = 0.5f;
    return r;
}

} // namespace

// The unique_ptr frees the editor if ReadAttributes throws on a bad node; release then hands
// ownership to the caller.
NoteCurveEditor* NoteCurveEditor::Create(const rapidxml::xml_node<char>* node, const std::string& name,
    UIBuilderContext& context)
{
    const ParametersAttributes record = GetParametersAttributes(node, name, context);
    auto editor = std::make_unique<NoteCurveEditor>(name, context.generator, record.IdsOrParam());
    editor->ReadAttributes(node, context);
    return editor.release();
}

NoteCurveEditor::NoteCurveEditor(const std::string& name, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& ids)
    : IMultiPointEnvelopeEditor(name), IViewControlled(generator, ids, this),
      noteParamIds(ids.begin(), ids.begin() + std::min<size_t>(ids.size(), kNotes)), allIds(ids)
{
    bipolar = true;
    constrainedLastPoint = true;
    setMouseCursor(juce::MouseCursor::CrosshairCursor);
    curveData = DefaultRecord();
}

NoteCurveEditor::~NoteCurveEditor()
{
    stopTimer();
}

void NoteCurveEditor::ReadAttributes(const rapidxml::xml_node<char>* node, UIBuilderContext& context)
{
    IMultiPointEnvelopeEditor::ReadAttributes(node, context);
    // The record's arrays have 32 slots, so points beyond that could not be stored.
    if (maxPoints > kRecordPoints)
        throw CException("Note curve editor - max-points above " + std::to_string(kRecordPoints),
            "Norvak::JuceNorvakLib::NoteCurveEditor::ReadAttributes", __LINE__);
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    sendToProcessor = GetDoubleAttribute("send-to-processor", node, style, 1.0, context) > 0.0;
    // Has to precede the index reads below: 128 notes and the record make 129 ids, the sampled
    // curve the 130th.
    if (allIds.size() < (sendToProcessor ? 130u : 129u))
        throw CException("Note curve editor - Wrong number of parameters",
            "Norvak::JuceNorvakLib::NoteCurveEditor::ReadAttributes", __LINE__);
    curveDataParamId = allIds[kNotes];
    curveOutputParamId = sendToProcessor ? allIds[kNotes + 1] : -1;
    curveData = ReadRecord();
}

// Copies the raw bytes over a default record, relying on the packed layout; bytes beyond 384 are
// ignored. The values are not checked here.
NoteCurveEditor::Record NoteCurveEditor::ReadRecord()
{
    const ParamData data = GetParameterController(curveDataParamId)->GetData();
    Record r = DefaultRecord();
    if (data.data && data.size >= kRecordSize)
        std::memcpy(&r, data.data, kRecordSize);
    return r;
}

// The unsigned cast turns a negative count into a huge one, so -1 yields 32 and the result stays
// within the arrays.
int NoteCurveEditor::PointCount() const
{
    return static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(curveData.count), kRecordPoints));
}

int NoteCurveEditor::GetNumberOfPoints()
{
    return PointCount();
}

float NoteCurveEditor::GetPointX(int i)
{
    return i >= 0 && i < kRecordPoints ? curveData.x[i] : 0.0f;
}

float NoteCurveEditor::GetPointY(int i)
{
    return i >= 0 && i < kRecordPoints ? curveData.y[i] : 0.0f;
}

float NoteCurveEditor::GetSegmentTension(int i)
{
    return i >= 0 && i < kRecordPoints - 1 ? curveData.tension[i] : 0.5f;
}

float NoteCurveEditor::PixelToX(int px, int)
{
    return getWidth() > 0 ? static_cast<float>(px) / static_cast<float>(getWidth()) : 0.0f;
}

// Inverse of the height formula in UpdatePoint. With height 210 and point size 10, a pixel 50
// below the margin gives 50 / 200 = 0.25.
float NoteCurveEditor::PixelToY(int py)
{
    const int span = getHeight() - PointSize();
    return span > 0 ? static_cast<float>(py - Margin()) / static_cast<float>(span) : 0.0f;
}

// The whole curve is one parameter, so even a single changed point resends the full record and the
// index is not needed.
void NoteCurveEditor::SendPoint(int)
{
    SendCurveData();
    SendCurveToProcessor();
}

void NoteCurveEditor::SendSegmentTension(int)
{
    SendCurveData();
    SendCurveToProcessor();
}

void NoteCurveEditor::SendPointsFrom(int)
{
    SendCurveData();
    SendCurveToProcessor();
}

void NoteCurveEditor::UpdatePoint(int i)
{
    if (i < 0 || i >= numPoints)
        return;
    const int size = PointSize();
    const int y = static_cast<int>(static_cast<float>(getHeight() - size) * pointY[static_cast<size_t>(i)]) + size / 2;
    PlacePointHandle(i, y, getWidth() + 1);
    IMultiPointEnvelopeEditor::UpdatePoint(i);
}

void NoteCurveEditor::PointChanged(int i)
{
    // Point i ends segment i - 1 and starts segment i, so the update begins one segment earlier;
    // point 0 has none before it.
    UpdateSegmentsFrom(std::max(0, i - 1));
    IMultiPointEnvelopeEditor::PointChanged(i);
}

void NoteCurveEditor::PointDragged(DraggablePoint* point, int index, const juce::Point<int>& position,
    const juce::MouseEvent& event)
{
    // The base handles the drag first, because the record and the samples are built from the state
    // it leaves.
    IMultiPointEnvelopeEditor::PointDragged(point, index, position, event);
    SendCurveData();
    SendCurveToProcessor();
}

// Builds the record from the live arrays, not from curveData; slots past the last point stay 0.
void NoteCurveEditor::SendCurveData()
{
    if (curveDataParamId < 0)
        return;
    Record r;
    const int n = static_cast<int>(points.size());
    r.count = n;
    for (int i = 0; i < std::min(n, kRecordPoints); ++i) {
        r.x[i] = pointX[static_cast<size_t>(i)];
        r.y[i] = pointY[static_cast<size_t>(i)];
    }
    for (int i = 0; i + 1 < std::min(n, kRecordPoints); ++i)
        r.tension[i] = tensions[static_cast<size_t>(i)];
    curveData = r;
    GetParameterController(curveDataParamId)->SetData({&r, kRecordSize}, false);
}

// Works on the pixel positions of the drawn curve, so the points must already be placed. Each note
// becomes a column (width 254 puts note 64 at 128), and the height is interpolated between the two
// points around it.
std::array<float, NoteCurveEditor::kNotes> NoteCurveEditor::SampleCurve() const
{
    std::array<float, kNotes> out{};
    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    const int n = numPoints;
    bool pastEnd = false;
    for (int note = 0; note < kNotes; ++note) {
        const int bx = static_cast<int>(W * static_cast<float>(note) * kNoteStep);
        // Ends as the last point at or left of the column. The next one, if there is one, lies
        // right of it, so q.x - p.x below is above zero.
        int k = -1;
        for (int i = 0; i < n && Centre(i).x <= bx; ++i)
            k = i;
        // Left of the first point the result is 1. Past the last point the first such note gives 1
        // and later ones 0, which is what pastEnd remembers.
        if (k < 0 || k + 1 >= n) {
            // Outside every pair: only possible while the ends are off their edges.
            out[static_cast<size_t>(note)] = k < 0 || !pastEnd ? 1.0f : 0.0f;
            pastEnd = pastEnd || k >= 0;
            continue;
        }
        const juce::Point<float> p = Centre(k).toFloat(), q = Centre(k + 1).toFloat();
        const float t = k < static_cast<int>(segments.size()) ? segments[static_cast<size_t>(k)]->bend : 0.0f;
        const float x = static_cast<float>(bx);
        float y;
        // The ratio runs from 0 at p to 1 at q; halfway with bend 2 it is 1.718 / 6.389, about
        // 0.27. Bend 0 would be 0 / 0, so it takes the straight line.
        if (t != 0.0f)
            y = p.y + (q.y - p.y) * std::expm1(t * (x - p.x) / (q.x - p.x)) / std::expm1(t);
        else
            y = p.y + (x - p.x) * (q.y - p.y) / (q.x - p.x);
        out[static_cast<size_t>(note)] = H > 0.0f ? 1.0f - y / H : 0.0f;
    }
    return out;
}

void NoteCurveEditor::SendCurveToProcessor()
{
    if (!sendToProcessor || curveOutputParamId < 0 || numPoints < 2)
        return;
    const std::array<float, kNotes> values = SampleCurve();
    GetParameterController(curveOutputParamId)->SetData({values.data(), kNotes * 4}, false);
}

// Repairs the record in place and adopts it either way; the result is false if the count or a slot
// in use had to change.
bool NoteCurveEditor::ConsumeGuiData(Record& record)
{
    bool good = true;
    if (static_cast<uint32_t>(record.count) <= 1u) {
        record.count = 2;
        good = false;
    }
    // Positions are fractions of the editor; a value outside them (or no number at
    // all) would place a point at no pixel. Only the points in use make the record
    // a corrupted one; the spare ones are put right quietly.
    const int used = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(record.count), kRecordPoints));
    for (int i = 0; i < kRecordPoints; ++i) {
        // A negated range test, because comparisons with NaN are false: NaN enters the branch and
        // becomes 0, while 1.5 becomes 1.
        for (float* v : {&record.x[i], &record.y[i]})
            if (!(*v >= 0.0f && *v <= 1.0f)) {
                *v = std::isnan(*v) ? 0.0f : std::clamp(*v, 0.0f, 1.0f);
                good = good && i >= used;
            }
        // A finite tension is kept whatever its size. With 4 points in use, segments 0 to 2 count,
        // so a bad tension[3] is replaced without marking the record as corrupted.
        if (i < kRecordPoints - 1 && !std::isfinite(record.tension[i])) {
            record.tension[i] = 0.5f;
            good = good && i >= used - 1;
        }
    }
    if (!good)
        NORVAK_METHOD_LOG("preset", CLog::eError, "Norvak::JuceNorvakLib::NoteCurveEditor::ConsumeGuiData",
            "Note curve editor : corrupted preset data");
    curveData = record;
    RebuildPoints(true);
    return good;
}

void NoteCurveEditor::UpdateViewFromModel(int32_t paramId)
{
    if (paramId == curveDataParamId) {
        Record r = ReadRecord();
        ConsumeGuiData(r);
        return;
    }
    if (paramId == curveOutputParamId)
        return;
    const auto it = std::find(noteParamIds.begin(), noteParamIds.end(), paramId);
    if (it == noteParamIds.end())
        return;
    const float v = GetParameterController(paramId)->GetValueNormalized();
    // A value of 0 starts nothing and leaves a running fade to finish.
    if (v == 0.0f)
        return;
    const size_t k = static_cast<size_t>(it - noteParamIds.begin());
    markerHeight[k] = getHeight() * static_cast<int>(std::trunc(v));
    // 20 steps of 60 ms fade a marker over about 1.2 s; a repeated note starts again from full.
    markerFade[k] = kFadeSteps;
    if (!isTimerRunning())
        startTimer(kFadeMs);
    repaint();
}

void NoteCurveEditor::FadeStep()
{
    bool any = false;
    for (int& f : markerFade) {
        if (f <= kFadeSteps)
            f = std::max(0, f - 1);
        any = any || f > 0;
    }
    if (!any)
        stopTimer();
    // Also needed on the step that stops the timer, to remove the last marker.
    repaint();
}

void NoteCurveEditor::PaintSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintSmartComponent(g);
    const int W = getWidth(), H = getHeight();
    const juce::Colour colour(segmentColour);
    const juce::Colour dots = colour.withMultipliedAlpha(0.5f);
    g.setFont(GetFont().withHeight(static_cast<float>(H) * 0.05f));
    // With width 254, note 12 lands at column 24. Note 0 coincides with the left edge and gets a
    // label without a line.
    for (int n = 0, octave = -2; n <= 120; n += 12, ++octave) {
        const int x = static_cast<int>(static_cast<float>(n) * kNoteStep * static_cast<float>(W));
        if (n > 0) {
            g.setColour(dots);
            for (int y = 0; y < H; y += 2)
                g.fillRect(x, y, 1, 1);
        }
        g.setColour(juce::Colour(textColour));
        const int side = static_cast<int>(static_cast<float>(H) * 0.083f);
        g.drawText("C" + juce::String(octave), static_cast<int>(static_cast<float>(W) * 0.01f + static_cast<float>(x)),
            static_cast<int>(static_cast<float>(H) * 0.87f), side, side, juce::Justification::bottomLeft, false);
    }
    for (int i = 0; i < kNotes; ++i) {
        const int f = markerFade[static_cast<size_t>(i)];
        if (f <= 0)
            continue;
        const int xc = static_cast<int>(static_cast<float>(i) * kNoteStep * static_cast<float>(W));
        const float yt = static_cast<float>(H - markerHeight[static_cast<size_t>(i)]) + 0.5f;
        for (int k = -4; k <= 4; ++k) {
            // Nine columns per note, strongest in the middle: a fresh marker has a = 5 * 20 * 0.01
            // = 1 at its centre and 0.2 at its edges, which squaring lowers to 0.04.
            const float a = static_cast<float>(5 - std::abs(k)) * static_cast<float>(f) * 0.05f * 0.2f;
            const juce::Colour c = colour.withAlpha(a * a);
            const float x = static_cast<float>(xc + k);
            if (yt < static_cast<float>(H)) {
                g.setColour(c);
                g.fillRect(x, yt, 1.0f, static_cast<float>(H) - yt);
            }
            if (yt > 0.0f) {
                g.setGradientFill(juce::ColourGradient(c, x, yt, c.withAlpha(0.0f), x, 0.0f, false));
                g.fillRect(x, 0.0f, 1.0f, yt);
            }
        }
    }
    PaintCurve(g);
}

} // namespace Norvak::JuceNorvakLib
