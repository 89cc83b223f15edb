/*
 * Joins a text label to a preset menu that holds the actual selection; the label text is only a
 * view of it. A press announces the popup, opens the menu and, when an entry is chosen, passes it
 * through SetDisplayedPreset, which updates the text and notifies listeners. The component loads
 * nothing itself. Owners use the same method without notification to show a preset that is already
 * loaded.
 */
#include "PresetLoaderComponent.h"

#include "Preset/InstrumentCatalogue.h"
#include "Skin/AColour.h"
#include "xml_tools.h"

#include <algorithm>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string PresetLoaderComponent::ELEMENT = "presetloader";
const std::string PresetLoaderComponent::SIGNAL_OPEN_POPUP = "PresetLoader_OpenPopup";
const std::string PresetLoaderComponent::SIGNAL_NAME_HOVERED = "CurrentPresetNameHovered";

PresetLoaderComponent* PresetLoaderComponent::Create(const XmlNode* node, const std::string& title,
    IPresetManager* presetManager, UIBuilderContext& context)
{
    // A missing attribute and an unknown text both give kAll.
    int mode = PresetPopupMenu::kAll;
    if (const XmlAttribute* attribute = node->first_attribute("mode")) {
        const std::string text = AttributeText(attribute);
        mode = text == "single" ? PresetPopupMenu::kSingle : text == "multi" ? PresetPopupMenu::kMulti
                                                                             : PresetPopupMenu::kAll;
    }
    bool displayMultiChild = true;
    if (const XmlAttribute* attribute = node->first_attribute("display-multi-child"))
        displayMultiChild = xml_tools::GetAttributeBool(attribute, title, context.numericConstants);
    auto loader = std::make_unique<PresetLoaderComponent>(title, presetManager, mode, displayMultiChild);
    if (const XmlAttribute* attribute = node->first_attribute("display-preset-name"))
        loader->displayPresetName = xml_tools::GetAttributeBool(attribute, title, context.numericConstants);
    // Until here the unique_ptr frees the component if reading an attribute throws; from here the
    // caller owns it.
    return loader.release();
}

PresetLoaderComponent::PresetLoaderComponent(const std::string& title, IPresetManager* manager, int mode,
    bool displayMultiChild)
    : SmartComponent(title), presetManager(manager), menu(manager, mode, displayMultiChild)
{
    RegisterSignal(SIGNAL_OPEN_POPUP, &openPopupSignal);
    RegisterSignal(SIGNAL_NAME_HOVERED, &hoveredNameSignal);
    clickOnMouseDown = true;
}

PresetLoaderComponent::~PresetLoaderComponent() = default;

std::string PresetLoaderComponent::GetHoveredText() const
{
    const PresetMenuEntry selection = menu.GetSelectedPreset();
    std::string text = selection.id.name;
    // A multi's name is followed by the name of the chosen part. A part of -1 is raised to 0, so
    // the cast to unsigned never sees a negative number.
    if (selection.id.mode == 1)
        text += " " + GetPartName(static_cast<uint64_t>(std::max(selection.part, 0)), selection.id.instrumentId).second;
    return text;
}

void PresetLoaderComponent::mouseEnter(const juce::MouseEvent& event)
{
    SmartComponent::mouseEnter(event);
    hoveredNameSignal(GetHoveredText());
}

void PresetLoaderComponent::mouseExit(const juce::MouseEvent& event)
{
    SmartComponent::mouseExit(event);
    // An empty text tells the receiver that nothing is hovered any more.
    hoveredNameSignal(std::string());
}

void PresetLoaderComponent::mouseDown(const juce::MouseEvent& event)
{
    if (!isEnabled())
        return;
    openPopupSignal(GetTitle());
    SmartComponent::mouseDown(event);
    // The menu's answer may come after this component was deleted, so the callback holds a
    // SafePointer and does nothing once it is null.
    juce::Component::SafePointer<PresetLoaderComponent> alive(this);
    menu.ShowPopupMenu(PresetPopupMenu::kPackMenu, [alive](int result) {
        // A result of 0 or less leaves the display alone and emits nothing.
        if (auto* loader = alive.getComponent(); loader && result > 0)
            loader->SetDisplayedPreset(loader->menu.GetSelectedPreset().id, true);
    });
}

void PresetLoaderComponent::enablementChanged()
{
    textColour = isEnabled() ? AColour::GetInstance()->GetColour("sc-default-text") : disableColour;
    repaint();
}

// Selects the preset in the menu and shows its plain name, which drops any modified marker shown
// before. Pass notify as false when the caller handles the loading itself.
void PresetLoaderComponent::SetDisplayedPreset(const PresetDataId& id, bool notify)
{
    menu.SetSelectedPreset(id);
    if (displayPresetName)
        SetText(id.name);
    repaint();
    if (notify) {
        // The base's "ComponentChanged" signal, found in the registry by its name.
        SignalSlotEntry entry;
        // The pointer form of any_cast gives null for another type instead of throwing, so an
        // unexpected entry is skipped.
        if (GetSignal(SIGNAL_COMPONENT_CHANGED, entry))
            if (auto* const* signal = boost::any_cast<SignalString*>(&entry.value))
                (**signal)(GetTitle());
    }
}

void PresetLoaderComponent::RefreshModifiedMarker()
{
    if (!displayPresetName)
        return;
    const std::string marker = presetManager ? presetManager->GetModifiedMarker() : std::string();
    if (!text.empty()) {
        // Only the last character is compared, so repeated calls do not add the marker twice: with
        // "*", "Pad" becomes "Pad*" and then stays so.
        if (!marker.empty() && text.back() != marker.back())
            SetText(text + marker);
    } else {
        SetText(menu.GetSelectedPreset().id.name + marker);
    }
    repaint();
}

void PresetLoaderComponent::ClearDisplayedPreset()
{
    // Listeners are not notified, so clearing the display does not start a load.
    menu.SetSelectedPreset(PresetDataId());
    if (displayPresetName)
        SetText("");
    repaint();
}

} // namespace Norvak::JuceNorvakLib
