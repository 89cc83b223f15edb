#include "DeclarativeUI/SmartComponentMover.h"

#include "Exception.h"
#include "tests/jucenorvaklib/Skin/SkinFixture.h"
#include "tests/support/JuceGui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Norvak::JuceNorvakLib::DeclarativeUI;

namespace {

juce::MouseEvent Dragged(juce::Component& component, float downX, float downY, float x, float y,
    juce::ModifierKeys mods)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(source, {x, y}, mods, juce::MouseInputSource::defaultPressure,
        juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
        juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &component, &component, now,
        {downX, downY}, now, 1, true);
}

} // namespace

TEST(SmartComponentMouseGroup, ReportsOnlyTheNetChangeOfTheWholeGroup)
{
    SmartComponentMouseGroup group("group");
    group.setBounds(0, 0, 100, 100);
    auto* child = new SmartComponent("child");
    child->setBounds(10, 10, 20, 20);
    group.addAndMakeVisible(child);
    group.AddChild(child);

    std::vector<std::string> seen;
    Slots receiver;
    receiver.RegisterSlot<void()>("enter", [&] { seen.push_back("enter"); });
    receiver.RegisterSlot<void()>("exit", [&] { seen.push_back("exit"); });
    ASSERT_TRUE(SignalConnector(&group, &receiver).Connect("MouseEnterVoid", "enter"));
    ASSERT_TRUE(SignalConnector(&group, &receiver).Connect("MouseExitVoid", "exit"));

    // Real pointer moves through the window's peer: the framework tells the group of
    // every enter and exit, also those of its children.
    if (!Norvak::test::HasDisplay())
        GTEST_SKIP() << "no display";
    group.addToDesktop(0);
    group.setVisible(true);
    juce::ComponentPeer* peer = group.getPeer();
    ASSERT_NE(peer, nullptr);
    int64_t time = juce::Time::currentTimeMillis();
    const auto moveTo = [&](float x, float y) {
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, {x, y}, {},
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, ++time);
    };
    moveTo(50, 50); // into the group
    moveTo(15, 15); // onto the child: an exit and an enter in a row
    moveTo(50, 50);
    group.FlushGroupUpdate();
    EXPECT_EQ(seen, (std::vector<std::string>{"enter"}));
    moveTo(15, 15);
    moveTo(150, 150); // out of the child and the group at once
    group.FlushGroupUpdate();
    EXPECT_EQ(seen, (std::vector<std::string>{"enter", "exit"}));
    group.removeFromDesktop();
}

using MoverTest = Norvak::test::SkinResources;

TEST_F(MoverTest, SelectsDragsNudgesAndAppliesBounds)
{
    SmartComponentMover mover("mover");
    EXPECT_EQ(mover.getWidth(), 180 + 4 * 80);
    EXPECT_EQ(mover.getHeight(), 30);

    SmartComponent parent("parent");
    parent.setBounds(0, 0, 200, 100);
    auto* box = new SmartComponent("box");
    box->setBounds(20, 10, 40, 30);
    parent.addAndMakeVisible(box);
    parent.AddChild(box);
    box->AddSmartComponentListener(&mover);
    const auto alt = juce::ModifierKeys(juce::ModifierKeys::altModifier);

    const auto editors = [&] {
        std::vector<std::string> texts;
        for (const std::string& a : SmartComponentMover::ATTRIBUTES)
            texts.push_back(mover.GetEditorText(a));
        return texts;
    };

    box->mouseDown(Norvak::test::MouseAt(*box, 5, 5, alt));
    EXPECT_EQ(mover.GetSelection(), box);
    EXPECT_TRUE(box->moverHighlight);
    EXPECT_EQ(editors(), (std::vector<std::string>{"box", "20", "10", "40", "30"}));

    // Drags without Alt are ignored; with Alt the box follows, held inside the parent.
    box->mouseDrag(Dragged(*box, 5, 5, 15, 8, {}));
    EXPECT_EQ(box->getPosition(), juce::Point<int>(20, 10));
    box->mouseDrag(Dragged(*box, 5, 5, 15.4f, 8, alt));
    EXPECT_EQ(box->getBounds(), juce::Rectangle<int>(30, 13, 40, 30));
    box->mouseDrag(Dragged(*box, 5, 5, 500, -500, alt));
    EXPECT_EQ(box->getBounds(), juce::Rectangle<int>(160, 0, 40, 30));
    EXPECT_EQ(editors()[1], "160");

    // Arrow keys move by one pixel; a result below 1 becomes 0.
    EXPECT_TRUE(mover.keyPressed(juce::KeyPress(juce::KeyPress::leftKey)));
    EXPECT_TRUE(mover.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(box->getPosition(), juce::Point<int>(159, 1));
    EXPECT_TRUE(mover.keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_TRUE(mover.keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_EQ(box->getPosition(), juce::Point<int>(159, 0));
    EXPECT_FALSE(mover.keyPressed(juce::KeyPress('a')));

    // The parent recorded the moves: its resize keeps the new place.
    parent.setSize(400, 200);
    EXPECT_EQ(box->getBounds(), juce::Rectangle<int>(318, 0, 80, 60));

    // Bounds typed into the editors; a text the evaluator refuses is an error.
    mover.SetEditorText("x", "10 + 5");
    mover.SetEditorText("y", "4");
    mover.SetEditorText("w", "50");
    mover.SetEditorText("h", "20 * 2");
    mover.ApplyEditors();
    EXPECT_EQ(box->getBounds(), juce::Rectangle<int>(15, 4, 50, 40));
    for (const char* bad : {"1 +", "1e300"}) {
        mover.SetEditorText("x", bad);
        EXPECT_THROW(mover.ApplyEditors(), Norvak::CException) << bad;
        EXPECT_EQ(box->getX(), 15) << bad;
    }

    // A press without Alt drops the selection.
    box->mouseDown(Norvak::test::MouseAt(*box, 5, 5));
    EXPECT_EQ(mover.GetSelection(), nullptr);
    EXPECT_FALSE(box->moverHighlight);
    EXPECT_EQ(editors(), (std::vector<std::string>{"Undefined", "", "", "", ""}));
    EXPECT_FALSE(mover.keyPressed(juce::KeyPress(juce::KeyPress::leftKey)));

    // Deleting the selection clears it.
    box->mouseDown(Norvak::test::MouseAt(*box, 5, 5, alt));
    parent.ClearChildren();
    EXPECT_EQ(mover.GetSelection(), nullptr);
}
