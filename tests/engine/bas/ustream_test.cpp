#include "bas/ustream.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <sys/stat.h>

namespace {

using kelm::CFileUStream;
using kelm::DynamicMemUStream;
using kelm::MemUStream;
using kelm::UStream;

TEST(UStream, MemoryStreamEndAndPushBack)
{
    const uint8_t data[3] = {1, 2, 3};
    MemUStream s(data, sizeof data);
    uint8_t out[5] = {};
    EXPECT_EQ(s.read(out, 5), 3u);
    EXPECT_FALSE(s.atEnd());
    EXPECT_EQ(s.read(out, 5), 0u);
    EXPECT_TRUE(s.atEnd());
    EXPECT_EQ(s.getByte(), -1);

    s.pushBack(0x42);
    EXPECT_EQ(s.getByte(), 0x42);
    EXPECT_EQ(s.getByte(), -1);

    // Rewinding does not clear the end flag, so getByte stays at -1 while read works.
    s.rewind();
    EXPECT_EQ(s.getByte(), -1);
    EXPECT_EQ(s.read(out, 1), 1u);
    EXPECT_EQ(out[0], 1);

    // A zero-byte request counts as reaching the end.
    MemUStream fresh(data, sizeof data);
    EXPECT_EQ(fresh.read(out, 0), 0u);
    EXPECT_TRUE(fresh.atEnd());
}

// A seek before the start (a bad offset from a file) must not read outside the buffer.
TEST(UStream, MemoryStreamSeekOutsideReadsNothing)
{
    const uint8_t data[4] = {1, 2, 3, 4};
    for (auto [offset, whence] : {std::pair{-2, 0}, std::pair{-9, 2}, std::pair{7, 0}}) {
        MemUStream s(data, sizeof data);
        s.seek(offset, whence);
        uint8_t out[4];
        EXPECT_EQ(s.read(out, 4), 0u) << offset << " " << whence;
        EXPECT_TRUE(s.atEnd());
    }
    MemUStream s(data, sizeof data);
    s.seek(-1, 2);
    EXPECT_EQ(s.tell(), 3);
    EXPECT_EQ(s.getByte(), 4);
}

TEST(UStream, GrowingStreamRoundTrip)
{
    DynamicMemUStream s;
    const char text[] = "0123456789";
    EXPECT_EQ(s.write(text, 10), 10u);
    s.seek(20, 0);
    EXPECT_EQ(s.write("x", 1), 1u);
    ASSERT_EQ(s.data().size(), 21u);
    for (int i = 10; i < 20; ++i)
        EXPECT_EQ(s.data()[size_t(i)], 0) << i;
    EXPECT_EQ(s.data()[20], 'x');

    // Overwrite in the middle, then read everything back through the same stream.
    s.seek(-20, 1);
    s.write("AB", 2);
    s.rewind();
    char back[21];
    EXPECT_EQ(s.read(back, sizeof back), 21u);
    EXPECT_EQ(std::string(back, 4), "0AB3");

    // Writing at a negative position is refused, not a wild write.
    s.seek(-5, 0);
    EXPECT_EQ(s.write("z", 1), 0u);
    EXPECT_FALSE(s.errorText().empty());

    const std::vector<uint8_t> taken = s.takeData();
    EXPECT_EQ(taken.size(), 21u);
    EXPECT_TRUE(s.data().empty());
}

TEST(UStream, ByteOrderAndTypedReads)
{
    // Big-endian data: 0x0102, 0x01020304, 1.0f, two shorts.
    const uint8_t data[] = {0x01, 0x02, 0x01, 0x02, 0x03, 0x04, 0x3F, 0x80, 0x00, 0x00,
        0xFF, 0xFE, 0x00, 0x07};
    MemUStream s(data, sizeof data);
    EXPECT_FALSE(s.swapsBytes()); // little-endian data by default on this host
    s.setByteOrder(UStream::BigEndian);
    EXPECT_TRUE(s.swapsBytes());
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    float f = 0;
    int16_t shorts[2] = {};
    EXPECT_TRUE(s.readU16(&u16));
    EXPECT_EQ(u16, 0x0102);
    EXPECT_TRUE(s.readU32(&u32));
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(s.readFloats(&f, 1), 1u);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(s.readShorts(shorts, 2), 2u);
    EXPECT_EQ(shorts[0], -2);
    EXPECT_EQ(shorts[1], 7);
    EXPECT_TRUE(s.errorText().empty());

    s.setByteOrder(UStream::LittleEndian);
    EXPECT_FALSE(s.swapsBytes());
    s.setByteOrder(7);
    EXPECT_FALSE(s.swapsBytes());
}

TEST(UStream, ShortReadsFailTheStream)
{
    const uint8_t data[7] = {1, 0, 0, 0, 2, 0, 0};
    MemUStream s(data, sizeof data);
    uint32_t items[2] = {};
    EXPECT_EQ(s.readUInt32Array(items, 2), 1u);
    EXPECT_EQ(items[0], 1u);
    EXPECT_EQ(s.errorText(), "unexpected end of stream");
    EXPECT_EQ(s.getByte(), -1); // an unhealthy stream delivers no more bytes

    MemUStream one(data, 1);
    uint16_t v;
    EXPECT_FALSE(one.readU16(&v));
    EXPECT_EQ(one.errorText(), "unexpected end of stream");
}

TEST(UStream, FileStreams)
{
    TempFolder dir;
    const std::string path = dir / "data.bin";

    CFileUStream missing;
    EXPECT_FALSE(missing.open(dir / "missing.bin", "rb"));
    EXPECT_EQ(missing.errorText(), std::strerror(ENOENT));
    EXPECT_EQ(missing.name(), dir / "missing.bin");
    char c;
    EXPECT_EQ(missing.read(&c, 1), 0u);

    {
        CFileUStream out;
        ASSERT_TRUE(out.open(path, "wb"));
        EXPECT_EQ(out.write("hello", 5), 5u);
        EXPECT_EQ(out.tell(), 5);
    }
    {
        CFileUStream out;
        ASSERT_TRUE(out.open(path, "ab"));
        out.write(" world", 6);
    }
    {
        CFileUStream rw;
        ASSERT_TRUE(rw.open(path, "r+b"));
        rw.write("J", 1);
    }
    std::ifstream check(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(check)), {});
    EXPECT_EQ(content, "Jello world");

