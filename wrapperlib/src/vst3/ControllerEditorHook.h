// The seam between the edit controller and its editor. The controller itself has
// no GUI: the module that carries the editor installs a factory, and the
// controller makes one editor on its first createView and keeps it until
// terminate. Without a factory createView answers none.
#pragma once

#include "pluginterfaces/gui/iplugview.h"

#include <cstdint>
#include <memory>

namespace Norvak {
namespace WrapperLib {

class BaseController;

class IControllerEditor {
public:
    virtual ~IControllerEditor() = default;
    // A new view (the caller holds its one reference), or null (logged).
    virtual Steinberg::IPlugView* CreateView() = 0;
    // Secondary slot `secondary` (0 or 1: slot 1 or 2) now hosts an instrument, or
    // no longer does.
    virtual void SlotActivated(bool /*activated*/, int32_t /*secondary*/) {}
    // The preset in use may ask for another instrument's editor in secondary slot
    // `slot` (1 or 2): build it when it differs from the one shown.
    virtual void UpdateSlotGui(int32_t /*slot*/) {}
    // Takes the editor of secondary slot `slot` apart (its content is about to
    // change, or the controller is going).
    virtual void UnloadSlotGui(int32_t /*slot*/) {}
    // The slot's samples manager is about to be deleted: no widget may keep it.
    virtual void ForgetSamplesManager(int32_t /*slot*/) {}
};

using ControllerEditorFactory = std::unique_ptr<IControllerEditor> (*)(BaseController&);

// Installs the process-wide editor factory (null removes it).
void SetControllerEditorFactory(ControllerEditorFactory factory);
ControllerEditorFactory GetControllerEditorFactory();

} // namespace WrapperLib
} // namespace Norvak
