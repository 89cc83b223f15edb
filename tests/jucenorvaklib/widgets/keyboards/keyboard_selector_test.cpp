#include "Skin/NorvakImageManager.h"
#include "widgets/curves/CurveEditor.h"
#include "widgets/keyboards/KeyboardSelector.h"
#include "widgets/keyboards/RangeSelector.h"

#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <map>
#include <set>

using namespace Norvak::JuceNorvakLib;
using Norvak::test::MouseAt;
using Calls = std::vector<std::string>;

namespace {

std::string Set(int id, float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "SetValueNormalized %d %.3f", id, value);
    return text;
}

struct RangeSelectors : Norvak::test::WidgetKit {
    RangeSelector* Selector(float start, float stop, const std::string& extra = {}, int w = 101)
    {
        parameters.model.values[500] = start;
        parameters.model.values[501] = stop;
        const std::string width = std::to_string(w);
        auto* r = dynamic_cast<RangeSelector*>(Build("<rangeselector title='W' param-id-start='500' param-id-stop='501' x='0' y='0' w='" + width + "' h='40' selector-color='0xFFFF0000' " + extra + "><smartcomponent title='W_Child' x='0' y='0' w='" + width + "' h='40'/></rangeselector>", w, 40));
        EXPECT_NE(r, nullptr) << error;
        parameters.model.calls.clear();
        return r;
    }
};

} // namespace

TEST_F(RangeSelectors, HandlesShadeAndDrag)
{
    RangeSelector* r = Selector(0.0f, 1.0f);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->HandleX(0), 0);
    EXPECT_EQ(r->HandleX(1), 100);
    r = Selector(0.2f, 0.5f);
    ASSERT_NE(r, nullptr);
    const juce::Image shot = Snapshot(*r, 1.0f, "rangeselector");
    EXPECT_NEAR(shot.getPixelAt(10, 30).getAlpha(), 128, 2); // shaded left of the start
    EXPECT_EQ(shot.getPixelAt(35, 30).getAlpha(), 0); // the range itself
    EXPECT_EQ(shot.getPixelAt(50, 2).getRed(), 255); // the stop handle's triangle
    // A press below the handles' top 10 pixels starts nothing.
    r->mouseDown(MouseAt(*r, 20, 12));
    EXPECT_FALSE(r->IsDragging());
    // The start dragged past the stop: the stop takes over, the start stays.
    r->mouseDown(MouseAt(*r, 22, 5));
    ASSERT_TRUE(r->IsDragging());
    r->mouseDrag(MouseAt(*r, 40, 5));
    r->mouseDrag(MouseAt(*r, 70, 5));
    r->mouseUp(MouseAt(*r, 70, 5));
    EXPECT_EQ(parameters.model.calls, (Calls{"BeginEdit 500", Set(500, 0.4f), "EndEdit 500", "BeginEdit 501", Set(501, 0.7f), "EndEdit 501"}));
    EXPECT_FLOAT_EQ(parameters.model.values[500], 0.4f);
    // The grab distance scales with the width.
    r->setSize(202, 40);
    EXPECT_FLOAT_EQ(r->Tolerance(), 20.0f);
}

