// The two display lines of a hardware controller: texts written into the reserved
// data parameter "Hardware Display", which an lcd action of the controller's
// definition sends on. A parameter moved from the hardware shows its name and
// value; a control that keeps moving updates the display at most every 100 ms,
// with the latest text.
//
// The rate limit runs on a monotonic clock: the first value text opens a window of
// kRateLimit, later ones within it only replace the waiting text, and Tick (the
// owner's periodic call) sends the waiting text once the window has ended. A text
// sent at once (SendText) is newer than any text still waiting, which is dropped.
//
// Everything runs on the message thread.
#pragma once

#include "Params/ParameterDescriptors.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace Norvak {
namespace WrapperLib {

class IParamManager;

class OutputHWDisplay {
public:
    static constexpr std::chrono::milliseconds kRateLimit{100};
    static constexpr size_t kLine = 16;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `displayId` -1: the product has no display parameter and nothing is written.
    // `displaySize`: the most bytes the parameter holds.
    OutputHWDisplay(IParamManager* params, int32_t displayId, uint64_t displaySize,
        Clock clock = &std::chrono::steady_clock::now);

    // Writes `text`, cut to the parameter's size, as the display parameter's data
    // (origin 2) at once; a value text still waiting is dropped.
    void SendText(const std::string& text);
    // Prepares "title:\n" + value of a parameter moved to `x` from the hardware (only
    // one the host may automate) and sends it when the rate limit allows. The title
    // is the parameter's name unless one is given (a mapping source's mapped name).
    void GetParamValueText(const ParamDescriptor& descriptor, float x, const std::string& title = {});
    // Sends the waiting value text when its window has ended.
    void Tick();
    const std::string& PendingText() const { return pendingText_; }
    bool IsWaiting() const { return waiting_; }

private:
    void Write(const std::string& text);

    IParamManager* params_;
    int32_t displayId_;
    uint64_t displaySize_;
    Clock clock_;
    std::string pendingText_;
    bool waiting_ = false;
    std::chrono::steady_clock::time_point windowEnd_{};
};

} // namespace WrapperLib
} // namespace Norvak
