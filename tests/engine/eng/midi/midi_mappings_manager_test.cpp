/*
 * Checks how mapping files in the user folder become the list of sets a manager offers.
 * Constructing a manager scans the folder into a store shared by all living managers and takes a
 * copy of the resulting sets. The tests therefore write or remove files first and construct a
 * manager afterwards to see the effect. The store goes away with the last manager, so a manager
 * kept alive across a change tests the update of an existing store, while one destroyed before it
 * tests a fresh start.
 */
#include "eng/midi/midi_mappings_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "eng/presets/user_folders.h"
#include "tests/engine/eng/midi/mapping_file.h"
#include "tests/support/ScratchUserData.h"

using kelm::MidiMappingsManager;
using kelm::MidiMappingsManagerSharedData;
using kelm::StoredMidiMappingSets;

namespace {

// Managers are locals of the test bodies and are gone by TearDown(). A store left behind would
// carry its sets into the next test, hence the check there.
class MidiMappingStore : public ::testing::Test {
protected:
    // Must be declared before folder, whose path is built from it.
    ScratchUserData data;
    const std::string folder = data.scratch / "user/Maker/Piano/MidiMappings";

    void SetUp() override { std::filesystem::create_directories(folder + "/sub"); }
    void TearDown() override { EXPECT_EQ(MidiMappingsManagerSharedData::current(), nullptr) << "a store was left"; }

    // A file with `count` controller mappings (so files of one name can differ).
    void writeFile(const std::string& name, int count)
    {
        kelm_test::MappingFile file;
        // The number of mappings serves as a mark: a test reads it back to tell which version of a
        // file, or which of two sets with one name, was loaded.
        for (int i = 0; i < count; ++i)
            file.rows.push_back({"Controller " + std::to_string(i + 1), "{SetParameter|3|Volum|0:1}"});
        file.writeTo(folder + "/" + name);
    }

    static std::vector<std::string> names(const StoredMidiMappingSets& sets)
    {
        std::vector<std::string> out;
        for (const auto& s : sets) out.push_back(s->set.name);
        return out;
    }
    using Names = std::vector<std::string>;
};

} // namespace

// A missing folder is no error; the built-in sets are there without it.
TEST_F(MidiMappingStore, WithoutFilesOnlyTheBuiltInSets)
{
    std::filesystem::remove_all(folder);
    MidiMappingsManager manager;
    EXPECT_EQ(names(manager.sets()), (Names{"Minimalistic", "Full-featured"}));
    EXPECT_EQ(manager.firstSet().name, "Minimalistic");
    EXPECT_TRUE(manager.sets()[0]->builtIn);
    EXPECT_TRUE(manager.firstSet().hashed);
}

// Of the six files, two become sets. The extension matches in either case, subfolders are not
// entered, other extensions are ignored, a file named like a built-in set gives way to it, and the
// file with channel 40 is refused with a warning that names it.
TEST_F(MidiMappingStore, FolderScan)
{
    writeFile("Studio.SVLM", 2);
    writeFile("Live.svlm", 1);
    writeFile("sub/Deep.svlm", 1);
    writeFile("notes.txt", 1);
    writeFile("Minimalistic.svlm", 3);
    kelm_test::MappingFile broken;
    broken.channel = 40;
    broken.writeTo(folder + "/Broken.svlm");

    kelm::ScopedReportCapture capture;
    auto first = std::make_unique<MidiMappingsManager>();
    const Names names1 = names(first->sets());
    ASSERT_EQ(names1.size(), 4u);
    EXPECT_EQ(Names(names1.begin(), names1.begin() + 2), (Names{"Minimalistic", "Full-featured"}));
    // The order in which a directory lists its files is not fixed, so the sets from files are
    // compared without regard to order.
    EXPECT_EQ(std::set<std::string>(names1.begin() + 2, names1.end()), (std::set<std::string>{"Studio", "Live"}));
    EXPECT_EQ(first->firstSet().mappings.size(), 5u); // the built-in set was kept
    const auto& studio = *first->sets()[names1[2] == "Studio" ? 2 : 3];
    EXPECT_FALSE(studio.builtIn);
    EXPECT_EQ(studio.set.mappings.size(), 2u);
    EXPECT_TRUE(studio.set.hashed);
    ASSERT_TRUE(capture.has(kelm::kReportWarning, "mmfl"));
    bool named = false;
    for (const auto& r : capture.reports()) named |= r.text.find("Broken.svlm") != std::string::npos;
    EXPECT_TRUE(named);

    // a newer file replaces its set in place, a new one comes last, a removed one goes
    writeFile("Studio.SVLM", 4);
    writeFile("Late.svlm", 1);
    auto second = std::make_unique<MidiMappingsManager>();
    const Names names2 = names(second->sets());
    ASSERT_EQ(names2.size(), 5u);
    EXPECT_EQ(Names(names2.begin(), names2.begin() + 4), names1);
    EXPECT_EQ(names2[4], "Late");
    for (const auto& s : second->sets())
        if (s->set.name == "Studio") {
            EXPECT_EQ(s->set.mappings.size(), 4u);
        }
    // the first manager's copy stays as it was taken
    EXPECT_EQ(names(first->sets()), names1);

    std::filesystem::remove(folder + "/Studio.SVLM");
    MidiMappingsManager third;
    const Names names3 = names(third.sets());
    EXPECT_EQ(std::count(names3.begin(), names3.end(), "Studio"), 0);
    EXPECT_EQ(names3.size(), 4u);
}

