// The result list: the filter state turned into one query, the values each filter
// list still offers under the other filters, the playlist view and the re-query
// entry points.
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "Log.h"
#include "NumberText.h"
#include "Preset/InstrumentCatalogue.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "PresetBrowser/PresetVocabulary.h"
#include "Timing.h"

namespace Norvak {
namespace JuceNorvakLib {

namespace {

// The aliases t, sd, i and p are those of the joined tables in the preset list query. Code 0 and
// unlisted codes give an empty text, which SortTerm and BuildOrderBy pass on as "no sorting".
std::string SortExpression(int code)
{
    switch (code) {
    case 1: return "LOWER(pi.name)";
    case 2: return "LOWER(t.name)";
    case 3: return "LOWER(sd.name)";
    case 4: return "LOWER(i.name)";
    case 5: return "LOWER(p.name)";
    // Two keys in one expression: the direction that SortTerm adds lands on the name alone, so
    // featured_idx stays ascending either way.
    case 6: return "pi.featured_idx, LOWER(pi.name)";
    default: return "";
    }
}

std::string SortTerm(int code, bool descending)
{
    const std::string e = SortExpression(code);
    return e.empty() ? e : e + (descending ? " DESC " : " ASC ");
}

// A LIKE pattern that matches the text anywhere, with the text's own "%", "_" and
// "\" taken literally (ESCAPE '\').
std::string ContainsPattern(const std::string& text)
{
    // The text "50%_a" becomes "%50\%\_a%": the outer signs are wildcards, the inner ones are
    // plain characters.
    std::string pattern = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

// One row of the preset list queries (kSelectPresetList's 16 columns) as a result
// row; false for a row of another shape.
bool ReadResultRow(int columns, char** v, ResultRow& row)
{
    if (columns != 16)
        return false;
    // A NULL column is read as an empty text, because a string_view must not be built from a null
    // pointer.
    auto text = [&](int i) { return std::string_view(v[i] != nullptr ? v[i] : ""); };
    row.id.name = text(1);
    row.id.type = text(2);
    row.id.pack = text(3);
    row.id.soundDesigner = text(6);
    ParseLeadingNumber(text(4), row.key);
    row.path = text(5);
    ParseLeadingNumber(text(11), row.id.instrumentId);
    row.id.favorite = text(12) == "1";
    row.id.factory = text(13) == "1";
    ParseLeadingNumber(text(14), row.id.mode);
    // A preset counts as featured when column 15 is present, parses as a number and differs from
    // the sentinel kNotFeaturedIndex.
    int64_t featured = 0;
    row.featured = v[15] != nullptr && ParseLeadingNumber(text(15), featured) && featured != kNotFeaturedIndex;
    return true;
}

// Appends the rows of a preset list query, each moved into its place.
void FillResultRows(Database& database, const std::string& query, const SqlParams& params, std::vector<ResultRow>& rows)
{
    // Each row is read into a local first, so one that ReadResultRow rejects leaves no half-filled
    // entry in the list.
    database.forEachRow(query, params, [&rows](int columns, char** v, char**) {
        ResultRow row;
        if (ReadResultRow(columns, v, row))
            rows.push_back(std::move(row));
    });
}

} // namespace

// Turns two column codes into an ORDER BY text. The second column counts only when the first gives
// a term: (1, false, 5, true) gives " ORDER BY LOWER(pi.name) ASC , LOWER(p.name) DESC ", while
// first code 0 gives an empty text whatever the second is.
std::string PresetBrowserController::BuildOrderBy(int column, bool descending, int secondColumn,
    bool secondDescending)
{
    const std::string first = SortTerm(column, descending);
    if (first.empty())
        return "";
    const std::string second = SortTerm(secondColumn, secondDescending);
    return second.empty() ? " ORDER BY " + first : " ORDER BY " + first + ", " + second;
}

// Covers the five lists that SetPanels registers. The playlists panel is set separately, so
// RefreshResultList tests it on its own.
bool PresetBrowserController::AllPanels() const
{
    return mPacksPanel != nullptr && mTypesPanel != nullptr && mCharacteristicsPanel != nullptr &&
        mVariationPanel != nullptr && mSynthVariationPanel != nullptr;
}

// Null pointers are accepted here; filterPresetList and ClearFilters test each panel before they
// use it.
void PresetBrowserController::SetPanels(FilterListModel* packs, FilterListModel* types,
    FilterListModel* characteristics, FilterListModel* variations, FilterListModel* synthVariations)
{
    mPacksPanel = packs;
    mTypesPanel = types;
    mCharacteristicsPanel = characteristics;
    mVariationPanel = variations;
    mSynthVariationPanel = synthVariations;
}

void PresetBrowserController::SetPlaylistsPanel(FilterListModel* panel)
{
    // The check comes before the assignment, so a failed call keeps the panel that was set
    // earlier.
    if (panel == nullptr)
        throw std::runtime_error("Failed to load mandatory playlists filter");
    mPlaylistsPanel = panel;
    panel->SetNameLengthLimit(21);
}

// Keeps the instrument keys that belong to the current category; category 0 keeps them all. When
// no key fits, the fragment's text is empty and so carries no instrument condition.
SqlFragment PresetBrowserController::InstrumentClause() const
{
    std::vector<std::string> keys;
    for (const std::string& key : mInstrumentKeys) {
        unsigned k = 0;
        ParseLeadingNumber(key, k);
        if (mCategory == 0 || GetInstrumentCategory(k) == mCategory)
            keys.push_back(key);
    }
    return {BuildInstrumentClause(keys, false), {}};
}

// Collects the filter state as separate fragments, so that a caller can combine them differently
// for each list. The stream receives the characteristics, scope, favorites and base filter
// conditions; the other conditions go to their own outputs. With valueListsOnly the panels'
// selections are not read: types and search are emptied, while packs, variation and joinText stay
// as the caller passed them.
void PresetBrowserController::BuildFilterClauses(const std::string& searchText, bool favoritesOnly, int scope,
    SqlFragment& stream, SqlFragment& packs, SqlFragment& types, SqlFragment& instrument, SqlFragment& variation,
    SqlFragment& search, std::string& joinText, bool valueListsOnly)
{
    search = {};
    SqlFragment characteristics;
    if (!valueListsOnly) {
        // Each panel gets the same joinText, so it is complete only after the last of these calls,
        // and the caller must build its joins afterwards.
        if (mCharacteristicsPanel != nullptr)
            characteristics = mCharacteristicsPanel->GetSelectionClause(*mDatabase, joinText);
        if (mPacksPanel != nullptr)
            packs = mPacksPanel->GetSelectionClause(*mDatabase, joinText);
        if (mTypesPanel != nullptr)
            types = mTypesPanel->GetSelectionClause(*mDatabase, joinText);
        if (VariationPanel() != nullptr)
            variation = VariationPanel()->GetSelectionClause(*mDatabase, joinText);
    } else {
        types = {};
    }
    instrument = InstrumentClause();
    AppendClause(stream, characteristics);
    // Scope 0 leaves out instrument 1 and scope 1 keeps nothing else; another value, such as the 2
    // passed by InitResultList and ClearFilters, adds no condition.
    if (scope == 0)
        AppendClause(stream, {"(instrument_key!='1')", {}});
    else if (scope == 1)
        AppendClause(stream, {"(instrument_key='1')", {}});
    if (favoritesOnly)
        AppendClause(stream, {"(favorite='1')", {}});
    // The pattern is bound as a parameter rather than written into the SQL, so quotes in the typed
    // text need no treatment. LOWER on both sides makes the match ignore case.
    if (!searchText.empty())
        search = {" LOWER(pi.name) LIKE LOWER(?) ESCAPE '\\' ", {ContainsPattern(searchText)}};
    AppendClause(stream, {GetBaseFilter(), {}});
}

// Runs the full filter: it stores the arguments, builds the conditions, replaces the result rows
// and then asks which values each filter list can still offer. The lists for variations, types and
// packs leave out their own selection, so that the user can switch to another value of the same
// list.
void PresetBrowserController::filterPresetList(const std::string& searchText, bool favoritesOnly,
    int instrumentScope, int sortColumn, bool sortDescending, int secondSortColumn, bool secondSortDescending)
{
    // Saved first, so that ReapplyFilters can repeat this call later. The final -1 drops the
    // playlist index that ShowPlaylist stored.
    mFilterQuery = {searchText, favoritesOnly, instrumentScope, sortColumn, sortDescending, secondSortColumn,
        secondSortDescending, -1};
    CTiming timing("Time to filterPresetList");
    SqlFragment main, packs, types, instrument, variation, search;
    std::string joinText;
    // The base filter and the instrument condition apply also while no browser panel
    // has registered its lists (hardware stepping, the preset manager).
    BuildFilterClauses(searchText, favoritesOnly, instrumentScope, main, packs, types, instrument, variation, search,
        joinText, false);
    const std::string order = BuildOrderBy(sortColumn, sortDescending, secondSortColumn, secondSortDescending);
    // These copies must be taken before main receives its grouping and the remaining clauses; each
    // then gets just the conditions that its own list needs.
    SqlFragment variationStream = main, typesStream = main, packsStream = main, categoryStream = main;
    ClearResultRows();
    // A preset joined to several characteristics gives several rows. Grouping by key and comparing
    // the count with the number selected keeps the presets that match them all: with two selected,
    // a preset that gives one row is dropped. The clauses added next follow the HAVING text.
    if (mCharacteristicsPanel != nullptr && mCharacteristicsPanel->SelectedCount() > 0)
        main.text += " GROUP BY pi.key_id  HAVING COUNT(pi.key_id) = " +
            std::to_string(mCharacteristicsPanel->SelectedCount()) + " ";
    for (const SqlFragment* clause : {&packs, &types, &instrument, &variation, &search})
        AppendClause(main, *clause);
    const std::string joins = kPresetListJoins + joinText;
    // Unlike the three lists below, this one is queried with main, so its own selection and the
    // grouping take part.
    if (mCharacteristicsPanel != nullptr) {
        std::vector<std::string> values;
        const SqlFragment q = mCharacteristicsPanel->GetValueListQuery(joins, main, "c", mCurrentInstrument);
        mDatabase->execute(q.text, q.params, StringListCallback, &values);
        mCharacteristicsPanel->SetAvailableValues(values);
    }
    // The log shows the query with its placeholders; bound values such as the search pattern are
    // held in main.params.
    const std::string query = kPresetListFrom + joins + main.text + order;
    CLog::Log("database", CLog::eDebug, "[Filter Query] ", query);
    // The first fill of a new list takes its room at once: the rows are large, and
    // growing by steps moves every row several times.
    if (mResultRows.capacity() == 0)
        mResultRows.reserve(CountInstrumentPresets() + 5);
    FillResultRows(*mDatabase, query, main.params, mResultRows);

    if (FilterListModel* panel = VariationPanel()) {
        for (const SqlFragment* clause : {&packs, &types, &instrument, &search})
            AppendClause(variationStream, *clause);
        std::vector<std::string> values;
        const SqlFragment q = panel->GetValueListQuery(joins, variationStream, "v", mCurrentInstrument);
        mDatabase->execute(q.text, q.params, StringListCallback, &values);
        panel->SetAvailableValues(values);
        // The category buttons leave out the type, instrument and variation conditions.
        // InstrumentClause depends on the chosen category, so including it would turn off the
        // buttons of the other categories.
        if (mBrowser != nullptr) {
            AppendClause(categoryStream, packs);
            AppendClause(categoryStream, search);
            std::vector<std::string> ids;
            mDatabase->execute("SELECT DISTINCT v.instrument_id FROM Preset_Id pi " + joins + categoryStream.text,
                categoryStream.params, StringListCallback, &ids);
            std::vector<bool> enabled(kCategoryCount, false);
            for (const std::string& id : ids) {
                int64_t n = -1;
                ParseLeadingNumber(id, n);
                // An id outside 0..kInstrumentCount-1 is counted as category 0 and is not passed
                // to GetInstrumentCategory. The range test on the next line guards the vector
                // index.
                const int category = n >= 0 && n < kInstrumentCount ? GetInstrumentCategory(unsigned(n)) : 0;
                if (category >= 0 && category < kCategoryCount)
                    enabled[static_cast<std::size_t>(category)] = true;
            }
            mBrowser->SetCategoryButtonsEnabled(enabled);
        }
    }
    // Handled as a pair: if either panel is missing, neither list is updated. Each one is limited
    // by the other's selection but not by its own.
    if (mTypesPanel != nullptr && mPacksPanel != nullptr) {
        for (const SqlFragment* clause : {&packs, &instrument, &variation, &search})
            AppendClause(typesStream, *clause);
        for (const SqlFragment* clause : {&types, &instrument, &variation, &search})
            AppendClause(packsStream, *clause);
        std::vector<std::string> typeValues, packValues;
        const SqlFragment tq = mTypesPanel->GetValueListQuery(joins, typesStream, "t", mCurrentInstrument);
        const SqlFragment pq = mPacksPanel->GetValueListQuery(joins, packsStream, "p", mCurrentInstrument);
        mDatabase->execute(tq.text, tq.params, StringListCallback, &typeValues);
        mDatabase->execute(pq.text, pq.params, StringListCallback, &packValues);
        mPacksPanel->SetAvailableValues(packValues);
        mTypesPanel->SetAvailableValues(typeValues);
    }
    // Comes last, once the rows and the lists have been filled anew.
    if (mSoundDesignMode)
        ApplySoundDesignFilter();
}

// Repeats the last filter call. It works on a copy because filterPresetList takes the search text
// by reference and overwrites mFilterQuery while it still uses that text.
void PresetBrowserController::ReapplyFilters()
{
    const SFilterQuery q = mFilterQuery;
    filterPresetList(q.searchText, q.favoritesOnly, q.instrumentScope, q.sortColumn, q.sortDescending,
        q.secondSortColumn, q.secondSortDescending);
}

// Replaces the panel's items themselves, whereas filterPresetList passes its values to
// SetAvailableValues.
void PresetBrowserController::FillFilterPanel(FilterListModel* panel, const SqlFragment& query)
{
    std::vector<std::string> items;
    mDatabase->execute(query.text, query.params, StringListCallback, &items);
    panel->SetItems(items);
}

// Rebuilds the items of all six lists from the base filter and the instruments, without regard to
// what is selected, and then runs the current view again. The lists are skipped until every panel
// is registered; the view is refreshed in either case.
void PresetBrowserController::RefreshResultList()
{
    if (AllPanels() && mPlaylistsPanel != nullptr) {
        SqlFragment base, packs, types, instrument, variation, search;
        std::string joinText;
        // With no search text, no favorites, scope 2 and valueListsOnly set, base holds just the
        // base filter. The packs, types, variation and search fragments stay empty, and so does
        // joinText.
        BuildFilterClauses("", false, 2, base, packs, types, instrument, variation, search, joinText, true);
        const std::string joins = kPresetListJoins + joinText;
        SqlFragment withInstrument = base;
        AppendClause(withInstrument, instrument);
        FillFilterPanel(mTypesPanel, mTypesPanel->GetValueListQuery(joins, withInstrument, "t", mCurrentInstrument));
        FillFilterPanel(mCharacteristicsPanel,
            mCharacteristicsPanel->GetValueListQuery(joins, withInstrument, "c", mCurrentInstrument));
        FillFilterPanel(mVariationPanel,
            mVariationPanel->GetValueListQuery(joins, withInstrument, "v", mCurrentInstrument));
        FillFilterPanel(mSynthVariationPanel,
            mSynthVariationPanel->GetValueListQuery(joins, withInstrument, "v", mCurrentInstrument));
        SqlFragment third = base;
        // For instrument 1 the packs and playlists are listed without the instrument condition;
        // for other instruments they are limited like the lists above.
        if (mCurrentInstrument != 1)
            AppendClause(third, instrument);
        FillFilterPanel(mPacksPanel, mPacksPanel->GetValueListQuery(joins, third, "p", mCurrentInstrument));
        FillFilterPanel(mPlaylistsPanel,
            mPlaylistsPanel->GetValueListQuery(joins, third, "Playlists", mCurrentInstrument));
        UpdateFilterPanelsVisibility();
    }
    // The playlist index must still be the one ShowPlaylist stored, because filterPresetList
    // resets it to -1.
    if (mPlaylistMode)
        ShowPlaylist(mFilterQuery.playlistIndex);
    else
        ReapplyFilters();
}

// Shows a playlist's presets in the playlist's own order; search text, selections and sort columns
// have no effect. Only the playlist index of the stored state changes, so a later ReapplyFilters
// still finds the previous filter settings.
void PresetBrowserController::ShowPlaylist(int playlistIndex)
{
    mFilterQuery.playlistIndex = playlistIndex;
    ClearResultRows();
    // The parameters fill the two placeholders in order, index and then instrument. Because of the
    // outer joins, an entry whose preset is gone still gives a row, with NULL in that preset's
    // columns.
    FillResultRows(*mDatabase, kSelectPresetList + " FROM Preset_Playlists ppl LEFT OUTER JOIN Preset_id pi ON pi.key_id = ppl.preset_key LEFT OUTER JOIN "
                                                   "Types t ON t.key_id = pi.type LEFT OUTER JOIN Instruments i ON i.key_id = pi.instrument_key LEFT OUTER "
                                                   "JOIN Packs p ON p.key_id = pi.pack LEFT OUTER JOIN Sound_Designers sd ON sd.key_id = pi.sound_designer "
                                                   " INNER JOIN Playlists pl ON pl.key_id = ppl.playlist_key WHERE pl.idx = ? and pl.instrument_id = ? "
                                                   "ORDER BY ppl.idx ASC",
        {int64_t(playlistIndex), int64_t(mCurrentInstrument)}, mResultRows);
    if (mPlaylistsPanel != nullptr)
        mPlaylistsPanel->SelectPlaylist(playlistIndex);
    if (mBrowser != nullptr)
        mBrowser->UpdateView(false, true);
}

void PresetBrowserController::InitResultList()
{
    // Room is taken before the first query, so the reserve in filterPresetList finds a non-zero
    // capacity and is skipped. The first list has no search text and is sorted by preset name,
    // ascending.
    mResultRows.reserve(CountInstrumentPresets() + 5);
    filterPresetList("", false, 2, 1, false, 0, false);
}

// Drops the selections, the category, the favorites flag and the scope, but keeps the search text
// and sorting it is given. The panels and mCategory must be cleared before the final call, which
// reads them to build its conditions.
void PresetBrowserController::ClearFilters(const std::string& searchText, int sortColumn, bool sortDescending,
    int secondSortColumn, bool secondSortDescending)
{
    for (FilterListModel* panel :
        {mPacksPanel, mTypesPanel, mCharacteristicsPanel, mPlaylistsPanel, mVariationPanel, mSynthVariationPanel})
        if (panel != nullptr) {
            panel->ClearSelection();
            if (panel == mPlaylistsPanel)
                panel->SelectPlaylist(-1);
        }
    mCategory = 0;
    if (mBrowser != nullptr)
        mBrowser->EmitCategory(0);
    filterPresetList(searchText, false, 2, sortColumn, sortDescending, secondSortColumn, secondSortDescending);
}

// Lets the browser reset its own panels first; if it reports true, nothing more is done here.
// Otherwise all filters and the search text are cleared, while the sort order of the last query is
// kept.
void PresetBrowserController::ResetFilters()
{
    if (mBrowser != nullptr && mBrowser->ResetPanelFilters())
        return;
    if (mBrowser != nullptr)
        mBrowser->ClearSearchText();
    const SFilterQuery q = mFilterQuery;
    ClearFilters("", q.sortColumn, q.sortDescending, q.secondSortColumn, q.secondSortDescending);
    if (mBrowser != nullptr)
        mBrowser->UpdateView(false, true);
}

// Instrument 1 is arranged by category: category 2 shows types, characteristics and variations,
// category 1 swaps the variation list for the synth one, and category 0 hides all four. This
// branch returns without touching the category bar.
void PresetBrowserController::UpdateFilterPanelsVisibility()
{
    auto show = [](FilterListModel* panel, bool on) {
        if (panel != nullptr)
            panel->SetShown(on);
    };
    if (mCurrentInstrument == 1) {
        show(mTypesPanel, mCategory != 0);
        show(mCharacteristicsPanel, mCategory != 0);
        show(mVariationPanel, mCategory == 2 || mCategory == 3);
        show(mSynthVariationPanel, mCategory == 1);
        return;
    }
    // Other instruments show the variation list and the category bar together. An instrument
    // without an entry in the table, or with showInBrowser false such as 26, hides both.
    const auto entry = InstrumentVariations().find(mCurrentInstrument);
    const bool flag = entry != InstrumentVariations().end() && entry->second.showInBrowser;
    show(mVariationPanel, flag);
    show(mSynthVariationPanel, false);
    if (mBrowser != nullptr)
        mBrowser->SetCategoryBarShown(flag);
}

} // namespace JuceNorvakLib
} // namespace Norvak
