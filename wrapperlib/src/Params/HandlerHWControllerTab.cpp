/*
 * Presses only record state here; the decision falls in Fire, which Tick reaches once the deadline
 * has passed. Each way out of Fire goes through SetTab, so the tab parameter is written even when
 * no part was chosen.
 */
#include "Params/HandlerHWControllerTab.h"

#include "Log.h"
#include "Params/BaseParameter.h"
#include "Params/IParamManager.h"

namespace Norvak {
namespace WrapperLib {

void HandlerHWControllerTab::Press(int32_t button, BaseParameter* tab, Clock::time_point now)
{
    if (button < 0 || button >= kButtons) return;
    tab_ = tab;
    button_ = button;
    pressed_[static_cast<size_t>(button)] = true;
    armed_ = true;
    // The flag is set before the window is picked, so the press that completes the pair already
    // gets the long one.
    deadline_ = now + (pressed_[1] && pressed_[2] ? kChordWindow : kWindow);
}

void HandlerHWControllerTab::Tick(Clock::time_point now)
{
    if (armed_ && now >= deadline_) Fire();
}

void HandlerHWControllerTab::Fire()
{
    // Disarming and clearing the flags before the callbacks run lets the next press start a fresh
    // count.
    armed_ = false;
    int32_t count = 0;
    for (bool& p : pressed_) {
        count += p ? 1 : 0;
        p = false;
    }
    const float current = tab_ && tab_->GetValue() && tab_->GetValue()->IsFloat() ? tab_->GetValue()->GetFloat() : 0.0f;
    if (count >= 2) {
        CLog::Log("gui", CLog::eNotice, "Multiple button pressed together do not process");
        SetTab(current);
        return;
    }
    std::string text;
    if (!selector_ || !selector_(button_, text)) {
        SetTab(current);
        return;
    }
    CLog::Log("gui", CLog::eInfo, "Process hw event to select slot");
    SetTab(static_cast<float>(button_) * 0.33333334f);
    if (!text.empty() && display_) display_(text);
}

void HandlerHWControllerTab::SetTab(float value)
{
    if (tab_ && controller_) controller_->SetValue(2, tab_->GetId(), ParamValue(value));
}

} // namespace WrapperLib
} // namespace Norvak
