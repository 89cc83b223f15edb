/*
 * Checks how a parameter id is turned into a description and how descriptions are loaded. An id is
 * the slot times 60000 plus the index, with the top bit set for internal parameters. A proxy links
 * slots to rows of the process-wide InstrumentParamDescArray; for a slot other than 0, the row has
 * to be filled and then mapped before its ids resolve. Ordinary lookups answer a default
 * description when nothing is mapped, which lets the audio thread call them while another thread
 * loads a row.
 */
#include "Params/IParametersModifier.h"
#include "Params/ParamFaults.h"
#include "Params/ParameterDescriptors.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RtGuard.h"
#include "tests/wrapperlib/ParamsFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace Norvak::WrapperLib;
using Norvak::test::FakeController;
using Norvak::test::LogCapture;

namespace {

class Descriptors : public ::testing::Test {
protected:
    // The array is a singleton, so descriptions loaded by one test would otherwise still be there
    // in the next.
    void SetUp() override { Norvak::test::ResetDescriptions(); }
};

} // namespace

TEST_F(Descriptors, IdsResolveToSlotKindAndIndex)
{
    InstrumentParamDescProxy proxy;
    ASSERT_TRUE(proxy.SetInstrumentIndexForSlot(1, Norvak::test::kSlot1Row));
    struct Case {
        uint32_t id;
        uint32_t slot;
        const char* name; // empty: the default description
    };
    // 60004 is 1 * 60000 + 4, an index past the end of slot 1, and 120001 is slot 2, index 1. With
    // the top bit removed, 60000 | 0x80000000 is slot 1's internal index 0.
    const Case cases[] = {
        {60001, 1, "VST3_CtrlModWheel"},
        {0x80000007, 0, "Macro Edited"},
        {60000 | 0x80000000, 1, ""}, // slot 1 has no internal parameters
        {2, 0, "Mode"},
        {60004, 1, ""}, // past slot 1's list
        {120001, 2, ""}, // slot 2 is empty
        {180000, 3, ""}, // there is no slot 3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(SlotOfParamId(c.id), c.slot);
        EXPECT_EQ(proxy.GetDescriptor(c.id).mName, c.name);
    }
    uint32_t slot = 0;
    EXPECT_TRUE(proxy.GetSlotIdFromParamId(120001, slot));
    // The slot number is written even on failure: 180000 / 60000 gives 3.
    EXPECT_FALSE(proxy.GetSlotIdFromParamId(180000, slot));
    EXPECT_EQ(slot, 3u);
    EXPECT_EQ(proxy.GetVstParamCount(0), 16u);
    EXPECT_EQ(proxy.GetInternalParamCount(0), 8u);
    EXPECT_EQ(proxy.GetVstParamCount(2), 0u);
    EXPECT_EQ(proxy.GetVstParamCount(7), 0u);
    uint32_t index = 0;
    EXPECT_TRUE(proxy.FindParamIndexByName(0, "Path", index));
    EXPECT_EQ(index, 0x80000002u);
    EXPECT_FALSE(proxy.FindParamIndexByName(2, "Level", index));
}

