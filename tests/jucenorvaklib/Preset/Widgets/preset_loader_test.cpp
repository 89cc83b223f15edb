// The preset loader built from GUI XML: its signals on press, choice, dismissal and
// hover, the modified marker, the disabled look, and its drawing at two scales.
#include "Preset/Widgets/PresetLoaderComponent.h"

#include "tests/jucenorvaklib/PresetBrowser/PresetBrowserFixture.h"
#include "tests/jucenorvaklib/actions/ActionsFixture.h"

#include <map>

namespace Norvak::test {
namespace {

using Norvak::JuceNorvakLib::IPresetManager;
using Norvak::JuceNorvakLib::PresetDataId;
using Norvak::JuceNorvakLib::PresetLoaderComponent;
using Norvak::JuceNorvakLib::PresetPopupMenu;

class LoaderManager : public IPresetManager {};

// The pack is fixed, so two calls with the same arguments give equal ids. Mode 0 is the default,
// and the hover test passes mode 1 to get a multi.
PresetDataId Named(const std::string& name, int mode = 0, int instrument = 28)
{
    PresetDataId id;
    id.name = name;
    id.pack = "Pack";
    id.mode = mode;
    id.instrumentId = instrument;
    return id;
}

// The columns of an image that hold ink darker than `level`: first and last.
std::pair<int, int> InkColumns(const juce::Image& image, int level = 128)
{
    // Both stay -1 when no pixel is dark enough, so a caller has to check first >= 0 before
    // relying on the range.
    int first = -1, last = -1;
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt(x, y).getBrightness() * 255.0f < static_cast<float>(level)) {
                // The first inked column is kept once while last moves on with each later one, so
                // ink in columns 4, 5 and 9 gives {4, 9}. The break ends only the walk down this
                // column.
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return {first, last};
}

// Starts from white, so an empty image gives 255. The cast truncates: a brightness of 0.25 gives
// 63.
int Darkest(const juce::Image& image)
{
    float darkest = 1.0f;
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            darkest = std::min(darkest, image.getPixelAt(x, y).getBrightness());
    return static_cast<int>(darkest * 255.0f);
}

struct PresetLoaderTest : ActionsTest {
    void SetUp() override
    {
        ActionsTest::SetUp();
        manager.SetPresetBrowserController(tree.Indexed());
        presetManager = &manager;
    }
    // The widgets go before the preset manager they listen to.
    void TearDown() override
    {
        builder.reset();
        root.ClearChildren();
        ActionsTest::TearDown();
    }
    // Returns the error text of Build, empty on success. The four signals go to the same probe, so
    // Take() lists them in the order they were sent. The attributes are pasted into the tag as
    // they are.
    std::string BuildLoader(const std::string& attributes = {})
    {
        const std::string result = Build(
            "<presetloader title='W' x='0' y='0' w='160' h='24' bg-color='0xFFFFFFFF' " + attributes + "/>" +
                Probes({"P"}),
            "<connect title='c1' src='W' signal='PresetLoader_OpenPopup' dest='P' slot='Str'/>"
            "<connect title='c2' src='W' signal='ComponentChanged' dest='P' slot='Str'/>"
            "<connect title='c3' src='W' signal='MouseDown' dest='P' slot='Str'/>"
            "<connect title='c4' src='W' signal='CurrentPresetNameHovered' dest='P' slot='Str'/>");
        // Becomes null when the build fails, so no pointer to a widget of an earlier build is left
        // behind.
        loader = dynamic_cast<PresetLoaderComponent*>(builder ? builder->GetComponent("W") : nullptr);
        if (loader)
            loader->GetMenu().SetMenuRunner(
                [this](juce::PopupMenu& menu, const juce::PopupMenu::Options&, std::function<void(int)> done) {
                    ++menus;
                    shownItems = menu.getNumItems();
                    done(answer);
                });
        // Drops whatever was signalled during the build, so each test sees only the signals it
        // causes itself.
        Take();
        return result;
    }

