// The process-wide preset store: its lifetime, the user preset folders it
// scans, the banks it loads and the lists it derives from them.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bas/error.h"
#include "bas/mutex.h"
#include "eng/presets/factory_presets.h"
#include "eng/presets/preset_order.h"
#include "eng/presets/presets_manager_shared.h"
#include "eng/presets/user_folders.h"
#include "tests/engine/eng/params/instrument_fixture.h"
#include "tests/engine/eng/storage/archive_test_support.h"
#include "tests/engine/eng/storage/bank_test_support.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchUserData.h"
#include "tests/support/TempFolder.h"

namespace kelm {
namespace {

using test::Bytes;

// Seconds reported to the store by fakeClock. The value lives as long as the process, so a test
// that depends on it sets it first rather than relying on 1000.
int64_t fakeNow = 1000;
int64_t fakeClock() { return fakeNow; }

// Builds a complete preset file in memory: the settings are written to a stream, which is then
// wrapped as FXP. Flags of 0 mark settings that hold values. The volume serves as a fingerprint,
// so a test can tell which version of a file was loaded.
Bytes fileBytes(const std::string& name, float volume)
{
    Preset p;
    p.reset(2, kPartWhole);
    p.params.flags = 0;
    p.params.instrumentKey = {"grand", "d", "Grand D"};
    p.params.volume = volume;
    Bytes stream, file;
    std::string error;
    EXPECT_TRUE(writeSettingsStream(p, false, stream, error)) << error;
    EXPECT_TRUE(writeFxp(name, "Sv6l", stream, file));
    return file;
}

// Creates the missing folders and writes the file. An mtime of 0 leaves the time to the file
// system. A failed ASSERT here returns from this helper only, and the calling test goes on.
void writeFile(const FsPath& path, const Bytes& bytes, int64_t mtime = 0)
{
    std::filesystem::create_directories(path.parent().toString());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // That must happen before utimes, because a later write would replace the time set below.
    std::ofstream(path.toString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (mtime) {
        const timeval times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(::utimes(path.toString().c_str(), times), 0);
    }
}

// Each test starts with one initialised store held by the fixture. ScratchUserData is a base
// class, so it is set up before SetUp runs and torn down after TearDown has released the store.
class PresetStore : public ::testing::Test, protected ScratchUserData {
protected:
    // Stands for one acquisition, which TearDown gives back. A test that releases it must acquire
    // a store again before it ends, or TearDown would release one holder too many.
    PresetsManagerSharedData* store = nullptr;

    void SetUp() override
    {
        // A store left over from an earlier test would be shared here with its presets and scan
        // time, so the test stops at once instead of giving misleading results.
        ASSERT_EQ(PresetsManagerSharedData::current(), nullptr);
        store = PresetsManagerSharedData::singleton();
        // Set before anything scans, so that the times of all scans come from fakeNow.
        store->setScanClock(fakeClock);
        store->initialise();
    }
    void TearDown() override
    {
        // The fixture should be the last holder. If a test leaked an acquisition, the store would
        // still be current and the next line would report it.
        store->release();
        EXPECT_EQ(PresetsManagerSharedData::current(), nullptr);
        EXPECT_FALSE(UserFolderManager::exists());
    }

    // The user preset file of a bank in preset folder `base`.
    FsPath presetFile(int base, const std::string& bank, const std::string& name, const char* ext = "fxp")
    {
        // Both names go through presetFileName, and the extension is appended afterwards, so the
        // extension reaches the disk exactly as given, such as "MFXP". The base is 0 or 1 and
        // picks one of the preset folders.
        const FsPath root = UserFolderManager::instance()->presetsFolder(base);
        return joinFilePath(joinPath(root, presetFileName(bank)), presetFileName(name) + "." + ext);
    }
    FsPath addonFile(int base, const std::string& name)
    {
        return joinFilePath(UserFolderManager::instance()->addonsFolder(base), name);
    }

    // (bank, name) of every user preset, in list order.
    std::vector<std::pair<std::string, std::string>> userPresets() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& p : store->presets())
            if (p->kind == 2)
                out.emplace_back(p->bank, p->name);
        return out;
    }
    const Preset* userPreset(const std::string& bank, const std::string& name) const
    {
        // find gives -1 when nothing matches, which becomes null here. Look the preset up again
        // after a rescan, because replacing a preset puts another object in its place.
        const long i = store->presets().find(bank, name, kPartWhole);
        return i < 0 ? nullptr : &store->presets()[size_t(i)];
    }
};

using Names = std::vector<std::pair<std::string, std::string>>;

TEST_F(PresetStore, HoldersShareOneStoreAndTheLastReleaseEndsIt)
{
    EXPECT_EQ(store->presets().size(), kFactorySubPresetCount);
    EXPECT_TRUE(store->isInitialised());
    // Initialising adds the factory presets but does not scan. The last scan time of 0 is what
    // makes the first unforced rescan due.
    EXPECT_EQ(store->lastScan(), 0);
    PresetsManagerSharedData* second = PresetsManagerSharedData::singleton();
    EXPECT_EQ(second, store);
    // One holder is the fixture, the other is this test.
    EXPECT_EQ(store->users(), 2);
    const int32_t generation = store->generation();
    second->initialise(); // the second time does nothing
    EXPECT_EQ(store->generation(), generation);
    EXPECT_EQ(store->presets().size(), kFactorySubPresetCount);

    // A preset added to the store does not survive the store.
    auto extra = std::make_unique<Preset>();
    extra->reset(1, kPartWhole);
    extra->setNames("Extra", "", 0);
    store->addPreset(std::move(extra));
    // The first release only lowers the count from 2 to 1. The second one ends the store, and the
    // extra preset goes with it.
    second->release();
    store->release();
    EXPECT_EQ(PresetsManagerSharedData::current(), nullptr);
    // This new store also gives TearDown the acquisition it will release.
    store = PresetsManagerSharedData::singleton();
    store->initialise();
    EXPECT_EQ(store->presets().size(), kFactorySubPresetCount);
}

TEST_F(PresetStore, UserPresetsAppearAreReplacedAndDisappearOnRescan)
{
    // The time is set explicitly so that the rewrite below, at 6000, differs from it however fast
    // the test runs.
    writeFile(presetFile(0, "Jazz", "Night"), fileBytes("Night", -1.0f), 5000);
    writeFile(presetFile(1, "Jazz", "Day"), fileBytes("Day", -2.0f));
    // The extension is in capitals on purpose: it must be recognised regardless of case.
    writeFile(presetFile(0, "Rock", "Loud", "MFXP"), fileBytes("Loud", 0.0f));
    // Not read: directly in a preset folder, one level too deep, another extension.
    writeFile(joinFilePath(UserFolderManager::instance()->presetsFolder(0), "Loose.fxp"), fileBytes("Loose", 0));
    writeFile(joinFilePath(joinPath(presetFile(0, "Jazz", "x").parent(), "Old"), "Deep.fxp"), fileBytes("Deep", 0));
    writeFile(presetFile(0, "Jazz", "Notes", "txt"), {'h', 'i'});

    store->rescan(true);
    // Collected into a set, so the order in which the folders are walked does not matter.
    std::set<std::pair<std::string, std::string>> found;
    for (const auto& n : userPresets())
        found.insert(n);
    EXPECT_EQ(found, (std::set<std::pair<std::string, std::string>>{{"Jazz", "Night"}, {"Jazz", "Day"}, {"Rock", "Loud"}}));
    ASSERT_NE(userPreset("Jazz", "Night"), nullptr);
    EXPECT_EQ(userPreset("Jazz", "Night")->params.volume, -1.0f);
    EXPECT_EQ(userPreset("Jazz", "Night")->fileRef, presetFile(0, "Jazz", "Night"));

    // Jazz lies in both preset folders: one bank with two folders.
    const auto& banks = store->userBanks().banks;
    ASSERT_EQ(banks.size(), 2u);
    auto jazz = std::find_if(banks.begin(), banks.end(), [](const UserBank& b) { return b.name == "Jazz"; });
    ASSERT_NE(jazz, banks.end());
    EXPECT_EQ(jazz->folders.size(), 2u);

    // Rewritten on disk: replaced in place, one more generation.
    const long position = store->presets().find("Jazz", "Night", kPartWhole);
    // Position, size and generation are noted before the rewrite. Together they tell a replacement
    // in place from a removal followed by an addition at the end.
    const size_t count = store->presets().size();
    const int32_t generation = store->generation();
    writeFile(presetFile(0, "Jazz", "Night"), fileBytes("Night", -7.0f), 6000);
    store->rescan(true);
    EXPECT_EQ(store->presets().find("Jazz", "Night", kPartWhole), position);
    EXPECT_EQ(userPreset("Jazz", "Night")->params.volume, -7.0f);
    EXPECT_EQ(store->presets().size(), count);
    EXPECT_EQ(store->generation(), generation + 1);

    // Deleted files and folders go at the next scan.
    std::filesystem::remove_all(presetFile(1, "Jazz", "Day").parent().toString());
    // Only the file is deleted here and its Rock folder stays, whereas the line above removed the
    // whole Jazz folder of preset folder 1.
    std::filesystem::remove(presetFile(0, "Rock", "Loud", "MFXP").toString());
    store->rescan(true);
    EXPECT_EQ(userPresets(), (Names{{"Jazz", "Night"}}));
    // The rescan may have changed the vector, which makes the old iterator unusable. The reference
    // to the vector itself is still good, so only the search is repeated.
    jazz = std::find_if(banks.begin(), banks.end(), [](const UserBank& b) { return b.name == "Jazz"; });
    ASSERT_NE(jazz, banks.end());
    // The bank survives the loss of one of its two folders and keeps the one in preset folder 0.
    EXPECT_EQ(jazz->folders, std::vector<FsPath>{presetFile(0, "Jazz", "x").parent()});
}

// The interval has to be exceeded, not just reached. With the last scan at 1000, calls at 1001 and
// 1003 do nothing, and the call at 1004 scans.
TEST_F(PresetStore, UnforcedRescanWaitsThreeSecondsAfterTheLastScan)
{
    fakeNow = 1000;
    store->rescan(false); // the first scan is always due
    EXPECT_EQ(store->lastScan(), 1000);
    writeFile(presetFile(0, "Jazz", "Night"), fileBytes("Night", 0));
    // A skipped scan must leave the generation alone, otherwise users of the store would rebuild
    // their lists for nothing.
    const int32_t generation = store->generation();
    for (int64_t now : {1001, 1003}) {
        fakeNow = now;
        store->rescan(false);
        EXPECT_TRUE(userPresets().empty()) << now;
        EXPECT_EQ(store->generation(), generation);
    }
    fakeNow = 1004;
    store->rescan(false);
    EXPECT_EQ(userPresets(), (Names{{"Jazz", "Night"}}));

    writeFile(presetFile(0, "Jazz", "Day"), fileBytes("Day", 0));
    store->rescan(true); // forced: scans whatever the time
    EXPECT_EQ(userPresets().size(), 2u);
    // The clock still stands at 1004, so the forced scan came zero seconds after the previous one
    // and recorded the same time again.
    EXPECT_EQ(store->lastScan(), 1004);
}

TEST_F(PresetStore, DamagedUserPresetIsSkippedWithAMessageAndLosesNothingElse)
{
    writeFile(presetFile(0, "Jazz", "Good"), fileBytes("Good", -1.0f));
    // Kept is the preset that the first case overwrites with a damaged file. Its time of 5000 lies
    // below the times used in the loop, so the replacement counts as changed.
    writeFile(presetFile(0, "Jazz", "Kept"), fileBytes("Kept", -2.0f), 5000);
    store->rescan(true);
    ASSERT_EQ(userPresets().size(), 2u);

    Bytes truncated = fileBytes("Kept", -3.0f);
    truncated.resize(truncated.size() / 2);
    Bytes corrupt = fileBytes("Bad", -4.0f);
    corrupt[corrupt.size() - 30] ^= 0x5a; // breaks the body digest
    struct Case {
        const char* what;
        FsPath file;
        Bytes bytes;
    } cases[] = {
        {"truncated replacement", presetFile(0, "Jazz", "Kept"), truncated},
        {"corrupt body", presetFile(0, "Jazz", "Bad"), corrupt},
        {"not an FXP", presetFile(0, "Jazz", "Text"), test::bytesOf("just some text that is long enough to read "
                                                                    "as a header of sixty and more bytes")},
        {"empty", presetFile(0, "Jazz", "Empty"), {}},
    };
    // Each case gets a later time than the one before: 6000, 6001, 6002 and 6003.
    int64_t mtime = 6000;
    for (const Case& c : cases) {
        // A new capture for each case, so a warning from an earlier rescan cannot satisfy the
        // check below. The damaged files of earlier cases stay on disk meanwhile.
        ScopedReportCapture capture;
        writeFile(c.file, c.bytes, mtime++);
        store->rescan(true);
        EXPECT_TRUE(capture.has(kReportWarning, "uprf")) << c.what;
        for (const CapturedReport& r : capture.reports())
            EXPECT_EQ(r.level, kReportWarning) << r.tag;
        // Still two in every case. A damaged new file adds no preset, and a damaged replacement
        // does not push out the version already loaded, so Kept holds its volume of -2 even though
        // its file on disk is now truncated.
        ASSERT_EQ(userPresets().size(), 2u) << c.what;
        EXPECT_EQ(userPreset("Jazz", "Good")->params.volume, -1.0f);
        EXPECT_EQ(userPreset("Jazz", "Kept")->params.volume, -2.0f) << c.what;
    }
}

TEST_F(PresetStore, ChangedUserFoldersAreReadFromScratch)
{
    writeFile(presetFile(0, "Jazz", "Night"), fileBytes("Night", 0));
    store->rescan(true);
    ASSERT_EQ(userPresets(), (Names{{"Jazz", "Night"}}));

    // Moves the user data folder for the rest of the test. The file below is written before the
    // refresh, so it is already there when the store reads the new folders.
    ScopedEnv movedHome{"XDG_DATA_HOME", scratch / "moved"};
    writeFile(FsPath(scratch / "moved/Maker/Piano/Presets/Pop/Song.fxp", true), fileBytes("Song", 0));
    const int32_t generation = store->generation();
    EXPECT_TRUE(UserFolderManager::instance()->refresh()); // the store hears of it and reads again
    // Night is still on disk, but its folder is no longer among the preset folders, so it must
    // leave the list. No rescan is called here: refresh alone brings the store up to date.
    EXPECT_EQ(userPresets(), (Names{{"Pop", "Song"}}));
    EXPECT_GT(store->generation(), generation);
    ASSERT_EQ(store->userBanks().banks.size(), 1u);
    EXPECT_EQ(store->userBanks().banks[0].name, "Pop");
    EXPECT_EQ(store->userBanks().roots[0], UserFolderManager::instance()->presetsFolder(0));
}

// ---- Banks --------------------------------------------------------------------------

BankInstrumentEntry bankInstrument(const std::string& family, const std::string& group = "")
{
    BankInstrumentEntry e;
    e.entryName = family;
    // This name ties the instrument to its samples: a sample stream in a bank belongs to it when
    // it carries the same name.
    e.sampleSetName = "samples-" + family;
    e.data = test::populatedInstrument();
    e.data.info.familyKey = family;
    // With an empty name, a preset that asks for "up" with the second text "bright" matches this
    // instrument only through its family.
    e.data.info.name.clear();
    e.data.info.displayName = "Model " + family;
    // The group decides which instruments share a group rank. An instrument with an empty group
    // gets a group rank of 0.
    e.data.info.text1 = group;
    return e;
}

// The default display name differs from the "Model ..." name of the instrument, so a test can see
// which of the two ends up in the instrument list.
BankPresetEntry wholePreset(const std::string& name, const std::string& family, const std::string& second = "",
    const std::string& displayName = "first name")
{
    BankPresetEntry p;
    p.name = name;
    p.settings.instrumentKey = {family, second, displayName};
    p.settings.flags = 0;
    return p;
}

ReverbParams reverb(const std::string& name, const std::string& key)
{
    ReverbParams r;
    r.name = name;
    r.key = key;
    // A reverb of this kind needs no impulse from a bank. Tests that want one set the kind to 2
    // and name a sample stream.
    r.kind = 3;
    return r;
}

BankContents bank(uint32_t number, std::vector<BankInstrumentEntry> instruments, std::vector<BankPresetEntry> presets,
    std::vector<ReverbParams> reverbs = {})
{
    BankContents c;
    c.header = {"Bank " + std::to_string(number), "2026/12/13", number};
    c.instruments = std::move(instruments);
    c.presets = std::move(presets);
    c.reverbs = std::move(reverbs);
    return c;
}

// Bank bytes kept for the store's lifetime (memory banks are read in place).
struct MemoryBanks {
    // Each buffer sits behind its own pointer, so its address holds when the vector grows. The
    // store goes on reading from that address after the load.
    std::vector<std::unique_ptr<Bytes>> kept;
    BankFileRecord load(PresetsManagerSharedData& store, const Bytes& bytes)
    {
        kept.push_back(std::make_unique<Bytes>(bytes));
        return store.loadMemoryBank(kept.back()->data(), kept.back()->size());
    }
};

class PresetStoreBanks : public PresetStore {
protected:
    // As a member of the fixture it is destroyed after TearDown, so the bytes outlive the store
    // that reads them.
    MemoryBanks memory;
};

TEST_F(PresetStoreBanks, InstrumentListReverbNamesAndTheFirstModelAlias)
{
    const BankFileRecord a = memory.load(
        *store, test::writeSigned(bank(20, {bankInstrument("r2"), bankInstrument("up", "Uprights")}, {wholePreset("Grand", "r2"), wholePreset("Upright", "up"), wholePreset("Bright upright", "up", "bright"), wholePreset("Ghost", "none")}, {reverb("Hall", "hall-1"), reverb("Room", "room-1")})));
    EXPECT_EQ(a.state, 0);
    EXPECT_EQ(a.number, 20u);
    // The second bank has the lower number but is loaded later. Its preset "Grand again" uses
    // "r2", an instrument of the first bank, and gives it another display name.
    memory.load(*store, test::writeSigned(bank(10, {bankInstrument("up2", "Uprights")}, {wholePreset("Small", "up2"), wholePreset("Grand again", "r2", "", "other name")}, {reverb("Plate", "plate-1")})));

    const InstrumentList& list = store->instruments();
    std::set<std::string> families;
    for (const InstrumentListEntry& e : list)
        families.insert(e.key.familyKey);
    // "Bright upright" resolves to the "up" entry; "Ghost" has no instrument.
    EXPECT_EQ(families, (std::set<std::string>{"r2", "up", "up2"}));
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), instrumentEntryLess<InstrumentListEntry>));
    for (const InstrumentListEntry& e : list) {
        EXPECT_FALSE(e.fromKindZero);
        if (e.key.familyKey == "r2") {
            // The rank ends in the bank number, here 20. Bank 10 therefore ranks ahead of bank 20,
            // which is why "up" from bank 20 gets the group rank 10000010 through "up2".
            EXPECT_EQ(e.rank, 10000020);
            EXPECT_EQ(e.groupRank, 0);
            EXPECT_EQ(e.aliases.size(), 1u);
        } else {
            // Both uprights share the best rank of their group.
            EXPECT_EQ(e.groupRank, 10000010) << e.key.familyKey;
        }
    }
    // Whole presets of an instrument carry the key as the list holds it.
    EXPECT_EQ(store->presets()[size_t(store->presets().find("", "Grand again", 0))].params.instrumentKey.displayName,
        "first name");

    // No loaded bank has an "r1" instrument, so a request for it is answered with the key of "r2".
    const InstrumentKey* alias = list.find({"r1", "", ""}, true);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->familyKey, "r2");
    // The names follow the order of loading, not the bank numbers: the reverbs of bank 20 come
    // before that of bank 10. The default reverb is the first of them.
    EXPECT_EQ(store->reverbNames(),
        (std::vector<PresetsManagerSharedData::ReverbName>{
            {"Hall", "hall-1"}, {"Room", "room-1"}, {"Plate", "plate-1"}}));
    EXPECT_EQ(store->defaultReverb()->key, "hall-1");

    // With an instrument of the first model itself there is no alias.
    memory.load(*store, test::writeSigned(bank(30, {bankInstrument("r1")}, {wholePreset("Old grand", "r1")})));
    for (const InstrumentListEntry& e : store->instruments())
        EXPECT_TRUE(e.aliases.empty()) << e.key.familyKey;
}

