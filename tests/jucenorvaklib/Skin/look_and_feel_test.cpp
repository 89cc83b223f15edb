/*
 * Checks the look-and-feel singleton by painting widgets and comparing the mean colour of chosen
 * regions, and by feeding it XML sections and reading back constants, colours and fonts. Painted
 * images go through PNG before they are compared. Components borrow the look for one snapshot and
 * are detached again, because the fixture kills the look and the image manager around each test.
 * The last tests cover the text helpers and the interface builder, which sets up the same
 * singleton.
 */
#include "Skin/AFont.h"
#include "Skin/ALookAndFeel.h"
#include "Skin/NorvakImageManager.h"
#include "Skin/TextUtils.h"

#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderContext.h"
#include "Exception.h"
#include "SkinFixture.h"
#include "tests/support/JuceGui.h"
#include "tests/support/LogCapture.h"

#include <functional>
#include <string>
#include <vector>

using namespace Norvak::JuceNorvakLib;
using Norvak::test::ColourNear;
using Norvak::test::MeanColour;

namespace {

// Constants, colours and the toggle switch read by one test live in the singletons, so both are
// killed on each side of a test. The kill comes before the base class takes its resources down.
struct LookAndFeel : Norvak::test::SkinResources {
    void SetUp() override
    {
        SkinResources::SetUp();
        ALookAndFeel::Kill();
        NorvakImageManager::Kill();
    }
    void TearDown() override
    {
        ALookAndFeel::Kill();
        NorvakImageManager::Kill();
        SkinResources::TearDown();
    }
    // Reads a "lookandfeel" element; the error text, empty when it was read.
    static std::string Read(const std::string& xml)
    {
        Norvak::test::XmlText text(xml);
        // A new context is used for each call, so no string constants carry over between sections.
        DeclarativeUI::UIBuilderContext context;
        try {
            ALookAndFeel::GetInstance()->InitFromXML(text.Root(), context.stringConstants);
        } catch (const Norvak::CException& e) {
            return e.what();
        }
        return {};
    }
};

// Paints through `paint` into a transparent image of w x h and passes it through
// PNG, as a snapshot file would be.
juce::Image Drawn(int w, int h, const std::function<void(juce::Graphics&)>& paint)
{
    // The image starts fully transparent, so a region that nothing paints stays clear.
    juce::Image image(juce::Image::ARGB, w, h, true);
    {
        // The inner scope ends the graphics context before the image is read, so that all drawing
        // has reached it.
        juce::Graphics g(image);
        paint(g);
    }
    return Norvak::test::ViaPng(image);
}

juce::Image Snapshot(juce::Component& component, int w, int h)
{
    // The look is set before the size, so that the layout done on resizing already uses it. It is
    // taken off afterwards, so that the component no longer refers to a singleton that TearDown()
    // kills.
    component.setLookAndFeel(ALookAndFeel::GetInstance());
    component.setSize(w, h);
    const juce::Image shot = Norvak::test::SnapshotViaPng(component);
    component.setLookAndFeel(nullptr);
    return shot;
}

// A rectangle (x, y, width, height) whose mean colour must match. Means hide single-pixel noise,
// so regions are kept away from edges unless the edge itself is under test.
struct Region {
    juce::Rectangle<int> area;
    juce::Colour colour;
    // 0 asks for an exact match; smoothed or graded areas need more, up to 40 for the small combo
    // box arrow.
    int tolerance;
};

// The image is made by a function, not stored, so each widget is built when its turn comes and its
// failures carry the case name. Regions are in pixels of the image it returns.
struct DrawingCase {
    const char* name;
    std::function<juce::Image()> render;
    std::vector<Region> regions;
};

const juce::Colour kClear(0x00000000);

} // namespace