// Over a curve editor, a handle's drag moves the handle and draws nothing on the
// curve; a drag elsewhere still draws.
TEST_F(RangeSelectors, HandleDragsDoNotDrawOnTheChild)
{
    if (!Norvak::test::HasDisplay())
        GTEST_SKIP() << "no display";
    parameters.model.values[500] = 0.2f;
    parameters.model.values[501] = 0.8f;
    const std::vector<float> flat(64, 0.5f);
    auto& bytes = parameters.model.data[502];
    bytes.resize(flat.size() * 4);
    std::memcpy(bytes.data(), flat.data(), bytes.size());
    const std::vector<uint8_t> original = bytes;
    auto* r = dynamic_cast<RangeSelector*>(Build("<rangeselector title='W' param-id-start='500' param-id-stop='501' x='0' y='0' w='101' h='60'>"
                                                 "<curve-editor title='W_Child' x='0' y='0' w='101' h='60' color='0xFFFF0000'>"
                                                 "<multiple_params param='502' title='Curve'/></curve-editor></rangeselector>",
        101, 60));
    ASSERT_NE(r, nullptr) << error;
    ASSERT_NE(Show(), nullptr);
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    const auto drag = [&](float x0, float y0, float x1, float y1) {
        parameters.model.calls.clear();
        Inject(x0, y0, {}, 500);
        Inject(x0, y0, left);
        Inject((x0 + x1) / 2, (y0 + y1) / 2, left);
        Inject(x1, y1, left);
        Inject(x1, y1, {});
    };
    drag(20, 5, 40, 50); // the start handle
    EXPECT_NEAR(parameters.model.values[500], 0.4f, 0.02f);
    EXPECT_EQ(parameters.model.data[502], original);
    for (const std::string& call : parameters.model.calls)
        EXPECT_NE(call, "SetData 502");
    drag(50, 30, 70, 55); // on the curve, away from the handles
    EXPECT_NE(parameters.model.data[502], original);
}

TEST_F(RangeSelectors, SplitParametersAndRefusals)
{
    RangeSelector* r = Selector(0.1f, 0.3f, "split-param-stop='502'");
    ASSERT_NE(r, nullptr);
    parameters.model.Change(502, 0.7f);
    EXPECT_FLOAT_EQ(parameters.model.values[501], 0.7f);

    parameters.model.values[500] = 0.6f;
    parameters.model.values[501] = 0.4f;
    EXPECT_TRUE(FailsWith("<rangeselector title='W' param-id-start='500' param-id-stop='501' x='0' y='0' w='9' h='9'/>",
        "Value param 501 is lower than value param 500"));
    parameters.model.values[500] = 1.5f;
    parameters.model.values[501] = 1.0f;
    EXPECT_TRUE(FailsWith("<rangeselector title='W' param-id-start='500' param-id-stop='501' x='0' y='0' w='9' h='9'/>",
        "Param Value should be normalized 1.500000"));
    parameters.model.values[500] = 0.0f;
    EXPECT_TRUE(FailsWith("<rangeselector title='W' param-id-start='500' param-id-stop='501' x='0' y='0' w='9' h='9'/>",
        "Midi Zone should have a keyboard child name W_Child"));
    EXPECT_TRUE(FailsWith("<rangeselector title='W' param-id-start='500' x='0' y='0' w='9' h='9'/>",
        "Attribute (param-id-stop) required not defined"));
}

// Each handle takes the picture its attribute names, whether the other handle has
// one or not; a handle without a loaded picture is drawn as a triangle.
struct RangeSelectorPictures : Norvak::test::ScratchImages<RangeSelectors> {};

