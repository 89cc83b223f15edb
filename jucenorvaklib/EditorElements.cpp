// The editor library's set-up: its element registry, made once with every family.
#include "EditorElements.h"

#include "DeclarativeUI/ElementRegistry.h"

namespace Norvak::JuceNorvakLib {

void RegisterEditorElements(DeclarativeUI::ElementRegistry& registry)
{
    DeclarativeUI::RegisterCoreElements(registry);
    RegisterFrameElements(registry);
    RegisterDialogElements(registry);
    RegisterMidiElements(registry);
    RegisterSliderElements(registry);
    RegisterCurveElements(registry);
    RegisterKeyboardElements(registry);
    RegisterSequencerElements(registry);
    RegisterPatchBayElements(registry);
    RegisterDisplayElements(registry);
    RegisterButtonElements(registry);
    RegisterTextElements(registry);
    RegisterFileElements(registry);
    RegisterActionElements(registry);
    RegisterPresetWidgetElements(registry);
    RegisterPresetBrowserElements(registry);
}

} // namespace Norvak::JuceNorvakLib

namespace Norvak::JuceNorvakLib::DeclarativeUI {

ElementRegistry& ElementRegistry::Editor()
{
    // Made on the first call (thread-safe), so before any builder looks a name up,
    // whatever the order of static initialisation.
    static ElementRegistry registry = [] {
        ElementRegistry made;
        RegisterEditorElements(made);
        return made;
    }();
    return registry;
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
