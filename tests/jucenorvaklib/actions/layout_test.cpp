/*
 * Checks the actions that place the children of a component: layout, animated-layout and
 * component-animator. A layout runs when its component is resized, when an item is shown or
 * hidden, or when a tab group changes page, and it may resize the component in turn. The animated
 * kinds spread the change over timer ticks, which the tests call by hand after moving a replaced
 * clock forward. That clock is a lambda over a local nanosecond counter, so it is installed before
 * Build and taken out again before the test ends.
 */
#include "ActionsFixture.h"

#include "DeclarativeUI/AnimationClock.h"
#include "actions/Layout.h"

using namespace Norvak::test;
using Norvak::JuceNorvakLib::AnimatedLayout;
using Norvak::JuceNorvakLib::ComponentAnimator;
using Norvak::JuceNorvakLib::Layout;
using Bounds = juce::Rectangle<int>;

namespace {

// Position is left at 0,0 because the layouts are what moves these labels; their sizes matter,
// since they set the shares.
std::string Label(const std::string& title, int w, int h, const std::string& inner = "")
{
    return "<label title='" + title + "' x='0' y='0' w='" + std::to_string(w) + "' h='" + std::to_string(h) + "'>" + inner + "</label>";
}

// Takes whole attribute strings, so a caller can add fixed-width or time-ms to an item next to its
// title.
std::string Items(std::initializer_list<const char*> items)
{
    std::string xml;
    for (const char* item : items)
        xml += std::string("<smartcomponent ") + item + "/>";
    return xml;
}

} // namespace

TEST_F(ActionsTest, LayoutsShareTheMainAxisAfterAParentResize)
{
    // Children of 100, 100 and 50 in a column of 200 get 2/5, 2/5 and 1/5 of it: 80, 80 and 40.
    // The doubled size is then worked out from the original proportions again and not from the
    // rounded result, as the carry case shows: 67, 67, 66 and not 66, 68, 66.
    const struct {
        const char* name;
        std::string components, layout;
        Bounds parent; // the laid-out component's new bounds (1x, then 2x)
        std::vector<Bounds> expected1x, expected2x;
    } cases[] = {
        {"column", Label("col", 100, 200, Label("a", 100, 100) + Label("b", 100, 100) + Label("c", 100, 50)),
            "<layout title='L' component='col'>" + Items({"title='a'", "title='b'", "title='c'"}) + "</layout>",
            {0, 0, 100, 200}, {{0, 0, 100, 80}, {0, 80, 100, 80}, {0, 160, 100, 40}},
            {{0, 0, 200, 160}, {0, 160, 200, 160}, {0, 320, 200, 80}}},
        // The carry keeps the sum: 33.4, 33.4, 33.2 give 33, 34, 33.
        {"carry", Label("col", 10, 1000, Label("a", 10, 334) + Label("b", 10, 334) + Label("c", 10, 332)),
            "<layout title='L' component='col'>" + Items({"title='a'", "title='b'", "title='c'"}) + "</layout>",
            {0, 0, 10, 100}, {{0, 0, 10, 33}, {0, 33, 10, 34}, {0, 67, 10, 33}},
            {{0, 0, 20, 67}, {0, 67, 20, 67}, {0, 134, 20, 66}}},
        // A row: a fixed item keeps its width, a minimum holds (its excess is carried onto
        // the last item), a keep-ratio item follows the height.
        {"row", Label("row", 300, 50, Label("f", 40, 50) + Label("m", 100, 50) + Label("k", 50, 50) + Label("g", 110, 50)),
            "<layout title='L' component='row' horizontal='1'>" + Items({"title='f' fixed-width='1'", "title='m' min-width='90'", "title='k' keep-ratio='1'", "title='g'"}) + "</layout>",
            {0, 0, 150, 50}, {{0, 0, 40, 50}, {40, 0, 90, 50}, {130, 0, 50, 50}, {180, 0, 0, 50}},
            {{0, 0, 40, 100}, {40, 0, 90, 100}, {130, 0, 100, 100}, {230, 0, 70, 100}}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Build(c.components, c.layout), "") << c.name;
        const auto* layout = Action<Layout>("L");
        ASSERT_NE(layout, nullptr);
        // The name is a C string, so it is turned into a std::string to compare the text and not
        // the pointers.
        SmartComponent* parent = builder->GetComponent(c.name == std::string("row") ? "row" : "col");
        // Reads the bounds afresh at each call, in the order of the layout's items.
        const auto bounds = [&] {
            std::vector<Bounds> all;
            for (const auto& item : layout->GetItems())
                all.push_back(item.component->getBounds());
            return all;
        };
        // Setting the bounds is the trigger: the layout follows the resize with no call from the
        // test. In the row of 150 the first three items need 40 + 90 + 50 = 180, so the last gets
        // 0 and the row runs over its parent.
        parent->setBounds(c.parent);
        EXPECT_EQ(bounds(), c.expected1x) << c.name;
        parent->setBounds(c.parent.withSize(c.parent.getWidth() * 2, c.parent.getHeight() * 2));
        // At 300 by 100 the square item grows to 100 with the height, the fixed one stays at 40
        // and the minimum of 90 still holds, which leaves 300 - 230 = 70 for the last.
        EXPECT_EQ(bounds(), c.expected2x) << c.name;
    }
}

