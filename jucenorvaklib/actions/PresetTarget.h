// What the actions ask of the editor's preset manager: whether a preset is loading
// (linked views then leave their group alone) and, for the voice-group manager, the
// copy of one part's settings into another on the edited slot, marked as a load. The
// preset manager implements it; the actions hold it by this interface only.
#pragma once

#include <cstdint>

namespace Norvak::JuceNorvakLib {

class IPresetTarget {
public:
    virtual ~IPresetTarget() = default;
    virtual bool IsPresetLoading() = 0;
    // Marks the slot's preset as loading (true) or loaded (false).
    virtual void SetPresetLoading(bool loading, int32_t slot) = 0;
    // The slot the user edits (0: the whole plug-in).
    virtual int32_t GetCurrentSlot() const = 0;
    // Throws CException when the manager has no way to reach the parameters.
    virtual void CheckPresetParamWrapper() const = 0;
    // Gives part `destination` of the edited slot the settings of part `source`.
    virtual bool CopyPart(uint32_t source, uint32_t destination) = 0;
};

} // namespace Norvak::JuceNorvakLib