TEST_F(RangeSelectorPictures, EachHandleTakesItsOwnPicture)
{
    juce::Image blue(juce::Image::ARGB, 6, 40, true);
    blue.clear(blue.getBounds(), juce::Colours::blue);
    const std::string picture = WriteScratchPng("range-handle.png", blue);
    NorvakImageManager::Instance()->ReloadImage(picture);
    const struct {
        std::string attributes;
        bool startPicture, stopPicture;
    } cases[] = {
        {"selector-img-path2='" + picture + "'", false, true},
        {"selector-img-path1='" + picture + "'", true, false},
        {"selector-img-path1='not-loaded.png' selector-img-path2='" + picture + "'", false, true},
        {"selector-img-path1='" + picture + "' selector-img-path2='" + picture + "'", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        RangeSelector* r = Selector(0.2f, 0.5f, c.attributes);
        ASSERT_NE(r, nullptr);
        const juce::Image shot = Snapshot(*r, 1.0f);
        // The start's picture stands right of x 20, the stop's left of x 50; a
        // triangle hangs from the top edge at the handle's x.
        EXPECT_EQ(shot.getPixelAt(22, 30) == juce::Colours::blue, c.startPicture);
        EXPECT_EQ(shot.getPixelAt(20, 2).getRed() == 255, !c.startPicture);
        EXPECT_EQ(shot.getPixelAt(47, 30) == juce::Colours::blue, c.stopPicture);
        EXPECT_EQ(shot.getPixelAt(50, 2).getRed() == 255, !c.stopPicture);
    }
}

// ---- KeyboardSelector -----------------------------------------------------------------

namespace {

struct KeyboardSelectors : Norvak::test::WidgetKit {
    static constexpr int kFirst = 600, kLast = 601, kRoot = 602, kPressed = 610;
    // Each parameter is named by its role through the title of its entry.
    static std::string Element(const std::string& attributes, const std::vector<std::string>& roles = {"FirstNote", "LastNote", "RootNote", "NotePressed"}, int w = 520)
    {
        const std::map<std::string, int32_t> ids = {{"FirstNote", kFirst}, {"LastNote", kLast}, {"RootNote", kRoot}, {"NotePressed", kPressed}, {"Volume", 9}};
        std::string xml = "<keyboardselector title='W' x='0' y='0' w='" + std::to_string(w) + "' h='40' white-inactive='0xFF808080' white-active='0xFFFFFFFF' black-inactive='0xFF000000' black-active='0xFF2020A0' " + attributes + ">";
        for (const auto& role : roles)
            xml += "<multiple_params param='" + std::to_string(ids.at(role)) + "' title='" + role + "'/>";
        return xml + "</keyboardselector>";
    }
    KeyboardSelector* Selector(const std::string& attributes = "nb-keys='88' first-key='21'",
        const std::vector<std::string>& roles = {"FirstNote", "LastNote", "RootNote", "NotePressed"})
    {
        auto* k = dynamic_cast<KeyboardSelector*>(Build(Element(attributes, roles), 520, 40));
        EXPECT_NE(k, nullptr) << error;
        if (k) {
            k->activeZoneDragged.connect([this](int low, int high) { zones.emplace_back(low, high); });
            k->rootNoteDragged.connect([this](int note) { roots.push_back(note); });
        }
        parameters.model.calls.clear();
        return k;
    }
    void Zone(int low, int high)
    {
        parameters.model.Change(kFirst, static_cast<float>(low) / 127.0f);
        parameters.model.Change(kLast, static_cast<float>(high) / 127.0f);
    }
    juce::MouseEvent At(KeyboardSelector& k, int note, float y = 35)
    {
        return MouseAt(k, static_cast<float>(k.KeyRect(note).getCentreX()), y);
    }
    std::vector<std::pair<int, int>> zones;
    std::vector<int> roots;
};

} // namespace

TEST_F(KeyboardSelectors, CreationChecks)
{
    EXPECT_NE(Selector("nb-keys='128' first-key='0'"), nullptr);
    const struct {
        std::string attributes;
        std::vector<std::string> roles;
        std::string error;
    } cases[] = {
        {"nb-keys='88' first-key='22'", {"FirstNote", "LastNote"}, "W: first key must be white"},
        {"nb-keys='128' first-key='1'", {"FirstNote", "LastNote"}, "W: first key must be white"},
        {"nb-keys='89' first-key='21'", {"FirstNote", "LastNote"}, "W: last key must be white"},
        {"nb-keys='111' first-key='21'", {"FirstNote", "LastNote"}, "W: keys must be in [0,127]"},
        {"nb-keys='0' first-key='21'", {"FirstNote", "LastNote"}, "W: nb-keys must be at least 1"},
        {"nb-keys='129' first-key='0'", {"FirstNote", "LastNote"}, "too big"},
        {"nb-keys='88' first-key='21'", {"FirstNote"}, "W: KeyboardSelector require both FirstNote and LastNote parameters, or none of them."},
        {"nb-keys='88' first-key='21'", {"NotePressed", "FirstNote", "LastNote"}, "W: NotePressed must be the last parameter."},
        {"nb-keys='88' first-key='21' is-real-kbd='1'", {"FirstNote", "LastNote"}, "W: Can't be real kbd if no note linked"},
        {"nb-keys='88' first-key='21'", {"FirstNote", "Volume"}, "W : unsupported parameter Volume"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(FailsWith(Element(c.attributes, c.roles, 200), c.error)) << c.attributes << " -> " << c.error;
}

TEST_F(KeyboardSelectors, ModesInsideTheZone)
{
    KeyboardSelector* k = Selector();
    ASSERT_NE(k, nullptr);
    const struct {
        int low, high;
        std::vector<int> modes; // for the notes low..high
    } zonesAndModes[] = {
        {40, 59, {0, 0, 0, 0, 0, 0, 0, 5, 5, 5, 5, 5, 5, 1, 1, 1, 1, 1, 1, 1}},
        {40, 48, {0, 0, 0, 5, 5, 5, 1, 1, 1}},
    };
    for (const auto& z : zonesAndModes) {
        Zone(z.low, z.high);
        ASSERT_EQ(k->ZoneLow(), z.low);
        ASSERT_EQ(k->ZoneHigh(), z.high);
        for (int n = z.low; n <= z.high; ++n)
            EXPECT_EQ(k->DecideMode(n, {-100, -100}, false), z.modes[static_cast<size_t>(n - z.low)]) << n;
    }
    // Left of the first key: the first key; right of a white key, under the black
    // key above it, at any height: the black key.
    EXPECT_EQ(k->NoteAt(-5.0f), 21);
    const juce::Rectangle<int> cs4 = k->KeyRect(61);
    EXPECT_EQ(k->NoteAt(static_cast<float>(cs4.getX() + 1)), 61);
    EXPECT_LT(cs4.getX() + 1, k->KeyRect(60).getRight());
}

TEST_F(KeyboardSelectors, DraggingTheZone)
{
    KeyboardSelector* k = Selector();
    ASSERT_NE(k, nullptr);
    // The low end dragged past the high end edits the high end from there.
    Zone(40, 59);
    zones.clear();
    k->mouseDown(At(*k, 41));
    k->mouseDrag(At(*k, 65));
    k->mouseUp(At(*k, 65));
    EXPECT_EQ(k->ZoneLow(), 41);
    EXPECT_EQ(k->ZoneHigh(), 65);
    EXPECT_EQ(zones, (std::vector<std::pair<int, int>>{{41, 59}, {41, 65}, {127, 0}}));

    // A zone moved as a whole stops at the keyboard's ends.
    k = Selector("nb-keys='128' first-key='0'");
    ASSERT_NE(k, nullptr);
    Zone(0, 9);
    k->mouseDown(At(*k, 5));
    EXPECT_EQ(k->MouseMode(), KeyboardSelector::kMoveZone);
    k->mouseDrag(At(*k, 0));
    EXPECT_EQ(k->ZoneLow(), 0);
    EXPECT_EQ(k->ZoneHigh(), 9);
    k->mouseDrag(At(*k, 124));
    EXPECT_EQ(k->ZoneLow(), 118);
    EXPECT_EQ(k->ZoneHigh(), 127);
    k->mouseUp(At(*k, 124));
}

TEST_F(KeyboardSelectors, SlotsAndPressedKeys)
{
    KeyboardSelector* k = Selector();
    ASSERT_NE(k, nullptr);
    Zone(40, 59);
    const juce::Image zoned = Snapshot(*k, 1.0f, "keyboardselector-zone");
    const int d3 = k->KeyRect(50).getCentreX(), c4 = k->KeyRect(60).getCentreX();
    EXPECT_EQ(zoned.getPixelAt(d3, 35).getARGB(), 0xFFFFFFFFu); // inside the zone
    EXPECT_EQ(zoned.getPixelAt(c4, 35).getARGB(), 0xFF808080u); // outside
    // Values above 127 give an empty zone: nothing is drawn inside it.
    // The parameters say the same (the model tells the widget of each write at once):
    // an empty zone, not a one-note zone at 0.
    for (const auto& set : {std::function<void()>([k] { k->SetActiveZone(200, 255); }),
             std::function<void()>([k] { k->SetActiveNote(255); })}) {
        Zone(40, 59);
        set();
        EXPECT_EQ(k->ZoneLow(), 127);
        EXPECT_EQ(k->ZoneHigh(), 0);
        EXPECT_FLOAT_EQ(parameters.model.values[kFirst], 1.0f);
        EXPECT_FLOAT_EQ(parameters.model.values[kLast], 0.0f);
    }
    EXPECT_EQ(Snapshot(*k, 1.0f).getPixelAt(d3, 35).getARGB(), 0xFF808080u);
    // Held notes from the model.
    parameters.model.Change(kPressed + 60 - 21, 0.5f);
    EXPECT_TRUE(k->IsPressed(60));
    EXPECT_NE(Snapshot(*k, 1.0f).getPixelAt(c4, 35).getARGB(), 0xFF808080u);
    parameters.model.Change(kPressed + 60 - 21, 0.0f);
    EXPECT_FALSE(k->IsPressed(60));
}

// The root marker takes the colour of the zone under each of its parts: at the
// zone's edge it shows both colours, a black neighbour keeping its own side's.
TEST_F(KeyboardSelectors, RootMarkerSplitsAtTheZoneEdge)
{
    KeyboardSelector* k = Selector("nb-keys='88' first-key='21' root-active='0xFFFF0000' root-inactive='0xFF00FF00'");
    ASSERT_NE(k, nullptr);
    // Under the black keys' height the marker of a white root covers its own key
    // only; that of a black root spans its two white neighbours: C sharp 4 over
    // the zone's last key C4 and the D4 outside.
    Zone(40, 60);
    const juce::Colour active(0xFFFF0000), inactive(0xFF00FF00);
    bool split = false;
    for (const int root : {57, 59, 60, 61, 62}) {
        SCOPED_TRACE(root);
        parameters.model.Change(kRoot, static_cast<float>(root) / 127.0f);
        const juce::Rectangle<int> marker = k->RootMarker();
        ASSERT_FALSE(marker.isEmpty());
        const juce::Image shot = Snapshot(*k, 1.0f);
        const int y = marker.getCentreY();
        std::set<bool> shown;
        for (int x = marker.getX(); x < marker.getRight(); ++x) {
            // The key under the pixel among the root and its neighbours, a black one first.
            int under = -1;
            for (int n = root - 1; n <= root + 1; ++n)
                if (k->KeyRect(n).contains(x, y) && (under == -1 || n % 12 == 1 || n % 12 == 3 || n % 12 == 6 || n % 12 == 8 || n % 12 == 10))
                    under = n;
            if (under == -1)
                continue;
            const bool inZone = under >= 40 && under <= 60;
            EXPECT_EQ(shot.getPixelAt(x, y), inZone ? active : inactive) << x << " over " << under;
            shown.insert(inZone);
        }
        split = split || shown.size() == 2;
    }
    EXPECT_TRUE(split);
}

// As a playable keyboard: one note at a time; right of the last key there is no
// note-pressed parameter, and nothing is written.
TEST_F(KeyboardSelectors, RealKeyboard)
{
    KeyboardSelector* k = Selector("nb-keys='88' first-key='21' is-real-kbd='1'");
    ASSERT_NE(k, nullptr);
    k->mouseDown(At(*k, 60));
    k->mouseDrag(At(*k, 62));
    k->mouseUp(At(*k, 62));
    EXPECT_EQ(parameters.model.calls, (Calls{Set(kPressed + 39, 1), Set(kPressed + 39, 0), Set(kPressed + 41, 1), Set(kPressed + 41, 0)}));
    parameters.model.calls.clear();
    k->mouseDown(MouseAt(*k, 530, 20));
    k->mouseUp(MouseAt(*k, 530, 20));
    EXPECT_EQ(parameters.model.calls, Calls{});
}
