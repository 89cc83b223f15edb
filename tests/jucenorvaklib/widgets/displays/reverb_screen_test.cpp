/*
 * Checks two displays, a box drawn from a size and an amount and a row of voices lit by
 * parameters, each built from XML by a fixture on the shared widget kit. Values reach a widget
 * through the fake parameter model: written before the build they set its starting state, and sent
 * with Change they update the live widget. The tests then read the widget's public state and
 * pixels of a snapshot. The voice tests must show the window before sending changes, and they call
 * the timer callback themselves instead of waiting for it.
 */
#include "widgets/displays/ReverbScreen.h"
#include "widgets/modular/VoiceModulator.h"

#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <string>

using namespace Norvak::JuceNorvakLib;

namespace {

struct ReverbScreens : Norvak::test::WidgetKit {
    ReverbScreen* Screen(float size, float amount)
    {
        // Both values must be in the model before the build, because the first snapshot is taken
        // without any Change and already expects them.
        parameters.model.values[900] = size;
        parameters.model.values[901] = amount;
        auto* s = dynamic_cast<ReverbScreen*>(Build("<reverb-screen title='W' x='0' y='0' w='200' h='100' bg-color='0xFF000000' predefined-style='red'><multiple_params param='900'/><multiple_params param='901'/></reverb-screen>", 200, 100,
            "<predefined-styles><predefined-style title='red' color='0xFFFF0000'/></predefined-styles>"));
        EXPECT_NE(s, nullptr) << error;
        return s;
    }
};

} // namespace

TEST_F(ReverbScreens, BoxFollowsSizeAndAmount)
{
    // Size 0: half the widget, centred; size 1: all of it, the back face touching
    // the top and right edges.
    // (The edges, 0.5 pixel thick, stand out of the faces by a quarter pixel.)
    const struct {
        float size;
        // x, y, width and height in a 200 x 100 widget: at size 0 the box is 100 x 50, so its left
        // edge is (200 - 100) / 2 = 50 and its top (100 - 50) / 2 = 25.
        juce::Rectangle<float> box;
    } boxes[] = {{0.0f, {50, 25, 100, 50}}, {1.0f, {0, 0, 200, 100}}};
    for (const auto& b : boxes) {
        const juce::Rectangle<float> got = ReverbScreen::Box(200, 100, b.size).getBounds();
        // The tolerance of 0.3 leaves room for the quarter pixel by which the edges stand out.
        EXPECT_NEAR(got.getX(), b.box.getX(), 0.3f) << b.size;
        EXPECT_NEAR(got.getY(), b.box.getY(), 0.3f) << b.size;
        EXPECT_NEAR(got.getRight(), b.box.getRight(), 0.3f) << b.size;
        EXPECT_NEAR(got.getBottom(), b.box.getBottom(), 0.3f) << b.size;
    }

    ReverbScreen* s = Screen(0.0f, 1.0f);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->colour, 0xFFFF0000u); // from the style
    EXPECT_TRUE(s->clickOnMouseDown);
    // The front face (50, 30, 90, 45) filled at alpha 0.5 under its outline;
    // outside the box the background.
    juce::Image shot = Snapshot(*s, 1.0f, "reverb-screen");
    // Full red at alpha 0.5 over black gives a red of about 128, which is 0x80. The point (20, 50)
    // lies left of the box, which starts at x = 50.
    EXPECT_TRUE(Norvak::test::ColourNear(shot.getPixelAt(55, 70), juce::Colour(0xFF800000), 6));
    EXPECT_TRUE(Norvak::test::ColourNear(shot.getPixelAt(20, 50), juce::Colour(0xFF000000)));
    EXPECT_GT(shot.getPixelAt(50, 50).getRed(), 120);

    // Amount 0 leaves the outline alone; size 1 fills the widget.
    parameters.model.Change(901, 0.0f);
    EXPECT_FLOAT_EQ(s->amount, 0.0f);
    shot = Snapshot(*s, 2.0f);
    // At scale 2 the pixel (110, 140) is the widget's (55, 70), the same point that was half red
    // before, and (100, 100) is (50, 50) on the front face's left edge.
    EXPECT_TRUE(Norvak::test::ColourNear(shot.getPixelAt(110, 140), juce::Colour(0xFF000000)));
    EXPECT_GT(shot.getPixelAt(100, 100).getRed(), 120);
    parameters.model.Change(900, 1.0f);
    shot = Snapshot(*s, 1.0f);
    // The box now reaches the widget's borders, so the outline is looked for in the first and the
    // last column.
    EXPECT_GT(shot.getPixelAt(0, 50).getRed(), 120);
    EXPECT_GT(shot.getPixelAt(199, 40).getRed(), 120);
}

