// Path helpers and the resource folder search.
#include "LogTestSupport.h"
#include "PathTools.h"
#include "Resources.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <thread>

using namespace Norvak;
using NorvakTest::MakeScratchFolder;
using NorvakTest::WriteFile;

// The parent folder comes back with '/' separators, whereas RemoveExtension leaves the spelling of
// its input alone. A dot counts as an extension just in the last path part, so "/a.b/c" stays
// whole, and the last dot decides, so "c.tar.gz" becomes "c.tar". A trailing separator means an
// empty file name, and a root has an empty parent.
TEST(PathTools, Helpers)
{
    struct {
        std::string in, parent, file, noExtension;
    } cases[] = {
        {"/a/b/", "/a", "", "/a/b/"},
        {"\\a\\b", "/a", "b", "\\a\\b"},
        {"C:/a/b", "C:/a", "b", "C:/a/b"},
        {"file.txt", "", "file.txt", "file"},
        {"/", "", "", "/"},
        {"C:\\", "", "", "C:\\"},
        {"/a.b/c", "/a.b", "c", "/a.b/c"},
        {"C:\\a.b\\c", "C:/a.b", "c", "C:\\a.b\\c"},
        {"c.tar.gz", "", "c.tar.gz", "c.tar"},
        {"/p/libInstr.so", "/p", "libInstr.so", "/p/libInstr"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetParentFolder(c.in), c.parent) << c.in;
        EXPECT_EQ(GetFileName(c.in), c.file) << c.in;
        EXPECT_EQ(RemoveExtension(c.in), c.noExtension) << c.in;
    }
    // Both kinds of separator are removed, in any mix.
    EXPECT_EQ(StripTrailingSeparators("a//\\"), "a");
    // A path made of separators alone ends up empty; the root is not kept.
    EXPECT_EQ(StripTrailingSeparators("//"), "");
    EXPECT_EQ(RemoveLibPrefix("libambrel"), "ambrel");
    EXPECT_EQ(RemoveLibPrefix("Instr"), "Instr");
    EXPECT_STREQ(PathSeparator(), "/");
}

TEST(PathTools, ModulePathAndKnownFolders)
{
    const std::string module = GetCurrentModulePath();
    // Fatal, since an empty path would make the comparison below pointless.
    ASSERT_FALSE(module.empty());
    EXPECT_EQ(module, plat::ExecutablePath()); // this code is linked into the test program

    NorvakTest::ScopedEnv desktop("XDG_DESKTOP_DIR", "/somewhere/Desk");
    // A starting value that differs from both answers, so a call that returns true without writing
    // the folder is noticed.
    std::string folder = "unchanged";
    EXPECT_TRUE(GetKnownFolderPath(folder, 3));
    EXPECT_EQ(folder, "/somewhere/Desk");
    // Index 0 must name the same folder as SystemData of the platform layer.
    EXPECT_TRUE(GetKnownFolderPath(folder, 0));
    EXPECT_EQ(folder, plat::GetKnownFolder(plat::KnownFolder::SystemData));
}

// The module path alone fixes most of the list: its own folder, then the places around its parent.
// The product name is the module's file name without "lib" and extension, so libInstr.so gives
// Instr, which in turn names the folders under the program data path.
TEST(Resources, SearchOrder)
{
    Resources r("/opt/Instr.vst3/Contents/x86_64-linux/libInstr.so", "/usr/share/");
    EXPECT_EQ(r.GetProductName(), "Instr");
    EXPECT_EQ(r.GetProgramDataFolder(), "/usr/share");
    // Both "Resources" and "resources" are listed because they are different folders on a
    // case-sensitive file system. The order matters, since FindFile stops at the first folder that
    // has the file.
    std::vector<std::string> expected = {
        "/opt/Instr.vst3/Contents/x86_64-linux/",
        "/opt/Instr.vst3/Contents/x86_64-linux/resources/",
        "/opt/Instr.vst3/Contents/Resources/",
        "/opt/Instr.vst3/Contents/resources/",
        "/opt/Instr.vst3/Contents/",
#if defined(NORVAK_DEV_RESOURCES) && NORVAK_DEV_RESOURCES
        "/opt/Instr.vst3/data/resources/",
#endif
        "/usr/share/Norvak/Instr/",
        "/usr/share/Norvak/Instr/resources/",
    };
    EXPECT_EQ(r.GetSearchFolders(), expected);
}

