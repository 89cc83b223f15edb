// The preset menu of the preset loaders and of the browser's preset toolbar: a
// "Pack" menu (every pack, then each factory and each user pack, each split by
// type) or a "Types" menu, built from the preset database; it keeps the selected
// preset and steps to the previous or next entry of its last list.
//
// Item ids follow the entry list: item k selects entry k - 1, also when a preset
// without a name gets no item. The menu follows the preset being edited: its
// instrument narrows the lists (0: every instrument; the 26th only lists multis).
#pragma once

#include "Preset/IPresetLookups.h"
#include "Preset/IPresetManager.h"
#include "Preset/PresetData.h"
#include "widgets/frame/PopupMenuRunner.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

// A preset and a part of it (-1: the whole preset).
struct PresetMenuEntry {
    PresetDataId id;
    int32_t part = -1;
};

class PresetPopupMenu : public IPresetManager::IListener {
public:
    enum Mode { kSingle = 0,
        kMulti = 1,
        kAll = 2 };
    enum Kind { kPackMenu = 0,
        kTypesMenu = 1 };
    // The database's "any instrument" and "any mode".
    static constexpr int kAnyInstrument = 29;
    static constexpr int kAnyMode = 2;

    PresetPopupMenu(IPresetManager* manager, int mode, bool displayMultiChild);
    ~PresetPopupMenu() override;
    PresetPopupMenu(const PresetPopupMenu&) = delete;
    PresetPopupMenu& operator=(const PresetPopupMenu&) = delete;

    // Builds the menu of `kind` (0 Pack, 1 Types of all packs, else empty) and its
    // entries, after reading the filters from the edited preset.
    juce::PopupMenu BuildMenu(int kind);
    // Shows the menu of `kind` through the runner; `done` gets the chosen id, or 0
    // when nothing (or an id beyond the entries) was chosen. The selection follows
    // the choice first.
    void ShowPopupMenu(int kind, std::function<void(int)> done);
    // What a chosen id does: selects its entry; answers the id, or 0.
    int OnMenuResult(int result);

    PresetMenuEntry GetSelectedPreset() const { return {selected, selectedPart}; }
    void SetSelectedPreset(const PresetDataId& id) { selected = id; }
    void SetSelectedPart(int32_t part) { selectedPart = part; }
    std::optional<PresetMenuEntry> SelectNextPreset();
    std::optional<PresetMenuEntry> SelectPreviousPreset();

    const std::vector<PresetMenuEntry>& GetEntries() const { return entries; }
    void ClearEntries() { entries.clear(); }
    int GetInstrument() const { return instrument; }
    int GetModeFilter() const { return modeFilter; }
    int GetEntriesBeforeAllTypes() const { return entriesBeforeAllTypes; }
    int GetEntriesOfAllTypes() const { return entriesOfAllTypes; }
    int GetMode() const { return mode; }

    void OnPresetsChanged() override { ClearEntries(); }
    void OnCurrentPresetChanged() override {}

    void SetMenuRunner(PopupMenuRunner runner) { menuRunner = std::move(runner); }
    void SetTargetComponent(juce::Component* component) { target = component; }
    void SetMinimumWidth(int width) { minimumWidth = width; }
    void SetItemHeight(int height) { itemHeight = height; }

    bool showFilter = true;
    bool displayMultiChild;

private:
    void RefreshFilters();
    IPresetLookups* Browser() const;
    juce::PopupMenu BuildPackMenu();
    juce::PopupMenu BuildTypesMenu(const std::string& pack, int selector);
    juce::PopupMenu AddPresetsOfQuery(const std::string& pack, int selector, const std::string& type);
    void AddPresetItems(const std::vector<PresetDataId>& ids, juce::PopupMenu& menu);
    juce::PopupMenu AddFilterItems();
    int NextId() const { return static_cast<int>(entries.size()) + 1; }

    IPresetManager* presetManager;
    int mode;
    int instrument = 1;
    int modeFilter = kAnyMode;
    PresetDataId selected;
    int32_t selectedPart = 0;
    std::vector<PresetMenuEntry> entries;
    int entriesBeforeAllTypes = 0;
    int entriesOfAllTypes = 0;
    int minimumWidth = 0;
    int itemHeight = 0;
    juce::Component* target = nullptr;
    bool filterMissingLogged = false;
    PopupMenuRunner menuRunner;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true); // answers after the menu went are dropped
};

} // namespace Norvak::JuceNorvakLib
