/*
 * Loads the selected presets' database rows into one set of merged fields, and writes edited
 * fields back to each preset's file and row. LoadSelection comes first: it fills the selected keys
 * that the characteristic and field writes below work on. Characteristic changes go to the
 * database links first, and ApplyFields can then copy them from there into the files. The
 * controller's updatePreset, also defined here, handles one preset: it checks everything, writes
 * the file, and updates the row last. A refusal on the way thus leaves that preset's file and row
 * as they were.
 */
#include "PresetBrowser/PresetInfoEditModel.h"

#include <algorithm>
#include <set>

#include <boost/filesystem.hpp>

#include "Log.h"
#include "NumberText.h"
#include "PathTools.h"
#include "Preset/InstrumentCatalogue.h"
#include "Preset/PresetLog.h"

namespace Norvak {
namespace JuceNorvakLib {

namespace fs = boost::filesystem;

namespace {

const char* const kCharacteristicKeysQuery = "SELECT key_id, name FROM Characteristics";
// LoadSelection reads these eleven columns by position, so their order must match its field table.
// The text ends inside an open bracket; the caller adds the placeholders and the closing one.
// Because the joins are inner, a preset without a matching type, instrument, designer or pack row
// yields nothing and does not become part of the selection.
const char* const kPresetInfoQuery =
    "SELECT pi.key_id AS pID, pi.comment, pi.name AS pName,  pack AS pack_id, i.name AS iName, sd.name AS sdName, "
    "pi.type AS type_id, t.name AS tName, p.name AS pkName, pi.favorite AS pFav, pi.file_path AS pPath FROM Preset_Id "
    "pi INNER JOIN Types t ON t.key_id = pi.type INNER JOIN Instruments i ON i.key_id = pi.instrument_key INNER JOIN "
    "Sound_Designers sd ON sd.key_id = pi.sound_designer INNER JOIN Packs p ON p.key_id = pi.pack WHERE pi.key_id IN (";
// Unlike the query above, this one stops before the bracket, so the caller adds both brackets.
const char* const kCharacteristicsOfPresetsQuery = "SELECT DISTINCT c.name FROM Characteristics c INNER JOIN "
                                                   "Preset_Characteristics pc ON pc.characteristic_key = c.key_id "
                                                   "WHERE pc.preset_key IN ";

// Gives one integer parameter per key, in the same order, so the count matches a placeholder list
// made from keys.size().
SqlParams KeyParams(const std::vector<std::string>& keys)
{
    SqlParams params;
    for (const std::string& k : keys) {
        int64_t n = 0;
        ParseLeadingNumber(k, n);
        params.emplace_back(n);
    }
    return params;
}

} // namespace

PresetInfoEditModel::PresetInfoEditModel(PresetBrowserController& controller) : controller_(controller)
{
    LoadCharacteristicKeys();
}

void PresetInfoEditModel::LoadCharacteristicKeys()
{
    // Columns are recognised by name, so their order in the query does not matter. A row with a
    // null or empty name or key is skipped, and a repeated name takes the later key. The map is
    // not cleared first: a second call adds or overwrites entries but removes none.
    controller_.GetDatabase().forEachRow(kCharacteristicKeysQuery, {}, [&](int n, char** v, char** names) {
        if (n != 2)
            return;
        std::string name, key;
        for (int i = 0; i < 2; ++i) {
            const std::string column = names[i] != nullptr ? names[i] : "";
            const std::string value = v[i] != nullptr ? v[i] : "";
            if (column == "name")
                name = value;
            else if (column == "key_id")
                key = value;
        }
        if (!name.empty() && !key.empty())
            characteristicKeys_[name] = key;
    });
}

void PresetInfoEditModel::ClearFields()
{
    // The merged bits must be reset together with the fields. A bit left set would make the next
    // first value count as a disagreement with the emptied field.
    fields_ = PresetInfoFields{};
    merged_.reset();
}

void PresetInfoEditModel::MergeField(int index, const std::string& value)
{
    // A field already marked mixed stays so, whatever follows. For example, the values "A", "A",
    // "B", "A" are taken, matched, cleared with the mixed mark, and then ignored; without this
    // test the last one would be compared with the emptied text.
    if (index < 0 || index >= PresetInfoFields::kFieldCount || fields_.mixed[static_cast<std::size_t>(index)])
        return;
    const auto bit = static_cast<std::size_t>(index);
    std::string& field = fields_.texts[index];
    // The bit tells "nothing merged yet" from "an empty value was merged". Testing the text for
    // emptiness instead would let "" followed by "A" show "A", though the presets disagree.
    if (!merged_[bit]) {
        merged_.set(bit);
        field = value;
    } else if (field != value) {
        field.clear();
        fields_.mixed.set(bit);
    }
}

void PresetInfoEditModel::LoadSelection(const std::vector<int>& rows)
{
    const auto& results = controller_.GetResultRows();
    // With no rows or no results the fields loaded earlier stay as they are. When rows are given
    // but none is in range, the fields have already been cleared and remain empty.
    if (rows.empty() || results.empty())
        return;
    ClearFields();
    std::vector<std::string> keys;
    for (int row : rows)
        if (row >= 0 && static_cast<std::size_t>(row) < results.size())
            keys.push_back(std::to_string(results[static_cast<std::size_t>(row)].key));
    if (keys.empty())
        return;
    // Entry i - 1 names the field for column i of kPresetInfoQuery; column 0 is the key and is
    // collected separately. Adding or moving a column means changing this table, the query, the
    // count 11 and the loop bound together.
    static const int order[] = {PresetInfoFields::kComment, PresetInfoFields::kName, PresetInfoFields::kPackKey,
        PresetInfoFields::kInstrument, PresetInfoFields::kSoundDesigner, PresetInfoFields::kTypeKey,
        PresetInfoFields::kTypeName, PresetInfoFields::kPackName, PresetInfoFields::kFavorite, PresetInfoFields::kPath};
    const SqlParams params = KeyParams(keys);
    controller_.GetDatabase().forEachRow(std::string(kPresetInfoQuery) + Placeholders(keys.size()) + ")", params,
        [&](int n, char** v, char**) {
            if (n != 11)
                return;
            // Keys are collected from the rows the database returns, so their order is the
            // database's and not that of `rows`, and a row index given twice adds its preset once.
            fields_.selectedKeys.emplace_back(v[0] != nullptr ? v[0] : "");
            for (int i = 1; i <= 10; ++i)
                MergeField(order[i - 1], v[i] != nullptr ? v[i] : "");
        });
    std::vector<std::string> factory;
    controller_.GetDatabase().execute(
        "SELECT factory FROM Packs WHERE key_id IN ( SELECT DISTINCT pack FROM Preset_Id WHERE key_id IN (" +
            Placeholders(keys.size()) + "))",
        params, StringListCallback, &factory);
    // One factory pack among the selected presets' packs is enough to set the flag.
    fields_.factory = std::find(factory.begin(), factory.end(), "1") != factory.end();
}

void PresetInfoEditModel::GetCharacteristicsOfSelection(std::vector<std::string>& out, int index)
{
    std::vector<std::string> keys = fields_.selectedKeys;
    // A valid index narrows the query to that one selected preset. A negative or too large index
    // leaves the whole selection, and a name shared by several presets then comes out once. The
    // index counts within selectedKeys, not within the result rows.
    if (index >= 0 && static_cast<std::size_t>(index) < keys.size())
        keys = {keys[static_cast<std::size_t>(index)]};
    if (keys.empty())
        return;
    controller_.GetDatabase().execute(std::string(kCharacteristicsOfPresetsQuery) + "(" +
            Placeholders(keys.size()) + ") ORDER BY c.name ASC",
        KeyParams(keys), StringListCallback, &out);
}

bool PresetInfoEditModel::ApplyCharacteristics(const std::vector<std::string>& names,
    const std::vector<TouchedCharacteristic>& touched)
{
    PresetStore& store = controller_.Store();
    // The names are entered before the loop so that they exist in the database when the presets
    // are linked to them.
    store.insertCharacteristicsFromList(names);
    const auto& keys = fields_.selectedKeys;
    bool changed = false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::vector<std::string> current;
        GetCharacteristicsOfSelection(current, static_cast<int>(i));
        std::set<std::string> next;
        if (keys.size() == 1) {
            next.insert(names.begin(), names.end());
        } else {
            for (const std::string& name : current) {
                // An untouched name stays, and a touched one stays only if switched on. For
                // example, a preset with Bright and Warm, with Warm touched off and Dark touched
                // on, ends with Bright and Dark: this loop keeps Bright and the next adds Dark.
                const auto t = std::find_if(touched.begin(), touched.end(),
                    [&](const TouchedCharacteristic& c) { return c.name == name; });
                if (t == touched.end() || t->on)
                    next.insert(name);
            }
            for (const TouchedCharacteristic& t : touched)
                if (t.on)
                    next.insert(t.name);
            store.insertCharacteristicsFromList(std::vector<std::string>(next.begin(), next.end()));
        }
        store.linkPresetToCharacteristics(std::vector<std::string>(next.begin(), next.end()), keys[i], true);
        std::vector<std::string> after;
        GetCharacteristicsOfSelection(after, static_cast<int>(i));
        // Both lists come from the same query sorted by name, so comparing them in order compares
        // their contents. Reading the links again reports what the database really holds, not what
        // was asked for.
        changed |= after != current;
    }
    return changed;
}

void PresetInfoEditModel::ApplyFields(const PresetInfoFields& editedFields, bool characteristicsFromDatabase)
{
    // Copies: an update tells the panels, which may load this model again (and the
    // edited fields may be the panel's own) while the presets are still written.
    const PresetInfoFields edited = editedFields;
    const auto keys = fields_.selectedKeys;
    // With several presets, an empty comment may only mean that they disagree, and writing it
    // would erase each one's own text. With a single preset, an empty comment is a real edit and
    // is written.
    const bool comment = keys.size() == 1 || !edited.texts[PresetInfoFields::kComment].empty();
    for (const std::string& key : keys)
        controller_.updatePreset(edited, key, comment, characteristicsFromDatabase);
    // Runs after the whole loop, when no preset still waiting to be written can need an old entry.
    // A preset that updatePreset refused does not stop the others or these steps.
    controller_.RemoveUnusedEntries(true);
    controller_.RefreshResultList();
    if (!controller_.IsUpdateRunning())
        controller_.SavePlaylistFile();
}

void PresetInfoEditModel::AddComboEntry(IInfoComboBox& box, const std::string& table)
{
    const std::string text = box.GetText();
    // Text equal to the selected item is an existing entry, so there is nothing to add.
    if (text.empty() || text == box.GetSelectedItem())
        return;
    Database& db = controller_.GetDatabase();
    if (table == "Packs")
        db.execute("INSERT INTO Packs (name, factory) SELECT ?,? WHERE NOT EXISTS(SELECT name from Packs WHERE name = ?)",
            {text, int64_t(controller_.IsSoundDesignMode() ? 1 : 0), text});
    else if (table == "Types")
        controller_.Store().getOrCreateTypeKey(text);
    else
        return;
    const auto items = box.ReloadItems();
    // If the reloaded list lacks the typed name, the text is put back so that the box still shows
    // what was typed.
    if (std::find(items.begin(), items.end(), text) == items.end())
        box.SetText(text);
}

// ---- the controller's write of edited information

namespace {

// The database keeps a text up to its first NUL byte: a field shown from it and
// left as it was keeps the file's whole text (`own`); an edited one replaces it.
void KeepUnlessEdited(const std::string& field, std::string& own)
{
    // A stored text "ab", NUL, "cd" is shown as "ab". If the field still says "ab", the full text
    // survives; if it says "abc", it replaces everything. Without a NUL, find returns npos and the
    // whole text is compared.
    if (field != own.substr(0, own.find('\0')))
        own = field;
}

} // namespace

// Returns false as soon as a check, the read or the write fails. True means the row update was
// reached, even if removing the former file failed, which is only logged.
bool PresetBrowserController::updatePreset(const PresetInfoFields& fields, const std::string& key, bool updateComment,
    bool characteristicsFromDatabase)
{
    int64_t k = 0;
    ParseLeadingNumber(key, k);
    std::vector<std::string> stored;
    mDatabase->execute("SELECT file_path, sound_designer FROM Preset_Id WHERE key_id = ?", {k}, StringListCallback,
        &stored);
    // One matching row delivers two values, the path and the designer key; an unknown key delivers
    // none.
    if (stored.size() != 2) {
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetBrowserController::updatePreset", "Preset not found in DB. key_id=",
            key);
        return false;
    }
    if (!IsUnderPresetsRoot(stored[0])) {
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetBrowserController::updatePreset",
            "Preset path not exiting. key_id=", key);
        return false;
    }
    boost::system::error_code ec;
    std::string path = fs::canonical(stored[0], ec).string();
    const std::string& soundDesigner = fields.texts[PresetInfoFields::kSoundDesigner];
    // An empty designer field, as a mixed one is, keeps the key already in the row. Any other name
    // is looked up or created at this point, before the later checks can refuse the update.
    const std::string designerKey =
        soundDesigner.empty() ? stored[1] : std::to_string(mStore->getOrCreateSoundDesignerKey(soundDesigner));
    std::vector<std::string> characteristics;
    mDatabase->execute(kCharacteristicsOfPreset + "?", {k}, StringListCallback, &characteristics);
    PresetData preset;
    if (!PresetData::ReadPresetFile(path, preset, true, false))
        return false;
    if (mSoundDesignMode)
        preset.id.factory = true;
    // Must be settled before the file is moved: once the former path is gone, it can no longer be
    // resolved for the comparison.
    const bool isCurrent = !mSelectedPath.empty() && path == fs::canonical(mSelectedPath, ec).string();

    const std::string& name = fields.texts[PresetInfoFields::kName];
    // An empty name, as several differently named presets show, keeps the file's own. A given name
    // becomes a file name, so it is checked before use.
    if (!name.empty()) {
        if (!IsUsablePresetFileName(name)) {
            NORVAK_PRESET_LOG_AT(CLog::eError, "PresetBrowserController::updatePreset", "Refused preset name ", name, " key_id=", key);
            return false;
        }
        preset.id.name = name;
    }
    if (!soundDesigner.empty())
        KeepUnlessEdited(soundDesigner, preset.id.soundDesigner);
    if (!fields.texts[PresetInfoFields::kTypeName].empty())
        KeepUnlessEdited(fields.texts[PresetInfoFields::kTypeName], preset.id.type);
    const std::string& pack = fields.texts[PresetInfoFields::kPackName];
    bool packChanged = false;
    if (!pack.empty()) {
        if (!IsUsablePresetFileName(pack)) {
            NORVAK_PRESET_LOG_AT(CLog::eError, "PresetBrowserController::updatePreset", "Refused pack name ", pack, " key_id=", key);
            return false;
        }
        // Compared with the pack in the file, not the one in the row, and before the assignment
        // below overwrites it. The result decides whether the preset moves to another folder.
        packChanged = pack != preset.id.pack;
        preset.id.pack = pack;
    }
    if (characteristicsFromDatabase) {
        // A name the database holds stands for every one of the file's own names that
        // it holds up to a NUL byte (each once); one the file has not is new.
        std::vector<std::string> kept;
        // If the database holds "Warm" and the file has two names that read "Warm" up to a NUL
        // byte, both are kept in full. A file name that the database no longer lists is dropped,
        // and the result follows the database's order.
        for (const std::string& name : characteristics) {
            bool own = false;
            for (const std::string& n : preset.id.characteristics)
                if (n.substr(0, n.find('\0')) == name) {
                    own = true;
                    if (std::find(kept.begin(), kept.end(), n) == kept.end())
                        kept.push_back(n);
                }
            if (!own && std::find(kept.begin(), kept.end(), name) == kept.end())
                kept.push_back(name);
        }
        preset.id.characteristics = kept;
    }
    const uint64_t now = static_cast<uint64_t>(mStore->Now());
    preset.id.timeLastSave = now;
    if (updateComment)
        KeepUnlessEdited(fields.texts[PresetInfoFields::kComment], preset.id.comment);

    // The preset's own path is canonical: so is the root it is compared with and
    // a new pack's folder is built on (the presets folder may be a link).
    const fs::path root = fs::canonical(GetDatabaseFolder(), ec);
    // Without a pack change the file stays in its folder: "Bass" renamed to "Lead" becomes a
    // sibling named "Lead". The preset's name is used as the file name as it stands, so a file
    // named differently from its preset is moved even if no name was edited.
    fs::path target = fs::path(path).parent_path() / preset.id.name;
    if (packChanged)
        target = root / GetInstrumentDisplayName(static_cast<unsigned>(preset.id.instrumentId)) /
            (preset.id.factory ? "Factory" : "User") / pack / preset.id.name;
    const std::string newPath = target.lexically_normal().string();
    // For a root of /a/presets, a target of /a/other/x becomes ../other/x and is refused because
    // its first part is "..". The error code tested next is still the one from resolving the root,
    // since the path steps in between do not touch it.
    const fs::path relative = fs::path(newPath).lexically_relative(root);
    if (ec || relative.empty() || *relative.begin() == "..") {
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetBrowserController::updatePreset", "The preset would leave the presets folder: ", newPath);
        return false;
    }
    // Never over another preset's file.
    if (newPath != path && fs::exists(newPath, ec)) {
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetBrowserController::updatePreset", "A preset already exists at ", newPath, "; key_id=", key,
            " left unchanged");
        return false;
    }
    // A fresh file renamed over the target: a failure leaves everything as it was.
    if (!PresetData::WritePresetFile(newPath, preset)) {
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetBrowserController::updatePreset", "Cannot write ", newPath, "; key_id=", key, " left unchanged");
        return false;
    }
    // The former file goes only after the new one has been written, so a failed write cannot lose
    // the preset. When the path is unchanged, the write has already replaced the file and nothing
    // may be removed.
    if (newPath != path) {
        fs::remove(path, ec);
        if (ec)
            NORVAK_PRESET_LOG_AT(CLog::eError, "PresetBrowserController::updatePreset", "Cannot remove the former file ", path, " : ", ec.message());
    }
    const std::string finalPath = fs::canonical(newPath, ec).string();
    // If the edited preset is the current one, the controller's copy and path must follow the
    // file, or they would still point to the former name. Both row numbers are set to -1, leaving
    // the path to identify the preset.
    if (isCurrent && preset.id.instrumentId != 0 && !finalPath.empty()) {
        mCurrentPreset = preset.id;
        mSelectedPath = finalPath;
        mSelectedRow = -1;
        mPendingRow = -1;
        if (mBrowser != nullptr)
            mBrowser->ShowCurrentPreset(preset.id, mCurrentInstrument);
    }
    const std::time_t written = fs::last_write_time(finalPath, ec);
    PresetStore::RowUpdate u;
    u.key = key;
    u.soundDesignerKey = designerKey;
    u.favorite = fields.texts[PresetInfoFields::kFavorite] == "1";
    u.comment = fields.texts[PresetInfoFields::kComment];
    // The row takes the file's own modification time, read after the write. If that cannot be
    // read, the time stamped into the preset above is used.
    u.time = ec ? now : static_cast<uint64_t>(written);
    u.mode = std::to_string(preset.id.mode);
    u.typeKey = fields.texts[PresetInfoFields::kTypeKey];
    u.packKey = fields.texts[PresetInfoFields::kPackKey];
    u.variationKey = fields.variationKey;
    u.name = name;
    u.path = finalPath;
    u.updateComment = updateComment;
    mStore->updatePresetRow(u);
    return true;
}

} // namespace JuceNorvakLib
} // namespace Norvak
