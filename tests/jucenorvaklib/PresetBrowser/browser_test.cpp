// The browser controller over an indexed 30-preset tree: result-list queries and
// filter values, playlists, selection and stepping, favourites, deletion and the
// preset information editing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>

#include "Preset/InstrumentCatalogue.h"
#include "PresetBrowser/PresetInfoEditModel.h"
#include "tests/jucenorvaklib/PresetBrowser/FilterPanels.h"
#include "tests/jucenorvaklib/PresetBrowser/PresetBrowserFixture.h"
#include "tests/support/LogCapture.h"

using namespace Norvak::JuceNorvakLib;
using Norvak::test::PresetTree;
using Norvak::test::Single;

namespace fs = std::filesystem;

namespace {

// Runs a browser controller over a temporary tree of generated presets and compares result rows,
// database and files with what the generator wrote. The usual path is to change a list, row or
// file, run filterPresetList or another controller call, and read back through GetResultRows,
// plain SQL or the preset file. Result rows are a snapshot, so a direct change of the database
// shows after the next query. File paths are stored in canonical form, and SQL lookups by path
// need that form. Browser bundles tree, controller and filter lists, while FakeBrowser and
// FakeButton play the panel and its buttons.
struct Browser : Norvak::test::FilterPanels {
    PresetTree tree;
    // Built from the tree above it, so the member order matters: the tree comes first and goes
    // last. The filter lists are in the base class and outlive both, as they should, since
    // AttachTo gives the controller their addresses.
    std::unique_ptr<PresetBrowserController> c = tree.Indexed();

    // Separate from construction, so that a test can also query a controller that has no lists.
    void Attach() { AttachTo(*c); }
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (const ResultRow& r : c->GetResultRows())
            names.push_back(r.id.name);
        return names;
    }
    // The generated presets of this product matching a predicate.
    int Expected(const std::function<bool(const Norvak::PresetGen::GeneratedPreset&, int)>& keep)
    {
        // Counts the presets of instrument 28, the key the list query filters by. The predicate
        // also gets the position in the tree, because the generator derives values such as the
        // characteristics and the volume from it.
        int n = 0;
        for (std::size_t i = 0; i < tree.tree.presets.size(); ++i)
            n += tree.tree.presets[i].instrument == 28 && keep(tree.tree.presets[i], static_cast<int>(i));
        return n;
    }
};

} // namespace

TEST(PresetBrowserQuery, WithoutPanelsTheBaseFilterAndInstrumentStillApply)
{
    Browser b;
    std::vector<std::string> statements;
    // The observer refers to a local vector that is destroyed before the controller, so it is
    // taken out again right after the query.
    b.c->GetDatabase().SetStatementObserver([&](const std::string& sql, const SqlParams&) { statements.push_back(sql); });
    // The arguments are the search text, favourites only, the scope, and then the four sort
    // arguments of BuildOrderBy. Here 1, false, 0, false sorts by name, ascending, with no second
    // column.
    b.c->filterPresetList("", false, 2, 1, false, 0, false);
    const std::string expected = kPresetListFrom + kPresetListJoins +
        " WHERE (pi.hide_in_browser = 0) AND ((pi.instrument_key='28')) ORDER BY LOWER(pi.name) ASC ";
    EXPECT_NE(std::find(statements.begin(), statements.end(), expected), statements.end());
    b.c->GetDatabase().SetStatementObserver({});
    // The instrument condition keeps 27 of the 30 presets in the tree.
    EXPECT_EQ(b.c->GetResultRows().size(), 27u);
    auto names = b.Names();
    // The query sorts by LOWER(name), so the check has to compare in lower case too; a plain
    // comparison would put capitals first. The lambda takes copies because it changes both
    // strings.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](std::string x, std::string y) {
        std::transform(x.begin(), x.end(), x.begin(), ::tolower);
        std::transform(y.begin(), y.end(), y.begin(), ::tolower);
        return x < y;
    }));
    // A hidden preset is never listed.
    b.c->GetDatabase().execute("UPDATE Preset_Id SET hide_in_browser = 1 WHERE name = ?", {names[0]});
    // The update above touches the table alone; the rows held by the controller change when the
    // query runs again.
    b.c->filterPresetList("", false, 2, 1, false, 0, false);
    EXPECT_EQ(b.c->GetResultRows().size(), 26u);
}

TEST(PresetBrowserQuery, SearchTextIsLiteral)
{
    Browser b;
    struct Case {
        std::string search;
        std::function<bool(const Norvak::PresetGen::GeneratedPreset&, int)> keep;
    };
    // Rebuilds the expected match outside SQL: a substring test that ignores case. "PRESET 0001"
    // fits a name such as "Preset 00010" but not "Preset 00001", where the 1 comes one place
    // later.
    auto contains = [](const std::string& needle) {
        return [needle](const Norvak::PresetGen::GeneratedPreset& p, int) {
            std::string n = p.name, s = needle;
            std::transform(n.begin(), n.end(), n.begin(), ::tolower);
            std::transform(s.begin(), s.end(), s.begin(), ::tolower);
            return n.find(s) != std::string::npos;
        };
    };
    // In a LIKE pattern "_" and "%" are wildcards and would bring back presets whose names lack
    // the character. The quote in "o'b" would end an SQL string literal if it were pasted into the
    // statement.
    for (const std::string& search : {"_", "%", "o'b", "PRESET 0001", "\\", "preset"}) {
        b.c->filterPresetList(search, false, 2, 1, false, 0, false);
        EXPECT_EQ(static_cast<int>(b.c->GetResultRows().size()), b.Expected(contains(search))) << search;
    }
}

TEST(PresetBrowserQuery, PanelSelectionsCombineAndOfferTheRemainingValues)
{
    Browser b;
    b.Attach();
    EXPECT_EQ(b.types.Items(), (std::vector<std::string>{"Experimental", "Processed", "Standard"}));
    EXPECT_FALSE(b.packs.Items().empty());

    // Two characteristics: a preset needs both.
    b.characteristics.Select("Ambient");
    b.characteristics.Select("Dark");
    b.c->filterPresetList("", false, 2, 1, false, 0, false);
    // The generator gives preset i the characteristics i % 7 and (i + 3) % 7, counted here with 0
    // for "Ambient" and 2 for "Dark". Such a pair is 3 apart modulo 7, so no preset has both and
    // the expected count is 0. A query that accepted either one would return rows, for example for
    // i = 0 with the pair 0 and 3.
    const int both = b.Expected([](const auto&, int i) {
        std::set<int> c = {i % 7, (i + 3) % 7};
        return c.count(0) && c.count(2);
    });
    EXPECT_EQ(static_cast<int>(b.c->GetResultRows().size()), both);
    // Other lists count presets with either characteristic.
    EXPECT_EQ(b.types.Available().size(), 3u);
    // Selections stay in the lists between queries, so this one has to go or it would narrow the
    // pack query as well.
    b.characteristics.ClearSelection();

    // Two packs: either.
    b.packs.Select("Gen Factory 1");
    // Values within the pack list widen the result, unlike the characteristics, where a second
    // selection narrows it. A preset has one pack, so requiring both would find nothing.
    b.packs.Select("Gen User 2");
    b.c->filterPresetList("", false, 2, 1, false, 0, false);
    EXPECT_EQ(static_cast<int>(b.c->GetResultRows().size()),
        b.Expected([](const auto& p, int) { return p.pack == "Gen Factory 1" || p.pack == "Gen User 2"; }));
    // The packs list still offers every pack (its own selection does not narrow it).
    EXPECT_GE(b.packs.Available().size(), 7u);
    // Cleared so that the favourites query below depends on the favourite flag and not on the two
    // packs.
    b.packs.ClearSelection();

    // Favourites with scope 0.
    b.c->GetDatabase().execute("UPDATE Preset_Id SET favorite = 1 WHERE name = 'Preset 00001'");
    b.c->filterPresetList("", true, 0, 1, false, 0, false);
    // Stops here on a wrong count, because the next line reads the first row.
    ASSERT_EQ(b.c->GetResultRows().size(), 1u);
    EXPECT_TRUE(b.c->GetResultRows()[0].id.favorite);
}

