/*
 * Runs UIBuilder on stored and freshly written GUI files and checks the component tree, the
 * refusals, the resolutions and the files it writes back. Most tests go through the fixture's
 * Build, which turns a failed build into its logged error line. Further tests call the helpers
 * beneath the builder directly: array aliases, constant and attribute readers, and node copying.
 * Subclasses of the builder replace its parameter controllers or instrument catalogue with small
 * fakes. A build fills the root it was given, so tests that build several documents mostly take a
 * fresh root for each.
 */
#include "DeclarativeUI/AliasMaps.h"
#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "FakeParameters.h"
#include "Skin/NorvakImageManager.h"
#include "plugin/MidiAssignments.h"

#include "Exception.h"
#include "Resources.h"
#include "tests/jucenorvaklib/Skin/SkinFixture.h"
#include "tests/support/JuceGui.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <rapidxml_print.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

using namespace Norvak::JuceNorvakLib::DeclarativeUI;

namespace {

const std::string kGuiData = NORVAK_TEST_DATA_DIR "/gui/";

// Adds to the skin fixture a root for builders to fill, a Build that reports errors as text, and
// Doc for writing small documents. The root lasts for the whole test, so a second document with
// the same titles needs a root of its own.
struct Builder : Norvak::test::SkinResources {
    SmartComponent root{"RootWindow"};

    // Builds a file; answers the one "[XML] Error on parse file" line, or "" on success.
    std::string Build(const std::string& path, UIBuilder& builder)
    {
        // The capture has to start before BuildUI, because a failure's reason reaches the test
        // only through the log.
        Norvak::test::LogCapture log({"gui"});
        const bool ok = builder.BuildUI(path, "", true);
        for (const auto& line : log.Lines())
            if (line.find("[XML] Error on parse file") != std::string::npos) {
                // An error line and a success result contradict each other, so the test fails at
                // once if both occur.
                EXPECT_FALSE(ok);
                // Cuts off whatever the log puts before the marker, so callers can compare from
                // the start of the message.
                return line.substr(line.find("[XML] Error on parse file"));
            }
        // A build that fails silently must not look like success, which is the empty string.
        return ok ? "" : "failed without an error line";
    }
    // Writes a document into the scratch folder and answers its path.
    std::string Doc(const std::string& name, const std::string& body)
    {
        return WriteScratch(name, "<rootnode>" + body + "</rootnode>");
    }
};

} // namespace

TEST_F(Builder, BuildsTheTreeWithConstantsStylesArraysIncludesAndConnections)
{
    UIBuilder builder(&root, 0);
    ASSERT_EQ(Build(kGuiData + "main_gui.xml", builder), "");
    // Bounds are relative to the parent: Title starts at 0, 0 because it sits in Top. The knobs
    // come from one array and step by 48. The footer is 32 high and starts at 300 - 32 = 268.
    const struct {
        const char* title;
        const char* parent;
        juce::Rectangle<int> bounds;
    } expected[] = {
        {"Top", "RootWindow", {8, 8, 384, 40}},
        {"Title", "Top", {0, 0, 192, 40}},
        {"Knob 1", "RootWindow", {8, 64, 40, 40}},
        {"Knob 2", "RootWindow", {56, 64, 40, 40}},
        {"Knob 3", "RootWindow", {104, 64, 40, 40}},
        {"Footer", "RootWindow", {0, 268, 400, 32}},
        {"Status", "Footer", {8, 0, 384, 32}},
    };
    EXPECT_EQ(root.getBounds(), juce::Rectangle<int>(0, 0, 400, 300));
    for (const auto& e : expected) {
        SmartComponent* c = builder.GetComponent(e.title);
        ASSERT_NE(c, nullptr) << e.title;
        EXPECT_EQ(c->getParentComponent()->getName(), e.parent) << e.title;
        EXPECT_EQ(c->getBounds(), e.bounds) << e.title;
    }
    // Seven rows in the table plus the root make 8, so a component built beyond those listed fails
    // here.
    EXPECT_EQ(builder.GetComponents().size(), 8u); // the root included
    // The style gave the colour; the connection carries the text on.
    EXPECT_EQ(builder.GetComponent("Top")->backgroundColour, 0xFF202020u);
    builder.GetComponent("Title")->SetText("changed");
    EXPECT_EQ(builder.GetComponent("Knob 1")->text, "changed");
    // The include's constant stays defined.
    EXPECT_EQ(builder.GetContext().numericConstants.at("FOOT_H"), 32.0);
}

