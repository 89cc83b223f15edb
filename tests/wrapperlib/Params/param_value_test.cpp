/*
 * Exercises a value that holds either a float or a byte blob, then the list of such values kept
 * for internal parameters. Blobs of up to 8 bytes lie inline and larger ones on the heap; SetData
 * may change the size, whereas Overwrite writes into the storage already there. The list takes its
 * sizes and defaults from a description through InitFromDescriptors, and SetValue then overwrites
 * entries without resizing them. Faults such as an oversized blob raise process-wide counters that
 * ReportParamFaults later turns into log lines, which keeps logging out of the write path.
 */
#include "Params/InternalParamValues.h"
#include "Params/ParamFaults.h"
#include "Params/ParamValue.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RtGuard.h"
#include "tests/wrapperlib/ParamsFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace Norvak::WrapperLib;

namespace {

std::vector<uint8_t> BytesOf(const ParamValue& v)
{
    const void* data = nullptr;
    uint64_t size = 0;
    v.GetData(data, size);
    const auto* p = static_cast<const uint8_t*>(data);
    return {p, p + size};
}

// Gives n consecutive byte values, so a shifted or truncated copy shows up in a comparison.
// Pattern(19) equals the first 19 bytes of Pattern(40), which the shrinking checks rely on. Values
// wrap after 255.
std::vector<uint8_t> Pattern(size_t n, uint8_t start = 1)
{
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(start + i);
    return out;
}

} // namespace

// Sizes of successive SetData calls and where the blob must live afterwards.
TEST(ParamValueBuffer, SetDataFollowsTheReuseWindow)
{
    struct Step {
        uint64_t size;
        uint64_t capacity; // 0: inline
        bool sameBuffer; // the heap buffer of the previous step is kept
    };
    // A buffer is kept when the new size lies between half its capacity and its capacity: with 100
    // bytes, 50 is the smallest size that stays, and 49 moves to a buffer of exactly 49. Growing
    // from 49 back to 100 needs another one.
    const Step steps[] = {
        {8, 0, false}, {9, 9, false}, {5, 0, false}, // inline at 8, exactly 9 on the heap, back inline
        {100, 100, false}, {50, 100, true}, {100, 100, true}, // capacity 100 serves 50..100
        {49, 49, false}, {100, 100, false}, {101, 101, false}, // 49 and 101 reallocate
    };
    ParamValue value;
    const uint8_t* previous = nullptr;
    uint8_t seed = 1;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.size);
        // A new seed for each step makes the contents differ from the previous ones, so stale
        // bytes in a kept buffer would be noticed.
        const std::vector<uint8_t> bytes = Pattern(s.size, seed++);
        value.SetData(bytes.data(), s.size);
        EXPECT_TRUE(value.IsData());
        EXPECT_EQ(value.GetDataSize(), s.size);
        EXPECT_EQ(value.Capacity(), s.capacity);
        EXPECT_EQ(BytesOf(value), bytes);
        const uint8_t* now = value.Bytes();
        // Only a kept buffer is checked by address. After a reallocation the allocator may hand
        // out the same address again, so a different pointer can't be demanded.
        if (s.sameBuffer) {
            EXPECT_EQ(now, previous);
        }
        previous = s.capacity ? now : nullptr;
    }
    // A null source gives zeros; a float releases the heap.
    value.SetData(nullptr, 12);
    EXPECT_EQ(BytesOf(value), std::vector<uint8_t>(12, 0));
    value.SetFloat(0.25f);
    EXPECT_TRUE(value.IsFloat());
    EXPECT_EQ(value.GetDataSize(), 4u);
    EXPECT_EQ(value.Capacity(), 0u);
}

