/*
 * Advances a text angle from a timer that runs only while the component is both visible and set to
 * spin. SetSpinning and visibilityChanged each check both conditions, so they may come in either
 * order. Hiding keeps the angle, while switching off resets it.
 */
#include "Spinner.h"

#include "Exception.h"

#include <cmath>
#include <memory>

namespace Norvak::JuceNorvakLib {

const std::string Spinner::ELEMENT = "spinner";

namespace {

float CheckedStep(double period, const std::string& title)
{
    if (!(period > 0.0))
        throw CException("Spinner " + title + ": period must be greater than 0", NORVAK_SOURCE_FILE, __LINE__);
    // One turn (2 pi) times the 20 ms tick over the period in milliseconds: a period of 1 s gives
    // about 0.126 rad, 50 ticks a turn. The 40 contains kIntervalMs, so the two must change
    // together.
    return static_cast<float>(40.0 * juce::MathConstants<double>::pi / (period * 1000.0));
}

} // namespace

Spinner::Spinner(const std::string& title, double period)
    : SmartComponent(title), mAngleStep(CheckedStep(period, title))
{
    RegisterSlot<void(int)>("SetSpinning", [this](int value) { SetSpinning(value != 0); });
}

Spinner::~Spinner() { stopTimer(); }

Spinner* Spinner::Create(const DeclarativeUI::XmlNode* element, const std::string& title,
    DeclarativeUI::UIBuilderContext& context)
{
    using namespace DeclarativeUI;
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    const bool spinning = GetBoolAttribute("spinning", element, style, true, context);
    if (!FindAttribute("period", element, style))
        throw CException("Attribute (period) required not defined", NORVAK_SOURCE_FILE, __LINE__);
    const double period = GetDoubleAttribute("period", element, style, 0.0, context);
    auto spinner = std::make_unique<Spinner>(title, period);
    spinner->SetSpinning(spinning);
    return spinner.release();
}

void Spinner::SetSpinning(bool on)
{
    mSpinning = on;
    if (on) {
        // A running timer is left alone, since starting it again would restart its interval.
        if (isVisible() && !isTimerRunning())
            startTimer(kIntervalMs);
        return;
    }
    stopTimer();
    textRotation = 0.0f;
    repaint();
}

void Spinner::visibilityChanged()
{
    SmartComponent::visibilityChanged();
    if (mSpinning && isVisible())
        startTimer(kIntervalMs);
    else
        stopTimer();
}

void Spinner::timerCallback()
{
    // Wrapping at a full turn keeps the float small, so the steps don't lose precision over time.
    textRotation = static_cast<float>(std::fmod(static_cast<double>(textRotation) + mAngleStep,
        2.0 * juce::MathConstants<double>::pi));
    repaint();
}

} // namespace Norvak::JuceNorvakLib