TEST(PresetBrowserQuery, OrderByRules)
{
    struct Case {
        int column;
        bool descending;
        int second;
        bool secondDescending;
        const char* text;
    };
    // A second column of 0 adds nothing, and a first column of 0 or 7 gives no ORDER BY even when
    // the second is valid. For column 6 the direction applies to the name alone, so featured
    // presets keep their place in a descending list.
    for (const Case& c : {Case{1, false, 0, false, " ORDER BY LOWER(pi.name) ASC "},
             Case{2, false, 1, true, " ORDER BY LOWER(t.name) ASC , LOWER(pi.name) DESC "},
             Case{0, false, 2, false, ""}, Case{7, false, 1, false, ""},
             Case{6, true, 0, false, " ORDER BY pi.featured_idx, LOWER(pi.name) DESC "}})
        EXPECT_EQ(PresetBrowserController::BuildOrderBy(c.column, c.descending, c.second, c.secondDescending), c.text);
}

TEST(PresetBrowserQuery, RowsCarryTheirIdentityAndFeaturedFlag)
{
    Browser b;
    // Sort column 6 puts the featured presets first, so the flag has to be set on rows 0 to 4 and
    // clear on row 5.
    b.c->filterPresetList("", false, 2, 6, false, 0, false);
    const auto& rows = b.c->GetResultRows();
    ASSERT_GE(rows.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(rows[static_cast<std::size_t>(i)].featured) << i;
    EXPECT_FALSE(rows[5].featured);
    EXPECT_EQ(rows[0].id.instrumentId, 28);
    // The generator's path may run through a link, while the row holds the canonical path, so the
    // two are compared in canonical form.
    EXPECT_EQ(rows[0].path, b.tree.Canonical(b.tree.tree.presets[0].path));
}

TEST(PresetBrowserLookups, NamesCountsAndRecords)
{
    Browser b;
    std::vector<std::string> types;
    b.c->GetTypeNamesOfCategory(types, 2);
    EXPECT_EQ(types, (std::vector<std::string>{"Experimental", "Processed", "Standard"}));
    // Emptied before the next call so that the count below covers the names of that call alone.
    types.clear();
    b.c->GetTypeNamesOfCategory(types, 1);
    EXPECT_EQ(types.size(), DefaultTypeNames().size()); // no synth in the tree: the defaults
    types.clear();
    b.c->GetTypeNamesOfCategory(types, 9); // refused, nothing thrown
    // The vector was cleared before the refused category, so being empty shows that nothing was
    // added.
    EXPECT_TRUE(types.empty());
    std::vector<std::string> characteristics;
    b.c->GetCharacteristicsOfCategory(characteristics, 1);
    ASSERT_FALSE(characteristics.empty());
    EXPECT_EQ(characteristics.front(), "Vintage Factory");

    EXPECT_TRUE(b.c->PresetNameExists("O'Brien 5"));
    EXPECT_TRUE(b.c->PackExists("Gen User 0"));
    // The whole text has to be taken as a pack name. Pasted into the statement, its OR part would
    // make the condition true for every row and the pack would seem to exist.
    EXPECT_FALSE(b.c->PackExists("Gen User 0' OR '1'='1"));
    const auto presets = b.c->GetPresetsOfType(2, "Gen User 0", 1, "", 29);
    ASSERT_FALSE(presets.empty());
    EXPECT_FALSE(presets[0].factory);
    const std::string path = b.c->GetPresetFilePath(presets[0]);
    EXPECT_FALSE(path.empty());
    // Goes round in a circle: identity to path, path to key, and key back to an identity that must
    // have the same name. Single returns text, so the key is converted to a number before it is
    // used.
    const std::string key = Single(b.c->GetDatabase(), "SELECT key_id FROM Preset_Id WHERE file_path = ?", {path});
    const PresetDataId id = b.c->GetPresetDataIdByKey(std::stoll(key));
    EXPECT_EQ(id.name, presets[0].name);
    EXPECT_EQ(id.characteristics.size(), 2u);
    // -1 would mean that no variation was found for the preset.
    EXPECT_NE(id.instrumentVariation, -1);

    // Clean-up keeps the pack User and drops a type without presets.
    b.c->GetDatabase().execute("INSERT INTO Packs (name, factory) VALUES ('User', 0)");
    // Creates a type no preset refers to. The pack "User" has no presets either, so the clean-up
    // has to tell the two cases apart.
    b.c->Store().getOrCreateTypeKey("Orphan");
    b.c->RemoveUnusedEntries(true);
    EXPECT_TRUE(b.c->PackExists("User"));
    // GetTypeKey answers an unknown type with an empty text.
    EXPECT_EQ(b.c->Store().GetTypeKey("Orphan"), "");
}

TEST(PresetBrowserPlaylists, CreateFillMoveAndDelete)
{
    Browser b;
    auto& c = *b.c;
    // The tree comes with a playlist file of its own, so the test first empties what was read from
    // it.
    c.DeleteAllPlaylists();
    EXPECT_EQ(c.GetNextPlaylistIndex(), 0);
    // An empty name and a negative position are both refused, which leaves the list of playlists
    // empty.
    c.SetPlaylist("", 0);
    c.SetPlaylist("Negative", -1);
    EXPECT_TRUE(c.GetPlaylists().empty());

    c.SetPlaylist("It's mine", 5);
    // A new playlist gets its 128 entries at once, with preset_key -1 for an empty one. Filling
    // and clearing later change these rows and do not add or remove any.
    EXPECT_EQ(Single(c.GetDatabase(), "SELECT COUNT(*) FROM Preset_Playlists WHERE preset_key = -1"), "128");
    c.SetPlaylist("Renamed", 5);
    ASSERT_EQ(c.GetPlaylists().size(), 1u);
    EXPECT_EQ(c.GetPlaylists()[0].first, "Renamed");
    // The next index is one past the highest used, not the first gap: positions 0 to 4 are free,
    // yet the answer is 6.
    EXPECT_EQ(c.GetNextPlaylistIndex(), 6);
    EXPECT_EQ(c.GetNextPlaylistEntryIndex(5), 0);
    // Position 4 holds no playlist, so there is no entry to offer.
    EXPECT_EQ(c.GetNextPlaylistEntryIndex(4), -1);

    // A relative form of the path finds the stored canonical one.
    const std::string p0 = b.tree.tree.presets[0].path;
    const std::string relative = fs::relative(p0).string();
    c.SetPlaylistEntry(relative, 5, 0);
    c.SetPlaylistEntry(b.tree.tree.presets[1].path, 5, 2);
    // Entries 0 and 2 are filled, so the next one is 3; the gap at 1 is not offered. Clearing
    // entry 2 below brings the answer down to 1.
    EXPECT_EQ(c.GetNextPlaylistEntryIndex(5), 3);
    c.SetPlaylistEntry(b.tree.tree.presets[1].path, 5, 128); // refused
    c.SetPlaylistEntry(b.tree.tree.presets[1].path, 5, -1);
    // Entry positions run from 0 to 127. The refused 128 and -1 must not have added a row.
    EXPECT_EQ(Single(c.GetDatabase(), "SELECT COUNT(*) FROM Preset_Playlists"), "128");
    c.SetPlaylistEntry("", 5, 2); // clears
    EXPECT_EQ(c.GetNextPlaylistEntryIndex(5), 1);
    c.SetPlaylistEntry(b.tree.tree.presets[1].path, 5, 127);
    // Entry 127 is the last, so nothing follows it, although most entries are still empty.
    EXPECT_EQ(c.GetNextPlaylistEntryIndex(5), -1);
    // The preset went in under a relative path and is looked up by the canonical one. The pair's
    // first value is the playlist's position.
    const auto ofPreset = c.GetPlaylistsOfPreset(b.tree.Canonical(p0));
    ASSERT_EQ(ofPreset.size(), 1u);
    EXPECT_EQ(ofPreset[0].first, 5);

    // Moves: only the playlist at the previous position, only to a free position.
    c.SetPlaylist("Renamed", 7);
    // Two playlists are now called "Renamed", so the name alone does not say which one moves; the
    // previous position decides. Position 7 is taken and 128 is out of range, so the move to 6
    // alone succeeds.
    EXPECT_FALSE(c.SetPlaylistIndex("Renamed", 5, 7));
    EXPECT_FALSE(c.SetPlaylistIndex("Renamed", 5, 128));
    EXPECT_TRUE(c.SetPlaylistIndex("Renamed", 5, 6));
    const auto moved = c.GetPlaylists();
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0].second, 6);
    EXPECT_EQ(moved[1].second, 7);
    // With the highest position used there is no next index, even though lower positions are free.
    c.SetPlaylist("Last", 127);
    EXPECT_EQ(c.GetNextPlaylistIndex(), -1);

    // The file follows every change and reads back.
    const std::string file = Norvak::test::ReadWholeFile(b.tree.playlistFile);
    EXPECT_NE(file.find("name=\"Last\""), std::string::npos);
    std::vector<SPlaylistInfo> parsed;
    // Starts as true, so that the false expected below can come from the parser alone.
    bool malformed = true;
    EXPECT_TRUE(c.ParsePlaylistFile(parsed, malformed));
    EXPECT_FALSE(malformed);
    // The playlists at 6, 7 and 127.
    EXPECT_EQ(parsed.size(), 3u);

    c.DeletePlaylist(7);
    EXPECT_EQ(c.GetPlaylists().size(), 2u);
    // Deleting a playlist takes its entries with it: two playlists of 128 entries remain.
    EXPECT_EQ(Single(c.GetDatabase(), "SELECT COUNT(*) FROM Preset_Playlists"), "256");

    // The playlist view lists entries in order, empty ones as empty rows.
    b.c->ShowPlaylist(6);
    ASSERT_EQ(b.c->GetResultRows().size(), 128u);
    // This playlist was filled at position 5 and then moved to 6, so finding the preset here shows
    // that the entries moved along.
    EXPECT_EQ(b.c->GetResultRows()[0].id.name, b.tree.tree.presets[0].name);
    EXPECT_TRUE(b.c->GetResultRows()[1].path.empty());
    // No playlist is at 99; the view has to come out empty and not keep the rows of the one
    // before.
    b.c->ShowPlaylist(99);
    EXPECT_TRUE(b.c->GetResultRows().empty());
}

