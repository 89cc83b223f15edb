/*
 * Checks the description reader from XML text to published tables. The fixture's Read writes a
 * text to a temporary file, runs a ContentLoader on it and keeps the error text; 0 means the row
 * holds a description, 3 that the text was refused. Tests then look parameters up in the row or
 * search the error for a phrase. The row table and processor registry belong to the process, so
 * loops over several documents must call Reset before each one. Placeholder expansion, parameter
 * identifiers, path checks and nesting depth are also tested directly, without a document.
 */
#include "FilePathIndexer.h"
#include "MultiThreadLoader.h"
#include "Params/ContentLoader.h"
#include "Params/IParametersModifier.h"
#include "Params/ShellConstants.h"
#include "tests/support/LogCapture.h"
#include "tests/wrapperlib/Params/DescriptionFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace Norvak::WrapperLib;
using Norvak::test::Doc;
using Norvak::test::MandatoryInternals;
using Norvak::test::Param;

namespace {

// Adds nothing to the shared fixture; it gives these tests their own suite name while they inherit
// Read, Row, Named and the emptying of the tables before and after each test.
class ContentLoaderTest : public Norvak::test::DescriptionTest {};

// Three items sit at 0, 0.5 and 1 on the normalised scale, so default_item="2" means 1.0 and an
// index of 3 or more is out of range.
const std::string kPlainItems = R"(<item text="a"/><item text="b"/><item text="c"/>)";

} // namespace

