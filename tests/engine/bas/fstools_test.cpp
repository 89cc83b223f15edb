/*
 * Checks path handling, file status, directory listing and the scanner that detects changes in
 * folder trees. A path is parsed once into a root, a list of components and a file-or-directory
 * mark, and the editing, ordering and rendering checks all rest on that form. The parsing tests
 * work on text alone, while the others use a TempFolder on the real file system. The scanner is
 * driven in passes: each pass is started by resetReported() and read with nextChange() until it
 * returns false, and its result is compared with what the previous pass had seen.
 */
#include "bas/fstools.h"

#include "bas/error.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

using kelm::FolderScanner;
using kelm::FsPath;
namespace fs = std::filesystem;

// Both kinds of slash separate components and repeated ones collapse, while the text comes out
// with forward slashes. Whether the path names a file is decided by the flag and not by a final
// slash: "C:/a//b/" read as a file gives "C:/a/b", and "rel\dir" read as a directory gains a
// slash. ".." is kept as a component. One forbidden character makes the whole path invalid, with
// no components and an empty text.
TEST(FsPath, Parsing)
{
    const struct {
        const char* text;
        bool isFile;
        const char* root;
        bool absolute;
        std::vector<std::string> components;
        const char* rendered; // "" for an invalid path
    } cases[] = {
        {"C:/a//b/", true, "C:", true, {"a", "b"}, "C:/a/b"},
        {"\\\\server\\share\\x", true, "\\\\server", true, {"share", "x"}, "\\\\server/share/x"},
        {"/home/u/f.txt", true, "", true, {"home", "u", "f.txt"}, "/home/u/f.txt"},
        {"rel\\dir", false, "", false, {"rel", "dir"}, "rel/dir/"},
        {"C:\\", false, "C:", true, {}, "C:/"},
        {"C:", false, "C:", false, {}, "C:/"},
        {"/", false, "", true, {}, "/"},
        {"a/../b", true, "", false, {"a", "..", "b"}, "a/../b"},
        {"\\\\", true, "", false, {}, ""},
        {"1:\\x", true, "", false, {}, ""},
        {"\\\\ser ver\\x", true, "", false, {}, ""},
        {"C:\\d\\a?b\\c", true, "C:", true, {}, ""},
        {"a|b", true, "", false, {}, ""},
    };
    for (const auto& c : cases) {
        const FsPath p(c.text, c.isFile);
        EXPECT_EQ(p.toString(), c.rendered) << c.text;
        EXPECT_EQ(p.isValid(), *c.rendered != 0) << c.text;
        // Root and absoluteness are compared for valid paths only. The values in the rows of
        // invalid paths are not checked.
        if (p.isValid()) {
            EXPECT_EQ(p.root(), c.root) << c.text;
            EXPECT_EQ(p.isAbsolute(), c.absolute) << c.text;
        }
        EXPECT_EQ(p.components(), c.components) << c.text;
    }
    // The argument true leaves out the final slash of a directory.
    EXPECT_EQ(FsPath("C:/Users/Public", false).toString(true), "C:/Users/Public");
    EXPECT_EQ(FsPath("", false).toString(), ""); // not "/", the file-system root
}