// Gives each test a folder tree on disk shaped like an installed product, with a program data
// folder, an explicit resources folder and a working folder beside it.
class ResourceTree : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests may rely on the
    // folders being there.
    void SetUp() override
    {
        root = MakeScratchFolder("resources");
        ASSERT_FALSE(root.empty());
        // Ends with a separator, so file and folder names can be appended directly.
        bin = root + "/prod/Contents/x86_64-linux/";
        for (const std::string& f : {bin + "resources", root + "/prod/Contents/Resources", root + "/prod/Contents/resources", root + "/pd/Norvak/Instr/resources",
                 root + "/explicit", root + "/cwd"})
            ASSERT_TRUE(plat::MakeDirectories(f));
    }
    std::string root, bin;
};

TEST_F(ResourceTree, FirstFolderInOrderWins)
{
    const std::string contents = root + "/prod/Contents/";
    const std::string product = root + "/pd/Norvak/Instr/";
    // Planting a file in each folder from the last to the first: every planting moves
    // the answer to the new, earlier folder.
    const std::vector<std::string> order = {bin, bin + "resources/", contents + "Resources/", contents + "resources/",
        contents, product,
        product + "resources/"};
    Resources r(bin + "Instr.so", root + "/pd");
    // A failed search must leave the output as it was, which the check two lines below confirms.
    std::string found = "untouched";
    EXPECT_FALSE(r.FindFile("a.xml", found, false));
    EXPECT_EQ(found, "untouched");
    // Counts down with an unsigned index: the comparison sees the value before the decrement, so
    // the body runs for 6 down to 0 and the loop ends without wrapping round inside it.
    for (size_t i = order.size(); i-- > 0;) {
        WriteFile(order[i] + "a.xml", "x");
        ASSERT_TRUE(r.FindFile("a.xml", found));
        // The answer is the folder with its trailing separator, not the full path of the file.
        EXPECT_EQ(found, order[i]);
    }
    // The resources folder comes before every search folder; '\' reads as '/'.
    WriteFile(root + "/explicit/a.xml", "x");
    // By now the file lies in all seven folders of the list, so this shows that the resources
    // folder outranks even the module's own folder.
    r.SetResourcesFolder(root + "\\explicit");
    EXPECT_EQ(r.GetResourcesFolder(), root + "/explicit/");
    ASSERT_TRUE(r.FindFile("a.xml", found));
    EXPECT_EQ(found, root + "/explicit/");
    // Folders count as found (a status query, not an open).
    ASSERT_TRUE(r.FindFile("resources", found));
}

TEST_F(ResourceTree, NotFoundReportsEveryTriedPath)
{
    NorvakTest::CollectingOutput view;
    // The log is shared by the whole test program, so it is dropped before and after this test to
    // keep other messages apart from the one counted here.
    CSingleton<CLog>::Kill();
    CLog::SetOutput(&view);
    Resources r(bin + "Instr.so", root + "/pd");
    std::string found;
    EXPECT_FALSE(r.FindFile("missing.xml", found, true));
    const auto lines = view.Lines();
    // The view is a local variable. It has to be detached before the fatal check below can leave
    // the function, or the log would keep a pointer to a dead object.
    CLog::SetOutput(nullptr);
    CSingleton<CLog>::Kill();
    // A search that fails makes one entry naming the tried paths, not one entry per folder.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("| warning | [CONF] File not found on " + bin + "missing.xml\n"), std::string::npos);
    for (const std::string& folder : r.GetSearchFolders())
        EXPECT_NE(lines[0].find(folder + "missing.xml\n"), std::string::npos) << folder;
}

