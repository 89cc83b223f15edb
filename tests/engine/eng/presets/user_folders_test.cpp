// The user folder manager: where the folders are (per the XDG base directory
// rules, through the environment), how the counted singleton lives and dies,
// the change signal, and the folders that must stay disabled or confined.
#include "eng/presets/user_folders.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bas/error.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScopedIdentity.h"

using namespace kelm;

namespace {

struct Receiver : sigslot::HasSlots {
    int calls = 0;
    void onChanged() { ++calls; }
};

class UserFolders : public ::testing::Test {
protected:
    ScopedEnv dataHome{"XDG_DATA_HOME", "/home/u/.local/share"};
    ScopedEnv dataDirs{"XDG_DATA_DIRS", "relative/ignored:/opt/share:/usr/share"};
    ScopedIdentity identity{"Maker", "Piano"};

    void TearDown() override { EXPECT_FALSE(UserFolderManager::exists()) << "a test left a user counted"; }
};

TEST_F(UserFolders, FoldersLieBelowTheDataFoldersVendorAndProduct)
{
    UserFolderUser user;
    struct Case {
        FsPath path;
        const char* expected;
    } cases[] = {
        {user->presetsFolder(0), "/home/u/.local/share/Maker/Piano/Presets/"},
        {user->presetsFolder(1), "/opt/share/Maker/Piano/Presets/"},
        {user->addonsFolder(0), "/home/u/.local/share/Maker/Piano/Addons/"},
        {user->addonsFolder(1), "/opt/share/Maker/Piano/Addons/"},
        {user->midiMappingsFolder(), "/home/u/.local/share/Maker/Piano/MidiMappings/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.path.toString(), c.expected);
        EXPECT_TRUE(c.path.isDirectory()) << c.expected;
    }
    EXPECT_TRUE(user->hasUserFolder());
    EXPECT_TRUE(user->hasUserFolder(1));
}

TEST_F(UserFolders, CountedUsersShareOneManagerThatTheLastReleaseDestroys)
{
    UserFolderManager* first = UserFolderManager::acquire();
    UserFolderManager* second = UserFolderManager::acquire();
    ASSERT_EQ(first, second);
    EXPECT_EQ(UserFolderManager::instance(), first);
    EXPECT_EQ(first->userCount(), 2);

    Receiver receiver;
    first->changed.connect(&receiver, &Receiver::onChanged);
    first->changed.connect(&receiver, &Receiver::onChanged); // kept once
    EXPECT_EQ(first->changed.connectionCount(), 1u);
    first->notifyChanged();
    EXPECT_EQ(receiver.calls, 1);

    UserFolderManager::release();
    ASSERT_TRUE(UserFolderManager::exists());
    EXPECT_EQ(first->userCount(), 1);
    UserFolderManager::release();
    EXPECT_FALSE(UserFolderManager::exists());
    // The receiver was told: it holds no connection to the dead signal.
    EXPECT_EQ(receiver.signalCount(), 0u);

    UserFolderManager* again = UserFolderManager::acquire();
    EXPECT_EQ(again->changed.connectionCount(), 0u);
    EXPECT_EQ(again->userCount(), 1);
    UserFolderManager::release();
}

TEST_F(UserFolders, MisuseIsReportedAndChangesNothing)
{
    ScopedReportCapture capture;
    UserFolderManager::release(); // no manager
    EXPECT_EQ(capture.count(), 1u);
    EXPECT_EQ(UserFolderManager::instance(), nullptr);
    EXPECT_EQ(capture.count(), 2u);

    UserFolderUser user;
    capture.clear();
    EXPECT_TRUE(user->presetsFolder(2).isEmpty());
    EXPECT_TRUE(user->addonsFolder(-1).isEmpty());
    EXPECT_EQ(capture.count(), 2u);
    for (const CapturedReport& r : capture.reports())
        EXPECT_EQ(r.level, kReportInternalError);
}

// Without an absolute data folder, or without any name to file the folders
// under, a base folder is disabled: every accessor answers an empty path (the
// stores then scan nothing there) and nothing is reported.
TEST_F(UserFolders, BaseFoldersWithoutAnAbsoluteHomeAreDisabled)
{
    struct Case {
        const char* label;
        const char* userOverride; // folder kind 3
        const char* commonOverride; // folder kind 6
        const char* vendor;
        const char* product;
        bool userEnabled, commonEnabled;
    } cases[] = {
        {"relative user data folder", "data/here", nullptr, "Maker", "Piano", false, true},
        {"relative common data folder", nullptr, "./share", "Maker", "Piano", true, false},
        {"no names at all", nullptr, nullptr, "", "", false, false},
        {"product only", nullptr, nullptr, "", "Piano", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedIdentity names(c.vendor, c.product);
        if (c.userOverride)
            setSpecialFolderOverride(kUserDataFolder, c.userOverride);
        if (c.commonOverride)
            setSpecialFolderOverride(kCommonDataFolder, c.commonOverride);
        {
            ScopedReportCapture capture;
            UserFolderUser user;
            EXPECT_EQ(user->hasUserFolder(0), c.userEnabled);
            EXPECT_EQ(user->hasUserFolder(1), c.commonEnabled);
            EXPECT_EQ(user->presetsFolder(0).isEmpty(), !c.userEnabled);
            EXPECT_EQ(user->addonsFolder(0).isEmpty(), !c.userEnabled);
            EXPECT_EQ(user->midiMappingsFolder().isEmpty(), !c.userEnabled);
            EXPECT_EQ(user->presetsFolder(1).isEmpty(), !c.commonEnabled);
            EXPECT_EQ(user->addonsFolder(1).isEmpty(), !c.commonEnabled);
            EXPECT_EQ(capture.count(), 0u);
        }
        setSpecialFolderOverride(kUserDataFolder, "");
        setSpecialFolderOverride(kCommonDataFolder, "");
    }
}

// Names given by the host become one folder each; none of them reaches above
// the data folder.
TEST_F(UserFolders, HostNamesStayInsideTheDataFolder)
{
    const FsPath root("/home/u/.local/share", false);
    const char* names[][2] = {{"..", ".."}, {"../../etc", "x"}, {"a/b", "c\\d"}, {"M", "."}};
    for (const auto& n : names) {
        ScopedIdentity identity(n[0], n[1]);
        UserFolderUser user;
        const FsPath presets = user->presetsFolder(0);
        SCOPED_TRACE(presets.toString());
        EXPECT_TRUE(root.contains(presets));
        ASSERT_EQ(presets.components().size(), root.components().size() + 3);
        for (const std::string& part : presets.components())
            EXPECT_TRUE(part != ".." && part != ".");
    }
}

TEST_F(UserFolders, RefreshSignalsOnlyWhenAFolderMoved)
{
    UserFolderUser user;
    Receiver receiver;
    user->changed.connect(&receiver, &Receiver::onChanged);

    EXPECT_FALSE(user->refresh());
    EXPECT_EQ(receiver.calls, 0);

    {
        ScopedEnv moved("XDG_DATA_HOME", "/srv/elsewhere");
        EXPECT_TRUE(user->refresh());
        EXPECT_EQ(receiver.calls, 1);
        EXPECT_EQ(user->presetsFolder(0).toString(), "/srv/elsewhere/Maker/Piano/Presets/");
        EXPECT_EQ(user->presetsFolder(1).toString(), "/opt/share/Maker/Piano/Presets/");

        // A folder that becomes unusable disables it, and says so.
        setSpecialFolderOverride(kUserDataFolder, "not/absolute");
        EXPECT_TRUE(user->refresh());
        setSpecialFolderOverride(kUserDataFolder, "");
        EXPECT_EQ(receiver.calls, 2);
        EXPECT_FALSE(user->hasUserFolder());
    }
    EXPECT_TRUE(user->refresh());
    EXPECT_EQ(user->midiMappingsFolder().toString(), "/home/u/.local/share/Maker/Piano/MidiMappings/");

    // A receiver that goes away first leaves the signal without its connection.
    {
        Receiver shortLived;
        user->changed.connect(&shortLived, &Receiver::onChanged);
        EXPECT_EQ(user->changed.connectionCount(), 2u);
    }
    EXPECT_EQ(user->changed.connectionCount(), 1u);
    user->notifyChanged();
    EXPECT_EQ(receiver.calls, 4);
}

// Instances come and go on their own threads while one user (the store) keeps
// the manager alive; meanwhile every thread reads the folders.
TEST_F(UserFolders, UsersOnManyThreads)
{
    UserFolderUser store;
    const std::string expected = store->presetsFolder(0).toString();
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                UserFolderUser instance;
                if (instance->presetsFolder(0).toString() != expected)
                    ++mismatches[t];
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int m : mismatches)
        EXPECT_EQ(m, 0);
    EXPECT_EQ(store->userCount(), 1);
}

} // namespace
