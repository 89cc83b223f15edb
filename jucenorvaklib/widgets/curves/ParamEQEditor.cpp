/*
 * Shows a parametric equaliser as five draggable points over the response curve they produce, and
 * writes their movement back to parameters. UpdateViewFromModel reads the parameters into the
 * response object, places the points and rebuilds two paths, which painting strokes and fills. A
 * drag goes the opposite way: position to normalised values, WriteBand to the parameters, then the
 * same refresh, so the view follows what the parameters hold. Positions are converted either
 * through the parameters' own mappings or through normalised ranges, a choice made in the
 * constructor and tested through HasScales.
 */
#include "widgets/curves/ParamEQEditor.h"

#include "DeclarativeUI/OpenGLRenderHelper.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/AColour.h"
#include "Skin/ALookAndFeel.h"
#include "Skin/NorvakImageManager.h"

#include "Exception.h"
#include "Skin/JuceText.h"
#include "SubstituteConstants.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;
using R = ParamEQResponse;

const std::string ParamEQ::ELEMENT = "param-eq";

namespace {

// A missing attribute gives the fallback, but text without a leading number gives 0 instead, and
// "12px" gives 12. A switch such as draw-grid therefore has to be the number 1 to be on.
int IntegerOf(const XmlAttribute* attribute, int fallback)
{
    if (!attribute)
        return fallback;
    const std::string text = AttributeText(attribute);
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    return end == text.c_str() ? 0 : static_cast<int>(v);
}

} // namespace

// Bands 0 to 4 read positions 0, 3, 7, 11 and 15, as the middle bands are four positions apart.
// Band 2, for example, gives 3 + 4 * 1 = 7.
int ParamEQ::FrequencyIndex(int band)
{
    if (band == 0)
        return 0;
    if (band == 4)
        return 15;
    return 3 + 4 * (band - 1);
}

ParamEQAttributes ParamEQ::GetParamEQAttribute(const rapidxml::xml_node<char>* node, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    ParamEQAttributes a;
    if (const XmlAttribute* c = FindAttribute("color", node, style))
        a.colour = GetColourFromAttribute(c, context.stringConstants);
    a.pointSize = IntegerOf(FindAttribute("point-size", node, style), 10);
    a.gainLines = IntegerOf(FindAttribute("dB-lines", node, style), 2);
    a.frequencyLines = IntegerOf(FindAttribute("freq-lines", node, style), 1);
    a.drawGrid = IntegerOf(FindAttribute("draw-grid", node, style), 1) == 1;
    a.drawGlow = IntegerOf(FindAttribute("draw-glow", node, style), 0) == 1;
    a.invertedQ = IntegerOf(FindAttribute("inverted-q", node, style), 0) == 1;
    auto textOf = [&](const char* name) {
        const XmlAttribute* attribute = FindAttribute(name, node, style);
        return attribute ? AttributeText(attribute) : std::string();
    };
    // Absent scales behave as "tables" and absent filters as "biquads", since the flags set
    // further down compare with the other word alone; a misspelt word throws instead of falling
    // back silently.
    const std::string scales = textOf("scales"), filters = textOf("filters");
    if (!scales.empty() && scales != "parameters" && scales != "tables")
        throw CException("param-eq scales must be parameters or tables, not " + scales,
            "Norvak::JuceNorvakLib::ParamEQ::GetParamEQAttribute", __LINE__);
    if (!filters.empty() && filters != "first-order-shelves" && filters != "biquads")
        throw CException("param-eq filters must be first-order-shelves or biquads, not " + filters,
            "Norvak::JuceNorvakLib::ParamEQ::GetParamEQAttribute", __LINE__);
    if (const XmlAttribute* c = FindAttribute("grid-text-color", node, style))
        a.gridTextColour = GetColourFromAttribute(c, context.stringConstants);
    {
        std::istringstream marks(textOf("freq-marks"));
        for (std::string word; marks >> word;) {
            char* end = nullptr;
            const float hz = std::strtof(word.c_str(), &end);
            // The whole word has to parse, so "100Hz" is refused, and the negated range test also
            // refuses "nan", which strtof accepts.
            if (end == word.c_str() || *end != '\0' || !(hz >= R::kAxisMinHz && hz <= R::kAxisMaxHz))
                throw CException("param-eq freq-marks: " + word + " is not a frequency of the axis",
                    "Norvak::JuceNorvakLib::ParamEQ::GetParamEQAttribute", __LINE__);
            a.frequencyMarks.push_back(hz);
        }
    }
    a.parameterScales = scales == "parameters";
    a.firstOrderShelves = filters == "first-order-shelves";
    a.plotDb = IntegerOf(FindAttribute("dB-range", node, style), 30);
    if (a.plotDb < 1)
        throw CException("param-eq dB-range must be at least 1", "Norvak::JuceNorvakLib::ParamEQ::GetParamEQAttribute", __LINE__);
    if (const XmlAttribute* pin = FindAttribute("pin-image", node, style)) {
        a.pinImage = SubstituteConstants(AttributeText(pin), context.stringConstants);
        std::string resolved;
        // Checked here so that a missing image is reported before the editor is created; pinImage
        // keeps the unresolved path, not this result.
        if (!NorvakImageManager::Instance()->ResolveImagePath(a.pinImage, resolved, false, true))
            throw CException("Can't find image " + a.pinImage + " for param-eq ",
                "Norvak::JuceNorvakLib::ParamEQ::GetParamEQAttribute", __LINE__);
    }
    return a;
}