TEST_F(Builder, BrokenDocumentsGiveTheirMessage)
{
    // A valid components node, added to rows whose fault lies elsewhere, so that the missing node
    // is not what gets refused.
    const std::string ok = "<components x='0' y='0' w='100' h='100'/>";
    // Each row breaks one rule. For example, A is part of AB and IDX is part of BLOCK_IDX, and
    // names may not contain one another. A range from 0 to 10000 counts both ends, giving 10001
    // entries, one over the limit, while 2000000 is refused as a range end before entries are
    // counted. In "connect twice" the signal and slot cannot be joined, and that is reported ahead
    // of the repeated title; "connect same title" uses a pair that can be.
    const struct {
        const char* name;
        std::string body;
        const char* message;
    } cases[] = {
        {"no components", "", "Node (components) required not defined "},
        {"constant name", "<constants><double name='1A' value='1'/></constants>" + ok,
            "Constants can't begin with a '-' or a number: 1A"},
        {"constant overlap", "<constants><double name='A' value='1'/><double name='AB' value='2'/></constants>" + ok,
            "Conflict in constant names (one is a substring of the other): AB vs A "},
        {"constant value", "<constants><double name='A'/></constants>" + ok, "Attribute (value) required not defined"},
        {"block idx", "<constants><string name='IDX' value='1'/></constants>" + ok,
            "Constant IDX conflicts with macro BLOCK_IDX reserved by ParamBlockSelector."},
        {"style twice",
            "<predefined-styles><predefined-style title='s'/><predefined-style title='s'/></predefined-styles>" + ok,
            "Style\ts already found\tin predefined styles"},
        {"style node", "<predefined-styles><other/></predefined-styles>" + ok,
            "predefined-styles\t- Node not existing\tother"},
        {"no title", "<components x='0' y='0' w='100' h='100'><label x='0'/></components>",
            "Attribute (title) required not defined"},
        {"unknown element", "<components x='0' y='0' w='100' h='100'><knobby title='k'/></components>",
            "[XML] (0) Node not existing knobby title = k"},
        {"duplicate title",
            "<components x='0' y='0' w='100' h='100'><label title='a' x='0' y='0' w='1' h='1'>"
            "<label title='a' x='0' y='0' w='1' h='1'/></label></components>",
            "Component a already found."},
        {"include with children",
            "<components x='0' y='0' w='100' h='100'><xmlfile_component title='x' filename='f'><a/>"
            "</xmlfile_component></components>",
            "XML File component x Should not have children"},
        {"include missing", "<components x='0' y='0' w='100' h='100'><xmlfile_component title='x' filename='nowhere.xml'/>"
                            "</components>",
            "File not found "},
        {"array without components", "<components x='0' y='0' w='100' h='100'><array/></components>",
            "Node (components) required not defined "},
        {"array alias undeclared",
            "<components x='0' y='0' w='100' h='100'><array><replace src='N' from='1' to='2'/><components/></array>"
            "</components>",
            "Constants N has not be defined in constants"},
        {"array end not finite",
            "<constants><string name='N' value=''/></constants><components x='0' y='0' w='100' h='100'><array>"
            "<replace src='N' from='1' to='1/0'/><components/></array></components>",
            "Array range end 1/0 of array is out of range"},
        {"array end too far",
            "<constants><string name='N' value=''/></constants><components x='0' y='0' w='100' h='100'><array>"
            "<replace src='N' from='0' to='2000000'/><components/></array></components>",
            "Array range end 2000000 of array is out of range"},
        {"array too long",
            "<constants><string name='N' value=''/></constants><components x='0' y='0' w='100' h='100'><array>"
            "<replace src='N' from='0' to='10000'/><components/></array></components>",
            "Array array expands into more than 10000 entries"},
        {"action without factory", ok + "<actions><no_such_action title='l'/></actions>",
            "Actions - Node not existing no_such_action title = l"},
        {"connect twice",
            ok + "<actions><connect title='c' src='View Component' signal='MouseDown' dest='View Component' slot='SetText'/>"
                 "<connect title='c' src='View Component' signal='MouseUpVoid' dest='View Component' slot='SetSkin'/>"
                 "</actions>",
            "Cannot connect signal MouseUpVoid from component  (View Component) to slot SetSkin for component (View Component)"},
        {"connect same title",
            ok + "<actions><connect title='c' src='View Component' signal='MouseDown' dest='View Component' slot='SetText'/>"
                 "<connect title='c' src='View Component' signal='TextChanged' dest='View Component' slot='SetSkin'/>"
                 "</actions>",
            "ComponentListener c already found."},
        {"connect unknown src",
            ok + "<actions><connect title='c' src='nobody' signal='MouseDown' dest='View Component' slot='SetText'/></actions>",
            "Connector src (nobody) not found on component or listener"},
        {"connect unknown dest",
            ok + "<actions><connect title='c' src='View Component' signal='MouseDown' dest='nobody' slot='SetText'/></actions>",
            "Component dest (nobody) not found on component or listener"},
        {"connect missing slot", ok + "<actions><connect title='c' src='View Component' signal='MouseDown' dest='x'/></actions>",
            "Attribute (slot) required not defined"},
        {"multi_connect child", ok + "<actions><multi_connect title='m' signal='a' slot='b'><src/></multi_connect></actions>",
            "[multi_connect] Unknown node src, or missing name attribute"},
        {"multi_connect empty", ok + "<actions><multi_connect title='m' signal='a' slot='b'><src name='x'/></multi_connect></actions>",
            "[multi_connect] Missing sources or destinations"},
        {"component name used by action",
            ok + "<actions><connect title='View Component' src='View Component' signal='MouseDown' dest='View Component' "
                 "slot='SetText'/></actions>",
            "Name already used for component View Component."},
    };
    for (const auto& c : cases) {
        // A new root and builder for each row, so titles left from one document cannot cause a
        // duplicate in the next. The file itself is overwritten each time.
        SmartComponent fresh("RootWindow");
        UIBuilder builder(&fresh, 0);
        const std::string error = Build(Doc("case.xml", c.body), builder);
        // The file's path stands between the marker and the reason, so the reason is looked for
        // after its separator and not at the start.
        EXPECT_NE(error.find(std::string(" : ") + c.message), std::string::npos) << c.name << "\n gave: " << error;
    }
}