TEST(ParamValueBuffer, CopiesAreDeepAndSelfAssignmentKeepsTheBlob)
{
    const std::vector<uint8_t> bytes = Pattern(40);
    ParamValue a;
    a.SetData(bytes.data(), bytes.size());
    ParamValue b(a);
    ParamValue c(0.5f);
    c = a;
    // Zeroing the source at its own size of 40 writes into its existing buffer. A copy that shared
    // that buffer would now read as zeros.
    a.SetData(nullptr, 40);
    EXPECT_EQ(BytesOf(b), bytes);
    EXPECT_EQ(BytesOf(c), bytes);
    EXPECT_NE(b.Bytes(), c.Bytes());
    // Releasing the old blob before copying would destroy the source here.
    c.Assign(c);
    EXPECT_EQ(BytesOf(c), bytes);
    // A blob given its own bytes keeps them: in place, into a new buffer, inline.
    c.SetData(c.Bytes(), 40);
    EXPECT_EQ(BytesOf(c), bytes);
    // 19 is just under half of 40, so the bytes move to a new buffer; the old one must live until
    // they are copied.
    c.SetData(c.Bytes(), 19);
    EXPECT_EQ(c.Capacity(), 19u);
    EXPECT_EQ(BytesOf(c), Pattern(19));
    c.SetData(c.Bytes(), 6);
    EXPECT_EQ(BytesOf(c), Pattern(6));
}

