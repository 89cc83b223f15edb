/*
 * Turns the parameter's updates into a short history of angles and draws it as a clock face.
 * UpdateViewFromModel puts the newest angle at the front and keeps the list falling from front to
 * back; painting relies on that order to draw forward wedges between neighbours. The layers go
 * from dial to twelve o'clock mark, trail and hand, each over the last.
 */
#include "LiveClock.h"

#include "DeclarativeUI/ParameterAttributes.h"

#include <cmath>

namespace Norvak::JuceNorvakLib {

const std::string LiveClock::ELEMENT = "liveclock";

namespace {
constexpr float kClockTwoPi = juce::MathConstants<float>::twoPi;
juce::Colour Colour(Argb argb) { return juce::Colour(static_cast<juce::uint32>(argb)); }
} // namespace

LiveClock::LiveClock(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
    int32_t paramId)
    : SmartComponent(title), IViewControlled(generator, paramId, this)
{
}

LiveClock* LiveClock::Create(const DeclarativeUI::XmlNode* element, const std::string& title,
    DeclarativeUI::UIBuilderContext& context)
{
    const auto parameters = DeclarativeUI::GetParametersAttributes(element, title, context);
    return new LiveClock(title, context.generator, parameters.paramId);
}

void LiveClock::UpdateViewFromModel(int32_t)
{
    mAngleHistory.push_front(GetParameterController(-1)->GetValueNormalized() * kClockTwoPi);
    if (mAngleHistory.size() > kHistory)
        mAngleHistory.pop_back();
    // A smaller new angle is read as a pass through twelve, so the older ones move back one turn.
    // After 0.9 and then 0.1 of a turn, the old angle becomes -0.1 and the wedge runs the short
    // way across twelve, not backwards round the dial.
    if (mAngleHistory.size() >= 2 && mAngleHistory[1] > mAngleHistory[0])
        for (size_t i = 1; i < mAngleHistory.size(); ++i)
            mAngleHistory[i] -= kClockTwoPi;
    repaint();
}

void LiveClock::PaintSmartComponent(juce::Graphics& g)
{
    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    const float inset = 0.1f * W;
    const float stroke = 0.11f * W;
    const juce::PathStrokeType strokeType(stroke, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    g.setColour(Colour(backgroundColour));
    g.fillEllipse(0.0f, 0.0f, W, H);

    const juce::Colour background = Colour(backgroundColour);
    const float darker = 1.0f / 1.4f;
    // Darkens the three colour channels and keeps the alpha, so the mark is as opaque as the dial.
    g.setColour(juce::Colour::fromFloatRGBA(background.getFloatRed() * darker, background.getFloatGreen() * darker,
        background.getFloatBlue() * darker, background.getFloatAlpha()));
    juce::Path mark;
    mark.startNewSubPath(W / 2.0f, 1.0f);
    mark.lineTo(W / 2.0f, H / 2.0f);
    g.strokePath(mark, strokeType);

    if (mAngleHistory.empty())
        return;
    const juce::Colour foreground = Colour(foregroundColour);
    const size_t n = mAngleHistory.size();
    for (size_t i = 1; i < n; ++i) {
        // Oldest first: the wedge from entry n - i to entry n - i - 1.
        const float from = mAngleHistory[n - i], to = mAngleHistory[n - i - 1];
        juce::Path wedge;
        wedge.addPieSegment(inset, inset, W - 2.0f * inset, H - 2.0f * inset, from, to, 0.0f);
        // With 16 entries the alpha climbs from 1/16 for the oldest wedge to 15/16 for the newest.
        // A single entry gives no wedge, just the hand.
        g.setColour(foreground.withMultipliedAlpha(static_cast<float>(i) / static_cast<float>(n)));
        g.fillPath(wedge);
    }
    const float a0 = mAngleHistory.front();
    juce::Path hand;
    hand.startNewSubPath(W / 2.0f, H / 2.0f);
    // Sine for x and minus cosine for y put angle 0 at twelve and a quarter turn at three,
    // matching the angles of the pie segments.
    hand.lineTo(W / 2.0f + std::sin(a0) * (W / 2.0f - inset), H / 2.0f - std::cos(a0) * (H / 2.0f - inset));
    g.setColour(foreground);
    g.strokePath(hand, strokeType);
}

} // namespace Norvak::JuceNorvakLib