TEST_F(Builder, FilesThatCannotBeBuiltAreRefused)
{
    {
        Norvak::test::LogCapture log({"gui"});
        UIBuilder builder(&root, 0);
        EXPECT_FALSE(builder.BuildUI(scratch.path() + "/absent.xml", "", true));
        EXPECT_TRUE(log.Contains("[XML] File not existing "));
    }
    {
        UIBuilder builder(&root, 0);
        EXPECT_NE(Build(WriteScratch("empty.xml", "<notroot/>"), builder).find("Node (rootnode) required not defined "),
            std::string::npos);
    }
    {
        UIBuilder builder(&root, 0);
        EXPECT_NE(Build(WriteScratch("broken.xml", "<rootnode></a></rootnode>"), builder).find("expected"),
            std::string::npos);
    }
    // A file past the bound is refused before it is read into memory.
    {
        SmartComponent fresh("RootWindow");
        UIBuilder builder(&fresh, 0);
        std::string big = "<rootnode><components x='0' y='0' w='10' h='10'/>";
        // The spaces alone reach the limit exactly, and the tags around them push the file over
        // it.
        big += std::string(static_cast<size_t>(UIBuilder::kMaxGuiFileBytes), ' ');
        big += "</rootnode>";
        EXPECT_NE(Build(WriteScratch("big.xml", big), builder).find("is larger than 8388608 bytes"), std::string::npos);
    }
    // Text that is not UTF-8 is refused where the file is read, an included file's too.
    for (const bool included : {false, true}) {
        SmartComponent fresh("RootWindow");
        UIBuilder builder(&fresh, 0);
        // 0xE9 followed by a quote is malformed UTF-8, since that byte announces continuation
        // bytes. It is byte 74 counted from 0: 10 for the rootnode tag, 38 for the components tag,
        // 23 for the label up to its text, and 3 for "caf".
        const std::string bad = "<components x='0' y='0' w='10' h='10'><label title='L' text='caf\xe9'/></components>";
        std::string path = WriteScratch("latin1.xml", "<rootnode>" + bad + "</rootnode>");
        if (included)
            path = WriteScratch("includes.xml", "<rootnode><components x='0' y='0' w='10' h='10'><xmlfile_component title='i' filename='latin1.xml'/></components></rootnode>");
        const std::string error = Build(path, builder);
        // The message names latin1.xml in both passes, so with an include it points at the faulty
        // file and not at the one that was opened first.
        EXPECT_NE(error.find("latin1.xml is not valid UTF-8 (byte 74)"), std::string::npos) << error;
    }
}

// A resolution whose size no int holds is refused, its file and attribute named (the
// stored GUI file gives a width of 1e108).
TEST_F(Builder, ResolutionSizesPastIntAreRefused)
{
    const std::string file = NORVAK_TEST_DATA_DIR "/fuzz-findings/gui-resolution-width-past-int.xml";
    UIBuilder builder(&root, 0);
    EXPECT_EQ(Build(file, builder).find("[XML] Error on parse file " + file + " : attribute w is not a whole number in range: 1" + std::string(108, '0')),
        0u);
    // The first height is below the smallest int, -2147483648, and 0/0 is not a number; neither
    // can be turned into an int.
    for (const char* size : {"w='400' h='-3000000000'", "w='0/0' h='300'"}) {
        SmartComponent fresh("RootWindow");
        UIBuilder other(&fresh, 0);
        const std::string error = Build(Doc("resolution.xml", std::string("<resolutions><r name='S' ") + size + "/></resolutions><components x='0' y='0' w='10' h='10'/>"),
            other);
        EXPECT_NE(error.find("is not a whole number in range"), std::string::npos) << size << ": " << error;
    }
}