    CFileUStream in;
    ASSERT_TRUE(in.open(path, "rb"));
    in.seek(-5, 2);
    EXPECT_EQ(in.tell(), 6);
    char tail[8] = {};
    EXPECT_EQ(in.read(tail, sizeof tail), 5u);
    EXPECT_EQ(std::string(tail), "world");
    EXPECT_FALSE(in.atEnd());
    EXPECT_EQ(in.read(tail, 1), 0u);
    EXPECT_TRUE(in.atEnd());

    // Writing to a file opened for reading records the system's error.
    EXPECT_EQ(in.write("x", 1), 0u);
    EXPECT_FALSE(in.errorText().empty());
}

} // namespace

// Opening for reading without waiting: a regular file opens and reads; a FIFO
// (which a plain open would wait on for a writer), a folder and a missing file
// are refused at once with an error text.
TEST(UStream, RegularFilesOnlyOpenWithoutWaiting)
{
    TempFolder dir;
    {
        std::ofstream out(dir / "plain.bin", std::ios::binary);
        out << "abc";
    }
    CFileUStream plain;
    ASSERT_TRUE(plain.openRegularFile(dir / "plain.bin"));
    char got[4] = {};
    EXPECT_EQ(plain.read(got, 3), 3u);
    EXPECT_STREQ(got, "abc");

    ASSERT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
    for (const std::string name : {"pipe.bin", ".", "missing.bin"}) {
        CFileUStream refused;
        EXPECT_FALSE(refused.openRegularFile(dir / name)) << name;
        EXPECT_FALSE(refused.isOpen()) << name;
        EXPECT_TRUE(refused.hasError()) << name;
    }
}
