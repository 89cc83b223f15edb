/*
 * Checks how byte sources are told apart and read, and how registered blobs are taken in. Memory
 * providers match when they start at the same address, whatever their length, and a file provider
 * does not match a memory one that bears the same name. Streams opened from one provider keep
 * separate positions, and a file that is absent gives a stream in error, not a null pointer. Blobs
 * are compared by content.
 */
#include "eng/storage/ustream_provider.h"

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "bas/error.h"
#include "tests/support/TempFolder.h"

using namespace kelm;

TEST(UStreamProvider, SourcesAndIndependentStreams)
{
    static const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
    UStreamProviderForMemData mem(bytes, sizeof bytes), memShorter(bytes, 3), memOther(bytes + 1, 7);
    EXPECT_EQ(mem.name.rfind("//res/", 0), 0u);
    UStreamProviderForFileData fileNamedLikeMem(mem.name);
    TempFolder folder;
    const std::string path = folder / "data.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    UStreamProviderForFileData file(path), sameFile(path), missing(folder / "absent.bin");

    struct Case {
        const UStreamProvider& a;
        const UStreamProvider& b;
        bool same;
    };
    const Case cases[] = {
        {mem, memShorter, true},
        {mem, memOther, false},
        {mem, fileNamedLikeMem, false},
        {fileNamedLikeMem, mem, false},
        {file, sameFile, true},
        {file, missing, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a.isSameSource(c.b), c.same) << c.a.name << " / " << c.b.name;

    for (const UStreamProvider* p : {static_cast<const UStreamProvider*>(&mem), static_cast<const UStreamProvider*>(&file)}) {
        SCOPED_TRACE(p->name);
        auto first = p->open(), second = p->open();
        uint8_t a[3] = {}, b[1] = {};
        // The reads are interleaved on purpose: with a shared position the second stream would
        // deliver 4 instead of 1.
        ASSERT_EQ(first->read(a, 3), 3u);
        ASSERT_EQ(second->read(b, 1), 1u);
        EXPECT_EQ(a[2], 3);
        EXPECT_EQ(b[0], 1);
        EXPECT_EQ(first->tell(), 3);
        EXPECT_EQ(second->tell(), 1);
    }
    auto broken = missing.open();
    ASSERT_TRUE(broken);
    EXPECT_TRUE(broken->hasError());
}

TEST(RegisteredBlobs, SameContentIsTakenOnceAndFailuresAreReported)
{
    ScopedReportCapture capture;
    RegisteredBlobs blobs;
    std::vector<uint8_t> a(1000, 7), b = a;
    const uint8_t* copy = nullptr;
    size_t size = 0;
    EXPECT_EQ(blobs.add(a.data(), a.size(), &copy, &size), RegisteredBlobs::Added);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, a.data());
    EXPECT_EQ(size, a.size());
    EXPECT_EQ(std::memcmp(copy, a.data(), size), 0);
    // Equal bytes at another address are a duplicate; the out pointer is then reset to null, so
    // callers cannot use it without checking the result.
    EXPECT_EQ(blobs.add(b.data(), b.size(), &copy), RegisteredBlobs::Duplicate);
    EXPECT_EQ(copy, nullptr);
    // A difference in the last byte alone is enough for a new blob.
    b[999] = 8;
    EXPECT_EQ(blobs.add(b.data(), b.size()), RegisteredBlobs::Added);
    EXPECT_EQ(blobs.count(), 2u);
    EXPECT_EQ(capture.count(), 0u);

    // A null pointer and a zero size are each refused with a report, and the count stays at 2.
    EXPECT_EQ(blobs.add(nullptr, 10), RegisteredBlobs::Refused);
    EXPECT_EQ(blobs.add(a.data(), 0), RegisteredBlobs::Refused);
    EXPECT_EQ(capture.count(), 2u);
    EXPECT_TRUE(capture.has(kReportWarning, "zrsr"));
    EXPECT_EQ(blobs.count(), 2u);
}