TEST(PresetBrowserBrowsing, StepSelectAndDelayedLoad)
{
    Browser b;
    auto& c = *b.c;
    c.filterPresetList("", false, 2, 1, false, 0, false);
    const int count = static_cast<int>(c.GetResultRows().size());
    // With no row selected the first step lands on row 0. Stepping back from there gives -1, since
    // the Select functions stop at the ends while StepPreset wraps round.
    EXPECT_EQ(c.SelectNextResultRow(), 0);
    EXPECT_EQ(c.GetSelectedRow(), 0);
    EXPECT_EQ(c.SelectPreviousResultRow(), -1);
    EXPECT_EQ(c.StepPreset(-1), c.GetResultRows().back().id.name); // wraps back
    // StepPreset moves a pending row and leaves the selected one alone. The next step counts from
    // the pending row, so +1 from the last row arrives at row 0.
    EXPECT_EQ(c.GetPendingRow(), count - 1);
    EXPECT_EQ(c.StepPreset(1), c.GetResultRows()[0].id.name); // and forward
    EXPECT_EQ(c.StepPreset(0), c.GetResultRows()[0].id.name);

    // Three steps from pending row 0 lead to row 3, and a single load follows for all of them once
    // the timer fires.
    for (int i = 0; i < 3; ++i)
        c.BrowsePreset(1);
    EXPECT_EQ(c.getTimerInterval(1), PresetBrowserController::kBrowseLoadDelayMs);
    EXPECT_EQ(c.GetSelectedRow(), 0); // nothing loads before the timer
    // Called by hand, so the test does not wait for the delay. Afterwards the interval is 0, which
    // JUCE reports for a stopped timer.
    c.timerCallback(1);
    EXPECT_EQ(c.GetSelectedRow(), 3);
    EXPECT_EQ(c.GetCurrentPreset().name, c.GetResultRows()[3].id.name);
    EXPECT_EQ(c.getTimerInterval(1), 0);

    c.SelectResultRow(count); // outside: nothing
    EXPECT_EQ(c.GetSelectedRow(), 3);
    c.SelectResultRow(count - 1);
    // On the last row there is nothing to move to and the step does not wrap.
    EXPECT_EQ(c.SelectNextResultRow(), -1);
}

