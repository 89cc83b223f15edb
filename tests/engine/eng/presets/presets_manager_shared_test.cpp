// The preset store's lists: user banks, the indexed preset list, the instrument
// list lookups and the scan throttle.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bas/error.h"
#include "eng/presets/presets_manager_shared.h"

namespace kelm {
namespace {

// Index 0 is the user's own preset folder and index 1 the common one. That order matters, since
// relative paths and new user presets go below index 0.
UserBankList twoRoots()
{
    UserBankList list;
    list.roots = {FsPath("/home/u/data/V/P/Presets/", false), FsPath("/usr/share/V/P/Presets/", false)};
    return list;
}

// Only the bank, name and part type identify a preset in the list. The kind is not compared, so
// the tests vary it to tell a replacement from the original.
std::unique_ptr<Preset> preset(const std::string& bank, const std::string& name, uint32_t partType = 0,
    int32_t kind = 1)
{
    auto p = std::make_unique<Preset>();
    p->reset(kind, partType);
    p->setNames(name, bank, 0);
    return p;
}

TEST(UserBankList, BankNameIsTheFolderDirectlyInsideARoot)
{
    const UserBankList list = twoRoots();
    struct Case {
        const char* path;
        bool isFile;
        const char* bank;
    } cases[] = {
        {"/home/u/data/V/P/Presets/Jazz/Song.fxp", true, "Jazz"},
        {"/usr/share/V/P/Presets/Classic/Song.mfxp", true, "Classic"},
        {"/home/u/data/V/P/Presets/Jazz/", false, "Jazz"},
        {"/home/u/data/V/P/Presets/Song.fxp", true, ""}, // directly in a root
        {"/home/u/data/V/P/Presets/Jazz/Old/Song.fxp", true, ""}, // one level too deep
        {"/home/u/data/V/P/Presets/Jazz/Old/", false, ""},
        {"/home/u/data/V/P/Other/Jazz/Song.fxp", true, ""}, // outside every root
        {"/home/u/data/V/P/Presets/", false, ""},
    };
    // An empty name means the path is not in a bank. Exactly one folder must lie between the root
    // and the file, and a folder path must itself be that folder.
    for (const Case& c : cases)
        EXPECT_EQ(list.bankNameOf(FsPath(c.path, c.isFile)), c.bank) << c.path;
}

TEST(UserBankList, RelativePathOrMissingRootsAreRefused)
{
    ScopedReportCapture capture;
    EXPECT_EQ(twoRoots().bankNameOf(FsPath("Jazz/Song.fxp", true)), "");
    EXPECT_EQ(UserBankList().bankNameOf(FsPath("/a/Jazz/Song.fxp", true)), "");
    // The empty name alone would not tell a refusal from a path outside the banks. The two reports
    // do, one for each call.
    EXPECT_EQ(capture.count(), 2u);
}

TEST(UserBankList, SameFolderNameInBothRootsIsOneBank)
{
    UserBankList list = twoRoots();
    const FsPath userJazz("/home/u/data/V/P/Presets/Jazz/", false);
    const FsPath commonJazz("/usr/share/V/P/Presets/Jazz/", false);
    const FsPath rock("/usr/share/V/P/Presets/Rock/", false);
    list.addFolder(commonJazz, false);
    list.addFolder(rock, false);
    // The flag puts this folder at the front of its bank, ahead of the common folder that was
    // added earlier.
    list.addFolder(userJazz, true);
    list.addFolder(userJazz, false); // listed once
    list.addFolder(FsPath("/elsewhere/Pop/", false), false); // not a bank folder
    ASSERT_EQ(list.banks.size(), 2u);
    EXPECT_EQ(list.banks[0].name, "Jazz");
    EXPECT_EQ(list.banks[0].folders, (std::vector<FsPath>{userJazz, commonJazz}));
    EXPECT_EQ(list.banks[1].name, "Rock");

    list.removeFolder(userJazz);
    // Jazz keeps its place as long as one folder is left. Only when the second folder is removed
    // does the bank go too, and Rock moves up to index 0.
    ASSERT_EQ(list.banks.size(), 2u);
    EXPECT_EQ(list.banks[0].folders, std::vector<FsPath>{commonJazz});
    list.removeFolder(commonJazz);
    ASSERT_EQ(list.banks.size(), 1u);
    EXPECT_EQ(list.banks[0].name, "Rock");
}

TEST(UserBankList, UserPresetHeaderComesFromThePath)
{
    const UserBankList list = twoRoots();
    struct Case {
        const char* path;
        const char* file; // expected file reference, "" when refused
        const char* bank;
        const char* name;
    } cases[] = {
        {"/usr/share/V/P/Presets/Jazz/Night Song.fxp", "/usr/share/V/P/Presets/Jazz/Night Song.fxp", "Jazz",
            "Night Song"},
        {"/home/u/data/V/P/Presets/Jazz/Soft.MFXP", "/home/u/data/V/P/Presets/Jazz/Soft.MFXP", "Jazz", "Soft"},
        {"Rock/Loud.fxp", "/home/u/data/V/P/Presets/Rock/Loud.fxp", "Rock", "Loud"}, // below preset folder 0
        {"Loose.fxp", "/home/u/data/V/P/Presets/Loose.fxp", "", "Loose"},
        {"../Evil.fxp", "", "", ""},
        {"Rock/../../../Evil.fxp", "", "", ""},
        {"./Rock/Evil.fxp", "", "", ""},
    };
    for (const Case& c : cases) {
        Preset p;
        // Starts with a kind and part type that are wrong for a user preset, so the checks below
        // show that both are overwritten.
        p.reset(1, 3);
        const bool ok = list.fillUserPresetHeader(FsPath(c.path, true), p);
        // An empty file column stands for refusal. Relative paths are placed below root 0, and
        // those with a "." or ".." part are refused, even where a folder name comes first.
        EXPECT_EQ(ok, *c.file != 0) << c.path;
        if (!ok)
            continue;
        EXPECT_EQ(p.kind, 2);
        EXPECT_EQ(p.partType, kPartWhole);
        EXPECT_EQ(p.fileRef.toString(), c.file);
        EXPECT_EQ(p.bank, c.bank) << c.path;
        EXPECT_EQ(p.name, c.name) << c.path;
    }
}

TEST(UserBankList, UserPresetPathStaysTwoLevelsInsidePresetFolderZero)
{
    const UserBankList list = twoRoots();
    const FsPath& root = list.roots[0];
    struct Case {
        const char* bank;
        const char* name;
        const char* file;
    } cases[] = {
        {"Jazz", "Night Song", "Jazz/Night Song.fxp"},
        {"..", "../../../etc/passwd", "_/.._.._.._etc_passwd.fxp"},
        {"a/b", "c\\d", "a_b/c_d.fxp"},
        {"", "", "_/_.fxp"},
        {"Ja:zz", "Wh*at?", "Ja_zz/Wh_at_.fxp"},
    };
    for (const Case& c : cases) {
        // Separators and other special characters become "_", and so does a name that is empty or
        // just "..". Dots inside a longer name may stay: without slashes, ".._.._.._etc_passwd" is
        // a single file name.
        const FsPath p = list.userPresetPath(c.bank, c.name);
        EXPECT_EQ(p.toString(), root.toString() + c.file) << c.name;
        EXPECT_TRUE(root.contains(p));
        // The two extra components are the bank folder and the file, whatever the names contained.
        EXPECT_EQ(p.components().size(), root.components().size() + 2);
        // The store reads such a file back into the same bank folder.
        EXPECT_EQ(list.bankNameOf(p), p.componentFromEnd(1));
    }
}

TEST(PresetList, AddReplacesTheSameBankNameAndPartTypeInPlace)
{
    PresetList list;
    EXPECT_FALSE(list.add(preset("B", "Grand")));
    EXPECT_FALSE(list.add(preset("B", "Grand", 3))); // another part type
    EXPECT_FALSE(list.add(preset("C", "Grand"))); // another bank
    EXPECT_FALSE(list.add(preset("B", "grand"))); // names compare byte for byte
    auto replacement = preset("B", "Grand", 0, 2);
    const Preset* raw = replacement.get();
    EXPECT_TRUE(list.add(std::move(replacement)));
    ASSERT_EQ(list.size(), 4u);
    // The list holds the very object that was passed in, at the position of the old one, which
    // also keeps the later index of part type 3 at 1.
    EXPECT_EQ(&list[0], raw);
    EXPECT_EQ(list.find("B", "Grand", 3), 1);
    EXPECT_EQ(list.find("B", "Grand", 1), -1);
}

TEST(PresetList, AppendedTwinsAreReplacedFirstOneFirstAndTheIndexFollowsRemovals)
{
    PresetList list;
    list.append(preset("", "Sub"));
    list.append(preset("", "Sub")); // appending does not test for twins
    list.append(preset("", "Other"));
    EXPECT_EQ(list.find("", "Sub", 0), 0);
    // With two equal entries, add replaces the first and leaves the second untouched.
    EXPECT_TRUE(list.add(preset("", "Sub", 0, 2)));
    EXPECT_EQ(list[0].kind, 2);
    EXPECT_EQ(list[1].kind, 1);

    // Removing the first twin makes the second the one that is replaced.
    EXPECT_EQ(list.removeIf([](const Preset& p) { return p.kind == 2; }), 1u);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.find("", "Sub", 0), 0);
    EXPECT_EQ(list.find("", "Other", 0), 1);
    // "Other" has moved from position 2 to 1 through the removal. An index not rebuilt would miss
    // it or replace the wrong entry.
    EXPECT_TRUE(list.add(preset("", "Other", 0, 2)));
    EXPECT_EQ(list[1].kind, 2);
    EXPECT_EQ(list.size(), 2u);
}

TEST(PresetList, NullPresetIsRefused)
{
    ScopedReportCapture capture;
    PresetList list;
    // add returns false and append returns nothing, but both report the null pointer and leave the
    // list empty.
    EXPECT_FALSE(list.add(nullptr));
    list.append(nullptr);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(capture.count(), 2u);
}

// An exact match on family and second text comes first. Only with aliases allowed does the search
// also try other names and then the family alone.
TEST(InstrumentList, FindByKeyAliasAndFamily)
{
    InstrumentList list;
    list.push_back({});
    list.back().key = {"r2", "", "Grand Two"};
    list.back().aliases = {{"r1", "", "Grand One"}};
    list.push_back({});
    list.back().key = {"up", "", "Upright"};
    list.push_back({});
    list.back().key = {"up", "bright", "Upright bright"};

    struct Case {
        InstrumentKey key;
        bool useAliases;
        const char* found; // display name of the entry found, "" for none
    } cases[] = {
        {{"up", "bright", "whatever"}, false, "Upright bright"}, // the display name is not compared
        {{"r1", "", ""}, false, ""},
        {{"r1", "", ""}, true, "Grand Two"},
        {{"up", "dark", ""}, false, ""},
        {{"up", "dark", ""}, true, "Upright"}, // falls back to the family
        {{"r1", "x", ""}, true, "Grand Two"}, // family fallback through the alias
        {{"none", "", ""}, true, ""},
    };
    for (const Case& c : cases) {
        // The key returned is that of the entry, not the alias asked for, so "r1" yields "Grand
        // Two" and not "Grand One".
        const InstrumentKey* k = list.find(c.key, c.useAliases);
        EXPECT_EQ(k ? k->displayName : std::string(), c.found) << c.key.familyKey << "/" << c.key.name;
    }
}

int64_t sharedFakeNow = 0;
int64_t sharedFakeClock() { return sharedFakeNow; }

// A scan is due when more than three seconds have passed since the last one that ran. The forced
// scan at 1003 counts as such, so 1006 is skipped and 1007 is due.
TEST(ScanThrottle, SkipsUnforcedScansWithinThreeSeconds)
{
    ScanThrottle throttle;
    throttle.setClock(sharedFakeClock);
    sharedFakeNow = 1000;
    EXPECT_TRUE(throttle.begin(false)); // the first scan is always due
    struct Step {
        int64_t now;
        bool force;
        bool due;
    } steps[] = {{1000, false, false}, {1003, false, false}, {1003, true, true},
        {1006, false, false}, {1007, false, true}, {1008, false, false}};
    for (const Step& s : steps) {
        sharedFakeNow = s.now;
        EXPECT_EQ(throttle.begin(s.force), s.due) << s.now;
    }
    // Skipped attempts leave the time alone: the one at 1008 did not move it.
    EXPECT_EQ(throttle.lastScan(), 1007);
    throttle.reset();
    // The clock still shows 1008, one second after the last scan, so this is due only because
    // reset forgot that scan.
    EXPECT_TRUE(throttle.begin(false));
}

} // namespace
} // namespace kelm
