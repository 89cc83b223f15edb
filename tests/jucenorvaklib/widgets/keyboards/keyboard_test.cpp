#include "widgets/keyboards/Keyboard.h"
#include "widgets/keyboards/SoftKeyboard.h"

#include "Skin/NorvakImageManager.h"

#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace Norvak::JuceNorvakLib;
using Norvak::test::MouseAt;
using Calls = std::vector<std::string>;

namespace {

// Key folders written by the test: plain rectangles named as the keyboard reads them.
struct KeyFolders : Norvak::test::ScratchImages<Norvak::test::WidgetKit> {
    void Picture(const std::string& relative, int w, int h, juce::Colour colour = juce::Colours::white)
    {
        juce::Image image(juce::Image::ARGB, w, h, true);
        image.clear(image.getBounds(), colour);
        WriteScratchPng(relative, image);
    }
    void Folder(const std::string& folder, const std::vector<std::string>& files)
    {
        WriteScratch(folder + "/info.txt", "keys\n");
        for (const auto& f : files)
            if (f.size() > 4 && f.compare(f.size() - 4, 4, ".png") == 0)
                Picture(folder + "/" + f, 30, 100);
            else
                WriteScratch(folder + "/" + f, "x");
    }
    std::string Element(const std::string& folder, int first, int count, const std::string& extra = {})
    {
        return "<keyboard title='W' param='100' x='0' y='0' w='200' h='100' img-path='" + folder + "' midi-first='" + std::to_string(first) + "' nb-keys='" + std::to_string(count) + "' " + extra + "/>";
    }
};

// The 88-key keyboard drawn by the project's key generator (A0 to C8, white keys
// 14 x 80 pixels at 1x), bound from parameter 200 on.
struct Keyboards : Norvak::test::WidgetKit {
    static constexpr int kFirstParam = 200;
    Keyboard* Board(const std::string& extra = {})
    {
        auto* k = dynamic_cast<Keyboard*>(Build("<keyboard title='W' param='200' x='0' y='0' w='728' h='80' img-path='bitmap/keys/1x/keyboard' midi-first='21' nb-keys='88' " + extra + "/>", 728, 80));
        EXPECT_NE(k, nullptr) << error;
        parameters.model.calls.clear();
        return k;
    }
    static std::string Set(int note, int velocity)
    {
        char text[64];
        std::snprintf(text, sizeof text, "SetValueNormalized %d %.3f", kFirstParam + note - 21, velocity / 127.0f);
        return text;
    }
    static Calls Write(int note, int velocity)
    {
        const std::string id = std::to_string(kFirstParam + note - 21);
        return {"BeginEdit " + id, Set(note, velocity), "EndEdit " + id};
    }
};

Calls operator+(Calls a, const Calls& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST_F(KeyFolders, ScanPlacesTheKeysByTheirNames)
{
    Folder("one", {"key_up_60_bounds_10_40.png", "key_down_60_bounds_8_42.png", "key_up_61_bounds_40_60.png"});
    auto* k = dynamic_cast<Keyboard*>(Build(Element("one", 60, 1)));
    ASSERT_NE(k, nullptr) << error;
    ASSERT_EQ(k->Keys().size(), 1u); // note 61 lies outside the keyboard and is ignored
    const Keyboard::KeyInfos& key = k->Keys().at(60);
    EXPECT_EQ(k->OffsetX(), 8);
    EXPECT_EQ(key.upX, 2);
    EXPECT_EQ(key.downX, 0);
    ASSERT_NE(key.key, nullptr);
    EXPECT_EQ(key.key->getX(), 2);
    EXPECT_EQ(key.key->GetTitle(), "W_60");

    Folder("half", {"key_up_60_bounds_25.png", "key_down_60_bounds_25.png"}); // five tokens are enough
    k = dynamic_cast<Keyboard*>(Build(Element("half", 60, 1, "scale-keys-pos-x='0.5'")));
    ASSERT_NE(k, nullptr) << error;
    EXPECT_EQ(k->OffsetX(), 12);
}

TEST_F(KeyFolders, CreationRefusals)
{
    const std::string badName = "Keyboard bitmap name not well formed : key_up_MIDI_bounds_POSXSTART_POSXEND ";
    const struct {
        std::vector<std::string> files;
        int count;
        std::string error;
    } cases[] = {
        {{"key_up_60_10.png", "key_down_60_bounds_8_42.png"}, 1, badName},
        {{"key_left_60_bounds_10_20.png"}, 1, badName},
        {{"key_up_60_bounds_10_40.png", "key_down_60_bounds_8_42.png", "Thumbs.db"}, 1, badName},
        {{"key_up_60_bounds_10_40.png", "key_down_60_bounds_8_42.png"}, 2, "Nb keys in xml (2) is different of nb resources files (1)"},
        // A keyboard without keys would have nothing to place or play.
        {{}, 0, "Keyboard W has no keys"},
        {{"key_up_60_bounds_10_40.png"}, 1, "Can't find image  for keyboard W"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string folder = "bad" + std::to_string(n++);
        Folder(folder, c.files);
        EXPECT_TRUE(FailsWith(Element(folder, 60, c.count), c.error)) << folder;
    }
    EXPECT_TRUE(FailsWith("<keyboard title='W' param='100' x='0' y='0' w='9' h='9' midi-first='60' nb-keys='1'/>",
        "Attribute (img-path) required not defined"));
    Folder("good", {"key_up_60_bounds_10_40.png", "key_down_60_bounds_8_42.png"});
    parameters.model.items[100] = 2;
    EXPECT_TRUE(FailsWith(Element("good", 60, 1), "Do not use a discrete parameter for Keyboard keys"));
}

TEST_F(Keyboards, ClickDepthGivesTheVelocityAndReleaseWritesZero)
{
    Keyboard* k = Board();
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->Keys().size(), 88u);
    KeyboardKey* c4 = k->Key(60);
    ASSERT_NE(c4, nullptr);
    EXPECT_EQ(c4->getX(), 322); // 23 white keys of 14 pixels before it
    const struct {
        float y;
        int velocity;
    } clicks[] = {{0, 1}, {40, 63}, {79, 125}};
    for (const auto& c : clicks) {
        parameters.model.calls.clear();
        c4->mouseDown(MouseAt(*c4, 3, c.y));
        EXPECT_EQ(k->CurrentKey(), 60);
        c4->mouseUp(MouseAt(*c4, 3, c.y));
        EXPECT_EQ(parameters.model.calls, Write(60, c.velocity) + Write(60, 0)) << c.y;
        EXPECT_EQ(k->CurrentKey(), -1);
    }
    // A release with nothing held writes nothing and is reported.
    parameters.model.calls.clear();
    Norvak::test::LogCapture log({"midi"});
    c4->mouseUp(MouseAt(*c4, 3, 3));
    EXPECT_EQ(parameters.model.calls, Calls{});
    EXPECT_TRUE(log.Contains("Midi Note sent not enabled on Keyboard"));
}

// Through the window: the framework's hit test picks the key under the pointer
// (black keys over the notches of the white ones), and a drag releases the old
// note before the new one sounds.
// The stored keyboards whose position scale is no finite number are refused before
// a key's place is cut to pixels; so is a key whose scaled place no pixel holds.
TEST_F(KeyFolders, PositionScaleThatIsNoFiniteNumberIsRefused)
{
    EXPECT_TRUE(StoredFailsWith("gui-keyboard-scale-past-float.xml", "Unknown character in expression 1e39"));
    EXPECT_TRUE(StoredFailsWith("gui-keyboard-scale-nan.xml", "Unknown character in expression nan"));
    Folder("far", {"key_up_60_bounds_2000000000_2000000001.png", "key_down_60_bounds_0_1.png"});
    EXPECT_TRUE(FailsWith(Element("far", 60, 1, "scale-keys-pos-x='2'"), "Keyboard key position out of range once scaled"));
    // Within a pixel's range it builds.
    EXPECT_NE(Build(Element("far", 60, 1, "scale-keys-pos-x='0.1'")), nullptr) << error;
}

TEST_F(Keyboards, DragAcrossKeysReleasesFirst)
{
    if (!Norvak::test::HasDisplay())
        GTEST_SKIP() << "no display";
    Keyboard* k = Board();
    ASSERT_NE(k, nullptr);
    ASSERT_NE(Show(), nullptr);
    Inject(325, 70, {});
    Inject(325, 70, kLeft); // C4, low on the key
    Inject(328, 72, kLeft); // still C4
    Inject(345, 70, kLeft); // D4
    Inject(334, 20, kLeft); // C sharp 4, a black key over the notches
    Inject(334, 20, {});
    EXPECT_EQ(parameters.model.calls,
        Write(60, 111) + Write(60, 0) + Write(62, 111) + Write(62, 0) + Write(61, 31) + Write(61, 0));
}

TEST_F(Keyboards, KeysFollowTheirParameters)
{
    Keyboard* k = Board();
    ASSERT_NE(k, nullptr);
    const auto shade = [&](const juce::Image& shot, int x, int y) { return shot.getPixelAt(x, y).getBrightness(); };
    const juce::Image up = Snapshot(*k, 1.0f, "keyboard-88-up");
    // Set from elsewhere (the host, the processor): C4 and C sharp 4 go down.
    parameters.model.Change(kFirstParam + 60 - 21, 0.4f);
    parameters.model.Change(kFirstParam + 61 - 21, 1.0f);
    EXPECT_TRUE(k->Key(60)->GetToggleState());
    const juce::Image down = Snapshot(*k, 1.0f, "keyboard-88-down");
    EXPECT_LT(shade(down, 326, 60), shade(up, 326, 60) - 0.05f); // C4 darker
    EXPECT_GT(shade(down, 335, 10), shade(up, 335, 10) + 0.02f); // C sharp 4 lighter
    EXPECT_NEAR(shade(down, 340, 60), shade(up, 340, 60), 0.01f); // D4 unchanged
    parameters.model.Change(kFirstParam + 60 - 21, 0.0f);
    EXPECT_FALSE(k->Key(60)->GetToggleState());
    const juce::Image again = Snapshot(*k, 2.0f, "keyboard-88-one-down");
    EXPECT_NEAR(shade(again, 2 * 326, 2 * 60), shade(up, 326, 60), 0.02f);
}

// ---- SoftKeyboard -----------------------------------------------------------------

namespace {

struct SoftKeyboards : Norvak::test::WidgetKit {
    static constexpr int kFirstParam = 300;
    SoftKeyboard* Board(int w, int keys = 88, int first = 21, const std::string& extra = {})
    {
        auto* k = dynamic_cast<SoftKeyboard*>(Build("<soft-keyboard title='W' param='300' x='0' y='0' w='" + std::to_string(w) + "' h='80' nb-keys='" + std::to_string(keys) + "' first-midi-note='" + std::to_string(first) + "' white-margin='1' white-pressed='bitmap/keys/1x/soft/white_down.png' white-released='bitmap/keys/1x/soft/white_up.png' black-pressed='bitmap/keys/1x/soft/black_down.png' black-released='bitmap/keys/1x/soft/black_up.png' " + extra + "/>", w, 80));
        EXPECT_NE(k, nullptr) << error;
        parameters.model.calls.clear();
        return k;
    }
    std::string Set(int index, float value)
    {
        char text[64];
        std::snprintf(text, sizeof text, "SetValueNormalized %d %.3f", kFirstParam + index, value);
        return text;
    }
};

} // namespace

TEST_F(SoftKeyboards, LayoutOfEightyEightKeys)
{
    SoftKeyboard* k = Board(520);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->WhiteCount(), 52);
    EXPECT_EQ(k->BlackCount(), 36);
    EXPECT_FALSE(k->IsBlackKey(0));
    EXPECT_TRUE(k->IsBlackKey(1));
    EXPECT_FALSE(k->IsBlackKey(2));
    EXPECT_EQ(k->Ranges()[0], std::make_pair(0, 9));
    EXPECT_EQ(k->Ranges()[87].second, 519);
    k->setSize(1040, 80);
    EXPECT_EQ(k->Ranges()[0], std::make_pair(0, 18)); // the margin scales to 2
    // The black keys keep the pictures' proportions: 9 / 14 of a white key, 50 / 80 high.
    EXPECT_EQ(k->Ranges()[1].second - k->Ranges()[1].first, 12);
    EXPECT_EQ(k->BlackKeyHeight(), 50);
    // A# 0 reaches 40 % of its width into A0.
    EXPECT_EQ(k->Ranges()[1].first, 20 - 4);
}

TEST_F(SoftKeyboards, PressesDragsAndReleases)
{
    SoftKeyboard* k = Board(728);
    ASSERT_NE(k, nullptr);
    // Depth: 1 on the top row, 127 on the bottom edge.
    k->mouseDown(MouseAt(*k, 5, 0));
    k->mouseUp(MouseAt(*k, 5, 0));
    k->mouseDown(MouseAt(*k, 5, 80));
    k->mouseUp(MouseAt(*k, 5, 80));
    EXPECT_EQ(parameters.model.calls, (Calls{Set(0, 1 / 127.0f), Set(0, 0), Set(0, 1), Set(0, 0)}));
    // A drag onto the next white key releases the first, one off every key
    // releases and presses nothing; so does a press right of the last key.
    parameters.model.calls.clear();
    k->mouseDown(MouseAt(*k, 5, 70));
    k->mouseDrag(MouseAt(*k, 20, 70));
    k->mouseDrag(MouseAt(*k, 800, 70));
    k->mouseUp(MouseAt(*k, 800, 70));
    k->mouseDown(MouseAt(*k, 729, 70));
    k->mouseUp(MouseAt(*k, 729, 70));
    const float v = static_cast<int>(70 * 126 / 80.0f + 1) / 127.0f;
    EXPECT_EQ(parameters.model.calls, (Calls{Set(0, v), Set(0, 0), Set(2, v), Set(2, 0)}));
}

TEST_F(SoftKeyboards, InactiveKeysAndModelState)
{
    SoftKeyboard* k = Board(728, 88, 21, "first-active-midi-note='24'");
    ASSERT_NE(k, nullptr);
    k->mouseDown(MouseAt(*k, 20, 70)); // B0, below the first active note
    k->mouseUp(MouseAt(*k, 20, 70));
    EXPECT_EQ(parameters.model.calls, Calls{});
    const juce::Image up = Snapshot(*k, 1.0f, "soft-keyboard-up");
    parameters.model.Change(kFirstParam + 39, 0.3f); // C4, from elsewhere
    EXPECT_TRUE(k->IsPressed(39));
    const juce::Image down = Snapshot(*k, 1.0f, "soft-keyboard-down");
    const auto [x0, x1] = k->Ranges()[39];
    const int mid = (x0 + x1) / 2;
    EXPECT_LT(down.getPixelAt(mid, 70).getBrightness(), up.getPixelAt(mid, 70).getBrightness() - 0.05f);
    // The shade over the inactive keys (A0, B0) and none over C1.
    EXPECT_LT(up.getPixelAt(5, 70).getBrightness(), up.getPixelAt(mid, 70).getBrightness() - 0.3f);
    parameters.model.Change(kFirstParam + 39, 0.0f);
    EXPECT_FALSE(k->IsPressed(39));
    // No keys at all: no parameter to bind, so the builder refuses it.
    EXPECT_TRUE(FailsWith("<soft-keyboard title='W' param='300' x='0' y='0' w='100' h='80' nb-keys='0' first-midi-note='21' first-active-midi-note='24' white-margin='1' white-pressed='bitmap/keys/1x/soft/white_down.png' white-released='bitmap/keys/1x/soft/white_up.png' black-pressed='bitmap/keys/1x/soft/black_down.png' black-released='bitmap/keys/1x/soft/black_up.png'/>",
        "no param id defined"));

    EXPECT_TRUE(FailsWith("<soft-keyboard title='W' param='300' x='0' y='0' w='9' h='9' nb-keys='1' first-midi-note='60' white-margin='1' white-pressed='none.png' white-released='none.png' black-pressed='none.png' black-released='none.png'/>",
        "Can't find image none.png for soft-keyboard W"));
    EXPECT_TRUE(FailsWith("<soft-keyboard title='W' param='300' x='0' y='0' w='9' h='9' nb-keys='1' first-midi-note='60'/>",
        "Attribute (white-pressed) required not defined"));
}

// ---- EightPositionsKeyboard ----------------------------------------------------------

#include "tests/support/MouseKeys.h"
#include "widgets/keyboards/EightPositionsKeyboard.h"

using Norvak::test::kLeft;

namespace {

// The generator's 88-key folder: key_<note>/pos_<n>_x_<x>.png, eight positions for
// white keys, two for black ones, bound from parameter 400 on.
struct EightKeyboards : Norvak::test::WidgetKit {
    static constexpr int kFirstParam = 400;
    EightPositionsKeyboard* Board()
    {
        auto* k = dynamic_cast<EightPositionsKeyboard*>(Build("<eight-positions-keyboard title='W' param='400' x='0' y='0' w='728' h='80' img-path='bitmap/keys/1x/eight' midi-first='21' nb-keys='88'/>", 728, 80));
        EXPECT_NE(k, nullptr) << error;
        parameters.model.calls.clear();
        return k;
    }
    int Position(EightPositionsKeyboard& k, int note) { return k.Keys().at(note).upper->Position(); }
};

} // namespace

// A key bound to a discrete parameter is refused once the keys before it are made:
// the keyboard keeps no part of them, and closing the editor frees each part once.
TEST_F(EightKeyboards, DiscreteKeyParameterIsRefusedAndTheKeysMadeGo)
{
    parameters.model.items[kFirstParam + 4] = 4;
    EXPECT_TRUE(FailsWith("<eight-positions-keyboard title='W' param='400' x='0' y='0' w='728' h='80' "
                          "img-path='bitmap/keys/1x/eight' midi-first='21' nb-keys='88'/>",
        "Do not use a discrete parameter for EightPositionsKeyboard keys", 728, 80));
    builder.reset();
    root.reset();
}

// Each key shows the pressed state of itself, of the black key just left of it and
// of the white key left of it (position = own + 2 x black + 4 x white).
TEST_F(EightKeyboards, NeighbourShadowsFollowThePressedSet)
{
    EightPositionsKeyboard* k = Board();
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->ImagesWidth(), 728);
    const struct {
        int note;
        float value;
        int c4, cs4, d4, e4, f4; // positions of notes 60, 61, 62, 64, 65 afterwards
    } steps[] = {
        {60, 0.5f, 1, 0, 4, 0, 0}, // C4 down: D4 shows its left white neighbour down
        {61, 0.5f, 1, 1, 6, 0, 0}, // C sharp 4 down: D4 also shows its black neighbour
        {62, 0.5f, 1, 1, 7, 4, 0}, // D4 down: all three facts on D4; E4 sees D4
        {60, 0.0f, 0, 1, 3, 4, 0}, // C4 up again
        {64, 0.5f, 0, 1, 3, 5, 4}, // E4 down: F4 (white after white) sees it
        {61, 0.0f, 0, 0, 1, 5, 4},
    };
    for (const auto& s : steps) {
        parameters.model.Change(kFirstParam + s.note - 21, s.value);
        EXPECT_EQ(Position(*k, 60), s.c4) << s.note << " " << s.value;
        EXPECT_EQ(Position(*k, 61), s.cs4) << s.note << " " << s.value;
        EXPECT_EQ(Position(*k, 62), s.d4) << s.note << " " << s.value;
        EXPECT_EQ(Position(*k, 64), s.e4) << s.note << " " << s.value;
        EXPECT_EQ(Position(*k, 65), s.f4) << s.note << " " << s.value;
    }
    // The picture follows: D4 (down, its black neighbour up) differs from D4 at rest.
    const juce::Image now = Snapshot(*k, 1.0f, "eight-positions-88");
    parameters.model.Change(kFirstParam + 62 - 21, 0.0f);
    const juce::Image rest = Snapshot(*k, 1.0f);
    EXPECT_LT(now.getPixelAt(343, 60).getBrightness(), rest.getPixelAt(343, 60).getBrightness() - 0.05f);
}

