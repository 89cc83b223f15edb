/*
 * Keeps the preset database: it creates or rebuilds the tables, writes and reads the rows
 * belonging to a preset, and coordinates several running instances through the Status table.
 * OpenDatabase has to run first, since the other methods expect the tables to exist. A preset is
 * stored by resolving its pack, designer, type and variation to keys, writing the Preset_Id row
 * under its normalized path, and then replacing its metadata and characteristic links. Methods
 * with an ownTransaction flag either open a transaction or work inside the caller's. The SQL
 * constants defined here are shared with the browser's queries.
 */
#include "PresetBrowser/PresetStore.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

#include <boost/filesystem.hpp>

#include "Log.h"
#include "NumberText.h"
#include "Preset/InstrumentCatalogue.h"
#include "PresetBrowser/PresetVocabulary.h"

namespace Norvak {
namespace JuceNorvakLib {

namespace fs = boost::filesystem;

// Names of rows in Status. For the lock, an empty value or "0" means free.
const char* const kStatusUpdateLock = "DBUpdate";
const char* const kStatusUpdateCounter = "UpdateCounter";

// The texts serve both a rebuild and a normal opening, since IF NOT EXISTS leaves present tables
// alone. For that reason a changed column does not reach an existing database by itself:
// kSchemaVersion has to rise so that OpenDatabase drops the old tables.
const std::vector<std::string>& TableCreateTexts()
{
    // The UNIQUE constraints carry the writing code. INSERT OR IGNORE relies on them for names and
    // links, and the upsert in insertPresetRow needs the one on file_path.
    static const std::vector<std::string> texts = {
        "CREATE TABLE IF NOT EXISTS `Status` (`name` TEXT NOT NULL, `value` TEXT NOT NULL, `timestamp` TEXT NOT NULL, "
        "PRIMARY KEY(name)); ",
        "CREATE TABLE IF NOT EXISTS `Characteristics` (`key_id` INTEGER, `name` TEXT UNIQUE NOT NULL, PRIMARY "
        "KEY(key_id));",
        "CREATE TABLE IF NOT EXISTS `Instruments` (`key_id` INTEGER, `name` TEXT NOT NULL, `version` TEXT NOT NULL, "
        "`category_id` INTEGER, PRIMARY KEY(key_id));",
        "CREATE TABLE IF NOT EXISTS `Packs` ( `key_id` INTEGER, `name` TEXT NOT NULL, `factory` INTEGER DEFAULT 0, "
        "PRIMARY KEY(key_id),CONSTRAINT uc_Pack UNIQUE (name,factory));",
        "CREATE TABLE IF NOT EXISTS `Preset_Characteristics` ( `key_id` INTEGER NOT NULL, `preset_key` INTEGER, "
        "`characteristic_key` INTEGER, PRIMARY KEY(key_id), FOREIGN KEY(`preset_key`) REFERENCES Preset_Id(key_id), "
        "FOREIGN KEY(`characteristic_key`) REFERENCES Characteristics(key_id), CONSTRAINT uc_Preset_Char UNIQUE "
        "(preset_key,characteristic_key)); ",
        "CREATE TABLE IF NOT EXISTS `Preset_Id` ( `key_id` INTEGER, `name`\tTEXT NOT NULL, `type`\tINTEGER NOT NULL, "
        "`instrument_key` INTEGER NOT NULL, `sound_designer` INTEGER NOT NULL, `rating` REAL NOT NULL DEFAULT 0.0, "
        "`pack`\tINTEGER NOT NULL, `comment` TEXT NOT NULL DEFAULT '', `file_path` TEXT UNIQUE NOT NULL, "
        "`time_last_save` TEXT NOT NULL, `favorite`\tINTEGER DEFAULT 0, `instrument_variation_key_id`\tINTEGER "
        "DEFAULT " +
            std::to_string(kUnresolvedVariationKey) + ", `featured_idx` INTEGER DEFAULT " +
            std::to_string(kNotFeaturedIndex) +
            ", `mode`\tINTEGER DEFAULT 0, `hide_in_browser` INTEGER DEFAULT 0, `sample_duration` INTEGER DEFAULT 0, "
            "PRIMARY KEY(key_id), FOREIGN KEY(`instrument_key`) REFERENCES Instruments ( key_id ) ); ",
        "CREATE TABLE IF NOT EXISTS `Sound_Designers` ( `key_id` INTEGER, `name` TEXT UNIQUE NOT NULL, PRIMARY "
        "KEY(key_id)); ",
        "CREATE TABLE IF NOT EXISTS `Types` (`key_id` INTEGER, `name` TEXT UNIQUE NOT NULL, PRIMARY KEY(key_id)); ",
        "CREATE TABLE IF NOT EXISTS `Variations` (`key_id` INTEGER, `name` TEXT NOT NULL, `variation_idx` INTEGER "
        "DEFAULT 0, `instrument_id` INTEGER DEFAULT 0, PRIMARY KEY(key_id), CONSTRAINT uc_Variation UNIQUE "
        "(variation_idx,name,instrument_id)); ",
        "CREATE TABLE IF NOT EXISTS `Preset_Playlists` ( `key_id` INTEGER NOT NULL, `preset_key` INTEGER DEFAULT -1, "
        "`playlist_key` INTEGER, `idx` INTEGER DEFAULT 0, PRIMARY KEY(key_id), FOREIGN KEY(`preset_key`) REFERENCES "
        "Preset_Id(key_id), FOREIGN KEY(`playlist_key`) REFERENCES Playlists(key_id) ); ",
        "CREATE TABLE IF NOT EXISTS `Playlists` (`key_id` INTEGER, `name` TEXT NOT NULL DEFAULT '', `idx` INTEGER "
        "DEFAULT 0, `instrument_id` INTEGER DEFAULT 0, `factory` INTEGER DEFAULT 0,  PRIMARY KEY(key_id));",
        "CREATE TABLE IF NOT EXISTS `Preset_Metadata`(`key_id` INTEGER NOT NULL, `preset_key` INTEGER NOT NULL, "
        "`name`  TEXT NOT NULL,`value`  TEXT NOT NULL,PRIMARY KEY(`key_id`), FOREIGN KEY(`preset_key`) REFERENCES "
        "Preset_Id(key_id), CONSTRAINT uc_Metadata UNIQUE (preset_key,name)); ",
    };
    return texts;
}

// Has to name each table of TableCreateTexts. A table left out here would survive a rebuild with
// its old columns.
const std::vector<std::string>& TableNames()
{
    static const std::vector<std::string> names = {"Status", "Characteristics", "Instruments", "Packs",
        "Preset_Characteristics", "Preset_Id", "Sound_Designers", "Types", "Variations", "Preset_Playlists", "Playlists",
        "Preset_Metadata"};
    return names;
}

// Refers to the aliases pi, t, p, sd and i, so a query using these columns needs the joins of
// kPresetListJoins.
const std::string kPresetListColumns = " pi.name AS pName, t.name AS tName, p.name AS pkName, pi.key_id AS pKey, "
                                       "pi.file_path AS pPath, sd.name AS sdName, p.name AS packName, t.name AS "
                                       "typeName, i.name AS iName, pi.key_id AS pID, pi.instrument_key, pi.favorite, "
                                       "p.factory, pi.mode, pi.featured_idx ";
// DISTINCT applies to the whole row in spite of the parentheses. As the row contains the preset's
// key, a preset repeated by a further join is still listed once.
const std::string kSelectDistinctPresetList = "SELECT DISTINCT(pi.key_id)," + kPresetListColumns;
const std::string kSelectPresetList = "SELECT pi.key_id," + kPresetListColumns;
// Stops after FROM, so joins and conditions can be appended. It cannot run without the joins,
// because the columns name their aliases.
const std::string kPresetListFrom = kSelectDistinctPresetList + " FROM Preset_Id pi ";
// These are inner joins, so a preset whose type, pack, designer, instrument or variation has no
// row is missing from the list. kPresetRecordJoins leaves Variations out, so a preset without a
// variation row can still be found as a record.
const std::string kPresetListJoins = "INNER JOIN Types t ON t.key_id = pi.type INNER JOIN Instruments i ON i.key_id = "
                                     "pi.instrument_key INNER JOIN Packs p ON p.key_id = pi.pack INNER JOIN Variations "
                                     "v ON v.key_id = pi.instrument_variation_key_id INNER JOIN Sound_Designers sd ON "
                                     "sd.key_id = pi.sound_designer ";
const std::string kCharacteristicsByInstrument = "SELECT DISTINCT c.name FROM Characteristics c INNER JOIN "
                                                 "Preset_Characteristics pc ON pc.characteristic_key = c.key_id INNER "
                                                 "JOIN Preset_Id pi ON pi.key_id = pc.preset_key INNER JOIN "
                                                 "Instruments i ON i.key_id = pi.instrument_key ";
// Ends in an open comparison; the preset's key has to be appended.
const std::string kCharacteristicsOfPreset = kCharacteristicsByInstrument + " WHERE pc.preset_key = ";
// The order is a contract with ReadRecordRow, which reads by position, and with its callers, which
// skip rows that do not have 13 columns. A new column has to be carried into all of them.
const std::string kPresetRecordColumns = "SELECT pi.key_id, pi.name AS presetName, i.key_id AS instruID, i.version AS "
                                         "instruVers, sd.name AS sdName, t.name AS typeName, p.name AS pkName, "
                                         "pi.favorite AS pFav, p.factory as pkFactory, pi.comment, pi.mode, "
                                         "pi.time_last_save, pi.instrument_variation_key_id ";
const std::string kFromPresetId = " FROM Preset_Id pi ";
const std::string kPresetRecordJoins = " INNER JOIN Instruments i ON i.key_id = pi.instrument_key INNER JOIN Types t "
                                       "ON t.key_id = pi.type INNER JOIN Sound_Designers sd ON sd.key_id = "
                                       "pi.sound_designer INNER JOIN Packs p ON p.key_id = pi.pack ";
// Must stay below its three parts: strings at namespace scope are initialized in order of
// definition within a file, and an earlier one would be joined from strings not yet built.
const std::string kPresetRecordQuery = kPresetRecordColumns + kFromPresetId + kPresetRecordJoins;

// Gives a file one spelling, with links and relative parts resolved, because file_path is the
// unique key of a preset. canonical fails for a file that does not exist; the path is then kept as
// given.
std::string normalizePresetPath(const std::string& path)
{
    boost::system::error_code ec;
    const fs::path canonical = fs::canonical(fs::path(path), ec);
    return ec ? path : canonical.string();
}

// The system clock can be set back, so a later call may return a smaller number. AcquireUpdateLock
// allows for that in a lock's age.
int64_t SystemSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The clock is passed in and supplies the status timestamps, the present time for a lock's age and
// the fallback for an unreadable file time.
PresetStore::PresetStore(Database& database, Clock clock) : db_(database), clock_(std::move(clock)) {}

// ---- schema

std::vector<std::string> PresetStore::OpenDatabase(const std::vector<std::string>& instrumentNames)
{
    // A new SQLite file reports version 0 and is only stamped. A lower version other than 0 leads
    // to a rebuild, and an equal or higher one is left as it is.
    const int version = db_.GetUserVersion();
    if (version < kSchemaVersion && version != 0 && db_.IsLoaded()) {
        Transaction transaction(db_);
        // Another instance may have rebuilt the tables while this one waited.
        const int current = db_.GetUserVersion();
        if (current < kSchemaVersion && current != 0) {
            CLog::Log("database", CLog::eWarning, "Preset database of version ", current, " rebuilt at version ",
                kSchemaVersion);
            // Dropping, creating and stamping share one transaction, so other instances see either
            // the old tables or the finished new ones. Everything stored goes with the tables,
            // favorites and playlists included.
            for (const std::string& table : TableNames())
                db_.execute("DROP TABLE IF EXISTS `" + table + "`");
            for (const std::string& text : TableCreateTexts())
                db_.execute(text);
            db_.SetUserVersion(kSchemaVersion);
        }
        transaction.Commit();
    } else if (version == 0) {
        db_.SetUserVersion(kSchemaVersion);
    }
    // Runs on each path, so a table absent from a database of the current version is added too.
    CreateTables();
    return FillInstrumentsTable(instrumentNames);
}

void PresetStore::CreateTables()
{
    // One transaction covers all tables; if it is left before Commit, none of them is added.
    Transaction transaction(db_);
    for (const std::string& text : TableCreateTexts())
        db_.execute(text);
    transaction.Commit();
}

// Writes a row for each instrument that can be resolved and returns the keys written, as text. The
// result can be shorter than the input, so positions in the two lists need not correspond.
std::vector<std::string> PresetStore::FillInstrumentsTable(const std::vector<std::string>& instrumentNames)
{
    std::vector<std::string> keys;
    for (const std::string& name : instrumentNames) {
        unsigned k = GetInstrumentIndexFromDisplayName(name);
        // 0 stands for not found by display name, and the instrument key names are tried next. An
        // empty name is never matched.
        if (k == 0) {
            for (unsigned i = 0; i < kInstrumentCount; ++i)
                if (!name.empty() && GetInstrumentKeyName(i) == name)
                    k = i;
        }
        const int version = GetInstrumentVersion(k);
        const int category = GetInstrumentCategory(k);
        // A version of 0 marks an index without a usable instrument, so it gets neither a row nor
        // a returned key.
        if (name.empty() || version == 0)
            continue;
        // The instrument's own name, as a preset saved later records it (addInstrument):
        // one name for it whichever way its row came.
        db_.execute("INSERT OR REPLACE INTO Instruments (key_id, name, version, category_id) VALUES (?, ?, ?, ?)",
            {int64_t(k), GetInstrumentName(k), std::to_string(version), int64_t(category)});
        keys.push_back(std::to_string(k));
    }
    return keys;
}

// ---- status rows

int PresetStore::SetStatus(const std::string& name, const std::string& value)
{
    // The name is the primary key, so a write replaces the old row and renews its timestamp, from
    // which the age of the lock is reckoned. Returns 0 on success.
    return db_.execute("INSERT OR REPLACE INTO Status (name, value, timestamp) VALUES (?, ?, ?)",
        {name, value, std::to_string(clock_())});
}

// A missing row is no error: the result is 0 with an empty value and timestamp 0. Callers tell the
// cases apart by the empty value.
int PresetStore::GetStatus(const std::string& name, std::string& value, uint64_t& timestamp)
{
    value.clear();
    timestamp = 0;
    return db_.forEachRow("SELECT value,timestamp FROM Status WHERE name = ?", {name},
        [&](int n, char** v, char**) {
            if (n != 2)
                return;
            value = v[0] != nullptr ? v[0] : "";
            timestamp = std::stoull(v[1] != nullptr ? v[1] : "");
        });
}

// On entry value is the text to store in the lock; on return it holds what was there before. A
// return of 0 only says that the database calls worked, so callers must look at taken to learn
// whether they hold the lock.
int PresetStore::AcquireUpdateLock(std::string& value, uint64_t& timestamp, bool& taken)
{
    taken = false;
    // The checkpoints stand before and after the transaction, because SQLite refuses one on a
    // connection that is inside a write transaction.
    db_.CheckpointWal(Database::kCheckpointFull);
    Transaction transaction(db_);
    // When the transaction did not begin but no error code was recorded, kNotLoaded is returned,
    // so the failure cannot pass for 0.
    if (!transaction.Began())
        return db_.LastCode() != 0 ? db_.LastCode() : Database::kNotLoaded;
    std::string previous;
    // Reading and writing lie in the same transaction. Otherwise two instances could both find the
    // lock free and both take it.
    int rc = GetStatus(kStatusUpdateLock, previous, timestamp);
    if (rc != 0)
        return rc;
    const int64_t now = clock_();
    const int64_t age = now - static_cast<int64_t>(timestamp);
    // An age of exactly kStaleLockSeconds still holds and one second more is stale. The negative
    // side covers a timestamp in the future, left when the clock was set back; without it such a
    // lock could block for a long time.
    const bool stale = age > kStaleLockSeconds || age < -kStaleLockSeconds;
    if (previous.empty() || previous == "0" || stale) {
        rc = SetStatus(kStatusUpdateLock, value);
        taken = rc == 0;
    }
    // Must follow SetStatus, which still needs the caller's text.
    value = previous;
    // Without a commit the lock row was not stored, so the lock does not count as taken.
    if (transaction.Commit() != 0)
        taken = false;
    db_.CheckpointWal(Database::kCheckpointFull);
    return rc;
}

// Does not check who holds the lock, so only the instance that took it may call this. The change
// counter starts again at "0" as well. The passive checkpoint does not wait for other readers or
// writers.
void PresetStore::ReleaseUpdateLock()
{
    SetStatus(kStatusUpdateLock, "0");
    SetStatus(kStatusUpdateCounter, "0");
    db_.CheckpointWal(Database::kCheckpointPassive);
}

// Raises the shared change count by one. Both pointers may be null, and they are written only once
// the commit has succeeded, so on false the caller's strings are unchanged.
bool PresetStore::IncrementUpdateCounter(std::string* before, std::string* after)
{
    // Read and written under the write lock: another instance that counts at the
    // same moment waits (busy timeout and retries) and counts on from this one.
    const char* failed = nullptr;
    {
        Transaction transaction(db_);
        std::string value;
        uint64_t timestamp = 0;
        if (!transaction.Began()) {
            failed = "its transaction did not begin";
        } else if (GetStatus(kStatusUpdateCounter, value, timestamp) != 0) {
            failed = "it could not be read";
        } else {
            // A missing or unreadable count starts at "0", and "7" becomes "8". The sum is made in
            // 64 bits, so 4294967295 goes on to 4294967296 instead of wrapping to 0.
            std::string next = "0";
            uint32_t number = 0;
            if (!value.empty() && ParseLeadingNumber(value, number))
                next = std::to_string(static_cast<uint64_t>(number) + 1);
            // Commit is tried only if the row was written. Otherwise the transaction ends
            // uncommitted with the block and the old count stays.
            if (SetStatus(kStatusUpdateCounter, next) != 0 || transaction.Commit() != 0) {
                failed = "it could not be written";
            } else {
                if (before != nullptr)
                    *before = value;
                if (after != nullptr)
                    *after = next;
            }
        }
    }
    // Placed after the inner block, whose end closes the transaction; the checkpoint needs it
    // closed.
    db_.CheckpointWal(Database::kCheckpointPassive);
    if (failed != nullptr)
        CLog::Log("database", CLog::eError, "The presets' change count is not counted: ", failed,
            "; other instances' browsers do not see this change until they list the presets again");
    return failed == nullptr;
}

// Only looks up, unlike getOrCreatePackKey. The key is returned as text, and an empty or unknown
// name gives an empty string.
std::string PresetStore::GetPackKey(const std::string& name)
{
    std::string key;
    if (!name.empty())
        db_.execute("SELECT key_id FROM Packs WHERE name = ?", {name}, SingleValueCallback, &key);
    return key;
}

std::string PresetStore::GetTypeKey(const std::string& name)
{
    std::string key;
    if (!name.empty())
        db_.execute("SELECT key_id FROM Types WHERE name = ?", {name}, SingleValueCallback, &key);
    return key;
}

// ---- rows of one preset

int64_t PresetStore::selectKey(const std::string& sql, const SqlParams& params)
{
    // Returns 0 when no row matches. SQLite numbers new rows from 1, so 0 does not collide with a
    // key it assigned.
    std::string text;
    db_.execute(sql, params, SingleValueCallback, &text);
    int64_t key = 0;
    ParseLeadingNumber(text, key);
    return key;
}

// Name and factory flag together identify a pack, so a factory pack and a user pack of the same
// name are two rows. The insert is ignored if the row exists, and the select then finds the key in
// either case.
int64_t PresetStore::getOrCreatePackKey(const std::string& name, bool factory)
{
    if (name.empty())
        return 0;
    db_.execute("INSERT OR IGNORE INTO Packs (name, factory) VALUES (?, ?)", {name, int64_t(factory ? 1 : 0)});
    return selectKey("SELECT key_id FROM Packs WHERE name = ? AND factory = ?", {name, int64_t(factory ? 1 : 0)});
}

// An empty name gets no row and yields 0, as for packs and types.
int64_t PresetStore::getOrCreateSoundDesignerKey(const std::string& name)
{
    if (name.empty())
        return 0;
    db_.execute("INSERT OR IGNORE INTO Sound_Designers (name) VALUES (?)", {name});
    return selectKey("SELECT key_id FROM Sound_Designers WHERE name = ?", {name});
}

int64_t PresetStore::getOrCreateTypeKey(const std::string& name)
{
    if (name.empty())
        return 0;
    db_.execute("INSERT OR IGNORE INTO Types (name) VALUES (?)", {name});
    return selectKey("SELECT key_id FROM Types WHERE name = ?", {name});
}

// REPLACE renews name, version and category under the same key, so presets that refer to the
// instrument still find it.
void PresetStore::addInstrument(uint32_t id)
{
    if (id == 0)
        return;
    db_.execute("INSERT OR REPLACE INTO Instruments (key_id, name, version, category_id) VALUES (?, ?, ?, ?)",
        {int64_t(id), GetInstrumentName(id), std::to_string(GetInstrumentVersion(id)),
            int64_t(GetInstrumentCategory(id))});
}

// Finds the Variations row for an instrument's variation index. With create false nothing is
// written and 0 means that there is no such row.
int64_t PresetStore::getVariationKey(int32_t index, uint32_t instrument, bool create)
{
    std::string name = GetInstrumentName(instrument);
    const auto& table = InstrumentVariations();
    const auto entry = table.find(static_cast<int32_t>(instrument));
    if (entry == table.end()) {
        // An instrument without an entry in the table has a single variation: whatever index came
        // in, 0 is used, under the instrument's own name.
        index = 0;
    } else {
        // With four names the indexes 0 to 3 are valid; -1 or 4 gives kUnresolvedVariationKey
        // without a query.
        if (index < 0 || static_cast<std::size_t>(index) >= entry->second.variationNames.size())
            return kUnresolvedVariationKey;
        name = entry->second.variationNames[static_cast<std::size_t>(index)];
    }
    int64_t key = 0;
    std::string stored;
    db_.forEachRow("SELECT key_id,name FROM Variations WHERE variation_idx = ? AND instrument_id = ?",
        {int64_t(index), int64_t(instrument)}, [&](int n, char** v, char**) {
            if (n != 2)
                return;
            // The unique constraint includes the name, so one index may have several rows. The
            // reset lets each row start afresh, and the last one counts.
            key = 0;
            ParseLeadingNumber(v[0] != nullptr ? v[0] : "", key);
            stored = v[1] != nullptr ? v[1] : "";
        });
    if (create) {
        // A changed name is updated in place, so the key that presets store stays valid.
        if (key != 0 && stored != name)
            db_.execute("UPDATE Variations SET name=? WHERE key_id=?", {name, key});
        else if (key == 0)
            db_.execute("INSERT OR IGNORE INTO Variations (name, variation_idx, instrument_id) VALUES (?, ?, ?)",
                {name, int64_t(index), int64_t(instrument)});
    }
    return key;
}

// Adds all names in one statement, with one "(?)" for each: two names give "(?), (?)". Names
// already present are ignored. It has to run before linkPresetToCharacteristics, which only links
// names that have a row.
void PresetStore::insertCharacteristicsFromList(const std::vector<std::string>& names)
{
    if (names.empty())
        return;
    SqlParams params(names.begin(), names.end());
    db_.execute("INSERT OR IGNORE INTO Characteristics (name) VALUES " +
            JoinItems(names, ", ", [](const std::string&) { return std::string("(?)"); }),
        params);
}

// Makes the preset's links match the given names exactly; an empty list removes them all. Pass
// ownTransaction as false inside an open transaction, since SQLite does not nest BEGIN.
void PresetStore::linkPresetToCharacteristics(const std::vector<std::string>& names, const std::string& presetKey,
    bool ownTransaction)
{
    std::optional<Transaction> transaction;
    if (ownTransaction)
        transaction.emplace(db_);
    int64_t preset = 0;
    ParseLeadingNumber(presetKey, preset);
    if (names.empty()) {
        db_.execute("DELETE FROM Preset_Characteristics WHERE preset_key = ?", {preset});
        if (transaction)
            transaction->Commit();
        return;
    }
    // A name listed twice is one characteristic, and so are names the same up to a
    // NUL byte: the database keeps them as one.
    std::vector<std::string> unique;
    for (const std::string& name : names)
        if (std::find(unique.begin(), unique.end(), StoredText(name)) == unique.end())
            unique.push_back(StoredText(name));
    std::vector<std::string> keys;
    SqlParams nameParams(unique.begin(), unique.end());
    db_.execute("SELECT key_id FROM Characteristics WHERE name IN (" + Placeholders(unique.size()) + ")", nameParams,
        StringListCallback, &keys);
    // Names are unique on both sides, so fewer keys than names means that some have no row. The
    // check comes before the delete, so the old links stay untouched in that case.
    if (keys.size() != unique.size()) {
        CLog::Log("database", CLog::eError, NORVAK_LOG_FILE, ":", __LINE__,
            " [ Norvak::JuceNorvakLib::PresetBrowserController::linkPresetToCharacteristics ] ",
            "Some characteristics are missing in the database");
        return; // the own transaction rolls back
    }
    // The preset's key is first and the characteristic keys follow, in the order of the
    // placeholders in the delete below.
    SqlParams deleteParams{preset};
    for (const std::string& k : keys) {
        int64_t key = 0;
        ParseLeadingNumber(k, key);
        deleteParams.emplace_back(key);
    }
    // Removes only links that are no longer wanted; those that stay keep their rows.
    db_.execute("DELETE FROM Preset_Characteristics WHERE preset_key = ? AND characteristic_key NOT IN (" +
            Placeholders(keys.size()) + ")",
        deleteParams);
    SqlParams insertParams;
    // Starts at 1 to skip the preset's own key. For preset 7 with characteristics 3 and 5 the list
    // {7, 3, 5} becomes the pairs {7, 3, 7, 5}.
    for (std::size_t i = 1; i < deleteParams.size(); ++i) {
        insertParams.emplace_back(preset);
        insertParams.push_back(deleteParams[i]);
    }
    // Links that survived the delete are offered again and ignored through the unique pair of
    // preset and characteristic.
    db_.execute("INSERT OR IGNORE INTO Preset_Characteristics (preset_key, characteristic_key) VALUES " +
            JoinItems(keys, ", ", [](const std::string&) { return std::string("(?, ?)"); }),
        insertParams);
    if (transaction)
        transaction->Commit();
}

// Replaces the preset's whole metadata and does not merge it: names absent from the map are gone
// afterwards, and an empty map removes them all.
void PresetStore::setPresetMetadata(const std::string& presetKey, const std::map<std::string, std::string>& metadata)
{
    int64_t preset = 0;
    ParseLeadingNumber(presetKey, preset);
    // A savepoint nests inside the caller's transaction: the old rows go only when
    // the new ones are in.
    db_.execute("SAVEPOINT preset_metadata");
    int rc = db_.execute("DELETE FROM Preset_Metadata WHERE preset_key = ?", {preset});
    if (rc == 0 && !metadata.empty()) {
        SqlParams params;
        // Three parameters for each entry match the "(?, ?, ?)" groups, so two entries bind six
        // values.
        for (const auto& [name, value] : metadata) {
            params.emplace_back(preset);
            params.emplace_back(name);
            params.emplace_back(value);
        }
        rc = db_.execute("INSERT OR REPLACE INTO Preset_Metadata (preset_key, name, value) VALUES " +
                JoinItems(metadata, ", ", [](const auto&) { return std::string("(?, ?, ?)"); }),
            params);
    }
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE has to follow in
    // both cases.
    if (rc != 0)
        db_.execute("ROLLBACK TO preset_metadata");
    db_.execute("RELEASE preset_metadata");
}

// Clears the map first, so a preset without metadata gives an empty map and not the entries of an
// earlier call.
void PresetStore::getPresetMetadata(const std::string& presetKey, std::map<std::string, std::string>& metadata)
{
    metadata.clear();
    int64_t preset = 0;
    ParseLeadingNumber(presetKey, preset);
    db_.forEachRow("SELECT name,value FROM Preset_Metadata WHERE preset_key = ?", {preset},
        [&](int n, char** v, char**) {
            if (n == 2)
                metadata.emplace(v[0] != nullptr ? v[0] : "", v[1] != nullptr ? v[1] : "");
        });
}

// Takes keys that are already resolved and returns the key of the row. When the path is known,
// columns outside the update list, such as rating and featured_idx, keep their values.
int64_t PresetStore::insertPresetRow(const PresetDataId& id, int64_t type, uint32_t instrument, int64_t designer,
    int64_t pack, int64_t variation, const std::string& path, uint64_t time, int32_t mode, bool hide)
{
    const std::string normalized = normalizePresetPath(path);
    // An existing row of the path is updated in place: its key, and with it its
    // playlist entries and characteristic links, stay.
    db_.execute("INSERT INTO Preset_Id (name, type, instrument_key, sound_designer, pack, "
                "instrument_variation_key_id, file_path, time_last_save, comment, mode, favorite, hide_in_browser) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(file_path) DO UPDATE SET name=excluded.name, "
                "type=excluded.type, instrument_key=excluded.instrument_key, sound_designer=excluded.sound_designer, "
                "pack=excluded.pack, instrument_variation_key_id=excluded.instrument_variation_key_id, "
                "time_last_save=excluded.time_last_save, comment=excluded.comment, mode=excluded.mode, "
                "favorite=excluded.favorite, hide_in_browser=excluded.hide_in_browser",
        {id.name, type, int64_t(instrument), designer, pack, variation, normalized, std::to_string(time), id.comment,
            int64_t(mode), int64_t(id.favorite ? 1 : 0), int64_t(hide ? 1 : 0)});
    // The key is read back by path, because an upsert that updated an existing row has not
    // produced a new row id.
    const int64_t key = selectKey("SELECT key_id FROM Preset_Id WHERE file_path=?", {normalized});
    setPresetMetadata(std::to_string(key), id.metadata);
    return key;
}

// Writes only the fields that are filled: an empty string leaves its column alone. Time, favorite
// and hide have no such mark and are written each time, so callers must set them. Comment and
// metadata have flags of their own, because empty is a valid new value for them.
void PresetStore::updatePresetRow(const RowUpdate& u)
{
    SqlFragment q{"UPDATE Preset_Id SET time_last_save=?", {std::to_string(u.time)}};
    // Text and parameter are added together, which keeps placeholders and values in the same
    // order. The column name goes into the SQL itself, so it has to be a fixed name.
    auto set = [&](const char* column, const std::string& value, bool asNumber) {
        q.text += std::string(", ") + column + "=?";
        if (asNumber) {
            int64_t n = 0;
            ParseLeadingNumber(value, n);
            q.params.emplace_back(n);
        } else {
            q.params.emplace_back(value);
        }
    };
    if (!u.soundDesignerKey.empty())
        set("sound_designer", u.soundDesignerKey, true);
    q.text += ", favorite=?";
    q.params.emplace_back(int64_t(u.favorite ? 1 : 0));
    if (u.updateComment)
        set("comment", u.comment, false);
    if (!u.typeKey.empty())
        set("type", u.typeKey, true);
    if (!u.packKey.empty())
        set("pack", u.packKey, true);
    if (!u.variationKey.empty())
        set("instrument_variation_key_id", u.variationKey, true);
    if (!u.name.empty())
        set("name", u.name, false);
    // Normalized as in insertPresetRow, so that a later lookup by path finds the row.
    if (!u.path.empty())
        set("file_path", normalizePresetPath(u.path), false);
    if (!u.mode.empty())
        set("mode", u.mode, true);
    // The key is bound last. With only the name filled, the text sets time_last_save, favorite,
    // name and hide_in_browser and binds five values.
    q.text += ", hide_in_browser=? WHERE key_id = ?";
    q.params.emplace_back(int64_t(u.hide ? 1 : 0));
    int64_t key = 0;
    ParseLeadingNumber(u.key, key);
    q.params.emplace_back(key);
    db_.execute(q.text, q.params);
    if (u.updateMetadata)
        setPresetMetadata(u.key, u.metadata);
}

// A file that is missing or cannot be queried gets the present time from clock_ instead of an
// error.
uint64_t PresetStore::FileTimeOrNow(const std::string& path)
{
    boost::system::error_code ec;
    const std::time_t t = fs::last_write_time(path, ec);
    return ec ? static_cast<uint64_t>(clock_()) : static_cast<uint64_t>(t);
}

// Stores a preset together with the pack, designer, type and characteristics it needs, creating
// those that are missing. A time of 0 means that the file's own time is used. Returns the preset's
// key.
int64_t PresetStore::AddPresetToDatabase(const PresetDataId& id, const std::string& path, uint64_t time,
    bool ownTransaction)
{
    std::optional<Transaction> transaction;
    if (ownTransaction)
        transaction.emplace(db_);
    if (time == 0)
        time = FileTimeOrNow(path);
    const uint32_t instrument = static_cast<uint32_t>(id.instrumentId);
    // Comes before the preset row, which refers to the instrument by foreign key.
    addInstrument(instrument);
    const int64_t pack = getOrCreatePackKey(id.pack, id.factory);
    const int64_t designer = getOrCreateSoundDesignerKey(id.soundDesigner);
    const int64_t type = getOrCreateTypeKey(id.type);
    const int64_t variation = getVariationKey(id.instrumentVariation, instrument, false);
    const std::string normalized = normalizePresetPath(path);
    std::string found;
    // The normalized path decides between update and insert, so saving again to the same file
    // keeps the preset's key.
    db_.execute("SELECT key_id FROM Preset_Id WHERE file_path=?", {normalized}, SingleValueCallback, &found);
    int64_t key = 0;
    if (!found.empty()) {
        ParseLeadingNumber(found, key);
        RowUpdate u;
        u.key = found;
        u.soundDesignerKey = std::to_string(designer);
        u.favorite = id.favorite;
        u.comment = id.comment;
        u.time = time;
        u.mode = std::to_string(id.mode);
        u.typeKey = std::to_string(type);
        u.packKey = std::to_string(pack);
        u.variationKey = std::to_string(variation);
        u.name = id.name;
        u.path = normalized;
        // With the flag set, an empty comment also replaces the stored one.
        u.updateComment = true;
        u.metadata = id.metadata;
        u.updateMetadata = true;
        updatePresetRow(u);
    } else {
        key = insertPresetRow(id, type, instrument, designer, pack, variation, normalized, time, id.mode, false);
    }
    // The names need their rows before they can be linked.
    insertCharacteristicsFromList(id.characteristics);
    linkPresetToCharacteristics(id.characteristics, std::to_string(key), false);
    if (transaction)
        transaction->Commit();
    return key;
}

// Unlike AddPresetToDatabase, this only looks up pack, designer, type and characteristics, so
// their rows must be there beforehand. Returns the key, or -1 after an exception.
int64_t PresetStore::addPresetFromFile(const PresetDataId& id, const std::string& path, uint64_t time,
    bool ownTransaction, bool hide)
{
    // Declared outside the try block, so after an exception it lives until the method returns and
    // then ends uncommitted. In a caller's transaction, undoing the work is left to the caller.
    std::optional<Transaction> transaction;
    try {
        if (ownTransaction)
            transaction.emplace(db_);
        if (time == 0)
            time = FileTimeOrNow(path);
        const int64_t pack =
            selectKey("SELECT key_id FROM Packs WHERE name = ? AND factory = ?", {id.pack, int64_t(id.factory)});
        const int64_t designer = selectKey("SELECT key_id FROM Sound_Designers WHERE name = ?", {id.soundDesigner});
        const int64_t type = selectKey("SELECT key_id FROM Types WHERE name = ?", {id.type});
        const uint32_t instrument = static_cast<uint32_t>(id.instrumentId);
        const int64_t variation = getVariationKey(id.instrumentVariation, instrument, false);
        const int64_t key = insertPresetRow(id, type, instrument, designer, pack, variation, path, time, id.mode, hide);
        linkPresetToCharacteristics(id.characteristics, std::to_string(key), false);
        if (transaction)
            transaction->Commit();
        return key;
    } catch (const std::exception&) {
        CLog::Log("database", CLog::eError, "Error on addPresetFromFile ", id.ToString());
        return -1;
    }
}

// Refreshes the row of a known key from its file's data. Name and path are not set in the update,
// so they stay as stored. It opens no transaction, and exceptions are logged and not passed on, so
// the caller gets no sign of a failure.
void PresetStore::updatePresetFromFile(const PresetDataId& id, const std::string& key, uint64_t time, bool hide)
{
    try {
        RowUpdate u;
        u.key = key;
        u.soundDesignerKey =
            std::to_string(selectKey("SELECT key_id FROM Sound_Designers WHERE name = ?", {id.soundDesigner}));
        u.packKey = std::to_string(
            selectKey("SELECT key_id FROM Packs WHERE name = ? AND factory = ?", {id.pack, int64_t(id.factory)}));
        u.typeKey = std::to_string(selectKey("SELECT key_id FROM Types WHERE name = ?", {id.type}));
        u.variationKey =
            std::to_string(getVariationKey(id.instrumentVariation, static_cast<uint32_t>(id.instrumentId), false));
        u.favorite = id.favorite;
        u.comment = id.comment;
        u.time = time;
        u.mode = std::to_string(id.mode);
        u.updateComment = true;
        u.hide = hide;
        u.metadata = id.metadata;
        u.updateMetadata = true;
        updatePresetRow(u);
        linkPresetToCharacteristics(id.characteristics, key, false);
    } catch (const std::exception&) {
        CLog::Log("database", CLog::eError, "Error on updatePresetFromFile ", id.ToString());
    }
}

// Deletes names that no preset refers to any more. Run it after presets and their links have been
// written, or rows they are about to use would vanish.
void PresetStore::RemoveUnusedEntries(bool ownTransaction)
{
    std::optional<Transaction> transaction;
    if (ownTransaction)
        transaction.emplace(db_);
    // The pack named User stays even without presets.
    db_.execute("DELETE FROM Packs WHERE key_id NOT IN (SELECT DISTINCT pack FROM Preset_Id) AND name != 'User'");
    db_.execute("DELETE FROM Types WHERE key_id NOT IN (SELECT DISTINCT type FROM Preset_Id)");
    // SQLite compares table names without regard to case, so this is the Sound_Designers table.
    db_.execute("DELETE FROM Sound_designers WHERE key_id NOT IN (SELECT DISTINCT sound_designer FROM Preset_Id)");
    // Usage is judged by the link table here, since Preset_Id has no characteristic column.
    db_.execute("DELETE FROM Characteristics WHERE key_id NOT IN (SELECT DISTINCT characteristic_key FROM "
                "Preset_Characteristics)");
    if (transaction)
        transaction->Commit();
}

} // namespace JuceNorvakLib
} // namespace Norvak
