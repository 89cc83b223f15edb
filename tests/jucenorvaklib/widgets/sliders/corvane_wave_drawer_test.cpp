#include "widgets/sliders/CorvaneWaveDrawer.h"

#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

using namespace Norvak::JuceNorvakLib;
using Norvak::test::MouseAt;
using Calls = std::vector<std::string>;

namespace {

// Nine drawbars of 16 x 40 on parameters 10 to 18 in a row of 180 x 100.
struct Drawbars : Norvak::test::ScratchImages<Norvak::test::WidgetKit> {
    void SetUp() override
    {
        ScratchImages::SetUp();
        for (int i = 1; i <= 9; ++i)
            WriteScratchPng("img/bars/" + std::to_string(i) + ".png", Norvak::test::FrameStrip(1, 16, 40, [i](int) { return Colour(i); }));
    }
    // The values written since the calls were cleared.
    Calls Writes() const
    {
        Calls writes;
        for (const std::string& call : parameters.model.calls)
            if (call.rfind("SetValueNormalized", 0) == 0)
                writes.push_back(call);
        return writes;
    }
    static juce::Colour Colour(int drawbar) { return juce::Colour::fromHSV(static_cast<float>(drawbar) / 10.0f, 1.0f, 1.0f, 1.0f); }
    static std::string Element(const std::string& attributes, int params = 9)
    {
        std::string xml = "<corvane-wavedrawer title='W' param='10' x='0' y='0' w='180' h='100' " + attributes + ">";
        for (int i = 0; i < params; ++i)
            xml += "<multiple_params param='" + std::to_string(10 + i) + "'/>";
        return xml + "</corvane-wavedrawer>";
    }
    CorvaneWaveDrawer* Drawer(const std::string& attributes = "image='img/bars/1.png' nb-sliders='9'", int params = 9)
    {
        auto* d = dynamic_cast<CorvaneWaveDrawer*>(Build(Element(attributes, params), 180, 100));
        EXPECT_NE(d, nullptr) << error;
        parameters.model.calls.clear();
        return d;
    }
    void SetAll(float v)
    {
        for (int id = 10; id < 19; ++id)
            parameters.model.values[id] = v;
    }
    static const juce::ModifierKeys kLeft, kCtrl, kShift;
};

const juce::ModifierKeys Drawbars::kLeft(juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys Drawbars::kCtrl(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
const juce::ModifierKeys Drawbars::kShift(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);

} // namespace

// Drawbar i (from 0) stands at round(0.98 x 180 x i / 9), drawn out from the top by
// its value and leaning sideways by 1.5 % of its x at the bottom; at twice the size it
// is scaled by 2.
TEST_F(Drawbars, DrawbarsFollowTheirParameters)
{
    SetAll(1.0f);
    CorvaneWaveDrawer* d = Drawer();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getNumChildComponents(), 9);
    const int base[] = {0, 20, 39, 59, 78, 98, 118, 137, 157};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(d->baseX[10 + i], base[i]) << i;
        ASSERT_NE(d->GetDrawbar(10 + i), nullptr);
        EXPECT_EQ(d->GetDrawbar(10 + i)->GetTitle(), "WSlider" + std::to_string(i + 1));
        EXPECT_EQ(d->GetDrawbar(10 + i)->getBounds(), juce::Rectangle<int>(base[i], 0, 16, 40)) << i;
    }
    const struct {
        int id;
        float v;
        juce::Rectangle<int> at;
    } cases[] = {
        {18, 0.0f, {159, 60, 16, 40}},
        {18, 0.5f, {158, 30, 16, 40}},
        {14, 0.25f, {78, 45, 16, 40}},
        {10, 0.0f, {0, 60, 16, 40}},
    };
    for (const auto& c : cases) {
        parameters.model.Change(c.id, c.v);
        EXPECT_EQ(d->GetDrawbar(c.id)->getBounds(), c.at) << c.id << " at " << c.v;
    }
    // Drawbar 9 at the bottom right, drawbar 5 at a quarter: their pictures there.
    parameters.model.Change(18, 0.0f);
    for (const float scale : {1.0f, 2.0f}) {
        const juce::Image shot = Snapshot(*d, scale, "corvane-wavedrawer");
        EXPECT_TRUE(Norvak::test::ColourNear(Norvak::test::MeanColour(shot, juce::Rectangle<int>(161, 64, 12, 32) * scale), Colour(9)));
        EXPECT_TRUE(Norvak::test::ColourNear(Norvak::test::MeanColour(shot, juce::Rectangle<int>(80, 49, 12, 32) * scale), Colour(5)));
        EXPECT_EQ(shot.getPixelAt(juce::roundToInt(165 * scale), juce::roundToInt(20 * scale)).getAlpha(), 0);
    }
    // At twice the width everything doubles.
    d->setSize(360, 200);
    EXPECT_FLOAT_EQ(d->Scale(), 2.0f);
    EXPECT_EQ(d->GetDrawbar(18)->getBoundsInParent(), juce::Rectangle<int>(318, 120, 32, 80));
    EXPECT_EQ(d->GetDrawbar(14)->getBoundsInParent(), juce::Rectangle<int>(156, 90, 32, 80));
}

