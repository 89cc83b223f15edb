// The edit controller's creation function, offered by the module's factory. It is
// compiled into the module itself: the factory refers to it weakly, and a weak
// reference would not pull it out of a static library.
#include "vst3/BaseController.h"
#include "vst3/PluginFactory.h"
#if NORVAK_WITH_EDITOR
#include "editor/ControllerEditor.h"
#endif
#if NORVAK_WITH_MIDI_OUTPUT
#include "midi/SystemMidiOutputs.h"
#endif

namespace Norvak {
namespace WrapperLib {

Steinberg::FUnknown* CreateControllerInstance(void* context)
{
#if NORVAK_WITH_EDITOR
    ControllerEditor::Install();
#endif
#if NORVAK_WITH_MIDI_OUTPUT
    SetMidiOutputDevicesFactory(&MakeSystemMidiOutputs);
#endif
    return BaseController::CreateInstance(context);
}

} // namespace WrapperLib
} // namespace Norvak