ParamEQ* ParamEQ::Create(const rapidxml::xml_node<char>* node, const std::string& name, UIBuilderContext& context)
{
    const ParametersAttributes record = GetParametersAttributes(node, name, context);
    const std::vector<int32_t> ids = record.IdsOrParam();
    // Every band reads its own positions of the list: a shorter one would leave reads unbound.
    if (ids.size() < kParamCount)
        throw CException("param-eq " + name + " needs " + std::to_string(kParamCount) + " parameters, " +
                std::to_string(ids.size()) + " given",
            "Norvak::JuceNorvakLib::ParamEQ::Create", __LINE__);
    const ParamEQAttributes attributes = GetParamEQAttribute(node, context);
    return new ParamEQ(name, context.generator, ids, attributes);
}

// The order matters: the response is configured first, then the points are created, and the
// closing refresh needs both because UpdateBand dereferences the points.
ParamEQ::ParamEQ(const std::string& name, IParameterControllerGenerator* generator, const std::vector<int32_t>& ids,
    const ParamEQAttributes& a)
    : SmartComponent(name), IViewControlled(generator, ids, this), paramIds(ids), colour(a.colour),
      gridColour(juce::Colour(a.colour).withAlpha(0.2f).getARGB()), pointSize(a.pointSize), gainLines(a.gainLines),
      frequencyLines(a.frequencyLines), drawGrid(a.drawGrid), drawGlow(a.drawGlow), frequencyMarks(a.frequencyMarks),
      gridTextColour(a.gridTextColour)
{
    if (frequencyLines < 1)
        throw std::runtime_error("mNumGridLines must be greater than 0. ParamEQEditor");
    response.invertedQ = a.invertedQ;
    response.firstOrderShelves = a.firstOrderShelves;
    response.plotDb = a.plotDb;
    auto mappingAt = [&](int position) {
        return GetParameterController(paramIds[static_cast<size_t>(position)])->GetMapping();
    };
    // With parameter scales the response converts through the mappings of the band's own
    // parameters. The Q array starts at band 1, hence the b - 1.
    if (a.parameterScales) {
        R::Scales scales;
        for (int b = 0; b < R::kBands; ++b) {
            scales.frequency[static_cast<size_t>(b)] = mappingAt(FrequencyIndex(b));
            scales.gain[static_cast<size_t>(b)] = mappingAt(GainIndex(b));
            if (QIndex(b) >= 0)
                scales.q[static_cast<size_t>(b - 1)] = mappingAt(QIndex(b));
        }
        response.SetScales(scales);
    } else {
        for (int b = 0; b < R::kBands; ++b) {
            const MappingTools::Mapping m = mappingAt(FrequencyIndex(b));
            // A 0 to 1 mapping says nothing about Hz, so such a band keeps the range the response
            // already has.
            if (m.min != 0.0f || m.max != 1.0f)
                response.range[static_cast<size_t>(b)] = {m.min, m.max};
        }
    }
    for (int b = 0; b < R::kBands; ++b) {
        auto p = std::make_unique<DraggablePoint>("Point " + std::to_string(b), this, b, juce::Point<int>(100, 100));
        p->setSize(GetPointSize(), GetPointSize());
        p->SetPosition(100, 100);
        p->colour = colour;
        addAndMakeVisible(p.get());
        points[static_cast<size_t>(b)] = std::move(p);
    }
    // An optional further parameter holds the selected band; SelectBand and UpdateViewFromModel
    // test for -1 to learn that there is none.
    if (paramIds.size() > kParamCount)
        selectedBandParamId = paramIds[kParamCount];
    if (!a.pinImage.empty())
        SetImage("pin-image", a.pinImage, true);
    clickOnMouseDown = true;
    // Virtual dispatch does not reach a derived class during construction, and the qualified name
    // makes that plain. The id -1 cannot be taken for the selection parameter, so it refreshes the
    // bands.
    ParamEQ::UpdateViewFromModel(-1);
}