TEST_F(PresetStoreBanks, FailedBankKeepsItsRecordAndAddsNothing)
{
    const size_t presets = store->presets().size();
    const int32_t generation = store->generation();
    Bytes garbage(300, 0x42);
    ScopedReportCapture capture;
    const BankFileRecord record = memory.load(*store, garbage);
    EXPECT_NE(record.state, 0);
    EXPECT_EQ(record.number, BankFileRecord::kNoNumber);
    EXPECT_EQ(store->presets().size(), presets);
    // The generation rises although no preset was added, because the list of bank files has
    // changed.
    EXPECT_GT(store->generation(), generation);
    ASSERT_EQ(store->bankFiles().size(), 1u);
    EXPECT_EQ(store->bankFiles()[0].state, record.state);
}

TEST_F(PresetStoreBanks, AddonFilesAtDepthOneAreLoadedAndTheirPresetsLeaveWithThem)
{
    const Bytes addon = test::writeSigned(bank(40, {bankInstrument("e1")}, {wholePreset("Electric", "e1")}));
    // Capitals in the extension again, this time for a bank file.
    const FsPath file = addonFile(0, "Extra.SVL");
    writeFile(file, addon);
    // This bank is valid and would load if it were found. It lies one folder too deep, so the scan
    // has to pass it by.
    writeFile(joinFilePath(joinPath(UserFolderManager::instance()->addonsFolder(1), "deeper"), "Hidden.svl"),
        test::writeSigned(bank(41, {bankInstrument("e2")}, {wholePreset("Hidden", "e2")})));
    store->rescan(true);
    const long found = store->presets().find("", "Electric", kPartWhole);
    ASSERT_GE(found, 0);
    EXPECT_EQ(store->presets()[size_t(found)].fileRef, file);
    EXPECT_EQ(store->presets().find("", "Hidden", kPartWhole), -1);
    // Only "e1" is listed, which confirms that the hidden bank brought in neither its preset nor
    // its instrument.
    ASSERT_EQ(store->instruments().size(), 1u);
    EXPECT_EQ(store->bankFiles().back().fileRef, file);

    std::filesystem::remove(file.toString());
    store->rescan(true);
    // Unloading goes by file: the preset carries the path of its bank, and the instrument list is
    // empty once no preset uses the instrument.
    EXPECT_EQ(store->presets().find("", "Electric", kPartWhole), -1);
    EXPECT_TRUE(store->instruments().empty());
    EXPECT_NE(store->banks().findInstrument({"e1", "", ""}), nullptr); // the collection keeps it
}