TEST_F(EightKeyboards, PressAndRelease)
{
    EightPositionsKeyboard* k = Board();
    ASSERT_NE(k, nullptr);
    EightPositionsKeyboardKey* c4 = k->Keys().at(60).upper;
    c4->mouseDown(MouseAt(*c4, 3, 40));
    EXPECT_EQ(k->CurrentKey(), 60);
    c4->mouseUp(MouseAt(*c4, 3, 40));
    EXPECT_EQ(parameters.model.calls, (Calls{"BeginEdit 439", "SetValueNormalized 439 0.496", "EndEdit 439", "BeginEdit 439", "SetValueNormalized 439 0.000", "EndEdit 439"}));
    // A black key's velocity is measured over its visible height, taken once from
    // its picture: the generator's black keys fill 50 of its 80 rows.
    parameters.model.calls.clear();
    EightPositionsKeyboardKey* cs4 = k->Keys().at(61).upper;
    cs4->mouseDown(MouseAt(*cs4, 3, 25));
    cs4->mouseUp(MouseAt(*cs4, 3, 25));
    EXPECT_FLOAT_EQ(k->BlackKeyRatio(), 50.0f / 80.0f);
    EXPECT_EQ(parameters.model.calls[1], "SetValueNormalized 440 0.496");
}

