// The background update over a generated presets tree, and the coordination of
// instances that share one database file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "Preset/InstrumentCatalogue.h"
#include "tests/jucenorvaklib/PresetBrowser/PresetBrowserFixture.h"
#include "tests/support/LogCapture.h"

using namespace Norvak::JuceNorvakLib;
using Norvak::test::PresetTree;
using Norvak::test::Single;

namespace fs = std::filesystem;

#if defined(NORVAK_SANITIZED)
// The sanitizers call these hooks for every allocation they serve.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
    void (*freeHook)(const volatile void*));
#endif

namespace {

// The largest single allocation the process made since the last Reset(), on any
// thread (known in the sanitizer trees only).
struct LargestAllocation {
    static inline std::atomic<std::size_t> largest{0};
    static void OnMalloc(const volatile void*, std::size_t size)
    {
        std::size_t seen = largest.load(std::memory_order_relaxed);
        while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
        }
    }
    static void OnFree(const volatile void*) {}
    static bool Known()
    {
#if defined(NORVAK_SANITIZED)
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
        return installed;
#else
        return false;
#endif
    }
    static void Reset() { largest = 0; }
};

} // namespace

TEST(PresetUpdate, FirstIndexFillsTheDatabaseFromTheTree)
{
    PresetTree t;
    auto c = t.Make();
    ASSERT_TRUE(c->IsUpdateRunning());
    EXPECT_EQ(c->getTimerInterval(0), PresetBrowserController::kUpdatePollMs);
    c->WaitForUpdate();
    EXPECT_EQ(c->getTimerInterval(0), PresetBrowserController::kWatchIntervalMs);
    Database& db = c->GetDatabase();

    EXPECT_EQ(c->GetLastUpdateStats().inserted, 30);
    EXPECT_EQ(c->CountPresets(), 30u);
    EXPECT_EQ(c->CountInstrumentPresets(), 27u); // every tenth preset is of the multi-instrument product
    EXPECT_EQ(Single(db, "SELECT value FROM Status WHERE name = 'DBUpdate'"), "0");

    // Featured: five items, one of them written with backslashes.
    EXPECT_EQ(Single(db, "SELECT COUNT(*) FROM Preset_Id WHERE featured_idx < 10000"), "5");
    EXPECT_EQ(Single(db, "SELECT featured_idx FROM Preset_Id WHERE file_path = ?", {t.Canonical(t.tree.presets[1].path)}),
        "2");
    // Variations derived from the parameters: 0.7 of two names is the second.
    EXPECT_EQ(Single(db, "SELECT COUNT(*) FROM Preset_Id WHERE instrument_key = 28 AND instrument_variation_key_id = 1"),
        "0");
    EXPECT_EQ(Single(db, "SELECT v.name FROM Preset_Id pi JOIN Variations v ON v.key_id = pi.instrument_variation_key_id "
                         "WHERE pi.file_path = ?",
                  {t.Canonical(t.tree.presets[0].path)}),
        "Piano Grand");
    // An empty sound designer becomes the file's name; quotes stay intact.
    EXPECT_EQ(Single(db, "SELECT sd.name FROM Preset_Id pi JOIN Sound_Designers sd ON sd.key_id = pi.sound_designer "
                         "WHERE pi.name = ?",
                  {t.tree.presets[13].name}),
        t.tree.presets[13].name);
    EXPECT_EQ(Single(db, "SELECT COUNT(*) FROM Preset_Id WHERE name = ?", {std::string("O'Brien 5")}), "1");
    EXPECT_EQ(Single(db, "SELECT COUNT(*) FROM Preset_Metadata WHERE value = ?", {std::string("the player's choice")}),
        "4");
    EXPECT_EQ(Single(db, "SELECT COUNT(*) FROM Preset_Characteristics"), "60");
    // Playlists from the file.
    const auto playlists = c->GetPlaylists();
    ASSERT_EQ(playlists.size(), 2u);
    EXPECT_EQ(playlists[1].first, "Rock 'n' roll");
    const auto entries = c->GetPlaylistEntries(0);
    ASSERT_EQ(entries.size(), 128u);
    EXPECT_EQ(entries[2].path, t.Canonical(t.tree.presets[2].path));
    EXPECT_TRUE(entries[3].path.empty());
}