ParamEQ::~ParamEQ()
{
    for (auto& p : points)
        if (p)
            removeChildComponent(p.get());
}

// The configured size follows the drawing ratio: 10 at ratio 1.5 gives 15, with fractions cut off.
int ParamEQ::GetPointSize() const
{
    const OpenGLRenderHelper* helper = GetOpenGLRenderHelper();
    const float ratio = helper ? helper->GetDrawingRatio() : 1.0f;
    return static_cast<int>(static_cast<float>(pointSize) * ratio);
}

// A changed selection goes to SelectBand alone. Any other id, including the -1 used inside this
// class, re-reads the five bands, and the paths are rebuilt once, after the last of them.
void ParamEQ::UpdateViewFromModel(int32_t paramId)
{
    if (selectedBandParamId != -1 && paramId == selectedBandParamId) {
        SelectBand(static_cast<unsigned>(GetParameterController(paramId)->GetDiscreteIndex()));
        return;
    }
    for (int b = 0; b < R::kBands; ++b)
        UpdateBand(b);
    RebuildResponse();
    repaint();
}

// Copies one band's parameters into the response, then places its point. A band that is off still
// has its point placed, but hidden.
void ParamEQ::UpdateBand(int band)
{
    const size_t b = static_cast<size_t>(band);
    response.frequency[b] = Value(FrequencyIndex(band));
    response.gain[b] = Value(GainIndex(band));
    if (QIndex(band) >= 0)
        response.q[b - 1] = Value(QIndex(band));
    // Rounding up makes any value above 0 count as on: 0.2 becomes 1.
    response.on[b] = static_cast<int>(std::ceil(Value(OnIndex(band))));
    int x, y;
    // With scales the point is placed by real Hz and dB. Otherwise the normalised value is used
    // directly, so gain 0.75 on a plot 200 high sits 0.25 * 200 = 50 below the top margin.
    if (response.HasScales()) {
        x = R::FreqToX(response.ScaledFrequency(band), getWidth());
        y = static_cast<int>(std::lround(R::YForDb(response.ScaledGainDb(band), getHeight(), response.plotDb)));
    } else {
        x = response.NormToX(response.frequency[b], band, getWidth());
        y = R::kTopMargin + static_cast<int>(std::floor((1.0f - response.gain[b]) * static_cast<float>(PlotHeight())));
    }
    points[b]->SetPosition(x, y);
    points[b]->setVisible(response.on[b] > 0);
    response.Update();
}