// A press or drag sets the drawbar nearest to the pointer to the pointer's height;
// Ctrl keeps the first one hit; a double click resets the one under the pointer, with
// Shift all of them. No edit gesture is opened.
TEST_F(Drawbars, GesturesSetTheNearestDrawbar)
{
    SetAll(1.0f);
    CorvaneWaveDrawer* d = Drawer();
    ASSERT_NE(d, nullptr);
    // A sweep across the row at mid height sets every drawbar passed over to 0.5.
    d->mouseDown(MouseAt(*d, 0, 50, kLeft));
    for (float x = 0; x <= 180; x += 5)
        d->mouseDrag(MouseAt(*d, x, 50, kLeft));
    for (int id = 10; id < 19; ++id)
        EXPECT_FLOAT_EQ(parameters.model.values[id], 0.5f) << id;
    d->mouseUp(MouseAt(*d, 180, 50, kLeft));

    SetAll(1.0f);
    const struct {
        float x, y;
        juce::ModifierKeys mods;
        bool press;
        int id;
        float v;
    } steps[] = {
        {20, 50, kCtrl, true, 11, 0.5f}, // Ctrl from the press: drawbar 2 kept
        {100, 20, kCtrl, false, 11, 0.8f},
        {170, 90, kCtrl, false, 11, 0.1f},
        {100, 20, kLeft, false, 15, 0.8f}, // Ctrl released: the nearest again
        {20, -10, kLeft, true, 11, 1.0f}, // above the top: 1
        {20, 150, kLeft, false, 11, 0.0f}, // below the bottom: 0
    };
    for (const auto& s : steps) {
        parameters.model.calls.clear();
        if (s.press)
            d->mouseDown(MouseAt(*d, s.x, s.y, s.mods));
        else
            d->mouseDrag(MouseAt(*d, s.x, s.y, s.mods));
        char expected[64];
        std::snprintf(expected, sizeof expected, "SetValueNormalized %d %.3f", s.id, s.v);
        EXPECT_EQ(Writes(), Calls{expected}) << s.x << "," << s.y;
    }
    EXPECT_FLOAT_EQ(parameters.model.values[15], 0.8f);

    SetAll(1.0f);
    d->mouseDoubleClick(MouseAt(*d, 100, 50, kLeft));
    for (int id = 10; id < 19; ++id)
        EXPECT_FLOAT_EQ(parameters.model.values[id], id == 15 ? 0.25f : 1.0f) << id;
    d->mouseDoubleClick(MouseAt(*d, 100, 50, kShift));
    for (int id = 10; id < 19; ++id)
        EXPECT_FLOAT_EQ(parameters.model.values[id], 0.25f) << id;
    EXPECT_EQ(d->GetDrawbar(15)->getY(), 45);
}

// A count that differs from the parameters gives an inert drawer: every drawbar at
// half height, deaf to the mouse and to its parameters.
TEST_F(Drawbars, CountOtherThanTheParametersIsInert)
{
    SetAll(1.0f);
    CorvaneWaveDrawer* d = Drawer("image='img/bars/1.png' nb-sliders='8'");
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->inert);
    EXPECT_EQ(d->getNumChildComponents(), 8);
    for (int i = 0; i < 8; ++i) {
        ASSERT_NE(d->GetDrawbar(i), nullptr) << i;
        EXPECT_EQ(d->GetDrawbar(i)->getY(), 30) << i;
    }
    d->mouseDown(MouseAt(*d, 20, 10, kLeft));
    d->mouseDrag(MouseAt(*d, 60, 10, kLeft));
    d->mouseDoubleClick(MouseAt(*d, 60, 10, kShift));
    parameters.model.Change(10, 0.0f);
    EXPECT_TRUE(parameters.model.calls.empty());
    EXPECT_EQ(d->GetDrawbar(0)->getY(), 30);
}

TEST_F(Drawbars, CreationErrors)
{
    EXPECT_TRUE(FailsWith(Element("nb-sliders='9'"), "Attribute (image) required not defined(widgets/CorvaneWaveDrawer::Line"));
    EXPECT_TRUE(FailsWith(Element("image='img/bars/1.png'"), "Attribute (nb-sliders) required not defined(widgets/CorvaneWaveDrawer::Line"));
    EXPECT_TRUE(FailsWith(Element("image='img/none/1.png' nb-sliders='9'"),
        "Can't find image img/none/1.png for corvane-wavedrawer W(Norvak::JuceNorvakLib::CorvaneWaveDrawer::UpdateAfterChildrenLoading::Line 49)"));
    EXPECT_TRUE(FailsWith(Element("image='img/bars/1.png' nb-sliders='nine'"), "W: nb-sliders is not a whole number: nine"));
    // Every drawbar is a component, inert or not: a count from the file is bounded.
    EXPECT_TRUE(FailsWith(Element("image='img/bars/1.png' nb-sliders='100000'"), "W: nb-sliders 100000 out of range (0 to 64)"));
    EXPECT_TRUE(FailsWith(Element("image='img/bars/1.png' nb-sliders='-3'"), "W: nb-sliders -3 out of range (0 to 64)"));
}
