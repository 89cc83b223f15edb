// The playlist file's item paths: written relative to the presets folder with "/",
// read back with either separator; empty slots take no place. A file the database
// cannot fill is left as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/jucenorvaklib/PresetBrowser/PresetBrowserFixture.h"
#include "tests/support/LogCapture.h"

using namespace Norvak::JuceNorvakLib;
using Norvak::test::PresetTree;

namespace fs = std::filesystem;

namespace {

std::vector<std::string> ItemPaths(const std::string& file)
{
    const std::string text = Norvak::test::ReadWholeFile(file);
    std::vector<std::string> paths;
    const std::regex item("<item idx=\"[0-9]+\" path=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), item); it != std::sregex_iterator(); ++it)
        paths.push_back((*it)[1]);
    return paths;
}

} // namespace

TEST(PlaylistFile, ItemPathsAreRelativeWithSlashesAndRoundTrip)
{
    PresetTree t;
    auto c = t.Indexed();
    const std::string root = fs::canonical(t.root).string();
    c->SetPlaylist("Sparse", 7);
    c->SetPlaylistEntry(t.tree.presets[1].path, 7, 4);
    const auto before = c->GetPlaylists();

    const std::vector<std::string> paths = ItemPaths(t.playlistFile);
    // Live set: 3 presets, Rock 'n' roll: 1, Sparse: 1; no empty slot is written.
    ASSERT_EQ(paths.size(), 5u);
    for (const std::string& path : paths) {
        EXPECT_EQ(path.front(), '/') << path;
        EXPECT_EQ(path.find(root), std::string::npos) << path;
        EXPECT_EQ(path.find('\\'), std::string::npos) << path;
        EXPECT_TRUE(fs::exists(root + path)) << path;
    }

    std::vector<SPlaylistInfo> read;
    bool malformed = true;
    ASSERT_TRUE(c->ParsePlaylistFile(read, malformed));
    EXPECT_FALSE(malformed);
    ASSERT_EQ(read.size(), before.size());
    for (const SPlaylistInfo& playlist : read)
        for (const SPresetInfo& entry : playlist.presets) {
            const auto stored = c->GetPlaylistEntries(playlist.idx);
            ASSERT_LT(static_cast<size_t>(entry.idx), stored.size());
            EXPECT_EQ(fs::canonical(entry.path).string(), stored[static_cast<size_t>(entry.idx)].path);
        }
    EXPECT_EQ(read.back().name, "Sparse");
    ASSERT_EQ(read.back().presets.size(), 1u);
    EXPECT_EQ(read.back().presets[0].idx, 4);
}

TEST(PlaylistFile, BackslashRelativePathsOfOlderFilesAreRead)
{
    PresetTree t;
    const std::string root = fs::canonical(t.root).string();
    std::string relative = fs::canonical(t.tree.presets[2].path).string().substr(root.size());
    for (char& ch : relative)
        if (ch == '/')
            ch = '\\';
    {
        std::ofstream(t.playlistFile) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootnode>\n"
                                      << "<playlist idx=\"2\" name=\"Old\"><item idx=\"0\" path=\"" << relative
                                      << "\"/></playlist>\n</rootnode>\n";
    }
    auto c = t.Indexed();
    ASSERT_EQ(c->GetPlaylists().size(), 1u);
    const auto entries = c->GetPlaylistEntries(2);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].path, fs::canonical(t.tree.presets[2].path).string());
}

// The file is the playlists' master copy: when the database cannot be read (here
// another process renamed the table), the file stays as it is and the save fails.
TEST(PlaylistFile, AFailedReadLeavesTheFileAsItWas)
{
    PresetTree t;
    auto c = t.Indexed();
    ASSERT_TRUE(c->SavePlaylistFile());
    const std::string before = Norvak::test::ReadWholeFile(t.playlistFile);
    ASSERT_NE(before.find("Rock"), std::string::npos);
    ASSERT_EQ(Norvak::test::RunSqlInAnotherProcess(t.root + "/db.db3", "ALTER TABLE Playlists RENAME TO Elsewhere"),
        0);
    Norvak::test::LogCapture log({"preset"});
    EXPECT_FALSE(c->SavePlaylistFile());
    EXPECT_EQ(Norvak::test::ReadWholeFile(t.playlistFile), before);
    EXPECT_TRUE(log.Contains("cannot be read from the database"));
}

