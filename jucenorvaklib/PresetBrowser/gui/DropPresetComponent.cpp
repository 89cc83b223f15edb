/*
 * Turns a drag of one result row into a load request for a fixed slot and colours the zone
 * meanwhile. The drag callbacks share one acceptance test, which takes the dragged rows from the
 * drag source and, where the preset matters, looks it up in the controller's result list. The
 * colour has two writers, these callbacks and the pulse timer, so each callback stops the timer
 * before it sets a colour.
 */
#include "PresetBrowser/gui/DropPresetComponent.h"

#include "DeclarativeUI/AliasMaps.h"
#include "Exception.h"
#include "Log.h"
#include "Preset/IPresetManager.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "PresetBrowser/PresetBrowserTexts.h"
#include "PresetBrowser/gui/IPresetRowDragSource.h"
#include "Skin/AColour.h"
#include "Skin/JuceText.h"
#include "SubstituteConstants.h"

#include <algorithm>

#include <cmath>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string DropPresetComponent::ELEMENT = "droppresetcomponent";

namespace {

// The multi-instrument product's catalogue row: its presets only fit slot 0.
constexpr int32_t kDropMultiInstrument = 1;

// Changes only the alpha byte. The clamp keeps a factor above 1 from spilling over the byte. Alpha
// 0x80 with factor 0.5 gives 128 / 255 * 0.5 = 0.251, which is stored as 64 (0x40).
Argb WithAlphaScaled(Argb colour, float factor)
{
    const float alpha = static_cast<float>(colour >> 24) / 255.0f * factor;
    const auto byte = static_cast<Argb>(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255.0f));
    return (colour & 0x00FFFFFFu) | (byte << 24);
}

} // namespace

DropPresetComponent* DropPresetComponent::Create(const XmlNode* element, const std::string& title,
    IPresetManager* presetManager, UIBuilderContext& context)
{
    int slot = 0;
    // Without the attribute the zone stands for slot 0. Constants are substituted before the
    // conversion, and std::stoi throws when no number can be read from the result.
    if (const XmlAttribute* attribute = element->first_attribute("slot"))
        slot = std::stoi(SubstituteConstants(AttributeText(attribute), context.stringConstants));
    auto zone = std::make_unique<DropPresetComponent>(title, slot, presetManager);
    if (const XmlAttribute* attribute =
            FindAttribute("fg_drag_color", element, GetPredefinedStyleNode(element, context))) {
        zone->dragColour = ParseHexARGB(GetConstStringAlias(context, AttributeText(attribute)));
    }
    return zone.release();
}

DropPresetComponent::DropPresetComponent(const std::string& title, int slot_, IPresetManager* manager)
    : SmartComponent(title), slot(slot_), presetManager(manager)
{
    RegisterSignal(std::string(BrowserTexts::kSlotToLoad), &slotToLoad);
    RegisterSlot<void(int)>(std::string(BrowserTexts::kStartDraggingPreset),
        [this](int multi) { StartDraggingPreset(multi); });
}

DropPresetComponent::~DropPresetComponent()
{
    stopTimer();
}

// Looked up again on each call and null without a manager or a matching controller, so callers
// must test the result.
PresetBrowserController* DropPresetComponent::Controller() const
{
    return presetManager != nullptr
        ? dynamic_cast<PresetBrowserController*>(presetManager->FindPresetBrowserController())
        : nullptr;
}

void DropPresetComponent::UpdateAfterChildrenLoading()
{
    SmartComponent::UpdateAfterChildrenLoading();
    // Keeps the resting colour before drags and pulses overwrite foregroundColour; itemDragExit
    // and itemDropped restore it from here.
    normalColour = foregroundColour;
}

void DropPresetComponent::ShowColour(Argb colour)
{
    foregroundColour = colour;
    repaint();
}

bool DropPresetComponent::isInterestedInDragSource(const SourceDetails& details)
{
    if (details.description.toString() != ToJuceString(BrowserTexts::kRowPresetDrag))
        return false;
    const auto* source = dynamic_cast<const IPresetRowDragSource*>(details.sourceComponent.get());
    if (source == nullptr)
        return false;
    const std::vector<int> rows = source->GetDraggedRows();
    if (rows.size() != 1)
        return false;
    // Slot 0 takes any single row without consulting the results, so a missing controller or an
    // out-of-range row still passes here, and itemDropped has to check both again.
    if (slot == 0)
        return true;
    PresetBrowserController* controller = Controller();
    if (controller == nullptr)
        return false;
    const auto& results = controller->GetResultRows();
    if (rows[0] < 0 || rows[0] >= static_cast<int>(results.size()))
        return false;
    return results[static_cast<size_t>(rows[0])].id.instrumentId != kDropMultiInstrument;
}

void DropPresetComponent::itemDragEnter(const SourceDetails& details)
{
    if (!isInterestedInDragSource(details))
        return;
    // A pulse from the start of the drag may still be running, and its next tick would replace the
    // drag colour.
    stopTimer();
    ShowColour(dragColour);
}

void DropPresetComponent::itemDragExit(const SourceDetails& details)
{
    if (!isInterestedInDragSource(details))
        return;
    stopTimer();
    ShowColour(normalColour);
}

void DropPresetComponent::itemDropped(const SourceDetails& details)
{
    if (!isInterestedInDragSource(details))
        return;
    stopTimer();
    ShowColour(normalColour);
    PresetBrowserController* controller = Controller();
    const auto* source = dynamic_cast<const IPresetRowDragSource*>(details.sourceComponent.get());
    // The source needs no null check and rows[0] exists, because the acceptance test has just
    // found a source with exactly one row.
    const std::vector<int> rows = source->GetDraggedRows();
    PresetDataId id;
    if (controller != nullptr && rows[0] >= 0 && rows[0] < static_cast<int>(controller->GetResultRows().size()))
        id = controller->GetResultRows()[static_cast<size_t>(rows[0])].id;
    CLog::Log("gui", CLog::eNotice, "drop on slot ", slot, " preset ", id.ToString());
    const std::string path = controller != nullptr ? controller->GetPresetFilePath(id) : std::string();
    slotToLoad(path, slot);
}

void DropPresetComponent::StartDraggingPreset(int multi)
{
    if (slot != 0 && multi == 1)
        return;
    countdown = kPulseSteps;
    startTimer(kFirstPulseMs);
}

void DropPresetComponent::timerCallback()
{
    // Restarted by hand on each tick because the first delay differs from the later ones.
    // Countdown 10 shows the full drag alpha, 9 shows 0.9 of it and 1 shows 0.1; the tick after
    // that finds 0 and leaves the timer stopped.
    stopTimer();
    if (countdown <= 0)
        return;
    ShowColour(WithAlphaScaled(dragColour, static_cast<float>(countdown) * 0.1f));
    --countdown;
    startTimer(kPulseStepMs);
}

} // namespace Norvak::JuceNorvakLib