// The lookups the audio thread makes answer the default for an empty slot without
// throwing, logging, allocating or locking; only the strict lookup throws.
TEST_F(Descriptors, EmptySlotLookupsAreSilentAndRealTimeSafe)
{
    InstrumentParamDescProxy proxy;
    LogCapture log({"parameters", "internal"});
    const uint64_t slotFaults = ParamFaultCount(ParamFault::SlotOutOfRange);
    bool allDefault = true;
    const rtguard::Counts counts = rtguard::measure([&] {
        allDefault &= proxy.GetDescriptor(120001).mName.empty();
        allDefault &= proxy.GetDescriptor(2, 5).mName.empty();
        allDefault &= proxy.GetDescriptor(180000).mName.empty();
        allDefault &= proxy.IsOutOfRange(2, 0, true);
        allDefault &= proxy.IsOutOfRange(0, 16, true);
        allDefault &= !proxy.IsOutOfRange(0, 15, true);
        allDefault &= proxy.GetVstParamCount(1) == 0;
    });
    EXPECT_TRUE(allDefault);
    EXPECT_TRUE(counts.clean()) << counts;
    CLog::Flush();
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
    // Only 180000 asks for a slot that does not exist. Slots 1 and 2 are merely empty, which is
    // not counted as a fault.
    EXPECT_EQ(ParamFaultCount(ParamFault::SlotOutOfRange), slotFaults + 1);

    // The inner catch checks the message and rethrows, because EXPECT_THROW has to see the
    // exception itself.
    EXPECT_THROW(
        {
            try {
                proxy.GetInstrumentParamDesc(2);
            } catch (const std::out_of_range& e) {
                EXPECT_STREQ(e.what(), "empty slot");
                throw;
            }
        },
        std::out_of_range);
    EXPECT_THROW(proxy.GetInstrumentParamDesc(3), std::out_of_range);
    CLog::Flush();
    EXPECT_TRUE(log.Contains("slot 2 is not mapped to an InstrumentParamDesc"));
    // This takes a row, not a slot. Row 0 gives null here although Find(0) returns a description.
    EXPECT_EQ(proxy.GetInstrumentParamDescAt(0), nullptr);
    EXPECT_NE(proxy.GetInstrumentParamDescAt(Norvak::test::kSlot1Row), nullptr);
    EXPECT_EQ(proxy.GetInstrumentParamDescAt(99), nullptr);
    EXPECT_FALSE(proxy.SetInstrumentIndexForSlot(3, 1));
    EXPECT_FALSE(proxy.SetInstrumentIndexForSlot(1, 29));
}

TEST_F(Descriptors, SmallFunctions)
{
    // The range holds 2080 indices from its first one, so 2179 is the last. For the start
    // 0xFFFFFFF0, the 32-bit difference 5 - start wraps to 21 and would pass a test of the
    // distance alone.
    EXPECT_TRUE(IsMidiCCHelperIndex(100, 100));
    EXPECT_TRUE(IsMidiCCHelperIndex(100, 2179));
    EXPECT_FALSE(IsMidiCCHelperIndex(100, 2180));
    EXPECT_FALSE(IsMidiCCHelperIndex(100, 99));
    EXPECT_FALSE(IsMidiCCHelperIndex(0xFFFFFFF0u, 5)); // no wrap-around
    EXPECT_EQ(SlotQualifiedName(2, "Cutoff"), "_Slot2_Cutoff");
    EXPECT_EQ(SlotQualifiedName(0, "Cutoff"), "Cutoff");

    ParamDescriptor d = Norvak::test::Discrete("P", {"a", "b", "c"}, {10, 20, 30});
    // Input outside 0 to 1 ends at the first or last value. The clamp has to come before a
    // conversion to a 32-bit integer, since 7.0e9 does not fit in one.
    const std::pair<float, int32_t> processorValues[] = {{0.0f, 10}, {0.5f, 20}, {0.99f, 30}, {1.0f, 30}, {-3.0f, 10}, {7.0e9f, 30}};
    for (const auto& [normalized, expected] : processorValues) EXPECT_EQ(d.GetProcessorValue(normalized), expected) << normalized;

    uint32_t unit = 0;
    EXPECT_TRUE(UnitFromName("s-ms", unit));
    EXPECT_EQ(unit, 8u);
    EXPECT_FALSE(UnitFromName("furlong", unit));
}