// Every refused document names its fault; the table holds one document per text.
TEST_F(ContentLoaderTest, BrokenDocumentsGiveTheirErrorText)
{
    // Internal parameters need a processor and a processor name like any other. This pair
    // satisfies both checks, so a row built with it reaches the fault it is meant to show.
    const std::string dont = R"(processor_instance="P" processor_paramname="DONT_TRANSMIT_TO_ENGINE")";
    // expected is searched for as a part of the error text, so a row need not repeat what the
    // reader puts before or after it.
    struct Case {
        const char* label;
        std::string text;
        std::string expected;
    };
    // Each row breaks one rule and keeps the rest valid, so that the reader gets as far as that
    // rule. The paramid rows work by position: in "duplicate id" b stands at 1 but claims 0, which
    // a already holds; in "missing id" a stands at 0 but claims 3, so 0 would stay empty.
    // "duplicate across lists" puts CPU in the vst list while the mandatory internal list has it
    // too, which shows that names are unique over both lists.
    const Case cases[] = {
        {"empty file", "", "Node (rootnode) required not defined "},
        {"no rootnode", "<other/>", "Node (rootnode) required not defined "},
        {"malformed xml", "<rootnode version=\"1.0.0\"><vst></rootnode>", "XML parse error"},
        {"no version", "<rootnode/>", "Attribute (version) required not defined"},
        {"version without dot", "<rootnode version=\"1\"/>", "Version without . : 1"},
        {"version one dot", "<rootnode version=\"1.2\"/>", "Version without 2 . : 1.2"},
        {"version major", "<rootnode version=\"128.0.0\"/>", "Version major should be inferior to 127"},
        {"version minor", "<rootnode version=\"1.128.0\"/>", "Version minor should be inferior to 127"},
        {"version bugfix", "<rootnode version=\"1.1.128\"/>", "Version bugfix should be inferior to 127"},
        {"version text", "<rootnode version=\"a.1.1\"/>", "invalid stoi argument"},
        {"version range", "<rootnode version=\"99999999999.1.1\"/>", "stoi argument out of range"},
        {"processor instance", Doc("", "", "", "<processor libname=\"L\"/>"), "Attribute (instance) required not defined"},
        {"processor libname", Doc("", "", "", "<processor instance=\"P\"/>"), "Attribute (libname) required not defined"},
        {"processor libpath", Doc("", "", "", "<processor instance=\"P\" libname=\"L\"/>"),
            "Attribute (libpath) required not defined"},
        {"processor libpath64", Doc("", "", "", "<processor instance=\"P\" libname=\"L\" libpath=\".\"/>"),
            "Attribute (libpath64) required not defined"},
        {"duplicate processor",
            Doc("", "", "", R"(<processor instance="P" libname="L" libpath="." libpath64="a"/><processor instance="P" libname="M" libpath="." libpath64="b"/>)"),
            "Duplicate processor name P"},
        {"is_main", Doc("", "", "", R"(<processor instance="P" libname="L" libpath="." libpath64="a" is_main="2"/>)"),
            "Invalid argument for attribute is_main in node P: required 0 or 1 instead of : 2"},
        {"item list name", Doc("", "", "<item_list/>"), "Attribute (name) required not defined"},
        {"item list twice", Doc("", "", "<item_list name=\"L\"/><item_list name=\"L\"/>"), "Duplicated Item List name L"},
        {"item list unknown", Doc(Param("a", "", "<item_list name=\"Nope\"/>")), "Item List Nope not existing"},
        {"item list forward", Doc("", "", "<item_list name=\"A\"><item_list name=\"B\"/></item_list><item_list name=\"B\"/>"),
            "Item List B not existing"},
        {"no vst", R"(<rootnode version="1.0.0"><internal/></rootnode>)", "Node (vst) required not defined "},
        {"two vst", Doc("", "", "<vst/>"), "Only one vst node is allowed"},
        {"no internal", R"(<rootnode version="1.0.0"><vst/></rootnode>)", "Node (internal) required not defined "},
        {"two internal", Doc("", "", "<internal/>"), "Only one internal node is allowed"},
        {"nbblock", Doc("<block name=\"B\"/>"), "Attribute (nbblock) required not defined"},
        {"block name", Doc("<block nbblock=\"1\"/>"), "Attribute (name) required not defined"},
        {"firstblock", Doc("<block name=\"B\" nbblock=\"1\" firstblock=\"x\"/>"), "invalid stoul argument"},
        {"underscore", Doc("<block name=\"B\" nbblock=\"1\" underscore=\"yes\"/>"),
            "Invalid argument for attribute underscore in node block"},
        {"foreign node", Doc("<knob/>"), "Node not enabled knob under parent vst"},
        {"foreign node in block", Doc("<block name=\"B\" nbblock=\"1\"><item/></block>"), "Node not enabled item under parent block"},
        {"param name", Doc("<param processor_instance=\"P\"/>"), "Attribute (name) required not defined"},
        {"processor instance of param", Doc("<param name=\"a\"/>"), "Attribute (processor_instance) required not defined"},
        {"unknown processor", Doc("<param name=\"a\" processor_instance=\"Q\"/>"), "Processor name not defined Q"},
        {"processor name", Doc("<param name=\"a\" processor_instance=\"P\"/>"),
            "Param a] A ProcessorParamName is mandatory, with one of the following choice: SAME_AS_VST_NAME, "
            "DONT_TRANSMIT_TO_ENGINE, engine param name"},
        {"data in vst", Doc(Param("a", "datasize=\"4\"")), "Param Data not allowed in vst params a"},
        {"variable size", Doc("", "<param name=\"d\" " + dont + " datasize=\"4\" variablesize=\"1\"/>"),
            "d: variablesize param MUST have transmittedtoprocessor=\"0\""},
        {"datainitval", Doc("", "<param name=\"d\" " + dont + " datasize=\"6\" datainitval=\"1\"/>"),
            "d: When using datainitval, the datasize should be a multiple of 4"},
        {"singleid", Doc(Param("a", "singleid=\"x\"")), "invalid stoi argument"},
        {"midiassignable internal", Doc("", "<param name=\"i\" " + dont + " midiassignable=\"1\"/>"),
            "An internal parameter cannot be midiassignable : i"},
        {"mapping_param", Doc(Param("a", "mappable=\"1\"")), "Attribute (mapping_param) required not defined"},
        {"empty block name", Doc(Param("a", "mappable=\"1\" mapping_param=\"IDX__x\"")),
            "Empty block name in 'IDX__x' for parameter a"},
        {"idx not found", Doc(Param("a", "mappable=\"1\" mapping_param=\"IDX_Env\"")),
            "Couldn't find idx in block Env for parameter a"},
        {"mapping and amount", Doc("", "<param name=\"m\" " + dont + " is_mapping_param=\"1\" is_mapping_amount_param=\"1\"/>"),
            "Param m can't have is_mapping_param and is_mapping_amount_param at the same time."},
        {"macro and mapping", Doc("", "<param name=\"m\" " + dont + " is_mapping_param=\"1\" is_macro_name_param=\"1\"/>"),
            "Param m can't have is_macro_name_param and is_mapping_param or is_mapping_amount_param at the same time."},
        {"macro on float", Doc("", "<param name=\"m\" " + dont + " is_macro_name_param=\"0\"/>"),
            "Parameter with is_macro_name_param must be a data parameter. (requires attribute datasize)"},
        {"mapping-min", Doc(Param("a", "mapping=\"Exp(3)\"")), "Attribute (mapping-min) required not defined"},
        {"mapping-max", Doc(Param("a", "mapping-min=\"0\"")), "Attribute (mapping-max) required not defined"},
        {"unknown mapping", Doc(Param("a", "mapping=\"Wobble\" mapping-min=\"0\" mapping-max=\"1\"")),
            "Potard Mapping not found"},
        {"exclusive flags", Doc(Param("a", "vstnoflag=\"1\" bypass=\"1\"")),
            "Attributes vstnoflag, bypass, automatable, midicc, and isprogramchange are exclusive."},
        {"internal flags", Doc("", "<param name=\"i\" " + dont + " bypass=\"1\"/>"), "Internal parameter i can't have vst flags."},
        {"vstnoflag 0", Doc(Param("a", "vstnoflag=\"0\"")), "Useless parameters vstnoflag"},
        {"bypass 0", Doc(Param("a", "bypass=\"0\"")), "Useless parameters bypass"},
        {"automatable 1", Doc(Param("a", "automatable=\"1\"")), "Useless parameters CanAutomate"},
        {"midicc 0", Doc(Param("a", "midicc=\"0\"")), "Useless parameters IsMidiCCHelper"},
        {"unit", Doc(Param("a", "unit=\"furlong\"")), "Unit not defined furlong for param a"},
        {"bad bool", Doc(Param("a", "savedinstate=\"yes\"")),
            "Invalid argument for attribute savedinstate in node a: required 0 or 1 instead of : yes"},
        {"optimizesave", Doc(Param("a", "optimizesave=\"1\" optimizesaveload=\"1\"")),
            "a: Can't have optimizesave if optimizesaveload is present."},
        {"optimizeload", Doc(Param("a", "optimizeload=\"1\" optimizesaveload=\"1\"")),
            "a: Can't have optimizeload if optimizesaveload is present."},
        {"optimizeload ignored", Doc(Param("a", "ignoreonload=\"1\" optimizeload=\"1\"")),
            "a: Can't have optimizeload and ignoreonload on a parameter."},
        {"optimizesaveload ignored", Doc(Param("a", "ignoreonload=\"1\" optimizesaveload=\"1\"")),
            "a: Can't have optimizeload and ignoreonload on a parameter."},
        {"stream", Doc(Param("a", "stream=\"s\"")), "invalid stoi argument"},
        {"file indexer", Doc("", "<param name=\"f\" " + dont + " datasize=\"4\" is_file_indexer=\"1\"/>"),
            "f: file indexer param MUST have transmittedtoprocessor=\"0\""},
        {"sample object", Doc("", R"(<param name="s" processor_instance="P" processor_paramname="x" is_audio_sample_object="1"/>)"),
            "s: audio sample object param MUST have processor_paramname=\"DONT_TRANSMIT_TO_ENGINE\""},
        {"range to", Doc(Param("a", "", "<item from=\"1\"/>")), "Attribute (to) required not defined"},
        {"item text", Doc(Param("a", "", "<item/>")), "Attribute (text) required not defined"},
        {"item too long", Doc(Param("a", "", "<item text=\"" + std::string(257, 'x') + "\"/>")), "Item too long xxxx"},
        {"non int value", Doc(Param("a", "", "<item text=\"x\" processorvalue=\"2.5\"/>")),
            "a uses a non int discrete value, the items should be mapped to int values for the processor"},
        {"missing value", Doc(Param("a", "", "<item text=\"x\" processorvalue=\"2\"/><item text=\"y\"/>")),
            "Attribute (processorvalue) required not defined"},
        {"missing value in list", Doc("", "", "<item_list name=\"L\"><item text=\"x\" processorvalue=\"2\"/><item text=\"y\"/></item_list>"),
            "Attribute (processorvalue) required not defined"},
        {"duplicate name", Doc(Param("a") + Param("a")), "a: duplicate parameter name."},
        {"duplicate across lists", Doc(Param("CPU")), "CPU: duplicate parameter name."},
        {"reserved name", Doc("", "<param name=\"Hardware Display\" " + dont + "/>"), "Hardware Display: duplicate parameter name."},
        {"automatable after not", Doc(Param("a", "automatable=\"0\"") + Param("b")),
            "Parameter b can't be automatable because the previous parameter  is non automatable."},
        {"duplicate id", Doc(Param("a") + Param("b", "paramid=\"0\"")), "Duplicate param id 0 in b"},
        {"missing id", Doc(Param("a", "paramid=\"3\"")), "Missing param id 0 (a has id 3)"},
        {"block id", Doc(Param("a") + "<block name=\"B\" nbblock=\"1\" paramid=\"0\">" + Param("x") + "</block>"),
            "Duplicate param id 0 in Block B"},
        {"id inside block", Doc("<block name=\"B\" nbblock=\"2\">" + Param("x", "paramid=\"1\"") + "</block>"),
            "Missing param id 0 (B1_x has id 1)"},
    };
    for (const Case& c : cases) {
        // SetUp empties the tables once per test, not once per row. If one document were published
        // by mistake, the reader would keep that filled row and answer 0 for the documents after
        // it.
        Reset();
        EXPECT_EQ(Read(c.text), 3) << c.label;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.label << ": " << error;
        EXPECT_EQ(InstrumentParamDescArray::GetInstance()->Find(0), nullptr) << c.label;
        // Many of these documents declare a valid processor before the faulty part. A count of 0
        // shows that processors are registered only once the whole description has passed.
        EXPECT_EQ(ProcessorDescriptors::GetInstance()->Count(), 0u) << c.label;
    }
}

