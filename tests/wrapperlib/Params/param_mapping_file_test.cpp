// The parameter mapping file: families read from blocks and params, the three
// kinds of destination lists, and files that are malformed or out of bounds,
// which are refused whole with the families read before kept.
#include "Params/ParamMappingMgr.h"

#include "Preset/InstrumentCatalogue.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace Norvak::test {
namespace {

using WrapperLib::MappingFamily;
using WrapperLib::ParamMappingMgr;

// Each test gets its own temporary directory and a file counter that starts at 0, since GoogleTest
// builds a new fixture object per test.
class MappingFile : public ::testing::Test {
protected:
    // Numbered names (m0.xml, m1.xml and so on) keep one body from overwriting another within a
    // test. Binary mode writes the bytes unchanged. The stream is a temporary that is destroyed,
    // and so flushed and closed, at the end of its statement, before the path is handed to a
    // loader.
    std::string Write(const std::string& body)
    {
        const std::string path = dir / ("m" + std::to_string(files++) + ".xml");
        std::ofstream(path, std::ios::binary) << body;
        return path;
    }
    static std::string Root(const std::string& inner) { return "<rootnode>" + inner + "</rootnode>"; }

    TempDir dir;
    int files = 0;
};

// Joins the family names in the order the manager holds them, each followed by a space. Comparing
// the text therefore checks names, order and count at once, and the expected strings need their
// trailing space.
std::string Names(const ParamMappingMgr& m)
{
    std::string text;
    for (const MappingFamily& f : m.Families())
        text += f.name + " ";
    return text;
}

TEST_F(MappingFile, ReadsTheProductFile)
{
    ParamMappingMgr m;
    // LoadConfig takes a directory and finds the mapping file in it, so the product description's
    // path is cut down to its parent.
    ASSERT_TRUE(m.LoadConfig(std::filesystem::path(NORVAK_PRODUCT_DESCRIPTION).parent_path().string())) << m.LastError();
    // Eight hardware knob pages, the eight macros of the editor's Macros page and
    // the families of the reserved mapping parameters.
    ASSERT_EQ(m.Families().size(), 18u);
    // Each page gives its eight knobs their controls by default: the first page the
    // piano's main ones, the other pages themes of their own.
    const char* const firsts[] = {"Volume", "Hammer Noise", "Tuning", "Mic 1 Gain", "Tremolo Depth",
        "Equalizer Low Shelf Cutoff", "Compressor Threshold", "Reverb Wet"};
    // Block copies are numbered from 1 and the number goes into the family name, as in
    // Page1_KnobMap, while the array of first names starts at 0, hence the page - 1 below.
    for (int page = 1; page <= 8; ++page) {
        const MappingFamily* f = m.FindFamily("Page" + std::to_string(page) + "_KnobMap");
        ASSERT_NE(f, nullptr) << page;
        EXPECT_EQ(f->type, MappingFamily::kDefault);
        EXPECT_EQ(f->destSlot, 0);
        EXPECT_TRUE(f->defaultMapping);
        // A family whose type is kDefault holds a single list, at index 0. The size is asserted
        // before that list is indexed.
        ASSERT_EQ(f->destinations.size(), 1u);
        EXPECT_EQ(f->destinations[0].size(), 8u) << page;
        EXPECT_EQ(f->destinations[0].front().name, firsts[page - 1]);
    }
    // A macro starts with no destination: an old session keeps its sound.
    for (int macro = 1; macro <= 8; ++macro) {
        const MappingFamily* f = m.FindFamily("Macro" + std::to_string(macro) + "_Map");
        ASSERT_NE(f, nullptr) << macro;
        EXPECT_EQ(f->destSlot, 0);
        EXPECT_FALSE(f->defaultMapping);
        EXPECT_TRUE(f->allowEmpty);
        ASSERT_EQ(f->destinations.size(), 1u);
        EXPECT_EQ(f->destinations[0].front().name, "Volume");
    }
    for (const char* reserved : {"__Mapped__", "__HW_Mapped__"}) {
        const MappingFamily* f = m.FindFamily(reserved);
        ASSERT_NE(f, nullptr) << reserved;
        EXPECT_FALSE(f->defaultMapping) << reserved;
    }
}

// Loads one file that mixes blocks, nested blocks and the three kinds of destination lists, then
// checks the families built from it. The instrument rows are searched for at run time, so the test
// does not depend on particular names in the catalogue.
TEST_F(MappingFile, FamiliesAndTheirDestinations)
{
    // A row found by its key name, and another found only by its display name.
    unsigned byKey = 0, byDisplay = 0;
    // Index 0 stands for "not found yet" in both variables, so the search has to start above it.
    for (unsigned k = 2; k < JuceNorvakLib::kInstrumentCount; ++k) {
        if (!byKey && JuceNorvakLib::GetInstrumentIndexFromName(JuceNorvakLib::GetInstrumentName(k)) == k)
            byKey = k;
        const std::string shown = JuceNorvakLib::GetInstrumentDisplayName(k);
        // The key lookup must answer 0 for this name, so that loading it can succeed by the
        // display name alone. Excluding byKey keeps the two rows apart: each list is later
        // expected to hold exactly one destination.
        if (!byDisplay && k != byKey && JuceNorvakLib::GetInstrumentIndexFromName(shown) == 0 &&
            JuceNorvakLib::GetInstrumentIndexFromDisplayName(shown) == k)
            byDisplay = k;
    }
    ASSERT_TRUE(byKey && byDisplay);
    const std::string key = JuceNorvakLib::GetInstrumentName(byKey);
    const std::string display = JuceNorvakLib::GetInstrumentDisplayName(byDisplay);
    ParamMappingMgr m;
    // A block with several copies numbers them (Macro1_ to Macro4_), one with a single copy adds
    // its name without a number (One_), and one with zero copies yields no family. Nested blocks
    // chain their prefixes, giving Outer1_Inner_P and Outer2_Inner_P. The unknown element
    // "comment" is passed over without an error.
    ASSERT_TRUE(m.LoadFile(Write(Root(R"(
        <block name="Macro" nbblock="4"><param name="Map" dest_slot="current"><dest name="A"/></param></block>
        <block name="One" nbblock="1"><param name="Map" dest_slot="any"><dest name="A" selectable="0"/></param></block>
        <block name="Outer" nbblock="2"><block name="Inner" nbblock="1">
          <param name="P" dest_slot="1" allow_empty="0" default_mapping="0" prefix_slot1="B: "><dest name="X"/></param>
        </block></block>
        <block name="None" nbblock="0"><param name="Map" dest_slot="0"><dest name="A"/></param></block>
        <comment name="skipped"/>
        <param name="BySlot" dest_slot="0"><slot id="2"><dest name="S2"/></slot><slot id="0"><dest name="S0"/></slot></param>
        <param name="ByInstrument" dest_slot="0">
          <instrument name=")" +
        key + R"("><dest name="K"/></instrument>
          <instrument name=")" +
        display + R"("><dest name="D"/></instrument>
        </param>)"))))
        << m.LastError();
    EXPECT_EQ(Names(m), "Macro1_Map Macro2_Map Macro3_Map Macro4_Map One_Map Outer1_Inner_P Outer2_Inner_P BySlot "
                        "ByInstrument ");
    EXPECT_EQ(m.FindFamily("Macro1_Map")->destSlot, MappingFamily::kCurrentSlot);
    EXPECT_EQ(m.FindFamily("One_Map")->destSlot, MappingFamily::kAnySlot);
    EXPECT_FALSE(m.FindFamily("One_Map")->destinations[0][0].selectable);
    const MappingFamily* p = m.FindFamily("Outer2_Inner_P");
    EXPECT_EQ(p->destSlot, 1);
    EXPECT_FALSE(p->allowEmpty);
    EXPECT_FALSE(p->defaultMapping);
    EXPECT_EQ(p->slotPrefixes[1], "B: ");
    EXPECT_EQ(p->slotPrefixes[0], "");
    const MappingFamily* s = m.FindFamily("BySlot");
    EXPECT_EQ(s->type, MappingFamily::kSlot);
    // The list count follows the highest slot id, not the number of slot entries: ids 2 and 0 give
    // three lists, and the unnamed slot 1 is left empty. The order of the entries in the file does
    // not matter.
    ASSERT_EQ(s->destinations.size(), 3u);
    EXPECT_TRUE(s->destinations[1].empty());
    EXPECT_EQ(s->destinations[2][0].name, "S2");
    const MappingFamily* i = m.FindFamily("ByInstrument");
    EXPECT_EQ(i->type, MappingFamily::kInstrument);
    // The lists are indexed by catalogue row, so there are 29 of them although the file names two
    // instruments.
    ASSERT_EQ(i->destinations.size(), 29u);
    ASSERT_EQ(i->destinations[byKey].size(), 1u);
    EXPECT_EQ(i->destinations[byKey][0].name, "K");
    ASSERT_EQ(i->destinations[byDisplay].size(), 1u);
    EXPECT_EQ(i->destinations[byDisplay][0].name, "D");

    // The family name is the parameter name without its trailing digits. Digits further in stay,
    // as in Page2_KnobMap12, and a name made of digits alone is kept whole because cutting it
    // would leave nothing.
    const struct {
        const char* param;
        const char* family;
    } names[] = {{"KnobMap5", "KnobMap"}, {"KnobMap", "KnobMap"}, {"Page2_KnobMap12", "Page2_KnobMap"}, {"123", "123"}};
    for (const auto& n : names)
        EXPECT_EQ(ParamMappingMgr::FamilyNameOf(n.param), n.family) << n.param;
}

// Each of these is refused with a reason that names the fault; the families
// of the last good file stay.
TEST_F(MappingFile, RefusedFilesKeepThePreviousFamilies)
{
    // The loop bound is inclusive, so this builds one destination more than the limit.
    std::string manyDests;
    for (size_t k = 0; k <= ParamMappingMgr::kMaxDestinations; ++k)
        manyDests += "<dest name=\"d\"/>";
    // Wraps the parameter in kMaxNesting + 2 blocks of one copy each. The copies multiply to 1, so
    // depth is the sole limit this body can exceed.
    std::string deep = R"(<param name="P" dest_slot="0"><dest name="A"/></param>)";
    for (uint32_t k = 0; k <= ParamMappingMgr::kMaxNesting + 1; ++k)
        deep = "<block name=\"B\" nbblock=\"1\">" + deep + "</block>";
    // Each count of 64 is allowed by itself, but four levels multiply to 64 x 64 x 64 x 64 =
    // 16,777,216 families. The limit has to hold for the product, not just for each block.
    std::string wide = R"(<param name="P" dest_slot="0"><dest name="A"/></param>)";
    for (int k = 0; k < 4; ++k)
        wide = "<block name=\"B\" nbblock=\"64\">" + wide + "</block>";
    // The same product with no parameter inside: no family ever comes out, so a limit on families
    // alone would not stop the reading. The expected reason is the one about entries to read.
    std::string empty = R"(<block name="E" nbblock="64"/>)";
    for (int k = 0; k < 3; ++k)
        empty = "<block name=\"B\" nbblock=\"64\">" + empty + "</block>";
    // The reason is a fragment looked for in LastError, so a case that is refused for a different
    // fault than the intended one still fails the test.
    const struct {
        const char* what;
        std::string body;
        const char* reason;
    } cases[] = {
        {"not XML", "<rootnode><param", "Error on parse mapping file"},
        {"no rootnode", "<other/>", "Error on opening mapping XML file"},
        {"empty file", "", "Error on opening mapping XML file"},
        {"entry without name", Root("<param dest_slot=\"0\"><dest name=\"A\"/></param>"), "Attribute (name)"},
        {"block without nbblock", Root("<block name=\"B\"/>"), "Attribute (nbblock)"},
        {"param without dest_slot", Root("<param name=\"P\"><dest name=\"A\"/></param>"), "Attribute (dest_slot)"},
        {"dest without name", Root("<param name=\"P\" dest_slot=\"0\"><dest/></param>"), "Attribute (name)"},
        {"two kinds of children",
            Root("<param name=\"P\" dest_slot=\"0\"><dest name=\"A\"/><slot id=\"0\"><dest name=\"B\"/></slot></param>"),
            "'param' node must have"},
        {"no children", Root("<param name=\"P\" dest_slot=\"0\"/>"), "'param' node must have"},
        {"nbblock not a number", Root("<block name=\"B\" nbblock=\"many\"/>"), "stoul"},
        {"boolean not 0 or 1", Root("<param name=\"P\" dest_slot=\"0\" allow_empty=\"yes\"><dest name=\"A\"/></param>"),
            "allow_empty"},
        {"unknown instrument",
            Root("<param name=\"P\" dest_slot=\"0\"><instrument name=\"Kazoo\"><dest name=\"A\"/></instrument></param>"),
            "bad instrument name found : Kazoo"},
        {"slot without destination", Root("<param name=\"P\" dest_slot=\"0\"><slot id=\"0\"/></param>"),
            "slot without destination"},
        // Bounds.
        {"a million copies", Root("<block name=\"B\" nbblock=\"1000000\"/>"), "at most 64"},
        {"negative copies", Root("<block name=\"B\" nbblock=\"-1\"/>"), "at most 64"},
        {"copies of copies", Root(wide), "more than"},
        {"copies of empty copies", Root(empty), "entries to read"},
        {"nested too deep", Root(deep), "nested deeper"},
        {"slot id far out", Root("<param name=\"P\" dest_slot=\"0\"><slot id=\"4000000000\"><dest name=\"A\"/></slot></param>"),
            "names the slot 4000000000"},
        {"destination slot out of range", Root("<param name=\"P\" dest_slot=\"7\"><dest name=\"A\"/></param>"),
            "destination slot 7"},
        {"too many destinations", Root("<param name=\"P\" dest_slot=\"0\">" + manyDests + "</param>"),
            "destinations"},
        {"file too large", Root("<!--" + std::string(ParamMappingMgr::kMaxFileBytes, ' ') + "-->"), "larger than"},
        // A 53 KB file whose 50,000-byte block name is copied into 4,096 family names.
        {"long name copied into every family", ReadWholeFile(std::string(NORVAK_TEST_DATA_DIR) + "/fuzz-findings/mapping-long-block-name-50k.xml"),
            "bytes of names"},
    };
    // One manager goes through the whole table, so "Kept" has to survive a long run of refused
    // loads and LastError has to be replaced each time.
    ParamMappingMgr m;
    ASSERT_TRUE(m.LoadFile(Write(Root(R"(<param name="Kept" dest_slot="0"><dest name="A"/></param>)"))));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(m.LoadFile(Write(c.body)));
        EXPECT_NE(m.LastError().find(c.reason), std::string::npos) << m.LastError();
        EXPECT_EQ(Names(m), "Kept ");
    }
    // A missing file is refused too.
    EXPECT_FALSE(m.LoadFile(dir / "absent.xml"));
    EXPECT_NE(m.LastError().find("No param mapping file"), std::string::npos);
    EXPECT_EQ(Names(m), "Kept ");
}

} // namespace
} // namespace Norvak::test