// Builds an open path for the stroke and a closed one for the fill from the same samples. The fill
// starts and ends at half the plot height and carries the first and last sample heights out to the
// component's left and right edges.
void ParamEQ::RebuildResponse()
{
    curvePath.clear();
    fillPath.clear();
    const int w = getWidth(), h = getHeight();
    float startY = 0.0f;
    std::vector<std::pair<float, float>> samples;
    response.SampleCurve(w, h, startY, samples);
    const float half = static_cast<float>(PlotHeight()) / 2.0f;
    curvePath.startNewSubPath(static_cast<float>(R::kLeftMargin), startY);
    fillPath.startNewSubPath(0.0f, half);
    if (!samples.empty())
        fillPath.lineTo(0.0f, samples.front().second);
    for (const auto& [x, y] : samples) {
        curvePath.lineTo(x, y);
        fillPath.lineTo(x, y);
    }
    if (!samples.empty())
        fillPath.lineTo(static_cast<float>(w), samples.back().second);
    fillPath.lineTo(static_cast<float>(w), half);
    fillPath.closeSubPath();
}

// Moves the highlight from the old point to the new one and writes the choice to its parameter,
// band 3 as 0.75. The index is unsigned, so a negative band becomes huge and is refused by the
// test against 4.
void ParamEQ::SelectBand(unsigned index, bool)
{
    if (selectedBandParamId == -1 || index > 4)
        return;
    DraggablePoint* previous = points[selectedBand].get();
    if (previous->selected) {
        previous->selected = false;
        previous->repaint();
    }
    selectedBand = index;
    DraggablePoint* current = points[index].get();
    if (!current->selected) {
        current->selected = true;
        current->repaint();
    }
    GetParameterController(selectedBandParamId)->SetValueNormalized(static_cast<float>(index) * 0.25f, false);
}

// Keeps the Q held at the press, because a right drag is measured from there; applying the full
// distance to the live Q at each step would count it repeatedly.
void ParamEQ::PointPressed(DraggablePoint*, int band, const juce::Point<int>&, const juce::MouseEvent&)
{
    SelectBand(static_cast<unsigned>(band));
    if (band >= 1 && band <= 3)
        pressQ = response.q[static_cast<size_t>(band - 1)];
}

// A left drag sets frequency and gain from the pointer position, while a right drag passes on a
// signed distance for Q. The closing refresh reads the parameters again and so places the point.
void ParamEQ::PointDragged(DraggablePoint*, int band, const juce::Point<int>& position, const juce::MouseEvent& e)
{
    const float h = static_cast<float>(PlotHeight());
    if (h <= 0.0f)
        return;
    const bool scaled = response.HasScales();
    const float f = std::clamp(scaled ? response.FrequencyValueFor(band, R::XToFreq(static_cast<float>(position.x), getWidth()))
                                      : response.XToNorm(band, static_cast<float>(position.x), getWidth()),
        0.0f, 1.0f);
    const bool right = e.mods.isRightButtonDown();
    float second;
    // On a right drag, second is the distance since the press as a fraction of the plot height.
    // Moving 50 pixels up on a plot of 200 gives -0.25, and WriteBand turns a Q of 0.5 into 0.75.
    if (!right && scaled)
        second = std::clamp(response.GainValueFor(band, R::DbForY(static_cast<float>(position.y), getHeight(), response.plotDb)), 0.0f, 1.0f);
    else if (!right)
        second = std::clamp(1.0f - static_cast<float>(position.y - R::kTopMargin) / h, 0.0f, 1.0f);
    else
        second = std::clamp(static_cast<float>(juce::roundToInt(e.position.y - e.mouseDownPosition.y)) / h, -1.0f, 1.0f);
    WriteBand(band, f, second, right);
    UpdateViewFromModel(-1);
}