// Each widget the editor's framework draws lands its named colours where the look
// says, in a PNG snapshot.
TEST_F(LookAndFeel, DrawingCasesPutTheirColoursInPlace)
{
    ALookAndFeel* look = ALookAndFeel::GetInstance();
    const juce::Colour thumb(0xFF5A5A5A);
    const std::vector<DrawingCase> cases = {
        {"text button, mouse away: vertical gradient, black outline",
            [] {
                // The gradient shows as 0x32 near the top and 0x26 near the bottom; the outline on
                // row 0 is black at half alpha.
                juce::TextButton button;
                return Snapshot(button, 80, 30);
            },
            {{{20, 2, 40, 2}, juce::Colour(0xFF323232), 3}, {{20, 26, 40, 1}, juce::Colour(0xFF262626), 4},
                {{30, 0, 20, 1}, juce::Colour(0x80000000), 8}}},
        {"linear bar: the thumb colour up to the value, nothing after",
            [] {
                // The value 0.5 on a 100-pixel bar ends the fill near x = 50, so one region stops
                // at 35 and the other starts at 70.
                juce::Slider slider(juce::Slider::LinearBar, juce::Slider::NoTextBox);
                slider.setRange(0.0, 1.0);
                slider.setValue(0.5, juce::dontSendNotification);
                slider.setColour(juce::Slider::thumbColourId, juce::Colours::red);
                return Snapshot(slider, 100, 20);
            },
            {{{5, 2, 30, 16}, juce::Colours::red, 2}, {{70, 2, 25, 16}, kClear, 2}}},
        {"vertical scroll bar: the thumb 2.4 pixels in, no track",
            [] {
                // The range 0 to 50 of 100 puts the thumb in the upper half of 200 pixels. An
                // indent of 2.4 on each side of 12 leaves 2.4 to 9.6, so columns 4 to 7 are solid
                // and columns 0 and 1 are clear.
                juce::ScrollBar bar(true);
                bar.setRangeLimits(0.0, 100.0);
                bar.setCurrentRange(0.0, 50.0);
                return Snapshot(bar, 12, 200);
            },
            {{{4, 10, 4, 60}, thumb, 2}, {{0, 10, 2, 60}, kClear, 2}, {{0, 150, 12, 40}, kClear, 2}}},
        {"horizontal scroll bar: a thumb as thick as a vertical one's",
            [] {
                // A quarter of the range covers about the first 50 of 200 pixels. Rows 4 to 7 are
                // solid and rows 0 and 1 clear, the same figures as across the vertical bar.
                juce::ScrollBar bar(false);
                bar.setRangeLimits(0.0, 100.0);
                bar.setCurrentRange(0.0, 25.0);
                return Snapshot(bar, 200, 12);
            },
            {{{10, 4, 30, 4}, thumb, 2}, {{10, 0, 30, 2}, kClear, 2}, {{120, 0, 70, 12}, kClear, 2}}},
        {"text editor: shadow bevel on the top edge, black inside",
            [] {
                juce::TextEditor editor;
                return Snapshot(editor, 100, 24);
            },
            {{{10, 0, 80, 1}, juce::Colour(0xFF555555), 3}, {{20, 8, 60, 8}, juce::Colours::black, 2}}},
        {"disabled text editor: no outline",
            [] {
                juce::TextEditor editor;
                // The same row that carries the bevel in the case above has to be black here.
                editor.setEnabled(false);
                return Snapshot(editor, 100, 24);
            },
            {{{10, 0, 80, 1}, juce::Colours::black, 2}}},
        {"alert box: title tab filled with the top of the gradient, clear beside it",
            [] {
                juce::AlertWindow alert("Tab", "A message", juce::MessageBoxIconType::NoIcon);
                alert.addButton("OK", 1);
                alert.setLookAndFeel(ALookAndFeel::GetInstance());
                alert.setSize(300, 160);
                // The first paint makes the window see-through (and fits it to its
                // text); the second shows it.
                Norvak::test::SnapshotViaPng(alert);
                const juce::Image shot = Norvak::test::SnapshotViaPng(alert);
                // The alert box is a local that was given the look directly, so it has to be
                // detached by hand, as Snapshot() does for the others.
                alert.setLookAndFeel(nullptr);
                return shot;
            },
            {{{12, 4, 6, 6}, juce::Colour(0xFF1D364B), 6}, {{285, 3, 8, 8}, kClear, 2},
                {{8, 128, 20, 4}, juce::Colour(0xFF182633), 6}}},
        {"popup menu: background, highlighted item, separator line",
            [look] {
                // The background goes first because the items are painted over it: the highlighted
                // one on rows 0 to 23 and the separator on rows 24 to 35, with its line at 29.
                // Rows from 44 on show the bare background.
                return Drawn(200, 60, [look](juce::Graphics& g) {
                    look->drawPopupMenuBackground(g, 200, 60);
                    look->drawPopupMenuItem(g, {0, 0, 200, 24}, false, true, true, false, false, "", "", nullptr,
                        nullptr);
                    look->drawPopupMenuItem(g, {0, 24, 200, 12}, true, true, false, false, false, "", "", nullptr,
                        nullptr);
                });
            },
            {{{10, 4, 180, 16}, juce::Colour(0xFFD3D3D3), 2}, {{10, 44, 180, 12}, juce::Colour(0xFF2A2F39), 2},
                {{10, 29, 180, 1}, juce::Colour(0xFFD3D3D3), 2}}},
        {"combo box: padded background, down arrow near the left edge",
            [] {
                juce::ComboBox box;
                // Red sets the arrow apart from the near-black background; the wide tolerance is
                // for its slanted edges, which mix with that background.
                box.setColour(juce::ComboBox::arrowColourId, juce::Colours::red);
                return Snapshot(box, 120, 40);
            },
            {{{60, 10, 40, 20}, juce::Colour(0xFF050505), 2}, {{0, 0, 120, 1}, kClear, 2},
                {{18, 27, 4, 2}, juce::Colours::red, 40}, {{14, 12, 12, 4}, juce::Colour(0xFF050505), 2}}},
        {"corner resizer: grey diagonals in the corner only",
            [look] {
                // This case just shows that the upper left quarter stays empty; the diagonals have
                // their own test below.
                return Drawn(20, 20, [look](juce::Graphics& g) { look->drawCornerResizer(g, 20, 20, false, false); });
            },
            {{{0, 0, 10, 10}, kClear, 0}}},
    };
    for (const DrawingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const juce::Image shot = c.render();
        // An invalid image has no pixels to average, so the test stops here instead of going
        // through the regions.
        ASSERT_TRUE(shot.isValid());
        for (const Region& region : c.regions)
            EXPECT_TRUE(ColourNear(MeanColour(shot, region.area), region.colour, region.tolerance))
                << region.area.toString();
    }
}