// Reduces a sample set to its (kind, id) pairs in their original order, which the check on the
// kind 8 items relies on.
std::vector<std::pair<int32_t, int32_t>> itemKeys(const SampleSet& set)
{
    std::vector<std::pair<int32_t, int32_t>> keys;
    for (const SampleSet::Item& item : set.items)
        keys.emplace_back(item.kind, item.id);
    return keys;
}

TEST_F(PresetStoreBanks, InstrumentSamplesListWhatTheModelNeeds)
{
    // Each case leaves one item out of an otherwise complete stream. No item has kind 0, so a
    // missing kind of 0 leaves nothing out.
    struct Case {
        const char* what;
        int32_t missingKind, missingId;
        uint32_t lenientPedals; // the model curves' third setting
        bool ok;
    } cases[] = {
        {"complete", 0, 0, 0, true},
        {"a key sample missing", 1, 60, 0, false},
        {"the release noise missing", 2, 0, 0, false},
        {"a pedal noise missing", 4, 0, 0, true}, // the pedal stage plays without it and says so
        {"a pedal noise missing, pedals optional", 4, 0, 1, true},
        {"a model entry's sample missing", 5, 5, 0, false},
        {"an impulse item of the cabinet missing", 5, 6, 0, false},
        {"its own short sample missing", 9, 0, 0, true}, // the default bank's stands in
    };
    int n = 0;
    for (const Case& c : cases) {
        // A family of its own for each case, "s0" to "s7". All banks stay loaded, so a repeated
        // family could be answered from an earlier, more complete bank.
        const std::string family = "s" + std::to_string(n++);
        BankInstrumentEntry instrument = bankInstrument(family);
        // Makes the instrument need item (5, 5). The next line does the same for (5, 6), and the
        // cases take away one or the other.
        instrument.data.modelEntries[1].indexList = {5};
        instrument.data.modelEntries[0].lists[4] = {6}; // the cabinet's impulse items
        instrument.data.modelCurves.settings[2] = c.lenientPedals;
        BankContents contents = bank(50, {instrument}, {wholePreset("Preset " + family, family)});
        BankSampleStream stream{instrument.sampleSetName, {}};
        const std::pair<int32_t, int32_t> items[] = {{1, 21}, {1, 60}, {1, 108}, {2, 0}, {3, 0}, {4, 0},
            {5, 5}, {5, 6}, {7, 0}, {8, 1}, {8, 2}, {9, 0}};
        for (auto [kind, id] : items)
            if (kind != c.missingKind || id != c.missingId)
                stream.items.push_back({kind, id, 44100, 1.0f, 1, 8, test::fakeItemBytes(16, uint8_t(kind))});
        contents.sampleStreams.push_back(stream);
        ASSERT_EQ(memory.load(*store, test::writeSigned(contents)).state, 0) << c.what;

        SampleSet set;
        const BankInstrument* found = nullptr;
        EXPECT_EQ(store->instrumentSamples({family, "", ""}, found, set), c.ok) << c.what;
        // The instrument is handed out even when a sample is missing and the call returns false,
        // so the result alone decides whether it can be played.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->info.familyKey, family);
        const auto keys = itemKeys(set);
        // Whatever the outcome, the short sample (its own or the default one) and
        // the kind-8 items, newest first, are listed.
        EXPECT_EQ(std::count(keys.begin(), keys.end(), std::make_pair(9, 0)), 1) << c.what;
        ASSERT_GE(keys.size(), 2u);
        EXPECT_EQ(std::vector(keys.end() - 2, keys.end()), (std::vector<std::pair<int32_t, int32_t>>{{8, 2}, {8, 1}}));
        // Only the complete case has a known total: all twelve items of the stream above.
        if (c.ok && c.missingKind == 0) {
            EXPECT_EQ(keys.size(), 12u);
        }
    }
    SampleSet set;
    const BankInstrument* found = nullptr;
    EXPECT_FALSE(store->instrumentSamples({"nowhere", "", ""}, found, set));
    EXPECT_EQ(found, nullptr);
}

