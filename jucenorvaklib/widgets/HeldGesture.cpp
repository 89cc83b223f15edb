/*
 * Keeps a parameter edit open until a deadline passes. Hold opens the edit or moves the deadline,
 * timerCallback checks it, and Close is the one place that ends an edit. A shared list lets
 * CloseHeldOf find the holders of a parameter.
 */
#include "widgets/HeldGesture.h"

#include "DeclarativeUI/AnimationClock.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Norvak::JuceNorvakLib {

namespace {

// How often the timer looks at the clock while a gesture is held.
constexpr int kPollMs = 50;

// The gestures held now.
std::vector<HeldGesture*>& Holding()
{
    static std::vector<HeldGesture*> holding;
    return holding;
}

} // namespace

HeldGesture::~HeldGesture() { Close(); }

void HeldGesture::Hold(DeclarativeUI::IParameterController& controller)
{
    if (held != &controller || heldParamId != controller.paramId) {
        Close();
        // Comes before the registration, so a CloseHeldOf for this parameter during the call does
        // not find this object.
        controller.BeginEdit();
        held = &controller;
        heldParamId = controller.paramId;
        Holding().push_back(this);
    }
    closesAt = DeclarativeUI::AnimationClockNow() + int64_t{kHoldMs} * 1000000;
    if (!isTimerRunning())
        startTimer(kPollMs);
}

void HeldGesture::Close()
{
    stopTimer();
    // Clearing held before EndEdit makes a nested Close do nothing.
    if (DeclarativeUI::IParameterController* controller = std::exchange(held, nullptr)) {
        heldParamId = -1;
        auto& holding = Holding();
        holding.erase(std::remove(holding.begin(), holding.end(), this), holding.end());
        controller->EndEdit();
    }
}

void HeldGesture::CloseHeldOf(int32_t paramId)
{
    // Close erases from Holding(), so the matches are collected first.
    std::vector<HeldGesture*> closing;
    for (HeldGesture* gesture : Holding())
        if (gesture->heldParamId == paramId)
            closing.push_back(gesture);
    for (HeldGesture* gesture : closing)
        gesture->Close();
}

void HeldGesture::timerCallback()
{
    if (DeclarativeUI::AnimationClockNow() >= closesAt)
        Close();
}

} // namespace Norvak::JuceNorvakLib
