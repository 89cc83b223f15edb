// What the drop targets of the browser (playlists, drop zones) ask of the preset
// result list that a "ROW_PRESET_DRAG" comes from: the rows being dragged. The
// result list implements it; targets ignore drags from anything else.
#pragma once

#include <vector>

namespace Norvak::JuceNorvakLib {

class IPresetRowDragSource {
public:
    virtual ~IPresetRowDragSource() = default;
    // Indexes into the controller's current result rows, ascending.
    virtual std::vector<int> GetDraggedRows() const = 0;
};

} // namespace Norvak::JuceNorvakLib