TEST_F(ActionsTest, LayoutSkipsHiddenItemsAndStopsWhenItsComponentsGo)
{
    ASSERT_EQ(Build(Label("col", 100, 200, Label("a", 100, 100) + Label("b", 100, 60) + Label("c", 100, 40)) + Label("solo", 10, 10),
                  "<layout title='L' component='col'>" + Items({"title='a'", "title='b'", "title='c'"}) + "</layout>"
                                                                                                          "<layout title='E' component='solo'/>"),
        "");
    // The column starts at exactly the sum of its items, 100 + 60 + 40, so building the layout
    // does not change its height.
    SmartComponent* col = builder->GetComponent("col");
    EXPECT_EQ(col->getHeight(), 200);
    // Hiding is enough to start a new layout: c moves up by the 60 pixels of b and the column
    // shrinks by the same amount.
    builder->GetComponent("b")->setVisible(false);
    // The hidden item takes no room; it stays where the next one starts.
    EXPECT_EQ(builder->GetComponent("c")->getBounds(), Bounds(0, 100, 100, 40));
    EXPECT_EQ(builder->GetComponent("b")->getY(), 100);
    EXPECT_EQ(col->getHeight(), 140);

    {
        // The capture has to be in place before the call, because the log line is the one visible
        // effect of an index past the three items.
        LogCapture log({"gui"});
        Call<void(int)>("L", "resize-end", 5);
        EXPECT_TRUE(log.Contains("Layout L: resize-end for item 5, which does not exist"));
    }
    // The laid-out components go: neither layout may touch them again (E has no item
    // whose deletion would have told it).
    delete root.RemoveChild("col");
    // The test deletes what RemoveChild returns, so the two components are really gone while L and
    // E still exist.
    delete root.RemoveChild("solo");
    for (const char* layout : {"L", "E"})
        Call<void()>(layout, "resizelayout");
    // Index 0 was an item of this layout, unlike 5 above, so the call gets past a plain range
    // check and must still not reach the deleted component.
    Call<void(int)>("L", "resize-end", 0);
}

TEST_F(ActionsTest, LayoutIgnoredWhenHosted)
{
    // Must be set before Build, since the layout decides while it is built whether it is ignored.
    hostedInSlot = true;
    ASSERT_EQ(Build(Label("col", 100, 200, Label("a", 100, 30)),
                  "<layout title='L' component='col' ignore-if-hosted='1'><smartcomponent title='a'/></layout>"),
        "");
    EXPECT_TRUE(Action<Layout>("L")->GetItems().empty());
    // An active layout would have shrunk the column to the 30 pixels of its one item; an ignored
    // one leaves it at 200.
    EXPECT_EQ(builder->GetComponent("col")->getHeight(), 200);
}