// The reader reports its faults in the log as the caller expects to find them.
TEST_F(ContentLoaderTest, FailureIsLoggedWithThePath)
{
    Norvak::test::LogCapture log({"description"});
    // No path is set yet, so the first ReadContent has nothing to open and must fail with its own
    // message.
    ContentLoader loader(0, {});
    EXPECT_EQ(loader.ReadContent(), 3);
    // The same loader is used again after its failed call, so that failure must not leave it
    // unusable.
    loader.mPath = dir.Write("bad.xml", Doc(Param("a") + Param("a")));
    loader.SetResourceRoots({dir.Path()});
    EXPECT_EQ(loader.ReadContent(), 3);
    // Flushed before the search, so that both messages have reached the capture.
    CLog::Flush();
    EXPECT_TRUE(log.Contains("[XML] File not initialized, unlock and exit."));
    EXPECT_TRUE(log.Contains("[XML] Error on parse file " + loader.mPath + " : a: duplicate parameter name."));
}

// A block repeats its children nbblock times and puts a prefix before each name. The prefix is the
// block's name, the instance number and an underscore, so Env with two instances turns Attack into
// Env1_Attack and Env2_Attack. The display name is built in the same way from display_name, with a
// space before the child's name. The processor name takes the prefix plus processor_paramname, or
// the whole vst name for SAME_AS_VST_NAME.
TEST_F(ContentLoaderTest, BlocksBuildNamesDisplayNamesAndProcessorNames)
{
    const std::string attack = R"(<param name="Attack" processor_instance="P" processor_paramname="Atk"/>)";
    // The attributes block1_name and block2_displayname count instances from 1, whatever
    // firstblock says. Z starts at 0, so its first instance is renamed First, its second is
    // numbered 1 and shown as Second, and its third is Z2. block_procname swaps the outer name for
    // Pr in the processor name, where the inner block's name does not appear at all.
    const std::string doc = Doc(
        R"(<block name="Env" display_name="Env " nbblock="2">)" + attack + "</block>" +
        R"(<block name="Flt" display_name="Flt " nbblock="2" underscore="0">)" + attack + "</block>" +
        R"(<block name="One" nbblock="1">)" + Param("x") + "</block>" +
        R"(<block name="Z" nbblock="3" firstblock="0" block1_name="First" block2_displayname="Second">)" +
        Param("v", "display_name=\"V\"") + "</block>" +
        R"(<block name="Outer" nbblock="2" block_procname="Pr"><block name="In" nbblock="2">)" +
        R"(<param name="" processor_instance="P" processor_paramname="q"/></block></block>)");
    ASSERT_EQ(Read(doc), 0) << error;
    struct Case {
        const char* name;
        const char* display;
        const char* processor;
    };
    // First_v shows that a replaced block name reaches all three names, while Z1_v shows that a
    // replaced display name changes the display alone.
    const Case cases[] = {
        {"Env1_Attack", "Env 1 Attack", "Env1_Atk"},
        {"Env2_Attack", "Env 2 Attack", "Env2_Atk"},
        {"Flt1Attack", "Flt 1 Attack", "Flt1Atk"},
        {"Flt2Attack", "Flt 2 Attack", "Flt2Atk"},
        {"One_x", "One x", "One_x"}, // one instance: no number
        {"First_v", "First V", "First_v"},
        {"Z1_v", "Second V", "Z1_v"},
        {"Z2_v", "Z2 V", "Z2_v"},
        {"Outer1_In1", "Outer1 In1", "Pr1_q"}, // an empty name takes the prefix alone
        {"Outer2_In2", "Outer2 In2", "Pr2_q"},
    };
    for (const Case& c : cases) {
        const ParamDescriptor& d = Named(c.name);
        EXPECT_EQ(d.mDisplayName, c.display) << c.name;
        EXPECT_EQ(d.mProcessorParamName, c.processor) << c.name;
    }
    // Document order, blocks expanded in place.
    EXPECT_EQ(Row().mVstParamDescriptors[0].mName, "Env1_Attack");
    // Env and Flt take positions 0 to 3 and One takes 4. Z follows with 5 to 7, and Outer with its
    // two times two inner instances fills 8 to 11. The reserved parameters begin right after, at
    // 12.
    EXPECT_EQ(Row().mVstParamDescriptors[4].mName, "One_x");
    EXPECT_EQ(Row().mVstParamDescriptors[11].mName, "Outer2_In2");
    EXPECT_EQ(Row().mVstParamDescriptors[12].mName, "VST_ProgramChange");
}

// paramid changes no position; it states the one the author of a description expects, and the read
// fails if it does not match. Inside a block it counts from the start of the current instance,
// which lets one number hold for all instances.
TEST_F(ContentLoaderTest, PositionChecksAcceptTheRightIndices)
{
    // Each instance of B holds four parameters: x at 0, y at 1 and 2 from the two instances of C,
    // and z at 3. With a and b at 0 and 1, B1 covers 2 to 5 and B2 covers 6 to 9, so B2_z is 9 and
    // c is 10. The value "next" for b is accepted as whatever position comes next.
    const std::string doc = Doc(Param("a", "paramid=\"0\"") + Param("b", "paramid=\"next\"") +
        R"(<block name="B" nbblock="2" paramid="2">)" + Param("x", "paramid=\"0\"") +
        R"(<block name="C" nbblock="2" paramid="1">)" + Param("y", "paramid=\"0\"") + "</block>" +
        Param("z", "paramid=\"3\"") + "</block>" + Param("c", "paramid=\"10\""));
    ASSERT_EQ(Read(doc), 0) << error;
    EXPECT_EQ(Row().mNameIndex.at("B2_z"), 9u);
    EXPECT_EQ(Row().mNameIndex.at("c"), 10u);
}

// A placeholder is IDX_ followed by a block name. It is replaced by the number that follows this
// block name in the parameter's full name, with the offset added, so a description can write one
// text for all instances of a block.
TEST(ExpandBlockIndex, ReplacesPlaceholdersFromTheFullName)
{
    struct Case {
        const char* text;
        const char* fullName;
        int32_t offset;
        // A null expected text marks the rows where ExpandBlockIndex must throw instead of
        // returning a text with the placeholder still in it.
        const char* expected; // null: refused
    };
    // With Env2_Attack, IDX_Env gives 2, and 1 with an offset of -1. The block name ends at an
    // underscore or at the next IDX_, so in the third row Env gives 12 and Osc gives 3, joined to
    // 123. The refused rows are an empty block name, a block missing from the full name, a block
    // without a number, and a number too large for 32 bits.
    const Case cases[] = {
        {"Mod_IDX_Env_Src", "Env2_Attack", 0, "Mod_2_Src"},
        {"IDX_Env", "Env2_Attack", -1, "1"},
        {"IDX_EnvIDX_Osc", "Osc3_Env12_x", 0, "123"},
        {"IDX_Env", "Envelope_Env7", 0, "7"}, // the first match followed by a digit
        {"plain", "Env2", 0, "plain"},
        {"IDX__x", "Env2", 0, nullptr},
        {"IDX_Lfo", "Env2", 0, nullptr},
        {"IDX_Env", "Env", 0, nullptr}, // no number
        {"IDX_Env", "Env99999999999", 0, nullptr},
    };
    for (const Case& c : cases) {
        if (c.expected) {
            EXPECT_EQ(ExpandBlockIndex(c.text, c.fullName, c.offset), c.expected) << c.text;
        } else {
            EXPECT_THROW(ExpandBlockIndex(c.text, c.fullName, c.offset), std::exception) << c.text;
        }
    }
}