TEST(FsPath, Editing)
{
    // On a file path, append() replaces the last component. On a directory it adds one, and the
    // result becomes a file path.
    EXPECT_EQ(FsPath("C:\\d\\a.txt", true).append("b.txt").toString(), "C:/d/b.txt");
    FsPath dir("C:\\d\\", false);
    dir.append("b.txt");
    EXPECT_FALSE(dir.isDirectory());
    EXPECT_EQ(dir.toString(), "C:/d/b.txt");
    EXPECT_FALSE(FsPath("/d", false).append("x:y").isValid());

    EXPECT_EQ(FsPath("/d", false).appendPath(FsPath("sub/f.wav", true)).toString(), "/d/sub/f.wav");
    EXPECT_EQ(FsPath("/d", false).appendPath(FsPath("sub", false)).toString(), "/d/sub/");
    // An absolute path replaces the one it is appended to.
    EXPECT_EQ(FsPath("/d", false).appendPath(FsPath("/abs", true)).toString(), "/abs");
    // Two combinations give an invalid path: appending to a file, which can hold nothing, and
    // appending a path with a drive to one without.
    EXPECT_FALSE(FsPath("/d/f", true).appendPath(FsPath("x", true)).isValid());
    EXPECT_FALSE(FsPath("/d", false).appendPath(FsPath("C:/x", true)).isValid());
    // The two joins differ in the kind of result: joinPath gives a directory, joinFilePath a file.
    EXPECT_EQ(kelm::joinPath(FsPath("/d", false), "a/b").toString(), "/d/a/b/");
    EXPECT_EQ(kelm::joinFilePath(FsPath("/d", false), "a/b").toString(), "/d/a/b");

    EXPECT_EQ(FsPath("a/b", true).addExtension("wav").toString(), "a/b.wav");
    {
        kelm::ScopedReportCapture reports;
        // The extension is passed without its dot. With one, the path stays unchanged and an error
        // is reported.
        EXPECT_EQ(FsPath("a/b", true).addExtension(".wav").toString(), "a/b");
        EXPECT_EQ(reports.count(), 1u);
    }

    const FsPath parent = FsPath("/a/b.txt", true).parent();
    EXPECT_TRUE(parent.isDirectory());
    EXPECT_EQ(parent.toString(), "/a/");
    // The parent of the root is the root itself, so a loop that climbs upwards must compare paths
    // to notice the end.
    EXPECT_EQ(FsPath("/", false).parent().toString(), "/");

    const FsPath p("/x/Song.Take.mid", true);
    EXPECT_EQ(p.componentFromEnd(0), "Song.Take.mid");
    EXPECT_EQ(p.componentFromEnd(1), "x");
    // Counting starts at 0 for the last component, and an index beyond the first one gives an
    // empty string.
    EXPECT_EQ(p.componentFromEnd(2), "");
    EXPECT_EQ(p.stemFromEnd(0), "Song.Take");

    FsPath q("/x/a.tar.gz", true);
    EXPECT_TRUE(kelm::removeExtension(q));
    EXPECT_EQ(q.toString(), "/x/a.tar");
}

