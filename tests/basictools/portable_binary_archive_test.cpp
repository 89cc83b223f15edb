/*
 * Pins the archive format byte by byte, so that files written earlier stay readable, and checks
 * how the reader treats damaged input. Write and Read pass one value through an in-memory stream,
 * Hex makes the bytes comparable, and Header and Bytes build archives by hand that the writer
 * would not produce. Every archive starts with the same 27 bytes apart from the flags byte, which
 * is why the tests cut the text at 27 to see the value alone.
 */
#include "portable_binary_archive.h"

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <boost/serialization/vector.hpp>
#include <gtest/gtest.h>

using boost::archive::portable_binary_iarchive;
using boost::archive::portable_binary_oarchive;

namespace {

std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: with a signed char, a byte above 7F would shift to a negative
    // index.
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// Numbers are stored as a size byte followed by that many bytes. Here 01 16 is the signature
// length 22, then come its 22 characters, 01 0A is version 10, and the last byte holds the flags:
// 2 + 22 + 2 + 1 = 27.
const std::string kHeaderHex =
    "01 16 73 65 72 69 61 6C 69 7A 61 74 69 6F 6E 3A 3A 61 72 63 68 69 76 65 01 0A 00";

std::string Header(int flagsByte = 0)
{
    return Bytes({0x01, 0x16}) + "serialization::archive" + Bytes({0x01, 0x0A, flagsByte});
}

template <class T>
std::string Write(const T& value, unsigned flags = 0)
{
    std::stringstream ss;
    {
        // The inner scope destroys the archive before the stream's text is taken, so anything it
        // does on closing is included.
        portable_binary_oarchive oa(*ss.rdbuf(), flags);
        oa << value;
    }
    return ss.str();
}

template <class T>
T Read(const std::string& bytes)
{
    std::stringstream ss(bytes);
    // Flags are 0 even for big-endian data; the reader takes the byte order from the header.
    portable_binary_iarchive ia(*ss.rdbuf(), 0);
    T value{};
    ia >> value;
    return value;
}

// The text of whatever a read of `bytes` into a T throws; empty when it succeeds.
template <class T>
std::string ReadError(const std::string& bytes)
{
    try {
        Read<T>(bytes);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

struct Item {
    std::int32_t a = 0;
    char tag[3] = {};
    template <class Archive>
    void serialize(Archive& ar, unsigned)
    {
        ar& a& tag;
    }
    // Compares all three characters by explicit length, since a tag may contain a zero byte that
    // would end an ordinary string.
    bool operator==(const Item& o) const { return a == o.a && std::string(tag, 3) == std::string(o.tag, 3); }
};

struct Record {
    std::int64_t big = 0;
    std::uint32_t u = 0;
    std::vector<Item> items;
    template <class Archive>
    void serialize(Archive& ar, unsigned)
    {
        ar& big& u& items;
    }
};

} // namespace

TEST(PortableBinaryArchive, HeaderOfEveryArchive)
{
    std::stringstream ss;
    {
        portable_binary_oarchive oa(*ss.rdbuf(), 0);
    }
    EXPECT_EQ(Hex(ss.str()), kHeaderHex);
    EXPECT_EQ(ss.str().size(), 27u);
}

TEST(PortableBinaryArchive, IntegerEncodingsRoundTrip)
{
    // The size byte is signed: its sign is that of the value, and the bytes after it hold the
    // magnitude, lowest first. So 256 is 02 00 01, and -256 is FE 00 01, where FE means -2. Zero
    // needs only the size byte.
    struct Case {
        std::int64_t value;
        const char* hex;
    } cases[] = {
        {0, "00"},
        {1, "01 01"},
        {-1, "FF 01"},
        {255, "01 FF"},
        {256, "02 00 01"},
        {-256, "FE 00 01"},
        {2147483647, "04 FF FF FF 7F"},
        {std::numeric_limits<std::int64_t>::max(), "08 FF FF FF FF FF FF FF 7F"},
    };
    for (const auto& c : cases) {
        const std::string bytes = Write(c.value);
        EXPECT_EQ(Hex(bytes.substr(27)), c.hex) << c.value;
        EXPECT_EQ(Read<std::int64_t>(bytes), c.value) << c.value;
    }
    // Fixed-width fields at their limits.
    const std::string minInt = Write(std::numeric_limits<std::int32_t>::min());
    // The magnitude 2147483648 does not fit a positive int32, so the smallest value is the one
    // where negating could go wrong.
    EXPECT_EQ(Hex(minInt.substr(27)), "FC 00 00 00 80");
    EXPECT_EQ(Read<std::int32_t>(minInt), std::numeric_limits<std::int32_t>::min());
    const std::string maxUnsigned = Write(std::uint32_t{4294967295u});
    EXPECT_EQ(Hex(maxUnsigned.substr(27)), "04 FF FF FF FF");
    EXPECT_EQ(Read<std::uint32_t>(maxUnsigned), 4294967295u);
    // Characters are raw bytes.
    EXPECT_EQ(Hex(Write('A').substr(27)), "41");
}

TEST(PortableBinaryArchive, MostSignificantFirstArchives)
{
    const std::string bytes = Write(std::int32_t{256}, boost::archive::portable_big_endian);
    EXPECT_EQ(Hex(bytes), Hex(Header(0x40) + Bytes({0x02, 0x01, 0x00})));
    EXPECT_EQ(Read<std::int32_t>(bytes), 256);
    // FD is -3, so three bytes follow, highest first: 01 02 03 gives 0x010203, or 66051, with a
    // minus sign.
    EXPECT_EQ(Read<std::int32_t>(Header(0x40) + Bytes({0xFD, 0x01, 0x02, 0x03})), -0x010203);
}

TEST(PortableBinaryArchive, WriterRefusesBothByteOrders)
{
    std::stringstream ss;
    try {
        // The conflict is detected in the constructor, before any value is written.
        portable_binary_oarchive oa(*ss.rdbuf(), 0xC000);
        FAIL() << "accepted both byte orders";
    } catch (const boost::archive::portable_binary_oarchive_exception& e) {
        EXPECT_STREQ(e.what(), "cannot be both big and little endian");
    }
}

TEST(PortableBinaryArchive, RecordsAndCollections)
{
    Record r;
    r.big = -5;
    r.u = 300;
    // The second tag has a zero in the middle, which must survive the round trip.
    r.items = {{7, {'a', 'b', 'c'}}, {-1, {'x', 0, 'y'}}};
    const std::string bytes = Write(r);
    // record preamble, fields, vector preamble, count, item version, element
    // preamble once, then the elements.
    EXPECT_EQ(Hex(bytes.substr(27)),
        "00 00 FF 05 02 2C 01 00 00 01 02 00 00 00 01 07 61 62 63 FF 01 78 00 79");
    const Record back = Read<Record>(bytes);
    EXPECT_EQ(back.big, -5);
    EXPECT_EQ(back.u, 300u);
    EXPECT_EQ(back.items, r.items);

    Record empty;
    // An empty vector still writes its count and item version, but no element preamble, leaving
    // eight zero bytes.
    EXPECT_EQ(Hex(Write(empty).substr(27)), "00 00 00 00 00 00 00 00");
    EXPECT_TRUE(Read<Record>(Write(empty)).items.empty());
}

TEST(PortableBinaryArchive, ReaderRefusesBadBytes)
{
    const std::string sig = "serialization::archive";
    // An int32 allows at most four bytes, so size 5 is refused, as is 0x80, which is -128 as a
    // signed byte. The shortened signature carries a matching length of 21, so only its text gives
    // it away.
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"size byte above the field width", Header() + Bytes({0x05, 1, 2, 3, 4, 5}), "integer cannot be represented"},
        {"size byte 0x80", Header() + Bytes({0x80}), "integer cannot be represented"},
        {"short signature", Bytes({0x01, 0x15}) + sig.substr(0, 21) + Bytes({0x01, 0x0A, 0, 0}), "invalid signature"},
        {"changed signature", Bytes({0x01, 0x16}) + "serialization::archivE" + Bytes({0x01, 0x0A, 0, 0}),
            "invalid signature"},
        {"version 11", Bytes({0x01, 0x16}) + sig + Bytes({0x01, 0x0B, 0, 0}), "unsupported version"},
        {"negative version", Bytes({0x01, 0x16}) + sig + Bytes({0xFF, 0x01, 0, 0}), "unsupported version"},
        {"cut inside a field", Header() + Bytes({0x04, 0xFF, 0xFF}), "input stream error"},
        {"cut inside the header", Header().substr(0, 10), "input stream error"},
        {"empty", "", "input stream error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadError<std::int32_t>(c.bytes), c.error) << c.what;

    // Every version up to the current 10 is still accepted; the value bytes 01 2A are 42.
    for (int version = 0; version <= 10; ++version)
        EXPECT_EQ(Read<std::int32_t>(Bytes({0x01, 0x16}) + sig + Bytes({0x01, version, 0, 0x01, 0x2A})), 42);
}

// Sizes read from bytes must never steer an allocation beyond what the bytes can
// hold: a damaged count fails as a short stream instead of reserving memory.
TEST(PortableBinaryArchive, CountsAreBoundedByTheData)
{
    const std::string prefix = Header() + Bytes({0, 0, 0, 0, 0, 0}); // record preamble, big, u, vector preamble
    // The first count has six bytes with only the highest set to 1, which is 2^40. The expected
    // error is the ordinary one for a short stream, not a failed allocation.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"2^40 elements", prefix + Bytes({0x06, 0, 0, 0, 0, 0, 1, 0})},
        {"largest count", prefix + Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0})},
        {"one element more than the bytes hold", prefix + Bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadError<Record>(c.bytes), "input stream error") << c.what;

    // A string length of 2^63 - 1 with no characters behind it must fail in the same way.
    EXPECT_EQ(ReadError<std::string>(Header() + Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})),
        "input stream error");
    EXPECT_EQ(Read<std::string>(Header() + Bytes({0x01, 0x02}) + "ok"), "ok");
}

TEST(PortableBinaryArchive, StreamBufferLocaleIsRestored)
{
    std::stringstream ss;
    const std::locale before = ss.rdbuf()->getloc();
    {
        portable_binary_oarchive oa(*ss.rdbuf(), 0);
    }
    // The stream buffer belongs to the caller, so after the archive is gone it must have the
    // locale it had before.
    EXPECT_TRUE(ss.rdbuf()->getloc() == before);
}
