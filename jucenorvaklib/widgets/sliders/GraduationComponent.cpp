/*
 * Computes and draws the tick marks of a scale. Create settles the value mapping, from a parameter
 * or from explicit attributes, and refuses steps that ComputeMarks could not walk through in
 * bounded time. After loading and on each resize, ComputeMarks rebuilds the mark list in pixels,
 * and painting only reads that list. Lengths such as padding and font height follow CurrentScale,
 * while the minimum distance between marks stays in real pixels.
 */
#include "widgets/sliders/GraduationComponent.h"

#include "DeclarativeUI/IParameterController.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/AColour.h"

#include "DeclarativeUI/IntAttribute.h"
#include "Exception.h"
#include "Skin/JuceText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;
using MappingTools::Mapping;

const std::string GraduationComponent::ELEMENT = "graduation";

namespace {

constexpr const char* kSource = "widgets/GraduationComponent";

} // namespace

GraduationComponent* GraduationComponent::Create(const rapidxml::xml_node<char>* element, const std::string& title,
    UIBuilderContext& context)
{
    const auto number = [&](const char* name, double fallback) {
        return GetDoubleAttribute(name, element, nullptr, fallback, context);
    };
    const auto whole = [&](const char* name, int32_t fallback) {
        return GetIntAttribute(name, element, nullptr, fallback, context);
    };
    const int32_t padding = whole("padding", 0);
    Mapping mapping(0.0f, 1.0f, MappingTools::GetPotardMapping("linear"), -1, -1);
    const XmlAttribute* param = element->first_attribute("param");
    if (param) {
        bool internal = false;
        if (const XmlAttribute* flag = element->first_attribute("internal"))
            internal = ReadIntAttribute(flag) > 0;
        const int32_t id = context.paramIdResolver ? context.paramIdResolver(title, AttributeText(param), internal) : -1;
        if (context.generator) {
            // The controller is created without a view, only to read its mapping, and is destroyed
            // at the end of this block. If there is none, the linear 0 to 1 mapping from above
            // stays.
            const std::unique_ptr<IParameterController> controller(
                context.generator->CreateParameterController(id, nullptr, nullptr));
            if (controller)
                mapping = controller->GetMapping();
        }
    }
    if (element->first_attribute("mapping-type") || element->first_attribute("mapping-min") || element->first_attribute("mapping-max")) {
        if (param)
            throw CException("Graduation component " + title + ": can't define mapping-type, mapping-min or mapping-max if param is defined.",
                kSource, 208);
        const XmlAttribute* curve = element->first_attribute("mapping-type");
        mapping = Mapping(static_cast<float>(number("mapping-min", 0.0)), static_cast<float>(number("mapping-max", 1.0)),
            MappingTools::GetPotardMapping(curve ? AttributeText(curve) : "linear"), -1, -1);
    }
    // This applies to whichever mapping was chosen, so a parameter's precision can be overridden
    // even though its range and curve cannot.
    if (element->first_attribute("mapping-precision"))
        mapping.precision = mapping.fineTunePrecision = whole("mapping-precision", -1);
    const float step = static_cast<float>(number("graduation-step", 0.1));
    const int32_t minDistance = whole("min-distance", 15);
    const float factor = static_cast<float>(number("factor", 1.0));
    // The marks are found by stepping through the range: a step that is not a
    // positive number, or one that makes too many marks or cannot advance along the
    // range, is refused here.
    const float vmin = mapping.NormalizedToPlain(0.0f), vmax = mapping.NormalizedToPlain(1.0f);
    const float reach = std::max(std::fabs(vmin), std::fabs(vmax));
    // Writing !(step > 0) also rejects NaN. The last test catches a step lost in float rounding:
    // from 1000000000 upwards a step of 1 leaves the sum unchanged, so the loop in ComputeMarks
    // would never end, even over a range of only 1000.
    if (!(step > 0.0f) || !std::isfinite(step) || !std::isfinite(vmin) || !std::isfinite(vmax) || std::fabs(static_cast<double>(vmax) - vmin) / step > kMaxSteps || reach + step == reach)
        throw CException("Graduation component " + title + ": graduation-step " + std::to_string(step) + " must be a positive number giving at most 10000 steps over the range.",
            kSource, __LINE__);
    int32_t style = kBottomToTop;
    if (const XmlAttribute* styleAttribute = element->first_attribute("style")) {
        // The index found here is stored as the style, so the names must stay in the order of the
        // Style enum.
        static const char* const kStyles[] = {"bottom-to-top", "top-to-bottom", "left-to-right", "right-to-left"};
        const std::string text = AttributeText(styleAttribute);
        style = -1;
        for (int i = 0; i < 4; ++i)
            if (text == kStyles[i])
                style = i;
        if (style < 0)
            throw CException("Graduation component " + title + ": unknown style '" + text + "'.", kSource, 255);
    }
    return new GraduationComponent(title, padding, mapping, step, style, factor, minDistance);
}

GraduationComponent::GraduationComponent(const std::string& title, int32_t padding_, const Mapping& mapping_,
    float graduationStep_, int32_t style_, float factor_, int32_t minDistance_)
    : SmartComponent(title), padding(padding_), mapping(mapping_), graduationStep(graduationStep_), style(style_), factor(factor_), minDistance(minDistance_)
{
}

void GraduationComponent::UpdateAfterChildrenLoading()
{
    // The load size is still 0 at this point, so CurrentScale gives 1 and the first marks are laid
    // out unscaled.
    ComputeMarks();
    loadHeight = getHeight();
    loadWidth = getWidth();
}