TEST_F(Builder, IncludeCyclesAndDeepNestingAreRefused)
{
    {
        UIBuilder builder(&root, 0);
        const std::string error = Build(kGuiData + "cycle_a_gui.xml", builder);
        EXPECT_NE(error.find("Include cycle: "), std::string::npos) << error;
        // The file that closes the loop is the one named: c includes b while b is still open. The
        // loop need not lead back to the file the build started from.
        EXPECT_NE(error.find("cycle_c_gui.xml includes"), std::string::npos) << error;
        EXPECT_NE(error.find("cycle_b_gui.xml which is already being included"), std::string::npos) << error;
    }
    {
        SmartComponent fresh("RootWindow");
        UIBuilder builder(&fresh, 0);
        EXPECT_NE(Build(kGuiData + "self_gui.xml", builder).find("Include cycle: "), std::string::npos);
    }
    // A chain of 18 distinct files: the 17th include is one too deep.
    for (int i = 0; i < 18; ++i)
        Doc("chain" + std::to_string(i) + ".xml",
            std::string(i == 0 ? "<components x='0' y='0' w='10' h='10'>" : "<components>") + (i < 17 ? "<xmlfile_component title='i" + std::to_string(i) + "' filename='chain" + std::to_string(i + 1) + ".xml'/>" : "") + "</components>");
    SmartComponent fresh("RootWindow");
    UIBuilder builder(&fresh, 0);
    const std::string error = Build(scratch.path() + "/chain0.xml", builder);
    // chain0 to chain17 are linked by 17 includes. The one in chain16 is the 17th and passes the
    // limit of 16, which is why the message names chain16. The files and titles all differ, so
    // neither the cycle check nor the duplicate check can answer first.
    EXPECT_NE(error.find("Includes nested deeper than 16: "), std::string::npos) << error;
    EXPECT_NE(error.find("chain16.xml includes"), std::string::npos) << error;
}

TEST(AliasMaps, RangesLettersAndItems)
{
    Norvak::test::XmlText doc("<array><replace src='L' from='c' to='a' src2='N' from2='1'/></array>");
    const auto entries = ReplaceNodeGetListOfAliasMap(doc.Root(), {});
    ASSERT_EQ(entries.size(), 3u);
    // The first alias may run downwards, c to a. The second has a start and no end: it moves up
    // one for each step of the first, so three steps give 1, 2 and 3.
    const std::vector<std::pair<std::string, std::string>> expected = {{"c", "1"}, {"b", "2"}, {"a", "3"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].aliases.at("L"), expected[i].first);
        EXPECT_EQ(entries[i].aliases.at("N"), expected[i].second);
    }
    Norvak::test::XmlText items("<array><replace from='0' to='1'><item src='P' dest='p'/><item src='Q' dest='qP'/>"
                                "</replace></array>");
    const auto withItems = ReplaceNodeGetListOfAliasMap(items.Root(), {});
    // Two steps of the range times two items make 4 entries, with the items changing fastest:
    // entry 0 holds P and entry 1 holds Q. The replace node names no src, so an entry carries its
    // item's alias alone.
    ASSERT_EQ(withItems.size(), 4u);
    EXPECT_EQ(withItems[0].aliases.size(), 1u);
    EXPECT_EQ(withItems[1].aliases.at("Q"), "qp");
    Norvak::test::XmlText letters("<array><replace from='A' to='C' src2='X' from2='y'/></array>");
    // A to C takes three steps, but starting at y the second alias has just y and z left.
    EXPECT_THROW(ReplaceNodeGetListOfAliasMap(letters.Root(), {}), Norvak::CException);
    Norvak::test::XmlText plain("<array><components/></array>");
    // An array with no replace node gives one entry, not none.
    EXPECT_EQ(ReplaceNodeGetListOfAliasMap(plain.Root(), {}).size(), 1u);
}

// The browser's and popups' styles read the GUI constants by their exact names; a
// missing one names itself and the reader that missed it.
TEST(ConstantAliases, ReadTheConstantOfExactlyThatName)
{
    UIBuilderContext context;
    context.stringConstants = {{"BROWSER_FONT", "DejaVu Sans"}};
    // 22.25 has an exact float form, so the check below can compare for equality after the
    // narrowing from double.
    context.numericConstants = {{"BROWSER_LINE_HEIGHT", 22.25}};
    EXPECT_EQ(Norvak::JuceNorvakLib::GetConstStringAlias(context, "BROWSER_FONT"), "DejaVu Sans");
    EXPECT_EQ(Norvak::JuceNorvakLib::GetConstFloatAlias(context.numericConstants, "BROWSER_LINE_HEIGHT"), 22.25f);
    const auto message = [](const std::function<void()>& read) -> std::string {
        try {
            read();
        } catch (const Norvak::CException& e) {
            return e.what();
        }
        return "no exception";
    };
    // Names are not matched loosely, and a string constant is no numeric one.
    const std::string text = message([&] { Norvak::JuceNorvakLib::GetConstStringAlias(context, "browser_font"); });
    // Checked as a prefix up to the bracket, which proves the whole name was given. What follows
    // the bracket includes the reader's own name, tested separately.
    EXPECT_EQ(text.rfind("Color constant is missing : browser_font(", 0), 0u) << text;
    EXPECT_NE(text.find("GetConstStringAlias"), std::string::npos) << text;
    // BROWSER_FONT does exist, but among the string constants; the numeric reader is handed the
    // other map and must miss it.
    const std::string number =
        message([&] { Norvak::JuceNorvakLib::GetConstFloatAlias(context.numericConstants, "BROWSER_FONT"); });
    EXPECT_EQ(number.rfind("Font size constant is missing : BROWSER_FONT(", 0), 0u) << number;
    EXPECT_NE(number.find("GetConstFloatAlias"), std::string::npos) << number;
}

