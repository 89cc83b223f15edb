// The drawing switch of a widget the user draws on with the mouse (the curve
// editor). A widget over it that takes drags of its own (the range selector's
// handles) turns the switch off for such a drag, so that the drag does not draw
// as well, and back on at the release.
#pragma once

namespace Norvak::JuceNorvakLib {

class IDrawableComponent {
public:
    virtual ~IDrawableComponent() = default;

    bool drawingEnabled = true;
};

} // namespace Norvak::JuceNorvakLib
