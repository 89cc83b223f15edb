// The local preset combo browser over a manager: its popup (lines, headers, save
// items, delete glyphs), what each answer does, the save and delete dialogs, the
// controlled kind, and one real popup menu clicked through the display.
#include "actions/LocalPresetComboboxBrowser.h"

#include "tests/jucenorvaklib/actions/ActionsFixture.h"
#include "tests/support/PointerThroughPeer.h"
#include "tests/support/TempDir.h"
#include "widgets/buttons/Button.h"
#include "widgets/frame/MessageManager.h"

#include <filesystem>
#include <fstream>
#include <sstream>

// Gives the X input focus to a window, as a window manager would on a click (the
// virtual display has none); popup menus close at once in an unfocused program.
void FocusNativeWindow(void* handle);

namespace Norvak::test {
namespace {

using Norvak::JuceNorvakLib::Button;
using Norvak::JuceNorvakLib::LocalPresetComboboxBrowser;
using Norvak::JuceNorvakLib::LocalPresetComboboxBrowserControlled;
using Norvak::JuceNorvakLib::LocalPresetManager;
using Norvak::JuceNorvakLib::LocalPresetPopupContext;
using Norvak::JuceNorvakLib::LocalPresetPopupItem;
using Norvak::JuceNorvakLib::MessagePopup;
namespace fs = std::filesystem;

// Must equal the preset-name-param written as a literal in BuildBrowser.
constexpr int32_t kNameParam = 90;

// The values rise by a tenth: two values give 0.1 and 0.2. From the tenth on the text would be
// "0.10", so the rise holds for up to nine.
std::string PresetFile(const std::string& flag, int values)
{
    std::string text = "<rootnode><protection flag='" + flag + "'/><size nb-params='" + std::to_string(values) + "'/>";
    for (int i = 0; i < values; ++i)
        text += "<param value='0." + std::to_string(i + 1) + "'/>";
    return text + "</rootnode>";
}

// What a menu shows, line by line: "#" header, "-" separator, "id:text", "(off)" for
// disabled items; preset lines show their text and "x" when deletable, "*" current.
std::vector<std::string> Lines(const LocalPresetPopupContext& context)
{
    std::vector<std::string> lines;
    // The order of the tests matters: separators and headers are sorted out first, so that what
    // remains are lines with an id that can be chosen.
    for (juce::PopupMenu::MenuItemIterator it(context.menu); it.next();) {
        const juce::PopupMenu::Item& item = it.getItem();
        if (item.isSeparator) {
            lines.push_back("-");
        } else if (item.isSectionHeader) {
            lines.push_back("#" + item.text.toStdString());
        } else if (item.customComponent) {
            // A preset line is a custom component, so its name and marks are looked up by id in
            // the context. Without a match only "id:" remains, which makes the comparison in the
            // test fail visibly.
            const auto found = std::find_if(context.items.begin(), context.items.end(),
                [&](const auto& line) { return line->id == item.itemID; });
            std::string text = std::to_string(item.itemID) + ":";
            if (found != context.items.end())
                text += (*found)->getName().toStdString() + ((*found)->deletable ? " x" : "") +
                    ((*found)->current ? " *" : "");
            lines.push_back(text);
        } else {
            // Lines without a component, such as the save items, carry their text and enabled
            // state in the menu item itself.
            lines.push_back(std::to_string(item.itemID) + ":" + item.text.toStdString() + (item.isEnabled ? "" : " (off)"));
        }
    }
    return lines;
}

// Runs a browser and its manager over preset files in the scratch folder. A test writes files,
// calls BuildBrowser, which also fills the pointers below, and then plays the user with Choose.
// The folders are read again for each popup, so line ids can shift between two calls when files
// come or go.
struct LocalPresetBrowser : ActionsTest {
    void SetUp() override
    {
        ActionsTest::SetUp();
        // The local presets go to the scratch folder, which also needs the icon font.
        fs::create_directories(scratch.path() + "/fonts");
        // copy_file throws when the target exists, so this relies on a fresh scratch folder for
        // each test.
        fs::copy_file(std::string(NORVAK_GUI_RESOURCES_DIR) + "/fonts/Norvak.ttf", scratch.path() + "/fonts/Norvak.ttf");
        UseResources(scratch.path());
        // 0.5 differs from the 0.1 and 0.2 that PresetFile writes, so a load, or its absence,
        // shows in the values.
        params.model.values = {{1, 0.5f}, {2, 0.5f}};
        // Room for the preset name of the first block, which is stored as bytes in this parameter.
        params.model.data[kNameParam] = std::vector<uint8_t>(32, 0);
        // Makes parameter 7 discrete for the controlled kind; parameter 1 stays without items and
        // serves as the bad example there.
        params.model.items[7] = 4;
    }
    // Ends with a slash, so callers append a file name directly. The LP part must match the path
    // attribute of the manager in BuildBrowser.
    std::string Folder(const std::string& group) const { return scratch.path() + "/resources/LP/" + group + "/"; }
    void Write(const std::string& relative, const std::string& text)
    {
        // Creates the group and subfolder as needed, so "User/Bass/Deep.xml" takes one call.
        fs::create_directories(fs::path(scratch.path() + "/resources/LP/" + relative).parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the next step reads it.
        std::ofstream(scratch.path() + "/resources/LP/" + relative) << text;
    }
    // Builds a browser of `kind` with `attributes` and its manager.
    std::string BuildBrowser(const std::string& attributes, const std::string& managerAttributes = {},
        const std::string& kind = "localpresetcombobrowser")
    {
        // The browser finds these helpers by their titles. Without the save popup the build fails,
        // as MissingPiecesFailTheBuild shows, so they are added even for tests that do not open
        // them.
        const std::string components =
            "<" + kind + " title='Browser' x='0' y='0' w='200' h='26' " + attributes + "/>"
                                                                                       "<smartcomponent title='LocalPresetSavePopup' x='0' y='100' w='300' h='100'>"
                                                                                       "<smartcomponent title='Save LocalPreset Name Editor' x='0' y='0' w='200' h='20'/>"
                                                                                       "<button title='LocalPreset Save Buttons Ok' x='0' y='50' w='50' h='20'/>"
                                                                                       "<button title='LocalPreset Save Buttons Cancel' x='60' y='50' w='50' h='20'/></smartcomponent>"
                                                                                       "<message-popup title='MessagePopup' x='50' y='300' w='300' h='150'>"
                                                                                       "<button monostable='1' title='MessagePopup Title' x='0' y='0' w='300' h='30'/>"
                                                                                       "<smartcomponent title='MessagePopup Message' x='10' y='40' w='280' h='40'/>"
                                                                                       "<button monostable='1' title='MessagePopup Buttons 1' x='200' y='110' w='80' h='30'/>"
                                                                                       "<button monostable='1' title='MessagePopup Buttons 2' x='110' y='110' w='80' h='30'/>"
                                                                                       "<button monostable='1' title='MessagePopup Buttons 3' x='20' y='110' w='80' h='30'/></message-popup>";
        // The handler attribute ties the manager to the component titled Browser. The first block,
        // target 0, takes parameters 1 and 2 and keeps its preset name in 90; files with two
        // values fit it.
        const std::string actions =
            "<localpresetmanager title='lpm' extension='xml' path='LP' handler='Browser' " + managerAttributes + ">"
                                                                                                                 "<controlled-block preset-name-param='90'><controlled param='1'/><controlled param='2'/></controlled-block>"
                                                                                                                 "<controlled-block><controlled param='3'/></controlled-block></localpresetmanager>";
        // The pointers are fetched anew because some tests build more than once. They can be null
        // after a failed build, so callers check the returned text before using them.
        const std::string result = Build(components, actions);
        browser = dynamic_cast<LocalPresetComboboxBrowser*>(builder ? builder->GetComponent("Browser") : nullptr);
        manager = Action<LocalPresetManager>("lpm");
        popup = dynamic_cast<MessagePopup*>(builder ? builder->GetComponent("MessagePopup") : nullptr);
        // Replaces the real menu with one that answers at once with the stored id, so a press on
        // the browser opens no window.
        if (browser)
            browser->SetMenuRunner([this](juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void(int)> done) {
                ++menusShown;
                done(answer);
            });
        return result;
    }
    // Opens the popup, lets the test press a line, then answers `id`.
    void Choose(int id, int pressDeleteOf = 0)
    {
        // Goes straight to PreparePopup and OnMenuResult instead of through the menu runner. The
        // same context serves both, since the ids are only valid for the lines it was built with.
        answer = id;
        auto context = browser->PreparePopup();
        // Recorded before the answer is handled, so it shows the menu as the user saw it, not the
        // effect of the choice.
        shown = Lines(*context);
        // Line ids start at 1, so 0 means that no delete glyph was pressed.
        context->deletePressedId = pressDeleteOf;
        browser->OnMenuResult(id, *context);
    }
    std::string PopupText() const { return popup->GetMessage()->text; }

    LocalPresetComboboxBrowser* browser = nullptr;
    LocalPresetManager* manager = nullptr;
    MessagePopup* popup = nullptr;
    int answer = 0;
    int menusShown = 0;
    std::vector<std::string> shown;
};

// Local preset files and folders whose names are not UTF-8 (the stored inputs: lines
// of a group byte, bit 0 for User, and a name, "a/b" putting b in folder a) are
// listed, with U+FFFD where the bytes are bad.
TEST_F(LocalPresetBrowser, NamesThatAreNotUtf8AreListedWithReplacementCharacters)
{
    // The bytes EF BF BD are U+FFFD in UTF-8. In the folder case the literal is split before "bad"
    // because b, a and d are hex digits and would otherwise be read as part of the escape.
    const struct {
        const char* input;
        std::string line;
    } cases[] = {
        {"local-preset-file-name-not-utf8.in", "\xEF\xBF\xBDname-long-enough"},
        {"local-preset-folder-name-not-utf8.in", "#\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                                                 "bad-folder-name-here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Removes the files of the previous case, which could otherwise satisfy or disturb this
        // one.
        fs::remove_all(scratch.path() + "/resources/LP");
        std::istringstream lines(ReadWholeFile(std::string(NORVAK_TEST_DATA_DIR) + "/fuzz-findings/" + c.input));
        for (std::string line; std::getline(lines, line);) {
            // A line needs the group byte and at least one byte of name.
            ASSERT_GT(line.size(), 1u);
            // For example '0' is 0x30 and means Factory, '1' is 0x31 and means User.
            const bool user = line[0] & 1;
            Write(std::string(user ? "User/" : "Factory/") + line.substr(1) + ".xml", PresetFile(user ? "User" : "Factory", 2));
        }
        ASSERT_EQ(BuildBrowser("", "show-subfolders='1'"), "");
        const std::vector<std::string> shown = Lines(*browser->PreparePopup());
        // Searches for a part of the line, since Lines puts the id in front and may add marks
        // behind.
        EXPECT_NE(std::find_if(shown.begin(), shown.end(), [&](const std::string& l) { return l.find(c.line) != std::string::npos; }),
            shown.end())
            << ::testing::PrintToString(shown);
    }
}

TEST_F(LocalPresetBrowser, PopupListsFactoryThenUserWithHeadersSeparatorsAndSaveItems)
{
    // Written in the reverse of the expected order, so the list has to be sorted to pass.
    Write("Factory/Soft.xml", PresetFile("Factory", 2));
    Write("Factory/Bright.xml", PresetFile("Factory", 2));
    Write("User/Bass/Deep.xml", PresetFile("User", 2));
    Write("User/Bass/Warm.xml", PresetFile("User", 2));
    Write("User/mine.xml", PresetFile("User", 2));
    ASSERT_EQ(BuildBrowser("browser-header='Presets' show-save='1' show-preset-name='1'", "show-subfolders='1'"), "");
    EXPECT_EQ(browser->text, "None");
    // 0 is the answer of a menu closed without a choice, so this only records the lines.
    Choose(0);
    // Headers and separators take no id, so the numbers run on from Factory through User to the
    // save items. User files at the top level come before those in folders, only User lines are
    // deletable, and Save is off while nothing is current.
    EXPECT_EQ(shown, (std::vector<std::string>{"#Presets", "1:Bright", "2:Soft", "-", "3:mine x", "#Bass", "4:Deep x", "5:Warm x", "-", "6:Save (off)", "7:Save As"}));

    // Choosing a User line loads it, marks it current and enables "Save".
    Choose(4);
    EXPECT_EQ(browser->GetCurrentIndex(), 3);
    EXPECT_EQ(browser->text, "Deep");
    // The first value in the file, in place of the 0.5 from SetUp.
    EXPECT_EQ(params.model.values[1], 0.1f);
    Choose(0);
    // Positions in shown count headers and separators too: Deep has id 4 but is the seventh line,
    // and Save with id 6 is the tenth.
    EXPECT_EQ(shown[6], "4:Deep x *");
    EXPECT_EQ(shown[9], "6:Save");

    // Without entries (no Factory folder) only the header and the save items remain;
    // the current preset is gone, so "Save" is off.
    fs::remove_all(Folder("Factory"));
    // The User files are still on disk, yet they are not listed either once the Factory folder is
    // gone.
    Choose(0);
    EXPECT_EQ(shown, (std::vector<std::string>{"#Presets", "-", "1:Save (off)", "2:Save As"}));
    EXPECT_EQ(browser->GetCurrentIndex(), -1);
}

TEST_F(LocalPresetBrowser, SaveOverwritesTheCurrentFileEvenInASubfolder)
{
    // The ids here are f 1, Deep 2, Save 3 and Save As 4.
    Write("Factory/f.xml", PresetFile("Factory", 2));
    Write("User/Bass/Deep.xml", PresetFile("User", 2));
    ASSERT_EQ(BuildBrowser("show-save='1' show-preset-name='1'", "show-subfolders='1'"), "");
    Choose(2); // Bass/Deep
    ASSERT_EQ(browser->GetCurrentIndex(), 1);
    // Changed after the load, so the file can only contain this value if Save wrote the parameters
    // again.
    params.model.values[1] = 0.75f;
    Choose(3); // Save
    EXPECT_FALSE(fs::exists(Folder("User") + "Deep.xml")) << "no new top-level file";
    std::ifstream in(Folder("User") + "Bass/Deep.xml");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Values are saved with six decimals, and 0.75 has an exact float form, so the text is
    // certain.
    EXPECT_NE(text.find("0.750000"), std::string::npos) << text;
    // The entry keeps its folder, while the browser shows the last part of the name alone.
    EXPECT_EQ(manager->GetUserEntries(), (std::vector<std::string>{"Bass/Deep"}));
    EXPECT_EQ(browser->text, "Deep");
}

TEST_F(LocalPresetBrowser, SaveAsAsksForANameAndRefusesATakenOne)
{
    Write("Factory/f.xml", PresetFile("Factory", 2));
    Write("User/Taken.xml", PresetFile("User", 2));
    ASSERT_EQ(BuildBrowser("show-save='1' show-preset-name='1'"), "");
    auto* savePopup = builder->GetComponent("LocalPresetSavePopup");
    auto* editor = builder->GetComponent("Save LocalPreset Name Editor");
    auto* ok = dynamic_cast<Button*>(builder->GetComponent("LocalPreset Save Buttons Ok"));
    auto* cancel = dynamic_cast<Button*>(builder->GetComponent("LocalPreset Save Buttons Cancel"));
    // Stops here if a title does not match, because the pointers are used without further checks.
    ASSERT_TRUE(savePopup && editor && ok && cancel);

    // With f and Taken listed, Save is 3 and Save As is 4.
    Choose(4); // Save As
    EXPECT_TRUE(browser->IsSaveAsPending());
    EXPECT_TRUE(savePopup->isVisible());
    // The click is handed to the browser's handler with the button as its source, without a real
    // mouse event.
    browser->onSmartComponentClicked(cancel, MouseAt(*cancel, 1, 1));
    EXPECT_FALSE(savePopup->isVisible());
    EXPECT_FALSE(browser->IsSaveAsPending());
    // Clicks without a pending "Save As" are ignored.
    editor->SetText("Ignored");
    browser->onSmartComponentClicked(ok, MouseAt(*ok, 1, 1));
    EXPECT_FALSE(fs::exists(Folder("User") + "Ignored.xml"));

    // Still id 4, because neither the cancelled nor the ignored attempt added a file.
    Choose(4);
    editor->SetText("Fresh");
    browser->onSmartComponentClicked(ok, MouseAt(*ok, 1, 1));
    EXPECT_TRUE(fs::exists(Folder("User") + "Fresh.xml"));
    // The list is now f, Fresh, Taken, so the new preset is entry 1 and has become the current
    // one.
    EXPECT_EQ(browser->GetCurrentIndex(), 1);
    EXPECT_EQ(browser->text, "Fresh");
    // The field is emptied after a save, so the next name starts from nothing.
    EXPECT_EQ(editor->text, "");

    // One more preset moves Save As from 4 to 5.
    Choose(5); // Save As, with the taken name
    editor->SetText("Taken");
    browser->onSmartComponentClicked(ok, MouseAt(*ok, 1, 1));
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->GetTitleButton()->text, "Error");
    EXPECT_EQ(PopupText(), "Preset already existing. Please choose another name.");
    // A refused name leaves the current preset as it was.
    EXPECT_EQ(browser->text, "Fresh");
}

TEST_F(LocalPresetBrowser, OnlyThePressedUserLineIsDeletedAndTheQuestionNamesIt)
{
    // The ids are f 1, alpha 2 and beta 3; Save and Save As follow.
    Write("Factory/f.xml", PresetFile("Factory", 2));
    Write("User/alpha.xml", PresetFile("User", 2));
    Write("User/beta.xml", PresetFile("User", 2));
    ASSERT_EQ(BuildBrowser("show-save='1'"), "");

    // Pressed on alpha's glyph, released on beta: nothing is deleted nor loaded.
    Choose(3, 2);
    EXPECT_FALSE(popup->isVisible());
    // -1 means that no deletion waits for an answer.
    EXPECT_EQ(browser->GetPendingDeleteIndex(), -1);
    // Still the value from SetUp: beta would have brought 0.1.
    EXPECT_EQ(params.model.values[1], 0.5f);

    // Pressed and released on beta: the question names beta; Cancel keeps it.
    Choose(3, 3);
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->GetTitleButton()->text, "Delete Preset");
    EXPECT_NE(PopupText().find("beta"), std::string::npos) << PopupText();
    // Button 1 is Cancel and button 0 confirms, counted from zero although the titles in the XML
    // count from 1.
    Norvak::test::EnterPressRelease(*popup->GetButton(1));
    EXPECT_TRUE(fs::exists(Folder("User") + "beta.xml"));

