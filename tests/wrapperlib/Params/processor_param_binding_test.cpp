// Binding a described parameter to a processor parameter: by name, and by id where
// the processor repeats a name.
#include "Params/ProcessorParamBinding.h"
#include "tests/wrapperlib/Params/DescriptionFixture.h"

#include <gtest/gtest.h>

using namespace Norvak::WrapperLib;

TEST(ProcessorParamBinding, ResolvesByNameAndByIdWhereNamesRepeat)
{
    const std::map<uint32_t, std::string> names = {{0, "Volume"}, {3, "Duration"}, {7, "Duration"}, {9, "Pan"}};
    struct Case {
        const char* name;
        int32_t requested;
        int32_t id; // -1: refused
        const char* error; // part of the refusal text
    };
    const Case cases[] = {
        {"Volume", -1, 0, ""},
        {"Pan", -1, 9, ""},
        {"Duration", 3, 3, ""},
        {"Duration", 7, 7, ""},
        {"Duration", -1, -1, "names several processor parameters (3, 7)"},
        {"Missing", -1, -1, "not found"},
        {"Volume", 9, -1, "is named Pan, not Volume"},
        {"Volume", 5, -1, "does not exist"},
    };
    for (const Case& c : cases) {
        const ProcessorParamBinding b = ResolveProcessorParam(names, c.name, c.requested);
        EXPECT_EQ(b.id, c.id) << c.name << " " << c.requested;
        EXPECT_NE(b.error.find(c.error), std::string::npos) << b.error;
        EXPECT_EQ(b.error.empty(), c.id >= 0) << c.name;
    }
}

class ProcessorParamIdAttribute : public Norvak::test::DescriptionTest {};

// The reader keeps the id a description gives and refuses one that cannot name a
// processor parameter.
TEST_F(ProcessorParamIdAttribute, IsReadAndChecked)
{
    using Norvak::test::Doc;
    using Norvak::test::Param;
    ASSERT_EQ(Read(Doc(Param("A", R"(processor_paramid="12")") + Param("B"))), 0) << error;
    EXPECT_EQ(Named("A").mRequestedProcessorParamId, 12);
    EXPECT_EQ(Named("B").mRequestedProcessorParamId, -1);

    const std::string refused[] = {
        Param("A", R"(processor_paramid="-1")"),
        Param("A", R"(processor_paramid="x")"),
        R"(<param name="A" processor_instance="P" processor_paramname="DONT_TRANSMIT_TO_ENGINE" processor_paramid="3"/>)",
    };
    for (const std::string& param : refused) {
        Reset();
        EXPECT_NE(Read(Doc(param)), 0) << param;
        EXPECT_FALSE(error.empty()) << param;
    }
}
