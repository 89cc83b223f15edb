// The preset database's tables and the operations on them that both the browser
// (user-interface thread) and the background update task use, each on its own
// connection: the schema and its version, the Status rows through which plug-in
// instances sharing "db.db3" coordinate, and the rows of one preset (its Preset_Id
// row, the key rows it refers to, its characteristic links and its metadata).
//
// Schema version 20 lives in "PRAGMA user_version". The CREATE TABLE IF NOT EXISTS
// texts run at every open, so a file that lacks a table gets it; a file of an older
// version has its tables dropped and created again in one transaction (the file
// itself, which other instances may hold open, stays).
//
// Status rows: "DBUpdate" is the refill lock ("1" held, "0" free; a "1" older than
// 120 s is stale) and "UpdateCounter" counts change batches.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Preset/PresetData.h"
#include "PresetBrowser/Database.h"

namespace Norvak {
namespace JuceNorvakLib {

constexpr int kSchemaVersion = 20;
constexpr int kStaleLockSeconds = 120;
constexpr int kUnresolvedVariationKey = 1;
constexpr int kNotFeaturedIndex = 10000;

extern const char* const kStatusUpdateLock; // "DBUpdate"
extern const char* const kStatusUpdateCounter; // "UpdateCounter"

// The twelve CREATE TABLE texts in creation order, and the tables' names.
const std::vector<std::string>& TableCreateTexts();
const std::vector<std::string>& TableNames();

// Shared SQL fragments of the queries.
extern const std::string kPresetListColumns;
extern const std::string kSelectDistinctPresetList;
extern const std::string kSelectPresetList;
extern const std::string kPresetListFrom;
extern const std::string kPresetListJoins;
extern const std::string kCharacteristicsByInstrument;
extern const std::string kCharacteristicsOfPreset;
extern const std::string kPresetRecordColumns;
extern const std::string kFromPresetId;
extern const std::string kPresetRecordJoins;
extern const std::string kPresetRecordQuery;

// The form in which preset paths are stored: canonical and absolute when the file
// exists, the text as given otherwise.
std::string normalizePresetPath(const std::string& path);

// Seconds since 1970-01-01 UTC.
using Clock = std::function<int64_t()>;
int64_t SystemSeconds();

class PresetStore {
public:
    explicit PresetStore(Database& database, Clock clock = SystemSeconds);

    Database& Db() { return db_; }

    // ---- schema

    // Version rule, tables, then the Instruments rows of the named instruments (display
    // or key names of the catalogue). Returns the instrument keys written.
    std::vector<std::string> OpenDatabase(const std::vector<std::string>& instrumentNames);
    void CreateTables();
    std::vector<std::string> FillInstrumentsTable(const std::vector<std::string>& instrumentNames);

    // ---- status rows

    int SetStatus(const std::string& name, const std::string& value);
    int GetStatus(const std::string& name, std::string& value, uint64_t& timestamp);
    // Reads the lock and writes `value` with the current time only when the row is
    // missing, "0" or stale, in one immediate transaction. `value` receives the
    // previous value and `timestamp` its time; `taken` says whether it was written.
    int AcquireUpdateLock(std::string& value, uint64_t& timestamp, bool& taken);
    void ReleaseUpdateLock();
    // Counts a change of the presets another instance's browser lists (its timer
    // watches the count). `before` and `after` (when given) get the count read and
    // the one written. False, with one error line, when the count could not be read
    // and written in one immediate transaction (the database busy past its
    // timeout, a transaction already open on this connection): then the other
    // instances are not told, and `before` and `after` are left as they were.
    bool IncrementUpdateCounter(std::string* before = nullptr, std::string* after = nullptr);
    int64_t Now() const { return clock_(); }

    std::string GetPackKey(const std::string& name);
    std::string GetTypeKey(const std::string& name);

    // ---- rows of one preset

    int64_t selectKey(const std::string& sql, const SqlParams& params);
    int64_t getOrCreatePackKey(const std::string& name, bool factory);
    int64_t getOrCreateSoundDesignerKey(const std::string& name);
    int64_t getOrCreateTypeKey(const std::string& name);
    void addInstrument(uint32_t id);
    // The Variations key of a variation; 1 for an index outside the instrument's list,
    // 0 when the row does not exist (yet). With `create` the row is made or renamed.
    int64_t getVariationKey(int32_t index, uint32_t instrument, bool create);
    void insertCharacteristicsFromList(const std::vector<std::string>& names);
    // Makes the preset's links exactly `names`; an unknown name leaves them as they were.
    void linkPresetToCharacteristics(const std::vector<std::string>& names, const std::string& presetKey,
        bool ownTransaction);
    void setPresetMetadata(const std::string& presetKey, const std::map<std::string, std::string>& metadata);
    void getPresetMetadata(const std::string& presetKey, std::map<std::string, std::string>& metadata);
    // Inserts the row of `path` or, when one exists, updates it keeping its key.
    int64_t insertPresetRow(const PresetDataId& id, int64_t type, uint32_t instrument, int64_t designer, int64_t pack,
        int64_t variation, const std::string& path, uint64_t time, int32_t mode, bool hide);
    struct RowUpdate {
        std::string key;
        std::string soundDesignerKey;
        bool favorite = false;
        std::string comment;
        uint64_t time = 0;
        std::string mode;
        std::string typeKey;
        std::string packKey;
        std::string variationKey;
        std::string name;
        std::string path;
        bool updateComment = false;
        bool hide = false;
        std::map<std::string, std::string> metadata;
        bool updateMetadata = false;
    };
    void updatePresetRow(const RowUpdate& update);

    // A whole preset: key rows created when missing; the row updated or inserted.
    int64_t AddPresetToDatabase(const PresetDataId& id, const std::string& path, uint64_t time, bool ownTransaction);
    // Keys only looked up (the update task inserted them in batches). -1 on failure.
    int64_t addPresetFromFile(const PresetDataId& id, const std::string& path, uint64_t time, bool ownTransaction,
        bool hide);
    void updatePresetFromFile(const PresetDataId& id, const std::string& key, uint64_t time, bool hide);

    // Deletes packs (but "User"), types, sound designers and characteristics that no
    // preset refers to.
    void RemoveUnusedEntries(bool ownTransaction);

    // The file's last write time, or now when it cannot be read.
    uint64_t FileTimeOrNow(const std::string& path);

private:
    Database& db_;
    Clock clock_;
};

} // namespace JuceNorvakLib
} // namespace Norvak