TEST_F(PresetStoreBanks, ReverbLookupAddsTheImpulseOfANamedReverb)
{
    SampleSet set;
    const ReverbParams* found = nullptr;
    {
        ScopedReportCapture capture;
        EXPECT_FALSE(store->findReverb({"Hall", "hall-1"}, found, set));
        // The same failed lookup twice: both return false, but only the first may report.
        EXPECT_FALSE(store->findReverb({"Hall", "hall-1"}, found, set));
        EXPECT_EQ(capture.count(), 1u); // reported once
        EXPECT_TRUE(capture.has(kReportWarning, "nrvl"));
    }
    EXPECT_EQ(store->defaultReverb(), nullptr);

    ReverbParams named = reverb("Plate", "plate-1");
    // With this kind the reverb gets its impulse from the sample stream called named.name. "Plate"
    // finds its stream below, "Lost" names one that no bank has.
    named.kind = 2;
    named.named.name = "plate-impulse";
    ReverbParams lost = reverb("Lost", "lost-1");
    lost.kind = 2;
    lost.named.name = "nowhere";
    BankContents contents = bank(60, {}, {}, {reverb("Hall", "hall-1"), named, lost});
    contents.sampleStreams.push_back({"plate-impulse", {{6, 0, 48000, 1.0f, 2, 8, test::fakeItemBytes(32, 6)}}});
    ASSERT_EQ(memory.load(*store, test::writeSigned(contents)).state, 0);

    struct Case {
        ReverbKey key;
        bool ok;
        const char* found; // key of the reverb handed out, "" for none
        size_t items;
    } cases[] = {
        {{"Hall", "hall-1"}, true, "hall-1", 0},
        {{"other display name", "plate-1"}, true, "plate-1", 1}, // only the key is compared
        {{"Lost", "lost-1"}, false, "lost-1", 0}, // its impulse is not in any bank
        {{"Hall", "unknown"}, false, "", 0},
    };
    // found is not cleared between the cases. After "Lost" it points to a reverb, so the last case
    // also shows that a failed lookup sets it back to null.
    for (const Case& c : cases) {
        SampleSet s;
        EXPECT_EQ(store->findReverb(c.key, found, s), c.ok) << c.key.longName;
        EXPECT_EQ(found ? found->key : std::string(), c.found);
        ASSERT_EQ(s.items.size(), c.items);
        if (c.items) {
            EXPECT_EQ(itemKeys(s)[0], std::make_pair(6, 0));
        }
    }
    ASSERT_NE(store->defaultReverb(), nullptr);
    EXPECT_EQ(store->defaultReverb()->key, "hall-1");
}

TEST_F(PresetStore, AcquisitionsAndLastReleasesOnManyThreadsNeverOverlap)
{
    // Gives up the fixture's own hold. Otherwise the count would stay above zero and the threads
    // would never bring the store to its end.
    store->release();
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&bad] {
            for (int i = 0; i < 100; ++i) {
                PresetsManagerSharedData* s = PresetsManagerSharedData::singleton();
                s->initialise();
                {
                    // The lock belongs to the store, so it must be given back before release,
                    // which may destroy the store. The inner block sees to that.
                    MutexLocker hold(s->lock());
                    // A store caught half built or half torn down would show up here as a wrong
                    // number of presets.
                    if (s->presets().size() != kFactorySubPresetCount)
                        ++bad;
                }
                s->release();
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(PresetsManagerSharedData::current(), nullptr);
    // Acquired only so that TearDown has something to release. It is not initialised, as nothing
    // more is read from it.
    store = PresetsManagerSharedData::singleton();
}

} // namespace
} // namespace kelm
