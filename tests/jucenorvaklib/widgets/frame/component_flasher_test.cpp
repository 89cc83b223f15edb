/*
 * Builds a flasher action from XML beside two black components and steps its flash by calling
 * timerCallback directly, so the colour after each tick can be read without waiting. The
 * components start black and flash towards white, which lets Share read the red channel as the
 * flash's current strength. Besides the fade curve, the tests pin the build errors and what
 * happens when a flashing component is recoloured or deleted.
 */
#include "widgets/frame/ComponentFlasher.h"

#include "tests/jucenorvaklib/actions/ActionsFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Norvak::test;
using Norvak::JuceNorvakLib::ComponentFlasher;

namespace {

struct Flashers : ActionsTest {
    // Returns the build's error text, empty on success. Attributes go on the flasher itself, while
    // the children name the components to flash and the colour to change.
    std::string Make(const std::string& attributes, const std::string& children = "<smartcomponent title='A' flash-type='bg-color'/>")
    {
        return Build("<smartcomponent title='Box' x='0' y='0' w='100' h='100'>"
                     "<smartcomponent title='A' x='0' y='0' w='10' h='10' bg-color='FF000000'/>"
                     "<smartcomponent title='B' x='20' y='0' w='10' h='10' bg-color='FF000000' text-color='FF000000'/></smartcomponent>",
            "<component-flasher title='F' " + attributes + ">" + children + "</component-flasher>");
    }
    ComponentFlasher* Flasher() { return Action<ComponentFlasher>("F"); }
    SmartComponent* Named(const std::string& title) { return builder->GetComponent(title); }
    // The share of the way from black to white of a component's background.
    float Share(const std::string& title) { return juce::Colour(Named(title)->backgroundColour).getFloatRed(); }
};

} // namespace

TEST_F(Flashers, CreationRefusals)
{
    const struct {
        std::string attributes, children, error;
    } cases[] = {
        {"refresh-rate='0'", "", "component-flasher F: refresh-rate must be at least 1 tick per second"},
        {"refresh-rate='-5'", "", "component-flasher F: refresh-rate must be at least 1 tick per second"},
        {"", "<smartcomponent flash-type='bg-color'/>", "Attribute (title) required not defined"},
        {"", "<smartcomponent title='Nope' flash-type='bg-color'/>", "[ComponentFlasher] Unknown component Nope"},
        {"", "<smartcomponent title='A'/>", "Attribute (flash-type) required not defined"},
        {"", "<smartcomponent title='A' flash-type='border-color'/>", "Unknown flash-type in component-flasher F: border-color"},
    };
    // The second Make, in the failure message, runs only when the expectation fails.
    for (const auto& c : cases)
        EXPECT_NE(Make(c.attributes, c.children).find(c.error), std::string::npos) << c.error << " <- " << Make(c.attributes, c.children);
}

// Fade-in over 2 ticks, fade-out over 4: the flash runs 0, 0.5, 1, 0.75, 0.5, 0.25, 0
// and the timer stops on the next tick.
TEST_F(Flashers, FadeInAndOut)
{
    // At 20 ticks per second a tick lasts 50 ms, so 100 ms of fade-in is 2 ticks and 200 ms of
    // fade-out is 4. B's own flash-color replaces the flasher's for B alone.
    ASSERT_EQ(Make("refresh-rate='20' fade-in='100' fade-out='200' flash-color='FFFFFFFF'",
                  "<smartcomponent title='A' flash-type='bg-color'/><smartcomponent title='B' flash-type='text-color' flash-color='FFFF0000'/>"),
        "");
    ComponentFlasher* f = Flasher();
    ASSERT_NE(f, nullptr);
    Call<void()>("F", "FlashComponents");
    EXPECT_TRUE(f->isTimerRunning());
    EXPECT_EQ(f->getTimerInterval(), 50);
    std::vector<float> shares{Share("A")};
    // The value read before the loop is the flash's first step, so six ticks complete the seven
    // expected shares.
    for (int i = 0; i < 6; ++i) {
        f->timerCallback();
        shares.push_back(Share("A"));
    }
    const std::vector<float> expected{0.0f, 0.5f, 1.0f, 0.75f, 0.5f, 0.25f, 0.0f};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(shares[i], expected[i], 0.01f) << i;
    EXPECT_EQ(juce::Colour(Named("B")->textColour), juce::Colour(0xFF000000)); // back to its own colour
    EXPECT_TRUE(f->isTimerRunning());
    f->timerCallback();
    EXPECT_FALSE(f->isTimerRunning());
}

// A half-transparent flash colour flashes at half strength; a fade-out shorter than
// one tick lasts one; a colour changed by someone else stays; a deleted component goes.
TEST_F(Flashers, StrengthOwnershipAndDeletion)
{
    // With no fade-in the flash starts at its peak: alpha 0x80 is 128 of 255, so white over black
    // gives a share of about 0.5.
    ASSERT_EQ(Make("fade-out='10' flash-color='80FFFFFF'", "<smartcomponent title='A' flash-type='bg-color'/><smartcomponent title='B' flash-type='bg-color'/>"), "");
    ComponentFlasher* f = Flasher();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FadeOutTicks(), 1);
    f->StartFlash();
    EXPECT_NEAR(Share("A"), 0.5f, 0.01f);
    // Written between two ticks, this green is not what the flasher last set, so the next tick
    // must leave it alone and stop managing B.
    Named("B")->backgroundColour = 0xFF00FF00;
    f->timerCallback();
    EXPECT_NEAR(Share("A"), 0.0f, 0.01f);
    EXPECT_EQ(Named("B")->backgroundColour, 0xFF00FF00u);
    EXPECT_FALSE(f->Entries().at(Named("B")).managed);

    f->StartFlash();
    // RemoveChild hands the component over and the test deletes it in mid-flash. A's entry must go
    // with it, as the following ticks would otherwise reach a dead component; B's entry remains.
    delete Named("Box")->RemoveChild("A");
    EXPECT_EQ(f->Entries().size(), 1u);
    f->timerCallback();
    f->timerCallback();
    EXPECT_FALSE(f->isTimerRunning());
}
