/*
 * Draws one period of a waveform from two normalised parameter values. UpdateViewFromModel stores
 * them as shape and phase and asks for a repaint; painting then has Values compute one sample per
 * pixel column and turns the samples into a path. That path is first stroked with a glow, then
 * closed along the bottom edge and filled. UpdateAfterChildrenLoading records the height that
 * stroke widths are later scaled against.
 */
#include "widgets/displays/WaveformDisplay.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "Skin/ALookAndFeel.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string WaveformDisplay::ELEMENT = "waveformdisplay";

WaveformDisplay* WaveformDisplay::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    // Without an id list the single parameter's name stands in for the names, so that ids and
    // names pair up one to one as the constructor demands.
    auto display = std::make_unique<WaveformDisplay>(title, context.generator, parameters.IdsOrParam(),
        parameters.paramIds.empty() ? std::vector<std::string>{parameters.name} : parameters.paramNames);
    display->waveColour = GetColourAttribute("wave-color", element, nullptr, display->waveColour, context.stringConstants);
    display->axisColour = GetColourAttribute("axis-color", element, nullptr, display->axisColour, context.stringConstants);
    display->centered = GetBoolAttribute("centered", element, nullptr, true, context);
    return display.release();
}

WaveformDisplay::WaveformDisplay(const std::string& title, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& ids, const std::vector<std::string>& paramNames)
    : SmartComponent(title), IViewControlled(generator, ids, this)
{
    if (ids.size() != paramNames.size())
        throw std::runtime_error("The lists of param id and param name must have the same size");
    for (size_t i = 0; i < ids.size(); ++i)
        names[ids[i]] = paramNames[i];
}

void WaveformDisplay::UpdateAfterChildrenLoading()
{
    // At least 1, because painting divides by it: a display grown from 100 to 200 pixels high gets
    // s = 2 and doubles its stroke and glow sizes.
    referenceHeight = std::max(1, getHeight());
    SmartComponent::ResizeChildren();
}

void WaveformDisplay::UpdateViewFromModel(int32_t paramId)
{
    // -1 stands for every parameter: each known id is updated in turn. Any other id must be in
    // names, or at() throws.
    if (paramId == -1) {
        for (const auto& [id, name] : names)
            UpdateViewFromModel(id);
        return;
    }
    const std::string& name = names.at(paramId);
    const float v = GetParameterController(paramId)->GetValueNormalized();
    // The cast truncates, so 0.25, 0.5 and 0.75 start shapes 1, 2 and 3, while shape 4 (square)
    // needs the full value 1.
    if (name == "WaveForm")
        shape = static_cast<int>(v * 4.0f);
    else if (name == "Phase")
        phase = v;
    repaint();
}

std::vector<float> WaveformDisplay::Values(int shape, float phase, bool centered, int w)
{
    if (shape < kSine || shape > kSquare || w <= 0)
        return {};
    std::vector<float> values(static_cast<size_t>(w));
    // Offsets in periods. At phase 0 a centred triangle starts at -1 and reaches 1 mid-width, an
    // uncentred one starts at 1; a centred rising saw starts at 0 and jumps mid-width, an
    // uncentred one starts at -1.
    const float half = centered ? 0.0f : 0.5f, sawHalf = centered ? 0.5f : 0.0f;
    for (int i = 0; i < w; ++i) {
        const float u = static_cast<float>(i) / static_cast<float>(w);
        float v = 0.0f;
        switch (shape) {
        case kSine:
            v = (centered ? 1.0f : -1.0f) * std::sin(2.0f * juce::MathConstants<float>::pi * (u + phase));
            break;
        case kTriangle: {
            const float e = std::fmod(u + phase + half, 1.0f);
            v = e >= 0.5f ? 3.0f - 4.0f * e : 4.0f * e - 1.0f;
            break;
        }
        case kRisingSaw:
            v = 2.0f * std::fmod(u + phase + sawHalf, 1.0f) - 1.0f;
            break;
        case kFallingSaw:
            v = 1.0f - 2.0f * std::fmod(u + phase + sawHalf, 1.0f);
            break;
        default:
            v = std::fmod(u + phase + half, 1.0f) >= 0.5f ? -1.0f : 1.0f;
            break;
        }
        values[static_cast<size_t>(i)] = v;
    }
    return values;
}

void WaveformDisplay::PaintSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintSmartComponent(g);
    juce::Graphics::ScopedSaveState state(g);
    const int W = getWidth(), H = getHeight();
    const float s = static_cast<float>(H) / static_cast<float>(referenceHeight);
    g.setColour(juce::Colour(axisColour));
    if (W > 0)
        g.fillRect(0, H / 2, W, 1);
    if (centered && H > 0)
        g.fillRect(W / 2, 0, 1, H);
    const std::vector<float> values = Values(shape, phase, centered, W);
    if (values.empty())
        return;
    float m = values.front();
    for (const float v : values)
        if (std::abs(v) > std::abs(m))
            m = v;
    // The divisor is at least 1, so small curves are never enlarged. With H = 110, e is 50 and y
    // stays within 5 to 105, a margin of five pixels.
    const float scale = 1.0f / std::max(std::abs(m), 1.0f), e = static_cast<float>(H - 10) * 0.5f;
    const auto y = [&](float v) { return static_cast<float>(static_cast<int>(scale * v * e + e) + 5); };
    juce::Path path;
    // Starting left of the visible area keeps the path's rising first edge out of sight.
    path.startNewSubPath(-100.0f, static_cast<float>(H));
    path.lineTo(-50.0f, y(values.front()));
    for (int i = 0; i < W; ++i)
        path.lineTo(static_cast<float>(i), y(values[static_cast<size_t>(i)]));
    // Stroked while still open: after closing, the glow would also follow the right and bottom
    // edges.
    ALookAndFeel::GetInstance()->DrawGlowPath(g, path, 6.0f * s, 32.0f * s, juce::Colour(waveColour));
    path.lineTo(static_cast<float>(W), static_cast<float>(H));
    path.closeSubPath();
    if (!path.isEmpty()) {
        g.setColour(juce::Colour(waveColour).withAlpha(0.15f));
        g.fillPath(path);
    }
}

} // namespace Norvak::JuceNorvakLib