TEST(PresetUpdate, RerunsWriteOnlyWhatChanged)
{
    PresetTree t;
    t.Indexed();
    auto again = t.Indexed();
    EXPECT_EQ(again->GetLastUpdateStats().inserted, 0);
    EXPECT_EQ(again->GetLastUpdateStats().updated, 0);
    Database& db = again->GetDatabase();
    const std::string changed = t.tree.presets[2].path;
    const std::string key = Single(db, "SELECT key_id FROM Preset_Id WHERE file_path = ?", {t.Canonical(changed)});
    const std::string moved = t.tree.presets[3].path;
    const std::string movedKey = Single(db, "SELECT key_id FROM Preset_Id WHERE file_path = ?", {t.Canonical(moved)});
    again.reset();

    // A changed time (either direction) rereads the file and keeps key, name and path.
    fs::last_write_time(changed, fs::last_write_time(changed) - std::chrono::hours(1));
    // A moved file loses its row and gets a new one.
    const fs::path target = fs::path(moved).parent_path().parent_path() / "Moved Pack" / fs::path(moved).filename();
    fs::create_directories(target.parent_path());
    fs::rename(moved, target);
    // Dot files, files at the wrong depth: not indexed. A one-letter name is.
    const fs::path pack = fs::path(t.tree.presets[4].path).parent_path();
    fs::copy_file(t.tree.presets[4].path, pack / ".hidden");
    fs::copy_file(t.tree.presets[4].path, pack.parent_path() / "tooHigh");
    fs::create_directories(pack / "deeper");
    fs::copy_file(t.tree.presets[4].path, pack / "deeper" / "tooDeep");
    fs::copy_file(t.tree.presets[4].path, pack / "x");

    auto third = t.Indexed();
    Database& db3 = third->GetDatabase();
    EXPECT_EQ(third->GetLastUpdateStats().updated, 1);
    EXPECT_EQ(third->GetLastUpdateStats().inserted, 2); // the moved file and "x"
    EXPECT_EQ(Single(db3, "SELECT key_id FROM Preset_Id WHERE file_path = ?", {t.Canonical(changed)}), key);
    EXPECT_EQ(Single(db3, "SELECT COUNT(*) FROM Preset_Id WHERE key_id = ?", {int64_t(std::stoll(movedKey))}), "0");
    EXPECT_EQ(Single(db3, "SELECT COUNT(*) FROM Preset_Id WHERE file_path = ?", {t.Canonical(target.string())}), "1");
    EXPECT_EQ(third->CountPresets(), 31u);
}

TEST(PresetUpdate, RowsAreCommittedThirtyOneAtATime)
{
    for (const auto& [count, commits] : std::vector<std::pair<int, int>>{{31, 2}, {62, 3}, {5, 1}}) {
        PresetTree t(0);
        for (int i = 0; i < count; ++i) {
            PresetData p;
            p.id.instrumentId = 28;
            p.id.name = "P" + std::to_string(i);
            p.id.pack = "Pack";
            p.id.instrumentVariation = 0;
            ASSERT_TRUE(PresetData::SaveToFile(p, t.root + "/" + GetInstrumentDisplayName(28)));
        }
        auto c = t.Indexed();
        EXPECT_EQ(c->GetLastUpdateStats().inserted, count);
        // The product folder's scan; no other folder holds presets.
        EXPECT_EQ(c->GetLastUpdateStats().commits, commits) << count;
    }
}

// Another instance lists the rows of a running update whenever it looks: each
// commit of new rows carries the featured places the update ends with, so that no
// list shows them in another order on the way.
TEST(PresetUpdate, NewRowsAreCommittedWithTheirFeaturedPlaces)
{
    PresetTree t(70); // rows of several commits
    const auto places = [&] {
        Database db(t.root + "/db.db3", {"libsqlite3.so.0"});
        std::map<std::string, std::string> rows;
        db.forEachRow("SELECT file_path, featured_idx FROM Preset_Id", {}, [&](int n, char** v, char**) {
            if (n == 2 && v[0] != nullptr && v[1] != nullptr)
                rows[v[0]] = v[1];
        });
        return rows;
    };
    std::vector<std::map<std::string, std::string>> committed;
    PresetBrowserOptions options;
    options.rowsCommitted = [&] { committed.push_back(places()); };
    auto c = t.Make({}, {"libsqlite3.so.0"}, options);
    c->WaitForUpdate();
    const auto last = places();
    ASSERT_GE(committed.size(), 3u);
    EXPECT_EQ(std::count_if(last.begin(), last.end(), [](const auto& row) { return row.second != "10000"; }), 5);
    for (std::size_t i = 0; i < committed.size(); ++i)
        for (const auto& [path, place] : committed[i])
            EXPECT_EQ(place, last.at(path)) << "commit " << i << ": " << path;
}