    PresetTree tree{12};
    LoaderManager manager;
    PresetLoaderComponent* loader = nullptr;
    // The item id the menu runner reports: 0 means dismissed, and ids count from 1.
    int answer = 0;
    int menus = 0;
    int shownItems = 0;
};

TEST_F(PresetLoaderTest, AttributesReachTheMenu)
{
    struct Case {
        const char* attributes;
        int mode;
        bool children;
        bool showName;
    };
    // The match is case-sensitive: 'Multi' is not 'multi' and ends up at 2, the same mode as with
    // no attribute.
    for (const Case& c : {Case{"", 2, true, true}, Case{"mode='single'", 0, true, true}, Case{"mode='multi'", 1, true, true},
             Case{"mode='Multi'", 2, true, true}, Case{"display-multi-child='0' display-preset-name='0'", 2, false, false}}) {
        ASSERT_EQ(BuildLoader(c.attributes), "") << c.attributes;
        EXPECT_EQ(loader->GetMenu().GetMode(), c.mode) << c.attributes;
        EXPECT_EQ(loader->GetMenu().displayMultiChild, c.children) << c.attributes;
        EXPECT_EQ(loader->displayPresetName, c.showName) << c.attributes;
    }
}

TEST_F(PresetLoaderTest, PressChooseDismissAndHover)
{
    ASSERT_EQ(BuildLoader(), "");
    // A choice: the press signals, the menu, then "ComponentChanged" once.
    answer = 3;
    loader->mouseDown(MouseAt(*loader, 5, 5));
    EXPECT_EQ(menus, 1);
    EXPECT_GT(shownItems, 0);
    // Item ids start at 1 and entries at 0, so answer 3 is entry 2.
    const PresetDataId chosen = loader->GetMenu().GetEntries()[2].id;
    // Two signals come from the press and the third is the change. They all carry the title W, so
    // this checks their number and not which came first.
    EXPECT_EQ(Take(), (std::vector<std::string>{"P.Str(W)", "P.Str(W)", "P.Str(W)"}));
    EXPECT_EQ(loader->GetSelectedPreset().id, chosen);
    EXPECT_EQ(loader->text, chosen.name);

    // Dismissed: only the press signals; selection and label stay.
    answer = 0;
    loader->mouseDown(MouseAt(*loader, 5, 5));
    EXPECT_EQ(Take(), (std::vector<std::string>{"P.Str(W)", "P.Str(W)"}));
    EXPECT_EQ(loader->text, chosen.name);

    // Hover: the name, with the part's name for a multi; leaving sends "".
    loader->SetDisplayedPreset(Named("Duo", 1, 13), false);
    // Parts count from 0 here, so part 2 is shown as "Voice 3".
    loader->GetMenu().SetSelectedPart(2);
    loader->mouseEnter(MouseAt(*loader, 5, 5));
    loader->mouseExit(MouseAt(*loader, 500, 5));
    // Part 2 is still selected in the menu, yet a preset of mode 0 is announced by its name alone.
    loader->SetDisplayedPreset(Named("Grand"), false);
    loader->mouseEnter(MouseAt(*loader, 5, 5));
    EXPECT_EQ(Take(), (std::vector<std::string>{"P.Str(Duo Voice 3)", "P.Str()", "P.Str(Grand)"}));

    // Disabled (here through its parent): nothing at all.
    root.setEnabled(false);
    loader->mouseDown(MouseAt(*loader, 5, 5));
    EXPECT_TRUE(Take().empty());
    // The two earlier presses opened the menu once each; the disabled one must not add a third.
    EXPECT_EQ(menus, 2);
    root.setEnabled(true);
}

TEST_F(PresetLoaderTest, DisplayedPresetAndModifiedMarker)
{
    ASSERT_EQ(BuildLoader(), "");
    loader->SetDisplayedPreset(Named("Grand"), false);
    EXPECT_TRUE(Take().empty()) << "no ComponentChanged without notify";
    manager.SetModifiedOnSlot(0);
    loader->RefreshModifiedMarker();
    EXPECT_EQ(loader->text, "Grand*");
    // A second refresh must not append another star.
    loader->RefreshModifiedMarker();
    EXPECT_EQ(loader->text, "Grand*");
    // Displaying a preset writes the bare name again, which removes the star.
    loader->SetDisplayedPreset(Named("Grand"), true);
    EXPECT_EQ(loader->text, "Grand");
    EXPECT_EQ(Take(), (std::vector<std::string>{"P.Str(W)"}));
    loader->ClearDisplayedPreset();
    EXPECT_EQ(loader->text, "");
    EXPECT_EQ(loader->GetSelectedPreset().id.name, "");
    loader->SetDisplayedPreset(Named("Upright"), false);
    loader->ClearDisplayedPreset();
    // Only the menu's selection is set and the label is still empty, so the refresh has to build
    // "Upright*" from the selection and not from the old text.
    loader->GetMenu().SetSelectedPreset(Named("Upright"));
    loader->RefreshModifiedMarker();
    EXPECT_EQ(loader->text, "Upright*");

    // Without preset names on the label, the selection still changes and is announced.
    ASSERT_EQ(BuildLoader("display-preset-name='0' text='Fixed'"), "");
    loader->SetDisplayedPreset(Named("Grand"), true);
    EXPECT_EQ(loader->text, "Fixed");
    EXPECT_EQ(loader->GetSelectedPreset().id.name, "Grand");
    EXPECT_EQ(Take(), (std::vector<std::string>{"P.Str(W)"}));
}

TEST_F(PresetLoaderTest, LabelMarkerAndDisabledTextInPixels)
{
    ASSERT_EQ(BuildLoader(), "");
    for (const float scale : {1.0f, 2.0f}) {
        // Also puts the label back to the bare name for the second pass, which would otherwise
        // start with the star of the first.
        loader->SetDisplayedPreset(Named("Grand"), false);
        const juce::Image plain = SnapshotViaPng(*loader, scale);
        manager.SetModifiedOnSlot(0);
        loader->RefreshModifiedMarker();
        const juce::Image marked = SnapshotViaPng(*loader, scale);
        const auto [plainFirst, plainLast] = InkColumns(plain);
        const auto [markedFirst, markedLast] = InkColumns(marked);
        ASSERT_GE(plainFirst, 0);
        // The margin grows with the scale, 2 pixels at 1 and 4 at 2, so a small shift in the
        // smoothing of the last letter does not pass for a marker.
        EXPECT_GT(markedLast, plainLast + static_cast<int>(2 * scale)) << "the marker adds ink on the right";
        EXPECT_LT(Darkest(marked), 60);

        loader->setEnabled(false);
        const juce::Image greyed = SnapshotViaPng(*loader, scale);
        // Enabled text must be below 60 and disabled text above 70, so the two ranges cannot
        // overlap.
        EXPECT_GT(Darkest(greyed), 70) << "disabled text is grey";
        // The limit is raised from 128 to 200 because grey text may be too light for the default.
        EXPECT_GE(InkColumns(greyed, 200).first, 0) << "but still drawn";
        loader->setEnabled(true);
        // Checks that the grey look is undone, on a loader that the next scale uses again.
        EXPECT_LT(Darkest(SnapshotViaPng(*loader, scale)), 60);
    }
}

} // namespace
} // namespace Norvak::test
