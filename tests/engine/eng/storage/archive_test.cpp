/*
 * Checks the byte layout and the error texts of Archive in both directions, over memory alone. A
 * lambda writes through writeArchive, which hands back the stream's bytes; these are compared with
 * literal bytes or read again by an Archive constructed with true over a MemUStream. Failures show
 * up in errorText(), where the first one stays, so a new failure needs a new archive to be seen.
 * The limit cases also compare a count of large allocations before and after the read, since a
 * damaged count must be refused before memory is reserved for it.
 */
#include "eng/storage/archive.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>

#include "bas/error.h"
#include "tests/engine/eng/storage/archive_test_support.h"
#include "tests/engine/eng/storage/large_allocations.h"

namespace kelm {
namespace {

using test::appendU32;
using test::Bytes;
using test::writeArchive;

constexpr uint32_t kTdtM = chunkTag("tdtM");
constexpr uint32_t kPrsU = chunkTag("PrsU");

// chunkTag puts the first character in the lowest byte: 'X' 0x58, 'F' 0x46, 'T' 0x54 and 'P' 0x50
// give 0x50544658. Written as a little-endian word, the tag then appears in the stream as its
// letters in reading order.
TEST(Archive, ChunkTagsSpellTheCodeInTheStream)
{
    EXPECT_EQ(chunkTag("XFTP"), 0x50544658u);
    EXPECT_EQ(kTdtM, 0x4d746474u);
    EXPECT_EQ(kPrsU, 0x55737250u);
}

TEST(Archive, PrimitivesGoldenBytes)
{
    std::string error;
    const Bytes bytes = writeArchive(
        [](Archive& ar) {
            ar.writeU32(0x12345678u);
            ar.writeI32(-2);
            ar.writeFloat(1.0f);
            ar.writeU8(0xAB);
            bool t = true, f = false;
            ar.ioBool(t);
            ar.ioBool(f);
            std::string s = "ab";
            ar.ioString(s);
            std::vector<float> v{-0.5f};
            ar.ioVector(v);
            std::vector<int32_t> iv{1, -1};
            ar.ioVector(iv);
            Digest d{};
            for (int i = 0; i < 16; ++i)
                d[size_t(i)] = uint8_t(i);
            ar.ioDigest(d);
        },
        &error);
    EXPECT_EQ(error, "");
    // Reference bytes: little-endian words, IEEE 754 singles (1.0 = 3f800000,
    // -0.5 = bf000000), 'T'/'F', counted string and vectors, raw digest.
    const Bytes expected = {0x78, 0x56, 0x34, 0x12, 0xfe, 0xff, 0xff, 0xff, 0x00, 0x00, 0x80, 0x3f, 0xab,
        'T', 'F', 0x02, 0x00, 0x00, 0x00, 'a', 'b', 0x01, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0xbf, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xff, 0xff,
        0xff, 0xff, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
        11, 12, 13, 14, 15};
    EXPECT_EQ(bytes, expected);

    // The reads must follow the order of the writes: the values carry no type marks, so a skipped
    // call would shift what comes after it.
    MemUStream in(bytes.data(), bytes.size());
    Archive ar(&in, true);
    EXPECT_EQ(ar.readU32(), 0x12345678u);
    EXPECT_EQ(ar.readI32(), -2);
    EXPECT_EQ(ar.readFloat(), 1.0f);
    EXPECT_EQ(ar.readU8(), 0xAB);
    EXPECT_TRUE(ar.readBool());
    EXPECT_FALSE(ar.readBool());
    EXPECT_EQ(ar.readString(), "ab");
    std::vector<float> v;
    ar.readVector(v);
    EXPECT_EQ(v, std::vector<float>{-0.5f});
    std::vector<int32_t> iv;
    ar.ioVector(iv);
    EXPECT_EQ(iv, (std::vector<int32_t>{1, -1}));
    const Digest d = ar.readDigest();
    EXPECT_EQ(d[15], 15);
    EXPECT_EQ(ar.errorText(), "");
    // The 57 bytes are used up by now. One more read gives 0 and sets the error, which also proves
    // that the reads above consumed the whole stream.
    EXPECT_EQ(ar.readU8(), 0);
    EXPECT_EQ(ar.errorText(), "invalid stream");
}

TEST(Archive, BoolDecoding)
{
    // The reader accepts more than the 'T' and 'F' that the writer emits: a zero byte and the
    // digit '0' are false too, while 0x01 and even an unrelated 'x' count as true.
    const struct {
        uint8_t byte;
        bool value;
    } cases[] = {{0x00, false}, {'0', false}, {'F', false}, {'T', true}, {0x01, true}, {'x', true}};
    for (const auto& c : cases) {
        MemUStream in(&c.byte, 1);
        Archive ar(&in, true);
        EXPECT_EQ(ar.readBool(), c.value) << int(c.byte);
    }
}

TEST(Archive, CountLimitsAndShortStreams)
{
    // A string of exactly the limit reads back (and its block counts as a
    // large allocation, which shows that the counting below works).
    {
        std::string big(Archive::kMaxCount, 'z');
        const Bytes bytes = writeArchive([&](Archive& ar) { ar.ioString(big); });
        MemUStream in(bytes.data(), bytes.size());
        Archive ar(&in, true);
        const size_t before = test::largeAllocations();
        EXPECT_EQ(ar.readString().size(), Archive::kMaxCount);
        EXPECT_GT(test::largeAllocations(), before);
        EXPECT_EQ(ar.errorText(), "");
    }
    struct Case {
        const char* what;
        uint32_t count;
        size_t payload; // bytes after the count
        bool asString;
        const char* error;
        bool targetKept; // the float target keeps its contents
    };
    // Two refusals differ in what they leave behind. A count above kMaxCount gets its own error
    // text and does not touch a vector. A count within the limit that the stream cannot satisfy,
    // such as 10 floats (40 bytes) with 8 bytes present, gives "invalid stream" and empties the
    // vector. A string ends up empty either way.
    const Case cases[] = {
        {"count above the limit, string", Archive::kMaxCount + 1, 0, true, "Corrupt Archive err#eng\\archive:611", false},
        {"count above the limit, vector", Archive::kMaxCount + 1, 0, false, "Corrupt Archive err#eng\\archive:611", true},
        {"stream ends inside a block", 10, 4, true, "invalid stream", false},
        {"stream ends inside a vector", 10, 8, false, "invalid stream", false},
        // Within the limit but far beyond the stream: refused before allocating.
        {"count beyond the stream, vector", 999999, 3, false, "invalid stream", false},
        {"count beyond the stream, string", 999999, 3, true, "invalid stream", false},
    };
    for (const auto& c : cases) {
        Bytes bytes;
        appendU32(bytes, c.count);
        bytes.resize(bytes.size() + c.payload, 'x');
        MemUStream in(bytes.data(), bytes.size());
        Archive ar(&in, true);
        const size_t before = test::largeAllocations();
        if (c.asString) {
            // Both targets start filled, so that a cleared one can be told from one that was not
            // touched.
            std::string s = "before";
            ar.readString(s);
            EXPECT_EQ(s, "") << c.what;
        } else {
            std::vector<float> v{1.0f, 2.0f};
            ar.readVector(v);
            EXPECT_EQ(v.size(), c.targetKept ? 2u : 0u) << c.what;
        }
        EXPECT_EQ(ar.errorText(), c.error) << c.what;
        EXPECT_EQ(test::largeAllocations(), before) << c.what << ": allocated for a count it refused";
    }
    // Records: a count the stream cannot hold is refused before the list grows.
    {
        Bytes bytes;
        // The count promises 999999 records of 16 bytes, the four words the lambda reads, but only
        // one record's worth follows. The list must stay empty rather than keep that one.
        appendU32(bytes, 999999);
        bytes.resize(bytes.size() + 16, 'x');
        MemUStream in(bytes.data(), bytes.size());
        Archive ar(&in, true);
        std::vector<std::array<uint32_t, 4>> records;
        const size_t before = test::largeAllocations();
        ar.readRecords(
            records, [](Archive& a, std::array<uint32_t, 4>& r) {
                for (uint32_t& w : r) w = a.readU32();
            },
            16);
        EXPECT_EQ(ar.errorText(), "invalid stream");
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(test::largeAllocations(), before);
    }
}

TEST(Archive, NestedChunksGoldenBytes)
{
    std::string error;
    const Bytes bytes = writeArchive(
        [](Archive& ar) {
            ar.openChunk(kTdtM);
            ar.writeU32(7);
            ar.openChunk(kPrsU);
            ar.leaveChunk(kPrsU);
            ar.leaveChunk(kTdtM);
            // 8 bytes of outer header, 4 of payload and 8 of inner header make 20. The outer
            // length is known only on leaving, yet the position must be at the end again, or the
            // next write would land inside the chunk.
            EXPECT_EQ(ar.stream()->tell(), 20);
            EXPECT_TRUE(ar.chunkStack().empty());
        },
        &error);
    EXPECT_EQ(error, "");
    // Outer length: 4 payload bytes + 8 bytes of the inner header.
    const Bytes expected = {'t', 'd', 't', 'M', 12, 0, 0, 0, 7, 0, 0, 0,
        'P', 'r', 's', 'U', 0, 0, 0, 0};
    EXPECT_EQ(bytes, expected);

    MemUStream in(bytes.data(), bytes.size());
    Archive ar(&in, true);
    ar.openChunk(kTdtM);
    EXPECT_EQ(ar.readU32(), 7u);
    ar.openChunk(kPrsU);
    ar.leaveChunk(kPrsU);
    ar.leaveChunk(kTdtM);
    EXPECT_EQ(ar.errorText(), "");
}

TEST(Archive, ChunkErrors)
{
    // Leaving the outer chunk while the inner one is open, in both directions.
    {
        std::string error;
        writeArchive(
            [](Archive& ar) {
                ar.openChunk(kTdtM);
                ar.openChunk(kPrsU);
                ar.leaveChunk(kTdtM);
            },
            &error);
        // The text joins two tags in hex: 4d746474 is kTdtM, the chunk asked to be left, and
        // 55737250 is kPrsU, the innermost one still open. Chunks must be left in the reverse
        // order of opening.
        EXPECT_EQ(error, "wrong chunk 4d74647455737250");
    }
    const Bytes nested = writeArchive([](Archive& ar) {
        ar.openChunk(kTdtM);
        ar.openChunk(kPrsU);
        ar.writeU32(0x01020304u);
        ar.leaveChunk(kPrsU);
        ar.leaveChunk(kTdtM);
    });
    {
        MemUStream in(nested.data(), nested.size());
        Archive ar(&in, true);
        ar.openChunk(kTdtM);
        ar.openChunk(kPrsU);
        ar.readU32();
        ar.leaveChunk(kTdtM);
        EXPECT_EQ(ar.errorText(), "wrong chunk 4d74647455737250");
    }
    {
        // Three bytes of a four-byte payload consumed.
        MemUStream in(nested.data(), nested.size());
        Archive ar(&in, true);
        ar.openChunk(kTdtM);
        ar.openChunk(kPrsU);
        // Leaving a chunk when reading demands that its payload was consumed exactly; the
        // remaining byte is not skipped silently.
        ar.readU8(), ar.readU8(), ar.readU8();
        ar.leaveChunk(kPrsU);
        EXPECT_EQ(ar.errorText(), "corrupt chunk 55737250");
    }
    {
        MemUStream in(nested.data(), nested.size());
        Archive ar(&in, true);
        // No chunk is open at all here, which has a text different from leaving the wrong one.
        ar.leaveChunk(kTdtM);
        EXPECT_EQ(ar.errorText(), "mismatch chunk");
    }
    {
        // Wrong tag: the error sticks and later reads give zeros.
        MemUStream in(nested.data(), nested.size());
        Archive ar(&in, true);
        ar.openChunk(kPrsU);
        EXPECT_EQ(ar.errorText(), "missing chunk 55737250");
        EXPECT_EQ(ar.readU32(), 0u);
        // This tag does match the start of the stream, but after a failure it no longer helps: the
        // first text stays.
        ar.openChunk(kTdtM);
        ar.leaveChunk(kTdtM);
        EXPECT_EQ(ar.errorText(), "missing chunk 55737250");
    }
    {
        // A negative length.
        Bytes b;
        appendU32(b, kTdtM);
        appendU32(b, 0x80000000u);
        MemUStream in(b.data(), b.size());
        Archive ar(&in, true);
        // The tag matches, so the length alone causes the refusal, although the text speaks of a
        // missing chunk.
        ar.enterChunk(kTdtM);
        EXPECT_EQ(ar.errorText(), "missing chunk 4d746474");
    }
}

TEST(Archive, ChunkBytesLimits)
{
    {
        Bytes payload(Archive::kMaxChunkBytes, 0x5a);
        std::string error;
        const Bytes bytes = writeArchive([&](Archive& ar) { ar.writeChunkBytes(kPrsU, payload); }, &error);
        EXPECT_EQ(error, "");
        ASSERT_EQ(bytes.size(), payload.size() + 8);
        MemUStream in(bytes.data(), bytes.size());
        Archive ar(&in, true);
        Bytes back;
        ar.readChunkBytes(kPrsU, back);
        EXPECT_EQ(ar.errorText(), "");
        EXPECT_EQ(back.size(), payload.size());
        // One more byte is refused on both sides.
        payload.push_back(0);
        // writeArchive assigns the text of its new archive to error, replacing the empty one of
        // the first run.
        writeArchive([&](Archive& ar2) { ar2.writeChunkBytes(kPrsU, payload); }, &error);
        EXPECT_EQ(error, "huge chunk");
    }
    // A length over the limit is refused from the header alone, with no payload present. A length
    // of 100 with 10 bytes behind it is a short stream, and a length of 0 is a valid empty chunk.
    // The target is emptied in all three cases.
    const struct {
        uint32_t length;
        size_t present;
        const char* error;
    } cases[] = {
        {Archive::kMaxChunkBytes + 1, 0, "huge chunk"},
        {100, 10, "invalid stream"},
        {0, 0, ""},
    };
    for (const auto& c : cases) {
        Bytes b;
        appendU32(b, kPrsU);
        appendU32(b, c.length);
        b.resize(b.size() + c.present, 1);
        MemUStream in(b.data(), b.size());
        Archive ar(&in, true);
        Bytes back{9};
        ar.readChunkBytes(kPrsU, back);
        EXPECT_EQ(ar.errorText(), c.error) << c.length;
        EXPECT_TRUE(back.empty());
    }
}

TEST(Archive, EmptyChunkLeavesNoPlaceholder)
{
    // Both ways of writing a chunk must give the same form when there is no payload: the tag and a
    // zero length, 8 bytes each.
    const Bytes bytes = writeArchive([](Archive& ar) {
        ar.openChunk(kPrsU);
        ar.leaveChunk(kPrsU);
        ar.writeChunkBytes(kTdtM, {});
    });
    const Bytes expected = {'P', 'r', 's', 'U', 0, 0, 0, 0, 't', 'd', 't', 'M', 0, 0, 0, 0};
    EXPECT_EQ(bytes, expected);
}

TEST(Archive, EntriesAndVersionError)
{
    Archive ar;
    int value = 3;
    // The archive keeps the address and not a copy, so the variable must outlive the entry. No
    // stream is needed for entries.
    ar.setEntry("tri", &value);
    EXPECT_TRUE(ar.hasEntry("tri"));
    EXPECT_EQ(ar.entryValue("tri"), &value);
    ar.removeEntry("tri");
    // Removing an absent name must not count as an error: it would come first and keep out the
    // version text expected below.
    ar.removeEntry("absent");
    EXPECT_EQ(ar.entryValue("tri"), nullptr);
    ar.setVersionError();
    EXPECT_TRUE(ar.hasEntry("VERSION_ERROR"));
    EXPECT_EQ(ar.errorText(), "Upgrade your version of " + appName() + " !");
    // Only the first error counts; a later version error adds nothing.
    Archive other;
    other.fail("first");
    other.setVersionError();
    EXPECT_FALSE(other.hasEntry("VERSION_ERROR"));
    EXPECT_EQ(other.errorText(), "first");
}

TEST(Archive, RecordVectorsRoundTrip)
{
    struct Pair {
        uint32_t a = 0;
        std::string b;
    };
    // One function describes a record for both directions, so that the order of its fields cannot
    // differ between writing and reading.
    auto io = [](Archive& ar, Pair& p) {
        ar.ioInt(p.a);
        ar.ioString(p.b);
    };
    std::vector<Pair> items{{1, "x"}, {2, "yz"}};
    const Bytes bytes = writeArchive([&](Archive& ar) { ar.ioRecords(items, io); });
    // 4 bytes of count, then 4 for a and 4 for the string's length in each of two records, and 1 +
    // 2 characters: 23 in all.
    EXPECT_EQ(bytes.size(), 4u + 2 * 8 + 3);
    MemUStream in(bytes.data(), bytes.size());
    Archive ar(&in, true);
    std::vector<Pair> back;
    ar.ioRecords(back, io);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].b, "yz");
    // A truncated element empties the vector.
    MemUStream cut(bytes.data(), bytes.size() - 1);
    // The missing byte is the 'z' of "yz", so the first record is still complete. It is dropped
    // all the same, as are the two records that back held before: a failed read leaves no partial
    // list.
    Archive ar2(&cut, true);
    ar2.readRecords(back, io);
    EXPECT_EQ(ar2.errorText(), "invalid stream");
    EXPECT_TRUE(back.empty());
}

} // namespace
} // namespace kelm