namespace {

struct EightFolders : KeyFolders {
    void Key(const std::string& folder, int note, const std::vector<std::string>& files, int w = 20, int h = 60)
    {
        WriteScratch(folder + "/info.txt", "keys\n");
        for (const auto& f : files)
            Picture(folder + "/key_" + std::to_string(note) + "/" + f, w, h);
    }
    std::string Element(const std::string& folder, int first, int count)
    {
        return "<eight-positions-keyboard title='W' param='100' x='0' y='0' w='100' h='100' img-path='" + folder + "' midi-first='" + std::to_string(first) + "' nb-keys='" + std::to_string(count) + "'/>";
    }
};

} // namespace

TEST_F(EightFolders, CreationRefusals)
{
    const std::string badName = "EightPositionsKeyboard bitmap name not well formed : key_up_MIDI_bounds_POSXSTART_POSXEND ";
    // There are eight positions: a ninth, or a zeroth, is a bad name (not a read
    // past the eight pictures).
    Key("nine", 60, {"pos_1_x_0.png", "pos_9_x_0.png"});
    EXPECT_TRUE(FailsWith(Element("nine", 60, 1), badName));
    Key("zero", 60, {"pos_0_x_0.png"});
    EXPECT_TRUE(FailsWith(Element("zero", 60, 1), badName));
    Key("odd", 60, {"pos_1_y_0.png"});
    EXPECT_TRUE(FailsWith(Element("odd", 60, 1), badName));
    WriteScratch("empty/info.txt", "keys\n");
    EXPECT_TRUE(FailsWith(Element("empty", 60, 0), "EightPositionsKeyboard W has no keys"));
    Key("count", 60, {"pos_1_x_0.png"});
    EXPECT_TRUE(FailsWith(Element("count", 60, 2), "Nb keys in xml (2) is different of nb resources files (1)"));
}