// A FIFO named like a mapping file is skipped with a warning at once: the scan
// never waits for a writer while it holds the store (every instance's).
TEST_F(MidiMappingStore, AFifoNamedLikeAMappingFileIsSkippedWithoutWaiting)
{
    writeFile("Live.svlm", 1);
    const std::string fifo = folder + "/Pipe.svlm";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The scan runs on another thread, and its warning is expected in this capture all the same.
    kelm::ScopedReportCapture capture;
    // The temporary manager lives until the names have been copied out, and is gone when the
    // future becomes ready.
    auto made = std::async(std::launch::async, [] { return names(MidiMappingsManager().sets()); });
    const bool returned = made.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
        // Let the blocked open return, so that the test ends.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // With O_NONBLOCK, opening a FIFO for writing fails at once if nobody is reading, so this
        // cannot hang in turn. If a reader is waiting, its open completes and the close gives it
        // end of file.
        if (fd >= 0) ::close(fd);
    }
    // Collected before the assertion, since a future from std::async waits for its thread when it
    // is destroyed.
    const Names got = made.get();
    ASSERT_TRUE(returned) << "the scan waited on the FIFO";
    EXPECT_EQ(got, (Names{"Minimalistic", "Full-featured", "Live"}));
    bool named = false;
    for (const auto& r : capture.reports()) named |= r.tag == "mmfl" && r.text.find("Pipe.svlm") != std::string::npos;
    EXPECT_TRUE(named);
}

TEST_F(MidiMappingStore, TheLastManagerTakesTheStoreAlong)
{
    writeFile("Studio.svlm", 1);
    // Kept outside the block because the store must not be touched once its last manager is gone.
    uint32_t generation = 0;
    {
        MidiMappingsManager manager;
        MidiMappingsManagerSharedData* store = MidiMappingsManagerSharedData::current();
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->users(), 1);
        generation = store->generation();
    }
    EXPECT_EQ(MidiMappingsManagerSharedData::current(), nullptr);
    std::filesystem::remove(folder + "/Studio.svlm");
    MidiMappingsManager again;
    EXPECT_EQ(names(again.sets()), (Names{"Minimalistic", "Full-featured"}));
    // The new store counts from its own start. A counter carried over from the old store and only
    // ever raised could not be lower here.
    EXPECT_LT(MidiMappingsManagerSharedData::current()->generation(), generation);
}

// The manager stays alive throughout, which keeps the store pointer valid. After the notification
// the next fetch scans afresh: the removed set is gone, the new one is in, and the generation has
// moved on.
TEST_F(MidiMappingStore, AChangedUserFolderStartsOver)
{
    writeFile("Studio.svlm", 1);
    MidiMappingsManager manager;
    MidiMappingsManagerSharedData* store = MidiMappingsManagerSharedData::current();
    const uint32_t before = store->generation();
    std::filesystem::remove(folder + "/Studio.svlm");
    writeFile("Other.svlm", 1);
    kelm::UserFolderManager::instance()->notifyChanged();
    StoredMidiMappingSets sets;
    uint32_t generation = 0;
    EXPECT_TRUE(store->fetchSets(sets, false, generation));
    EXPECT_GT(generation, before);
    EXPECT_EQ(names(sets), (Names{"Minimalistic", "Full-featured", "Other"}));
}

// With managers coming and going on four threads, the store is also released by a last user while
// another thread asks for it. A manager must still see the whole list: two built-in sets and
// Studio.
TEST_F(MidiMappingStore, ManagersOnFourThreads)
{
    writeFile("Studio.svlm", 3);
    std::atomic<int> wrong{0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            while (std::chrono::steady_clock::now() < end) {
                MidiMappingsManager manager;
                if (manager.sets().size() != 3 || manager.firstSet().name != "Minimalistic") ++wrong;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}