// Items written for a product folder that a later version renamed ("Velmora 2" is
// now "Velmora 3") lead to the preset in the renamed folder, with either separator.
TEST(PlaylistFile, ItemsOfARenamedProductVersionAreKept)
{
    PresetTree t;
    const fs::path root = fs::canonical(t.root);
    const fs::path source = fs::canonical(t.tree.presets[2].path);
    const fs::path relative = source.lexically_relative(root);
    fs::path inside; // Factory|User / Pack / Name
    for (auto part = std::next(relative.begin()); part != relative.end(); ++part)
        inside /= *part;
    const fs::path renamed = root / "Velmora 3" / inside;
    fs::create_directories(renamed.parent_path());
    fs::copy_file(source, renamed);
    t.Indexed(); // the database knows the preset before the playlists name it
    std::string backslashed = "/Velmora 2/" + inside.generic_string();
    for (char& ch : backslashed)
        if (ch == '/')
            ch = '\\';
    {
        std::ofstream(t.playlistFile) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootnode>\n"
                                      << "<playlist idx=\"3\" name=\"Older\"><item idx=\"0\" path=\"/Velmora 2/"
                                      << inside.generic_string() << "\"/><item idx=\"1\" path=\"" << backslashed
                                      << "\"/></playlist>\n</rootnode>\n";
    }
    auto c = t.Indexed();
    const auto entries = c->GetPlaylistEntries(3);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, renamed.string());
    EXPECT_EQ(entries[1].path, renamed.string());
}

// A pack folder whose name holds a backslash (a legal name here): its item is read
// back as the file it names, and the next write keeps it.
TEST(PlaylistFile, ABackslashInAFolderNameSurvivesAWriteAndARead)
{
    PresetTree t;
    const fs::path source = t.tree.presets[3].path;
    const fs::path pack = source.parent_path().parent_path() / "Back\\slash";
    fs::create_directories(pack);
    const std::string path = (pack / "Odd").string();
    fs::copy_file(source, path);
    {
        auto c = t.Indexed();
        c->SetPlaylist("Five", 5);
        c->SetPlaylistEntry(path, 5, 0);
    }
    auto again = t.Make();
    again->WaitForUpdate();
    std::vector<SPlaylistInfo> read;
    bool malformed = true;
    ASSERT_TRUE(again->ParsePlaylistFile(read, malformed));
    const auto five = std::find_if(read.begin(), read.end(), [](const SPlaylistInfo& p) { return p.idx == 5; });
    ASSERT_NE(five, read.end());
    ASSERT_EQ(five->presets.size(), 1u);
    EXPECT_EQ(fs::canonical(five->presets[0].path), fs::canonical(path));
    again->SetPlaylistEntry(t.tree.presets[1].path, 5, 1); // a write
    const auto entries = again->GetPlaylistEntries(5);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].path, fs::canonical(path).string());
}

// A playlist naming presets of this product's folder and of another instrument's
// folder, read by a fresh database's first index: the database holds both entries
// once the index ends, and the file keeps both through the writes that follow,
// including the write of an instance closed before it indexed the other folder.
TEST(PlaylistFile, FirstIndexKeepsEntriesOfEveryFolder)
{
    const auto writeList = [](const PresetTree& t, const std::string& own, const std::string& other) {
        const std::string root = fs::canonical(t.root).string();
        std::ofstream(t.playlistFile) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootnode>\n"
                                      << "<playlist idx=\"0\" name=\"Both\"><item idx=\"0\" path=\""
                                      << fs::canonical(own).string().substr(root.size()) << "\"/><item idx=\"1\" path=\""
                                      << fs::canonical(other).string().substr(root.size())
                                      << "\"/></playlist>\n</rootnode>\n";
    };
    const auto fileNames = [](const PresetTree& t, const std::string& path) {
        const std::string relative = fs::canonical(path).string().substr(fs::canonical(t.root).string().size());
        const auto items = ItemPaths(t.playlistFile);
        return std::find(items.begin(), items.end(), relative) != items.end();
    };
    {
        PresetTree t;
        const std::string own = t.tree.presets[0].path;
        const std::string other = t.tree.presets[9].path; // the multi-instrument product's folder
        ASSERT_NE(fs::path(own).parent_path().parent_path().parent_path(),
            fs::path(other).parent_path().parent_path().parent_path());
        writeList(t, own, other);
        auto c = t.Indexed();
        const auto entries = c->GetPlaylistEntries(0);
        ASSERT_GE(entries.size(), 2u);
        EXPECT_EQ(entries[0].path, t.Canonical(own));
        EXPECT_EQ(entries[1].path, t.Canonical(other));
        EXPECT_TRUE(fileNames(t, other)); // written when the index was collected
        c->SetPlaylist("Both, renamed", 0);
        EXPECT_TRUE(fileNames(t, own));
        EXPECT_TRUE(fileNames(t, other));
    }
    {
        PresetTree t;
        const std::string other = t.tree.presets[9].path;
        writeList(t, t.tree.presets[0].path, other);
        {
            auto c = t.Make();
            // The task loads the playlists after this product's folder, then waits
            // for the list to show that folder before it goes on.
            for (int polls = 0; c->GetPlaylists().empty() && polls < 5000; ++polls)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_FALSE(c->GetPlaylists().empty());
        }
        EXPECT_TRUE(fileNames(t, other));
    }
}