TEST_F(Descriptors, StorageFlagsAndControllerLinksApplyTheirSideEffects)
{
    ParamDescriptor d;
    EXPECT_EQ(d.mStorageFlags, 0b1011u);
    d.SetStorageFlag(kSavedInPrefFile);
    // The whole mask is compared, so a flag cleared or added along with the requested one is
    // noticed.
    EXPECT_EQ(d.mStorageFlags, (1u << kSavedInPrefFile) | (1u << kTransmittedToProcessor) | (1u << kNotSetModified));
    d.SetStorageFlag(kIsFileIndexer);
    EXPECT_TRUE(d.HasStorageFlag(kVariableSize));
    d.SetIsMappingParam();
    EXPECT_TRUE(d.HasStorageFlag(kSavedInState));
    EXPECT_EQ(d.mData.GetDataSize(), 4u);
    EXPECT_EQ(d.mData.Bytes()[0], 0xFF);

    const InstrumentParamDesc& slot0 = *InstrumentParamDescArray::GetInstance()->Find(0);
    const ParamDescriptor& wheel = slot0.GetDescriptor(6);
    EXPECT_EQ(wheel.mVst3Flags, 16u); // hidden from the host's lists, not automatable
    EXPECT_EQ(wheel.mMidiAssignable, 0u);
    uint32_t index = 0;
    // 0 means found and 1 not found, so the result must not be read as a bool.
    EXPECT_EQ(slot0.GetMidiControllerAssignment(1, index), 0);
    EXPECT_EQ(index, 6u);
    EXPECT_EQ(slot0.GetMidiControllerAssignment(2, index), 1);
    EXPECT_EQ(slot0.GetDescriptor(0).mVst3Flags, 1u);
}

TEST_F(Descriptors, ARowIsFilledOnceAndNeverReplaced)
{
    InstrumentParamDescArray* array = InstrumentParamDescArray::GetInstance();
    const InstrumentParamDesc* first = array->Find(Norvak::test::kSlot1Row);
    int calls = 0;
    // The comma expression counts the call and then reports success. It never runs, since the row
    // is already filled, so holders of the earlier pointer keep the same description.
    const InstrumentParamDesc* again = array->LoadOnce(Norvak::test::kSlot1Row, [&](InstrumentParamDesc&) { return ++calls, true; });
    EXPECT_EQ(again, first);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(array->LoadOnce(9, [](InstrumentParamDesc&) { return false; }), nullptr); // refused fill: stays empty
    EXPECT_EQ(array->Find(9), nullptr);
    EXPECT_EQ(array->LoadOnce(29, Norvak::test::FillSlot1), nullptr);
}

// The audio thread reads descriptions and slot links while the message thread loads
// another description and maps it into a slot (run under ThreadSanitizer too).
TEST(DescriptorThreads, AudioLookupsRaceWithALoad)
{
    Norvak::test::ResetDescriptions(false);
    FakeController controller;
    controller.recordCalls = false;
    controller.BuildSlot(0);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> iterations{0};
    rtguard::Counts counts;
    std::thread audio([&] {
        counts = rtguard::measure([&] {
            uint64_t n = 0;
            // The loop runs until stop is set, and n must also have reached 1000. n grows by name
            // lengths and link counts as well as by one per round, so it is not a count of rounds,
            // and adding them up makes the loop read what the lookups return.
            while (!stop.load(std::memory_order_acquire) || n < 1000) {
                const uint32_t ids[] = {6, 5, 8, 60001, 60002, 0x80000003};
                for (uint32_t id : ids) {
                    const ParamDescriptor& d = controller.Proxy().GetDescriptor(id);
                    const LinkedSlotParamIds links = controller.GetLinkedSlotParamIds(id);
                    n += d.mName.size() + links.count;
                }
                iterations.fetch_add(1, std::memory_order_relaxed);
                ++n;
            }
        });
    });
    while (iterations.load(std::memory_order_relaxed) < 100) std::this_thread::yield();
    // The audio loop has passed 100 rounds, so the load overlaps running lookups. The row is
    // filled before it is mapped, and the slot is built before its MIDI assignments are made.
    InstrumentParamDescArray::GetInstance()->LoadOnce(Norvak::test::kSlot1Row, Norvak::test::FillSlot1);
    controller.Proxy().SetInstrumentIndexForSlot(1, Norvak::test::kSlot1Row);
    controller.BuildSlot(1);
    controller.SetupSlotMidiAssignments(1, "Ambrel");
    stop.store(true, std::memory_order_release);
    // counts is a plain variable written by the audio thread; the join makes it readable here.
    audio.join();
    EXPECT_TRUE(counts.clean()) << counts;
    EXPECT_EQ(controller.Proxy().GetDescriptor(60001).mName, "VST3_CtrlModWheel");
    const LinkedSlotParamIds links = controller.GetLinkedSlotParamIds(6);
    ASSERT_EQ(links.count, 1u);
    EXPECT_EQ(links.ids[0], 60001u);
}
