#include "widgets/lists/FileNavigator.h"

#include "tests/jucenorvaklib/actions/ActionsFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Norvak::test;
using Norvak::JuceNorvakLib::FileNavigator;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

constexpr int32_t kFolderParam = 12;

struct Navigator : ActionsTest {
    std::string root;

    void SetUp() override
    {
        ActionsTest::SetUp();
        for (const char* name : {"b.wav", "a.aif", "c.txt", "d.WAV", "e.wav"})
            WriteScratch(std::string("nav/files/") + name, "x");
        root = (fs::path(scratch.path()) / "nav").string();
    }
    std::string Make(const std::string& attributes)
    {
        params.model.views.clear();
        return ActionsTest::Build(Probes({"probe"}) + "<file_navigator title='n' x='0' y='0' w='90' h='20' " + attributes +
                ">"
                "<smartcomponent title='file_selector' x='0' y='0' w='50' h='20'/>"
                "<button title='next_file' x='50' y='0' w='20' h='20'/><button title='previous_file' x='70' y='0' w='20' h='20'/>"
                "</file_navigator>",
            "<connect title='c1' src='n' signal='FileChanged' dest='probe' slot='Str'/>");
    }
    FileNavigator* Nav() { return dynamic_cast<FileNavigator*>(builder->GetComponent("n")); }
    std::string Name() { return Nav()->GetCurrentFile().filename().string(); }
    void Press(const char* child)
    {
        SmartComponent* button = Nav()->GetChild(child);
        Nav()->onSmartComponentClicked(button, MouseAt(*button, 1, 1));
    }
};

} // namespace

// Files matching the wildcard by extension, in name order, wrapping both ways.
TEST_F(Navigator, StepsThroughFilesInNameOrder)
{
    ASSERT_EQ(Make("wildcard='*.wav;*.aif'"), "");
    ASSERT_TRUE(Nav()->SelectFile(root + "/files/b.wav"));
    EXPECT_EQ(Nav()->GetChild("file_selector")->text, "b.wav");
    EXPECT_EQ(Take(), Strings{"probe.Str(" + root + "/files/b.wav)"});
    Strings visited;
    for (int i = 0; i < 4; ++i) {
        Press("next_file");
        visited.push_back(Name());
    }
    EXPECT_EQ(visited, (Strings{"e.wav", "a.aif", "b.wav", "e.wav"}));
    Press("previous_file");
    Press("previous_file");
    Press("previous_file");
    EXPECT_EQ(Name(), "e.wav");

    // A folder in file mode and an empty path are refused.
    EXPECT_FALSE(Nav()->SelectFile(root + "/files"));
    EXPECT_EQ(Name(), "e.wav");
    EXPECT_FALSE(Nav()->SelectFile(""));
    EXPECT_EQ(Nav()->GetChild("file_selector")->text, "Click to choose a file");
    EXPECT_FALSE(Nav()->SelectNextFile(1));
    EXPECT_EQ(Make("mode='x'"), "invalid stoi argument");
}

// Folders: every folder below the parent, sorted by path; symbolic links are not
// followed, so a link back up does not make the listing endless.
TEST_F(Navigator, StepsThroughFoldersWithoutFollowingLinks)
{
    for (const char* folder : {"tree/B/C", "tree/A"})
        fs::create_directories(fs::path(root) / folder);
    fs::create_directory_symlink(fs::path(root) / "tree", fs::path(root) / "tree/B/loop");
    ASSERT_EQ(Make("mode='1'"), "");
    ASSERT_TRUE(Nav()->SelectFile(root + "/tree/A"));
    EXPECT_FALSE(Nav()->SelectFile(root + "/files/b.wav"));
    Strings listed;
    for (const fs::path& folder : Nav()->ListNeighbours())
        listed.push_back(fs::relative(folder, root).generic_string());
    EXPECT_EQ(listed, (Strings{"tree/A", "tree/B", "tree/B/C"}));
    ASSERT_TRUE(Nav()->SelectNextFile(1));
    EXPECT_EQ(fs::relative(Nav()->GetCurrentFile(), root).generic_string(), "tree/B");
    ASSERT_TRUE(Nav()->SelectFile(root + "/tree/A"));
    ASSERT_TRUE(Nav()->SelectNextFile(-1));
    EXPECT_EQ(fs::relative(Nav()->GetCurrentFile(), root).generic_string(), "tree/B/C");
}