TEST_F(ActionsTest, AnimatedLayoutGlidesAndShrinksAtTheEnd)
{
    // Counts nanoseconds, which is why the ticks below add ms * 1000000.
    int64_t now = 5000000000;
    SetAnimationClock([&] { return now; });
    ASSERT_EQ(Build(Label("col", 100, 200, Label("a", 100, 50) + Label("b", 100, 50)),
                  "<animated-layout title='L' component='col'><smartcomponent title='a'/>"
                  "<smartcomponent title='b' time-ms='500' nb-step='10'/></animated-layout>"),
        "");
    auto* layout = Action<AnimatedLayout>("L");
    SmartComponent* col = builder->GetComponent("col");
    SmartComponent* b = builder->GetComponent("b");
    // 500 ms over 10 steps is a tick every 50 ms.
    EXPECT_EQ(layout->GetPeriodMs(), 50);
    // The first pass fits the column to its two items, 50 + 50, at once.
    EXPECT_EQ(col->getHeight(), 100);
    EXPECT_EQ(b->getBounds(), Bounds(0, 50, 100, 50)); // the first pass jumps
    builder->GetComponent("a")->setVisible(false);
    // Hiding a leaves one thing to move: b has to go from 50 to 0.
    EXPECT_EQ(layout->GetMoveCount(), 1u);
    EXPECT_TRUE(layout->isTimerRunning());
    // The position depends on the time elapsed and not on the number of ticks. After 250 of 500 ms
    // b is at 25, after 450 it has a tenth of the way left, 5, and 510 is past the end and stops
    // at 0.
    const struct {
        int ms;
        int y;
        int colHeight;
    } ticks[] = {{0, 50, 100}, {250, 25, 100}, {200, 5, 100}, {60, 0, 50}};
    for (const auto& tick : ticks) {
        now += tick.ms * 1000000LL;
        layout->timerCallback();
        EXPECT_EQ(b->getY(), tick.y) << tick.ms;
        EXPECT_EQ(col->getHeight(), tick.colHeight) << tick.ms; // the shrink waits for the end
    }
    layout->timerCallback();
    // The timer and the move count are checked after one more callback than the tick on which b
    // arrived.
    EXPECT_FALSE(layout->isTimerRunning());
    EXPECT_EQ(layout->GetMoveCount(), 0u);
    SetAnimationClock({});
}

// Puts the two tab buttons beside the column, not in it, so they take no part in the layout.
std::string TabsAndPages(const std::string& pages)
{
    return "<button title='B0' x='0' y='0' w='40' h='20'/><button title='B1' x='50' y='0' w='40' h='20'/>" +
        Label("col", 100, 200, pages);
}

// Page P0 belongs to index 0 and P1 to index 1. The group must come before the action that names
// it in tabbed-group, as the tests do by putting kTabs first.
const std::string kTabs = "<tabbed_group title='tabs'><controller control='B0' component='P0'/>"
                          "<controller control='B1' component='P1'/></tabbed_group>";

// A tab change resizes the laid-out component to the page just shown (the layout
// does not listen to its items: only the tab group's signal moves it).
TEST_F(ActionsTest, ALayoutFollowsItsTabGroup)
{
    ASSERT_EQ(Build(TabsAndPages(Label("P0", 100, 50) + Label("P1", 100, 80)),
                  kTabs + "<layout title='L' component='col' tabbed-group='tabs' listen-comps='0'>" +
                      Items({"title='P0'", "title='P1'"}) + "</layout>"),
        "");
    SmartComponent* col = builder->GetComponent("col");
    // The pages differ in height, 50 and 80, so the height tells which one was laid out; going
    // back to 1 shows that the column grows as well as shrinks.
    for (const int page : {1, 0, 1}) {
        Call<void(int)>("tabs", "SetActive", page);
        EXPECT_EQ(col->getHeight(), page == 1 ? 80 : 50) << page;
    }
}

