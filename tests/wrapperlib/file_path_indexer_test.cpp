/*
 * Checks an index of file paths through its public calls: storing and finding paths, cleaning up
 * path text, and turning the index into a byte record and back. Small helpers build an index from
 * raw bytes, write records by hand with chosen inconsistencies, and check for the empty default of
 * 16 slots. The later tests feed cut, inconsistent and randomly altered records to the reading
 * constructor. They expect an index whose count, capacity and node list agree, and in the
 * hand-made cases the default plus a logged reason.
 */
#include "FilePathIndexer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Log.h"
#include "portable_binary_archive.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

using Norvak::WrapperLib::FilePathIndexer;
using testing::HasSubstr;

namespace {

using PathNode = FilePathIndexer::PathNode;

// The size is passed along with the pointer because a record holds zero bytes, so its end can't be
// found from the text.
FilePathIndexer FromBytes(const std::string& bytes)
{
    return FilePathIndexer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// A failed ASSERT in here leaves only this helper; the calling test carries on with its next
// statement.
void ExpectDefault(const FilePathIndexer& index)
{
    EXPECT_EQ(index.GetCount(), 0);
    EXPECT_EQ(index.GetId(), -1);
    EXPECT_EQ(index.GetNextId(), -1);
    EXPECT_EQ(index.GetCapacity(), 16);
    ASSERT_EQ(index.GetNodes().size(), 16u);
    for (const auto& node : index.GetNodes()) {
        EXPECT_EQ(node.id, -1);
        EXPECT_TRUE(node.IsEmpty());
    }
}

// Writes an index record field by field, so that tests can store what the class
// itself never would.
std::string Craft(int32_t count, int32_t capacity, const std::vector<PathNode>& nodes, std::size_t storedNodeCount)
{
    // The inner block ends the archive's life before the text is taken from the stream.
    std::ostringstream out;
    {
        boost::archive::portable_binary_oarchive oa(*out.rdbuf(), 0);
        const int32_t zero = 0, id = 3, nextId = -1;
        // The zeros fill the places that hold zero in the 16 field bytes of EmptyIndexBytes; the
        // order of these writes must follow that layout.
        oa << zero << zero << count << id << nextId << capacity << zero << zero;
        // The stored node count comes from its own argument, so a record can claim more nodes than
        // it carries.
        oa << static_cast<uint64_t>(storedNodeCount) << zero;
        // These two values go out once, ahead of the first node, and an empty list has none.
        if (!nodes.empty())
            oa << zero << zero;
        for (const auto& node : nodes) {
            oa << node.id;
            oa.save_binary(node.path, sizeof(node.path));
        }
    }
    return out.str();
}

// Needs n of at least 1, since the first node is filled unconditionally; the capacity 0 case
// therefore passes an empty list instead.
std::vector<PathNode> Nodes(std::size_t n)
{
    std::vector<PathNode> nodes(n);
    nodes[0].id = 7;
    std::snprintf(nodes[0].path, sizeof(nodes[0].path), "/samples/kick.wav");
    return nodes;
}

} // namespace

TEST(FilePathIndexer, EmptyIndexBytes)
{
    // Capacity 0 asks for the default of 16 slots. The size checked below is 27 header bytes + 16
    // field bytes + 16 slots of 262 bytes = 4235.
    const FilePathIndexer index(-1, 0);
    EXPECT_EQ(index.GetCapacity(), 16);
    const std::string bytes = index.Serialize();
    ASSERT_EQ(bytes.size(), 4235u);
    const std::string header = std::string("\x01\x16serialization::archive\x01\x0A", 26) + '\0';
    // Each number is a length byte followed by that many value bytes: 16 is 01 10, zero is a
    // single 00, and -1 has a negative length, FF 01. The explicit length keeps the literal from
    // ending at its first zero byte.
    const std::string fields("\x00\x00\x00\xFF\x01\xFF\x01\x01\x10\x00\x00\x01\x10\x00\x00\x00", 16);
    EXPECT_EQ(bytes.substr(0, 43), header + fields);
    for (std::size_t slot = 0; slot < 16; ++slot) {
        const std::size_t at = 43 + slot * 262;
        EXPECT_EQ(bytes.substr(at, 2), "\xFF\x01");
        EXPECT_EQ(bytes.substr(at + 2, 260), std::string(260, '\0'));
    }
    ExpectDefault(FromBytes(bytes));
}

TEST(FilePathIndexer, StoredIndexRoundTrips)
{
    FilePathIndexer index(5, 4);
    index.SetNextId(9);
    int slot = -1;
    ASSERT_TRUE(index.AddPath("/samples/kick.wav", slot, 7));
    ASSERT_TRUE(index.AddPath("/samples/snare.wav", slot, 8));
    const FilePathIndexer back = FromBytes(index.Serialize());
    EXPECT_EQ(back.GetCount(), 2);
    EXPECT_EQ(back.GetId(), 5);
    EXPECT_EQ(back.GetNextId(), 9);
    EXPECT_EQ(back.GetCapacity(), 4);
    ASSERT_EQ(back.GetNodes().size(), 4u);
    EXPECT_EQ(back.GetNodes()[1].Path(), "/samples/snare.wav");
    EXPECT_EQ(back.GetNodes()[1].id, 8);
    // Comparing whole records also covers whatever the single checks above leave out.
    EXPECT_EQ(back.Serialize(), index.Serialize());

    const FilePathIndexer copy(back);
    EXPECT_EQ(copy.Serialize(), index.Serialize());
}

TEST(FilePathIndexer, AddPathFindsOrStores)
{
    FilePathIndexer index;
    int i = -5;
    ASSERT_TRUE(index.AddPath("C:\\Samples\\kick.wav", i, 7));
    EXPECT_EQ(i, 0);
    EXPECT_EQ(index.GetCount(), 1);
    // Each spelling reduces to the same stored path, so with the same id the existing slot 0 is
    // returned and the count stays at 1.
    for (const char* same : {"C:\\Samples\\kick.wav", "C:\\Samples\\.\\kick.wav", "C:\\Samples\\x\\..\\kick.wav",
             "C:/Samples/kick.wav"}) {
        // Reset to a value that is no slot, so that the 0 below must come from this call.
        i = -5;
        EXPECT_TRUE(index.AddPath(same, i, 7)) << same;
        EXPECT_EQ(i, 0) << same;
        EXPECT_EQ(index.GetCount(), 1) << same;
    }
    ASSERT_TRUE(index.AddPath("C:\\Samples\\kick.wav", i, 8)); // same path, other id: a second slot
    EXPECT_EQ(i, 1);
    EXPECT_EQ(index.GetCount(), 2);

    i = -5;
    EXPECT_FALSE(index.AddPath(std::string(259, 'p'), i, 1));
    EXPECT_EQ(i, -1);
    EXPECT_TRUE(index.AddPath(std::string(258, 'p'), i, 1));
}

TEST(FilePathIndexer, AddPathLimits)
{
    FilePathIndexer small(1, 4);
    int i = 0;
    for (int n = 0; n < 4; ++n)
        ASSERT_TRUE(small.AddPath("/f" + std::to_string(n), i, 0));
    i = 42;
    EXPECT_FALSE(small.AddPath("/f4", i, 0));
    EXPECT_EQ(i, 42); // no free slot: the index argument is left alone

    // With 32 slots, half are still free after 16 paths, so the refusal comes from the number of
    // paths and not from the capacity. This refusal sets the index to -1, unlike the one above.
    FilePathIndexer big(1, 32);
    for (int n = 0; n < 16; ++n)
        ASSERT_TRUE(big.AddPath("/f" + std::to_string(n), i, 0));
    EXPECT_FALSE(big.AddPath("/f0", i, 0)); // 16 counted paths: refused even when stored
    EXPECT_EQ(i, -1);
}

TEST(FilePathIndexer, SetPath)
{
    FilePathIndexer index;
    int i = 0;
    index.AddPath("/a", i, 1);
    index.AddPath("/b", i, 2);
    EXPECT_FALSE(index.SetPath(0, std::string(260, 'x'), 3));
    EXPECT_FALSE(index.SetPath(-1, "/x", 3));
    EXPECT_FALSE(index.SetPath(2, "/x", 3));
    EXPECT_TRUE(index.SetPath(0, "/c/./d", 4));
    EXPECT_EQ(index.GetNodes()[0].Path(), "/c/d");
    EXPECT_EQ(index.GetNodes()[0].id, 4);

    // An empty path clears the slot and lowers the count but still stores the id given. SetPath
    // then refuses the slot; AddPath is the way to fill it again.
    EXPECT_TRUE(index.SetPath(1, "", 3));
    EXPECT_EQ(index.GetCount(), 1);
    EXPECT_TRUE(index.GetNodes()[1].IsEmpty());
    EXPECT_EQ(index.GetNodes()[1].id, 3);
    EXPECT_FALSE(index.SetPath(1, "x", 3));
    ASSERT_TRUE(index.AddPath("/e", i, 5)); // the cleared slot is free again
    EXPECT_EQ(i, 1);
}

TEST(FilePathIndexer, NormalizePath)
{
    // Works on text alone: ".." removes the name before it and is kept when none is left. In
    // "a/b/../../../c" the first two remove b and a, the third stays, giving "../c".
    const std::pair<const char*, const char*> cases[] = {
        {"a/./b/../c", "a/c"},
        {"../x", "../x"},
        {"a/../..", ".."},
        {"", ""},
        {".", "."},
        {"a\\b\\..\\c", "a/c"},
        {"/a/b/", "/a/b"},
        {"/a/../b", "/b"},
        {"a/b/../../../c", "../c"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(FilePathIndexer::NormalizePath(in), out) << in;
}

TEST(FilePathIndexer, ResolvePath)
{
    namespace stdfs = std::filesystem;
    const Norvak::test::TempDir dir;
    // The temporary folder may itself be reached through a link, so its real path is needed for
    // the expected values.
    const std::string root = stdfs::canonical(dir.Path()).string();
    stdfs::create_directories(root + "/real/sub");
    stdfs::create_directory_symlink(root + "/real", root + "/link");

    // Links are followed in the part that exists, and the missing rest is still cleaned up and
    // appended.
    EXPECT_EQ(FilePathIndexer::ResolvePath(root + "/link/sub/../missing/./f.wav"), root + "/real/missing/f.wav");
    EXPECT_EQ(FilePathIndexer::ResolvePath(root + "/link/sub"), root + "/real/sub");
    EXPECT_EQ(FilePathIndexer::ResolvePath("/no-such-root-folder/a/../b"), "/no-such-root-folder/b");
}

// Stored bytes are outside input: the index in use afterwards is either exactly what
// they describe, read whole and consistent, or the empty default.
TEST(FilePathIndexer, DamagedBytesGiveTheDefaultIndex)
{
    PathNode unterminated;
    std::memset(unterminated.path, 'x', sizeof(unterminated.path));
    std::vector<PathNode> withUnterminated = Nodes(16);
    // Slot 3 lies beyond the count of 1 used below, so unused slots must be terminated too.
    withUnterminated[3] = unterminated;
    const std::string valid = FilePathIndexer(2, 16).Serialize();

    struct Case {
        const char* what;
        std::string bytes;
        const char* log;
    } cases[] = {
        {"wrong signature", "\x01\x16serialization::archivX" + valid.substr(24), "invalid signature"},
        {"cut inside a node", valid.substr(0, 43 + 262 * 3 + 100), "boost exception: input stream error"},
        {"cut inside the fields", valid.substr(0, 33), "boost exception: input stream error"},
        {"fewer nodes than the capacity", Craft(1, 16, Nodes(15), 15), "Inconsistent indexer data"},
        {"more nodes than the capacity", Craft(1, 4, Nodes(5), 5), "Inconsistent indexer data"},
        {"count above the capacity", Craft(17, 16, Nodes(16), 16), "Inconsistent indexer data"},
        {"negative count", Craft(-1, 16, Nodes(16), 16), "Inconsistent indexer data"},
        {"capacity 0", Craft(0, 0, {}, 0), "Inconsistent indexer data"},
        {"path without terminator", Craft(1, 16, withUnterminated, 16), "Inconsistent indexer data"},
        {"node count beyond the bytes", Craft(1, 16, Nodes(1), 1u << 30), "boost exception: input stream error"},
        {"node count beyond the largest index", Craft(1, 5000, Nodes(5000), 5000), "boost exception: size out of range"},
        {"no bytes", "", "boost exception: input stream error"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, set up before the bytes are read, keeps an earlier case's
        // message from satisfying this one.
        Norvak::test::LogCapture log({"parameters"});
        const FilePathIndexer index = FromBytes(c.bytes);
        SCOPED_TRACE(c.what);
        ExpectDefault(index);
        EXPECT_TRUE(log.Contains(c.log));
    }

    // The crafted form itself is sound: a consistent record is taken as stored.
    const FilePathIndexer taken = FromBytes(Craft(1, 16, Nodes(16), 16));
    EXPECT_EQ(taken.GetCount(), 1);
    EXPECT_EQ(taken.GetId(), 3);
    EXPECT_EQ(taken.GetNodes()[0].Path(), "/samples/kick.wav");
}

// Random damage to stored indexes must never crash and never leave an index whose
// fields disagree (run under the sanitizers).
TEST(FilePathIndexer, SurvivesRandomDamage)
{
    FilePathIndexer source(4, 6);
    int i = 0;
    source.AddPath("/samples/a.wav", i, 1);
    source.AddPath("/samples/b.wav", i, 2);
    const std::string good = source.Serialize();
    std::mt19937 rng(99);
    Norvak::test::LogCapture quiet({"parameters"});
    for (int round = 0; round < 2000; ++round) {
        std::string bytes = good;
        if (round % 5 == 0) {
            // The new length is between 0 and one less than the full size, so every fifth round
            // loses at least one byte.
            bytes.resize(rng() % bytes.size());
        } else {
            const int flips = 1 + static_cast<int>(rng() % 3);
            for (int k = 0; k < flips; ++k)
                bytes[rng() % 60] = static_cast<char>(rng()); // the header and the fields
            bytes[rng() % bytes.size()] = static_cast<char>(rng());
        }
        const FilePathIndexer index = FromBytes(bytes);
        ASSERT_EQ(index.GetNodes().size(), static_cast<std::size_t>(index.GetCapacity()));
        ASSERT_GE(index.GetCount(), 0);
        ASSERT_LE(index.GetCount(), index.GetCapacity());
        int slot = 0;
        // Adding to a copy makes the accepted index search and write its slots, where disagreeing
        // fields would do harm.
        FilePathIndexer copy(index);
        copy.AddPath("/x", slot, 0);
    }
}