TEST_F(Builder, ResolutionsAndTheFilesForAuthors)
{
    const std::string path = Doc("Main_gui.xml",
        "<resolutions><r name='Small' path='1x' w='400' h='300'/><r name='Large' path='2x' w='800' h='600'/>"
        "</resolutions><components x='0' y='0' w='400' h='300'><label title='Moved' x='10' y='20' w='30' h='40'/>"
        "<label title='Placed' x='50' w='30' h='40' y='5'/></components>"
        "<sharedcomponents><debugtoolbar/></sharedcomponents>");
    UIBuilder builder(&root, 0);
    builder.SetFlags(4);
    ASSERT_EQ(Build(path, builder), "");
    ASSERT_EQ(builder.GetResolutions().size(), 2u);
    EXPECT_EQ(builder.GetResolutions()[1].path, "2x");

    // The used-components file beside the GUI file.
    std::ifstream used(scratch.path() + "/usedcomponents_Main_gui.csv");
    std::string names((std::istreambuf_iterator<char>(used)), std::istreambuf_iterator<char>());
    // Element names, not titles: the two labels appear once, and the list is sorted, since
    // debugtoolbar comes later in the document than label.
    EXPECT_EQ(names, "debugtoolbar,label,");

    // Fitting: a screen exactly as wide as the large size does not take it.
    Norvak::test::LogCapture log({"gui"});
    // The width has to be smaller than the screen's, not equal: Large is 800 wide on a screen of
    // 800 and is passed over, so Small is taken.
    builder.ApplyFittingResolution(800, 700, 1.0f);
    EXPECT_EQ(root.getWidth(), 400);
    EXPECT_TRUE(log.Contains("[XML] Set Current size to Small"));
    builder.ApplyFittingResolution(100, 100, 1.0f);
    EXPECT_EQ(root.getWidth(), 400); // none fits: the first
    builder.SetResolution("Large");
    // Choosing a resolution changes two things together, the root's size and the folder from which
    // the shared image manager takes its pictures.
    EXPECT_EQ(root.getWidth(), 800);
    EXPECT_EQ(Norvak::JuceNorvakLib::NorvakImageManager::Instance()->GetSize(), "2x");
    builder.SetResolution("Nowhere");
    EXPECT_TRUE(log.Contains("Resolution Nowhere not found in UIBuilder"));

    // Saving a moved component rewrites its x and y (scaled back by the ratio of the
    // current size) through a new file renamed over the old one.
    builder.SetResolution("Small");
    SmartComponent* moved = builder.GetComponent("Moved");
    // Small is 400 wide against 800 for the largest size, a ratio of 0.5. Positions are stored for
    // the largest size, so 33 and 44 become 66 and 88 in the file.
    moved->setTopLeftPosition(33, 44);
    // Remembers the file's inode. Writing into the existing file would keep it, whereas renaming a
    // new file over the path brings another one, so the comparison after saving tells the two
    // apart. Both files exist together until the rename, so their inodes differ.
    const auto inodeBefore = std::filesystem::status(path).type() == std::filesystem::file_type::regular
        ? [&] {
              struct stat s {};
              ::stat(path.c_str(), &s);
              return s.st_ino;
          }()
        : 0;
    ASSERT_TRUE(builder.SaveComponentBoundsInFile(moved, path));
    struct stat after {};
    ::stat(path.c_str(), &after);
    EXPECT_NE(after.st_ino, inodeBefore) << "the file was rewritten in place";
    std::ifstream saved(path);
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("title=\"Moved\" x=\"66\" y=\"88\""), std::string::npos) << text; // at the reference (largest) size
    // A component that was not saved keeps its position as the author wrote it, without any
    // scaling.
    EXPECT_NE(text.find("title=\"Placed\" x=\"50\""), std::string::npos) << text;
    SmartComponent stranger("Nobody");
    // A component whose title is not in the file is answered with false, not with an exception.
    EXPECT_FALSE(builder.SaveComponentBoundsInFile(&stranger, path));
}

