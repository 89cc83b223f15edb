// Where a window embedded in a host's window really is on the screen. The framework
// learns its embedded window's screen position when that window itself is moved or
// resized; a host moving its own window tells the embedded one nothing, so the
// framework's figure can be stale. The X server always knows.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Norvak {
namespace WrapperLib {

class ScreenPositionProbe {
public:
    // Opens a display connection of its own (none without a display).
    ScreenPositionProbe();
    ~ScreenPositionProbe();
    ScreenPositionProbe(const ScreenPositionProbe&) = delete;
    ScreenPositionProbe& operator=(const ScreenPositionProbe&) = delete;

    // The screen position of `component`'s top-left corner as the server places its
    // window; the framework's own figure without a connection or a window.
    juce::Point<int> ScreenPositionOf(const juce::Component& component) const;

private:
    void* display = nullptr;
};

} // namespace WrapperLib
} // namespace Norvak