// The corner resizer: six diagonals near the bottom-right corner, dark and light grey
// in turn. The diagonal k runs from (w - k, h - 2) to (w - 2, h - k), so on the row
// y = 17 of a 20 x 20 corner it covers the pixel x = 20 - k.
TEST_F(LookAndFeel, CornerResizerDrawsSixDiagonalsInTwoGreys)
{
    ALookAndFeel* look = ALookAndFeel::GetInstance();
    const juce::Image shot =
        Drawn(20, 20, [look](juce::Graphics& g) { look->drawCornerResizer(g, 20, 20, false, false); });
    // Neighbouring diagonals overlap by their smoothing: dark (0x55) and light (0xD3)
    // are told apart by a threshold.
    for (const int k : {4, 5, 8, 9, 12, 13}) {
        // For example k = 4 reads x = 16 and must be dark, while k = 5 reads x = 15 and must be
        // light; the longest, k = 13, reads x = 7.
        const juce::Colour pixel = shot.getPixelAt(20 - k, 17);
        EXPECT_GT(pixel.getAlpha(), 100) << k;
        if (k % 2 == 0)
            EXPECT_LT(pixel.getRed(), 0x90) << k;
        else
            EXPECT_GT(pixel.getRed(), 0xB0) << k;
        // Nearly equal channels make the pixel a grey, whatever its brightness.
        EXPECT_NEAR(pixel.getGreen(), pixel.getRed(), 4) << k;
        EXPECT_NEAR(pixel.getBlue(), pixel.getRed(), 4) << k;
    }
    // Nothing beyond the longest diagonal.
    EXPECT_EQ(shot.getPixelAt(3, 17).getAlpha(), 0);
    // The diagonals are symmetric about the corner's own diagonal, so this point mirrors (3, 17),
    // where x = 3 would belong to k = 17.
    EXPECT_EQ(shot.getPixelAt(17, 3).getAlpha(), 0);
}

