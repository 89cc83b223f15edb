/*
 * Walks one registry of processor libraries through its whole life: three entries are accepted and
 * two refused, then the entries are searched by name, by path fragment and by position. The
 * registry is a process-wide singleton, so the fixture kills it before and after the test; the
 * expected ids count on starting from none. The log is examined last because the refused entries
 * and failed lookups produce the messages it is searched for.
 */
#include "Params/ProcessorDescriptors.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Norvak::WrapperLib;

namespace {

class Registry : public ::testing::Test {
protected:
    void SetUp() override { ProcessorDescriptors::Kill(); }
    void TearDown() override { ProcessorDescriptors::Kill(); }
};

} // namespace

TEST_F(Registry, EntriesAndLookups)
{
    Norvak::test::LogCapture log({"description"});
    ProcessorDescriptors& r = *ProcessorDescriptors::GetInstance();
    ASSERT_TRUE(r.AddDescriptor("bin/Brisant.so", "Brisant", true));
    ASSERT_TRUE(r.AddDescriptor("bin/Other.so", "Other", false));
    ASSERT_TRUE(r.AddDescriptor("lib/Brisant2.so", "Third", false));
    EXPECT_FALSE(r.AddDescriptor("", "Empty", false));
    EXPECT_FALSE(r.AddDescriptor("x.so", "", false));
    // The two refused entries take neither a place nor an id, so the ids run from 0 to 2 and equal
    // the positions.
    ASSERT_EQ(r.Count(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.GetDescriptor(i).mProcessorId, i);

    EXPECT_TRUE(r.Exists("Other"));
    EXPECT_FALSE(r.Exists("other"));
    EXPECT_EQ(r.FindByName("Third").mProcessorId, 2);
    EXPECT_EQ(r.FindByName("Brisan").mProcessorId, -1); // exact, no prefix match
    EXPECT_EQ(r.FindByName("Brisant ").mProcessorId, -1);
    EXPECT_EQ(r.FindByFullName("Brisant").mProcessorId, 0); // the first path that holds it
    EXPECT_EQ(r.FindByFullName("lib/").mProcessorId, 2);
    EXPECT_EQ(r.FindByFullName("nowhere").mProcessorId, -1);
    // Position 3 is one past the last entry; the lookup still returns a reference, to a descriptor
    // whose id is -1.
    const ProcessorDescriptor& missing = r.GetDescriptor(3);
    EXPECT_EQ(missing.mProcessorId, -1);
    EXPECT_TRUE(missing.mProcessorInstanceName.empty());
    EXPECT_FALSE(missing.mIsMain);
    EXPECT_EQ(r.Dump(),
        "ProcessorDescriptor idx0 Type:bin/Brisant.so Name:Brisant Id:0\n"
        "ProcessorDescriptor idx1 Type:bin/Other.so Name:Other Id:1\n"
        "ProcessorDescriptor idx2 Type:lib/Brisant2.so Name:Third Id:2\n");
    Norvak::CLog::Flush();
    EXPECT_TRUE(log.Contains("empty id or type of descriptor"));
    EXPECT_TRUE(log.Contains("ProcessorDescriptors: processor not found: Brisan"));
    EXPECT_TRUE(log.Contains("The processor fullname has not been found in any libpath xml tags for nowhere"));
    EXPECT_TRUE(log.Contains("parameter not found"));
}
