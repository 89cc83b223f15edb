// Keeps a proposed size between a minimum and a maximum width and height and, when
// an aspect ratio (width / height) greater than 0 is set, makes it follow that ratio:
// the side that changed less follows the other. The resize corner passes every bounds
// its drag proposes through Constrain. Only the size is written, never the position.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace Norvak::JuceNorvakLib {

class SizeConstrainer {
public:
    static constexpr int32_t kLargest = 0x3FFFFFFF;

    // `current`: the bounds before the change, which decide which side follows.
    void Constrain(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& current) const;

    int32_t mMinWidth = 0;
    int32_t mMaxWidth = kLargest;
    int32_t mMinHeight = 0;
    int32_t mMaxHeight = kLargest;
    double mAspectRatio = 0.0;
};

} // namespace Norvak::JuceNorvakLib