// The close button of a window shows the predefined cross images.
TEST_F(LookAndFeel, CloseButtonShowsTheCrossImages)
{
    NorvakImageManager* images = NorvakImageManager::Instance();
    const juce::Image* inactive = images->GetImage(2);
    const juce::Image* hover = images->GetImage(1);
    ASSERT_NE(inactive, nullptr);
    ASSERT_NE(hover, nullptr);
    // The factory method hands over ownership of a raw pointer, so the test has to delete the
    // button.
    std::unique_ptr<juce::Button> button(
        ALookAndFeel::GetInstance()->createDocumentWindowButton(juce::DocumentWindow::closeButton));
    auto* images_button = dynamic_cast<juce::ImageButton*>(button.get());
    ASSERT_NE(images_button, nullptr);
    EXPECT_EQ(button->getName(), "Close");
    // The button takes the image's own size, so nothing is scaled and the two mean colours can be
    // compared directly.
    button->setSize(inactive->getWidth(), inactive->getHeight());
    const juce::Image shot = Norvak::test::SnapshotViaPng(*button);
    const juce::Rectangle<int> all = shot.getBounds();
    // With the mouse away the button has to show image 2, the inactive state.
    EXPECT_TRUE(ColourNear(MeanColour(shot, all), MeanColour(*inactive, inactive->getBounds()), 3));
    EXPECT_FALSE(ColourNear(MeanColour(*hover, hover->getBounds()), MeanColour(*inactive, inactive->getBounds()), 3))
        << "the two states look alike; the test would not tell them apart";
    // Other buttons stay the framework's.
    std::unique_ptr<juce::Button> minimise(
        ALookAndFeel::GetInstance()->createDocumentWindowButton(juce::DocumentWindow::minimiseButton));
    // The factory overrides the close button alone among the two asked for here.
    EXPECT_EQ(dynamic_cast<juce::ImageButton*>(minimise.get()), nullptr);
}

TEST_F(LookAndFeel, ReadsItsSectionAndRefusesWhatItDoesNotKnow)
{
    ALookAndFeel* look = ALookAndFeel::GetInstance();
    // An empty section is valid and leaves the defaults, which the next lines pin down.
    EXPECT_EQ(Read("<lookandfeel/>"), "");
    EXPECT_FLOAT_EQ(look->GetConstant("combo-roundedcorner"), 5.0f);
    EXPECT_FLOAT_EQ(look->GetConstant("scrollbar-thumbindent"), 2.0f);
    EXPECT_FLOAT_EQ(look->getPopupMenuFont().getHeight(), 22.0f);
    EXPECT_TRUE(look->UsesFrameworkToggles());

    EXPECT_EQ(Read(R"(<lookandfeel><constants name="combo-roundedcorner" value="8"/>
        <constants name="popupmenu-item-height" value="18.5"/>
        <colour name="popupmenu-bg" value="0xFF102030"/></lookandfeel>)"),
        "");
    EXPECT_FLOAT_EQ(look->GetConstant("combo-roundedcorner"), 8.0f);
    // The popup font takes its height from the constant popupmenu-item-height, so 18.5 replaces
    // the default 22.
    EXPECT_FLOAT_EQ(look->getPopupMenuFont().getHeight(), 18.5f);
    // Colour identifiers are written again from the redefined colours.
    EXPECT_EQ(look->findColour(juce::PopupMenu::backgroundColourId), juce::Colour(0xFF102030));

    // Each section breaks one rule: an unknown constant, an unknown element (the spelling "color"
    // is not "colour"), a missing value, an unknown colour and a skin without a name. Messages are
    // searched for as substrings, so text around them doesn't matter.
    const struct {
        const char* xml;
        const char* error;
    } refused[] = {
        {R"(<lookandfeel><constants name="other-constant" value="1"/></lookandfeel>)",
            "Attribute other-constant not initialized on lookandfeel CTOR"},
        {R"(<lookandfeel><color name="popupmenu-bg" value="0xFF000000"/></lookandfeel>)",
            "[XML] Invalid Node in LookAndFeel: color"},
        {R"(<lookandfeel><colour name="popupmenu-bg"/></lookandfeel>)", "Attribute (value) required not defined"},
        {R"(<lookandfeel><colour name="no-such-colour" value="white"/></lookandfeel>)",
            "Colour no-such-colour not defined."},
        {R"(<lookandfeel><skin/></lookandfeel>)", "Attribute (name) required not defined"},
    };
    for (const auto& c : refused)
        EXPECT_NE(Read(c.xml).find(c.error), std::string::npos) << c.xml;
    // A child after the refused one is not read.
    EXPECT_NE(Read(R"(<lookandfeel><bad/><constants name="combo-roundedcorner" value="3"/></lookandfeel>)"), "");
    // Still the 8 from the accepted section: reading stopped at the bad element, and the refused
    // sections did not reset earlier values.
    EXPECT_FLOAT_EQ(look->GetConstant("combo-roundedcorner"), 8.0f);
}

