// The host-side process objects the wrappers hand the module: the block's events
// and parameter changes within their capacities, on the audio thread with no
// allocation, and a state's memory stream.
#include "tests/support/RtGuard.h"
#include "vst3/HostObjects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Norvak::WrapperLib::EventList;
using Norvak::WrapperLib::MemoryStream;
using Norvak::WrapperLib::ParameterChanges;
using Norvak::WrapperLib::ParamQueue;

// Past its capacity a list drops the newest events, and a queue keeps its block's
// last value in place of its last point: the value a block ends on is never lost.
// Points keep their offsets' order. Filled on the audio thread: no allocation or wait.
TEST(HostObjects, FullListsKeepTheBlocksLastValue)
{
    EventList events(2);
    ParameterChanges changes(4);
    Steinberg::Vst::Event e{};
    const rtguard::Counts counts = rtguard::measure([&] {
        for (int i = 0; i < 3; ++i) {
            e.sampleOffset = i;
            events.addEvent(e);
        }
        for (size_t i = 0; i < ParamQueue::kCapacity + 10; ++i)
            changes.Add(7, static_cast<int32_t>(i), static_cast<double>(i));
        changes.Add(9, 20, 0.5);
        changes.Add(9, 10, 0.25);
    });
    EXPECT_TRUE(counts.clean()) << counts;
    EXPECT_EQ(events.getEventCount(), 2);
    ASSERT_EQ(changes.getParameterCount(), 2);
    Steinberg::Vst::IParamValueQueue* full = changes.getParameterData(0);
    ASSERT_EQ(full->getPointCount(), static_cast<Steinberg::int32>(ParamQueue::kCapacity));
    Steinberg::int32 offset = 0;
    Steinberg::Vst::ParamValue value = 0.0;
    ASSERT_EQ(full->getPoint(full->getPointCount() - 1, offset, value), Steinberg::kResultOk);
    EXPECT_EQ(offset, static_cast<Steinberg::int32>(ParamQueue::kCapacity + 9));
    EXPECT_EQ(value, static_cast<double>(ParamQueue::kCapacity + 9));
    Steinberg::Vst::IParamValueQueue* sorted = changes.getParameterData(1);
    ASSERT_EQ(sorted->getPoint(0, offset, value), Steinberg::kResultOk);
    EXPECT_EQ(offset, 10);
    EXPECT_EQ(value, 0.25);
    changes.Clear();
    events.Clear();
    EXPECT_EQ(changes.getParameterCount(), 0);
    EXPECT_EQ(events.getEventCount(), 0);
}

// A stream written, rewound and read gives its bytes back; a read past its end
// reads what is left, and a seek before its start is refused.
TEST(HostObjects, AMemoryStreamReadsBackWhatWasWritten)
{
    MemoryStream stream;
    uint8_t bytes[5] = {1, 2, 3, 4, 5};
    Steinberg::int32 n = 0;
    ASSERT_EQ(stream.write(bytes, 5, &n), Steinberg::kResultOk);
    EXPECT_EQ(n, 5);
    stream.Rewind();
    uint8_t back[8] = {};
    ASSERT_EQ(stream.read(back, 8, &n), Steinberg::kResultOk);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 5), stream.Bytes());
    EXPECT_NE(stream.seek(-1, Steinberg::IBStream::kIBSeekSet, nullptr), Steinberg::kResultOk);
    MemoryStream copy(bytes, 5);
    EXPECT_EQ(copy.Bytes(), stream.Bytes());
}

} // namespace
