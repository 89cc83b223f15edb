/*
 * Turns a parameter moved on the hardware, or a ready text, into data written to one display
 * parameter. Value texts are formatted at once but wait in pendingText_ until Tick finds the
 * window over, while SendText writes straight away. Both ways end in Write, and waiting_ is the
 * state they share.
 */
#include "midi/OutputHWDisplay.h"

#include "ParamMath.h"
#include "Params/IParamManager.h"
#include "Params/ParamValue.h"

#include <algorithm>

namespace Norvak {
namespace WrapperLib {

namespace {
constexpr uint32_t kOriginController = 2;
constexpr uint32_t kCanAutomate = 1; // the host flag that allows automation
} // namespace

OutputHWDisplay::OutputHWDisplay(IParamManager* params, int32_t displayId, uint64_t displaySize, Clock clock)
    : params_(params), displayId_(displayId), displaySize_(displaySize), clock_(std::move(clock))
{
}

void OutputHWDisplay::SendText(const std::string& text)
{
    waiting_ = false;
    Write(text);
}

void OutputHWDisplay::Write(const std::string& text)
{
    if (displayId_ == -1 || !params_) return;
    const std::string cut = text.substr(0, static_cast<size_t>(std::min<uint64_t>(text.size(), displaySize_)));
    ParamValue value;
    value.SetData(cut.data(), cut.size());
    params_->SetValue(kOriginController, static_cast<uint32_t>(displayId_), value);
}

void OutputHWDisplay::GetParamValueText(const ParamDescriptor& descriptor, float x, const std::string& title)
{
    if (!(descriptor.mVst3Flags & kCanAutomate)) return;
    const std::string head = (title.empty() ? descriptor.mName : title).substr(0, kLine) + ":\n";
    std::string value;
    if (!descriptor.mItemTexts.empty()) {
        const int count = static_cast<int>(descriptor.mItemTexts.size());
        const int index = ParamMath::NormalizedToIndex(x, count);
        // An index outside the item list leaves the value empty, and a text already waiting then
        // stays as it is.
        if (index >= 0 && index < count) value = descriptor.mItemTexts[static_cast<size_t>(index)];
    } else {
        value = descriptor.mMapping.FormatValue(descriptor.mMapping.NormalizedToPlain(x), false) + " " +
            descriptor.mUnitText;
    }
    if (value.empty()) return;
    pendingText_ = head + value.substr(0, kLine);
    // An open window keeps its end: moving it with each text would hold the display back for as
    // long as the control moves.
    if (waiting_) return;
    waiting_ = true;
    windowEnd_ = clock_() + kRateLimit;
}

void OutputHWDisplay::Tick()
{
    if (!waiting_ || clock_() < windowEnd_) return;
    waiting_ = false;
    Write(pendingText_);
}

} // namespace WrapperLib
} // namespace Norvak