TEST(PresetBrowserBrowsing, FavouritesWriteFilesThenRows)
{
    Browser b;
    auto& c = *b.c;
    Database& db = c.GetDatabase();
    const auto& user = b.tree.tree.presets[0]; // i = 0: user preset
    const auto& factory = b.tree.tree.presets[1];
    ASSERT_FALSE(user.factory);
    ASSERT_TRUE(factory.factory);
    // Keys are looked up while the rows still have their original paths; the file_path column
    // holds the canonical form.
    const std::string userKey = Single(db, "SELECT key_id FROM Preset_Id WHERE file_path = ?", {b.tree.Canonical(user.path)});
    const std::string factoryKey =
        Single(db, "SELECT key_id FROM Preset_Id WHERE file_path = ?", {b.tree.Canonical(factory.path)});
    // A row pointing outside the presets folder: its file is not touched, the others go on.
    const std::string outside = b.tree.dir.Write("outside", Norvak::test::ReadWholeFile(user.path));
    // Single returns the key as text, so it is converted in order to be bound as an integer.
    db.execute("UPDATE Preset_Id SET file_path = ? WHERE key_id = ?",
        {outside, int64_t(std::stoll(Single(db, "SELECT key_id FROM Preset_Id WHERE name = 'Preset 00002'")))});
    const std::string outsideKey = Single(db, "SELECT key_id FROM Preset_Id WHERE file_path = ?", {outside});
    const std::string before = Norvak::test::ReadWholeFile(outside);

    // The outside row comes first in the list, so a loop that gave up on it would leave the other
    // two unmarked.
    c.SetFavorite({outsideKey, factoryKey, userKey}, true);
    PresetDataId id;
    ASSERT_TRUE(PresetData::ReadPresetIdFromFile(user.path, id));
    EXPECT_TRUE(id.favorite);
    EXPECT_TRUE(fs::exists(PresetData::GetFactoryModifiedFilePath(factory.path)));
    // Two rows, not three: the refused file leaves its database row unmarked too. The factory
    // preset's flag goes with a separate modified file, which the check above looks for, while the
    // user preset's flag is in the file itself.
    EXPECT_EQ(Single(db, "SELECT COUNT(*) FROM Preset_Id WHERE favorite = 1"), "2");
    EXPECT_EQ(Norvak::test::ReadWholeFile(outside), before);

    // Deleting the outside row refuses to remove the file and keeps the row.
    EXPECT_FALSE(c.DeletePreset(outsideKey, outside));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(Single(db, "SELECT COUNT(*) FROM Preset_Id WHERE key_id = ?", {int64_t(std::stoll(outsideKey))}), "1");

    // A regular deletion empties playlist entries, removes links, row and file.
    c.SetPlaylistEntry(user.path, 0, 10);
    EXPECT_TRUE(c.DeletePreset(userKey, user.path));
    EXPECT_FALSE(fs::exists(user.path));
    // The playlist entry and the characteristic links refer to the preset by key, so leftovers
    // would point to a row that is gone.
    EXPECT_EQ(Single(db, "SELECT COUNT(*) FROM Preset_Playlists WHERE preset_key = ?", {int64_t(std::stoll(userKey))}),
        "0");
    EXPECT_EQ(
        Single(db, "SELECT COUNT(*) FROM Preset_Characteristics WHERE preset_key = ?", {int64_t(std::stoll(userKey))}),
        "0");
}

// Rows whose file lies outside the presets folder (a preset archive stored under
// another name, a FIFO) are neither selected nor handed out: a click or a hardware
// step loads nothing from them, and the file outside is not rewritten. A FIFO never
// blocks a read.
TEST(PresetBrowserBrowsing, RowsOutsideThePresetsFolderAreNeitherReadNorWritten)
{
    Browser b;
    auto& c = *b.c;
    Database& db = c.GetDatabase();
    // A copy of a real preset, so it can be read as one. If it is turned down, the reason is its
    // place and not its content.
    const std::string outside = b.tree.dir.Write("Victim", Norvak::test::ReadWholeFile(b.tree.tree.presets[0].path));
    const std::string fifo = b.tree.dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string before = Norvak::test::ReadWholeFile(outside);
    const struct {
        const char* row;
        std::string path;
    } rows[] = {{"Preset 00002", outside}, {"Preset 00003", fifo}};
    for (const auto& r : rows)
        db.execute("UPDATE Preset_Id SET file_path = ? WHERE name = ?", {r.path, std::string(r.row)});
    // The rows keep the paths they were queried with, so the list is read again after the update.
    c.filterPresetList("", false, 2, 1, false, 0, false);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        const auto& results = c.GetResultRows();
        const auto row = std::find_if(results.begin(), results.end(), [&](const ResultRow& x) { return x.id.name == r.row; });
        ASSERT_NE(row, results.end());
        // The lookups by identity and by key are separate ways to a path, and both have to answer
        // with an empty text.
        EXPECT_EQ(c.GetPresetFilePath(row->id), "");
        EXPECT_EQ(c.GetFilePathByKey(Single(db, "SELECT key_id FROM Preset_Id WHERE name = ?", {std::string(r.row)})), "");
        // The row is in the list and its index is valid, so only the check of its path can keep it
        // from being selected.
        c.SelectResultRow(static_cast<int>(row - results.begin()));
        EXPECT_NE(c.GetSelectedPath(), r.path);
    }
    // What a load does with the selected file.
    PresetData preset;
    // Does what a load would do if something had been selected after all. The FIFO is left out
    // here because it gets its own read with a time limit below.
    if (!c.GetSelectedPath().empty() && c.GetSelectedPath() != fifo)
        PresetData::ReadPresetFile(c.GetSelectedPath(), preset, true, false);
    EXPECT_EQ(Norvak::test::ReadWholeFile(outside), before);

    // Opening a FIFO for reading waits until someone opens it for writing. The read therefore runs
    // on another thread, so that a block shows as a failure after ten seconds and does not hang
    // the whole test program.
    auto read = std::async(std::launch::async, [&] { return PresetData::ReadPresetFile(fifo, preset, true, false); });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the read of a FIFO blocks";
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)); // lets the blocked read end
    }
    EXPECT_FALSE(read.get());
}

TEST(PresetBrowserBrowsing, DeleteUserPackLeavesFactoryPacksAlone)
{
    Browser b;
    auto& c = *b.c;
    const uint64_t before = c.CountPresets();
    // Compared with the count before, since the call has no other way here to show that it did
    // nothing.
    c.DeleteUserPack("Gen Factory 1"); // a factory pack: nothing
    EXPECT_EQ(c.CountPresets(), before);
    c.DeleteUserPack("Gen User 0");
    EXPECT_LT(c.CountPresets(), before);
    EXPECT_FALSE(c.PackExists("Gen User 0"));
    const auto inUse = c.GetPackNamesInUse(2, 2, 29);
    EXPECT_TRUE(std::is_sorted(inUse.begin(), inUse.end()));
}