// v is a gain for a left drag and a Q offset for a right one. A right drag leaves frequency and
// gain alone, and does nothing on a band without Q.
void ParamEQ::WriteBand(int band, float f, float v, bool right)
{
    if (band < 0 || band >= R::kBands)
        return;
    if (right) {
        if (QIndex(band) >= 0)
            Write(QIndex(band), std::clamp(pressQ - v, 0.0f, 1.0f));
        return;
    }
    Write(FrequencyIndex(band), f);
    Write(GainIndex(band), v);
}

// Resets the gain alone: to the value that stands for 0 dB with scales, to the middle of the range
// otherwise.
void ParamEQ::PointDoubleClicked(DraggablePoint*, int band, const juce::MouseEvent& e)
{
    if (!e.mods.isRightButtonDown() && band >= 0 && band < R::kBands)
        Write(GainIndex(band), response.HasScales() ? response.GainValueFor(band, 0.0) : 0.5f);
}

// Point positions depend on the component's size, so a resize recomputes them and the paths.
// Without points UpdateBand would dereference null, hence the test before the refresh.
void ParamEQ::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    for (auto& p : points)
        if (p)
            p->setBounds(p->getX(), p->getY(), GetPointSize(), GetPointSize());
    if (points[0])
        UpdateViewFromModel(-1);
}

// The height at load becomes the unit for painting: loaded at 300 and later 450 high, line widths
// and dashes grow by 1.5.
void ParamEQ::UpdateAfterChildrenLoading()
{
    referenceHeight = getHeight();
}

void ParamEQ::PaintMarkedGrid(juce::Graphics& g, float s)
{
    const int w = getWidth(), h = getHeight();
    const float dashes[] = {5.0f * s, 2.0f * s};
    const juce::Font font = GetFont();
    g.setFont(font);
    const float fh = font.getHeight();
    // A fully transparent text colour counts as not set, and the labels then share the grid's
    // colour.
    const juce::Colour lines(gridColour), labels(juce::Colour(gridTextColour).getAlpha() != 0 ? gridTextColour : gridColour);
    const float right = static_cast<float>(static_cast<int>(static_cast<float>(R::FreqToX(20000.0f, w)) - 0.5f));
    for (const float f : frequencyMarks) {
        const float x = static_cast<float>(R::FreqToX(f, w));
        g.setColour(lines);
        g.drawDashedLine(juce::Line<float>(x, static_cast<float>(R::kTopMargin), x, static_cast<float>(h - R::kBottomMargin)), dashes, 2, s);
        char number[32];
        // %g drops trailing zeros: 100 becomes "100 Hz" and 1500 becomes "1.5 kHz".
        std::snprintf(number, sizeof number, f < 1000.0f ? "%g Hz" : "%g kHz", static_cast<double>(f < 1000.0f ? f : f / 1000.0f));
        const juce::String text = ToJuceString(number);
        const int tw = font.getStringWidth(text);
        // The label is centred on its line but pushed inside the component. The inner max keeps
        // the upper bound from going below 0 when the text is wider than the component, since
        // std::clamp requires ordered bounds.
        const int left = std::clamp(static_cast<int>(x) - tw / 2, 0, std::max(0, w - tw));
        g.setColour(labels);
        g.drawText(text, left, static_cast<int>(static_cast<float>(h) - fh - 2.0f * s), tw, static_cast<int>(fh),
            juce::Justification::centred, false);
    }
    for (const auto& [y, db] : R::GainGridLines(gainLines, h, response.plotDb)) {
        const float fy = static_cast<float>(y);
        g.setColour(lines);
        if (db == 0)
            g.drawLine(static_cast<float>(R::kLeftMargin), fy, right, fy, 1.0f);
        else
            g.drawDashedLine(juce::Line<float>(static_cast<float>(R::kLeftMargin), fy, right, fy), dashes, 2, s);
        const juce::String text = ToJuceString((db > 0 ? "+" : "") + std::to_string(db) + " dB");
        g.setColour(labels);
        g.drawText(text, static_cast<int>(4.0f * s), static_cast<int>(fy - fh - 1.0f), font.getStringWidth(text),
            static_cast<int>(fh), juce::Justification::centredLeft, false);
    }
}