TEST(AttributeReaders, StylesDefaultsAndMaxima)
{
    Norvak::test::XmlText doc("<r><e w='10' predefined-style='S_NAME'/><f predefined-style='nowhere'/>"
                              "<s w='20' h='100.5' label='TXT'/></r>");
    UIBuilderContext context;
    context.stringConstants = {{"S_NAME", "style"}, {"TXT", "text"}};
    context.predefinedStyles["style"] = doc.Root()->first_node("s");
    auto* e = doc.Root()->first_node("e");
    // The element's style attribute holds S_NAME, which goes through the string constants to
    // "style" before the style is looked up.
    const XmlNode* style = GetPredefinedStyleNode(e, context);
    ASSERT_EQ(style, doc.Root()->first_node("s"));
    // The element's own value comes first, so 10 wins over the style's 20. Next comes the style,
    // then the default, as the 7 for x shows.
    EXPECT_EQ(GetDoubleAttribute("w", e, style, 0, context), 10);
    EXPECT_EQ(GetDoubleAttribute("x", e, style, 7, context), 7);
    // A value found in the style has its constant resolved, TXT to "text". The default in the next
    // check is returned as given, although it is the same word.
    EXPECT_EQ(GetStringAttribute("label", e, style, "TXT", context), "text");
    EXPECT_EQ(GetStringAttribute("none", e, style, "TXT", context), "TXT");
    // The maximum is inclusive: 10 passes with a limit of 10. Below, 100.5 from the style exceeds
    // 100, so the limit applies to styled values too.
    EXPECT_EQ(GetRequiredDoubleAttribute("w", e, nullptr, context, "knob", 10), 10);
    try {
        GetRequiredDoubleAttribute("h", e, style, context, "knob", 100);
        ADD_FAILURE();
    } catch (const Norvak::CException& ex) {
        EXPECT_EQ(std::string(ex.what()).rfind("knob: attribute h too big: 100.500000 (max 100.000000)", 0), 0u);
    }
    // Infinite values are refused whatever the maximum, as not a number is.
    Norvak::test::XmlText infinite("<e up='1/0' down='-1/0' long='1" + std::string(400, '0') + "'/>");
    for (const char* name : {"up", "down", "long"}) {
        SCOPED_TRACE(name);
        try {
            GetDoubleAttribute(name, infinite.Root(), nullptr, 0, context);
            ADD_FAILURE() << "taken";
        } catch (const Norvak::CException& ex) {
            EXPECT_EQ(std::string(ex.what()).rfind(std::string("attribute ") + name + " is not a", 0), 0u) << ex.what();
        }
    }
    try {
        GetPredefinedStyleNode(doc.Root()->first_node("f"), context);
        ADD_FAILURE();
    } catch (const Norvak::CException& ex) {
        EXPECT_EQ(std::string(ex.what()).rfind("Style nowhere not existing", 0), 0u);
    }
}

TEST_F(Builder, OverComponentPaintsAboveItsChildren)
{
    const std::string path = Doc("over.xml",
        "<components x='0' y='0' w='40' h='40'>"
        "<smartcomponentover title='veil' x='0' y='0' w='40' h='40' bg-color='0x800000FF'>"
        "<label title='under' x='0' y='0' w='40' h='40' bg-color='0xFFFF0000'/></smartcomponentover>"
        "<smartcomponent title='plain' x='0' y='0' w='40' h='40' bg-color='0x800000FF'>"
        "<label title='on top' x='0' y='0' w='20' h='40' bg-color='0xFFFF0000'/></smartcomponent></components>");
    UIBuilder builder(&root, 0);
    ASSERT_EQ(Build(path, builder), "");
    // Half-transparent blue over red for the veil; plain red where a child covers a
    // plain component.
    const juce::Image veil = Norvak::test::SnapshotViaPng(*builder.GetComponent("veil"));
    // An alpha of 0x80 is 128 of 255, so the veil lets through about 127 of the red and adds about
    // 128 of the blue, giving 7F0080.
    EXPECT_TRUE(Norvak::test::ColourNear(Norvak::test::MeanColour(veil, {10, 10, 10, 10}), juce::Colour(0xFF7F0080u), 6));
    const juce::Image plain = Norvak::test::SnapshotViaPng(*builder.GetComponent("plain"));
    // The child covers just the left 20 pixels, and the patch from 5 to 14 stays within it.
    EXPECT_TRUE(Norvak::test::ColourNear(Norvak::test::MeanColour(plain, {5, 10, 10, 10}), juce::Colours::red));
}

TEST(BuilderUtils, CopyNodeWithConstantsCopiesTheTreeAndSubstitutes)
{
    Norvak::test::XmlText source("<predefined-styles a='COL' b='x'><predefined-style title='COL'><inner v='COL'/>"
                                 "</predefined-style>text<second/></predefined-styles>");
    // rapidxml nodes live in their document's memory pool, so the copies last no longer than this
    // document, including the one that has no parent.
    rapidxml::xml_document<char> target;
    const auto print = [](const XmlNode* n) {
        std::string out;
        rapidxml::print(std::back_inserter(out), *n, rapidxml::print_no_indenting);
        return out;
    };

    // With no constants, COL is copied as it stands. The root element takes the new name, text
    // between elements is dropped, and a null parent leaves the copy unattached.
    XmlNode* literal = CopyNodeWithConstants(target, "copy", nullptr, source.Root(), {});
    EXPECT_EQ(literal->parent(), nullptr);
    EXPECT_EQ(print(literal), "<copy a=\"COL\" b=\"x\"><predefined-style title=\"COL\"><inner v=\"COL\"/>"
                              "</predefined-style><second/></copy>");

    XmlNode* resolved = CopyNodeWithConstants(target, "copy", &target, source.Root(), {{"COL", "0xFF00FF00"}});
    EXPECT_EQ(resolved->parent(), &target);
    // Replacement reaches attribute values at every depth of this tree, while element and
    // attribute names stay as they were.
    EXPECT_EQ(print(resolved), "<copy a=\"0xFF00FF00\" b=\"x\"><predefined-style title=\"0xFF00FF00\">"
                               "<inner v=\"0xFF00FF00\"/></predefined-style><second/></copy>");
}