TEST(PresetBrowserHardware, WalksTheFilterListsAndTogglesPlaylistView)
{
    Browser b;
    b.Attach();
    auto& c = *b.c;
    // Shown lists: variations (the product has a variation list), types,
    // characteristics, packs, playlists.
    const BrowseItemText first = c.NextBrowseGroup();
    EXPECT_TRUE(c.IsHardwareBrowseMode());
    EXPECT_EQ(first.label, "Variations Filter");
    const BrowseItemText next = c.NextBrowseGroup();
    EXPECT_EQ(next.label, "Types Filter");
    // A group step lands on the first item of the next list.
    EXPECT_EQ(next.value, b.types.Items()[0]);
    // Item steps move one value at a time and can cross from one list into the one before or after
    // it.
    EXPECT_EQ(c.StepBrowseItem(1).value, b.types.Items()[1]);
    EXPECT_EQ(c.StepBrowseItem(-5).label, "Variations Filter"); // clamped to the first item
    const BrowseItemText toggled = c.ToggleBrowseItem(true);
    EXPECT_TRUE(toggled.state);
    // Toggling an ordinary filter value must leave the result list in its normal view.
    EXPECT_FALSE(c.IsPlaylistMode());
    // To the playlists list, and a click there switches to the playlist view.
    BrowseItemText item;
    // The limit of ten steps ends the loop if the playlists list is never reached; the assertion
    // after it then reports the failure.
    for (int i = 0; i < 10 && item.label != "Playlists Filter"; ++i)
        item = c.NextBrowseGroup();
    ASSERT_EQ(item.label, "Playlists Filter");
    c.ToggleBrowseItem(true);
    EXPECT_TRUE(c.IsPlaylistMode());
    // LeaveBrowseItems is called here for its effect as well. Its text may be empty only when the
    // result list is empty too.
    EXPECT_FALSE(c.LeaveBrowseItems().empty() && !c.GetResultRows().empty());
    EXPECT_FALSE(c.IsHardwareBrowseMode());
}

TEST(PresetBrowserInfo, LoadMergeAndApply)
{
    Browser b;
    auto& c = *b.c;
    c.filterPresetList("", false, 2, 1, false, 0, false);
    PresetInfoEditModel model(c);
    EXPECT_FALSE(model.CharacteristicKeys().empty());
    model.LoadSelection({0});
    // A single preset has nothing to differ from, so no field may be marked as mixed.
    EXPECT_TRUE(model.Fields().mixed.none());
    EXPECT_EQ(model.Fields().texts[PresetInfoFields::kName], c.GetResultRows()[0].id.name);
    model.LoadSelection({0, 1, 999}); // the index outside the rows is skipped
    // Two keys for three indexes. The two names differ, so the name field is mixed and its text
    // stays empty.
    EXPECT_EQ(model.Fields().selectedKeys.size(), 2u);
    EXPECT_TRUE(model.Fields().mixed[PresetInfoFields::kName]);
    EXPECT_TRUE(model.Fields().texts[PresetInfoFields::kName].empty());

    // An empty value and a non-empty one differ, in either order.
    for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{
             {"", "later"}, {"later", ""}, {"same", "same"}, {"", ""}}) {
        // The first merge after clearing sets the value and the second is compared with it. For ""
        // followed by "later" the field has to be mixed; a merge that took an empty text for
        // "nothing yet" would end with "later" and no mark.
        model.ClearFields();
        model.MergeField(PresetInfoFields::kComment, first);
        model.MergeField(PresetInfoFields::kComment, second);
        const bool mixed = first != second;
        EXPECT_EQ(model.Fields().mixed[PresetInfoFields::kComment], mixed) << first << "|" << second;
        EXPECT_EQ(model.Fields().texts[PresetInfoFields::kComment], mixed ? "" : first);
    }

    // Three presets: A on, B off; the rest stays.
    model.LoadSelection({0, 1, 2});
    std::vector<std::string> before;
    // -1 asks for the selection as a whole, while 0 to 2 in the loop below ask for one preset of
    // it.
    model.GetCharacteristicsOfSelection(before, -1);
    ASSERT_FALSE(before.empty());
    const std::string off = before[0];
    // Each pair is a name and its wanted state. "Reverb" has to be added where it is not there
    // yet, and the other one removed where it is.
    model.ApplyCharacteristics({}, {{"Reverb", true}, {off, false}});
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> now;
        model.GetCharacteristicsOfSelection(now, i);
        EXPECT_NE(std::find(now.begin(), now.end(), "Reverb"), now.end());
        EXPECT_EQ(std::find(now.begin(), now.end(), off), now.end());
    }
}

// Changing the type of two presets, one with a comment and one without, leaves each
// its own comment.
TEST(PresetBrowserInfo, EditingSeveralPresetsKeepsEachOwnComment)
{
    Browser b;
    auto& c = *b.c;
    c.filterPresetList("", false, 2, 1, false, 0, false);
    ASSERT_GE(c.GetResultRows().size(), 2u);
    std::vector<std::pair<int64_t, int>> byKey{{c.GetResultRows()[0].key, 0}, {c.GetResultRows()[1].key, 1}};
    // Sorted by key, so that which preset gets the empty comment does not depend on the order of
    // the result rows.
    std::sort(byKey.begin(), byKey.end());
    const std::string comments[] = {"", "B only"}; // the empty one first in key order
    for (int i = 0; i < 2; ++i) {
        PresetInfoFields comment;
        comment.texts[PresetInfoFields::kComment] = comments[i];
        ASSERT_TRUE(c.updatePreset(comment, std::to_string(byKey[static_cast<std::size_t>(i)].first), true, false));
    }
    // The comments were written by key, behind the list that is shown, so the rows are read again
    // before the model loads them.
    c.RefreshResultList();
    PresetInfoEditModel model(c);
    model.LoadSelection({0, 1});
    // The comments differ, so these fields carry an empty comment marked as mixed. Applying them
    // must not write that empty text over "B only".
    PresetInfoFields edited = model.Fields();
    edited.texts[PresetInfoFields::kTypeName] = "Edited";
    // Name and key of the type are set together: the row refers to the type by key, while the file
    // holds its name.
    edited.texts[PresetInfoFields::kTypeKey] = std::to_string(c.Store().getOrCreateTypeKey("Edited"));
    model.ApplyFields(edited, true);
    for (int i = 0; i < 2; ++i) {
        const int64_t key = byKey[static_cast<std::size_t>(i)].first;
        // Both places are checked, because the row and the preset file each hold a copy of the
        // comment.
        EXPECT_EQ(Single(c.GetDatabase(), "SELECT comment FROM Preset_Id WHERE key_id = ?", {key}), comments[i]);
        PresetDataId id;
        ASSERT_TRUE(PresetData::ReadPresetIdFromFile(
            Single(c.GetDatabase(), "SELECT file_path FROM Preset_Id WHERE key_id = ?", {key}), id));
        EXPECT_EQ(id.comment, comments[i]);
        EXPECT_EQ(id.type, "Edited");
    }
}

