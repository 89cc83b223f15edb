/*
 * Builds nested JUCE menus of presets and, alongside them, a flat list of entries, so that a
 * chosen item id leads back to a preset and part. A build clears the list, reads the instrument
 * and mode filters from the edited preset, then runs the browser's queries and appends entries in
 * menu order. The answer of a shown menu first selects its entry and then reaches the caller's
 * callback. Stepping to the next or previous preset walks the same list, so its order and the ids
 * must stay in line.
 */
#include "PresetPopupMenu.h"

#include "Log.h"
#include "MethodLog.h"
#include "Preset/InstrumentCatalogue.h"
#include "Skin/JuceText.h"
#include "Timing.h"

namespace Norvak::JuceNorvakLib {

namespace {

// Whether the menu (or one of its submenus) has an item that can be chosen.
bool HasEnabledItem(const juce::PopupMenu& menu)
{
    // A submenu counts by its contents, found by recursion, whatever its own id. A plain item
    // needs a non-zero id because JUCE reports 0 when a menu is dismissed.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const juce::PopupMenu::Item& item = it.getItem();
        if (item.isSeparator || item.isSectionHeader || !item.isEnabled)
            continue;
        if (item.subMenu ? HasEnabledItem(*item.subMenu) : item.itemID != 0)
            return true;
    }
    return false;
}

// The child is built before this call, so its entries stay in the list even when the submenu is
// left out, and later ids count on past them.
void AddIfUseful(juce::PopupMenu& parent, const std::string& name, const juce::PopupMenu& child, bool ticked)
{
    if (HasEnabledItem(child))
        parent.addSubMenu(ToJuceString(name), child, true, nullptr, ticked);
}

} // namespace

PresetPopupMenu::PresetPopupMenu(IPresetManager* manager, int menuMode, bool displayChildren)
    : displayMultiChild(displayChildren), presetManager(manager), mode(menuMode), menuRunner(AsyncPopupMenuRunner())
{
    if (presetManager)
        presetManager->AddListener(this);
}

PresetPopupMenu::~PresetPopupMenu()
{
    // The manager must outlive this menu; without this call it would keep a pointer to a destroyed
    // listener.
    if (presetManager)
        presetManager->RemoveListener(this);
}

IPresetLookups* PresetPopupMenu::Browser() const
{
    // The cast gives null when there is no controller or it does not offer the lookups, so callers
    // check the result.
    return presetManager ? dynamic_cast<IPresetLookups*>(presetManager->FindPresetBrowserController())
                         : nullptr;
}

void PresetPopupMenu::RefreshFilters()
{
    const int edited = presetManager ? presetManager->GetCurrentEditedPresetId().instrumentId : 0;
    instrument = edited == 0 ? kAnyInstrument : edited;
    modeFilter = edited == 26 ? kMulti : kAnyMode;
}

juce::PopupMenu PresetPopupMenu::BuildMenu(int kind)
{
    entries.clear();
    RefreshFilters();
    if (kind == kPackMenu)
        return BuildPackMenu();
    if (kind == kTypesMenu)
        return BuildTypesMenu("", 2);
    return {};
}

void PresetPopupMenu::ShowPopupMenu(int kind, std::function<void(int)> done)
{
    juce::PopupMenu menu = BuildMenu(kind);
    juce::PopupMenu::Options options;
    if (target)
        options = options.withTargetComponent(target)
                      .withMinimumWidth(minimumWidth)
                      .withStandardItemHeight(itemHeight)
                      .withMaximumNumColumns(5);
    else
        options = options.withMousePosition();
    // The weak token expires with this object, so it must be checked before the captured pointer
    // is used. A late answer then runs neither the selection nor the callback.
    std::weak_ptr<bool> token = alive;
    menuRunner(menu, options, [this, token, done = std::move(done)](int result) {
        if (token.expired())
            return;
        const int chosen = OnMenuResult(result);
        if (done)
            done(chosen);
    });
}

int PresetPopupMenu::OnMenuResult(int result)
{
    if (result <= 0)
        return result < 0 ? 0 : result;
    // Valid ids run from 1 to the entry count: with 5 entries, 5 selects entries[4], while 6 is
    // logged and answered with 0. A preset change can empty the list while the menu is open, which
    // leads here too.
    if (static_cast<size_t>(result) > entries.size()) {
        NORVAK_METHOD_LOG("gui", CLog::eError, "Norvak::JuceNorvakLib::PresetPopupMenu::ShowPopupMenu",
            "could not find the preset from index ", result);
        return 0;
    }
    const PresetMenuEntry& entry = entries[static_cast<size_t>(result) - 1];
    selected = entry.id;
    selectedPart = entry.part;
    CLog::Log("gui", CLog::eNotice, "presetselected on popupmenu : Name [ ", selected.name, " ] - Pack [ ",
        selected.pack, " ] - Idx [ ", selectedPart, " ]");
    return result;
}

juce::PopupMenu PresetPopupMenu::BuildPackMenu()
{
    CTiming timing("Popup Menu : Pack");
    juce::PopupMenu menu;
    IPresetLookups* browser = Browser();
    std::vector<std::string> factoryPacks, userPacks;
    if (browser) {
        factoryPacks = browser->GetPackNamesInUse(0, modeFilter, instrument);
        userPacks = browser->GetPackNamesInUse(1, modeFilter, instrument);
    }
    AddIfUseful(menu, "ALL PACKS", BuildTypesMenu("", 2), false);
    menu.addSeparator();
    for (const std::string& pack : factoryPacks)
        AddIfUseful(menu, pack, BuildTypesMenu(pack, 0), pack == selected.pack && selected.factory);
    menu.addSeparator();
    for (const std::string& pack : userPacks)
        AddIfUseful(menu, pack, BuildTypesMenu(pack, 1), pack == selected.pack && !selected.factory);
    return menu;
}

