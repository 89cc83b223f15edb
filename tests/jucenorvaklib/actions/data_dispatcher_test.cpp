/*
 * Runs data_dispatcher actions against a parameter model and checks the copy in both directions. A
 * test first fills the model's item counts, values or byte arrays, then calls Build, whose empty
 * result means success, and then Change on a parameter, which sets the forwarding off. Results are
 * read back from the model's values and data, from its recorded calls, or from a LogCapture that
 * has to exist before the change it watches. The last test feeds in bad XML and compares the text
 * Build returns.
 */
#include "ActionsFixture.h"

#include <cstring>

using namespace Norvak::test;
using Strings = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

namespace {

// Packs the floats as raw native bytes, the form in which the model holds a source array: three
// floats give 12 bytes.
Bytes Floats(std::initializer_list<float> values)
{
    Bytes bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

} // namespace

TEST_F(ActionsTest, DataDispatcherCutsTheSourceIntoBlocks)
{
    // The first dispatcher sends bytes 0-3 (0.1) to 31, passes over 4-7 and sends 8-11 (0.3) to
    // 32. The second sends 0-3 to 34 and 4-11 to 33, which leaves nothing at offset 12 for 35.
    params.model.data[30] = Floats({0.1f, 0.2f, 0.3f});
    params.model.data[33] = Bytes(8, 0);
    ASSERT_EQ(Build("",
                  "<data_dispatcher title='D' param='30'><data_block forward_to='31'/><data_block skip='4'/>"
                  "<data_block forward_to='32' block_size='4'/></data_dispatcher>"
                  "<data_dispatcher title='Long' param='30'><data_block forward_to='34'/><data_block forward_to='33' "
                  "block_size='8'/><data_block forward_to='35'/></data_dispatcher>"),
        "");
    // 9.0 is not in the source, so a target still holding it afterwards was not written.
    params.model.values[31] = params.model.values[32] = params.model.values[34] = params.model.values[35] = 9.0f;
    LogCapture log({"parameters"});
    params.model.Change(30, 0.0f);
    EXPECT_EQ(params.model.values[31], 0.1f);
    EXPECT_EQ(params.model.values[32], 0.3f);
    // The blocks that fit are written; the one past the end is reported, once.
    EXPECT_EQ(params.model.values[34], 0.1f);
    EXPECT_EQ(params.model.data[33], Floats({0.2f, 0.3f}));
    EXPECT_EQ(params.model.values[35], 9.0f);
    int reported = 0;
    for (const auto& line : log.Lines())
        reported += line.find("there is more target blocks than available data !") != std::string::npos;
    EXPECT_EQ(reported, 1);
}

TEST_F(ActionsTest, DataDispatcherRebuildsTheSourceWithinEachBlock)
{
    // Six bytes fit the two blocks exactly: four for the float of 42, whose block gives no size,
    // then two for 41.
    params.model.data[40] = Bytes(6, 0);
    params.model.data[41] = {1, 2, 3, 4, 5, 6}; // longer than its 2-byte block
    params.model.data[50] = Floats({0.5f});
    ASSERT_EQ(Build("",
                  "<data_dispatcher title='R' param='40' build_data_when_children_changed='1'>"
                  "<data_block forward_to='42'/><data_block forward_to='41' block_size='2'/></data_dispatcher>"
                  "<data_dispatcher title='N' param='50'><data_block forward_to='51'/></data_dispatcher>"),
        "");
    params.model.values[42] = 0.75f;
    LogCapture log({"parameters"});
    params.model.Change(42, 0.75f);
    params.model.Change(41, 0.0f);
    // Bytes 4 and 5 are the first two of 41; its other four are cut off, so the source keeps its
    // length.
    Bytes expected = Floats({0.75f});
    expected.insert(expected.end(), {1, 2});
    EXPECT_EQ(params.model.data[40], expected);
    int reported = 0;
    for (const auto& line : log.Lines())
        reported += line.find("data of parameter 41 has 6 bytes for a block of 2") != std::string::npos;
    EXPECT_EQ(reported, 1);

    // Without the flag a target's change leaves the source alone.
    params.model.calls.clear();
    params.model.Change(51, 0.25f);
    EXPECT_EQ(params.model.calls, Strings{});
}

TEST_F(ActionsTest, DataDispatcherForwardsToOneTarget)
{
    // Four items give indices 0 to 3. 66 and 67 get no item count, so 0.7 passes between them
    // unchanged.
    for (const int id : {60, 61, 62, 63, 64, 65})
        params.model.items[id] = 4;
    ASSERT_EQ(Build("",
                  "<data_dispatcher title='Off' param='60' forward_to='61' dest_offset='2-1'/>"
                  "<data_dispatcher title='If' param='62' forward_to='63' if_dest_equals='0'/>"
                  "<data_dispatcher title='Same' param='64' forward_to='65'/>"
                  "<data_dispatcher title='Cont' param='66' forward_to='67'/>"),
        "");
    params.model.values[63] = 0.25f; // index 1
    params.model.values[65] = 2.0f / 3.0f;
    params.model.calls.clear();
    params.model.Change(60, 0.25f); // index 1, plus 1
    params.model.Change(62, 0.75f);
    params.model.Change(64, 0.5f); // index 2: already there
    params.model.Change(66, 0.7f);
    // Two of the four changes write. 60 goes from index 1 to 2, and 2 / (4 - 1) is 0.667. 62 is
    // held back because 63 stands at index 1, not 0, and 64 because 65 already has index 2.
    EXPECT_EQ(params.model.calls, (Strings{"SetValueNormalized 61 0.667", "SetValueNormalized 67 0.700"}));
}

TEST_F(ActionsTest, BrokenDataDispatchersGiveTheirMessage)
{
    const struct {
        std::string xml;
        const char* message;
    } cases[] = {
        {"<data_dispatcher title='D' param='1'><block/></data_dispatcher>", "[DATA DISPATCHER] Unknown node block"},
        {"<data_dispatcher title='D' param='1'/>", "No parameter attribute for node D"},
        // Both numbers are expressions over the numeric constants.
        {"<data_dispatcher title='D' param='1' forward_to='2' dest_offset='x'/>", "Unknown character in expression x"},
        {"<data_dispatcher title='D' param='1' forward_to='2' if_dest_equals='1/0'/>",
            "attribute if_dest_equals is not a number in range: 1/0 (-3.40282e+38 to 3.40282e+38)"},
        // An offset added to a whole index must be a number an int holds.
        {"<data_dispatcher title='D' param='1' forward_to='2' dest_offset='0/0'/>",
            "attribute dest_offset is not a number in range: 0/0 (-1e+06 to 1e+06)"},
        {"<data_dispatcher title='D' param='1' forward_to='2' dest_offset='1000*1001'/>",
            "attribute dest_offset is not a number in range: 1000*1001 (-1e+06 to 1e+06)"},
        {"<data_dispatcher title='D' param='1'><data_block skip='-4'/></data_dispatcher>",
            "[DATA DISPATCHER] Invalid block size -4"},
    };
    // 1/0 is infinite, 0/0 is not a number and 1000*1001 is 1001000, just over the limit, so the
    // three fail on their range and not on their syntax.
    for (const auto& c : cases)
        EXPECT_EQ(Build("", c.xml), c.message) << c.xml;
}
