// The two display lines of a hardware controller: texts written into the reserved
// data parameter "Hardware Display", which an lcd action of the controller's
// definition sends on. A parameter moved from the hardware shows its name and
// value; a control that keeps moving updates the display at most every 100 ms,
// with the latest text.
//
// Everything runs on the message thread, the timer included.
#pragma once

#include "Params/ParameterDescriptors.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Norvak {
namespace WrapperLib {

class IParamManager;

class OutputHWDisplay {
public:
    static constexpr int kRateLimitMs = 100;
    static constexpr size_t kLine = 16;

    // A one-shot message-thread timer.
    class ITimer {
    public:
        virtual ~ITimer() = default;
        virtual void Start(int milliseconds, std::function<void()> fire) = 0;
        virtual bool IsRunning() const = 0;
    };

    // `displayId` -1: the product has no display parameter and nothing is written.
    OutputHWDisplay(IParamManager* params, int32_t displayId, uint64_t displaySize, std::unique_ptr<ITimer> timer);

    // Writes `text`, cut to the parameter's size, as the display parameter's data
    // (origin 2).
    void SendText(const std::string& text);
    // Prepares "name:\n" + value of a parameter moved to `x` from the hardware (only
    // one the host may automate) and sends it when the rate limit allows.
    void GetParamValueText(const ParamDescriptor& descriptor, float x);
    const std::string& PendingText() const { return pendingText_; }

private:
    void TimerCallback();

    IParamManager* params_;
    int32_t displayId_;
    uint64_t displaySize_;
    std::unique_ptr<ITimer> timer_;
    std::string pendingText_;
};

} // namespace WrapperLib
} // namespace Norvak