// A presets folder reached through a link: a preset still moves to another pack.
TEST(PresetBrowserInfo, UpdatePresetMovesPacksUnderALinkedRoot)
{
    PresetTree tree;
    // The controller is made by hand and not through the fixture, so that its root is the link and
    // not the real folder.
    const fs::path link = fs::path(tree.dir.Path()) / "Linked";
    fs::create_directory_symlink(tree.root, link);
    PresetBrowserOptions options;
    options.libraryCandidates = {"libsqlite3.so.0"};
    options.playlistFile = tree.playlistFile;
    PresetBrowserController c((link / "db.db3").string(), nullptr, std::vector<std::string>{"Ostinel V2"}, options);
    c.WaitForUpdate();
    const auto& user = tree.tree.presets[3];
    const std::string key =
        Single(c.GetDatabase(), "SELECT key_id FROM Preset_Id WHERE name = ?", {user.name});
    ASSERT_FALSE(key.empty());
    PresetInfoFields edit;
    edit.texts[PresetInfoFields::kPackName] = "Through The Link";
    // The pack is created first, as a user pack, because the edit needs its key as well as its
    // name. The preset's name is left unset and stays as it was.
    edit.texts[PresetInfoFields::kPackKey] = std::to_string(c.Store().getOrCreatePackKey("Through The Link", false));
    ASSERT_TRUE(c.updatePreset(edit, key, false, false));
    // The expected path is built on the real folder: rows hold canonical paths even when the
    // controller was opened through the link.
    const fs::path moved =
        fs::canonical(tree.root) / GetInstrumentDisplayName(28) / "User" / "Through The Link" / user.name;
    EXPECT_TRUE(fs::exists(moved));
    EXPECT_FALSE(fs::exists(user.path));
    EXPECT_EQ(Single(c.GetDatabase(), "SELECT file_path FROM Preset_Id WHERE key_id = ?", {int64_t(std::stoll(key))}),
        moved.string());
}

// Writing a preset's information back unchanged through the panel loses nothing
// the file holds: a characteristic listed twice is one (the others stay linked);
// characteristics and a comment with a NUL byte (which the database keeps only up
// to it) are kept whole, also where several are the same up to it.
TEST(PresetBrowserInfo, AnUneditedSaveKeepsWhatTheFileHolds)
{
    PresetTree tree;
    const std::string path = tree.tree.presets[3].path;
    // The length is given because a plain literal would end at the NUL: 10 characters, the NUL and
    // 11 more make 22.
    const std::string comment("first line\0hidden part", 22);
    PresetData preset;
    ASSERT_TRUE(PresetData::ReadPresetFile(path, preset, false, true));
    const std::string cutOne("Cut\0one", 7), cutTwo("Cut\0two", 7);
    // "Cut" is what both cut names look like up to the NUL, and the one-character NUL string looks
    // like the empty one. Matching by the database's shortened names would merge each of these
    // pairs.
    preset.id.characteristics = {"Bright", "Bright", "Dark", cutOne, cutTwo, std::string("\0", 1), ""};
    preset.id.comment = comment;
    ASSERT_TRUE(PresetData::WritePresetFile(path, preset));
    // Indexed after the file was rewritten, so that the first update reads the prepared
    // characteristics and comment.
    auto c = tree.Indexed();
    c->filterPresetList("", false, 2, 1, false, 0, false);
    const auto& rows = c->GetResultRows();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const ResultRow& r) { return r.id.name == preset.id.name; });
    ASSERT_NE(row, rows.end());
    PresetInfoEditModel model(*c);
    model.LoadSelection({static_cast<int>(row - rows.begin())});
    // Applies exactly what was loaded, which holds the shortened texts. The file's own values have
    // to win where nothing was edited.
    model.ApplyFields(model.Fields(), true);
    PresetData saved;
    ASSERT_TRUE(PresetData::ReadPresetFile(path, saved, false, true));
    std::sort(saved.id.characteristics.begin(), saved.id.characteristics.end());
    // Sorting compares the whole strings, NUL included, so "" comes before the NUL string and
    // "Cut\\0one" before "Cut\\0two". "Bright" is left once.
    EXPECT_EQ(saved.id.characteristics, (std::vector<std::string>{"", std::string("\0", 1), "Bright", cutOne, cutTwo, "Dark"}));
    EXPECT_EQ(saved.id.comment, comment);
}

TEST(PresetBrowserInfo, UpdatePresetRenamesMovesAndRefusesOverwrites)
{
    Browser b;
    auto& c = *b.c;
    Database& db = c.GetDatabase();
    const auto& user = b.tree.tree.presets[3]; // i = 3: user preset
    ASSERT_FALSE(user.factory);
    const std::string key = Single(db, "SELECT key_id FROM Preset_Id WHERE file_path = ?", {b.tree.Canonical(user.path)});
    c.filterPresetList("", false, 2, 1, false, 0, false);
    // Selects the preset that is about to be edited, so that the test can follow what a rename
    // does to the current selection.
    for (std::size_t i = 0; i < c.GetResultRows().size(); ++i)
        if (std::to_string(c.GetResultRows()[i].key) == key)
            c.SelectResultRow(static_cast<int>(i));
    ASSERT_EQ(c.GetCurrentPreset().name, user.name);

    // Onto another preset's file: refused, nothing changes.
    PresetInfoFields edit;
    edit.texts[PresetInfoFields::kName] = b.tree.tree.presets[6].name; // same pack "Gen User 1"? find one that is
    const fs::path other = fs::path(user.path).parent_path() / edit.texts[PresetInfoFields::kName];
    // Makes sure the target file exists; without it the rename would have nothing to collide with
    // and would be carried out.
    if (!fs::exists(other))
        PresetData::WritePresetFile(other.string(), PresetData{});
    const std::string otherBytes = Norvak::test::ReadWholeFile(other.string());
    EXPECT_FALSE(c.updatePreset(edit, key, false, false));
    // Comparing the bytes shows that the refused rename neither replaced nor rewrote the other
    // file.
    EXPECT_EQ(Norvak::test::ReadWholeFile(other.string()), otherBytes);
    EXPECT_TRUE(fs::exists(user.path));

    // Rename and move to a new pack.
    edit.texts[PresetInfoFields::kName] = "Renamed";
    edit.texts[PresetInfoFields::kPackName] = "Brand New";
    // Name and key again go together, and the favourite flag is passed as the text "1".
    edit.texts[PresetInfoFields::kPackKey] = std::to_string(c.Store().getOrCreatePackKey("Brand New", false));
    edit.texts[PresetInfoFields::kFavorite] = "1";
    ASSERT_TRUE(c.updatePreset(edit, key, false, false));
    const fs::path moved = fs::path(b.tree.root) / GetInstrumentDisplayName(28) / "User" / "Brand New" / "Renamed";
    EXPECT_TRUE(fs::exists(moved));
    EXPECT_FALSE(fs::exists(user.path));
    EXPECT_EQ(Single(db, "SELECT file_path FROM Preset_Id WHERE key_id = ?", {int64_t(std::stoll(key))}),
        fs::canonical(moved).string());
    // The selected path follows the file to its new place, while the row index is reset to -1.
    EXPECT_EQ(c.GetSelectedPath(), fs::canonical(moved).string());
    EXPECT_EQ(c.GetSelectedRow(), -1);
    PresetDataId id;
    ASSERT_TRUE(PresetData::ReadPresetIdFromFile(moved.string(), id));
    EXPECT_EQ(id.name, "Renamed");
    EXPECT_EQ(id.pack, "Brand New");

    // A name that would leave its folder is refused.
    edit.texts[PresetInfoFields::kName] = "../escape";
    edit.texts[PresetInfoFields::kPackName].clear();
    // Joined to a pack folder, "../escape" would name a file in the folder above it.
    EXPECT_FALSE(c.updatePreset(edit, key, false, false));
    // An unknown key changes nothing.
    EXPECT_FALSE(c.updatePreset(edit, "999999", false, false));
}

