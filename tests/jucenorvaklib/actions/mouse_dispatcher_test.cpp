/*
 * Checks how a mouse_dispatcher element forwards mouse events from a mask component to its target
 * components, picked by the button held. Build takes component XML and action XML and returns an
 * error text, empty on success. Mouse calls on the mask then leave strings in a record, which Take
 * returns and empties, so an expectation sees just the events since the previous one. The second
 * test feeds malformed elements to Build and compares the message.
 */
#include "ActionsFixture.h"

using namespace Norvak::test;
using Strings = std::vector<std::string>;

namespace {

std::string Pads(std::initializer_list<const char*> titles)
{
    std::string xml;
    for (const char* title : titles)
        xml += std::string("<pad title='") + title + "' x='0' y='0' w='10' h='10'/>";
    return xml;
}

} // namespace

TEST_F(ActionsTest, MouseDispatcherReplaysTheMaskOnTargetsByButton)
{
    ASSERT_EQ(Build(Pads({"L", "R", "X"}) + "<label title='mask' x='0' y='0' w='10' h='10'/>",
                  "<mouse_dispatcher title='M' mask-name='mask'><smartcomponent title='L' event_type='left_click'/>"
                  "<smartcomponent title='R' event_type='right_click'/><smartcomponent title='X' event_type='odd'/>"
                  "</mouse_dispatcher>"),
        "");
    SmartComponent* mask = builder->GetComponent("mask");
    const juce::ModifierKeys both(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::rightButtonModifier);
    // A release with both buttons: the click first (right targets before left ones), then the release.
    mask->mouseUp(MouseAt(*mask, 1, 1, both));
    // X has an event_type that is neither left_click nor right_click, yet it gets the events too,
    // after the left target.
    EXPECT_EQ(Take(), (Strings{"R.down", "L.down", "X.down", "R.up", "L.up", "X.up"}));
    // With the left button alone, R is skipped while X still receives the drag.
    mask->mouseDrag(MouseAt(*mask, 2, 2, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)));
    EXPECT_EQ(Take(), (Strings{"L.drag", "X.drag"}));
    EXPECT_EQ(root.getIndexOfChildComponent(mask), root.getNumChildComponents() - 1); // the mask ends in front

    // Once the mask is gone the dispatcher is inert and never touches it again.
    delete root.RemoveChild("mask");
    // The mask is deleted first so that the dispatcher's teardown runs with its mask already gone.
    builder.reset();
}

TEST_F(ActionsTest, BrokenMouseDispatchersGiveTheirMessage)
{
    const struct {
        std::string xml;
        const char* message;
    } cases[] = {
        {"<mouse_dispatcher title='M'/>", "Attribute (mask-name) required not defined"},
        {"<mouse_dispatcher title='M' mask-name='none'/>", "Maskcomponent none not found for MouseDispatcher M"},
        {"<mouse_dispatcher title='M' mask-name='L'><target/></mouse_dispatcher>", "[MOUSE DISPATCHER] Unknown node target"},
        {"<mouse_dispatcher title='M' mask-name='L'><smartcomponent title='Q' event_type='x'/></mouse_dispatcher>",
            "The MouseDispatcher target component Q has not been found."},
        {"<mouse_dispatcher title='M' mask-name='L'><smartcomponent title='L'/></mouse_dispatcher>",
            "Attribute (event_type) required not defined"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Build(Pads({"L"}), c.xml), c.message) << c.xml;
}