// A discrete parameter keeps two lists of equal length, the texts and the values sent to the
// processor. Without explicit values the processor gets the running position of the item.
TEST_F(ContentLoaderTest, DiscreteItemsRangesListsAndDefaults)
{
    // L stands before M because a list may refer only to lists already read; the table of broken
    // documents refuses the opposite order.
    const std::string root = R"(<item_list name="L"><item text="x"/><item text="y"/></item_list>)"
                             R"(<item_list name="M"><item_list name="L"/></item_list>)";
    // A defaultvalnorm or resetvalnorm overrides what default_item would give. The "single" row
    // covers a list of one item, where dividing the index by the count less one would divide by
    // zero.
    const std::string doc = Doc(
        Param("plain", "default_item=\"2\"", kPlainItems) +
            Param("ranges", "", R"(<item text="n" from="3" to="1"/><item from="7" to="8" first-processor-value="10"/><item text="t"/>)") +
            Param("values", "", R"(<item text="a" processorvalue="5"/><item text="b" processorvalue="2.0"/>)") +
            Param("listed", "", R"(<item text="ignored"/><item_list name="L" version="1"/><item_list name="M"/>)") +
            Param("override", "default_item=\"2\" defaultvalnorm=\"0.25\" resetvalnorm=\"0.75\"", kPlainItems) +
            Param("single", "default_item=\"0\"", R"(<item text="only"/>)") +
            Param("nodefault", "resetvalnorm=\"0.3\"", kPlainItems),
        "", root);
    ASSERT_EQ(Read(doc), 0) << error;
    const auto& plain = Named("plain");
    EXPECT_TRUE(plain.mDiscrete);
    EXPECT_EQ(plain.mItemTexts, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(plain.mDiscreteProcessorValues, (std::vector<int32_t>{0, 1, 2}));
    // Item 2 of three is 2 / (3 - 1) = 1.0. With no resetvalnorm the reset value follows the
    // default.
    EXPECT_FLOAT_EQ(plain.mData.GetFloat(), 1.0f);
    EXPECT_FLOAT_EQ(plain.mResetValue, 1.0f);
    const auto& ranges = Named("ranges");
    // A range may run downwards, and its text goes before each number: n from 3 to 1 gives n3, n2,
    // n1. A range without a text yields the bare numbers.
    EXPECT_EQ(ranges.mItemTexts, (std::vector<std::string>{"n3", "n2", "n1", "7", "8", "t"}));
    // The first range counts on from 0. first-processor-value moves the count to 10 for the second
    // one, and the item t carries on from there with 12 and not with its position 5.
    EXPECT_EQ(ranges.mDiscreteProcessorValues, (std::vector<int32_t>{0, 1, 2, 10, 11, 12}));
    // "2.0" is accepted because it is a whole number, unlike the 2.5 among the broken documents.
    // Values need not rise or be contiguous.
    EXPECT_EQ(Named("values").mDiscreteProcessorValues, (std::vector<int32_t>{5, 2}));
    const auto& listed = Named("listed");
    // Neither the parameter's own item nor a second copy from M is kept, although L is reached
    // twice. x and y therefore appear once each.
    EXPECT_EQ(listed.mItemTexts, (std::vector<std::string>{"x", "y"}));
    // Only the reference that carries a version attribute is recorded, so M adds no entry.
    ASSERT_EQ(listed.mItemListVersions.size(), 1u);
    EXPECT_EQ(listed.mItemListVersions[0].version, "1");
    const auto& override = Named("override");
    // Here default_item="2" alone would have given 1.0, as it does for "plain".
    EXPECT_FLOAT_EQ(override.mData.GetFloat(), 0.25f);
    EXPECT_FLOAT_EQ(override.mResetValue, 0.75f);
    EXPECT_FLOAT_EQ(Named("single").mData.GetFloat(), 0.0f);
    EXPECT_FLOAT_EQ(Named("nodefault").mData.GetFloat(), 0.0f);
    // The default stays at 0 when only the reset value is given; the reset value never feeds back
    // into the default.
    EXPECT_FLOAT_EQ(Named("nodefault").mResetValue, 0.3f);
}

// One description sets nearly every attribute, and the checks below read the fields back. Flags
// are compared as whole numbers where a surplus bit matters as much as a missing one.
TEST_F(ContentLoaderTest, AttributesSetTheDescriptorFields)
{
    // With transmittedtoprocessor="0" the processor name may be left out. Data of variable size
    // and file indexers require this setting, so the data parameters below share it.
    const std::string none = R"(processor_instance="P" transmittedtoprocessor="0")";
    // The parameters without automation stand last, because an automatable parameter after one
    // with automatable="0" is refused. Env2_map is written out by hand without a block:
    // placeholders look at the finished name, wherever its number comes from.
    const std::string doc = Doc(
        Param("bypass", "bypass=\"1\"") + Param("programOff", "isprogramchange=\"0\" midiassignable=\"0\"") +
            Param("curve", "mapping=\"Exp(3)\" mapping-min=\"-2\" mapping-max=\"4\" mapping-precision=\"2\" unit=\"dB\" vstunitid=\"7\"") +
            Param("marks", "notsetmodified=\"1\" savedinstate=\"1\" enginelistener=\"1\" stream=\"3\" optimizesaveload=\"1\"") +
            Param("pref", "savedinpreffile=\"1\" resetonload=\"1\" sendatendloading=\"1\" whatever=\"x\"") +
            Param("Env2_map", "mappable=\"1\" mapping_param=\"M_IDX_Env\" amount_param=\"A_IDX_Env\" nb_mapping=\"3\" mapped_slot=\"IDX_Env\" singleid=\"IDX_Env\"") +
            Param("flags0", "vstnoflag=\"1\"") + Param("program", "isprogramchange=\"1\"") +
            Param("hidden", "midicc=\"1\"") + Param("readonly", "automatable=\"0\""),
        "<param name=\"data\" " + none + " datasize=\"8\" datainitval=\"1.5\" variablesize=\"1\"/>" +
            "<param name=\"zeros\" " + none + " datasize=\"6\"/>" +
            "<param name=\"files\" " + none + " is_file_indexer=\"1\" indexer_max_paths_count=\"4\"/>" +
            R"(<param name="sample" processor_instance="P" processor_paramname="DONT_TRANSMIT_TO_ENGINE" is_audio_sample_object="1"/>)" +
            "<param name=\"path\" " + none + " is_audio_sample_path=\"1\"/>" +
            "<param name=\"map\" " + none + " is_mapping_param=\"1\"/>" +
            "<param name=\"macro\" " + none + " datasize=\"16\" is_macro_name_param=\"1\"/>");
    ASSERT_EQ(Read(doc), 0) << error;
    EXPECT_EQ(Named("flags0").mVst3Flags, 0u);
    // These are the SDK's flag bits: 1 can be automated, 2 read-only, 16 hidden, 0x8000 program
    // change and 0x10000 bypass. Bypass keeps automation, hence 0x10001, while the others listed
    // here replace it.
    EXPECT_EQ(Named("bypass").mVst3Flags, 0x10001u);
    EXPECT_EQ(Named("program").mVst3Flags, 0x8000u);
    // isprogramchange="0" leaves an ordinary automatable parameter and is accepted, whereas
    // vstnoflag="0" and bypass="0" are refused as useless.
    EXPECT_EQ(Named("programOff").mVst3Flags, 1u);
    EXPECT_FALSE(Named("programOff").mMidiAssignable);
    EXPECT_EQ(Named("hidden").mVst3Flags, 16u);
    EXPECT_EQ(Named("readonly").mVst3Flags, 2u);
    const auto& curve = Named("curve");
    EXPECT_EQ(curve.mMapping.curve, Norvak::MappingTools::GetPotardMapping("Exp(3)"));
    EXPECT_FLOAT_EQ(curve.mMapping.min, -2.0f);
    EXPECT_FLOAT_EQ(curve.mMapping.max, 4.0f);
    EXPECT_EQ(curve.mMapping.precision, 2);
    // No attribute of its own was given for fine tuning, so it takes the value of
    // mapping-precision.
    EXPECT_EQ(curve.mMapping.fineTunePrecision, 2);
    EXPECT_EQ(curve.mUnit, 3u);
    EXPECT_EQ(curve.mUnitText, "dB");
    EXPECT_EQ(curve.mVstUnitId, 7u);
    const auto& marks = Named("marks");
    EXPECT_TRUE(marks.HasStorageFlag(kSavedInState)); // set again after notsetmodified
    EXPECT_FALSE(marks.HasStorageFlag(kSavedInPreset));
    // optimizesaveload is shorthand for both flags, which is why the broken documents refuse it
    // beside either single attribute.
    EXPECT_TRUE(marks.HasStorageFlag(kOptimizeSave) && marks.HasStorageFlag(kOptimizeLoad));
    EXPECT_TRUE(marks.mEngineListener);
    EXPECT_TRUE(marks.mHasStream);
    EXPECT_EQ(marks.mStream, 3u);
    // The row also lists the listening parameters by index, in step with the flag in the
    // descriptor, so that they can be found without going through all descriptors.
    EXPECT_EQ(Row().mEngineListenedParams.count(Row().mNameIndex.at("marks")), 1u);
    const auto& pref = Named("pref");
    // The whole mask is compared: saving to the preference file takes the place of saving in state
    // and preset, and also stops the parameter from marking the preset as modified. The unknown
    // attribute "whatever" is passed over without an error.
    EXPECT_EQ(pref.mStorageFlags, (1u << kSavedInPrefFile) | (1u << kNotSetModified) | (1u << kTransmittedToProcessor) | (1u << kResetOnLoad));
    const auto& mapped = Named("Env2_map");
    EXPECT_TRUE(mapped.mMappable && mapped.mMapAssignable);
    // The number 2 is taken from Env2_map, so M_IDX_Env becomes M_2.
    EXPECT_EQ(mapped.mMappingParam, "M_2");
    EXPECT_EQ(mapped.mAmountParam, "A_2");
    EXPECT_EQ(mapped.mMappingCount, 3);
    EXPECT_EQ(mapped.mMappedSlot, 2u);
    // mapped_slot and singleid hold the same text but differ by one: the slot keeps the block
    // number 2, while the single id counts from 0 and becomes 2 - 1 = 1.
    EXPECT_EQ(mapped.mSingleId, 1u);

    const auto& data = Named("data");
    // An ASSERT, because the copy into the two floats below makes sense only if the size really is
    // 8 bytes.
    ASSERT_EQ(data.mData.GetDataSize(), 8u);
    float init[2];
    data.mData.CopyDataTo(init, sizeof(init));
    // datainitval is written once per 4-byte float, so 8 bytes hold 1.5 twice. This is why a
    // datasize that is not a multiple of 4 is refused with it, while "zeros" may have 6 bytes.
    EXPECT_EQ(init[0], 1.5f);
    EXPECT_EQ(init[1], 1.5f);
    EXPECT_TRUE(data.HasStorageFlag(kVariableSize));
    EXPECT_FALSE(data.mMidiAssignable);
    EXPECT_EQ(data.mVst3Flags, 0u);
    EXPECT_EQ(Named("zeros").mData.GetDataSize(), 6u);
    const auto& files = Named("files");
    EXPECT_TRUE(files.HasStorageFlag(kIsFileIndexer) && files.HasStorageFlag(kVariableSize));
    const std::string indexer = FilePathIndexer(-1, 4).Serialize();
    // The parameter declares no datasize: its first content is a serialised indexer limited to the
    // 4 paths the attribute asked for, and the size follows from that text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(files.mData.Bytes()), files.mData.GetDataSize()), indexer);
    EXPECT_TRUE(Named("sample").HasStorageFlag(kIsAudioSampleObject));
    // The sizes of "path" and "map" come from their kind, 260 and 4 bytes, as neither gives a
    // datasize.
    EXPECT_EQ(Named("path").mData.GetDataSize(), 260u);
    const auto& map = Named("map");
    ASSERT_EQ(map.mData.GetDataSize(), 4u);
    // A new mapping is not zeroed: its first byte is 0xFF, so zero-filled data would not be the
    // same starting state.
    EXPECT_EQ(map.mData.Bytes()[0], 0xFF);
    EXPECT_TRUE(Named("macro").mIsMacroNameParam);
}

// Reserved parameters, numbering and identifiers for the product's own description
// (content 0, with MIDI helpers) and another instrument's (no helpers, no processors).
TEST_F(ContentLoaderTest, ReservedParametersAndIdentifiers)
{
    // Two of the parameters carry the names of MIDI controllers, which is how the reader
    // recognises that they should be linked to them. The internal "extra" shifts the reserved
    // internal parameters by one.
    const std::string doc = Doc(Param("a") + Param("VST3_CtrlModWheel") + Param("VST3_PitchBend"), Param("extra"));
    ASSERT_EQ(Read(doc, 0, {"Pad A", "Pad B"}), 0) << error;
    const InstrumentParamDesc& own = Row(0);
    // After the three declared parameters come 14 reserved ones and 2080 MIDI helpers, one for
    // each of 130 controllers on 16 channels.
    ASSERT_EQ(own.mVstParamDescriptors.size(), 3u + 14u + 2080u);
    ASSERT_EQ(own.mInternalParamDescriptors.size(), 6u + 1u + 47u); // position 4 adds none
    // 3 declared plus 14 reserved gives 17. Helper positions are this start plus channel x 130
    // plus controller, with the channel from 0; names show it from 1. So 15 x 130 + 129 = 2079 is
    // controller 129 on channel 16, and 130 + 64 is controller 64 on channel 2.
    EXPECT_EQ(own.mFirstMIDIHelper, 17u);
    EXPECT_EQ(own.mVstParamDescriptors[own.mFirstMIDIHelper - 14].mName, "VST_ProgramChange");
    EXPECT_EQ(own.mVstParamDescriptors[own.mFirstMIDIHelper + 2079].mName, "MIDI CC helper 129 [16]");
    EXPECT_EQ(own.mVstParamDescriptors[own.mFirstMIDIHelper + 130 + 64].mName, "MIDI CC helper 64 [2]");
    EXPECT_EQ(own.mVersionMajor, 1);
    EXPECT_EQ(own.mVersionMinor, 2);
    EXPECT_EQ(own.mVersionBugfix, 3);
    // The reserved parameters must follow the declared ones without a gap and in the order of
    // ReservedVstParamNames.
    for (size_t i = 0; i < ReservedVstParamNames.size(); ++i)
        EXPECT_EQ(own.mNameIndex.at(ReservedVstParamNames[i]), 3u + i);
    // Controller links: the parameter loses automation and MIDI learn and is hidden
    // from the host's lists (kIsHidden).
    EXPECT_EQ(own.mControllerAssignments.at(1), 1u);
    // Number 129 is the SDK's controller number for pitch bend, one of the two it adds after the
    // 128 of MIDI. This is why there are 130 helpers per channel.
    EXPECT_EQ(own.mControllerAssignments.at(129), 2u);
    EXPECT_EQ(own.mControllerAssignments.count(64), 0u);
    EXPECT_EQ(own.mVstParamDescriptors[1].mVst3Flags, 16u);
    EXPECT_FALSE(own.mVstParamDescriptors[1].mMidiAssignable);
    EXPECT_EQ(own.mVstParamDescriptors[0].mVst3Flags, 1u);

    const ParamDescriptor& program = Named("VST_ProgramChange");
    EXPECT_EQ(program.mVst3Flags, 0x8000u);
    EXPECT_EQ(program.mItemTexts.size(), 128u);
    EXPECT_EQ(program.mItemTexts[127], "127");
    // The program change is saved with the state yet ignored on load, and using it does not mark
    // anything as modified.
    EXPECT_EQ(program.mStorageFlags,
        (1u << kSavedInState) | (1u << kTransmittedToProcessor) | (1u << kNotSetModified) | (1u << kIgnoreOnLoad));
    const ParamDescriptor& loading = Named("VST_PresetLoading");
    EXPECT_EQ(loading.mVst3Flags, 0u);
    EXPECT_FLOAT_EQ(loading.mResetValue, -1.0f);
    EXPECT_EQ(loading.mStorageFlags, (1u << kTransmittedToProcessor) | (1u << kIgnoreOnLoad));
    EXPECT_FLOAT_EQ(Named("Next Preset").mData.GetFloat(), 0.0f);
    EXPECT_FLOAT_EQ(Named("Browse Preset").mData.GetFloat(), 0.5f);
    const ParamDescriptor& helper = Named("MIDI CC helper 0 [1]");
    EXPECT_EQ(helper.mVst3Flags, 16u);
    EXPECT_FLOAT_EQ(helper.mData.GetFloat(), 64.0f / 127.0f); // in the range: a controller at rest
    EXPECT_FLOAT_EQ(helper.mResetValue, 64.0f / 127.0f);
    EXPECT_EQ(helper.mStorageFlags, 0u);

    // Internal reserved: the runs, then the single ones; position 4 adds nothing.
    EXPECT_EQ(own.mNameIndex.at("__Mapped__0"), kInternalParamBit | 7u);
    EXPECT_EQ(own.mNameIndex.at("__HW_Mapped__19"), kInternalParamBit | 46u);
    EXPECT_EQ(own.mNameIndex.at("MIDI Controller"), kInternalParamBit | 47u);
    EXPECT_EQ(own.mNameIndex.at("BrowserFoldPlaylists"), kInternalParamBit | 53u);
    // The items are the controller names handed to the loader, in the same order.
    EXPECT_EQ(Named("MIDI Controller").mItemTexts, (std::vector<std::string>{"Pad A", "Pad B"}));
    EXPECT_EQ(Named("MIDI Controller").mVst3Flags, 2u);
    EXPECT_EQ(Named("Hardware Display").mData.GetDataSize(), 32u);
    EXPECT_EQ(Named("Hardware Display").mStorageFlags, 1u << kNotSetModified);
    const ParamDescriptor& mapped = Named("__Mapped__3");
    EXPECT_TRUE(mapped.mIsMappingParam);
    EXPECT_EQ(mapped.mStorageFlags, (1u << kSavedInState) | (1u << kSavedInPreset));
    // Being sent to the engine is held apart from the storage flags, whose mask above has no
    // kTransmittedToProcessor.
    EXPECT_TRUE(mapped.mTransmittedToEngine);
    EXPECT_EQ(Named("BrowserFoldTypes").mItemTexts, (std::vector<std::string>{"Off", "On"}));
    EXPECT_EQ(Named("BrowserFoldTypes").mDisplayName, "");
    ASSERT_EQ(ProcessorDescriptors::GetInstance()->Count(), 1u);
    // The path is libpath64, the library name and the .so ending; libpath does not enter it.
    EXPECT_EQ(ProcessorDescriptors::GetInstance()->GetDescriptor(0).mLibraryPath, "bin/Lib.so");
    // No is_main was given, so the only processor becomes the main one.
    EXPECT_TRUE(ProcessorDescriptors::GetInstance()->GetDescriptor(0).mIsMain);

    // Another instrument: no helpers, its processor elements ignored, "None" as the
    // only controller item.
    const std::string other = Doc(Param("b"), "", "",
        R"(<processor instance="Other" libname="L" libpath="." libpath64="x"/>)");
    // There is no Reset before this read, so the first description's processor P is still
    // registered. Parameter b names P, which this text does not declare, and is still accepted.
    // For content 0 a processor that is not declared is an error.
    ASSERT_EQ(Read(other, 4), 0) << error;
    EXPECT_EQ(Row(4).mVstParamDescriptors.size(), 1u + 14u);
    EXPECT_EQ(Row(4).mFirstMIDIHelper, kNoIndex);
    EXPECT_EQ(Named("MIDI Controller", 4).mItemTexts, (std::vector<std::string>{"None"}));
    EXPECT_EQ(ProcessorDescriptors::GetInstance()->Count(), 1u);
}

// Identifiers: slot x 60000 + index, bit 31 for the internal list.
TEST(ParamIds, ComposeAndSplit)
{
    struct Case {
        uint32_t slot, index;
        bool internal;
        uint32_t id;
    };
    // 60000 is 0xEA60, so slot 1, index 0 in the internal list gives 0x8000EA60, and slot 2, index
    // 5 gives 120005. The last row holds the highest index a slot can have: 2 x 60000 + 59999 =
    // 179999, and one more would already read as slot 3.
    const Case cases[] = {
        {0, 0, false, 0},
        {1, 0, true, 0x8000EA60u},
        {2, 5, false, 120005},
        {0, 5, true, 0x80000005u},
        {2, 59999, true, 0x80000000u | 179999u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakeParamId(c.slot, c.index, c.internal), c.id);
        EXPECT_EQ(SlotOfParamId(c.id), c.slot);
        EXPECT_EQ(IndexOfParamId(c.id), c.index);
        EXPECT_EQ(IsInternalParamId(c.id), c.internal);
    }
    // Ties the identifier to the order of the mandatory names: index 5 of the internal list has to
    // be CPU.
    EXPECT_STREQ(kMandatoryInternalParamNames[IndexOfParamId(0x80000005u)], "CPU");
}

TEST_F(ContentLoaderTest, ProcessorsMainDefaultAndMissingProcessor)
{
    // The first processor is the main one only as long as no other claims it. Here Q has
    // is_main="1", so P must not be main as well.
    ASSERT_EQ(Read(Doc(Param("a"), "", "",
                  R"(<processor instance="P" libname="L" libpath="." libpath64="a"/><processor instance="Q" libname="M" libpath="." libpath64="b" is_main="1"/>)")),
        0)
        << error;
    const auto* registry = ProcessorDescriptors::GetInstance();
    ASSERT_EQ(registry->Count(), 2u);
    EXPECT_FALSE(registry->GetDescriptor(0).mIsMain);
    EXPECT_TRUE(registry->GetDescriptor(1).mIsMain);
    // The processor's id is its position in the document, counted from 0.
    EXPECT_EQ(registry->GetDescriptor(1).mProcessorId, 1);

    // Without this the filled row would be kept and the next read would return 0 without looking
    // at its missing processor.
    Reset();
    EXPECT_EQ(Read(Doc(Param("a"), "", "", "")), 3);
    EXPECT_NE(error.find("Processor name not defined P"), std::string::npos) << error;
}

// The six mandatory internal parameters and the keyboard runs.
TEST_F(ContentLoaderTest, MandatoryCheck)
{
    const std::string dont = R"( processor_instance="P" processor_paramname="DONT_TRANSMIT_TO_ENGINE")";
    // Exchanges the names of the first two parameters. The detour over Tmp is needed because find
    // returns the first match: writing "MIDI Assign" over the first name directly would make the
    // next search hit that same place again.
    std::string swapped = MandatoryInternals();
    swapped.replace(swapped.find("\"PluginEnabled\""), 15, "\"Tmp\"");
    swapped.replace(swapped.find("\"MIDI Assign\""), 13, "\"PluginEnabled\"");
    swapped.replace(swapped.find("\"Tmp\""), 5, "\"MIDI Assign\"");
    // Builds parameters numbered from 1, as the keyboard runs are. A count of 0 yields an empty
    // text.
    auto run = [&](const std::string& stem, int count, const std::string& attributes = "") {
        std::string params;
        for (int k = 1; k <= count; ++k)
            params += "<param name=\"" + stem + std::to_string(k) + "\"" + dont + " " + attributes + "/>";
        return params;
    };
    // Works on its own copy of the text. If the searched part were missing, find would return npos
    // and replace would throw, so a changed fixture cannot silently turn a broken case into a
    // valid one.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Built by hand because Doc puts the complete mandatory parameters into each description,
    // while these cases need to alter them.
    const std::string root = R"(<rootnode version="1.0.0"><processor instance="P" libname="L" libpath="." libpath64="b"/><vst/>)";
    struct Case {
        const char* label;
        std::string internal; // the whole internal list
        int expected;
    };
    // "five only" cuts the text before its last parameter, CPU. The assignment parameter must have
    // 24 bytes and not count as a modification, and the channel list needs all of its 17 items,
    // "All" and 1 to 16. A run is optional, but once begun it must have 128 members: 127 fail, and
    // so does a NoteColor run that ends at 64 when another parameter follows. Keyboard notes must
    // also be sent to the processor.
    const Case cases[] = {
        {"complete", MandatoryInternals(), 0},
        {"five only", MandatoryInternals().substr(0, MandatoryInternals().rfind("<param")), 3},
        {"swapped", swapped, 3},
        {"assignment size", replaced(MandatoryInternals(), "datasize=\"24\"", "datasize=\"20\""), 3},
        {"assignment modified", replaced(MandatoryInternals(), "notsetmodified=\"1\"", ""), 3},
        {"channels", replaced(MandatoryInternals(), "<item text=\"16\"/>", ""), 3},
        {"keyboard complete", MandatoryInternals() + run("KeyboardNote", 128), 0},
        {"keyboard short", MandatoryInternals() + run("KeyboardNote", 127), 3},
        {"keyboard not sent", MandatoryInternals() + run("KeyboardNote", 128, "transmittedtoprocessor=\"0\""), 3},
        {"colours complete", MandatoryInternals() + run("NoteColor", 128), 0},
        {"colours gap", MandatoryInternals() + run("NoteColor", 64) + "<param name=\"x\"" + dont + "/>" + run("NoteColor", 0), 3},
    };
    for (const Case& c : cases) {
        Reset();
        EXPECT_EQ(Read(root + "<internal>" + c.internal + "</internal></rootnode>"), c.expected) << c.label << ": " << error;
    }
    Norvak::test::LogCapture log({"description"});
    Reset();
    Read(root + "<internal>" + swapped + "</internal></rootnode>");
    CLog::Flush();
    // 2147483648 is 0x80000000, the identifier of index 0 in the internal list of slot 0. The text
    // is compared letter by letter, so rewording the log message breaks this test.
    EXPECT_TRUE(log.Contains("[XML] Internal Params Mandatory (2147483648) shoud be PluginEnabled but is MIDI Assign"));
}

// A refused description publishes nothing: the row stays empty and no processor is
// registered, so a corrected description can still be read afterwards.
TEST_F(ContentLoaderTest, RefusedDescriptionLeavesTheTablesAsTheyWere)
{
    EXPECT_EQ(Read(Doc(Param("a") + Param("a"))), 3);
    EXPECT_EQ(InstrumentParamDescArray::GetInstance()->Find(0), nullptr);
    EXPECT_EQ(ProcessorDescriptors::GetInstance()->Count(), 0u);
    // No Reset stands between the two reads, since the point is that the refused one left nothing
    // behind that would block this one.
    ASSERT_EQ(Read(Doc(Param("a"))), 0) << error;
    EXPECT_EQ(ProcessorDescriptors::GetInstance()->Count(), 1u);
    // A filled row is kept as it is.
    const InstrumentParamDesc* first = &Row(0);
    // The answer is 0 although b was not taken over: the result tells that the row is filled, not
    // that this text filled it.
    EXPECT_EQ(Read(Doc(Param("b"))), 0);
    // The address is compared as well, because pointers to the row handed out earlier must stay
    // valid after a second read.
    EXPECT_EQ(&Row(0), first);
    EXPECT_EQ(Row(0).mNameIndex.count("b"), 0u);
    EXPECT_EQ(ProcessorDescriptors::GetInstance()->Count(), 1u);
}

// Documents built to exhaust memory, time or the stack are refused with a message.
TEST_F(ContentLoaderTest, HostileDescriptionsAreRefused)
{
    // The 100000 blocks are never closed. A parser would call that malformed, so the message about
    // depth shows that nesting is measured on the raw text before parsing, where a recursive walk
    // could exhaust the stack.
    std::string deep = "<rootnode version=\"1.0.0\"><vst>";
    for (int i = 0; i < 100000; ++i) deep += "<block name=\"b\" nbblock=\"1\">";
    // Each count is harmless alone, but together they ask for 1000 x 1000 parameters from a single
    // element.
    std::string nested = "<block name=\"a\" nbblock=\"1000\"><block name=\"b\" nbblock=\"1000\">" + Param("x") + "</block></block>";
    std::string manyLists;
    for (int i = 0; i < 2000; ++i) manyLists += "<item_list name=\"l" + std::to_string(i) + "\"/>";
    // One list of 4001 items is acceptable. Used by 100 parameters it makes 400100 copies, so the
    // limit has to count items over the whole description and not per list.
    std::string wideLists = R"(<item_list name="L"><item from="0" to="4000"/></item_list>)";
    std::string copies;
    for (int i = 0; i < 100; ++i) copies += Param("c" + std::to_string(i), "", "<item_list name=\"L\"/>");
    struct Case {
        const char* label;
        std::string text;
        std::string expected;
    };
    // "empty blocks" asks for 60000 x 60000 instances with no parameter in them, so counting
    // parameters alone would not stop it. The text rows cover a lone 0xE9 byte, a slash coded in
    // two bytes, an encoded surrogate and a NUL, whose string needs an explicit length because a
    // literal would end there. 1e999 overflows to infinity and is refused like nan. Library rows
    // are checked on the joined path, so a folder inside libname is caught too.
    const Case cases[] = {
        {"deep nesting", deep, "nested deeper than 32 elements"},
        {"huge nbblock", Doc("<block name=\"b\" nbblock=\"2000000000\">" + Param("x") + "</block>"), "Too many parameters"},
        {"nested counts", Doc(nested), "Too many parameters"},
        {"empty blocks", Doc("<block name=\"a\" nbblock=\"60000\"><block name=\"b\" nbblock=\"60000\"/></block>"),
            "Too many block instances"},
        {"negative nbblock", Doc("<block name=\"b\" nbblock=\"-3\">" + Param("x") + "</block>"), "Invalid nbblock -3"},
        {"huge range", Doc(Param("a", "", "<item from=\"0\" to=\"2147483647\"/>")), "Too many items in a"},
        {"many item lists", Doc("", "", manyLists), "Too many item lists"},
        {"item copies", Doc(copies, "", wideLists), "Too many items in the description"},
        {"huge data", Doc("", R"(<param name="d" processor_instance="P" transmittedtoprocessor="0" datasize="2000000000"/>)"),
            "Invalid datasize 2000000000"},
        {"negative data", Doc("", R"(<param name="d" processor_instance="P" transmittedtoprocessor="0" datasize="-4"/>)"),
            "Invalid datasize -4"},
        {"long attribute", Doc(Param(std::string(5000, 'n'))), "longer than 1024 characters"},
        {"not a number", Doc(Param("a", "defaultvalnorm=\"nan\"")), "Invalid number for attribute defaultvalnorm in node a"},
        {"infinite", Doc(Param("a", "mapping-min=\"1e999\" mapping-max=\"1\"")), "Invalid number for attribute mapping-min"},
        {"default item", Doc(Param("a", "default_item=\"7\"", kPlainItems)), "default_item 7 out of range for a"},
        {"latin-1", Doc(Param("caf\xE9")), "not valid UTF-8: invalid UTF-8 sequence at offset"},
        {"overlong", Doc(Param("\xC0\xAF")), "not valid UTF-8"},
        {"surrogate", Doc(Param("\xED\xA0\x80")), "not valid UTF-8"},
        {"nul", Doc(Param(std::string("a\0b", 3))), "NUL byte at offset"},
        {"absolute library", Doc("", "", "", R"(<processor instance="P" libname="L" libpath="." libpath64="/usr/lib"/>)"),
            "Unsafe library path /usr/lib/L.so of processor P: the path must be relative"},
        {"escaping library", Doc("", "", "", R"(<processor instance="P" libname="L" libpath="." libpath64="a/../../x"/>)"),
            "must not contain \"..\""},
        {"library name with folder", Doc("", "", "", R"(<processor instance="P" libname="../L" libpath="." libpath64="a"/>)"),
            "Unsafe library path"},
        {"drive letter", Doc("", "", "", R"(<processor instance="P" libname="L" libpath="." libpath64="C:\x"/>)"),
            "Unsafe library path"},
    };
    for (const Case& c : cases) {
        Reset();
        EXPECT_EQ(Read(c.text), 3) << c.label;
        // The message is cut to 300 characters to keep the output readable if a row fails with a
        // long text in its error.
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.label << ": " << error.substr(0, 300);
    }
    // Lowers the file limit alone and leaves the others at their defaults. Even the smallest Doc
    // is longer than 100 bytes, because of the mandatory parameters. No Reset is needed first, as
    // the rows above published nothing.
    DescriptionLimits small;
    small.maxFileBytes = 100;
    EXPECT_EQ(Read(Doc(Param("a")), 0, {}, &small), 3);
    EXPECT_NE(error.find("Description file too large"), std::string::npos) << error;
}

// A library path that exists below a resource folder must stay inside it once
// symbolic links are followed.
TEST(ResourcePaths, RelativeInsideTheResourceFolders)
{
    namespace fs = std::filesystem;
    // Two separate folders, so that a link from root to outside really leaves the permitted area.
    Norvak::test::TempDir root;
    Norvak::test::TempDir outside;
    fs::create_directories(root / "lib");
    root.Write("lib/ok.so", "x");
    outside.Write("evil.so", "x");
    // One link replaces a folder on the way and the next one the file itself; both have to be
    // followed before the path is judged.
    fs::create_symlink(outside.Path(), root / "escape");
    fs::create_symlink(outside / "evil.so", root / "lib/link.so");
    struct Case {
        const char* path;
        bool accepted;
    };
    // A file that does not exist yet is accepted on the form of its path alone. Backslashes count
    // as separators on this platform too, so ".." cannot hide between them. An empty path is
    // refused.
    const Case cases[] = {
        {"lib/ok.so", true},
        {"./lib/ok.so", true},
        {"lib/absent.so", true}, // nothing to resolve yet
        {"escape/evil.so", false},
        {"lib/link.so", false},
        {"../x.so", false},
        {"lib\\..\\..\\x.so", false},
        {"/etc/passwd", false},
        {"", false},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(CheckResourceRelativePath(c.path, {root.Path()}, reason), c.accepted) << c.path << ": " << reason;
        // The reason is filled exactly when the path is refused, so a caller may rely on either
        // sign.
        EXPECT_EQ(reason.empty(), c.accepted) << c.path;
    }
}

TEST(XmlNestingDepth, CountsElementsOnly)
{
    EXPECT_EQ(XmlNestingDepth("<a><b/><c><d></d></c></a>", 10), 3u);
    // The declaration, the comment, the attribute value and the CDATA section all contain angle
    // brackets that open no element, which leaves a depth of 1.
    EXPECT_EQ(XmlNestingDepth("<?xml version=\"1.0\"?><!-- <x><y> --><a t=\"<b>\"><![CDATA[<c><d>]]></a>", 10), 1u);
    // The text is four deep and the limit is 2, but the answer is 3: one above the limit is enough
    // to refuse, and the scan does not go on through a huge text. The leading characters outside
    // any element do not matter.
    EXPECT_EQ(XmlNestingDepth(std::string(50, 'x') + "<a><a><a><a>", 2), 3u); // stops above the limit
}

// Plug-in instances starting together read the description once through the
// reading guard; every one of them then finds the same published tables.
TEST_F(ContentLoaderTest, ThreadsReadTheDescriptionOnce)
{
    const std::string path = dir.Write("shared.xml", Doc(Param("a") + Param("b")));
    std::vector<std::thread> threads;
    std::atomic<int> succeeded{0};
    // Sized before the threads start, so each one writes its own element and the vector never has
    // to move while they run.
    std::vector<const InstrumentParamDesc*> seen(8, nullptr);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value, because the loop changes it and ends while the threads may still
        // be running.
        threads.emplace_back([&, t] {
            ContentLoader loader(0, {});
            loader.SetResourceRoots({dir.Path()});
            // Each thread brings its own loader, and the guard decides whose callback runs. The
            // path is handed to the callback, so the loader gets it only if it really reads.
            const int32_t result = Norvak::MultiThreadLoader::ReadContentOnce(
                [&loader](const std::string& p) {
                    loader.mPath = p;
                    return loader.ReadContent();
                },
                path);
            // Any result other than kReadFailed counts, since a thread that found the work already
            // done has succeeded too. The counter is atomic because the threads raise it at the
            // same time.
            if (result != Norvak::MultiThreadLoader::kReadFailed) ++succeeded;
            seen[t] = InstrumentParamDescArray::GetInstance()->Find(0);
        });
    }
    // All threads must be joined before seen is read, both for its contents to be complete and
    // because they refer to locals of this test.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(succeeded.load(), 8);
    // Row throws when the row is empty, so eight null pointers cannot pass as equal.
    for (const InstrumentParamDesc* desc : seen) EXPECT_EQ(desc, &Row(0));
    // A second reading would show here as another registered processor, even if the row itself had
    // been kept.
    EXPECT_EQ(ProcessorDescriptors::GetInstance()->Count(), 1u);
}