    // Asked again with the same ids, since Cancel left the list unchanged.
    Choose(3, 3);
    Norvak::test::EnterPressRelease(*popup->GetButton(0));
    EXPECT_FALSE(fs::exists(Folder("User") + "beta.xml"));
    EXPECT_TRUE(fs::exists(Folder("User") + "alpha.xml"));
    // The manager's own list must drop the entry as well, not just the file on disk.
    EXPECT_EQ(manager->GetUserEntries(), (std::vector<std::string>{"alpha"}));
}

TEST_F(LocalPresetBrowser, AFailedLoadShowsTheManagersErrorAndKeepsTheSelection)
{
    Write("Factory/good.xml", PresetFile("Factory", 2));
    Write("Factory/short.xml", PresetFile("Factory", 3)); // one value more than the target has
    ASSERT_EQ(BuildBrowser("show-preset-name='1' none-text='-'"), "");
    EXPECT_EQ(browser->text, "-");
    Choose(1);
    EXPECT_EQ(browser->text, "good");
    Choose(2);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(PopupText(), "Could not read file.");
    // The selection moves only after a successful load, so index 0 and its name stay.
    EXPECT_EQ(browser->GetCurrentIndex(), 0);
    EXPECT_EQ(browser->text, "good");

    // A name written into the target's parameter from elsewhere is followed.
    manager->SetTargetPresetName(0, "short");
    // The 0.0 is not the name; the change of parameter 90 is what the browser reacts to. It
    // selects short although loading that file failed above, so following a name does not depend
    // on a load.
    params.model.Change(kNameParam, 0.0f);
    EXPECT_EQ(browser->GetCurrentIndex(), 1);
    EXPECT_EQ(browser->text, "short");
    // "UnselectPreset" forgets it and clears the parameter.
    Call<void()>("Browser", "UnselectPreset");
    EXPECT_EQ(browser->GetCurrentIndex(), -1);
    // Target 0 is the first block, the one whose name lives in parameter 90.
    EXPECT_EQ(manager->GetTargetPresetName(0), "");
    EXPECT_EQ(browser->text, "-");
}

TEST_F(LocalPresetBrowser, ControlledKindTakesItsTargetFromADiscreteParameter)
{
    ASSERT_EQ(BuildBrowser("param='7' target-id-offset='1'", "", "localpresetcombobrowser_controlled"), "");
    auto* controlled = dynamic_cast<LocalPresetComboboxBrowserControlled*>(browser);
    ASSERT_NE(controlled, nullptr);
    struct Case {
        float value;
        int target;
    };
    // With 4 items, 0.6 is index 2 (0.6 * 4 = 2.4), and less the offset of 1 that is target 1.
    // Value 0.0 would give -1 and is held at 0.
    for (const Case& c : {Case{0.0f, 0}, Case{0.3f, 0}, Case{0.6f, 1}, Case{0.9f, 2}}) {
        params.model.Change(7, c.value);
        EXPECT_EQ(controlled->GetTarget(), c.target) << c.value;
    }
    // Parameter 1 has no item count, so it is not discrete and the build must report it.
    EXPECT_NE(BuildBrowser("param='1'", "", "localpresetcombobrowser_controlled").find("Local Preset Combo Browser Controlled: parameter must be discrete."),
        std::string::npos);
}

TEST_F(LocalPresetBrowser, MissingPiecesFailTheBuild)
{
    const std::string noManager = Build("<localpresetcombobrowser title='Browser' x='0' y='0' w='200' h='26'/>", "");
    EXPECT_NE(noManager.find("Local Preset Combo Browser : no manager linked."), std::string::npos) << noManager;
    // Now a manager names the browser as its handler, but no save popup is built, so the build
    // gets as far as the next check.
    const std::string noPopup = Build("<localpresetcombobrowser title='Browser' x='0' y='0' w='200' h='26'/>",
        "<localpresetmanager title='lpm' extension='xml' path='LP' handler='Browser'>"
        "<controlled-block><controlled param='1'/></controlled-block></localpresetmanager>");
    EXPECT_NE(noPopup.find("Mandatory component local preset save popup not found"), std::string::npos) << noPopup;
}

TEST_F(LocalPresetBrowser, LinesDrawTheirTextTheDeleteGlyphAndTheCurrentBackground)
{
    Write("Factory/f.xml", PresetFile("Factory", 2));
    Write("User/u.xml", PresetFile("User", 2));
    ASSERT_EQ(BuildBrowser("browser-text-color='0xFFFF0000' browser-hover-color='0xFF3060A0' show-preset-name='1'"), "");
    Choose(2);
    // The browser itself shows the current name, at both scales.
    for (const float scale : {1.0f, 2.0f}) {
        const juce::Image label = SnapshotViaPng(*browser, scale);
        EXPECT_EQ(label.getWidth(), static_cast<int>(200 * scale));
        // Counts pixels that are more than half opaque. The limit grows with the area: 10 at scale
        // 1 and 40 at scale 2.
        int ink = 0;
        for (int y = 0; y < label.getHeight(); ++y)
            for (int x = 0; x < label.getWidth(); ++x)
                ink += label.getPixelAt(x, y).getAlpha() > 128;
        EXPECT_GT(ink, 10 * scale * scale) << "the name \"u\" is drawn";
    }
    auto context = browser->PreparePopup();
    ASSERT_EQ(context->items.size(), 2u);
    for (const auto& line : context->items) {
        // The lines are in no menu window, so nothing else gives them a size to be drawn at.
        line->setSize(200, 52);
        for (const float scale : {1.0f, 2.0f}) {
            const juce::Image image = SnapshotViaPng(*line, scale);
            const int w = image.getWidth(), h = image.getHeight();
            // Ink in the right tenth: the glyph, only on User lines.
            bool glyph = false;
            // The reference is taken near the top right corner, away from the glyph, so a plain
            // background does not count as ink whatever its colour. At scale 1 the search covers x
            // from 180 to 198.
            const juce::Colour base = image.getPixelAt(w - 2, 1);
            for (int y = 0; y < h && !glyph; ++y)
                for (int x = w * 9 / 10; x < w - 1; ++x)
                    if (!ColourNear(image.getPixelAt(x, y), base, 40))
                        glyph = true;
            EXPECT_EQ(glyph, line->deletable) << line->getName() << " @" << scale;
            // The current line (u) has the brightened hover colour behind it.
            const juce::Colour corner = image.getPixelAt(1, 1);
            // The expected colour is 0xFF3060A0 with each channel's distance to 255 divided by
            // 1.2: red 48 becomes 255 - 207 / 1.2 = 82.5, cut to 0x52. Other lines leave their
            // background transparent.
            if (line->current)
                EXPECT_TRUE(ColourNear(corner, juce::Colour(0xFF527AAF), 2)) << corner.toDisplayString(true);
            else
                EXPECT_EQ(corner.getAlpha(), 0) << line->getName();
        }
    }
}

// One real popup: opened by a press on the browser, its line clicked through the
// display with the main mouse source.
TEST_F(LocalPresetBrowser, RealPopupMenuLoadsTheClickedLine)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no display";
    Write("Factory/first.xml", PresetFile("Factory", 2));
    Write("Factory/second.xml", PresetFile("Factory", 2));
    ASSERT_EQ(BuildBrowser("show-preset-name='1'"), "");
    // Has to follow BuildBrowser, which installs the runner that answers by itself.
    browser->SetMenuRunner(Norvak::JuceNorvakLib::AsyncPopupMenuRunner());
    root.setSize(400, 400);
    // Creates the native window, and with it the peer whose handle is needed for the focus.
    root.addToDesktop(0);
    root.setVisible(true);
    browser->setTopLeftPosition(10, 10);
    ASSERT_NE(root.getPeer(), nullptr);
    // The menu works through messages on this thread, so a plain sleep would hold it up. Messages
    // are handled every 10 ms until the time has passed.
    const auto settle = [](int ms) {
        for (int waited = 0; waited < ms; waited += 10) {
            PumpMessages();
            juce::Thread::sleep(10);
        }
    };
    // The program counts as the active one once the focus event has been handled.
    FocusNativeWindow(root.getPeer()->getNativeHandle());
    // Waits at most about two seconds for the focus event.
    for (int i = 0; i < 200 && !juce::Process::isForegroundProcess(); ++i)
        settle(10);
    ASSERT_TRUE(juce::Process::isForegroundProcess()) << "the window did not get the focus";