namespace {

// A builder whose parameters come from the fake model, as the plug-in's builder
// gives real ones.
struct SizedBuilder : UIBuilder {
    using UIBuilder::UIBuilder;
    // Filled by the tests before the build, because the size parameter is read while the file is
    // being built.
    Norvak::test::FakeParameters params;
    IParameterController* CreateParameterController(int32_t id, void* owner, IViewControlled* view) override
    {
        return params.CreateParameterController(id, owner, view);
    }
};

// The __SIZE__ constant ties the resolutions to parameter 7, the key under which the tests fill
// the fake model. L is the largest and the one row with an image path.
const std::string kThreeSizes = "<constants><string name='__SIZE__' param='7'/></constants>"
                                "<resolutions><r name='S' w='200' h='100'/><r name='M' w='400' h='200'/>"
                                "<r name='L' path='big' w='800' h='400'/></resolutions>"
                                "<components x='0' y='0' w='200' h='100'/>";

} // namespace

TEST_F(Builder, SizeParameterFollowsTheResolution)
{
    SizedBuilder builder(&root, 0);
    builder.params.model.items[7] = 3;
    builder.params.model.texts[7] = {"S", "M", "L"};
    // A parameter with three steps holds its index divided by 2, so S is 0, M is 0.5 and L is 1;
    // the stored 0.5 therefore means M.
    builder.params.model.values[7] = 0.5f;
    ASSERT_EQ(Build(Doc("sized_gui.xml", kThreeSizes), builder), "");
    EXPECT_EQ(builder.GetContext().sizeParam, 7);
    EXPECT_EQ(builder.GetContext().sizeParamText, "M");
    // The image folder is that of L even though the stored size is M, whose row gives no path.
    EXPECT_EQ(Norvak::JuceNorvakLib::NorvakImageManager::Instance()->GetSize(), "big");

    // The stored size fits: it is kept, nothing is written.
    Norvak::test::LogCapture log({"gui"});
    // L would fit this screen as well, but a stored size that fits is not exchanged for a larger
    // one, and the model records no write.
    builder.ApplyFittingResolution(1000, 1000, 1.0f);
    EXPECT_EQ(root.getWidth(), 400);
    EXPECT_FALSE(log.Contains("[XML] Set Current size to"));
    EXPECT_TRUE(builder.params.model.calls.empty());
    // It does not fit: the largest that does is chosen and written.
    builder.ApplyFittingResolution(300, 300, 1.0f);
    EXPECT_EQ(root.getWidth(), 200);
    EXPECT_TRUE(log.Contains("[XML] Set Current size to S"));
    EXPECT_EQ(builder.params.model.calls, (std::vector<std::string>{"SetValueNormalized 7 0.000"}));

    // Choosing the second of three writes 0.5 once; the popup font follows the
    // ratio to the largest size.
    builder.params.model.calls.clear();
    builder.SetResolution("M");
    builder.SetResolution("M");
    // The second call finds M already chosen and writes nothing, so a host would see a single
    // change.
    EXPECT_EQ(builder.params.model.calls, (std::vector<std::string>{"SetValueNormalized 7 0.500"}));
    const juce::Font fresh = builder.CreatePopupMenuFont();
    const float points = fresh.getHeight() * fresh.getTypefacePtr()->getHeightToPointsFactor();
    // At the largest size the popup font is twice the size of the font that was created. M has 400
    // of 800 pixels, so the factor 0.5 brings it back to the plain size, and L keeps the full
    // double.
    EXPECT_NEAR(builder.GetPopupMenuFont().getHeightInPoints(), points * 2.0f * 0.5f, 0.01f);
    builder.SetResolution("L");
    EXPECT_NEAR(builder.GetPopupMenuFont().getHeightInPoints(), points * 2.0f, 0.01f);
    // An unknown name leaves the parameter and the image folder as they are.
    builder.params.model.calls.clear();
    builder.SetResolution("XL");
    EXPECT_TRUE(builder.params.model.calls.empty());
    EXPECT_EQ(Norvak::JuceNorvakLib::NorvakImageManager::Instance()->GetSize(), "big");
}

TEST_F(Builder, SizeParameterMustMatchTheResolutions)
{
    const struct {
        std::vector<std::string> texts;
        std::string message;
    } rows[] = {
        {{"S", "M"}, "The resolutions node doesn't match the size parameter: The number of resolutions is not the same."},
        {{"S", "Large", "L"},
            "The resolutions node doesn't match the size parameter: Got \"Large\" in param, \"M\" in resolution node."},
    };
    for (const auto& row : rows) {
        SizedBuilder builder(&root, 0);
        // The item count follows the row's texts, so the fake parameter agrees with itself and the
        // mismatch can only be with the resolutions. The first row differs in number, the second
        // has three names but another one in the middle.
        builder.params.model.items[7] = static_cast<int>(row.texts.size());
        builder.params.model.texts[7] = row.texts;
        const std::string error = Build(Doc("sized_gui.xml", kThreeSizes), builder);
        EXPECT_NE(error.find(row.message), std::string::npos) << error;
    }
}