// Under a tab group an animated layout keeps the page being left until its moves end.
TEST_F(ActionsTest, AnimatedLayoutHidesTheLeftPageAtTheEndOfItsMoves)
{
    int64_t now = 5000000000;
    SetAnimationClock([&] { return now; });
    ASSERT_EQ(Build(TabsAndPages(Label("P0", 100, 50) + Label("P1", 100, 80)),
                  kTabs + "<animated-layout title='L' component='col' tabbed-group='tabs'>" +
                      Items({"title='P0'", "title='P1' time-ms='100' nb-step='2'"}) + "</animated-layout>"),
        "");
    auto* layout = Action<AnimatedLayout>("L");
    // P1 has the timed move, 100 ms in 2 steps, and it is the page that is left below, so its
    // hiding is what has to wait.
    SmartComponent* p1 = builder->GetComponent("P1");
    Call<void(int)>("tabs", "SetActive", 1);
    EXPECT_TRUE(p1->isVisible());
    Call<void(int)>("tabs", "SetActive", 0);
    EXPECT_TRUE(p1->isVisible()); // the hide waits
    // Ten ticks of 60 ms are far more than a move of 100 ms needs. The limit makes a move that
    // never ends fail the next check and not hang the test.
    for (int tick = 0; tick < 10 && layout->GetMoveCount() > 0; ++tick) {
        now += 60 * 1000000LL;
        layout->timerCallback();
    }
    EXPECT_EQ(layout->GetMoveCount(), 0u);
    // Checked after the moves have ended: the page must go then, without another tab change.
    EXPECT_FALSE(p1->isVisible());
    SetAnimationClock({});
}

// Under a tab group a component animator, too, keeps the page being left shown
// until its moves end: the tab change asks for the hide, the animation plays, the
// page goes when the last move has arrived.
TEST_F(ActionsTest, ComponentAnimatorHidesTheLeftPageAtTheEndOfItsMoves)
{
    // The same clock as in the layout tests: the animator, too, measures its moves by it.
    int64_t now = 5000000000;
    SetAnimationClock([&] { return now; });
    ASSERT_EQ(Build(TabsAndPages(Label("P0", 100, 50) + Label("P1", 100, 80)),
                  kTabs + "<component-animator title='A' component='col' tabbed-group='tabs'>" +
                      Items({"title='P0'", "title='P1' time-ms='100' nb-step='2' initial-pos-x='0' initial-pos-y='0' "
                                           "final-pos-x='0.5' final-pos-y='0'"}) +
                      "</component-animator>"),
        "");
    auto* animator = Action<ComponentAnimator>("A");
    SmartComponent* p1 = builder->GetComponent("P1");
    Call<void(int)>("tabs", "SetActive", 1);
    ASSERT_TRUE(p1->isVisible());
    // This asks for P1 to be hidden; the animation is started separately on the next line, and the
    // page must still be there in between.
    Call<void(int)>("tabs", "SetActive", 0);
    Call<void()>("A", "animate");
    // Without a move under way the visibility check that follows would prove nothing about
    // waiting.
    EXPECT_GT(animator->GetMoveCount(), 0u);
    EXPECT_TRUE(p1->isVisible()); // the hide waits for the moves
    // As above, the tick limit keeps a stuck move from looping for ever; 600 ms covers the 100 ms
    // move.
    for (int tick = 0; tick < 10 && animator->GetMoveCount() > 0; ++tick) {
        now += 60 * 1000000LL;
        animator->timerCallback();
    }
    EXPECT_EQ(animator->GetMoveCount(), 0u);
    EXPECT_FALSE(p1->isVisible());
    SetAnimationClock({});
}

