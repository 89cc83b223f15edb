// The seam between the edit controller and its editor. The controller itself has
// no GUI: the module that carries the editor installs a factory, and the
// controller makes one editor on its first createView and keeps it until
// terminate. Without a factory createView answers none. The preset database the
// editor browses comes through the same seam.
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
    // Opens the about box of the open view, if any; true when it opened (with
    // `onlyCheck`: when it would open, opening nothing).
    virtual bool OpenAboutBox(bool /*onlyCheck*/) { return false; }
    // True while a view of the editor runs the framework's messages and timers.
    virtual bool RunsTimers() const { return false; }
};

using ControllerEditorFactory = std::unique_ptr<IControllerEditor> (*)(BaseController&);

// Installs the process-wide editor factory (null removes it).
void SetControllerEditorFactory(ControllerEditorFactory factory);
ControllerEditorFactory GetControllerEditorFactory();

// The controller's preset database, opened by a factory that the module carrying
// the editor installs beside the editor's: the controller opens it when it
// initialises (a MIDI program change or a host's preset load needs it before any
// editor opens) and keeps it until terminate. The controller's tick drives it,
// whichever run loop (the host's or an open view's) runs that tick.
class IPresetDatabaseDriver {
public:
    virtual ~IPresetDatabaseDriver() = default;
    // Runs the database's timers that are due and, with `pollLoader`, polls a
    // preset load that waits for its preload (an open view's toolbar polls its
    // own). Message thread.
    virtual void Tick(bool pollLoader) = 0;
};

// A driver over the controller's opened database, or null (logged) when it cannot
// open.
using PresetDatabaseFactory = std::unique_ptr<IPresetDatabaseDriver> (*)(BaseController&);

// Installs the process-wide preset database factory (null removes it).
void SetPresetDatabaseFactory(PresetDatabaseFactory factory);
PresetDatabaseFactory GetPresetDatabaseFactory();

} // namespace WrapperLib
} // namespace Norvak