TEST(PresetBrowserRows, SavingAgainUnderAnotherFormOfThePathKeepsTheRow)
{
    Browser b;
    auto& c = *b.c;
    Database& db = c.GetDatabase();
    const auto& preset = b.tree.tree.presets[0];
    const std::string canonical = b.tree.Canonical(preset.path);
    const std::string key = Single(db, "SELECT key_id FROM Preset_Id WHERE file_path = ?", {canonical});
    // Gives the row a playlist entry that refers to its key. If saving replaced the row by a new
    // one, this entry would lose its preset.
    c.SetPlaylistEntry(canonical, 0, 20);
    PresetDataId id;
    ASSERT_TRUE(PresetData::ReadPresetIdFromFile(preset.path, id));
    id.comment = "saved again";
    id.characteristics = {"Ambient"};
    const std::string relative = fs::relative(preset.path).string();
    // The relative path has to be brought into canonical form before the row is looked up;
    // otherwise the same file would get a second row.
    c.AddPresetToDatabase(id, relative);
    EXPECT_EQ(Single(db, "SELECT key_id FROM Preset_Id WHERE file_path = ?", {canonical}), key);
    EXPECT_EQ(Single(db, "SELECT comment FROM Preset_Id WHERE key_id = ?", {int64_t(std::stoll(key))}), "saved again");
    EXPECT_EQ(Single(db, "SELECT COUNT(*) FROM Preset_Playlists WHERE preset_key = ? AND idx = 20",
                  {int64_t(std::stoll(key))}),
        "1");
    // The links are replaced and not added to: the preset now has one characteristic, "Ambient".
    EXPECT_EQ(Single(db, "SELECT COUNT(*) FROM Preset_Characteristics WHERE preset_key = ?", {int64_t(std::stoll(key))}),
        "1");
    // The row writer on its own (the update task's path) keeps the key as well.
    c.Store().insertPresetRow(id, 0, 28, 0, 0, 1, relative, 5, 0, false);
    EXPECT_EQ(Single(db, "SELECT key_id FROM Preset_Id WHERE file_path = ?", {canonical}), key);
}

TEST(PresetBrowserPlaylists, ImportPlacesOnFreePositionsAndRenamesKnownPresets)
{
    Browser b;
    auto& c = *b.c;
    c.DeleteAllPlaylists();
    // Fills positions 0 to 125 by plain SQL, which leaves 126 and 127 free and skips the 128
    // entries SetPlaylist would make for each.
    for (int i = 0; i < 126; ++i)
        c.GetDatabase().execute("INSERT INTO Playlists (name, idx, instrument_id) VALUES (?, ?, 28)",
            {"P" + std::to_string(i), int64_t(i)});
    auto imported = [&](int count) {
        std::vector<SPlaylistInfo> lists(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            lists[static_cast<std::size_t>(i)].name = "Imported " + std::to_string(i);
        return lists;
    };
    Norvak::test::LogCapture log({"gui"});
    std::vector<PresetData> presets(1);
    auto three = imported(3);
    // Three playlists for two free positions: none is taken, and both vectors are emptied so that
    // the caller has nothing left to import.
    EXPECT_FALSE(c.ImportPlaylists(presets, three));
    EXPECT_TRUE(three.empty());
    EXPECT_TRUE(presets.empty());
    EXPECT_TRUE(log.Contains("[Import Playlist] Not enough space to import playlist"));

    // Two fit; a preset the database knows gets "_1" and the entries follow it.
    PresetData known;
    ASSERT_TRUE(PresetData::ReadPresetFile(b.tree.tree.presets[0].path, known, false, true));
    presets = {known};
    auto two = imported(2);
    const std::string oldPath = known.id.GetFilePath(GetInstrumentDisplayName(28));
    // The entry refers to its preset by the path built from the old name. Once the preset is
    // renamed, that path has to change with it or the entry would mean the preset already in the
    // database.
    two[0].presets = {{4, oldPath}};
    // The results come back in the arguments: the playlists get their positions and the presets
    // their new names.
    EXPECT_TRUE(c.ImportPlaylists(presets, two));
    EXPECT_EQ(two[0].idx, 126);
    EXPECT_EQ(two[1].idx, 127);
    EXPECT_EQ(presets[0].id.name, known.id.name + "_1");
    EXPECT_EQ(two[0].presets[0].path, presets[0].id.GetFilePath(GetInstrumentDisplayName(28)));

    // Export: the entries' presets go to pack "Playlist".
    c.SetPlaylistEntry(b.tree.tree.presets[0].path, 0, 1);
    std::vector<PresetData> exported;
    std::vector<SPlaylistInfo> lists;
    c.CollectPlaylistsForExport(exported, lists);
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0].id.pack, "Playlist");
    EXPECT_FALSE(exported[0].id.factory);
    // The 126 inserted playlists alone. The two imported ones are not in the database, as
    // ImportPlaylists has just prepared its arguments.
    EXPECT_EQ(lists.size(), 126u);
}