// Every instance runs the featured step at its start: only rows whose place differs
// from the list are written.
TEST(PresetUpdate, FeaturedPlacesAreWrittenOnlyWhereTheyDiffer)
{
    PresetTree t;
    const auto first = t.Indexed();
    Database& db = first->GetDatabase();
    ASSERT_EQ(db.execute("CREATE TABLE FeaturedWrites (path TEXT); CREATE TRIGGER featured_writes AFTER UPDATE OF "
                         "featured_idx ON Preset_Id BEGIN INSERT INTO FeaturedWrites VALUES (new.file_path); END"),
        0);
    const auto writes = [&] {
        std::vector<std::string> paths;
        db.execute("SELECT path FROM FeaturedWrites ORDER BY path", StringListCallback, &paths);
        db.execute("DELETE FROM FeaturedWrites");
        return paths;
    };
    const auto featured = [&] {
        return Single(db, "SELECT GROUP_CONCAT(file_path || '=' || featured_idx) FROM (SELECT file_path, "
                          "featured_idx FROM Preset_Id WHERE featured_idx IS NOT 10000 ORDER BY file_path)");
    };
    const std::string listed = featured();
    t.Indexed();
    EXPECT_EQ(writes(), std::vector<std::string>{});

    // A listed row out of its place and an unlisted one with a place: those two.
    const std::string moved = t.Canonical(t.tree.presets[1].path);
    const std::string stray = t.Canonical(t.tree.presets[20].path);
    ASSERT_NE(listed.find(moved + "=2"), std::string::npos) << listed;
    ASSERT_EQ(listed.find(stray + "="), std::string::npos) << listed;
    db.execute("UPDATE Preset_Id SET featured_idx = 7 WHERE file_path = ?", {moved});
    db.execute("UPDATE Preset_Id SET featured_idx = 1 WHERE file_path = ?", {stray});
    writes();
    t.Indexed();
    std::vector<std::string> expected{moved, stray};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(writes(), expected);
    EXPECT_EQ(featured(), listed);
}

TEST(PresetUpdate, SecondInstanceWaitsRefreshesAndTakesOverAStaleLock)
{
    PresetTree t;
    int64_t now = 2'000'000;
    auto clock = [&] { return now; };
    {
        // The file as an earlier instance left it.
        Database db(t.root + "/db.db3", {"libsqlite3.so.0"});
        PresetStore store(db, clock);
        store.OpenDatabase({});
    }
    // Another instance, a process of its own, holds a fresh lock.
    ASSERT_EQ(Norvak::test::RunSqlInAnotherProcess(t.root + "/db.db3",
                  "INSERT OR REPLACE INTO Status (name, value, timestamp) VALUES ('DBUpdate', '1', '2000000')"),
        0);
    now += 30;
    auto waiting = t.Make(clock);
    EXPECT_FALSE(waiting->IsUpdateRunning());
    EXPECT_EQ(waiting->getTimerInterval(0), PresetBrowserController::kWatchIntervalMs);
    uint64_t held = 0;
    std::string value;
    waiting->Store().GetStatus(kStatusUpdateLock, value, held);
    EXPECT_EQ(value, "1");
    EXPECT_EQ(held, 2'000'000u); // the holder's time is not refreshed by the waiter

    // The holder writes presets and counts the batch: the waiter refreshes.
    {
        Database db(t.root + "/db.db3", {"libsqlite3.so.0"});
        PresetStore store(db, clock);
        PresetDataId id;
        id.name = "From the other instance";
        id.pack = "Theirs";
        id.instrumentId = 28;
        id.type = "Standard";
        id.soundDesigner = "Them";
        store.AddPresetToDatabase(id, t.root + "/theirs", 0, true);
        store.getVariationKey(0, 28, true);
        store.Db().execute("UPDATE Preset_Id SET instrument_variation_key_id = (SELECT key_id FROM Variations WHERE "
                           "instrument_id = 28 AND variation_idx = 0)");
    }
    // It counts the batch.
    ASSERT_EQ(Norvak::test::RunSqlInAnotherProcess(t.root + "/db.db3",
                  "INSERT OR REPLACE INTO Status (name, value, timestamp) VALUES ('UpdateCounter', "
                  "COALESCE((SELECT CAST(value AS INTEGER) + 1 FROM Status WHERE name = 'UpdateCounter'), 1), '2000030')"),
        0);
    waiting->timerCallback(0);
    ASSERT_EQ(waiting->GetResultRows().size(), 1u);
    EXPECT_EQ(waiting->GetResultRows()[0].id.name, "From the other instance");
    EXPECT_FALSE(waiting->IsUpdateRunning());

    // The holder is gone; once its lock is stale the waiter refills the database.
    now += 200;
    waiting->timerCallback(0);
    ASSERT_TRUE(waiting->IsUpdateRunning());
    waiting->WaitForUpdate();
    EXPECT_EQ(waiting->CountPresets(), 30u); // the foreign row had no file and went
    EXPECT_EQ(Single(waiting->GetDatabase(), "SELECT value FROM Status WHERE name = 'DBUpdate'"), "0");
}

