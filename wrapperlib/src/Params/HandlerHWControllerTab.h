// The three tab buttons of a hardware controller choose the part (processor slot)
// that the controller's knobs address. Presses are gathered for a short window: each
// press restarts it, 300 ms long, or 1000 ms while the second and the third button
// are both down. When the window ends, exactly one pressed button asks the part
// selector for its part; several buttons select nothing. A chosen part becomes the
// value of "MapControllerTab" (button x 1/3, origin 2) and the selector's text goes
// to the display; a refused press, a press of several buttons and a press with no
// selector send "MapControllerTab" its own value again, so that the hardware shows
// the tab still in force.
//
// The window is measured on the message thread: Tick, called by the controller's
// periodic tick, ends it once its time has passed (to within one tick).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace Norvak {
namespace WrapperLib {

class BaseParameter;
class IParamManager;

class HandlerHWControllerTab {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kWindow{300};
    static constexpr std::chrono::milliseconds kChordWindow{1000};
    static constexpr int32_t kButtons = 3;
    // Selects the part of `button`; false when refused. `text` may be set for the display.
    using PartSelector = std::function<bool(int32_t button, std::string& text)>;
    using DisplaySender = std::function<void(const std::string& text)>;

    void SetController(IParamManager* controller) { controller_ = controller; }
    void SetPartSelector(PartSelector selector) { selector_ = std::move(selector); }
    void SetDisplaySender(DisplaySender display) { display_ = std::move(display); }

    // Button 0..2 went down; `tab` is "MapControllerTab". (Re)starts the window at `now`.
    void Press(int32_t button, BaseParameter* tab, Clock::time_point now);
    // Ends the window when it has run out by `now`.
    void Tick(Clock::time_point now);
    // Forgets the presses of a running window.
    void Stop() { armed_ = false; }
    bool IsArmed() const { return armed_; }
    Clock::time_point Deadline() const { return deadline_; }

private:
    void Fire();
    void SetTab(float value);

    IParamManager* controller_ = nullptr;
    PartSelector selector_;
    DisplaySender display_;
    BaseParameter* tab_ = nullptr;
    int32_t button_ = -1;
    std::array<bool, kButtons> pressed_{};
    bool armed_ = false;
    Clock::time_point deadline_{};
};

} // namespace WrapperLib
} // namespace Norvak