TEST(PresetBrowserHardware, PartTexts)
{
    PresetTree tree;
    // Declared before the controller, which keeps a pointer to it, so it is destroyed after the
    // controller.
    IPresetManager manager;
    PresetBrowserOptions options;
    options.libraryCandidates = {"libsqlite3.so.0"};
    PresetBrowserController c(tree.root + "/db.db3", &manager, {"Ostinel V2"}, options);
    c.WaitForUpdate();
    EXPECT_EQ(c.GetBrowsePartText(0), "Preset:\nBrowse to load");
    PresetData single;
    single.id.name = "Warm";
    manager.SetCurrentPreset(single, 0);
    EXPECT_EQ(c.GetBrowsePartText(0), "Preset:\nWarm");
    // A part without a preset has an empty label, so the text starts with the colon.
    EXPECT_EQ(c.GetBrowsePartText(3), ":\nBrowse to load");
    std::string text;
    EXPECT_FALSE(c.SelectBrowsePart(0, text));
    EXPECT_TRUE(c.SelectBrowsePart(1, text));
    EXPECT_EQ(c.GetExcludeMultiInstrument(), 0);
    EXPECT_TRUE(c.SelectBrowsePart(2, text));
    // Choosing part 2 while a single preset is loaded puts a preset named "New Multi" in the
    // manager. From then on part 0 reads "Multi in progress" and no longer shows the name.
    EXPECT_EQ(manager.GetCurrent().preset.id.name, "New Multi");
    EXPECT_EQ(c.GetBrowsePartText(0), "Preset:\nMulti in progress");
    EXPECT_EQ(c.GetExcludeMultiInstrument(), 2);
}

namespace {

// Panel double that keeps what the controller tells it and supplies the search text. The two Emit
// methods pass the value straight back to the controller, as a round trip through a real panel
// would. They use the controller pointer without a check, so it has to be set before the panel is
// handed over.
class FakeBrowser : public IBrowserPanel {
public:
    void UpdateView(bool, bool) override { ++updates; }
    void SelectRow(int row) override { selected = row; }
    void HighlightBrowseRow(int row) override { highlighted = row; }
    void ClearResultHighlight() override { highlighted = -1; }
    void EmitCategory(int category) override { controller->SetInstrumentCategory(category); }
    void EmitExcludeMulti(int part) override { controller->SetExcludeMultiInstrument(part); }
    void SetCategoryButtonsEnabled(const std::vector<bool>& enabled) override { categories = enabled; }
    std::string GetSearchText() override { return search; }
    void ClearSearchText() override { search.clear(); }
    void SetCategoryBarShown(bool) override {}
    bool AreCategoryButtonsShown() override { return false; }
    void ShowCurrentPreset(const PresetDataId&, int) override {}
    void ShowBrowseItem(FilterListModel*, int) override {}

    PresetBrowserController* controller = nullptr;
    std::string search;
    // Indexed by category number, so index 2 is category 2 and index 0 is not a numbered button.
    std::vector<bool> categories;
    int updates = 0;
    int selected = -1;
    int highlighted = -1;
};

} // namespace

TEST(PresetBrowserQuery, SoundDesignFilterKeepsRowsByParameterValue)
{
    Browser b;
    FakeBrowser panel;
    panel.controller = b.c.get();
    b.c->SetBrowser(&panel);
    b.Attach();
    // In this mode the text in the panel's search field is read as a condition on a parameter and
    // not as part of a name.
    b.c->SetSoundDesignMode(true);
    Norvak::test::LogCapture log({"preset"});
    struct Case {
        std::string search;
        int rows;
        const char* logged;
    };
    const int all = b.Expected([](const auto&, int) { return true; });
    // Preset i has the volume (i % 100) / 100, so in a tree of 30 the condition holds from i = 21
    // on; i = 20 gives exactly 0.2 and stays out.
    const int loud = b.Expected([](const auto&, int i) { return (i % 100) / 100.0f > 0.2f; });
    // The first case is a complete condition. The others lack an operator, a value or a number,
    // and each has to leave the list unfiltered and log its own reason.
    for (const Case& c : {Case{"Volume > 0.2", loud, ". Added param Volume"}, Case{"Volume", all, ". Delimiters not found"},
             Case{"Volume >", all, ". No value found"}, Case{"Volume = x", all, ". Invalid param value x"}}) {
        panel.search = c.search;
        // The search text is applied through the browser's own text here: the list
        // query itself searches no name.
        b.c->filterPresetList("", false, 2, 1, false, 0, false);
        EXPECT_EQ(static_cast<int>(b.c->GetResultRows().size()), c.rows) << c.search;
        EXPECT_TRUE(log.Contains(c.logged)) << c.search;
    }
    // The category buttons follow the instruments of the list: this product's pianos.
    ASSERT_EQ(panel.categories.size(), 5u);
    EXPECT_TRUE(panel.categories[2]);
    EXPECT_FALSE(panel.categories[1]);
}

namespace {

// Remembers hover and toggle state, which lets a test see where the hardware cursor stands and
// whether a click arrived.
struct FakeButton : IBrowseButton {
    void MouseEnter() override { over = true; }
    void MouseExit() override { over = false; }
    void Click() override { toggled = !toggled; }
    bool GetToggleState() override { return toggled; }
    bool over = false;
    bool toggled = false;
};

struct PanelWithButtons : FakeBrowser {
    IBrowseButton* GetClearFilterButton() override { return &clear; }
    // Categories count from 1 and the array from 0, so valid arguments are 1 to 4.
    IBrowseButton* GetCategoryButton(int category) override { return &categoryButtons[category - 1]; }
    bool AreCategoryButtonsShown() override { return true; }
    FakeButton clear;
    FakeButton categoryButtons[4];
};

} // namespace

TEST(PresetBrowserHardware, ButtonsComeFirstAndAreClicked)
{
    Browser b;
    PanelWithButtons panel;
    panel.controller = b.c.get();
    b.c->SetBrowser(&panel);
    b.Attach();
    b.c->InitExtraBrowseItems();
    // Adding the buttons a second time would lengthen the walk and upset the step counts below.
    b.c->InitExtraBrowseItems(); // once only
    auto& c = *b.c;
    BrowseItemText text = c.NextBrowseGroup();
    EXPECT_EQ(text.label, "Clear");
    EXPECT_EQ(text.value, "All");
    EXPECT_TRUE(panel.clear.over);
    text = c.NextBrowseGroup(); // each button is a group of its own
    EXPECT_EQ(text.label, "Instruments");
    EXPECT_EQ(text.value, "Synths");
    // Moving on has to end the hover on the button left behind as well as start it on the new one.
    EXPECT_FALSE(panel.clear.over);
    EXPECT_TRUE(panel.categoryButtons[0].over);
    text = c.ToggleBrowseItem(true);
    EXPECT_TRUE(text.state);
    EXPECT_TRUE(panel.categoryButtons[0].toggled);
    // The click also ends the hover, although the cursor stays at this button for the next steps.
    EXPECT_FALSE(panel.categoryButtons[0].over);
    // Three steps from the first category button reach the fourth, "Multi". One more leaves the
    // buttons and enters the first filter list.
    EXPECT_EQ(c.StepBrowseItem(3).value, "Multi");
    EXPECT_EQ(c.StepBrowseItem(1).label, "Variations Filter");
    // Leaving the browse mode must not leave a button looking as if the mouse were still over it.
    c.LeaveBrowseItems();
    for (const FakeButton& button : panel.categoryButtons)
        EXPECT_FALSE(button.over);
}
