/*
 * Draws a knob from computed ring sectors, while value handling, mouse and text entry stay with
 * Slider. Bands turns width, value, colours and learn tint into an ordered list of sectors, and
 * both renderers walk that same list, so a change of geometry belongs there. RenderOpenGLContent
 * draws it in a projection with pixel units, and PaintSmartComponent fills it as paths when
 * DrawnByOpenGL says no context is attached. Both limit the value to 0..1 and add the learn frame
 * last.
 */
#include "widgets/sliders/OpenGLSlider.h"

#include "DeclarativeUI/OpenGLRenderHelper.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "widgets/MidiAssignable.h"
#include "widgets/frame/Tooltip.h"

#include <cmath>
#include <memory>

namespace Norvak {

using namespace JuceNorvakLib;
using namespace JuceNorvakLib::DeclarativeUI;
using namespace juce::gl;

const std::string OpenGLSlider::ELEMENT = "opengl_knob";

namespace {

constexpr float kSliderPi = juce::MathConstants<float>::pi;
const juce::Colour kDark(0xFF252525), kMid(0xFF373737);

// The sector of one band as a polygon: the outer arc forwards, the inner back.
juce::Path BandPath(const OpenGLSlider::Band& b)
{
    std::vector<juce::Point<float>> outer, inner;
    AppendArcPoints(outer, b.centre, b.outerRadius, b.segments, b.from, b.to);
    AppendArcPoints(inner, b.centre, b.innerRadius, b.segments, b.from, b.to);
    juce::Path path;
    // Too few points or arcs of unequal length give an empty path, and filling that draws nothing.
    if (outer.size() < 2 || outer.size() != inner.size())
        return path;
    path.startNewSubPath(outer.front());
    for (size_t i = 1; i < outer.size(); ++i)
        path.lineTo(outer[i]);
    // The decrement inside the test lets the unsigned index reach 0 and stop without wrapping
    // round.
    for (size_t i = inner.size(); i-- > 0;)
        path.lineTo(inner[i]);
    path.closeSubPath();
    return path;
}

} // namespace

OpenGLSlider* OpenGLSlider::Create(const XmlNode* node, const std::string& title, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    ParametersAttributes record = ReadParameters(node, title, context);
    SliderSettings settings;
    ReadSettings(node, context, settings);
    auto slider = std::make_unique<OpenGLSlider>(title, settings, context.generator, record.paramIds);
    // The default has zero alpha, so without the attribute the dots, the value band and the
    // pointer stay invisible unless a learn tint is mixed in.
    slider->discColour = GetColourAttribute("disc_color", node, style, 0x00000000u, context.stringConstants);
    // Read as a number: a value other than 0 switches the two-way band on.
    slider->bipolar = GetDoubleAttribute("bipolar", node, style, 0.0, context) != 0.0;
    SetViewControlledAttributes(node, title, context, record, *slider, false);
    if (context.paramTooltipManager && record.paramTooltip)
        context.paramTooltipManager->RecordComponent(slider.get(), slider.get());
    return slider.release();
}

OpenGLSlider::OpenGLSlider(const std::string& title, const SliderSettings& settings,
    IParameterControllerGenerator* generator, const std::vector<int32_t>& paramIds)
    : Slider(title, settings, generator, paramIds)
{
    openGLContent = true;
}

std::vector<OpenGLSlider::Band> OpenGLSlider::Bands(float w, float v, bool bipolar, juce::Colour disc, juce::Colour learn)
{
    juce::Colour dark = kDark, mid = kMid;
    // The learn colour's alpha only tells whether to tint. The mixing uses its opaque form, half
    // and half, so a faint learn colour tints as strongly as a solid one.
    if (learn.getAlpha() != 0) {
        const juce::Colour opaque = learn.withAlpha(1.0f);
        dark = dark.interpolatedWith(opaque, 0.5f);
        mid = mid.interpolatedWith(opaque, 0.5f);
        disc = disc.interpolatedWith(opaque, 0.5f);
    }
    // At w = 128 the centre is (64, 68.5), the ring runs from radius 25 to 47 and the dots have
    // radius 4.
    const juce::Point<float> centre(0.5f * w, 0.53515625f * w);
    // In degrees this is 120 + 300v: 120 at v = 0, 270 (straight up) at 0.5 and 420, the same
    // direction as 60, at 1.
    const float a = 2.0f * kSliderPi / 3.0f + v * 5.0f * kSliderPi / 3.0f;
    const float outer = 0.3671875f * w, dot = 0.03125f * w;
    std::vector<Band> bands;
    bands.push_back({0.1953125f * w, outer, dark, dark, 0.0f, 2.0f * kSliderPi, 40, centre});
    // Covers the dark ring from 60 to 120 degrees, the part the value does not sweep, so it must
    // follow the full ring in the list.
    bands.push_back({0.1953125f * w, outer, mid, mid, kSliderPi / 3.0f, 2.0f * kSliderPi / 3.0f, 40, centre});
    bands.push_back({0.0f, dot, disc, disc, 0.0f, 2.0f * kSliderPi, 15, {0.24609375f * w, 0.91796875f * w}});
    bands.push_back({0.0f, dot, disc, disc, 0.0f, 2.0f * kSliderPi, 15, {0.75390625f * w, 0.91796875f * w}});
    float s = 2.0f * kSliderPi / 3.0f, e = a;
    bool band = true;
    if (bipolar) {
        const float top = 3.0f * kSliderPi / 2.0f;
        // The ends are swapped below the middle so that the start stays the smaller angle: v =
        // 0.75 gives 270 to 345 degrees, v = 0.25 gives 195 to 270. Exactly 0.5 has no band.
        if (v > 0.5f) {
            s = top;
            e = a;
        } else if (v < 0.5f) {
            s = a;
            e = top;
        } else
            band = false;
    }
    if (band) {
        bands.push_back({0.29296875f * w, 0.3203125f * w, dark, disc.interpolatedWith(dark, 0.7f), s, e, 40, centre});
        bands.push_back({0.3203125f * w, outer, disc, disc, s, e, 40, centre});
    }
    if (bipolar)
        bands.push_back({0.0f, dot, disc, disc, 0.0f, 2.0f * kSliderPi, 15, {0.5f * w, 0.0390625f * w}});
    // The pointer is 7.2 degrees wide and slides across its angle with v. It starts at the angle
    // for v = 0 and ends at it for v = 1, so it never leaves the sweep. Being last, it lies on top
    // of the band.
    bands.push_back({0.25390625f * w, outer, disc, disc, a - 0.04f * kSliderPi * v, a + 0.04f * kSliderPi * (1.0f - v), 2, centre});
    return bands;
}

bool OpenGLSlider::DrawnByOpenGL() const
{
    const OpenGLRenderHelper* helper = GetOpenGLRenderHelper();
    return helper && helper->GetContext() && helper->GetContext()->isAttached();
}

bool OpenGLSlider::LearnFrameShown()
{
    const MidiAssignable* facet = GetParameterController(-1)->GetMidiAssignable();
    return facet && facet->IsSelected() && facet->IsInAssignmentMode() && isEnabled();
}

void OpenGLSlider::RenderOpenGLContent(juce::Point<int>)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    if (w <= 0.0f || h <= 0.0f)
        return;
    const MidiAssignable* facet = GetParameterController(-1)->GetMidiAssignable();
    const juce::Colour learn = facet ? facet->GetMidiLearnColour() : juce::Colours::transparentBlack;
    const float v = juce::jlimit(0.0f, 1.0f, DisplayedValue());
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Puts the origin at the top left with y downwards, so the coordinates from Bands are the same
    // as in the path version.
    glOrtho(0, w, h, 0, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    for (const Band& b : Bands(w, v, bipolar, juce::Colour(discColour), learn))
        DrawArcBand(b.segments, b.centre, b.innerRadius, b.innerColour, b.outerRadius, b.outerColour, b.from, b.to);
    if (LearnFrameShown()) {
        glLineWidth(4.0f);
        glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
        glBegin(GL_LINE_LOOP);
        glVertex2f(0.0f, 0.0f);
        glVertex2f(0.0f, h);
        glVertex2f(w, h);
        glVertex2f(w, 0.0f);
        glEnd();
    }
}

void OpenGLSlider::PaintSmartComponent(juce::Graphics& g)
{
    // The base paint runs in both cases, before the check for the OpenGL pass.
    Slider::PaintSmartComponent(g);
    if (DrawnByOpenGL())
        return;
    const float w = static_cast<float>(getWidth());
    if (w <= 0.0f)
        return;
    const MidiAssignable* facet = GetParameterController(-1)->GetMidiAssignable();
    const juce::Colour learn = facet ? facet->GetMidiLearnColour() : juce::Colours::transparentBlack;
    const float v = juce::jlimit(0.0f, 1.0f, DisplayedValue());
    for (const Band& b : Bands(w, v, bipolar, juce::Colour(discColour), learn)) {
        if (b.innerColour == b.outerColour || b.outerRadius <= 0.0f)
            g.setColour(b.innerColour);
        else {
            juce::ColourGradient gradient(b.innerColour, b.centre, b.outerColour, b.centre.translated(b.outerRadius, 0.0f), true);
            // Holds the inner colour from the centre out to the inner radius, so the blend happens
            // inside the band. For the shading band that is 0.29296875 / 0.3203125, about 0.915 of
            // the gradient.
            gradient.addColour(juce::jlimit(0.0, 1.0, static_cast<double>(b.innerRadius / b.outerRadius)), b.innerColour);
            g.setGradientFill(gradient);
        }
        g.fillPath(BandPath(b));
    }
    if (LearnFrameShown()) {
        g.setColour(juce::Colours::black);
        g.drawRect(getLocalBounds(), 2);
    }
}

void OpenGLSlider::UpdateViewFromModel(int32_t paramId)
{
    Slider::UpdateViewFromModel(paramId);
    // The base repaints a strip slider only when its frame changes, but this knob moves
    // continuously and needs a repaint for each update.
    repaint();
}

} // namespace Norvak