namespace {

struct Midi : Norvak::WrapperLib::IMidiAssignmentManager {
    // The dimensions this fake accepts. The builder passes its own two figures to
    // CheckConfigDimensions, so changing either field makes the manager disagree with it.
    int32_t channels = 16, controllers = 130;
    void SetMIDICCRelative(bool, int32_t, int32_t) override {}
    void SetMIDICCRange(uint8_t, uint8_t, int32_t, int32_t) override {}
    bool SetMIDICCAssigned(int32_t, int32_t, int32_t) override { return true; }
    bool CheckConfigDimensions(int32_t c, int32_t n) const override { return c == channels && n == controllers; }
    bool IsMidiAssignModeOn() override { return false; }
    uint32_t GetMidiAssignParamId() const override { return 1; }
    uint32_t GetMidiAssignmentChangedParamId() const override { return 2; }
    std::string GetParamName(uint32_t) override { return {}; }
};

struct CatalogueBuilder : UIBuilder {
    using UIBuilder::UIBuilder;
    // Knows one instrument and answers an empty folder for other names, which lets the path test
    // cover a name that the catalogue does not have.
    std::string GetInstrumentCatalogueFolder(const std::string& name) const override
    {
        return name == "Grand" ? "Grand Piano" : "";
    }
};

} // namespace

TEST_F(Builder, ManagersAreKeptAndTheMidiConfigurationChecked)
{
    Midi midi;
    // These pointers lead to objects of unrelated types, so they may be compared but not used; a
    // builder that called through them in its constructor would break this test.
    auto* presets = reinterpret_cast<Norvak::JuceNorvakLib::IPresetManager*>(&midi); // only stored
    auto* target = reinterpret_cast<Norvak::JuceNorvakLib::IPresetTarget*>(&root); // only stored
    UIBuilder builder(presets, target, &midi, &root, 0);
    EXPECT_EQ(builder.GetPresetManager(), presets);
    EXPECT_EQ(builder.GetPresetTarget(), target);
    EXPECT_EQ(builder.GetMidiAssignmentManager(), &midi);
    // Each pair leaves one figure right and changes the other, so a check that looked at just one
    // of the two would let a pair through.
    for (const auto& [channels, controllers] : {std::pair{15, 130}, std::pair{16, 128}}) {
        midi.channels = channels;
        midi.controllers = controllers;
        try {
            // The exception comes from the constructor itself, so no half-configured builder is
            // left behind.
            UIBuilder refused(nullptr, nullptr, &midi, &root, 0);
            ADD_FAILURE() << channels << " x " << controllers;
        } catch (const Norvak::CException& e) {
            EXPECT_NE(std::string(e.what()).find(
                          "MidiAssignmentConfig NbChannels/kNbControllersPerChannel not linked to values on VST3 side"),
                std::string::npos);
        }
    }
}

TEST_F(Builder, InstrumentResourceFoldersFollowTheLayout)
{
    CatalogueBuilder builder(&root, 0);
    // Both paths start from the folder three levels above the file, /r/x/data/b in the second row.
    // The second path adds name and resources to it. The first depends on the folder above b: if
    // that is "data", it goes up three levels and uses the catalogue's folder, otherwise it goes
    // up two and uses the plain name. An empty catalogue answer leaves a double slash, and
    // backslashes count as separators.
    const struct {
        const char* name;
        const char* gui;
        const char* first;
        const char* second;
    } rows[] = {
        {"Grand", "/a/data/b/c/gui/main.xml", "/Grand Piano/data/resources", "/a/data/b/Grand/resources"},
        {"Grand", "/r/x/data/b/c/gui/main.xml", "/r/Grand Piano/data/resources", "/r/x/data/b/Grand/resources"},
        {"Upright", "/r/x/data/b/c/gui/main.xml", "/r//data/resources", "/r/x/data/b/Upright/resources"},
        {"Grand", "/r/x/y/b/c/gui/main.xml", "/r/x/Grand/resources", "/r/x/y/b/Grand/resources"},
        {"Grand", "/r/x/y/b\\c\\gui\\main.xml", "/r/x/Grand/resources", "/r/x/y/b/Grand/resources"},
    };
    for (const auto& row : rows) {
        const auto [first, second] = builder.GetResourcePaths(row.name, row.gui);
        EXPECT_EQ(first, row.first) << row.gui;
        EXPECT_EQ(second, row.second) << row.gui;
    }

    // A build for an instrument finds images in its resource folder.
    WriteScratch("inst/Grand/resources/pic.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>");
    // The folder above b is y and not "data", so the first path goes up two levels from inst/y/b
    // to inst and adds Grand/resources, where the picture was just written.
    const std::string gui = Doc("inst/y/b/c/gui/main_gui.xml", "<components x='0' y='0' w='10' h='10'/>");
    Norvak::test::LogCapture log({"init"});
    ASSERT_TRUE(builder.BuildUI(gui, "Grand", true));
    EXPECT_TRUE(log.Contains("[BuildUI Slot] Velmora : instrument_resources_path : " + scratch.path() + "/inst/Grand/resources"));
    std::string folder;
    // The picture is found by its bare name, so the build has made the instrument's folder known
    // to the shared Resources object.
    EXPECT_TRUE(Norvak::Resources::GetInstance()->FindFile("pic.svg", folder, false));
}