TEST(ParamValueOverwrite, WritesIntoFixedStorageOrRefusesWithoutChange)
{
    const std::vector<uint8_t> payload = Pattern(17, 0x40);
    const float f = 0.75f;
    uint8_t eight[8] = {};
    std::memcpy(eight, &f, 4);
    struct Case {
        const char* what;
        uint64_t blobSize; // 0: the value starts as the float 0.5
        const void* bytes;
        int32_t kind;
        uint64_t size;
        bool result;
        // Kept apart from the result because the 8-byte float changes the value and still answers
        // false.
        bool changed;
    };
    const Case cases[] = {
        {"3 bytes into a 16-byte blob", 16, payload.data(), Norvak::Processor::ParamKind::kType_Data, 3, true, true},
        {"16 bytes into a 16-byte blob", 16, payload.data(), Norvak::Processor::ParamKind::kType_Data, 16, true, true},
        {"17 bytes into a 16-byte blob", 16, payload.data(), Norvak::Processor::ParamKind::kType_Data, 17, false, false},
        {"data into a float", 0, payload.data(), Norvak::Processor::ParamKind::kType_Data, 2, false, false},
        {"null bytes", 16, nullptr, Norvak::Processor::ParamKind::kType_Data, 3, false, false},
        {"a float of 4 bytes", 0, &f, Norvak::Processor::ParamKind::kType_Float, 4, true, true},
        {"a float of 8 bytes is stored, answered false", 0, eight, Norvak::Processor::ParamKind::kType_Float, 8, false, true},
        {"a float of 3 bytes", 0, &f, Norvak::Processor::ParamKind::kType_Float, 3, false, false},
        {"an unknown kind", 16, payload.data(), 7, 3, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParamValue value(0.5f);
        if (c.blobSize) value.SetData(Pattern(c.blobSize, 0xA0).data(), c.blobSize);
        const ParamValue before(value);
        EXPECT_EQ(value.Overwrite(c.bytes, c.kind, c.size), c.result);
        EXPECT_EQ(!(value == before), c.changed);
        if (c.changed && c.kind == Norvak::Processor::ParamKind::kType_Data) {
            // Three bytes into sixteen give 40 41 42 followed by thirteen zeros: the tail is
            // cleared, and nothing of the old pattern from 0xA0 remains.
            std::vector<uint8_t> expected(c.blobSize, 0);
            std::memcpy(expected.data(), c.bytes, c.size);
            EXPECT_EQ(BytesOf(value), expected); // zero-padded, full size kept
        }
        if (c.changed && c.kind == Norvak::Processor::ParamKind::kType_Float) {
            EXPECT_EQ(value.GetFloat(), f);
        }
    }
}

TEST(ParamValueOverwrite, CountsItsFaultsForTheMessageThread)
{
    ParamValue blob;
    blob.SetData(nullptr, 16);
    // The counters are shared by the whole process and earlier tests raise them too, so the checks
    // compare with a starting count.
    const uint64_t tooBig = ParamFaultCount(ParamFault::BlobTooBig);
    const uint64_t floatSize = ParamFaultCount(ParamFault::FloatSizeNot4);
    uint8_t bytes[32] = {};
    blob.Overwrite(bytes, Norvak::Processor::ParamKind::kType_Data, 17);
    ParamValue f;
    f.Overwrite(bytes, Norvak::Processor::ParamKind::kType_Float, 8);
    EXPECT_EQ(ParamFaultCount(ParamFault::BlobTooBig), tooBig + 1);
    EXPECT_EQ(ParamFaultCount(ParamFault::FloatSizeNot4), floatSize + 1);
    // The capture opens after both faults, so the lines it finds come from the report and not from
    // Overwrite.
    Norvak::test::LogCapture log({"internal"});
    // At least two, since faults counted by earlier tests may still be waiting for a report.
    EXPECT_GE(ReportParamFaults(), 2u);
    CLog::Flush();
    EXPECT_TRUE(log.Contains("param value : data copied is bigger than the buffer size "));
    EXPECT_TRUE(log.Contains("[LOG] ## inDataSize = 17"));
    EXPECT_TRUE(log.Contains("datasize should be 4"));
    EXPECT_EQ(ReportParamFaults(), 0u); // each fault is reported once
}

TEST(ParamValueCompare, FloatsBlobsAndNaN)
{
    // By the IEEE rule a NaN equals nothing, not even itself. ParamValue answers the opposite: a
    // NaN on the left equals another NaN, 1.0 and 0.3.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ParamValue blobA, blobB, blobC;
    blobA.SetData(Pattern(12).data(), 12);
    blobB.SetData(Pattern(12).data(), 12);
    blobC.SetData(Pattern(12, 2).data(), 12);
    ParamValue fourBytes;
    const float one = 1.0f;
    // The same four bytes as the float 1.0, but stored as a blob. The kind decides: it is unequal
    // to that float, EqualsFloat refuses it, and GetFloat gives 0 instead of reading the bytes.
    fourBytes.SetData(&one, 4);
    struct Case {
        ParamValue a, b;
        bool equal;
    };
    const Case cases[] = {
        {ParamValue(nan), ParamValue(nan), true},
        {ParamValue(nan), ParamValue(1.0f), true},
        {ParamValue(1.0f), ParamValue(1.0f), true},
        {ParamValue(1.0f), ParamValue(2.0f), false},
        {blobA, blobB, true},
        {blobA, blobC, false},
        {ParamValue(1.0f), fourBytes, false}, // a float never equals a blob
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << i;
    EXPECT_TRUE(ParamValue(nan).EqualsFloat(0.3f));
    EXPECT_FALSE(fourBytes.EqualsFloat(1.0f));
    EXPECT_EQ(fourBytes.GetFloat(), 0.0f);
    EXPECT_STREQ(PresetModeName(2), "Multi");
    EXPECT_STREQ(PresetModeName(0), "Single");
}

// A cleared list holds nothing until the next initialisation brings the defaults
// back, whatever was written to it before.
TEST(InternalParamValues, ClearEmptiesTheListUntilTheNextInitialisation)
{
    Norvak::test::ResetDescriptions(false);
    const InstrumentParamDesc& desc = *InstrumentParamDescArray::GetInstance()->Find(0);
    InternalParamValues values;
    ASSERT_TRUE(values.InitFromDescriptors(desc));
    const float f = 0.75f;
    // Moves the value off its default of 0.5, so reading 0.5 after the second initialisation
    // proves that the defaults were assigned again.
    ASSERT_TRUE(values.SetValue(0x80000007, sizeof f, &f));
    values.Clear();
    EXPECT_FALSE(values.IsInitialized());
    EXPECT_EQ(values.Size(), 0u);
    EXPECT_EQ(values.GetValue(0x80000007), nullptr);
    ASSERT_TRUE(values.InitFromDescriptors(desc));
    EXPECT_TRUE(values.IsInitialized());
    EXPECT_FLOAT_EQ(values.GetValue(0x80000007)->GetFloat(), 0.5f);
    // A slot without internal parameters gives an empty, initialised list.
    InstrumentParamDesc none;
    ASSERT_TRUE(values.InitFromDescriptors(none));
    EXPECT_TRUE(values.IsInitialized());
    EXPECT_EQ(values.Size(), 0u);
}

// Value ids of the fixture's internal parameters (slot offset removed).
TEST(InternalParamValues, SetValueRefusesBadIdsAndSizesWithoutThrowing)
{
    Norvak::test::ResetDescriptions(false);
    InternalParamValues values;
    ASSERT_TRUE(values.InitFromDescriptors(*InstrumentParamDescArray::GetInstance()->Find(0)));
    ASSERT_EQ(values.Size(), 8u);
    EXPECT_FLOAT_EQ(values.GetValue(0x80000007)->GetFloat(), 0.5f); // defaults assigned
    EXPECT_EQ(values.GetValue(0x80000002)->GetDataSize(), 16u);

    const std::vector<uint8_t> payload = Pattern(20);
    const float f = 0.25f;
    struct Case {
        const char* what;
        uint32_t id;
        int32_t size;
        const void* bytes;
        bool result;
    };
    // SetValue drops the top bit to get the index: 0xFFFFFFFF becomes 0x7FFFFFFF, far past the
    // eight entries, and 0x00000005 reaches entry 5. The size is signed, so -1 has to be refused
    // before it is taken as an unsigned length, where it would be huge.
    const Case cases[] = {
        {"a float", 0x80000000, 4, &f, true},
        {"a blob shorter than its storage", 0x80000002, 5, payload.data(), true},
        {"a blob longer than its storage", 0x80000002, 17, payload.data(), false},
        {"an index past the list", 0x80000008, 4, &f, false},
        {"a huge index", 0xFFFFFFFF, 4, &f, false},
        {"a negative size", 0x80000002, -1, payload.data(), false},
        {"a negative size for a float", 0x80000007, -1, &f, false},
        {"null bytes", 0x80000002, 3, nullptr, false},
        {"an id without the top bit still addresses the index", 0x00000005, 4, &f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(values.SetValue(c.id, c.size, c.bytes), c.result);
    }
    // Written through the id without the top bit and read back with it. GetValue is stricter than
    // SetValue and needs that bit.
    EXPECT_FLOAT_EQ(values.GetValue(0x80000005)->GetFloat(), 0.25f);
    EXPECT_FLOAT_EQ(values.GetValue(0x80000007)->GetFloat(), 0.5f); // refusals leave the value
    EXPECT_EQ(values.GetValue(0x80000002)->GetDataSize(), 16u); // never grown
    EXPECT_EQ(values.GetValue(5), nullptr); // not an internal id
    EXPECT_EQ(values.GetValue(0x80000009), nullptr);
}

TEST(InternalParamValues, SetValueOnTheAudioThreadNeitherAllocatesNorLocks)
{
    Norvak::test::ResetDescriptions(false);
    InternalParamValues values;
    values.InitFromDescriptors(*InstrumentParamDescArray::GetInstance()->Find(0));
    const std::vector<uint8_t> payload = Pattern(24);
    const float f = 0.5f;
    // Results are gathered in a flag and checked afterwards, as a failing expectation inside the
    // measured part would allocate and spoil the counts. With &= each call runs even after an
    // earlier one has failed.
    bool ok = true;
    const rtguard::Counts counts = rtguard::measure([&] {
        ok &= values.SetValue(0x80000003, 24, payload.data()); // heap blob
        ok &= values.SetValue(0x80000000, 4, &f);
        ok &= !values.SetValue(0x80000002, 17, payload.data()); // refused: counted, not logged
        ok &= !values.SetValue(0x80000010, 4, &f);
    });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(counts.clean()) << counts;
}
