// Playlists: 128 numbered entries per playlist, per instrument, kept in the tables
// Playlists and Preset_Playlists and mirrored in the playlist file, which is their
// master copy: the update task cleans and reloads the database from it, and every
// change made here rewrites it. Changes made while the update task runs are applied
// at once and again when the task is collected, and the file is then written.
#include <ctime>
#include <set>
#include <sstream>

#include <boost/filesystem.hpp>

#include "AtomicFile.h"
#include "Log.h"
#include "NumberText.h"
#include "Preset/InstrumentCatalogue.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "PresetBrowser/PresetVocabulary.h"
#include "XMLReader.h"
#include "xml_tools.h"

namespace Norvak {
namespace JuceNorvakLib {

namespace fs = boost::filesystem;

namespace {

// Both the highest number of playlists per instrument and the number of entries in each, since
// ValidPosition checks both kinds of position against it.
constexpr int32_t kPlaylistSize = 128;

bool ValidPosition(int32_t n)
{
    return n >= 0 && n < kPlaylistSize;
}

// Answers -1 when no row matches, when the statement fails and when the text is not a number, so
// callers test for a key of 0 or more. The same -1 is what an empty slot stores as its preset_key.
int64_t LookupKey(PresetStore& store, const std::string& sql, const SqlParams& params)
{
    std::string text;
    store.Db().execute(sql, params, SingleValueCallback, &text);
    int64_t key = 0;
    return !text.empty() && ParseLeadingNumber(text, key) ? key : -1;
}

int64_t PlaylistKeyOf(PresetStore& store, int32_t index, int instrument)
{
    return LookupKey(store, "SELECT key_id FROM Playlists WHERE idx = ? AND instrument_id = ?",
        {int64_t(index), int64_t(instrument)});
}

int64_t PresetKeyOf(PresetStore& store, const std::string& path)
{
    return LookupKey(store, "SELECT key_id FROM Preset_Id WHERE file_path = ?", {path});
}

// An existing playlist at position n is only renamed and keeps its entries. A new one gets its row
// and all 128 empty slots in one transaction, so that no reader sees a playlist with only part of
// its slots.
void DbSetPlaylist(PresetStore& store, const std::string& name, int32_t n, int instrument)
{
    const int64_t key = PlaylistKeyOf(store, n, instrument);
    if (key >= 0) {
        store.Db().execute("UPDATE Playlists SET name = ? WHERE key_id = ?", {name, key});
        return;
    }
    Transaction transaction(store.Db());
    store.Db().execute("INSERT INTO Playlists (name, idx, instrument_id) VALUES (?, ?, ?)",
        {name, int64_t(n), int64_t(instrument)});
    // The new key is read back on the same connection, which sees its own uncommitted row. If it
    // cannot be found, returning here lets the Transaction's destructor roll the insert back.
    const int64_t created = PlaylistKeyOf(store, n, instrument);
    if (created < 0)
        return;
    std::string sql = "INSERT INTO Preset_Playlists (preset_key, playlist_key, idx) VALUES ";
    SqlParams params;
    // One INSERT carries all slots: 128 groups with two bound values each, 256 in all, in the
    // order playlist key, slot number. The -1 in each group marks the slot as empty.
    for (int32_t i = 0; i < kPlaylistSize; ++i) {
        sql += i == 0 ? "(-1, ?, ?)" : ",(-1, ?, ?)";
        params.emplace_back(created);
        params.emplace_back(int64_t(i));
    }
    store.Db().execute(sql, params);
    transaction.Commit();
}

// Here n is the playlist's position and i the slot within it. An empty path clears the slot, and
// so does a path that has no row in Preset_Id, because both lead to the key -1. A missing playlist
// is not created.
void DbSetPlaylistEntry(PresetStore& store, const std::string& path, int32_t n, int32_t i, int instrument)
{
    const int64_t playlist = PlaylistKeyOf(store, n, instrument);
    if (playlist < 0)
        return;
    const int64_t preset = path.empty() ? -1 : PresetKeyOf(store, normalizePresetPath(path));
    const int64_t entry = LookupKey(store, "SELECT key_id FROM Preset_Playlists WHERE idx = ? AND playlist_key = ?",
        {int64_t(i), playlist});
    // A slot that exists is overwritten, even with -1. Only when its row is missing is one
    // inserted, and then only for a known preset, since a missing row already reads as empty.
    if (entry >= 0)
        store.Db().execute("UPDATE Preset_Playlists SET preset_key = ? WHERE key_id = ?", {preset, entry});
    else if (preset >= 0)
        store.Db().execute("INSERT OR IGNORE INTO Preset_Playlists (preset_key, playlist_key, idx) VALUES (?, ?, ?)",
            {preset, playlist, int64_t(i)});
}

// Takes row keys, not positions. Slots and playlists go in one transaction, so no slot is left
// pointing to a deleted playlist. An empty list returns before a write lock is taken.
void DbDeletePlaylists(PresetStore& store, const std::vector<int64_t>& keys)
{
    if (keys.empty())
        return;
    // Each key becomes one bound value, and the same list serves both statements because both have
    // exactly one placeholder per key.
    SqlParams params(keys.begin(), keys.end());
    Transaction transaction(store.Db());
    store.Db().execute("DELETE FROM Preset_Playlists WHERE playlist_key IN (" + Placeholders(keys.size()) + ")",
        params);
    store.Db().execute("DELETE FROM Playlists WHERE key_id IN (" + Placeholders(keys.size()) + ")", params);
    transaction.Commit();
}

// The query gives position then name, while the returned pairs hold name then position.
std::vector<std::pair<std::string, int32_t>> DbGetPlaylists(PresetStore& store, int instrument)
{
    std::vector<std::pair<std::string, int32_t>> out;
    store.Db().forEachRow("SELECT idx, name FROM Playlists WHERE instrument_id = ? ORDER BY idx ASC",
        {int64_t(instrument)}, [&](int n, char** v, char**) {
            if (n < 2)
                return;
            int32_t idx = 0;
            ParseLeadingNumber(v[0] != nullptr ? v[0] : "", idx);
            out.emplace_back(v[1] != nullptr ? v[1] : "", idx);
        });
    return out;
}

// The outer join to the preset table keeps slots whose preset_key is -1 or points to no row; they
// come back with an empty path. A playlist made by DbSetPlaylist therefore yields 128 rows, and a
// row's place in the result equals its slot number.
std::vector<SPresetInfo> DbGetEntries(PresetStore& store, int32_t n, int instrument)
{
    std::vector<SPresetInfo> out;
    out.reserve(kPlaylistSize);
    store.Db().forEachRow("SELECT pp.idx, pi.file_path FROM Preset_Playlists pp INNER JOIN Playlists pl ON pl.key_id "
                          "=  pp.playlist_key LEFT OUTER JOIN Preset_id pi ON pi.key_id = pp.preset_key WHERE "
                          "instrument_id = ? AND pl.idx = ? ORDER BY pp.idx ASC",
        {int64_t(instrument), int64_t(n)}, [&](int count, char** v, char**) {
            if (count < 2)
                return;
            SPresetInfo info;
            ParseLeadingNumber(v[0] != nullptr ? v[0] : "", info.idx);
            info.path = v[1] != nullptr ? v[1] : "";
            out.push_back(info);
        });
    return out;
}

// Item paths of the playlist file are relative to the presets folder and begin with
// a separator ("/Product/Pack/Name"); older files use backslashes between components.
std::string RelativeItemPath(const std::string& root, const std::string& path)
{
    // The check for '/' right after the root keeps a sibling folder apart: with root "/a/presets",
    // "/a/presets/P/K/N" becomes "/P/K/N", but "/a/presets2/N" stays whole. An empty root also
    // leaves the path whole.
    if (root.empty() || path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
        path[root.size()] != '/')
        return path;
    return path.substr(root.size());
}

// A product whose version is part of its folder name ("Name 2") was renamed by a
// later version ("Name 3"): items written for the old folder name lead to the new one.
void RenameProductVersions(std::string& path)
{
    for (const auto& [instrument, versions] : PlaylistVersionRenames()) {
        // Without a name the search text would be only a space and a number, which could match
        // inside unrelated names.
        const std::string name = GetInstrumentName(static_cast<unsigned>(instrument));
        if (name.empty())
            continue;
        const std::string from = name + " " + std::to_string(versions.first);
        const std::string to = name + " " + std::to_string(versions.second);
        // The search goes on behind the replaced text. Otherwise a new name that contains the old
        // one, such as "Name 12" for "Name 1", would be found again and replaced without end.
        for (std::size_t at = path.find(from); at != std::string::npos; at = path.find(from, at + to.size()))
            path.replace(at, from.size(), to);
    }
}

std::string ItemPathFromFile(const std::string& root, std::string path)
{
    // A backslash may be part of a name here: the path as written is taken when it
    // names a file, else backslashes are the separators of an older file.
    boost::system::error_code ec;
    if (!root.empty() && !path.empty() && path.front() == '/' && path.find('\\') != std::string::npos &&
        fs::exists(root + path, ec))
        return root + path;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    // Runs after the separators are unified and before the file is looked up, so that existence is
    // tested under the new folder name.
    RenameProductVersions(path);
    if (root.empty() || path.empty())
        return path;
    // A path without a leading '/' can only be relative and is joined to the root even if no such
    // file exists. One with a leading '/' may be relative or whole, so it is joined only when the
    // joined file exists: "/P/K/N" then becomes "<root>/P/K/N".
    const std::string joined = root + (path.front() == '/' ? "" : "/") + path;
    if (path.front() != '/' || fs::exists(joined, ec))
        return joined;
    return path; // a whole path, written for a preset outside the presets folder
}

} // namespace

// Called after an edit has been applied to the database. While the update task runs, the edit is
// queued and no file is written, because the task may still replace those rows from the older
// file. The replay runs later and on top of the first application, so it must hold its values by
// copy and do no harm when run twice.
void PresetBrowserController::AfterPlaylistChange(std::function<void()> replay)
{
    if (!mDatabase->IsLoaded())
        return;
    if (IsUpdateRunning()) {
        mPlaylistEditsDuringUpdate.push_back(std::move(replay));
        return;
    }
    mPlaylistsChanged = true;
    SavePlaylistFile();
}

// An empty name or a position outside 0 to 127 is ignored without a message. A position already in
// use has its playlist renamed.
void PresetBrowserController::SetPlaylist(const std::string& name, int32_t index)
{
    if (name.empty() || !ValidPosition(index))
        return;
    DbSetPlaylist(*mStore, name, index, mCurrentInstrument);
    AfterPlaylistChange([this, name, index] { DbSetPlaylist(*mStore, name, index, mCurrentInstrument); });
}

// Only the slot number is checked here; for a playlist position that does not exist,
// DbSetPlaylistEntry finds no key and changes nothing. An empty path empties the slot.
void PresetBrowserController::SetPlaylistEntry(const std::string& path, int32_t playlistIndex, int32_t entryIndex)
{
    if (!ValidPosition(entryIndex)) {
        CLog::Log("preset", CLog::eError, "Playlist entry ", entryIndex, " is outside 0 to 127; nothing changed");
        return;
    }
    DbSetPlaylistEntry(*mStore, path, playlistIndex, entryIndex, mCurrentInstrument);
    AfterPlaylistChange([this, path, playlistIndex, entryIndex] {
        DbSetPlaylistEntry(*mStore, path, playlistIndex, entryIndex, mCurrentInstrument);
    });
}

void PresetBrowserController::DeletePlaylist(int32_t index)
{
    // The position is captured and the key looked up on each run, since the update task may have
    // deleted the row and created it again under another key by the time of the replay.
    auto apply = [this, index] {
        const int64_t key = PlaylistKeyOf(*mStore, index, mCurrentInstrument);
        if (key >= 0)
            DbDeletePlaylists(*mStore, {key});
    };
    apply();
    AfterPlaylistChange(apply);
}

void PresetBrowserController::DeleteAllPlaylists()
{
    // The keys are collected afresh on each run, so a replay also removes playlists that the
    // update task has loaded back from the file. Playlists of other instruments stay.
    auto apply = [this] {
        std::vector<std::string> texts;
        mDatabase->execute("SELECT key_id FROM Playlists WHERE instrument_id = ?", {int64_t(mCurrentInstrument)},
            StringListCallback, &texts);
        std::vector<int64_t> keys;
        for (const std::string& t : texts) {
            int64_t k = 0;
            if (ParseLeadingNumber(t, k))
                keys.push_back(k);
        }
        DbDeletePlaylists(*mStore, keys);
    };
    apply();
    AfterPlaylistChange(apply);
}

// Empties every slot of the playlist that holds the preset. The slots themselves stay, so the
// entries after them keep their numbers.
void PresetBrowserController::RemovePresetFromPlaylist(const std::string& path, int32_t playlistIndex)
{
    auto apply = [this, path, playlistIndex] {
        const int64_t playlist = PlaylistKeyOf(*mStore, playlistIndex, mCurrentInstrument);
        const int64_t preset = PresetKeyOf(*mStore, normalizePresetPath(path));
        if (playlist >= 0 && preset >= 0)
            mDatabase->execute("UPDATE Preset_Playlists SET preset_key = -1 WHERE preset_key = ? AND playlist_key = ?",
                {preset, playlist});
    };
    apply();
    AfterPlaylistChange(apply);
}

std::vector<std::pair<std::string, int32_t>> PresetBrowserController::GetPlaylists()
{
    return DbGetPlaylists(*mStore, mCurrentInstrument);
}

// Looks across all instruments, not only the current one. DISTINCT covers the pair of name and
// position, so a preset held in several slots of one playlist gives one result. The path is
// compared as given and must already have the form kept in file_path.
std::vector<std::pair<int32_t, std::string>> PresetBrowserController::GetPlaylistsOfPreset(const std::string& path)
{
    std::vector<std::pair<int32_t, std::string>> out;
    if (path.empty())
        return out;
    mDatabase->forEachRow("SELECT DISTINCT(p.name), p.idx FROM Playlists p INNER JOIN Preset_Playlists pp ON "
                          "pp.playlist_key = p.key_id INNER JOIN Preset_id pi ON pi.key_id = pp.preset_key WHERE "
                          "pi.file_path = ? ORDER BY p.idx ASC",
        {path}, [&](int n, char** v, char**) {
            if (n < 2)
                return;
            int32_t idx = 0;
            ParseLeadingNumber(v[1] != nullptr ? v[1] : "", idx);
            out.emplace_back(idx, v[0] != nullptr ? v[0] : "");
        });
    return out;
}

std::vector<SPresetInfo> PresetBrowserController::GetPlaylistEntries(int32_t playlistIndex)
{
    return DbGetEntries(*mStore, playlistIndex, mCurrentInstrument);
}

// The target position must be free, so moving a playlist to its own position is refused too. Slots
// refer to the playlist's key, not its position, and so move along without being touched.
bool PresetBrowserController::SetPlaylistIndex(const std::string& name, int32_t previousIndex, int32_t newIndex)
{
    if (!ValidPosition(newIndex) || PlaylistKeyOf(*mStore, newIndex, mCurrentInstrument) >= 0) {
        CLog::Log("preset", CLog::eError, "Playlist ", name, " cannot move to position ", newIndex);
        return false;
    }
    auto apply = [this, name, previousIndex, newIndex] {
        // Name and old position must both match. On a replay after the move has already taken
        // effect, no row matches and nothing happens.
        mDatabase->execute("UPDATE Playlists SET idx = ? WHERE idx = ? AND name = ? AND instrument_id = ?",
            {int64_t(newIndex), int64_t(previousIndex), name, int64_t(mCurrentInstrument)});
    };
    apply();
    AfterPlaylistChange(apply);
    return true;
}

// Goes one past the highest position and does not fill gaps: positions 0 and 5 give 6. With 127 in
// use the answer is -1, even if lower positions are free.
int32_t PresetBrowserController::GetNextPlaylistIndex()
{
    const auto playlists = GetPlaylists();
    if (playlists.empty())
        return 0;
    int32_t highest = 0;
    for (const auto& p : playlists)
        highest = std::max(highest, p.second);
    return highest < kPlaylistSize - 1 ? highest + 1 : -1;
}

// Gives the slot after the last filled one: with slots 0 and 4 filled the answer is 5, and with
// none filled it is 0. A missing playlist and a filled slot 127 both give -1. The row number
// stands for the slot number, which relies on the full, ordered set of slots.
int32_t PresetBrowserController::GetNextPlaylistEntryIndex(int32_t playlistIndex)
{
    bool found = false;
    for (const auto& p : GetPlaylists())
        found |= p.second == playlistIndex;
    if (!found)
        return -1;
    const auto entries = GetPlaylistEntries(playlistIndex);
    // The unsigned counter is tested before it is lowered, so the loop handles row 0 and then
    // ends, and an empty list is not entered at all.
    for (std::size_t p = entries.size(); p-- > 0;) {
        if (!entries[p].path.empty() && entries[p].idx < kPlaylistSize)
            return p + 1 >= static_cast<std::size_t>(kPlaylistSize) ? -1 : static_cast<int32_t>(p + 1);
    }
    return 0;
}

bool PresetBrowserController::SelectPlaylistByIndex(int32_t index)
{
    // An unknown position is refused before category, part or mode is touched, so the view stays
    // as it was.
    bool found = false;
    for (const auto& p : GetPlaylists())
        found |= p.second == index;
    if (!found)
        return false;
    if (mCategory != 0)
        SwitchCategory(0);
    if (mExcludeMultiInstrument != 0)
        SwitchExcludeMulti(0);
    // The panel holds the playlist before the view is refreshed for it (a view
    // without one leaves playlist mode), and a playlist picked anew has no entry
    // chosen yet: showing it loads nothing.
    if (mPlaylistsPanel != nullptr && index != mFilterQuery.playlistIndex) {
        if (mPlaylistsPanel->SelectedPlaylist() != index)
            mPlaylistsPanel->SelectPlaylist(index);
        mPlaylistsPanel->SetSelectedEntry(-1);
    }
    if (!mPlaylistMode)
        SetPlaylistMode(true);
    // A playlist that is already the current one is not shown again, though its panel is still
    // refilled below.
    if (index != mFilterQuery.playlistIndex)
        ShowPlaylist(index);
    if (mPlaylistsPanel != nullptr)
        mPlaylistsPanel->Refill(mFilterQuery.playlistIndex);
    return true;
}

// Selects and loads one row of the current playlist. The view may already have switched to
// playlist mode when false is returned, because the row can only be judged once the playlist's
// rows are in place.
bool PresetBrowserController::SelectPlaylistEntry(int32_t row)
{
    if (GetPlaylists().empty())
        return false;
    if (mCategory != 0)
        SwitchCategory(0);
    if (mExcludeMultiInstrument != 0)
        SwitchExcludeMulti(0);
    if (!mPlaylistMode) {
        SetPlaylistMode(true);
        ShowPlaylist(mFilterQuery.playlistIndex);
    }
    // An empty entry loads nothing (the preset chosen before would load again).
    const bool filled = row >= 0 && static_cast<std::size_t>(row) < mResultRows.size() &&
        mResultRows[static_cast<std::size_t>(row)].id.instrumentId != 0 &&
        !mResultRows[static_cast<std::size_t>(row)].path.empty();
    if (!filled) {
        CLog::Log("preset", CLog::eWarning, "Program change ", row, ": playlist ", mFilterQuery.playlistIndex,
            " has no preset at that entry");
        return false;
    }
    // The row is selected first because the path without a browser panel loads from mSelectedPath.
    SelectResultRow(row);
    if (mPlaylistsPanel != nullptr) {
        mPlaylistsPanel->Refill(mFilterQuery.playlistIndex);
        mPlaylistsPanel->SetSelectedEntry(row);
    }
    if (mBrowser != nullptr) {
        mBrowser->SelectRow(row);
    } else if (mOwner != nullptr && !mSelectedPath.empty()) {
        // Without a browser panel the loader's first poll runs at once; a preload
        // that is not ready yet is polled again by whoever runs the loader's timer.
        PresetLoader& loader = mOwner->GetPresetLoader();
        if (loader.LoadPreset(0, mSelectedPath, 0) == PresetLoader::kReady && loader.HoldsPreset())
            loader.Poll();
    }
    return true;
}

// ---- the playlist file

bool PresetBrowserController::ParsePlaylistFile(std::vector<SPlaylistInfo>& out, bool& malformed)
{
    // The result is all or nothing: an error in a late playlist also discards those read before
    // it. False means either no file or an unreadable one, and malformed tells the two apart, so
    // that a damaged file is not taken for an empty list.
    out.clear();
    malformed = false;
    const std::string& file = mOptions.playlistFile;
    boost::system::error_code ec;
    if (file.empty() || !fs::exists(file, ec)) {
        CLog::Log("preset", CLog::eInfo, "No playlist file ", file);
        return false;
    }
    boost::system::error_code rootError;
    const std::string root = fs::canonical(GetDatabaseFolder(), rootError).string();
    try {
        XMLReader reader(file);
        if (!reader.valid || reader.root == nullptr)
            throw std::runtime_error("no rootnode");
        for (xml_tools::ChildIterator p(reader.root, "playlist"), end; p != end; ++p) {
            SPlaylistInfo info;
            info.name = xml_tools::GetRequiredAttributeString(p.get(), "name");
            if (!ParseLeadingNumber(xml_tools::GetRequiredAttributeString(p.get(), "idx"), info.idx))
                throw std::runtime_error("playlist without a position");
            for (xml_tools::ChildIterator item(p.get(), "item"); item != end; ++item) {
                SPresetInfo entry;
                // If the presets folder cannot be resolved, an empty root is passed and the item
                // paths stay as written, apart from separators and renamed products.
                entry.path = ItemPathFromFile(rootError ? std::string() : root,
                    xml_tools::GetRequiredAttributeString(item.get(), "path"));
                if (!ParseLeadingNumber(xml_tools::GetRequiredAttributeString(item.get(), "idx"), entry.idx))
                    throw std::runtime_error("item without a position");
                info.presets.push_back(entry);
            }
            out.push_back(std::move(info));
        }
    } catch (const std::exception& e) {
        out.clear();
        malformed = true;
        const std::string aside = file + ".damaged-" + std::to_string(static_cast<long long>(std::time(nullptr)));
        boost::system::error_code renameError;
        // The file is copied, not moved, so the original stays in its place. The seconds in the
        // name separate the copies; a second failure within the same second overwrites the first
        // copy.
        fs::copy_file(file, aside, fs::copy_options::overwrite_existing, renameError);
        CLog::Log("preset", CLog::eError, "The playlist file ", file, " cannot be read (", e.what(),
            "); playlists are kept as they are and a copy of the file is kept as ", aside);
        return false;
    }
    return true;
}

// Removes what the file no longer holds and adds nothing; LoadPlaylistsIntoDatabase does the
// adding. Both work on the store they are given instead of mStore, so a caller can use its own
// connection.
void PresetBrowserController::CleanPlaylists(PresetStore& store, const std::vector<SPlaylistInfo>& list)
{
    std::vector<int64_t> gone;
    for (const auto& [name, idx] : DbGetPlaylists(store, mCurrentInstrument)) {
        const SPlaylistInfo* kept = nullptr;
        for (const SPlaylistInfo& info : list)
            if (info.idx == idx && info.name == name)
                kept = &info;
        const int64_t key = PlaylistKeyOf(store, idx, mCurrentInstrument);
        if (kept == nullptr) {
            if (key >= 0)
                gone.push_back(key);
            continue;
        }
        // A slot is kept only if the file lists the same preset at the same number. The path from
        // the file is normalized first because the database keeps normalized paths.
        for (const SPresetInfo& entry : DbGetEntries(store, idx, mCurrentInstrument)) {
            if (entry.path.empty())
                continue;
            bool listed = false;
            for (const SPresetInfo& item : kept->presets)
                listed |= item.idx == entry.idx && normalizePresetPath(item.path) == entry.path;
            if (!listed)
                store.Db().execute("UPDATE Preset_Playlists SET preset_key = -1 WHERE playlist_key = ? AND idx = ?",
                    {key, int64_t(entry.idx)});
        }
    }
    // Deleting waits until every playlist has been compared, so that one transaction covers all of
    // them.
    DbDeletePlaylists(store, gone);
    // Entries whose preset row is gone.
    store.Db().execute("UPDATE Preset_Playlists SET preset_key = -1 WHERE preset_key != -1 AND preset_key NOT IN "
                       "(SELECT key_id FROM Preset_Id)");
}

// Presets must already have their rows in Preset_Id, since an item whose path is not found there
// leaves its slot empty. Playlists without a name and positions outside 0 to 127 are skipped, as
// are items without a path.
void PresetBrowserController::LoadPlaylistsIntoDatabase(PresetStore& store, const std::vector<SPlaylistInfo>& list)
{
    for (const SPlaylistInfo& info : list) {
        if (info.name.empty() || !ValidPosition(info.idx))
            continue;
        DbSetPlaylist(store, info.name, info.idx, mCurrentInstrument);
        for (const SPresetInfo& item : info.presets)
            if (!item.path.empty() && ValidPosition(item.idx))
                DbSetPlaylistEntry(store, item.path, info.idx, item.idx, mCurrentInstrument);
    }
}

// Writes the current instrument's playlists as one document. The text is completed in memory
// before the file is touched, so a failed query cannot leave half a list behind. True means that
// the file was written.
bool PresetBrowserController::SavePlaylistFile()
{
    const std::string& file = mOptions.playlistFile;
    if (file.empty() || !mDatabase->IsLoaded())
        return false;
    boost::system::error_code rootError;
    const std::string root = fs::canonical(GetDatabaseFolder(), rootError).string();
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootnode>\n";
    // One query for every playlist and entry, in position order.
    bool open = false;
    // Row keys are not negative, so -1 makes the first row open a playlist element.
    int64_t current = -1;
    // The outer joins keep a playlist whose slots are all empty, and it is written as an element
    // without items. Sorting by key after position keeps the rows of one playlist together, which
    // the grouping below needs.
    const int read = mDatabase->forEachRow("SELECT pl.key_id, pl.idx, pl.name, pp.idx, pi.file_path FROM Playlists pl LEFT OUTER JOIN "
                                           "Preset_Playlists pp ON pp.playlist_key = pl.key_id LEFT OUTER JOIN Preset_Id pi ON "
                                           "pi.key_id = pp.preset_key WHERE pl.instrument_id = ? ORDER BY pl.idx ASC, pl.key_id ASC, "
                                           "pp.idx ASC",
        {int64_t(mCurrentInstrument)}, [&](int n, char** v, char**) {
            if (n != 5)
                return;
            int64_t key = 0;
            ParseLeadingNumber(v[0] != nullptr ? v[0] : "", key);
            // A change of key ends one playlist and begins the next. The last one has no row after
            // it and is closed after the query.
            if (key != current) {
                if (open)
                    xml << "\t</playlist>\n";
                xml << "\t<playlist idx=\"" << (v[1] != nullptr ? v[1] : "0") << "\" name=\""
                    << xml_tools::EscapeAttribute(v[2] != nullptr ? v[2] : "") << "\">\n";
                open = true;
                current = key;
            }
            if (v[3] != nullptr && v[4] != nullptr && *v[4] != 0) // empty slots take no place
                xml << "\t\t<item idx=\"" << v[3] << "\" path=\"" << xml_tools::EscapeAttribute(RelativeItemPath(rootError ? std::string() : root, v[4] != nullptr ? v[4] : ""))
                    << "\"/>\n";
        });
    if (read != 0) {
        // The file is the master copy of the playlists: it keeps what it holds.
        CLog::Log("preset", CLog::eError, "The playlists cannot be read from the database (code ", read,
            "); the playlist file ", file, " is left as it is");
        return false;
    }
    if (open)
        xml << "\t</playlist>\n";
    xml << "</rootnode>\n";
    const std::string text = xml.str();
    boost::system::error_code ec;
    // An error here is not examined on its own; if the folder is missing, the write below fails
    // and is logged.
    fs::create_directories(fs::path(file).parent_path(), ec);
    const bool ok = WriteFileAtomically(file, [&](std::ostream& out) {
        // The stream's state is the answer to WriteFileAtomically, so that an incomplete write
        // counts as a failure.
        out << text;
        return static_cast<bool>(out);
    });
    if (!ok)
        CLog::Log("preset", CLog::eError, "The playlist file ", file, " cannot be written");
    return ok;
}

} // namespace JuceNorvakLib
} // namespace Norvak
