// The background update: keeps the database in step with the preset files. It runs
// on the update task's own connection; nothing here touches the user-interface
// thread's state except the atomics and the scan statistics read after the join.
#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include <boost/filesystem.hpp>

#include "Log.h"
#include "NumberText.h"
#include "Preset/InstrumentCatalogue.h"
#include "Preset/PresetFolders.h"
#include "Preset/PresetLog.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "PresetBrowser/PresetVocabulary.h"
#include "Timing.h"
#include "XMLReader.h"

namespace Norvak {
namespace JuceNorvakLib {

namespace fs = boost::filesystem;

namespace {

using FileMap = std::map<std::string, std::pair<std::string, std::string>>;

// One preset file whose details were read during the scan and whose row is still to be written.
// Files are read before the row transactions open, so slow disk access does not hold the database.
struct PendingPresetRow {
    uint64_t time = 0;
    std::string text; // key_id for an update, normalised path for an insert
    PresetDataId id;
};

// Names of one scan reach their table with few statements (the library limits the
// values of one statement).
template <class Set, class Bind>
void InsertInBatches(Database& db, const std::string& head, const std::string& row, const Set& items, Bind bind)
{
    // The limit counts rows, not values: a row with four question marks binds up to 1600 values in
    // one statement. A set of 900 names becomes statements of 400, 400 and 100 rows.
    constexpr std::size_t kPerStatement = 400;
    auto it = items.begin();
    // An empty set runs no statement, since the head without a row would not be valid SQL.
    while (it != items.end()) {
        std::string sql = head;
        SqlParams params;
        for (std::size_t n = 0; n < kPerStatement && it != items.end(); ++n, ++it) {
            sql += (n == 0 ? "" : ", ") + row;
            // The callback must append exactly as many values as `row` has question marks, in the
            // same order; otherwise every later row of the statement is shifted.
            bind(*it, params);
        }
        db.execute(sql, params);
    }
}

} // namespace

// Runs one whole update: remove rows of vanished files, scan the product folder, then the other
// folders, with playlists and featured places applied in between. It does not take the update lock
// but releases it at the end, so the caller must hold it on entry.
void PresetBrowserController::UpdateDatabase(PresetStore& store)
{
    // Cleared before the cancel test, so a run cancelled at its start reports zeros and not the
    // figures of the run before.
    mLastStats = {};
    if (!mCancelUpdate) {
        try {
            CTiming timing("complete Database update");
            removeMissingPresets(store);
            const std::string root = GetDatabaseFolder();
            if (!root.empty()) {
                // The variation rows must exist before the scan, because addPresetFromFile only
                // looks keys up. An instrument without catalogue entry still gets a row for index
                // 0.
                for (unsigned i = 0; i < kInstrumentCount; ++i) {
                    const auto entry = InstrumentVariations().find(static_cast<int32_t>(i));
                    if (entry == InstrumentVariations().end()) {
                        store.getVariationKey(0, i, true);
                    } else {
                        for (std::size_t j = 0; j < entry->second.variationNames.size(); ++j)
                            store.getVariationKey(static_cast<int32_t>(j), i, true);
                    }
                }
                // Maps stored path to time and key. It is read after the removal, so it holds no
                // row just deleted, and is shared by all folder scans of this run, which erase the
                // entries they match.
                FileMap map;
                store.Db().forEachRow("SELECT file_path, time_last_save, key_id FROM Preset_Id", {},
                    [&](int n, char** v, char**) {
                        if (n == 3 && v[0] != nullptr)
                            map[v[0]] = {v[1] != nullptr ? v[1] : "", v[2] != nullptr ? v[2] : ""};
                    });
                const std::optional<FeaturedPlaces> featured = ReadFeaturedList();
                const fs::path product = fs::path(root) / mOptions.productFolder;
                boost::system::error_code ec;
                // The product folder goes first and is finished with its featured places and
                // variations, so its presets are complete while the other folders still wait their
                // turn.
                if (fs::is_directory(product, ec)) {
                    processPresetsFiles(store, product.string(), map, featured);
                    PopulateFeatured(store, featured);
                    PopulateVariations(store);
                }
                std::vector<SPlaylistInfo> playlists;
                bool malformed = false;
                const bool parsed = ParsePlaylistFile(playlists, malformed);
                // A malformed playlist file says nothing reliable about which playlists exist, so
                // the stored ones are then not cleaned against it.
                if (!malformed)
                    CleanPlaylists(store, playlists);
                if (parsed)
                    LoadPlaylistsIntoDatabase(store, playlists);
                // Entries naming presets of the folders below are resolved once
                // those folders are indexed; until then the playlists in the
                // database are partial and must not be written over the file.
                bool unresolved = false;
                for (fs::directory_iterator it(root), end; it != end && !mCancelUpdate; ++it) {
                    if (it->path().filename() == mOptions.productFolder)
                        continue;
                    if (!fs::is_directory(it->path(), ec))
                        continue;
                    processPresetsFiles(store, it->path().string(), map, featured);
                    unresolved = parsed;
                    // For instrument 1 the playlists are loaded again after each folder; otherwise
                    // once after the loop. With three further folders that makes three loads
                    // against one.
                    if (parsed && mCurrentInstrument == 1) {
                        LoadPlaylistsIntoDatabase(store, playlists);
                        unresolved = false;
                    }
                }
                if (unresolved)
                    LoadPlaylistsIntoDatabase(store, playlists);
                // A cancelled run may have skipped folders, leaving playlists partial, so it
                // counts as not good. An exception earlier in the block skips this assignment and
                // the flag keeps its former value.
                mPlaylistFileGood = !malformed && !mCancelUpdate;
                // Repeated for the presets that the folders after the product folder brought in.
                PopulateFeatured(store, featured);
                PopulateVariations(store);
            }
        } catch (const std::exception& e) {
            // Logged and not passed on, so that control still reaches the release of the lock
            // below.
            CLog::Log("database", CLog::eError, "Error during populateDatabase : ", e.what());
        }
    }
    // Reached after a finished, a cancelled and a failed run alike; a lock left at "1" would keep
    // other instances from refilling until it became stale.
    store.ReleaseUpdateLock();
}

// Deletes the rows of the selected instruments whose file is gone. An empty instrument clause
// selects no rows, but the unused entries are still cleared and the counter still raised.
void PresetBrowserController::removeMissingPresets(PresetStore& store)
{
    CTiming timing("removeMissingPresets");
    const std::string condition = BuildInstrumentClause(mInstrumentKeys, true);
    // Collected first, so the deletes start only after the query over the same table has ended.
    std::vector<std::pair<std::string, std::string>> rows;
    if (!condition.empty())
        store.Db().forEachRow(
            "SELECT pi.key_id, pi.file_path FROM Preset_Id pi INNER JOIN Packs p ON p.key_id = pi.pack WHERE " +
                condition,
            {}, [&](int n, char** v, char**) {
                if (n == 2)
                    rows.emplace_back(v[0] != nullptr ? v[0] : "", v[1] != nullptr ? v[1] : "");
            });
    {
        Transaction transaction(store.Db());
        for (const auto& [key, path] : rows) {
            boost::system::error_code ec;
            // A file that may not be looked at is not proof of a missing one, so its row stays.
            // Any other error makes exists() return false and the row is removed.
            if (fs::exists(path, ec) || ec.value() == boost::system::errc::permission_denied)
                continue;
            int64_t k = 0;
            ParseLeadingNumber(key, k);
            // The links and metadata are stored under the preset's key and go in the same
            // transaction, so none remain for a preset that no longer exists.
            store.Db().execute("DELETE FROM `Preset_Id` WHERE key_id = ?", {k});
            store.Db().execute("DELETE FROM Preset_Characteristics WHERE preset_key =?", {k});
            store.Db().execute("DELETE FROM Preset_Metadata WHERE preset_key =?", {k});
        }
        transaction.Commit();
    }
    // Opens its own transaction, hence the block above that closes the first one. The counter also
    // needs a connection without an open transaction.
    store.RemoveUnusedEntries(true);
    store.IncrementUpdateCounter();
}

// Works in three stages: scan the files and compare times, insert all names the presets refer to,
// then write the preset rows in short transactions. The order matters because the last stage only
// looks up the keys of the names.
void PresetBrowserController::processPresetsFiles(PresetStore& store, const std::string& folder, FileMap& map,
    const std::optional<FeaturedPlaces>& featured)
{
    boost::system::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetBrowserController::processPresetsFiles",
            "[DIR NOT FOUND] Cannot process presets ", folder);
        return;
    }
    // A host may run no message loop until it opens a window: the wait can be long.
    while (mPresetsChanged && !mCancelUpdate) {
        KeepUpdateLockFresh(store);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (mCancelUpdate)
        return;
    CTiming timing("processPresetsFiles: " + fs::path(folder).filename().string());

    std::set<uint32_t> instruments;
    std::set<std::pair<std::string, bool>> packs;
    std::set<std::string> types, designers, characteristics;
    std::vector<PendingPresetRow> updates, inserts;
    // The sets reduce the names to one entry each, however many presets share a pack or type.
    auto collect = [&](const PresetDataId& id) {
        instruments.insert(static_cast<uint32_t>(id.instrumentId));
        packs.emplace(id.pack, id.factory);
        types.insert(id.type);
        designers.insert(id.soundDesigner);
        characteristics.insert(id.characteristics.begin(), id.characteristics.end());
    };
    // Uses the error code forms throughout, so a folder that cannot be opened gives an empty list
    // instead of ending the whole update.
    auto directories = [](const fs::path& p) {
        std::vector<fs::path> out;
        boost::system::error_code e;
        for (fs::directory_iterator it(p, e), end; !e && it != end; it.increment(e))
            if (fs::is_directory(it->path(), e))
                out.push_back(it->path());
        return out;
    };
    // Only files exactly two levels down are presets: folder/a/b/file is read, while folder/a/file
    // and folder/a/b/c/file are not.
    for (const fs::path& a : directories(folder)) {
        for (const fs::path& b : directories(a)) {
            boost::system::error_code e;
            for (fs::directory_iterator it(b, e), end; !e && it != end; it.increment(e)) {
                boost::system::error_code se;
                if (!fs::is_regular_file(it->path(), se))
                    continue;
                const std::string name = it->path().filename().string();
                if (name.size() >= 2 && name[0] == '.')
                    continue;
                // Must be the same form as the stored paths, or the lookup below would miss known
                // presets and treat them as new.
                const std::string path = normalizePresetPath(it->path().string());
                const std::time_t t = fs::last_write_time(it->path(), se);
                if (se)
                    continue;
                const auto known = map.find(path);
                if (known != map.end()) {
                    uint64_t stored = 0;
                    // A row whose stored time is empty or not a number is left alone.
                    if (known->second.first.empty() || !ParseLeadingNumber(known->second.first, stored))
                        continue;
                    const std::string key = known->second.second;
                    map.erase(known);
                    // Any difference counts, not just a newer file: with 1000 stored, a file
                    // restored with time 900 is read again.
                    if (static_cast<uint64_t>(t) == stored)
                        continue;
                    PresetDataId id;
                    // A file that cannot be read keeps its row and the old time, so the next run
                    // finds the difference and tries again.
                    if (!PresetData::ReadPresetIdFromFile(path, id))
                        continue;
                    collect(id);
                    updates.push_back({static_cast<uint64_t>(t), key, id});
                } else {
                    PresetDataId id;
                    if (!PresetData::ReadPresetIdFromFile(path, id))
                        continue;
                    // The file name, extension included, stands in for a missing sound designer.
                    // This must precede collect(), which passes the name on to the Sound_Designers
                    // insert.
                    if (id.soundDesigner.empty())
                        id.soundDesigner = name;
                    collect(id);
                    inserts.push_back({static_cast<uint64_t>(t), path, id});
                }
            }
        }
    }

    Database& db = store.Db();
    {
        // Committed before the first preset row, so the names are in place for the key lookups. OR
        // IGNORE lets existing rows keep their keys.
        Transaction transaction(db);
        InsertInBatches(db, "INSERT OR IGNORE INTO Instruments (key_id, name, version, category_id) VALUES ",
            "(?, ?, ?, ?)", instruments, [](uint32_t id, SqlParams& p) {
                p.emplace_back(int64_t(id));
                p.emplace_back(GetInstrumentName(id));
                p.emplace_back(std::to_string(GetInstrumentVersion(id)));
                p.emplace_back(int64_t(GetInstrumentCategory(id)));
            });
        auto names = [](const std::string& n, SqlParams& p) { p.emplace_back(n); };
        InsertInBatches(db, "INSERT OR IGNORE INTO Types (name) VALUES ", "(?)", types, names);
        InsertInBatches(db, "INSERT OR IGNORE INTO Sound_Designers (name) VALUES ", "(?)", designers, names);
        InsertInBatches(db, "INSERT OR IGNORE INTO Packs (name,factory) VALUES ", "(?, ?)", packs,
            [](const std::pair<std::string, bool>& pack, SqlParams& p) {
                p.emplace_back(pack.first);
                p.emplace_back(int64_t(pack.second ? 1 : 0));
            });
        InsertInBatches(db, "INSERT OR IGNORE INTO Characteristics (name) VALUES ", "(?)", characteristics, names);
        transaction.Commit();
    }

    // Held in an optional so that afterRow can replace it: emplace destroys the committed
    // transaction before it opens the next.
    std::optional<Transaction> transaction;
    transaction.emplace(db);
    int n = 0;
    auto afterRow = [&] {
        // `n` is the number of earlier rows in the open transaction. With a limit of 3, the first
        // two rows raise it to 1 and 2, and the third commits.
        if (n == kRowsPerCommit - 1) {
            transaction->Commit();
            ++mLastStats.commits;
            if (mOptions.rowsCommitted)
                mOptions.rowsCommitted();
            // Done between two transactions, so the new lock time is visible to other instances at
            // once and not only with the next batch.
            KeepUpdateLockFresh(store);
            transaction.emplace(db);
            n = 0;
        } else {
            ++n;
        }
    };
    for (const PendingPresetRow& row : updates) {
        store.updatePresetFromFile(row.id, row.text, row.time, false);
        ++mLastStats.updated;
        afterRow();
    }
    for (const PendingPresetRow& row : inserts) {
        const int64_t key = store.addPresetFromFile(row.id, row.text, row.time, false, false);
        // The place is written in the same transaction as the row, so a reader does not see the
        // new preset without it. A failed insert returns -1 and is skipped here.
        if (featured && key >= 0) {
            const auto place = featured->find(row.text);
            if (place != featured->end())
                db.execute("UPDATE Preset_Id SET featured_idx = ? WHERE key_id = ?", {place->second, key});
        }
        ++mLastStats.inserted;
        afterRow();
    }
    // Commits the remainder, even an empty one. With a limit of 100, both 200 and 250 rows count
    // three commits.
    transaction->Commit();
    ++mLastStats.commits;
    if (mOptions.rowsCommitted)
        mOptions.rowsCommitted();
    // Only after the commit, so that whoever reacts to the counter or the flag finds the rows. The
    // raised flag makes the next folder's call wait.
    if (!updates.empty() || !inserts.empty()) {
        store.IncrementUpdateCounter();
        mPresetsChanged.exchange(true);
    }
}

void PresetBrowserController::KeepUpdateLockFresh(PresetStore& store)
{
    const int64_t now = store.Now();
    const int64_t age = now - mUpdateLockWritten;
    // Tested on both sides because the clock can be set back: an age of -500 would otherwise look
    // fresh for a long time. The interval must stay below kStaleLockSeconds.
    if (age < kLockRefreshSeconds && age > -kLockRefreshSeconds)
        return;
    // The time is remembered only after a successful write, so a failed one is tried again at the
    // next call.
    if (store.SetStatus(kStatusUpdateLock, "1") == 0)
        mUpdateLockWritten = now;
}

// The two empty results differ: no value means there is no usable list and the stored places stay,
// while an empty map makes PopulateFeatured clear them all.
std::optional<PresetBrowserController::FeaturedPlaces> PresetBrowserController::ReadFeaturedList() const
{
    boost::system::error_code ec;
    // The map's keys are compared as text with stored paths, which are canonical, so the root must
    // be canonical too. Failure ends the update through the handler in UpdateDatabase.
    const fs::path root = fs::canonical(GetDatabaseFolder(), ec);
    if (ec)
        throw std::runtime_error("the presets root cannot be made canonical: " + ec.message());
    const std::string rootText = root.string();
    // A presets folder without the factory pack has no featured list.
    const std::string listFile = rootText + "/" + GetFeaturedPresetsFileName();
    if (!fs::exists(listFile, ec))
        return std::nullopt;
    std::unique_ptr<XMLReader> reader;
    try {
        reader = std::make_unique<XMLReader>(listFile);
    } catch (const std::exception& e) {
        CLog::Log("database", CLog::eError, "The featured presets list cannot be read: ", e.what());
        return std::nullopt;
    }
    if (!reader->valid || reader->root == nullptr)
        return std::nullopt;
    FeaturedPlaces places;
    int64_t i = 1;
    for (xml_tools::ChildIterator it(reader->root, "item"), end; it != end; ++it) {
        std::string path = xml_tools::GetRequiredAttributeString(it.get(), "path");
        // The list may come from a system with the other separator.
        for (char& c : path)
            if (c == '\\')
                c = '/';
        if (path.empty() || path.front() != '/')
            path.insert(path.begin(), '/');
        // A file listed twice takes its last place.
        places[rootText + path] = i;
        // Repeated entries use up a number too: the list a, b, a gives b place 2 and a place 3.
        ++i;
    }
    // kNotFeaturedIndex marks a preset without a place, so real places must stay below it. A list
    // that is too long is reported but still returned.
    if (i >= kNotFeaturedIndex)
        CLog::Log("database", CLog::eError,
            "Too many featured presets defined - you should increase kDBNbPresetFeaturedMax");
    return places;
}

void PresetBrowserController::PopulateFeatured(PresetStore& store, const std::optional<FeaturedPlaces>& featured)
{
    CTiming timing("populate Featured");
    if (!featured)
        return;
    // Only the rows whose place differs are written: every instance runs this step at
    // its start, and a list taken meanwhile sees the same order.
    Database& db = store.Db();
    Transaction transaction(db);
    std::vector<std::string> dropped;
    // IS NOT also matches rows where the column is NULL, which a plain inequality would pass over.
    // Paths are collected first and updated after the query has ended.
    db.forEachRow("SELECT file_path FROM Preset_Id WHERE featured_idx IS NOT ?", {int64_t(kNotFeaturedIndex)},
        [&](int n, char** v, char**) {
            if (n == 1 && v[0] != nullptr && featured->count(v[0]) == 0)
                dropped.emplace_back(v[0]);
        });
    for (const std::string& path : dropped)
        db.execute("UPDATE Preset_Id SET featured_idx = ? WHERE file_path = ?", {int64_t(kNotFeaturedIndex), path});
    for (const auto& [path, place] : *featured)
        db.execute("UPDATE Preset_Id SET featured_idx = ? WHERE file_path = ? AND featured_idx IS NOT ?",
            {place, path, place});
    transaction.Commit();
}

// Finds the rows still marked with the unresolved variation key, reads each file again and stores
// the key its variation now has.
void PresetBrowserController::PopulateVariations(PresetStore& store)
{
    CTiming timing("populate Variations");
    for (const auto& [k, info] : InstrumentVariations()) {
        std::vector<std::string> paths;
        store.Db().execute(
            "SELECT file_path FROM Preset_Id WHERE instrument_key=? AND instrument_variation_key_id=?",
            {int64_t(k), int64_t(kUnresolvedVariationKey)}, StringListCallback, &paths);
        if (paths.empty())
            continue;
        Transaction transaction(store.Db());
        for (const std::string& path : paths) {
            PresetData preset;
            // The read may repair the file: only files of the presets folder.
            if (!IsUnderPresetsRoot(path) || !PresetData::ReadPresetFile(path, preset, true, false))
                continue;
            // Looks up only. An index outside the instrument's list gives 1 again, so that row
            // remains unresolved and is read again by the next pass.
            const int64_t key = store.getVariationKey(preset.id.instrumentVariation,
                static_cast<uint32_t>(preset.id.instrumentId), false);
            store.Db().execute("UPDATE Preset_Id SET instrument_variation_key_id =? WHERE file_path = ?", {key, path});
            if (preset.id.instrumentId == kVariationInstrumentModeFromVariation)
                store.Db().execute("UPDATE Preset_Id SET mode =? WHERE file_path = ?",
                    {int64_t(preset.id.mode != 0 ? 1 : 0), path});
        }
        transaction.Commit();
    }
}

} // namespace JuceNorvakLib
} // namespace Norvak