// A file planted in the host's working folder must not be picked up, whether or not
// a resources folder is set.
TEST_F(ResourceTree, CurrentFolderIsNeverSearched)
{
    WriteFile(root + "/cwd/planted.conf", "x");
    // The working folder belongs to the whole process, so it is remembered here and restored
    // before the results are checked; tests that run later depend on it.
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(::chdir((root + "/cwd").c_str()), 0);
    Resources r(bin + "Instr.so", root + "/pd");
    std::string found;
    const bool unset = r.FindFile("planted.conf", found, false);
    // Joined with the file name, an empty folder would give the relative path "planted.conf",
    // which exists in the current folder at this moment.
    r.SetResourcesFolder("");
    const bool emptied = r.FindFile("planted.conf", found, false);
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_FALSE(unset);
    EXPECT_FALSE(emptied);
    // Relative entries would be resolved against the working folder, so each one has to start at
    // the root.
    for (const std::string& folder : r.GetSearchFolders())
        EXPECT_EQ(folder.front(), '/') << "relative search folder " << folder;
}

TEST(Resources, AddedFolderComesFirstOnce)
{
    Resources r("/m/bin/Instr.so", "/pd");
    // Taken from the object because the number of initial folders depends on the build.
    const size_t before = r.GetSearchFolders().size();
    r.AddNewResourcesPath("/extra/one");
    r.AddNewResourcesPath("/extra/two/");
    r.AddNewResourcesPath("\\extra\\one\\");
    r.AddNewResourcesPath("");
    const auto folders = r.GetSearchFolders();
    // Four calls, two new entries: the backslash spelling is the same folder as the first one, and
    // the empty path is ignored.
    ASSERT_EQ(folders.size(), before + 2);
    EXPECT_EQ(folders[0], "/extra/one/");
    EXPECT_EQ(folders[1], "/extra/two/");
    EXPECT_EQ(r.GetResourcesFolder(), "/extra/one/");
}

// Searches, additions and resources-folder changes from several threads (run under
// ThreadSanitizer): the list ends with each added folder exactly once.
TEST(Resources, ConcurrentUse)
{
    Resources r("/m/bin/Instr.so", "/pd");
    // A second, untouched object supplies the starting list, so the expectation holds for whatever
    // folders this build searches.
    const std::vector<std::string> initial = Resources("/m/bin/Instr.so", "/pd").GetSearchFolders();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&r, t] {
            // The 200 rounds go through ten names, so each thread adds each of its folders twenty
            // times and the check for duplicates is exercised under contention.
            for (int i = 0; i < 200; ++i)
                r.AddNewResourcesPath("/added/" + std::to_string(t) + "/" + std::to_string(i % 10));
        });
        threads.emplace_back([&r] {
            std::string found;
            for (int i = 0; i < 200; ++i) {
                r.FindFile("nothing-here.xml", found, false);
                // Replacing the resources folder must not add to the search list; none of these
                // "/set/" paths is expected at the end.
                r.SetResourcesFolder("/set/" + std::to_string(i % 3));
                (void)r.GetResourcesFolder();
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // The folders it started with (however many this build searches) and the 40
    // distinct added ones, each once.
    auto folders = r.GetSearchFolders();
    std::vector<std::string> expected = initial;
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i)
            expected.push_back("/added/" + std::to_string(t) + "/" + std::to_string(i) + "/");
    // The order of the additions depends on how the threads were scheduled, so both lists are
    // sorted. Duplicates survive sorting and would still make the comparison fail.
    std::sort(folders.begin(), folders.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folders, expected);
}

// The last "resources" part is removed, and a "data" part before it goes too and turns the result
// true. The match is case-sensitive, so "Data" remains part of the folder. The result uses '/' and
// has no trailing separator.
TEST(Resources, ProductFolder)
{
    struct {
        const char* path;
        const char* folder;
        bool data;
    } cases[] = {
        {"/x/product/resources/", "/x/product", false},
        {"/x/src/data/resources/", "/x/src", true},
        {"C:\\x\\data\\resources\\", "C:/x", true},
        {"/x/Data/resources", "/x/Data", false},
    };
    for (const auto& c : cases) {
        std::string folder;
        EXPECT_EQ(WrapperLib::GetProductFolder(c.path, folder), c.data) << c.path;
        EXPECT_EQ(folder, c.folder) << c.path;
    }
}
