// "presetloader": a label that shows a preset's name and, when pressed, opens the
// "Pack" menu of its preset menu. Choosing an entry makes it the selection, shows
// its name and emits "ComponentChanged" (whoever is connected loads it). Hovering
// emits the preset's name (with the part of a multi) as "CurrentPresetNameHovered".
//
// SavePopupListener is how the preset save popup reports back to its opener.
#pragma once

#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Preset/Widgets/PresetPopupMenu.h"

#include <string>

namespace Norvak::JuceNorvakLib {

class SavePopupListener {
public:
    virtual ~SavePopupListener() = default;
    // The user confirmed the save popup with this identity.
    virtual void PopupSaveOk(const PresetDataId& id) = 0;
    // The popup closed, after a confirmation or without one.
    virtual void PopupClosed() {}
};

class PresetLoaderComponent : public DeclarativeUI::SmartComponent {
public:
    static const std::string ELEMENT, SIGNAL_OPEN_POPUP, SIGNAL_NAME_HOVERED;

    static PresetLoaderComponent* Create(const DeclarativeUI::XmlNode* node, const std::string& title,
        IPresetManager* presetManager, DeclarativeUI::UIBuilderContext& context);

    PresetLoaderComponent(const std::string& title, IPresetManager* presetManager, int mode, bool displayMultiChild);
    ~PresetLoaderComponent() override;

    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void enablementChanged() override;

    void SetDisplayedPreset(const PresetDataId& id, bool notify);
    void RefreshModifiedMarker();
    void ClearDisplayedPreset();
    PresetMenuEntry GetSelectedPreset() const { return menu.GetSelectedPreset(); }
    PresetPopupMenu& GetMenu() { return menu; }
    // The text shown while hovering the selection.
    std::string GetHoveredText() const;

    bool displayPresetName = true;

private:
    IPresetManager* presetManager;
    PresetPopupMenu menu;
    DeclarativeUI::SignalString openPopupSignal;
    DeclarativeUI::SignalString hoveredNameSignal;
    juce::Component::SafePointer<PresetLoaderComponent> self{this};
};

} // namespace Norvak::JuceNorvakLib