// The walk for folders counts every entry it steps on: a folder of many files and
// few folders stops at the bound with one message, as a tree of many folders does.
TEST_F(Navigator, FolderWalkStopsAfterTheBoundCountingFiles)
{
    fs::create_directories(fs::path(root) / "big/sub");
    for (size_t i = 0; i <= FileNavigator::kMaxListedEntries; ++i)
        std::ofstream(fs::path(root) / "big/sub" / ("f" + std::to_string(i)));
    fs::create_directories(fs::path(root) / "big/other");
    ASSERT_EQ(Make("mode='1'"), "");
    ASSERT_TRUE(Nav()->SelectFile(root + "/big/other"));
    LogCapture log({"gui"});
    EXPECT_LE(Nav()->ListNeighbours().size(), 2u);
    EXPECT_TRUE(log.Contains("folder listing stopped after 10000 entries"));
}

// Bound to a data parameter: the chosen item's folder is stored, zero-terminated; a
// folder that does not fit the block is not stored and the parameter keeps its data.
TEST_F(Navigator, StoresTheChosenFolder)
{
    params.model.data[kFolderParam] = std::vector<uint8_t>(256, 0);
    ASSERT_EQ(Make("param='12' wildcard='*.wav'"), "");
    params.model.calls.clear();
    ASSERT_TRUE(Nav()->HandleChosenFile(root + "/files/b.wav"));
    const std::vector<uint8_t>& data = params.model.data[kFolderParam];
    ASSERT_EQ(data.size(), 256u);
    const std::string folder = root + "/files";
    EXPECT_EQ(std::string(data.begin(), data.begin() + static_cast<long>(folder.size())), folder);
    EXPECT_EQ(data[folder.size()], 0);
    EXPECT_EQ(params.model.calls, Strings{"SetData 12"});
    // The stored folder, coming back from the model, is where the next chooser opens.
    params.model.Change(kFolderParam, 0.0f);
    EXPECT_EQ(Nav()->GetInitialDirectory().getFullPathName().toStdString(), folder);

    // A folder of 300 bytes.
    fs::path deep = fs::path(root) / std::string(100, 'x') / std::string(100, 'y') / std::string(100, 'z');
    fs::create_directories(deep);
    const std::string file = WriteScratch(fs::relative(deep / "k.wav", scratch.path()).string(), "x");
    ASSERT_GE(deep.generic_string().size(), 300u);
    const std::vector<uint8_t> before = params.model.data[kFolderParam];
    params.model.calls.clear();
    LogCapture log({"gui"});
    EXPECT_TRUE(Nav()->HandleChosenFile(file));
    EXPECT_EQ(params.model.data[kFolderParam], before);
    EXPECT_EQ(params.model.calls, Strings{});
    EXPECT_TRUE(log.Contains("folder not stored"));

    // A block without a zero byte is read up to its size only.
    params.model.data[kFolderParam] = std::vector<uint8_t>(256, 'q');
    params.model.Change(kFolderParam, 0.0f);
    EXPECT_EQ(Nav()->GetInitialDirectory().getFileName().toStdString().size(), 256u);
}

TEST_F(Navigator, FirstExistingDefaultPath)
{
    ASSERT_EQ(Make("default-path='/no/such/folder' default-path='" + root + "/files' default-path='" + root + "'"), "");
    EXPECT_EQ(Nav()->GetInitialDirectory().getFullPathName().toStdString(), root + "/files");
}

// A name that is not valid UTF-8 (a legal name on disk) is stepped over, in both
// modes, with one message for the listing: it would become the selector's text and
// the path the navigator sends.
TEST_F(Navigator, StepsOverNamesThatAreNotUtf8)
{
    const std::string notUtf8 = "c\xE0_______x";
    WriteScratch("nav/files/" + notUtf8 + ".wav", "x");
    for (const char* folder : {"tree/A", "tree/B"})
        fs::create_directories(fs::path(root) / folder);
    fs::create_directories(fs::path(root) / "tree" / (notUtf8 + "/inner"));
    const struct {
        const char* attributes;
        std::string from;
        std::string next;
    } cases[] = {
        {"wildcard='*.wav'", root + "/files/b.wav", "e.wav"},
        {"mode='1'", root + "/tree/B", "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        ASSERT_EQ(Make(c.attributes), "");
        ASSERT_TRUE(Nav()->SelectFile(c.from));
        Take();
        LogCapture log({"gui"});
        Press("next_file");
        EXPECT_EQ(Name(), c.next);
        EXPECT_EQ(Take(), Strings{"probe.Str(" + Nav()->GetCurrentFile().generic_string() + ")"});
        int messages = 0;
        for (const std::string& line : log.Lines())
            messages += line.find("not valid UTF-8") != std::string::npos ? 1 : 0;
        EXPECT_EQ(messages, 1);
    }
}