float GraduationComponent::CurrentScale() const
{
    if (loadHeight == 0 || loadWidth == 0)
        return 1.0f;
    const float s = IsVertical() ? static_cast<float>(getHeight()) / static_cast<float>(loadHeight)
                                 : static_cast<float>(getWidth()) / static_cast<float>(loadWidth);
    // A component collapsed to zero length reports 1 instead of 0, so the scale is never zero.
    return s == 0.0f ? 1.0f : s;
}

void GraduationComponent::ComputeMarks()
{
    marks.clear();
    const float s = CurrentScale();
    const int length = IsVertical() ? getHeight() : getWidth();
    // The doubled padding is truncated on its own, so it can be one pixel more than twice p1:
    // padding 5 at scale 1.5 gives 15 and 7.
    const int p2 = static_cast<int>(2.0f * static_cast<float>(padding) * s), p1 = static_cast<int>(static_cast<float>(padding) * s);
    const int u = length - p2;
    const bool forward = style == kTopToBottom || style == kLeftToRight;
    // Pixels grow downwards and to the right, so the other two styles start at the far edge and
    // count back. With length 200, padding 10 and scale 1, bottom-to-top runs from 190 to 10, and
    // a normalized 0.25 lands at 190 - 45 = 145.
    const int start = forward ? p1 : p1 + u, end = forward ? p1 + u : p1;
    const auto positionOf = [&](float n) {
        const int d = static_cast<int>(static_cast<float>(u) * n);
        return forward ? start + d : start - d;
    };
    const float vmin = mapping.NormalizedToPlain(0.0f), vmax = mapping.NormalizedToPlain(1.0f);
    const float lo = std::min(vmin, vmax), hi = std::max(vmin, vmax);
    // A mapping may run downwards; the step then gets a negative sign so that the walk still goes
    // from vmin to vmax.
    const float step = vmax < vmin ? -graduationStep : graduationStep;
    marks.push_back({start, vmin * factor});
    // Marks fall on multiples of the step, not on offsets from vmin. The cast truncates toward
    // zero: a linear range from -25 with step 10 starts at -20, while one from 25 gives 20, which
    // lies before the range and is moved on to 30 below.
    float w = static_cast<float>(static_cast<long long>(vmin / step)) * step;
    if (!(mapping.PlainToNormalized(w) > 0.0f))
        w = w + step;
    // Both ends are excluded because they get marks of their own, whatever the step.
    while (lo < w && w < hi) {
        const int q = positionOf(mapping.PlainToNormalized(w));
        // The distance is measured to the last mark kept, not the last one tried, so crowded
        // stretches of a curve are thinned out evenly.
        if (std::abs(q - marks.back().position) > minDistance)
            marks.push_back({q, w * factor});
        w = w + step;
    }
    // The end mark takes precedence over a close neighbour: with a minimum of 15 and the end at
    // 10, a mark at 22 is dropped. The size test protects the start mark.
    if (marks.size() > 1 && std::abs(marks.back().position - end) < minDistance)
        marks.pop_back();
    marks.push_back({end, vmax * factor});
}

void GraduationComponent::PaintSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintSmartComponent(g);
    g.setColour(juce::Colour(textColour));
    const float s = CurrentScale();
    juce::Font f = GetFont();
    const float h = f.getHeight();
    // The height is scaled on a local copy of the font, so repeated paints do not add up.
    f.setHeight(h * s);
    g.setFont(f);
    const juce::Justification justify(justification);
    const int width = getWidth();
    if (IsVertical()) {
        const int t = static_cast<int>(8.0f * s);
        // Left-justified labels have their ticks on the left edge, others on the right. At scale 1
        // a tick is 8 pixels long with a gap of 4, so a width of 60 leaves 48 for the label.
        const bool left = (justification & juce::Justification::left) != 0;
        const int tickX = left ? 0 : width - t;
        const int labelX = left ? t + t / 2 : 0;
        const int labelW = width - t - t / 2;
        // A label stays inside the component: the end labels sit beside their tick
        // instead of being cut in half by the edge.
        const int labelH = static_cast<int>(h * s);
        // The lower limit of 0 keeps the clamp range valid when a label is taller than the
        // component. With height 200 and labels of 12, a mark at 199 gets its label at 188 instead
        // of 193.
        const int lastLabelY = std::max(0, getHeight() - labelH);
        for (const GraduationMark& m : marks) {
            g.drawRect(tickX, m.position, t, 1, 1);
            const int labelY = std::clamp(m.position - labelH / 2, 0, lastLabelY);
            g.drawText(ToJuceString(mapping.FormatValue(m.value, false)), labelX, labelY, labelW, labelH, justify, false);
        }
    } else {
        for (const GraduationMark& m : marks) {
            g.drawRect(m.position, 0, 1, 2, 1);
            const juce::String label = ToJuceString(mapping.FormatValue(m.value, false));
            // The width is rounded up so that the text fits its box. The box is centred on the
            // mark and then pushed inside: for a width of 300 and a label of 30, a mark at 295
            // moves the label from 280 to 270.
            const int w = static_cast<int>(std::ceil(f.getStringWidthFloat(label)));
            g.drawText(label, std::clamp(m.position - w / 2, 0, std::max(0, width - w)), 0, w, getHeight(), justify, false);
        }
    }
}

} // namespace Norvak::JuceNorvakLib