// With its own toggle drawing, a 30-pixel toggle gets a 20-pixel tick box and its
// text starts at 28.
TEST_F(LookAndFeel, OwnToggleDrawingAfterTheSwitch)
{
    // The drawing checked below depends on this switch, so the test ends here if the section is
    // refused.
    ASSERT_EQ(Read("<lookandfeel><user_togglebutton/></lookandfeel>"), "");
    juce::ToggleButton toggle("Toggle text");
    toggle.setToggleState(true, juce::dontSendNotification);
    const juce::Image shot = Snapshot(toggle, 160, 30);
    EXPECT_TRUE(ColourNear(MeanColour(shot, {1, 2, 2, 2}), juce::Colour(0xFF2A2A2A), 3));
    // Below the 20-pixel box and left of the text nothing may be painted, which also shows that
    // the box sits at the top and is not centred in the 30 pixels.
    EXPECT_TRUE(ColourNear(MeanColour(shot, {0, 22, 28, 8}), kClear, 0));
    // The tick is drawn in the product's blue.
    bool blue = false;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            blue = blue || ColourNear(shot.getPixelAt(x, y), juce::Colour(0xFF008FF7), 20);
    // One pixel close to the blue is enough, because smoothing blends much of a thin tick with the
    // box behind it.
    EXPECT_TRUE(blue);
    int firstInk = -1;
    // Scans columns from the right edge of the box and stops at the first one with a clearly
    // visible pixel. The break leaves just the inner loop; the outer one ends because firstInk is
    // no longer negative.
    for (int x = 20; x < 160 && firstInk < 0; ++x)
        for (int y = 0; y < 30; ++y)
            if (shot.getPixelAt(x, y).getAlpha() > 64) {
                firstInk = x;
                break;
            }
    EXPECT_GE(firstInk, 28);
    // A glyph may start a little to the right of its origin, hence the three pixels of slack.
    EXPECT_LE(firstInk, 31);
}

TEST_F(LookAndFeel, FrameworkTooltipsDrawNothingAndSayItOnce)
{
    Norvak::test::LogCapture log({"gui"});
    const juce::Image shot = Drawn(60, 20,
        [](juce::Graphics& g) { ALookAndFeel::GetInstance()->drawTooltip(g, "tip", 60, 20); });
    EXPECT_TRUE(ColourNear(MeanColour(shot, shot.getBounds()), kClear, 0));
    int lines = 0;
    for (const auto& line : log.Lines())
        lines += line.find("A reactiver si c'est necessaire") != std::string::npos;
    // One call to drawTooltip() gives exactly one line; each match adds 1 through the bool in the
    // loop above.
    EXPECT_EQ(lines, 1);
}