TEST_F(ReverbScreens, NeedsTwoParameters)
{
    // A plain param attribute counts as one parameter, so the widget's own check answers here;
    // with none at all a more general message comes first.
    EXPECT_TRUE(FailsWith("<reverb-screen title='W' x='0' y='0' w='20' h='20' param='900'/>",
        "reverb-screen W: two parameters needed (size, amount), 1 given"));
    EXPECT_TRUE(FailsWith("<reverb-screen title='W' x='0' y='0' w='20' h='20'/>", "No parameter passed to component: W"));
}

namespace {

struct VoiceModulators : Norvak::test::WidgetKit {
    // `children` voices 20 pixels wide in dark blue, lit in red.
    VoiceModulator* Modulator(const std::string& params, int children)
    {
        // The opening tag is left unclosed: params has to supply the closing bracket itself and
        // may add parameter elements after it.
        std::string xml = "<voicemodulator title='W' x='0' y='0' w='160' h='20' active-color='0xFFFF0000' " + params;
        for (int i = 0; i < children; ++i)
            xml += "<smartcomponent title='V" + std::to_string(i) + "' x='" + std::to_string(20 * i) + "' y='0' w='20' h='20' fg-color='0xFF000080'/>";
        auto* m = dynamic_cast<VoiceModulator*>(Build(xml + "</voicemodulator>", 160, 20));
        EXPECT_NE(m, nullptr) << error;
        return m;
    }
    static std::string Lit(const VoiceModulator& m)
    {
        std::string s;
        // Each voice gives one character that joins the lit flag with the colour: '#' is lit and
        // red, '.' is dark and blue. '?' and '!' mean that flag and colour disagree, so comparing
        // the string checks both at once.
        for (size_t k = 0; k < m.Voices().size(); ++k)
            s += m.IsLit(static_cast<int>(k)) ? (m.Voices()[k]->foregroundColour == 0xFFFF0000u ? '#' : '?') : (m.Voices()[k]->foregroundColour == 0xFF000080u ? '.' : '!');
        return s;
    }
};

} // namespace

TEST_F(VoiceModulators, OneParameterFlashesTheChildItSelects)
{
    VoiceModulator* m = Modulator("param='900'>", 8);
    ASSERT_NE(m, nullptr);
    // Off screen, changes are ignored.
    parameters.model.Change(900, 0.5f);
    EXPECT_EQ(Lit(*m), "........");
    // The same 0.5 is sent again after this and now lights a voice, so a change made off screen is
    // dropped and not kept for later.
    Show();
    // 0.5 x 7 = 3.5 rounds to 4.
    parameters.model.Change(900, 0.5f);
    EXPECT_EQ(Lit(*m), "....#...");
    EXPECT_TRUE(m->isTimerRunning());
    // x = 90 falls in voice 4, which covers 80 to 100.
    EXPECT_TRUE(Norvak::test::ColourNear(Snapshot(*m, 1.0f, "voicemodulator").getPixelAt(90, 10), juce::Colour(0xFFFF0000)));
    parameters.model.Change(900, 1.0f);
    // 1.0 x 7 selects the last voice, and the one lit before goes dark without waiting for the
    // timer.
    EXPECT_EQ(Lit(*m), ".......#");
    m->timerCallback(); // 300 ms later
    EXPECT_EQ(Lit(*m), "........");
    EXPECT_FALSE(m->isTimerRunning());
}

TEST_F(VoiceModulators, ListLightsAChildWhileItsParameterSitsAtOne)
{
    VoiceModulator* m = Modulator("><multiple_params param='900'/><multiple_params param='901'/><multiple_params param='902'/><multiple_params param='903'/>", 4);
    ASSERT_NE(m, nullptr);
    Show();
    parameters.model.Change(901, 0.99f);
    EXPECT_EQ(Lit(*m), "....");
    parameters.model.Change(901, 1.0f);
    EXPECT_EQ(Lit(*m), ".#..");
    // Another change of the child lit last keeps it lit.
    parameters.model.Change(901, 0.5f);
    EXPECT_EQ(Lit(*m), ".#..");
    EXPECT_TRUE(m->isTimerRunning());
    parameters.model.Change(903, 1.0f);
    // With one parameter per child, lighting a voice does not put out the others.
    EXPECT_EQ(Lit(*m), ".#.#");
    EXPECT_EQ(m->LastLit(), 3);
    // A child lit before the last one goes dark at its next change.
    parameters.model.Change(901, 0.2f);
    EXPECT_EQ(Lit(*m), "...#");
    m->timerCallback();
    EXPECT_EQ(Lit(*m), "....");
}

TEST_F(VoiceModulators, NeedsAChild)
{
    EXPECT_TRUE(FailsWith("<voicemodulator title='W' x='0' y='0' w='20' h='20' param='900'/>",
        "voicemodulator W: at least one child needed"));
}