// A host that runs no message loop until it opens a window never ticks timer 0: the
// task, after its first folder, waits for a list that nobody refreshes. Its lock
// stays fresh meanwhile, so a second instance on the same file waits instead of
// taking the lock over and updating the database at the same time.
TEST(PresetUpdate, LockOfATaskWaitingForTheUserInterfaceStaysFresh)
{
    PresetTree t;
    fs::create_directories(t.root + "/Another folder"); // the task waits before it
    std::atomic<int64_t> now{3'000'000};
    auto clock = [&] { return now.load(); };
    auto first = t.Make(clock);
    ASSERT_TRUE(first->IsUpdateRunning());
    Database other(t.root + "/db.db3", {"libsqlite3.so.0"});
    PresetStore watch(other, clock);
    const auto lockTime = [&] {
        std::string value;
        uint64_t time = 0;
        watch.GetStatus(kStatusUpdateLock, value, time);
        return value == "1" ? static_cast<int64_t>(time) : int64_t(-1);
    };
    const auto waitFor = [](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    // The product's folder is written (in one commit); the other folders wait.
    ASSERT_TRUE(waitFor([&] { return Single(other, "SELECT COUNT(*) FROM Preset_Id") != "0"; }));
    for (int minutes = 1; minutes <= 4; ++minutes) {
        now += 60;
        EXPECT_TRUE(waitFor([&] { return lockTime() == now; })) << minutes << " min: " << lockTime();
    }
    EXPECT_TRUE(first->IsUpdateRunning());
    auto second = t.Make(clock);
    EXPECT_FALSE(second->IsUpdateRunning()) << "the second instance took the lock of a running update";

    // The first instance's window opens: its list follows and the update ends.
    first->WaitForUpdate();
    EXPECT_EQ(Single(other, "SELECT value FROM Status WHERE name = 'DBUpdate'"), "0");
    second->timerCallback(0);
    EXPECT_FALSE(second->IsUpdatePending());
}

TEST(PresetUpdate, CancelledUpdateStillReleasesTheLock)
{
    PresetTree t;
    {
        auto c = t.Make();
        // Destroyed at once: the task notices the cancel flag between folders.
    }
    auto c = t.Indexed();
    EXPECT_EQ(c->CountPresets(), 30u);
}

TEST(PresetUpdate, WithoutLibraryNothingIsWrittenAndListsStayEmpty)
{
    PresetTree t;
    const std::string before = Norvak::test::ReadWholeFile(t.playlistFile);
    {
        auto c = t.Make({}, {});
        EXPECT_FALSE(c->IsUpdateRunning());
        c->filterPresetList("", false, 2, 1, false, 0, false);
        EXPECT_TRUE(c->GetResultRows().empty());
        EXPECT_TRUE(c->GetPlaylists().empty());
        c->SetPlaylist("New", 0);
        c->timerCallback(0);
    }
    EXPECT_FALSE(fs::exists(t.root + "/db.db3"));
    EXPECT_EQ(Norvak::test::ReadWholeFile(t.playlistFile), before);
}

// A file in the presets tree far larger than any preset (the stored size: 1 GiB,
// sparse) is refused by its size with one report, without being read; the preset
// beside it is listed, and a row's load of the file is refused the same way.
TEST(PresetUpdate, AFileFarLargerThanAPresetIsRefusedUnread)
{
    PresetTree t(1);
    const std::string stored = Norvak::test::ReadWholeFile(std::string(NORVAK_TEST_DATA_DIR) + "/fuzz-findings/preset-file-size-1GiB.in");
    ASSERT_EQ(stored.size(), 1u);
    const std::uintmax_t size = (1 + static_cast<unsigned char>(stored[0]) % 64) * (std::uintmax_t{64} << 20);
    ASSERT_EQ(size, std::uintmax_t{1} << 30);
    const std::string good = t.tree.presets[0].path;
    const std::string big = (fs::path(good).parent_path() / "Big").string();
    {
        const std::string bytes = Norvak::test::ReadWholeFile(good);
        std::ofstream(big, std::ios::binary) << bytes.substr(0, bytes.find(' ', 30));
    }
    fs::resize_file(big, size);

    const bool measured = LargestAllocation::Known();
    LargestAllocation::Reset();
    std::unique_ptr<PresetBrowserController> c;
    {
        Norvak::test::LogCapture log({"preset"});
        c = t.Indexed();
        Norvak::CLog::Flush();
        int reports = 0;
        for (const auto& line : log.Lines())
            reports += line.find("larger than a preset can be") != std::string::npos && line.find(big) != std::string::npos;
        EXPECT_EQ(reports, 1);
    }
    EXPECT_EQ(c->CountPresets(), 1u);
    EXPECT_EQ(Single(c->GetDatabase(), "SELECT COUNT(*) FROM Preset_Id WHERE file_path = ?", {t.Canonical(good)}), "1");
    if (measured)
        EXPECT_LT(LargestAllocation::largest.load(), std::size_t{32} << 20);
    // Refused by its size before a byte is read: no buffer grows towards the limit
    // (a read that stops at the limit holds 16 MiB, and says the file grew).
    LargestAllocation::Reset();
    {
        Norvak::test::LogCapture log({"preset"});
        PresetData preset;
        preset.id.name = "Kept";
        EXPECT_FALSE(PresetData::ReadPresetFile(big, preset, true, false));
        EXPECT_EQ(preset.id.name, "Kept");
        Norvak::CLog::Flush();
        EXPECT_TRUE(log.Contains("larger than a preset can be"));
        EXPECT_FALSE(log.Contains("grew past"));
    }
    if (measured)
        EXPECT_LT(LargestAllocation::largest.load(), std::size_t{1} << 20);
}

TEST(PresetUpdate, MalformedPlaylistFileKeepsThePlaylistsAndTheFile)
{
    PresetTree t;
    t.Indexed();
    const std::string bad = "<rootnode><playlist idx=\"0\" name=\"Live set\"><item idx=";
    {
        std::ofstream(t.playlistFile) << bad;
    }
    Norvak::test::LogCapture log({"preset"});
    auto c = t.Indexed();
    EXPECT_EQ(c->GetPlaylists().size(), 2u);
    EXPECT_TRUE(log.Contains("cannot be read"));
    int copies = 0;
    for (const auto& e : fs::directory_iterator(fs::path(t.playlistFile).parent_path()))
        copies += e.path().filename().string().find(".damaged-") != std::string::npos &&
            Norvak::test::ReadWholeFile(e.path().string()) == bad;
    EXPECT_EQ(copies, 1);
    // Playlists that were not read from the file and not changed since are not
    // written over it when the controller ends.
    c.reset();
    EXPECT_EQ(Norvak::test::ReadWholeFile(t.playlistFile), bad);
}

TEST(PresetUpdate, PlaylistEditsDuringTheUpdateAreKeptAndWritten)
{
    PresetTree t;
    auto c = t.Make();
    ASSERT_TRUE(c->IsUpdateRunning());
    c->SetPlaylist("Made meanwhile", 9);
    c->WaitForUpdate();
    bool found = false;
    for (const auto& p : c->GetPlaylists())
        found |= p.first == "Made meanwhile" && p.second == 9;
    EXPECT_TRUE(found);
    EXPECT_NE(Norvak::test::ReadWholeFile(t.playlistFile).find("Made meanwhile"), std::string::npos);
}

TEST(PresetUpdate, BrowserQueriesAndWritesRunDuringTheUpdate)
{
    PresetTree t(120);
    auto c = t.Make();
    int polls = 0;
    while (c->IsUpdateRunning() && polls < 20000) {
        c->filterPresetList("preset", false, 2, 1, false, 0, false);
        c->CountPresets();
        c->SetPlaylist("While indexing", 20);
        c->timerCallback(0);
        ++polls;
    }
    EXPECT_FALSE(c->IsUpdateRunning());
    c->filterPresetList("", false, 2, 1, false, 0, false);
    EXPECT_EQ(c->GetResultRows().size(), 108u);
    bool found = false;
    for (const auto& p : c->GetPlaylists())
        found |= p.first == "While indexing";
    EXPECT_TRUE(found);
}