TEST_F(ActionsTest, BrokenLayoutsGiveTheirMessage)
{
    // One column with one child is enough here; "nowhere", "tabs" and "z" do not exist in it and
    // so give the three "not found" messages. With no component attribute the layout looks for one
    // under the name of its tab group.
    const std::string components = Label("col", 100, 200, Label("a", 100, 30));
    const struct {
        std::string xml;
        const char* message;
    } cases[] = {
        {"<layout title='L' component='nowhere'/>", "The layout component nowhere has not been found."},
        {"<layout title='L' tabbed-group='tabs'/>", "The layout component tabs has not been found."},
        {"<layout title='L' component='col'><smartcomponent/></layout>", "Attribute (title) required not defined"},
        {"<layout title='L' component='col'><smartcomponent title='z'/></layout>",
            "The layout child component z has not been found."},
        {"<layout title='L' component='col'><smartcomponent title='a' fixed-width='0'/></layout>",
            "Can't have items with fixed-width in a vertical layout. Prefer to use fixed-length instead of fixed-width or "
            "fixed-height."},
        {"<layout title='L' component='col' horizontal='1'><smartcomponent title='a' fixed-height='1'/></layout>",
            "Can't have items with fixed-height in an horizontal layout. Prefer to use fixed-length instead of "
            "fixed-width or fixed-height."},
        {"<layout title='L' component='col'><smartcomponent title='a' min-width='3'/></layout>",
            "Can't have items with min-width in a vertical layout. Prefer to use min-length instead of min-width or "
            "min-height."},
        {"<layout title='L' component='col' horizontal='1'><smartcomponent title='a' min-height='3'/></layout>",
            "Can't have items with min-height in an horizontal layout. Prefer to use min-length instead of min-width or "
            "min-height."},
        {"<layout title='L' component='col'><smartcomponent title='a' keep-ratio='1' fixed-length='1'/></layout>",
            "Layout item  a: can't have both \"keep-ratio\" and (\"fixed-length\" or \"min-length\")"},
        {"<layout title='L' component='col'><item/></layout>", "[LAYOUT] Unknown node item"},
        {"<layout title='L' component='col'><smartcomponent title='a' min-length='x'/></layout>", "invalid stoi argument"},
        {"<layout title='L' component='col' horizontal='2'/>",
            "Invalid argument for attribute horizontal in node layout: required 0 or 1 instead of : 2"},
        // A zero step count would divide the period by zero.
        {"<animated-layout title='L' component='col'><smartcomponent title='a' time-ms='100' nb-step='0'/>"
         "</animated-layout>",
            "Animated layout item a: nb-step must be at least 1 (got 0)"},
    };
    // The width and height attributes are tied to the axis: a vertical layout refuses the width
    // forms and a horizontal one the height forms, while the length forms stand for the main axis
    // in both.
    for (const auto& c : cases)
        EXPECT_EQ(Build(components, c.xml), c.message) << c.xml;
}

TEST_F(ActionsTest, ComponentAnimatorTogglesItemsAndReversesMidway)
{
    // A fixed start lets the places be worked out exactly: 100 pixels in 500 ms is one pixel every
    // 5 ms.
    int64_t now = 5000000000;
    SetAnimationClock([&] { return now; });
    ASSERT_EQ(Build("<label title='bar' x='0' y='0' w='300' h='20'><label title='a' x='8' y='0' w='100' h='20'/>"
                    "<label title='b' x='100' y='0' w='100' h='20'/></label>",
                  "<component-animator title='CA' component='bar' horizontal='1'>"
                  "<smartcomponent title='a' time-ms='500' nb-step='10' initial-pos-x='0' final-pos-x='1/3'/>"
                  "<smartcomponent title='b'/></component-animator>"),
        "");
    auto* animator = Action<Norvak::JuceNorvakLib::ComponentAnimator>("CA");
    SmartComponent* a = builder->GetComponent("a");
    // Unlike a layout, the animator does not fit the component to its items: two labels of 100
    // leave the bar at 300.
    EXPECT_EQ(builder->GetComponent("bar")->getWidth(), 300);
    // 8 pixels from its initial place counts as there: it leaves for the final one.
    Call<void()>("CA", "animate");
    EXPECT_EQ(animator->GetMoveCount(), 1u); // b is already in place
    // Moves the clock first and then ticks, so the returned x belongs to the new time.
    const auto tick = [&](int ms) {
        now += ms * 1000000LL;
        animator->timerCallback();
        return a->getX();
    };
    // With no time elapsed a is put at the start of its path, 0, and so gives up its 8 pixels; the
    // end is 1/3 of 300 = 100.
    EXPECT_EQ(tick(0), 0);
    EXPECT_EQ(tick(250), 50);
    Call<void()>("CA", "animate"); // back from where it is
    // The second call turns the move round at 50 with no jump. Half the distance takes half the
    // time, 250 ms, so 125 ms gives 25 and the 251 ms reached next are just past the end.
    EXPECT_EQ(tick(0), 50);
    EXPECT_EQ(tick(125), 25);
    EXPECT_EQ(tick(126), 0);
    animator->timerCallback();
    EXPECT_FALSE(animator->isTimerRunning());
    // The clock lambda refers to the local counter, so it goes before the counter does; the build
    // that follows does not need it.
    SetAnimationClock({});

    EXPECT_EQ(Build("<label title='bar' x='0' y='0' w='300' h='20'/>",
                  "<component-animator title='CA' component='bar'><item/></component-animator>"),
        "[ComponentAnimator] Unknown node item");
}
