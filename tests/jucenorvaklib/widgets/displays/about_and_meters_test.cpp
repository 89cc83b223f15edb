/*
 * Checks three widgets by calling their handlers directly and looking at the result: a load meter,
 * an about panel and a colour list editor. The meter is driven through a fake parameter model and
 * judged by its level and its pixels. The panel is built from XML in a temporary folder, opened
 * with OpenAboutBox and closed by a click on one of its children. The colour editor is stepped
 * with key presses, then its change callback is called and the file it writes is read back.
 */
#include "widgets/displays/AboutPanel.h"

#include "DeclarativeUI/UIBuilder.h"
#include "tests/jucenorvaklib/DeclarativeUI/FakeParameters.h"
#include "tests/support/JuceGui.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

using namespace Norvak::JuceNorvakLib;
using DeclarativeUI::SmartComponent;
using Norvak::test::ColourNear;
using Norvak::test::MeanColour;

namespace {

// A file that cannot be opened gives an empty string, so a comparison with the expected text fails
// instead of throwing.
std::string Read(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(CpuMeters, BarsFollowTheLoadInTenths)
{
    Norvak::test::FakeParameters parameters;
    CpuMeter meter("Cpu", &parameters, 9);
    meter.setSize(93, 20);
    meter.backgroundColour = 0xFF000000u;
    meter.foregroundColour = 0xFF00FF00u;
    // Rounded to the nearest tenth: 0.04 is 0.4 tenths and gives 0, while 0.05 is half a tenth and
    // already gives 1.
    const struct {
        float value;
        int level;
    } cases[] = {{0.04f, 0}, {0.05f, 1}, {0.5f, 5}, {1.0f, 10}};
    for (const auto& c : cases) {
        parameters.model.Change(9, c.value);
        EXPECT_EQ(meter.GetLevel(), c.level) << c.value;
    }
    // Level 2 lights three bars, one more than the level. x = 7 is the gap after the first bar and
    // x = 22 the place of a fourth.
    parameters.model.Change(9, 0.2f);
    const juce::Image shot = Norvak::test::SnapshotViaPng(meter);
    // d = 3: bars at x = 4, 10, 16, three pixels wide, from y = 4 to 16.
    for (const int x : {4, 10, 16})
        EXPECT_TRUE(ColourNear(MeanColour(shot, {x, 4, 3, 12}), juce::Colours::lime)) << x;
    EXPECT_TRUE(ColourNear(MeanColour(shot, {7, 4, 3, 12}), juce::Colours::black));
    EXPECT_TRUE(ColourNear(MeanColour(shot, {22, 4, 3, 12}), juce::Colours::black));
}

TEST(AboutPanels, FillInTheBuildAndCloseOnAnyClick)
{
    TempFolder folder;
    const std::string path = folder.path() + "/about_gui.xml";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before BuildUI reads it.
    std::ofstream(path) << R"(<rootnode><components x="0" y="0" w="400" h="300">
        <aboutpanel title="AboutPanel" x="100" y="50" w="200" h="200">
          <smartcomponent title="AboutPanel_Name" x="0" y="0" w="200" h="20" text="Given"/>
          <smartcomponent title="AboutPanel_Version" x="0" y="20" w="200" h="20"/>
          <smartcomponent title="AboutPanel_BuildArch" x="0" y="40" w="200" h="20"/>
          <smartcomponent title="AboutPanel_BuildTime" x="0" y="60" w="200" h="20"/>
        </aboutpanel></components></rootnode>)";
    SmartComponent root("Root");
    root.setSize(400, 300);
    DeclarativeUI::UIBuilder builder(&root, 1);
    ASSERT_TRUE(builder.BuildUI(path, "", false));
    // A text given in the XML is kept; the three components without one are filled in.
    EXPECT_EQ(builder.GetComponent("AboutPanel_Name")->text, "Given");
    // regex_match must cover the whole text, so an empty one or trailing characters fail.
    EXPECT_TRUE(std::regex_match(builder.GetComponent("AboutPanel_Version")->text, std::regex(R"(\d+\.\d+\.\d+\.\d+)")))
        << builder.GetComponent("AboutPanel_Version")->text;
    EXPECT_EQ(builder.GetComponent("AboutPanel_BuildArch")->text, "64");
    EXPECT_TRUE(std::regex_match(builder.GetComponent("AboutPanel_BuildTime")->text,
        std::regex(R"(\d{8}-\d\dh\d\dm\d\d_\d+)")))
        << builder.GetComponent("AboutPanel_BuildTime")->text;

    SmartComponent* about = builder.GetComponent("AboutPanel");
    EXPECT_FALSE(about->isVisible());
    OpenAboutBox(builder);
    EXPECT_TRUE(about->isVisible());
    SmartComponent* version = builder.GetComponent("AboutPanel_Version");
    // The click goes to a child, not to the panel, and must still close it.
    version->mouseUp(Norvak::test::MouseAt(*version, 2, 2));
    EXPECT_FALSE(about->isVisible());

    // Another kind of component under that title is not opened; the missing panel is
    // logged.
    std::ofstream(path, std::ios::trunc) << R"(<rootnode><components x="0" y="0" w="400" h="300">
        <smartcomponent title="AboutPanel" x="0" y="0" w="10" h="10"/></components></rootnode>)";
    SmartComponent otherRoot("Root");
    otherRoot.setSize(400, 300);
    DeclarativeUI::UIBuilder other(&otherRoot, 1);
    ASSERT_TRUE(other.BuildUI(path, "", false));
    SmartComponent* impostor = other.GetComponent("AboutPanel");
    // Hidden first, so that being visible afterwards could only come from OpenAboutBox.
    impostor->setVisible(false);
    Norvak::test::LogCapture log({"gui"});
    OpenAboutBox(other);
    EXPECT_FALSE(impostor->isVisible());
    EXPECT_TRUE(log.Contains("No component called AboutPanel"));
}