// A folder that is not a key ends the scan; the entries are taken in name order,
// so the result does not depend on the order the file system lists them in.
TEST_F(EightFolders, ScanInNameOrder)
{
    for (const int note : {60, 61, 62})
        Key("sorted", note, {"pos_1_x_" + std::to_string((note - 60) * 20) + ".png", "pos_2_x_" + std::to_string((note - 60) * 20) + ".png"});
    for (const char* other : {"notes", "other", "pictures", "spare", "thumbs", "zz"})
        WriteScratch(std::string("sorted/") + other + "/readme.txt", "x");
    auto* k = dynamic_cast<EightPositionsKeyboard*>(Build(Element("sorted", 60, 3)));
    ASSERT_NE(k, nullptr) << error;
    EXPECT_EQ(k->Keys().size(), 3u);
    // One sorting before the keys stops the scan at once.
    WriteScratch("sorted/aaa/readme.txt", "x");
    EXPECT_TRUE(FailsWith(Element("sorted", 60, 3), "Nb keys in xml (3) is different of nb resources files (0)"));
}

// A picture whose file name is not valid UTF-8 (a legal name on disk) is left out
// with one message; the keyboard is built from the other pictures.
TEST_F(EightFolders, FileNamesThatAreNotUtf8AreLeftOut)
{
    Key("bytes", 60, {"pos_1_x_0.png", "pos_2_x_0.png\xE0_______x.png"});
    auto* k = dynamic_cast<EightPositionsKeyboard*>(Build(Element("bytes", 60, 1)));
    ASSERT_NE(k, nullptr) << error;
    EightPositionsKeyboardKey* c4 = k->Keys().at(60).upper;
    parameters.model.Change(100, 0.5f);
    EXPECT_EQ(c4->Position(), 1);
    Snapshot(*k, 1.0f);
    int messages = 0;
    for (const std::string& line : buildLines)
        messages += line.find("not valid UTF-8") != std::string::npos ? 1 : 0;
    EXPECT_EQ(messages, 1);
}

// A white key of two parts: the upper part covers the velocities up to t x 127 and
// the lower part the rest, t the upper part's share of the two heights.
TEST_F(EightFolders, TwoPartWhiteKeyVelocity)
{
    Key("parts", 60, {"pos_1_x_0.png", "pos_2_x_0.png"}, 20, 40);
    Key("parts", 60, {"lower_pos_1_x_0.png", "lower_pos_2_x_0.png"}, 20, 100);
    auto* k = dynamic_cast<EightPositionsKeyboard*>(Build(Element("parts", 60, 1)));
    ASSERT_NE(k, nullptr) << error;
    EightPositionsKeyboardKey* upper = k->Keys().at(60).upper;
    EightPositionsKeyboardKey* lower = k->Keys().at(60).lower;
    ASSERT_NE(lower, nullptr);
    // t = 40 / 140: the upper part reaches 36, the lower part starts above it.
    EXPECT_EQ(k->Velocity(*upper, 20), 18);
    EXPECT_EQ(k->Velocity(*upper, 40), 36);
    EXPECT_EQ(k->Velocity(*lower, 50), 81);
    EXPECT_EQ(k->Velocity(*lower, 100), 127);
}
