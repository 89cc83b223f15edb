/*
 * Checks that WriteFileAtomically either replaces a file completely or leaves it alone. The call
 * takes a path, a writer that fills a stream and returns success, and optionally a permission
 * mode. Each test works in its own temporary folder.
 */
#include "AtomicFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

size_t EntryCount(const std::string& folder)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

} // namespace

TEST(AtomicFile, ReplacesWholeOrNotAtAll)
{
    Norvak::test::TempDir dir;
    const std::string target = dir.Write("prefs.xml", "old contents");

    // A writer that fails, throws or breaks its stream leaves the old file as it was.
    const std::function<bool(std::ostream&)> failing[] = {
        [](std::ostream& out) { out << "half"; return false; },
        [](std::ostream& out) -> bool { out << "half"; throw std::runtime_error("boom"); },
        [](std::ostream& out) { out << "half"; out.setstate(std::ios::badbit); return true; },
    };
    // All three writers have already put out "half" when they fail, so a direct write to the
    // target would show up here. The exception must come back as false.
    for (const auto& write : failing) {
        EXPECT_FALSE(Norvak::WriteFileAtomically(target, write));
        EXPECT_EQ(ReadAll(target), "old contents");
    }

    ASSERT_TRUE(Norvak::WriteFileAtomically(
        target, [](std::ostream& out) { out << "new"; return true; }, 0640));
    EXPECT_EQ(ReadAll(target), "new");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The count also covers the three failed attempts above.
    EXPECT_EQ(EntryCount(dir.Path()), 1u) << "no temporary file may be left behind";
}

TEST(AtomicFile, MissingFolderFails)
{
    Norvak::test::TempDir dir;
    EXPECT_FALSE(Norvak::WriteFileAtomically(dir / "no/such/file", [](std::ostream& out) { out << "x"; return true; }));
}