void ParamEQ::PaintGrid(juce::Graphics& g, float s)
{
    if (!frequencyMarks.empty()) {
        PaintMarkedGrid(g, s);
        return;
    }
    const int w = getWidth(), h = getHeight();
    const float dashes[] = {5.0f * s, 2.0f * s};
    g.setColour(juce::Colour(gridColour));
    const juce::Font font = GetFont();
    g.setFont(font);
    const float fh = font.getHeight();
    const std::vector<float> f = R::FrequencyGridFrequencies(frequencyLines);
    for (int i = 0; i <= frequencyLines; ++i) {
        const float x = static_cast<float>(R::FreqToX(f[static_cast<size_t>(i)], w));
        // The first label carries the unit for the axis, and the last is made from 20000 whatever
        // the grid holds at that index.
        const juce::String text = ToJuceString(i == 0 ? R::FormatAxisValue(f[0]) + "Hz"
                                                      : R::FormatAxisValue(i == frequencyLines ? 20000.0f : f[static_cast<size_t>(i)]));
        const float tw = static_cast<float>(font.getStringWidth(text));
        int left;
        int boxW = static_cast<int>(tw);
        if (i == 0)
            left = static_cast<int>(x - tw / 2.0f);
        else if (i == frequencyLines) {
            left = static_cast<int>(x - tw / 2.0f - 12.0f);
            boxW += R::kRightMargin;
        } else {
            left = static_cast<int>(x - 3.0f - tw / 2.0f);
            g.drawDashedLine(juce::Line<float>(x, static_cast<float>(R::kTopMargin), x, static_cast<float>(h - R::kBottomMargin)),
                dashes, 2, s);
        }
        g.drawText(text, left, static_cast<int>(static_cast<float>(h) - fh), boxW, static_cast<int>(fh),
            juce::Justification::centred, false);
    }
    const float right = static_cast<float>(static_cast<int>(static_cast<float>(R::FreqToX(20000.0f, w)) - 0.5f));
    for (const auto& [y, db] : R::GainGridLines(gainLines, h, response.plotDb)) {
        const float fy = static_cast<float>(y);
        // 0 dB is solid to stand out from the dashed lines; unlike the marked grid, this one has
        // no dB labels.
        if (db == 0)
            g.drawLine(static_cast<float>(R::kLeftMargin), fy, right, fy, 1.0f);
        else
            g.drawDashedLine(juce::Line<float>(static_cast<float>(R::kLeftMargin), fy, right, fy), dashes, 2, s);
    }
}

// Paints the grid beneath the curve and the translucent fill over both, using the paths
// RebuildResponse left.
void ParamEQ::PaintSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintSmartComponent(g);
    // Until a height has been recorded the scale is 1, which also avoids dividing by 0.
    const float s = referenceHeight > 0 ? static_cast<float>(getHeight()) / static_cast<float>(referenceHeight) : 1.0f;
    if (drawGrid)
        PaintGrid(g, s);
    const juce::Colour c(colour);
    if (drawGlow)
        ALookAndFeel::GetInstance()->DrawGlowPath(g, curvePath, 3.0f * s, 30.0f * s, c);
    else {
        g.setColour(c);
        g.strokePath(curvePath, juce::PathStrokeType(3.0f * s, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
    if (g.getClipBounds().isEmpty() || fillPath.isEmpty())
        return;
    g.setColour(c.withMultipliedAlpha(0.2f));
    g.fillPath(fillPath);
}

} // namespace Norvak::JuceNorvakLib