// The look-and-feel leaves the desktop before it goes: components on screen are
// told and fall back to the framework's look.
TEST_F(LookAndFeel, LeavesTheDesktopBeforeItIsDeleted)
{
    if (!Norvak::test::HasDisplay())
        GTEST_SKIP() << "no display";
    // Counts the notifications a component on the desktop gets when its look changes.
    struct Counting : juce::Component {
        void lookAndFeelChanged() override { ++changes; }
        int changes = 0;
    } window;
    window.setSize(40, 30);
    window.addToDesktop(0);
    ALookAndFeel* look = ALookAndFeel::GetInstance();
    look->InstallAsDefault();
    EXPECT_TRUE(look->IsInstalled());
    EXPECT_EQ(&juce::Desktop::getInstance().getDefaultLookAndFeel(), look);
    // Installing the look may already have notified the window, so the count is taken afterwards.
    const int before = window.changes;
    // From here on `look` points to a deleted object and must not be used.
    ALookAndFeel::Kill();
    EXPECT_EQ(window.changes, before + 1);
    // The window has no look of its own and asks the desktop for the default, which must no longer
    // be the deleted one.
    EXPECT_EQ(dynamic_cast<ALookAndFeel*>(&window.getLookAndFeel()), nullptr);
    window.removeFromDesktop();
}

TEST(TextUtilities, WholeNumbersAndExtensions)
{
    // One optional sign and then at least one digit, with nothing before or after. The
    // twenty-digit row shows that the form is checked and not the range, so a true result does not
    // promise that the number fits an int.
    const struct {
        const char* text;
        bool whole;
    } numbers[] = {{"12", true}, {"-7", true}, {"+42", true}, {"0", true}, {"-", false}, {"+", false}, {"", false},
        {"12a", false}, {"1.5", false}, {" 3", false}, {"+-3", false}, {"99999999999999999999", true}};
    for (const auto& c : numbers)
        EXPECT_EQ(IsInteger(c.text), c.whole) << '"' << c.text << '"';

    // The extension starts at the last dot after the last slash of either kind and keeps its case:
    // "file.tar.gz" gives ".gz", and a dot in a folder name gives nothing.
    const struct {
        const char* path;
        const char* extension;
    } paths[] = {{"images/knob.svg", ".svg"}, {"a.b\\file", ""}, {"a.b\\file.tar.gz", ".gz"}, {"noext", ""},
        {"IMAGE.PNG", ".PNG"}, {"folder.d/file", ""}};
    for (const auto& c : paths)
        EXPECT_EQ(GetFileExtension(c.path), c.extension) << c.path;
}

// The main editor's builder sets the look up from its section; a slot editor's
// builder leaves it alone. Popup menus take the look's font.
TEST_F(LookAndFeel, BuilderSetsTheLookUpForTheMainEditorOnly)
{
    const std::string path = WriteScratch("look_gui.xml", R"(<rootnode><lookandfeel>
        <constants name="combo-txt-padding" value="4"/></lookandfeel>
        <components x="0" y="0" w="100" h="50"/></rootnode>)");
    ALookAndFeel* look = ALookAndFeel::GetInstance();
    {
        // The slot editor goes first, while the constant still has its default; after the main
        // editor has set it to 4, a look left alone could not be told from one set again. The
        // builder is declared after its root component, so it is destroyed before it.
        DeclarativeUI::SmartComponent root("Root");
        DeclarativeUI::UIBuilder slot(&root, 1);
        ASSERT_TRUE(slot.BuildUI(path, "", false));
        // 2 is the default, although the file read by this builder says 4.
        EXPECT_FLOAT_EQ(look->GetConstant("combo-txt-padding"), 2.0f);
    }
    DeclarativeUI::SmartComponent root("Root");
    // The second argument decides the role: 0 is the main editor, while the 1 above stands for a
    // slot.
    DeclarativeUI::UIBuilder main(&root, 0);
    ASSERT_TRUE(main.BuildUI(path, "", false));
    EXPECT_FLOAT_EQ(look->GetConstant("combo-txt-padding"), 4.0f);
    // 30 differs from the look's default height of 22, so the last check fails unless the font
    // really reaches the look.
    const juce::Font font = main.CreatePopupMenuFont().withHeight(30.0f);
    main.SetPopupMenuFont(font);
    EXPECT_FLOAT_EQ(look->getPopupMenuFont().getHeight(), 30.0f);
}
