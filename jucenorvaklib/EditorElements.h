// The families of the editor library, each entering the element names it makes in
// the element registry (DeclarativeUI/ElementRegistry.h). ElementRegistry::Editor
// calls each of them once, before any GUI description is built.
#pragma once

namespace Norvak::JuceNorvakLib {

namespace DeclarativeUI {
class ElementRegistry;
}

// widgets/: frames and windows, status bar, about panel, tooltips and the message
// manager, colour selector.
void RegisterFrameElements(DeclarativeUI::ElementRegistry& registry);
// widgets/ and widgets/sliders/: knobs, faders, pads, meters, composable sliders.
void RegisterSliderElements(DeclarativeUI::ElementRegistry& registry);
// widgets/: curve and envelope editors.
void RegisterCurveElements(DeclarativeUI::ElementRegistry& registry);
// widgets/: on-screen keyboards and key range selectors.
void RegisterKeyboardElements(DeclarativeUI::ElementRegistry& registry);
// widgets/: piano roll and step sequencer.
void RegisterSequencerElements(DeclarativeUI::ElementRegistry& registry);
// widgets/: cables, pedals, stomps, modules, matrix.
void RegisterPatchBayElements(DeclarativeUI::ElementRegistry& registry);
// widgets/: scopes, waveforms and effect screens.
void RegisterDisplayElements(DeclarativeUI::ElementRegistry& registry);
// widgets/: buttons and LEDs.
void RegisterButtonElements(DeclarativeUI::ElementRegistry& registry);
// widgets/: labels, value texts, combo boxes, text boxes, lists.
void RegisterTextElements(DeclarativeUI::ElementRegistry& registry);
// widgets/: sample loaders, file targets and navigators.
void RegisterFileElements(DeclarativeUI::ElementRegistry& registry);
// dialogs/.
void RegisterDialogElements(DeclarativeUI::ElementRegistry& registry);
// midi/: the MIDI toolbar and the MIDI assignment dialog.
void RegisterMidiElements(DeclarativeUI::ElementRegistry& registry);
// actions/: every action, and the local preset combo boxes.
void RegisterActionElements(DeclarativeUI::ElementRegistry& registry);
// Preset/Widgets/: the preset loaders.
void RegisterPresetWidgetElements(DeclarativeUI::ElementRegistry& registry);
// PresetBrowser/gui/: the browser and its parts.
void RegisterPresetBrowserElements(DeclarativeUI::ElementRegistry& registry);

// The core's elements and every family above, into `registry`.
void RegisterEditorElements(DeclarativeUI::ElementRegistry& registry);

} // namespace Norvak::JuceNorvakLib