TEST(ColourSelectors, WalkTheEntriesAndRewriteTheFile)
{
    if (!Norvak::test::HasDisplay())
        GTEST_SKIP() << "no display";
    TempFolder folder;
    ColorSelector selector;
    selector.filePath = folder.path() + "/color.txt";
    selector.SetColours({{0xFFFF0000u, "MyColor"}, {0x8000FF00u, "Half"}, {0xFF0000FFu, "Blue"}});
    selector.Open();
    EXPECT_EQ(selector.getName(), "Color Selector : MyColor");
    // The first entry is current after opening, so one step back wraps from 0 to 2, and the step
    // forward below wraps from 2 to 0.
    selector.keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey));
    EXPECT_EQ(selector.GetCurrentIndex(), 2);
    selector.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey));
    EXPECT_EQ(selector.GetCurrentIndex(), 0);

    // Set without a notification, so the only change handled is the callback made by hand on the
    // next line.
    selector.GetSelector().setCurrentColour(juce::Colour(0xFF123456u), juce::dontSendNotification);
    selector.changeListenerCallback(&selector.GetSelector());
    // The whole list is written, not just the changed entry, each colour as eight hex digits with
    // alpha first.
    EXPECT_EQ(Read(selector.filePath), "MyColor : ff123456\nHalf : 8000ff00\nBlue : ff0000ff\n");
    // The temporary file must be gone; a leftover would also make the symlink call below fail, as
    // the name would be taken.
    EXPECT_FALSE(std::filesystem::exists(selector.filePath + ".tmp"));

    // A write that cannot complete (a full disk) leaves the last good file in place.
    ASSERT_EQ(symlink("/dev/full", (selector.filePath + ".tmp").c_str()), 0);
    // Writing through the link to /dev/full fails for lack of space, so black must not reach the
    // file and the first entry stays ff123456.
    selector.GetSelector().setCurrentColour(juce::Colour(0xFF000000u), juce::dontSendNotification);
    selector.changeListenerCallback(&selector.GetSelector());
    EXPECT_EQ(Read(selector.filePath), "MyColor : ff123456\nHalf : 8000ff00\nBlue : ff0000ff\n");
    selector.setVisible(false);
}