    // The menu window and the "second" line in it.
    const auto findLine = [this]() -> LocalPresetPopupItem* {
        // A std::function, because a lambda cannot call itself by name. It goes through the
        // children depth first.
        std::function<LocalPresetPopupItem*(juce::Component*)> find = [&](juce::Component* parent) -> LocalPresetPopupItem* {
            for (juce::Component* child : parent->getChildren()) {
                if (auto* item = dynamic_cast<LocalPresetPopupItem*>(child); item && item->getName() == "second")
                    return item;
                if (auto* inner = find(child))
                    return inner;
            }
            return nullptr;
        };
        // The menu is a desktop window of its own, so every window but the test's root is
        // searched.
        for (int c = 0; c < juce::Desktop::getInstance().getNumComponents(); ++c)
            if (juce::Component* window = juce::Desktop::getInstance().getComponent(c); window != &root)
                if (auto* line = find(window))
                    return line;
        return nullptr;
    };
    browser->mouseDown(MouseAt(*browser, 5, 5));
    // Becomes null when the menu deletes its lines, which inject checks before each event.
    juce::Component::SafePointer<LocalPresetPopupItem> line;
    for (int i = 0; i < 400 && !line; ++i) {
        settle(10);
        line = findLine();
    }
    ASSERT_NE(line.getComponent(), nullptr) << "the popup did not open";
    juce::ComponentPeer* peer = line->getPeer();
    ASSERT_NE(peer, nullptr);
    // 20 pixels from the left edge at half height, well away from the right end where a delete
    // glyph would be, then converted to the coordinates of the menu window.
    const auto at = peer->getComponent().getLocalPoint(line.getComponent(),
        juce::Point<float>(20.0f, line->getHeight() / 2.0f));
    int64_t time = juce::Time::currentTimeMillis();
    // One event through the menu window's peer, while the menu is still open.
    const auto inject = [&](juce::ModifierKeys mods) {
        if (!line || !juce::ComponentPeer::isValidPeer(peer))
            return false;
        // The modifiers are global state that code may ask for outside the event, so they have to
        // agree with the event sent.
        juce::ModifierKeys::currentModifiers = mods;
        // Each event is stamped 20 ms after the one before, so the times keep rising however fast
        // the test runs.
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time += 20);
        return true;
    };
    // No button is down, so this moves the pointer onto the line before the press.
    EXPECT_TRUE(inject({}));
    settle(300); // the menu ignores releases in its first quarter second
    EXPECT_TRUE(inject(juce::ModifierKeys::leftButtonModifier)) << "the menu closed before the click";
    settle(60);
    // The release completes the click and chooses the line.
    EXPECT_TRUE(inject({}));
    // The answer arrives through later messages, so the index is polled for up to three seconds.
    for (int i = 0; i < 300 && browser->GetCurrentIndex() != 1; ++i)
        settle(10);
    // Clears the global button state, or later tests would see the left button held down.
    juce::ModifierKeys::currentModifiers = {};
    EXPECT_EQ(browser->GetCurrentIndex(), 1);
    EXPECT_EQ(browser->text, "second");
    // Closes a menu left open by a failed click before its owner window goes away.
    juce::PopupMenu::dismissAllActiveMenus();
    settle(20);
    root.removeFromDesktop();
    settle(20);
}

} // namespace
} // namespace Norvak::test

#include <X11/Xlib.h>

// Xlib.h defines macros such as None and Bool that would change the code above if it were included
// at the top, so it comes last and the function is only declared there.
void FocusNativeWindow(void* handle)
{
    // Opens a separate connection to the display named by the environment. If that fails the
    // function does nothing, and the caller notices that the focus did not come.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    // On X11 the native handle is the window id carried in a pointer, not an address to read from.
    const Window window = reinterpret_cast<Window>(handle);
    // Only a mapped window can take the focus (anything else is an X error).
    for (int i = 0; i < 100; ++i) {
        XWindowAttributes attributes{};
        // The call returns 0 on failure, and IsViewable also requires every parent window to be
        // mapped.
        if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
            break;
        }
        // Mapping may need the program's own messages to be handled, so they are pumped between
        // tries, for about half a second in all.
        Norvak::test::PumpMessages();
        juce::Thread::sleep(5);
    }
    // Xlib buffers requests; this sends them and waits until the server has handled them before
    // the connection closes.
    XSync(display, False);
    XCloseDisplay(display);
}
