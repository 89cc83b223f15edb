/*
 * Asks the X server where a component's native window lies on the root window, then adds the
 * component's offset inside that window; without an answer the framework's own position is
 * returned.
 */
#include "editor/ScreenPosition.h"

#include <X11/Xlib.h>

namespace Norvak {
namespace WrapperLib {

ScreenPositionProbe::ScreenPositionProbe() : display(XOpenDisplay(nullptr)) {}

ScreenPositionProbe::~ScreenPositionProbe()
{
    if (display) XCloseDisplay(static_cast<Display*>(display));
}

juce::Point<int> ScreenPositionProbe::ScreenPositionOf(const juce::Component& component) const
{
    const juce::Point<int> framework = component.getScreenPosition();
    juce::ComponentPeer* peer = component.getPeer();
    if (!display || !peer) return framework;
    auto* connection = static_cast<Display*>(display);
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(connection, reinterpret_cast<::Window>(peer->getNativeHandle()),
            DefaultRootWindow(connection), 0, 0, &rootX, &rootY, &child))
        return framework;
    // The server answers in pixels, the framework counts in scaled units: 300 at a scale of 1.5
    // becomes 200.
    const double scale = peer->getPlatformScaleFactor() > 0.0 ? peer->getPlatformScaleFactor() : 1.0;
    const juce::Point<int> window(juce::roundToInt(rootX / scale), juce::roundToInt(rootY / scale));
    return window + peer->getComponent().getLocalPoint(&component, juce::Point<int>());
}

} // namespace WrapperLib
} // namespace Norvak
