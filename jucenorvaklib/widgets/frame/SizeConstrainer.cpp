#include "SizeConstrainer.h"

#include <algorithm>
#include <cmath>

namespace Norvak::JuceNorvakLib {

namespace {

// A side worked out from the other through the ratio: a tiny or huge ratio gives a
// value far outside int, so it is clamped to 0 .. kLargest before it is truncated.
int32_t SideFrom(double value)
{
    if (!(value > 0.0))
        return 0;
    return static_cast<int32_t>(std::min(value, static_cast<double>(SizeConstrainer::kLargest)));
}

} // namespace

void SizeConstrainer::Constrain(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& current) const
{
    int32_t width = std::max(mMinWidth, std::min(bounds.getWidth(), mMaxWidth));
    int32_t height = std::max(mMinHeight, std::min(bounds.getHeight(), mMaxHeight));
    bounds.setSize(width, height);
    if (width < 1 || height < 1)
        return;
    if (!(mAspectRatio > 0.0))
        return;
    const double oldRatio = current.getHeight() < 1
        ? 0.0
        : std::abs(static_cast<double>(current.getWidth()) / static_cast<double>(current.getHeight()));
    const double newRatio = std::abs(static_cast<double>(width) / static_cast<double>(height));
    if (oldRatio > newRatio) {
        width = SideFrom(height * mAspectRatio);
        bounds.setWidth(width);
        if (width > mMaxWidth || width < mMinWidth) {
            width = std::max(mMinWidth, std::min(width, mMaxWidth));
            height = SideFrom(width / mAspectRatio + 0.5);
            bounds.setSize(width, height);
        }
    } else {
        height = SideFrom(width / mAspectRatio);
        bounds.setHeight(height);
        if (height > mMaxHeight || height < mMinHeight) {
            height = std::max(mMinHeight, std::min(height, mMaxHeight));
            width = SideFrom(height * mAspectRatio + 0.5);
            bounds.setSize(width, height);
        }
    }
}

} // namespace Norvak::JuceNorvakLib
