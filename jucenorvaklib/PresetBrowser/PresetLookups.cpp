// The small questions about the database: names for choosers, presets of a pack or
// type, a preset's stored record or file, counts, and the sound-design filter.
#include <algorithm>
#include <cstdlib>

#include "Log.h"
#include "NumberText.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "PresetBrowser/PresetVocabulary.h"

namespace Norvak {
namespace JuceNorvakLib {

namespace {

// Maps one row of kPresetRecordQuery by position. Column 0, the row key, is left to the caller,
// and columns 1 to 12 follow the order of kPresetRecordColumns. Callers must check for 13 columns
// first, because v[12] is read unconditionally. Column 12 is a key into Variations, not an index;
// GetPresetDataId converts it. Characteristics and metadata are not filled here.
void ReadRecordRow(PresetDataId& id, char** v)
{
    // A NULL column becomes an empty string, since std::string cannot be built from a null
    // pointer.
    auto text = [&](int i) { return std::string(v[i] != nullptr ? v[i] : ""); };
    id.name = text(1);
    ParseLeadingNumber(text(2), id.instrumentId);
    id.instrumentVersion = text(3);
    id.soundDesigner = text(4);
    id.type = text(5);
    id.pack = text(6);
    id.favorite = text(7) == "1";
    id.factory = text(8) == "1";
    id.comment = text(9);
    ParseLeadingNumber(text(10), id.mode);
    int32_t time = 0;
    ParseLeadingNumber(text(11), time);
    id.timeLastSave = static_cast<uint64_t>(static_cast<int64_t>(time));
    ParseLeadingNumber(text(12), id.instrumentVariation);
}

// Builds the conditions on the pack, so the query it joins must name Packs as p. An empty pack
// name adds nothing.
SqlFragment PackAndFactory(const std::string& pack, int factoryScope)
{
    SqlFragment where;
    if (!pack.empty())
        AppendClause(where, {" p.name = ?", {pack}});
    // Scope 0 asks for factory packs and binds p.factory = 1; scope 1 asks for the others and
    // binds 0. Other values, such as the 2 that GetPresets passes, leave both kinds in.
    if (factoryScope == 0 || factoryScope == 1)
        AppendClause(where, {" p.factory = ?", {int64_t(factoryScope == 0 ? 1 : 0)}});
    return where;
}

// Appends the defaults the list does not hold yet. {Bass, Lead} with defaults {Lead, Pad} becomes
// {Bass, Lead, Pad}.
void AppendMissingDefaults(std::vector<std::string>& list, const std::vector<std::string>& defaults)
{
    // Only the entries present at the start are searched. The iterators are taken anew in each
    // round, because push_back may move the list's storage.
    const std::size_t found = list.size();
    for (const std::string& name : defaults)
        if (std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(found), name) ==
            list.begin() + static_cast<std::ptrdiff_t>(found))
            list.push_back(name);
}

} // namespace

// Lists the types that at least one matching preset uses; a type without presets drops out through
// the inner join. Instruments is joined only when one instrument is asked for.
void PresetBrowserController::GetTypeNames(std::vector<std::string>& out, int mode, const std::string& pack,
    int factoryScope, int instrument)
{
    SqlFragment where = PackAndFactory(pack, factoryScope);
    if (mode != kAnyMode)
        AppendClause(where, {"  pi.mode =?", {int64_t(mode)}});
    if (instrument != kAllInstruments)
        AppendClause(where, {" pi.instrument_key =?", {int64_t(instrument)}});
    mDatabase->execute("SELECT DISTINCT(t.name) FROM Types t INNER JOIN Preset_Id pi ON pi.type = t.key_id INNER JOIN "
                       "Packs p ON pi.pack = p.key_id " +
            std::string(instrument != kAllInstruments ? " INNER JOIN Instruments i ON i.key_id = pi.instrument_key "
                                                      : "") +
            where.text + " ORDER BY LOWER(t.name) ASC",
        where.params, StringListCallback, &out);
}

// Category 0 and kNoCategory both query without a restriction. They differ afterwards: 0 still
// gets the default names of CategoryTypeNames, kNoCategory gets none. A category outside 0 to
// kNoCategory is logged and leaves the list as it was.
void PresetBrowserController::GetTypeNamesOfCategory(std::vector<std::string>& out, int category)
{
    if (category < 0 || category > kNoCategory) {
        CLog::Log("database", CLog::eError, "GetTypeNamesOfCategory: no category ", category);
        return;
    }
    SqlFragment where;
    if (category != 0 && category != kNoCategory)
        where = {" WHERE i.category_id =?", {int64_t(category)}};
    const std::size_t before = out.size();
    mDatabase->execute("SELECT DISTINCT(t.name) FROM Types t  INNER JOIN Preset_Id pi ON pi.type = t.key_id  INNER "
                       "JOIN Instruments i ON i.key_id = pi.instrument_key " +
            where.text + " ORDER BY LOWER(t.name) ASC",
        where.params, StringListCallback, &out);
    (void)before;
    // The defaults go behind the sorted database names, so the list as a whole need not be
    // alphabetical.
    if (category != kNoCategory)
        AppendMissingDefaults(out, CategoryTypeNames(category));
}

void PresetBrowserController::GetCharacteristicsOfCategory(std::vector<std::string>& out, int category)
{
    if (category < 0 || category > kNoCategory) {
        CLog::Log("database", CLog::eError, "GetCharacteristicsOfCategory: no category ", category);
        return;
    }
    SqlFragment where;
    if (category != 0 && category != kNoCategory)
        where = {" WHERE i.category_id =?", {int64_t(category)}};
    where.params.emplace_back(std::string(kVintageFactoryName));
    // The placeholder in ORDER BY comes after the category's, so its value has to be the last
    // parameter. The comparison yields 1 for kVintageFactoryName and 0 otherwise; descending order
    // puts that name first and the rest follow alphabetically.
    mDatabase->execute(kCharacteristicsByInstrument + where.text + " ORDER BY c.name == ? DESC, LOWER(c.name) ASC",
        where.params, StringListCallback, &out);
    if (category != kNoCategory)
        AppendMissingDefaults(out, CategoryCharacteristicNames(category));
}

// Returns copies in display order, so the list stays valid when ApplySoundDesignFilter replaces
// mResultRows.
std::vector<PresetDataId> PresetBrowserController::GetResultPresetIds() const
{
    std::vector<PresetDataId> ids;
    ids.reserve(mResultRows.size());
    for (const ResultRow& row : mResultRows)
        ids.push_back(row.id);
    return ids;
}

// Empty names and scope 2 add no conditions, which leaves mode and instrument as the filters.
std::vector<PresetDataId> PresetBrowserController::GetPresets(int mode, int instrument)
{
    return GetPresetsOfType(mode, "", 2, "", instrument);
}

// Runs the same conditions twice, first to count and then to read, so that the list can be
// reserved in one go. The records come back without characteristics or metadata; GetPresetDataId
// fills those for a single preset.
std::vector<PresetDataId> PresetBrowserController::GetPresetsOfType(int mode, const std::string& pack,
    int factoryScope, const std::string& type, int instrument)
{
    SqlFragment where = PackAndFactory(pack, factoryScope);
    if (!type.empty())
        AppendClause(where, {"t.name = ? ", {type}});
    if (mode != kAnyMode)
        AppendClause(where, {"  pi.mode =?", {int64_t(mode)}});
    if (instrument != kAllInstruments)
        AppendClause(where, {" pi.instrument_key =?", {int64_t(instrument)}});
    uint64_t count = 0;
    mDatabase->execute("SELECT COUNT(pi.key_id) " + kFromPresetId + kPresetRecordJoins + where.text, where.params,
        CountCallback, &count);
    std::vector<PresetDataId> list;
    // The cap of 1048576 limits the reservation, not the result: further rows still make the list
    // grow.
    list.reserve(static_cast<std::size_t>(std::min<uint64_t>(count, 1u << 20)));
    mDatabase->forEachRow(kPresetRecordQuery + where.text + " ORDER BY LOWER(pi.name) ASC", where.params,
        [&](int n, char** v, char**) {
            if (n != 13)
                return;
            PresetDataId id;
            ReadRecordRow(id, v);
            list.push_back(std::move(id));
        });
    return list;
}

// The condition is given without the word WHERE, and an empty one matches all presets. If several
// rows match, each overwrites the one before, so conditions should identify one preset.
PresetDataId PresetBrowserController::GetPresetDataId(const SqlFragment& condition)
{
    PresetDataId id;
    std::string key;
    mDatabase->forEachRow(kPresetRecordQuery + (condition.text.empty() ? "" : " WHERE " + condition.text),
        condition.params, [&](int n, char** v, char**) {
            if (n != 13)
                return;
            ReadRecordRow(id, v);
            key = v[0] != nullptr ? v[0] : "";
        });
    id.instrumentVariation = GetVariationIndex(id.instrumentVariation);
    // The key stays empty when no row matched. The variation then goes back to 0, whatever the
    // lookup above gave.
    if (!key.empty()) {
        int64_t k = 0;
        ParseLeadingNumber(key, k);
        GetCharacteristicNamesOfPresets({k}, id.characteristics);
        mStore->getPresetMetadata(key, id.metadata);
    } else {
        id.instrumentVariation = 0;
    }
    return id;
}

PresetDataId PresetBrowserController::GetPresetDataIdByKey(int64_t key)
{
    return GetPresetDataId({"pi.key_id=?", {key}});
}

// Identifies the preset by name, instrument and pack name; id.factory takes no part. The stored
// path goes through InsidePresetsFolder before it is handed out.
std::string PresetBrowserController::GetPresetFilePath(const PresetDataId& id)
{
    std::string path;
    mDatabase->execute("SELECT file_path FROM Preset_Id pi INNER JOIN Packs p ON p.key_id = pi.pack WHERE pi.name=? "
                       "AND pi.instrument_key=? AND p.name=?",
        {id.name, int64_t(id.instrumentId), id.pack}, SingleValueCallback, &path);
    return InsidePresetsFolder(path);
}

// Asks for file_path because that column is NOT NULL, so a non-empty result shows that a row
// exists. The name counts in whatever pack or instrument it occurs.
bool PresetBrowserController::PresetNameExists(const std::string& name)
{
    std::string path;
    mDatabase->execute("SELECT file_path FROM Preset_Id WHERE name=?", {name}, SingleValueCallback, &path);
    return !path.empty();
}

bool PresetBrowserController::PackExists(const std::string& name)
{
    std::string found;
    mDatabase->execute("SELECT name FROM Packs WHERE name=?", {name}, SingleValueCallback, &found);
    return !found.empty();
}

std::string PresetBrowserController::GetFilePathByKey(const std::string& key)
{
    int64_t k = 0;
    if (!ParseLeadingNumber(key, k))
        return "";
    std::string path;
    mDatabase->execute("SELECT file_path FROM Preset_Id WHERE key_id = ?", {k}, SingleValueCallback, &path);
    return InsidePresetsFolder(path);
}

// Turns a Variations row key into the index within its instrument. The index starts at 0, the
// answer for a key without a row.
int PresetBrowserController::GetVariationIndex(int64_t variationKey)
{
    std::string text;
    mDatabase->execute("SELECT variation_idx FROM Variations WHERE key_id = ?", {variationKey}, SingleValueCallback,
        &text);
    int index = 0;
    ParseLeadingNumber(text, index);
    return index;
}

// A characteristic shared by several presets is listed once, because the link table is used only
// inside IN. The names come in no promised order.
void PresetBrowserController::GetCharacteristicNamesOfPresets(const std::vector<int64_t>& keys,
    std::vector<std::string>& names)
{
    if (keys.empty())
        return;
    mDatabase->execute("SELECT name FROM Characteristics WHERE key_id IN (SELECT Characteristic_key FROM "
                       "Preset_Characteristics WHERE preset_key IN (" +
            Placeholders(keys.size()) + ") )",
        SqlParams(keys.begin(), keys.end()), StringListCallback, &names);
}

uint64_t PresetBrowserController::CountPresets()
{
    uint64_t count = 0;
    if (mDatabase->execute("SELECT COUNT(key_id) FROM Preset_Id", CountCallback, &count) != 0)
        return 0;
    return count;
}

uint64_t PresetBrowserController::CountInstrumentPresets()
{
    const std::string clause = BuildInstrumentClause(mInstrumentKeys, false);
    // Without a clause the query would end in a bare WHERE, so no instrument condition counts as
    // no presets.
    if (clause.empty())
        return 0;
    uint64_t count = 0;
    if (mDatabase->execute(
            "SELECT COUNT(pi.key_id) FROM Preset_Id pi INNER JOIN Packs p ON p.key_id = pi.pack WHERE " + clause,
            CountCallback, &count) != 0)
        return 0;
    return count;
}

// Narrows the result list already in mResultRows by a parameter value read from each preset's
// file, so the list must be filled first. Unusable search text leaves the list unchanged.
void PresetBrowserController::ApplySoundDesignFilter()
{
    if (mBrowser == nullptr)
        return;
    const std::string text = mBrowser->GetSearchText();
    if (text.empty())
        return;
    const std::string prefix = "Sound Design Mode Specific Filtering " + text;
    CLog::Log("preset", CLog::eWarning, prefix);
    // The first delimiter splits the text. In "Cutoff > 0.5" it is at 7, which gives the name
    // "Cutoff" and the value "0.5" once trimmed.
    const std::size_t at = text.find_first_of("=<>");
    if (at == std::string::npos) {
        CLog::Log("preset", CLog::eError, prefix, ". Delimiters not found");
        return;
    }
    // Catches a delimiter at the very end. A value made of blanks passes here, is trimmed to
    // nothing and is left to the number parsing.
    if (at + 1 == text.size()) {
        CLog::Log("preset", CLog::eError, prefix, ". No value found");
        return;
    }
    auto trim = [](std::string s) {
        const std::size_t b = s.find_first_not_of(' ');
        const std::size_t e = s.find_last_not_of(' ');
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    const char op = text[at];
    const std::string display = trim(text.substr(0, at));
    const std::string valueText = trim(text.substr(at + 1));
    // Preset values are looked up by parameter name, so the typed display name is converted first.
    // Without an owner it is used as typed.
    const std::string name = mOwner != nullptr ? mOwner->GetParameterNameFromDisplayName(display) : display;
    if (name.empty()) {
        CLog::Log("preset", CLog::eError, prefix, ". Invalid param name conversion");
        return;
    }
    float x = 0;
    if (!ParseLeadingNumber(valueText, x)) {
        CLog::Log("preset", CLog::eError, prefix, ". Invalid param value ", valueText);
        return;
    }
    std::vector<ResultRow> kept;
    for (const ResultRow& row : mResultRows) {
        PresetData preset;
        // A row whose path or file cannot be used is dropped from the result, as is one whose
        // preset lacks the parameter.
        if (InsidePresetsFolder(row.path).empty() || !PresetData::ReadPresetFile(row.path, preset, false, true))
            continue;
        const auto it = preset.values.find(name);
        if (it == preset.values.end())
            continue;
        const float v = it->second;
        // Equality is exact float comparison, without tolerance.
        if ((op == '=' && v == x) || (op == '>' && v > x) || (op == '<' && v < x)) {
            CLog::Log("preset", CLog::eNotice, prefix, ". Added param ", name, " value ", v);
            kept.push_back(row);
        }
    }
    // Replaced only after the loop, which still iterates over the old rows.
    mResultRows = std::move(kept);
}

} // namespace JuceNorvakLib
} // namespace Norvak