TEST(FsPath, Extensions)
{
    // The extension starts after the last dot and keeps its case. A leading dot belongs to the
    // name, so ".profile" has none, and a final dot is followed by nothing.
    const struct {
        const char* name;
        const char* ext;
    } cases[] = {
        {".profile", ""},
        {"a.tar.gz", "gz"},
        {"a", ""},
        {"x.", ""},
        {"song.MID", "MID"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kelm::extension(FsPath(c.name, true)), c.ext) << c.name;
    EXPECT_TRUE(kelm::hasExtension(FsPath("X.WAV", true), "wav"));
    // The whole extension is compared, ignoring case, so "WAVE" does not pass for "wav".
    EXPECT_FALSE(kelm::hasExtension(FsPath("X.WAVE", true), "wav"));

    std::string text = ".profile";
    EXPECT_FALSE(kelm::removeExtension(text));
    text = "a.b.c";
    EXPECT_TRUE(kelm::removeExtension(text));
    EXPECT_EQ(text, "a.b");

    for (char c : std::string("<>:\"/\\|?*\x01\x1f"))
        EXPECT_FALSE(kelm::isValidFileNameChar(c)) << int(c);
    EXPECT_TRUE(kelm::isValidFileNameChar('a'));
    // Bytes above 0x7F occur in UTF-8 names. They are negative where char is signed, so a check
    // for control characters such as "c < 32" would wrongly reject them.
    EXPECT_TRUE(kelm::isValidFileNameChar('\xC3'));
}

TEST(FsPath, OrderingAndComparisons)
{
    const FsPath shallowFile("/z", true), deepDir("/a/b", false), deepFile("/a/b", true);
    EXPECT_TRUE(shallowFile < deepDir); // fewer components first
    EXPECT_TRUE(deepDir < deepFile); // a directory sorts before a file
    EXPECT_FALSE(deepDir == deepFile);
    // sameLocation() ignores the file-or-directory mark that operator== takes into account.
    EXPECT_TRUE(deepDir.sameLocation(deepFile));
    EXPECT_TRUE(FsPath("/a/b", true) == FsPath("\\a\\b", true));
    EXPECT_TRUE(FsPath("/a", true) < FsPath("a", true)); // absolute first

    EXPECT_TRUE(FsPath("/a", false).contains(FsPath("/a/b/c", true)));
    // Containment goes by whole components. A comparison of text prefixes would take "/ab" to be
    // inside "/a".
    EXPECT_FALSE(FsPath("/a", false).contains(FsPath("/ab/c", true)));
    EXPECT_FALSE(FsPath("/a", false).contains(FsPath("a/b", true)));
}

TEST(FsPath, FoldersAndStatus)
{
    TempFolder dir;
    kelm::setSpecialFolderOverride(kelm::kUserDataFolder, dir.path());
    const FsPath user = kelm::specialFolderPath(kelm::kUserDataFolder, "Vendor", "Product");
    // The override is shared by the whole process, so it is removed as soon as the path has been
    // built and before any check. Other tests then see the usual folder again.
    kelm::setSpecialFolderOverride(kelm::kUserDataFolder, "");
    EXPECT_EQ(user.toString(), dir.path() + "/Vendor/Product/");
    EXPECT_TRUE(user.isDirectory());
    // Asking for the path does not create the folder.
    EXPECT_FALSE(user.exists());
    fs::create_directories(user.toString());
    EXPECT_TRUE(user.exists());
    EXPECT_FALSE(FsPath(user.toString(), true).exists()); // a folder is not a file

    // Kind 8 is this program's engine code, kind 7 its folder with a final "/".
    const FsPath library(kelm::kEngineLibrary);
    EXPECT_FALSE(library.isDirectory());
    EXPECT_TRUE(library.exists());
    EXPECT_EQ(kelm::specialFolder(kelm::kEngineFolder), library.parent().toString());
    EXPECT_EQ(kelm::specialFolder(kelm::kUserTempFolder).back(), '/');

    std::ofstream(dir / "five.bin") << "12345";
    const kelm::FileStat st(FsPath(dir / "five.bin", true));
    EXPECT_TRUE(st.exists);
    EXPECT_FALSE(st.isDirectory);
    EXPECT_EQ(st.size, 5);
    EXPECT_GT(st.modificationTime, 1600000000);
    // An empty path and a missing file both read as not existing, with no exception or other
    // special case for the caller.
    EXPECT_FALSE(kelm::FileStat(FsPath()).exists);
    EXPECT_FALSE(kelm::FileStat(FsPath(dir / "none", true)).exists);
}

TEST(DirIterator, ListsEntriesOnce)
{
    TempFolder dir;
    fs::create_directory(dir / "sub");
    std::ofstream(dir / "a.txt") << "a";
    std::vector<std::string> seen;
    kelm::DirIterator it(FsPath(dir.path(), false));
    // next() has to succeed before path() and isDirectory() describe an entry.
    while (it.next())
        seen.push_back(it.path().toString() + (it.isDirectory() ? " dir" : " file"));
    // The file system lists entries in no fixed order, so the results are sorted before they are
    // compared.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{dir / "a.txt file", dir / "sub/ dir"}));

    kelm::ScopedReportCapture reports;
    EXPECT_FALSE(it.next()); // after the end: an internal error, refused
    EXPECT_EQ(reports.count(), 1u);

    kelm::DirIterator missing(FsPath(dir / "missing", false));
    // A folder that cannot be found behaves like an empty one on the first call.
    EXPECT_FALSE(missing.next());
}

class FolderScannerTest : public ::testing::Test {
protected:
    // One pass: "relative-path state depth" for each reported change, sorted.
    std::vector<std::string> pass(FolderScanner& scanner)
    {
        std::vector<std::string> out;
        // Starts a new pass. Without it, the scanner would not be asked to look at the folders
        // again.
        scanner.resetReported();
        FolderScanner::Change change;
        while (scanner.nextChange(change)) {
            // Cuts off the name of the temporary folder, which differs from run to run. The root
            // then remains as "/", because directories are rendered with a final slash.
            std::string rel = change.path.toString().substr(dir.path().size());
            // In these lines, state 1 stands for new, 2 for modified and 3 for gone. The depth
            // counts from 0 at the root, and "u" precedes the value given to addRoot().
            out.push_back((rel.empty() ? "." : rel) + " " + std::to_string(change.state) + " " + std::to_string(change.depth) + " u" + std::to_string(change.userValue));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
    void age(const std::string& name)
    {
        // Moves the time back by an hour, which shows up however coarse the file system's time
        // stamps are. It also shows that a changed time counts as a modification even when it is
        // older than before.
        fs::last_write_time(dir / name, fs::last_write_time(dir / name) - std::chrono::hours(1));
    }

    TempFolder dir;
    using Lines = std::vector<std::string>;
};

TEST_F(FolderScannerTest, ReportsNewModifiedAndGoneFiles)
{
    write("f1", "one");
    fs::create_directory(dir / "sub");
    write("sub/deep", "x");

    FolderScanner scanner;
    // A depth of 1 covers the root and its direct entries. "sub" is reported at depth 1, but its
    // content at depth 2 is not visited. The 7 comes back with each change found below this root.
    scanner.addRoot(FsPath(dir.path(), false), 1, 7);
    EXPECT_EQ(pass(scanner), (Lines{"/ 1 0 u7", "/f1 1 1 u7", "/sub/ 1 1 u7"})); // "deep" is too deep
    EXPECT_EQ(pass(scanner), Lines{});

    age("f1");
    EXPECT_EQ(pass(scanner), (Lines{"/f1 2 1 u7"}));

    write("f2", "two"); // the folder changes too, but modified folders are not reported
    EXPECT_EQ(pass(scanner), (Lines{"/f2 1 1 u7"}));

    fs::remove(dir / "f1");
    EXPECT_EQ(pass(scanner), (Lines{"/f1 3 1 u7"}));
    // A file that has gone is reported once and then forgotten, which is why the same name counts
    // as new and not as modified when it returns below.
    EXPECT_EQ(pass(scanner), Lines{});

    write("f1", "back");
    EXPECT_EQ(pass(scanner), (Lines{"/f1 1 1 u7"}));
}

TEST_F(FolderScannerTest, DepthAndRemovedFolders)
{
    fs::create_directories(dir / "a/b");
    write("a/b/leaf", "x");
    write("a/mid", "y");

    FolderScanner scanner;
    scanner.addRoot(FsPath(dir.path(), false), 3);
    EXPECT_EQ(pass(scanner), (Lines{"/ 1 0 u0", "/a/ 1 1 u0", "/a/b/ 1 2 u0", "/a/b/leaf 1 3 u0", "/a/mid 1 2 u0"}));

    // A file where a folder was: the folder and what it held are gone, the file new.
    fs::remove_all(dir / "a/b");
    write("a/b", "now a file");
    // The file and the former folder share a name and differ only in the final slash, so they are
    // two entries. The file's line sorts first because a blank comes before a slash.
    EXPECT_EQ(pass(scanner), (Lines{"/a/b 1 2 u0", "/a/b/ 3 2 u0", "/a/b/leaf 3 3 u0"}));

    fs::remove_all(dir / "a");
    // Removing a folder reports each known entry below it as well, not just the folder.
    EXPECT_EQ(pass(scanner), (Lines{"/a/ 3 1 u0", "/a/b 3 2 u0", "/a/mid 3 2 u0"}));
    EXPECT_EQ(pass(scanner), Lines{});
    // The entries that were reported as gone have left the scanner's memory, and the root alone
    // remains.
    EXPECT_EQ(scanner.entryCount(), 1u);

    // Drops the roots too. The folder still exists, so a scanner that had only forgotten its
    // entries would report it as new.
    scanner.clear();
    EXPECT_EQ(pass(scanner), Lines{});
}

} // namespace