juce::PopupMenu PresetPopupMenu::BuildTypesMenu(const std::string& pack, int selector)
{
    CTiming timing("Popup Menu : Types");
    juce::PopupMenu menu;
    std::vector<std::string> types;
    if (IPresetLookups* browser = Browser())
        browser->GetTypeNames(types, modeFilter, pack, selector, instrument);
    if (showFilter)
        AddIfUseful(menu, "FILTER", AddFilterItems(), false);
    // These two numbers mark the ALL TYPES run within the entries, nameless presets included. Each
    // types menu overwrites them, so after a pack menu they describe the last one built.
    entriesBeforeAllTypes = static_cast<int>(entries.size());
    AddIfUseful(menu, "ALL TYPES", AddPresetsOfQuery(pack, selector, ""), false);
    entriesOfAllTypes = static_cast<int>(entries.size()) - entriesBeforeAllTypes;
    menu.addSeparator();
    for (const std::string& type : types)
        AddIfUseful(menu, type, AddPresetsOfQuery(pack, selector, type), type == selected.type);
    return menu;
}

juce::PopupMenu PresetPopupMenu::AddPresetsOfQuery(const std::string& pack, int selector, const std::string& type)
{
    juce::PopupMenu menu;
    IPresetLookups* browser = Browser();
    if (!browser)
        return menu;
    // Selector 0 stands for factory packs, 1 for user packs and 2 for both. The query without pack
    // and type runs only for selector 2 with both names empty.
    const std::vector<PresetDataId> ids = !pack.empty() || !type.empty() || selector != 2
        ? browser->GetPresetsOfType(modeFilter, pack, selector, type, instrument)
        : browser->GetPresets(modeFilter, instrument);
    AddPresetItems(ids, menu);
    return menu;
}

void PresetPopupMenu::AddPresetItems(const std::vector<PresetDataId>& ids, juce::PopupMenu& menu)
{
    menu = juce::PopupMenu();
    const uint32_t parts = IPresetManager::GetPartCount(instrument);
    for (const PresetDataId& preset : ids) {
        const juce::String name = ToJuceString(preset.name);
        if (preset.name.empty()) {
            // No item, but the id is used up so that later ids still match entries.
            entries.push_back({preset, 0});
            continue;
        }
        if (mode != kSingle || preset.mode != 1) {
            const bool ticked = preset.type == selected.type && preset.name == selected.name && preset.pack == selected.pack;
            menu.addItem(NextId(), name, true, ticked);
            entries.push_back({preset, 0});
            continue;
        }
        if (!displayMultiChild)
            continue;
        // With 3 entries so far and 2 parts, the items get ids 4 and 5 and land in entries[3] and
        // entries[4] as parts 0 and 1. NextId must be read before the push, since it is the list
        // size plus one.
        juce::PopupMenu partMenu;
        for (uint32_t k = 0; k < parts; ++k) {
            const std::string partName = GetPartName(k, instrument).second;
            const bool ticked = preset.name == selected.name && static_cast<int32_t>(k) == selectedPart;
            partMenu.addItem(NextId(), ToJuceString(partName), true, ticked);
            entries.push_back({preset, static_cast<int32_t>(k)});
        }
        menu.addSubMenu(name, partMenu, true, nullptr, preset.name == selected.name);
    }
}

juce::PopupMenu PresetPopupMenu::AddFilterItems()
{
    juce::PopupMenu menu;
    IPresetLookups* browser = Browser();
    if (!browser) {
        // Without the browser there are no filtered results to offer.
        if (!filterMissingLogged)
            CLog::Log("gui", CLog::eWarning, "PresetPopupMenu: no preset browser controller, FILTER left out");
        // Every rebuild with the filter shown comes through here, so the flag limits the warning
        // to one per menu object.
        filterMissingLogged = true;
        return menu;
    }
    for (const PresetDataId& id : browser->GetResultPresetIds()) {
        if (!id.name.empty()) {
            const bool ticked = id.type == selected.type && id.name == selected.name && id.pack == selected.pack;
            menu.addItem(NextId(), ToJuceString(id.name), true, ticked);
        }
        entries.push_back({id, -1});
    }
    return menu;
}

std::optional<PresetMenuEntry> PresetPopupMenu::SelectNextPreset()
{
    if (entries.empty())
        BuildMenu(kPackMenu);
    // In single mode a multi preset fills one entry per part, so the step forward starts from its
    // last part; from part 0 it would only reach part 1 of the same preset.
    const bool multiParts = mode == kSingle && selected.mode == 1;
    const int32_t lastPart = static_cast<int32_t>(IPresetManager::GetPartCount(instrument)) - 1;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].id != selected || (multiParts && entries[i].part != lastPart))
            continue;
        if (i + 1 >= entries.size())
            return std::nullopt;
        selected = entries[i + 1].id;
        selectedPart = 0;
        return entries[i + 1];
    }
    return std::nullopt;
}

std::optional<PresetMenuEntry> PresetPopupMenu::SelectPreviousPreset()
{
    if (entries.empty())
        BuildMenu(kPackMenu);
    const bool multiParts = mode == kSingle && selected.mode == 1;
    // A preset can be listed more than once, under ALL TYPES and under its type; the first match
    // decides. For a multi that is its part 0, so the step back leaves its own parts.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].id != selected || (multiParts && entries[i].part != 0))
            continue;
        if (i == 0)
            return std::nullopt;
        selected = entries[i - 1].id;
        selectedPart = 0;
        return entries[i - 1];
    }
    return std::nullopt;
}

} // namespace Norvak::JuceNorvakLib
