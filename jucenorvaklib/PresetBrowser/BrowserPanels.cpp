/*
 * Builds the SQL text and bound values of the browser's filter lists and keeps track of what is
 * selected in them. Identifiers cannot be bound in SQL, so table and column names are checked
 * against fixed lists before they enter the text, while selected names and filter values travel as
 * parameters. The selection clause narrows a preset query; the value query finds the names a list
 * can still offer under such a condition.
 */
#include "PresetBrowser/BrowserPanels.h"

#include <algorithm>

#include "Log.h"
#include "PresetBrowser/PresetStore.h"

namespace Norvak {
namespace JuceNorvakLib {

namespace {

bool KnownName(const std::string& name)
{
    return FilterListModel::IsSchemaColumn(name) || FilterListModel::IsSchemaTable(name);
}

} // namespace

bool FilterListModel::IsSchemaTable(const std::string& name)
{
    const auto& tables = TableNames();
    return std::find(tables.begin(), tables.end(), name) != tables.end();
}

bool FilterListModel::IsSchemaColumn(const std::string& name)
{
    static const std::set<std::string> columns = {"name", "factory", "pack", "type", "sound_designer",
        "instrument_variation_key_id", "instrument_id", "variation_idx", "category_id", "key_id", "idx",
        "instrument_key", "characteristic_key", "preset_key", "playlist_key"};
    return columns.count(name) != 0;
}

FilterListModel::FilterListModel(std::string title, Kind kind, std::string table, std::string keyColumn, bool sorted)
    : title_(std::move(title)), kind_(kind), table_(std::move(table)), keyColumn_(std::move(keyColumn)),
      sorted_(sorted)
{
    // One unknown name replaces both, so that table and key column still belong together.
    if (!KnownName(table_) || !KnownName(keyColumn_)) {
        CLog::Log("gui", CLog::eError, "Filter list ", title_, " names an unknown table or column: ", table_, ", ",
            keyColumn_);
        table_ = "Types";
        keyColumn_ = "type";
    }
}

void FilterListModel::SetFilter(const std::string& column, const std::string& value)
{
    // An empty column passes and removes the limit; an unknown one leaves the earlier filter in
    // place.
    if (!column.empty() && !KnownName(column)) {
        CLog::Log("gui", CLog::eError, "Filter list ", title_, " names an unknown filter column: ", column);
        return;
    }
    filterColumn_ = column;
    filterValue_ = value;
}

SqlFragment FilterListModel::GetSelectionClause(Database& db, std::string& joinText)
{
    if (selection_.empty())
        return {};
    // The added joins refer to Preset_Id as pi, so the query that takes joinText must use that
    // alias.
    if (kind_ == Kind::Characteristics) {
        joinText += " JOIN Preset_Characteristics pc0 ON pi.key_id = pc0.preset_key JOIN Characteristics c0 ON "
                    "pc0.characteristic_key = c0.key_id ";
        return {"c0.name IN ( " + Placeholders(selection_.size(), " , ") + " )",
            SqlParams(selection_.begin(), selection_.end())};
    }
    // Names are first resolved to key ids, because presets refer to the table by key. Keys 4 and 9
    // for column "pack" become "(pack=? OR pack=?)" with 4 and 9 bound in that order.
    std::string sql = "SELECT key_id FROM " + table_ + " WHERE name IN (" + Placeholders(selection_.size(), ",") + ")";
    SqlParams params(selection_.begin(), selection_.end());
    if (!filterColumn_.empty()) {
        sql += " AND " + filterColumn_ + " = ?";
        params.emplace_back(filterValue_);
    }
    std::vector<std::string> keys;
    db.execute(sql, params, StringListCallback, &keys);
    if (keys.empty())
        return {};
    SqlFragment clause{"(", {}};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        clause.text += (i == 0 ? "" : " OR ") + keyColumn_ + "=?";
        int64_t key = 0;
        // A key that is no number stays 0, so each placeholder still gets its value.
        try {
            key = std::stoll(keys[i]);
        } catch (...) {
        }
        clause.params.emplace_back(key);
    }
    clause.text += ")";
    return clause;
}

SqlFragment FilterListModel::GetValueListQuery(const std::string& joins, const SqlFragment& where,
    const std::string& alias, int currentInstrument)
{
    SqlFragment q;
    switch (kind_) {
    case Kind::Playlists:
        return {"SELECT Playlists.name FROM Playlists WHERE instrument_id = ? ORDER BY idx ASC",
            {int64_t(currentInstrument)}};
    case Kind::Characteristics:
        // The condition stays inside the subquery, so it picks presets, not characteristics: the
        // outer joins then list every characteristic those presets have, not just the selected
        // ones.
        q.text = "SELECT DISTINCT " + alias + ".name FROM (SELECT pi.Name AS pName, pi.key_id AS pKey FROM Preset_Id pi " +
            joins;
        AppendRaw(q, where);
        q.text += ") AS res JOIN Preset_Characteristics pc ON res.pKey = pc.preset_key JOIN Characteristics " + alias +
            " ON pc.characteristic_key = " + alias + ".key_id ORDER BY LOWER(" + alias + ".name) ASC";
        return q;
    default:
        break;
    }
    q.text = "SELECT DISTINCT " + alias + ".name FROM Preset_Id pi " + joins;
    AppendRaw(q, where);
    if (!filterColumn_.empty()) {
        // A non-empty condition must bring its own WHERE, as only AND is added here. The filter
        // value is bound last because its placeholder comes last.
        q.text += (where.text.empty() ? " WHERE " : " AND ") + alias + "." + filterColumn_ + " = ?";
        q.params.emplace_back(filterValue_);
    }
    if (kind_ == Kind::Packs)
        q.text += " ORDER BY " + alias + ".name == 'Factory' DESC, LOWER(" + alias + ".factory) DESC";
    else if (sorted_)
        q.text += " ORDER BY LOWER(" + alias + ".name) ASC";
    return q;
}

std::vector<int> FilterListModel::GetVisibleRows() const
{
    std::vector<int> rows;
    if (!shown_)
        return rows;
    for (std::size_t i = 0; i < items_.size(); ++i)
        rows.push_back(static_cast<int>(i));
    return rows;
}

void FilterListModel::ToggleHighlightedRow()
{
    // SetItems does not reset the highlight, so it can point past a shorter new list.
    if (highlighted_ < 0 || static_cast<std::size_t>(highlighted_) >= items_.size())
        return;
    const std::string& name = items_[static_cast<std::size_t>(highlighted_)];
    if (kind_ == Kind::Playlists) {
        // A playlist is a single choice kept by row; choosing it again gives -1, none. The other
        // kinds keep a set of names, where erase answers 0 for an absent name and it is then
        // inserted.
        selectedPlaylist_ = selectedPlaylist_ == highlighted_ ? -1 : highlighted_;
        return;
    }
    if (!selection_.erase(name))
        selection_.insert(name);
}

BrowseItemText FilterListModel::GetHighlightedText() const
{
    if (highlighted_ < 0 || static_cast<std::size_t>(highlighted_) >= items_.size())
        return {};
    const std::string& name = items_[static_cast<std::size_t>(highlighted_)];
    const bool on = kind_ == Kind::Playlists ? selectedPlaylist_ == highlighted_ : selection_.count(name) != 0;
    return {name, title_, on};
}

} // namespace JuceNorvakLib
} // namespace Norvak
