// "droppresetcomponent": a drop zone for one preset row dragged out of the preset
// result list. The zone stands for one preset slot ("slot"); a dropped preset is
// asked to be loaded there through the signal "SlotToLoad" (path, slot). An accepted
// drag over it shows the drag colour; when a drag starts in the result list the zone
// pulses once, fading from the drag colour in ten steps. Message thread only.
#pragma once

#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace Norvak::JuceNorvakLib {

class IPresetManager;
class PresetBrowserController;

class DropPresetComponent : public DeclarativeUI::SmartComponent,
                            public juce::DragAndDropTarget,
                            public juce::Timer {
public:
    static const std::string ELEMENT;
    static constexpr int kPulseSteps = 10;
    static constexpr int kFirstPulseMs = 10;
    static constexpr int kPulseStepMs = 100;

    DropPresetComponent(const std::string& title, int slot, IPresetManager* presetManager);
    ~DropPresetComponent() override;

    static DropPresetComponent* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        IPresetManager* presetManager, DeclarativeUI::UIBuilderContext& context);

    void UpdateAfterChildrenLoading() override;
    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragEnter(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;
    void timerCallback() override;
    // Slot "StartDraggingPreset": 1 when the dragged preset is a multi preset.
    void StartDraggingPreset(int multi);

    int GetSlot() const { return slot; }
    Argb GetDragColour() const { return dragColour; }
    void SetDragColour(Argb colour) { dragColour = colour; }
    Argb GetNormalColour() const { return normalColour; }
    int GetCountdown() const { return countdown; }

private:
    PresetBrowserController* Controller() const;
    void ShowColour(Argb colour);

    int slot;
    IPresetManager* presetManager;
    Argb dragColour = kColourNone;
    Argb normalColour = kColourNone;
    int countdown = kPulseSteps;
    DeclarativeUI::SignalStringInt slotToLoad;
};

} // namespace Norvak::JuceNorvakLib
