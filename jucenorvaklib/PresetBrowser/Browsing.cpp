// Favourites, selection and stepping through the result rows, deletion of presets
// and user packs, and the hardware controller's walk through the filter lists.
//
// Files are only ever removed or written below the presets root: the paths come
// from a database that other instances share, so each one is checked first.
#include <optional>

#include <boost/filesystem.hpp>

#include "Log.h"
#include "NumberText.h"
#include "Preset/InstrumentCatalogue.h"
#include "Preset/PresetLog.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "PresetBrowser/PresetVocabulary.h"

namespace Norvak {
namespace JuceNorvakLib {

namespace fs = boost::filesystem;

// True only for an existing regular file whose resolved path lies below the database folder. Both
// paths go through canonical first, which follows symbolic links and removes "..", so a link
// inside the folder that leads out of it is judged by its target.
bool PresetBrowserController::IsUnderPresetsRoot(const std::string& path) const
{
    boost::system::error_code ec;
    const fs::path root = fs::canonical(GetDatabaseFolder(), ec);
    if (ec || path.empty())
        return false;
    const fs::path file = fs::canonical(path, ec);
    if (ec || !fs::is_regular_file(file, ec))
        return false;
    // Whole path components are compared, not characters: with root /data/presets,
    // /data/presets/a/b gives a/b and passes, while /data/presets2/b gives ../presets2/b and is
    // refused although its text begins like the root.
    const fs::path relative = file.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

// Unlike IsUnderPresetsRoot this accepts a file that does not exist yet, because weakly_canonical
// resolves the part that exists and appends the rest. An accepted path comes back exactly as
// given, not in resolved form; a refused one comes back empty, so callers must test for that.
std::string PresetBrowserController::InsidePresetsFolder(const std::string& path) const
{
    if (path.empty())
        return path;
    boost::system::error_code ec;
    const fs::path root = fs::canonical(GetDatabaseFolder(), ec);
    const fs::path file = ec ? fs::path() : fs::weakly_canonical(path, ec);
    // Once ec is set, relative stays empty, so a root or file that cannot be resolved is refused
    // as well. A result of "." is the root folder itself and does not count as inside.
    const fs::path relative = ec ? fs::path() : file.lexically_relative(root);
    if (!relative.empty() && *relative.begin() != ".." && *relative.begin() != ".")
        return path;
    CLog::Log("preset", CLog::eError, "[PresetBrowserController] Preset path outside the presets folder refused: ", path);
    return {};
}

// Writes the flag to the preset's file first and to its database row afterwards, so a failed read
// or write leaves the row as it was. A key that fails is logged and skipped, and the remaining
// keys are still handled.
void PresetBrowserController::SetFavorite(const std::vector<std::string>& keys, bool favorite)
{
    for (const std::string& key : keys) {
        const std::string path = GetFilePathByKey(key);
        if (!IsUnderPresetsRoot(path)) {
            CLog::Log("preset", CLog::eError, "[PresetBrowserController::SetFavorite] Cannot read preset ", path);
            continue;
        }
        PresetData preset;
        if (!PresetData::ReadPresetFile(path, preset, false, true)) {
            CLog::Log("preset", CLog::eError, "[PresetBrowserController::SetFavorite] Cannot read preset ", path);
            continue;
        }
        preset.id.favorite = favorite;
        // For a factory preset just the id part is handed over for writing. A user preset is
        // written whole, which is why the complete preset has to be read before the flag is
        // changed.
        const bool written = preset.id.factory ? PresetData::WriteFactoryModifiedFile(path, preset.id)
                                               : PresetData::WritePresetFile(path, preset);
        if (!written) {
            CLog::Log("preset", CLog::eError, "[PresetBrowserController::SetFavorite] Cannot write preset ", path);
            continue;
        }
        int64_t k = 0;
        ParseLeadingNumber(key, k);
        mDatabase->execute("UPDATE Preset_Id SET favorite = ? WHERE key_id = ?", {int64_t(favorite ? 1 : 0), k});
    }
}

// An index out of range, or a row without an instrument or a file path, is ignored silently, so a
// call does not guarantee that the selection moved.
void PresetBrowserController::SelectResultRow(int row)
{
    if (row < 0 || static_cast<std::size_t>(row) >= mResultRows.size())
        return;
    const ResultRow& r = mResultRows[static_cast<std::size_t>(row)];
    if (r.id.instrumentId != 0 && !r.path.empty()) {
        // The row is copied because a reference into mResultRows would dangle if the list were
        // rebuilt while the selection is being carried out.
        const ResultRow copy = r;
        SelectRowAsCurrent(copy, copy.path, row);
    }
}

// A row matches when pack and name are both equal. The hint is tried first, which is quicker and
// also settles duplicates: if rows 2 and 7 both match, hint 7 gives 7, while a hint that does not
// match gives 2, the first found. Returns -1 when no row matches.
int PresetBrowserController::FindResultRow(const PresetDataId& id, int hint) const
{
    auto same = [&](const ResultRow& r) { return r.id.pack == id.pack && r.id.name == id.name; };
    if (hint >= 0 && static_cast<std::size_t>(hint) < mResultRows.size() &&
        same(mResultRows[static_cast<std::size_t>(hint)]))
        return hint;
    for (std::size_t i = 0; i < mResultRows.size(); ++i)
        if (same(mResultRows[i]))
            return static_cast<int>(i);
    return -1;
}

// Moves down from the current preset's row, passing over rows without a file path, and returns -1
// when that row is already the last. If the current preset is not in the list, the search starts
// again from the top.
int PresetBrowserController::SelectNextResultRow()
{
    const int count = static_cast<int>(mResultRows.size());
    auto selectFrom = [&](int i) {
        for (int j = i; j < count; ++j) {
            if (mResultRows[static_cast<std::size_t>(j)].path.empty())
                continue;
            SelectResultRow(j);
            return;
        }
    };
    if (!mCurrentPreset.name.empty() || count == 0) {
        const int i = FindResultRow(mCurrentPreset, mSelectedRow);
        if (i >= 0) {
            if (i + 1 >= count)
                return -1;
            // With the current preset in row 1 and no path in row 2, the search starts at 2 and
            // selects row 3. mSelectedRow is read after the call so that it reflects the row
            // reached, not the one asked for.
            selectFrom(i + 1);
            return mSelectedRow;
        }
        if (count == 0)
            return -1;
    }
    selectFrom(0);
    return 0;
}

// Mirror of SelectNextResultRow: walks upwards over rows without a path and returns -1 from row 0.
// When the current preset is not listed, row 0 is the single candidate.
int PresetBrowserController::SelectPreviousResultRow()
{
    const int count = static_cast<int>(mResultRows.size());
    auto selectUpTo = [&](int i) {
        for (int j = std::min(i, count - 1); j >= 0; --j) {
            if (mResultRows[static_cast<std::size_t>(j)].path.empty())
                continue;
            SelectResultRow(j);
            return;
        }
    };
    if (!mCurrentPreset.name.empty() || count == 0) {
        const int i = FindResultRow(mCurrentPreset, mSelectedRow);
        if (i > 0 && i < count) {
            selectUpTo(i - 1);
            return mSelectedRow;
        }
        if (i == 0 || count == 0)
            return -1;
    }
    selectUpTo(0);
    return 0;
}

// Moves the hardware cursor through the results without loading anything, and returns the name of
// the row it lands on, or an empty string for an empty list. The walk wraps round at both ends. A
// step of 0 stays on the same row, which is how LeaveBrowseItems and RefreshResults fetch the
// present name.
std::string PresetBrowserController::StepPreset(int32_t step)
{
    ClearBrowseHighlights();
    // A row still pending from an earlier step wins over the loaded preset, so that quick
    // successive steps add up. Without either, the walk starts from row 0.
    int b = mPendingRow;
    if (b < 0) {
        b = FindResultRow(mCurrentPreset, mSelectedRow);
        if (b < 0)
            b = 0;
    }
    const uint64_t count = mResultRows.size();
    if (count == 0)
        return "";
    std::string name;
    uint64_t c = 0;
    // Rows that give no name are passed over by taking further multiples of the step, at most
    // count times, so a list without names still ends the loop. With 10 rows, b = 0 and step = -1
    // the rows tried are 9, 8, 7 and so on; adding count keeps the sum from dropping below zero.
    for (uint64_t k = 1; k <= count; ++k) {
        c = (count + static_cast<uint64_t>(static_cast<int64_t>(step) * static_cast<int64_t>(k)) +
                static_cast<uint64_t>(b)) %
            count;
        name = GetRowNameAndMarkPending(static_cast<int>(c));
        if (!name.empty())
            break;
    }
    if (mBrowser != nullptr)
        mBrowser->HighlightBrowseRow(static_cast<int>(c));
    return name;
}

// Starting timer 1 again restarts its interval, so during a quick run of steps it does not fire
// until they pause for kBrowseLoadDelayMs.
void PresetBrowserController::BrowsePreset(int32_t step)
{
    StepPreset(step);
    startTimer(1, kBrowseLoadDelayMs);
}

// Removes the database rows and the file as one unit. The rows go first, inside a transaction, and
// the commit waits for the file: an early return lets the Transaction destructor roll the rows
// back. An empty path, or a file that is already gone, still removes the rows.
bool PresetBrowserController::DeletePreset(const std::string& key, const std::string& path)
{
    int64_t k = 0;
    ParseLeadingNumber(key, k);
    Transaction transaction(*mDatabase);
    // Playlist entries are kept and pointed at key -1 instead of being deleted, so the playlist
    // keeps its slots.
    mDatabase->execute("UPDATE Preset_Playlists SET preset_key = -1 WHERE preset_key = ?", {k});
    mDatabase->execute("DELETE FROM Preset_Characteristics WHERE preset_key =?", {k});
    mDatabase->execute("DELETE FROM Preset_Metadata WHERE preset_key =?", {k});
    mDatabase->execute("DELETE FROM Preset_Id WHERE key_id =?", {k});
    boost::system::error_code ec;
    if (!path.empty() && fs::exists(path, ec)) {
        if (!IsUnderPresetsRoot(path)) {
            NORVAK_PRESET_LOG_AT(CLog::eError, "PresetBrowserController::DeletePreset", "Failed to remove preset ", key,
                " with error : the file lies outside the presets folder: ", path);
            return false; // the rows stay
        }
        fs::remove(path, ec);
        if (ec) {
            NORVAK_PRESET_LOG_AT(CLog::eError, "PresetBrowserController::DeletePreset", "Failed to remove preset ", key,
                " with error : ", ec.message());
            return false;
        }
    }
    transaction.Commit();
    // Comes after the commit, since other connections cannot see the deletion before it.
    TellOtherInstances();
    return true;
}

void PresetBrowserController::DeletePresets(const std::vector<std::string>& keys)
{
    for (const std::string& key : keys)
        DeletePreset(key, GetFilePathByKey(key));
}

// The key is looked up by the normalized path, while the file is removed by the path as given. A
// path without a row leaves the key empty, yet its file is still removed if it lies under the
// presets root.
void PresetBrowserController::DeletePresetByPath(const std::string& path)
{
    std::string key;
    mDatabase->execute("SELECT key_id FROM Preset_Id WHERE file_path=?", {normalizePresetPath(path)},
        SingleValueCallback, &key);
    DeletePreset(key, path);
}

// Instrument 1 matches presets of every instrument in the pack; another value restricts the
// deletion to that instrument.
void PresetBrowserController::DeletePackPresets(const std::string& pack, int instrument)
{
    for (const PresetDataId& id : GetPresetsOfType(kAnyMode, pack, 1, "", kAllInstruments))
        if (id.instrumentId == instrument || instrument == 1)
            DeletePresetByPath(GetPresetFilePath(id));
}

// The name must be among the packs with factory = 0, so a factory pack is left alone. The presets
// deleted are those of the current instrument, and unused entries are cleared before the list and
// the view are rebuilt from the database.
void PresetBrowserController::DeleteUserPack(const std::string& pack)
{
    const auto packs = GetPackNames(1);
    if (std::find(packs.begin(), packs.end(), pack) == packs.end())
        return;
    DeletePackPresets(pack, mCurrentInstrument);
    RemoveUnusedEntries(true);
    RefreshResultList();
    if (mBrowser != nullptr)
        mBrowser->UpdateView(true, true);
}

// 0 gives factory packs, 1 user packs, and other values both. The clause is one of three fixed
// texts, so no outside text enters the SQL.
std::vector<std::string> PresetBrowserController::GetPackNames(int which)
{
    std::vector<std::string> names;
    const char* where = which == 0 ? "WHERE factory = 1" : which == 1 ? "WHERE factory = 0"
                                                                      : "";
    mDatabase->execute(std::string("SELECT name FROM Packs ") + where, StringListCallback, &names);
    return names;
}

std::vector<std::string> PresetBrowserController::GetPackNamesInUse(int factoryFilter, int mode, int instrument)
{
    std::vector<std::string> names;
    // The filter number is the reverse of the column: 0 asks for factory = 1 and 1 for factory =
    // 0. Otherwise the column name is passed empty too, which leaves the factory condition out.
    const std::string value = factoryFilter == 0 ? "1" : factoryFilter == 1 ? "0"
                                                                            : "";
    GetNamesInUse(names, "Packs", mode, instrument, "pack", value.empty() ? "" : "factory", value);
    return names;
}

// ---- hardware browsing of the filter lists

std::vector<FilterListModel*> PresetBrowserController::GetBrowsableFilters()
{
    std::vector<FilterListModel*> lists;
    // This order is the order in which the hardware walks the lists; panels that are missing or
    // hidden drop out of the walk.
    for (FilterListModel* list : {mVariationPanel, mTypesPanel, mCharacteristicsPanel, mSynthVariationPanel,
             mPacksPanel, mPlaylistsPanel})
        if (list != nullptr && list->IsShown())
            lists.push_back(list);
    return lists;
}

// Fills the button items once; a later call returns at once when there are entries.
// GetExtraBrowseItems hands out pointers into this vector, so it must not grow while such pointers
// are in use.
void PresetBrowserController::InitExtraBrowseItems()
{
    if (mBrowser == nullptr || !mExtraBrowseItems.empty())
        return;
    if (IBrowseButton* clear = mBrowser->GetClearFilterButton())
        mExtraBrowseItems.push_back({clear, "Clear", "All", false});
    if (mBrowser->AreCategoryButtonsShown())
        for (unsigned category = 1; category < kCategoryCount; ++category)
            if (IBrowseButton* button = mBrowser->GetCategoryButton(static_cast<int>(category)))
                mExtraBrowseItems.push_back({button, "Instruments", GetInstrumentCategoryName(category), false});
}

std::vector<PresetBrowserController::ExtraBrowseItem*> PresetBrowserController::GetExtraBrowseItems()
{
    std::vector<ExtraBrowseItem*> items;
    if (mBrowser != nullptr)
        for (ExtraBrowseItem& item : mExtraBrowseItems)
            items.push_back(&item);
    return items;
}

// Flattens buttons and visible filter rows into one sequence, buttons first, and sets current to
// the highlighted position, or 0 if there is none. A highlighted button takes precedence over a
// highlighted row.
std::vector<PresetBrowserController::BrowseItem> PresetBrowserController::CollectBrowseItems(int& current)
{
    current = 0;
    bool found = false;
    std::vector<BrowseItem> items;
    for (ExtraBrowseItem* extra : GetExtraBrowseItems()) {
        items.push_back({nullptr, -1, extra});
        if (extra->highlighted) {
            found = true;
            current = static_cast<int>(items.size()) - 1;
        }
    }
    for (FilterListModel* list : GetBrowsableFilters()) {
        const int h = list->GetHighlightedRow();
        for (int r : list->GetVisibleRows()) {
            items.push_back({list, r, nullptr});
            // The highlighted row may have been hidden since, so the next visible one stands in
            // for it: with h = 4 and visible rows 1, 3 and 6, row 6 becomes current.
            if (!found && h != -1 && r >= h) {
                found = true;
                current = static_cast<int>(items.size()) - 1;
            }
        }
    }
    return items;
}

void PresetBrowserController::Highlight(const BrowseItem& item)
{
    if (item.extra != nullptr) {
        item.extra->button->MouseEnter();
        item.extra->highlighted = true;
    } else {
        item.list->SetHighlightedRow(item.row);
    }
}

void PresetBrowserController::Unhighlight(const BrowseItem& item)
{
    if (item.extra != nullptr) {
        // The exit is sent just to a button that was entered before, since callers pass in items
        // that were never highlighted.
        if (item.extra->highlighted)
            item.extra->button->MouseExit();
        item.extra->highlighted = false;
    } else {
        item.list->SetHighlightedRow(-1);
    }
}

// For a list the text is that of its highlighted row, not of item.row, so the item must be
// highlighted before this is called.
BrowseItemText PresetBrowserController::TextOf(const BrowseItem& item)
{
    if (item.extra != nullptr)
        return {item.extra->value, item.extra->label, item.extra->button->GetToggleState()};
    return item.list->GetHighlightedText();
}

// The position is worked out before the highlights are cleared, because it is derived from them.
// The walk stops at the ends instead of wrapping: with 8 items, position 6 and step 3 give 7. Step
// 0 highlights the current item again.
BrowseItemText PresetBrowserController::StepBrowseItem(int32_t step)
{
    int c = 0;
    auto items = CollectBrowseItems(c);
    if (items.empty())
        return {};
    for (const BrowseItem& item : items)
        Unhighlight(item);
    const int last = static_cast<int>(items.size()) - 1;
    const int t = std::clamp(c + step, 0, last);
    const BrowseItem& target = items[static_cast<std::size_t>(t)];
    Highlight(target);
    if (mBrowser != nullptr)
        mBrowser->ShowBrowseItem(target.list, target.row);
    return TextOf(target);
}

// With pressed false this merely reports the current item; with pressed true it also toggles it.
BrowseItemText PresetBrowserController::ToggleBrowseItem(bool pressed)
{
    int c = 0;
    auto items = CollectBrowseItems(c);
    if (items.empty())
        return {};
    const BrowseItem& item = items[static_cast<std::size_t>(c)];
    if (item.extra == nullptr && item.list->GetHighlightedRow() != item.row)
        item.list->SetHighlightedRow(item.row);
    BrowseItemText text = TextOf(item);
    if (pressed) {
        // The text was read before the click, so its state is flipped here to describe the item
        // after the toggle.
        text.state = !text.state;
        if (item.extra != nullptr) {
            item.extra->button->Click();
            item.extra->button->MouseExit();
        } else {
            item.list->ToggleHighlightedRow();
        }
        SetPlaylistMode(item.extra == nullptr && item.list == mPlaylistsPanel);
    }
    return text;
}

// The first call merely enters hardware browsing and highlights the current item. Later calls jump
// to the first item of the next group.
BrowseItemText PresetBrowserController::NextBrowseGroup()
{
    int c = 0;
    auto items = CollectBrowseItems(c);
    if (!mHardwareBrowseMode) {
        mHardwareBrowseMode = true;
        return StepBrowseItem(0);
    }
    if (items.empty())
        return {};
    // The default leads back to item 0 when no later group exists. From position 5 with the next
    // group starting at 9 the step is 4; with none it is -5.
    int step = -c;
    for (std::size_t i = static_cast<std::size_t>(c) + 1; i < items.size(); ++i)
        if (items[i].Group() != items[static_cast<std::size_t>(c)].Group()) {
            step = static_cast<int>(i) - c;
            break;
        }
    return StepBrowseItem(step);
}

void PresetBrowserController::ClearBrowseHighlights()
{
    int c = 0;
    for (const BrowseItem& item : CollectBrowseItems(c))
        Unhighlight(item);
}

std::string PresetBrowserController::LeaveBrowseItems()
{
    mHardwareBrowseMode = false;
    ClearBrowseHighlights();
    return StepPreset(0);
}

// No value means there was nothing to browse: StepBrowseItem returns empty texts for an empty item
// list.
std::optional<WrapperLib::FilterEntry> PresetBrowserController::MoveFilterFocus(int32_t step)
{
    const BrowseItemText text = StepBrowseItem(step);
    if (text.value.empty() && text.label.empty())
        return std::nullopt;
    return WrapperLib::FilterEntry{text.label, text.value, text.state};
}

std::optional<WrapperLib::FilterEntry> PresetBrowserController::SelectFocusedFilter(bool selected)
{
    const BrowseItemText text = ToggleBrowseItem(selected);
    if (text.value.empty() && text.label.empty())
        return std::nullopt;
    return WrapperLib::FilterEntry{text.label, text.value, text.state};
}

std::optional<WrapperLib::FilterEntry> PresetBrowserController::NextFilterGroup()
{
    const BrowseItemText text = NextBrowseGroup();
    if (text.value.empty() && text.label.empty())
        return std::nullopt;
    return WrapperLib::FilterEntry{text.label, text.value, text.state};
}

// The list is rebuilt first, so the name belongs to a row of the new results. No value is returned
// when the list is empty or its row has no name.
std::optional<std::string> PresetBrowserController::RefreshResults()
{
    RefreshResultList();
    const std::string name = StepPreset(0);
    if (name.empty())
        return std::nullopt;
    return name;
}

} // namespace JuceNorvakLib
} // namespace Norvak
