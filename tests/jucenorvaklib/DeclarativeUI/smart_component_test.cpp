/*
 * Checks SmartComponent through its visible effects: pixels of rendered images, bounds after
 * layout and resizing, refusal messages, events and child lookup. Components come either from XML
 * through Build, which repeats the builder's steps, or straight from new where no attributes are
 * needed. A child has to be both a JUCE child and an entry in its parent's list, and the parent
 * needs a size before the child is entered, or no fractions can be recorded. Mouse handlers are
 * called directly, so no pointer or window takes part.
 */
#include "DeclarativeUI/SmartComponent.h"

#include "Exception.h"
#include "tests/support/JuceGui.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Norvak::JuceNorvakLib;
using namespace Norvak::JuceNorvakLib::DeclarativeUI;
using Norvak::test::ColourNear;
using Norvak::test::MeanColour;
using Norvak::test::XmlText;

namespace {

// Builds a component from an element as the builder does: made visible, a child
// of its parent, its attributes read, then entered in the parent's child list.
SmartComponent* Build(SmartComponent& parent, rapidxml::xml_node<char>* element, UIBuilderContext& context)
{
    const std::string title = element->first_attribute("title")->value();
    auto component = std::make_unique<SmartComponent>(title);
    component->setVisible(true);
    // The component is attached before its attributes are read, because neither the element nor
    // the context names the parent, whose size the expressions use.
    parent.addAndMakeVisible(component.get());
    // The layout names start at 0 for each component and are replaced while its attributes are
    // read: w='PW/3' in a parent 300 wide gives 100, not 0.
    for (const char* macro : {"PW", "PH", "PXB", "PXE", "PYB", "PYE", "FILL"})
        context.numericConstants[macro] = 0;
    component->GetSmartComponentAttribute(element, context);
    parent.AddChild(component.get());
    // Ownership passes to the parent's list in AddChild, so the unique_ptr lets go only
    // afterwards. If reading the attributes throws, it still holds the component and deletes it,
    // and the JUCE destructor takes it out of the parent.
    return component.release();
}

// Builds one element in a parent of 200 by 100 and returns the refusal's text. An accepted element
// gives an empty string, which matches no expected message, so a missing refusal fails the test
// instead of passing unnoticed.
std::string BuildError(const std::string& xml, const std::string& parentTitle = "root")
{
    SmartComponent parent(parentTitle);
    parent.setBounds(0, 0, 200, 100);
    XmlText doc(xml);
    UIBuilderContext context;
    // Turns on the check that a child lies inside its parent; the two Bounds Failure rows depend
    // on it.
    context.checkPositions = true;
    try {
        Build(parent, doc.Root(), context);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Records callbacks in the order they arrive, so a test can compare whole sequences.
// allowVisibility is the answer given when a component asks to be shown or hidden; false vetoes
// the change.
struct Listener : ISmartComponentListener {
    std::vector<std::string> events;
    bool allowVisibility = true;
    Listener() : ISmartComponentListener("probe") {}
    void onSmartComponentClicked(SmartComponent* c, const juce::MouseEvent&) override
    {
        events.push_back("click " + c->GetTitle());
    }
    void onSmartComponentMouseDown(SmartComponent*, const juce::MouseEvent&) override { events.push_back("down"); }
    void onSmartComponentMouseUp(SmartComponent*, const juce::MouseEvent&) override { events.push_back("up"); }
    bool onSmartComponentVisibilityChanging(SmartComponent*, bool visible) override
    {
        events.push_back(visible ? "showing?" : "hiding?");
        return allowVisibility;
    }
    void onSmartComponentDeleted(SmartComponent* c) override { events.push_back("deleted " + c->GetTitle()); }
};

} // namespace

TEST(SmartComponentDrawing, FillBorderCornersGradientAndTextLandWhereTheySay)
{
    SmartComponent root("root");
    root.setBounds(0, 0, 200, 100);
    root.SetParentSize(200, 100);
    XmlText doc("<components>"
                "<smartcomponent title='box' x='10' y='10' w='80' h='40' bg-color='0xFF2040C0'"
                " border-color='0xFFFFFF00' border-thickness='4' rounded-corners-size='12'/>"
                "<smartcomponent title='grad' x='110' y='10' w='80' h='80' bg-color='0xFF000000'"
                " gradient-color='0xFFFFFFFF' gradient-size='1' bg-gradient='1'/>"
                "<smartcomponent title='label' x='10' y='60' w='80' h='30' bg-color='0xFF000000'"
                " text='MM' text-color='0xFFFFFFFF' text-justify='l' fontsize='20'/>"
                "</components>");
    UIBuilderContext context;
    for (auto* e = doc.Root()->first_node(); e; e = e->next_sibling())
        Build(root, e, context);

    const juce::Image shot = Norvak::test::SnapshotViaPng(root);
    ASSERT_EQ(shot.getWidth(), 200);
    // Fill inside the border, border on the edge, corners cut by the radius.
    EXPECT_TRUE(ColourNear(MeanColour(shot, {40, 25, 20, 10}), juce::Colour(0xFF2040C0u)));
    // The box starts at y 10 with a border 4 thick, so rows 10 to 12 are border alone. The
    // tolerance is wider here than for the plain fill.
    EXPECT_TRUE(ColourNear(MeanColour(shot, {40, 10, 20, 3}), juce::Colour(0xFFFFFF00u), 10));
    // With a radius of 12 the corner's arc is centred on (22, 22). The patch ends at (12, 12),
    // about 14.1 away from that centre, so it lies wholly outside the shape. The patch at (88, 48)
    // mirrors it in the opposite corner.
    EXPECT_TRUE(ColourNear(MeanColour(shot, {10, 10, 2, 2}), juce::Colours::transparentBlack, 10));
    EXPECT_TRUE(ColourNear(MeanColour(shot, {88, 48, 2, 2}), juce::Colours::transparentBlack, 10));
    // The gradient runs from its colour at the bottom to the background at the top.
    const juce::Colour top = MeanColour(shot, {120, 12, 60, 4}), bottom = MeanColour(shot, {120, 84, 60, 4});
    // The strips sit slightly inside the ends of a box that runs from 10 to 90: their middles are
    // at 14 and 86, or 5 and 95 percent of the way. The limits of 0.15 and 0.85 leave room for
    // that.
    EXPECT_LT(top.getBrightness(), 0.15f);
    EXPECT_GT(bottom.getBrightness(), 0.85f);
    // Left-justified text: ink in the left half of the label, none at its right end.
    const juce::Colour leftHalf = MeanColour(shot, {10, 60, 35, 30}), rightEnd = MeanColour(shot, {55, 60, 35, 30});
    // The mean covers glyphs and black ground together, so even a low value proves ink on the
    // left, while the right end has to stay practically black.
    EXPECT_GT(leftHalf.getBrightness(), 0.1f);
    EXPECT_LT(rightEnd.getBrightness(), 0.01f);
    // Scaled twice, the same regions hold the same colours (vector drawing).
    const juce::Image shot2 = Norvak::test::SnapshotViaPng(root, 2.0f);
    ASSERT_EQ(shot2.getWidth(), 400);
    EXPECT_TRUE(ColourNear(MeanColour(shot2, {80, 50, 40, 20}), juce::Colour(0xFF2040C0u)));
}

TEST(SmartComponentDrawing, HoverColourAppearsOnMouseEnter)
{
    SmartComponent root("root");
    root.setBounds(0, 0, 100, 100);
    XmlText doc("<smartcomponent title='b' x='0' y='0' w='100' h='100' bg-color='0xFF000000'"
                " hover-color='0xFF00FF00'/>");
    UIBuilderContext context;
    SmartComponent* button = Build(root, doc.Root(), context);
    EXPECT_TRUE(ColourNear(MeanColour(Norvak::test::SnapshotViaPng(root), {40, 40, 20, 20}), juce::Colours::black));
    button->mouseEnter(Norvak::test::MouseAt(*button, 50, 50));
    EXPECT_TRUE(ColourNear(MeanColour(Norvak::test::SnapshotViaPng(root), {40, 40, 20, 20}), juce::Colour(0xFF00FF00u)));
    button->mouseExit(Norvak::test::MouseAt(*button, 150, 50));
    EXPECT_TRUE(ColourNear(MeanColour(Norvak::test::SnapshotViaPng(root), {40, 40, 20, 20}), juce::Colours::black));
    // A disabled component shows no hover.
    button->mouseEnter(Norvak::test::MouseAt(*button, 50, 50));
    // The pointer has entered again and not left, so the hover state is still set; disabling alone
    // must hide the colour.
    button->setEnabled(false);
    EXPECT_TRUE(ColourNear(MeanColour(Norvak::test::SnapshotViaPng(root), {40, 40, 20, 20}), juce::Colours::black));
}

TEST(SmartComponentLayout, ResizingKeepsEveryChildsFractions)
{
    SmartComponent root("root");
    root.setBounds(0, 0, 300, 200);
    XmlText doc("<c><smartcomponent title='a' x='10' y='20' w='PW/3' h='FILL-20'/>"
                "<smartcomponent title='b' offset-x='7' offset-y='-PYE+5' w='FILL' h='33'/>"
                "<smartcomponent title='c' x='PXB' y='PYE+1' w='PXE-PXB' h='PH-PYE-1-10'/></c>");
    UIBuilderContext context;
    for (auto* e = doc.Root()->first_node(); e; e = e->next_sibling())
        Build(root, e, context);
    const SmartComponent* a = root.GetChild("a");
    const SmartComponent* b = root.GetChild("b");
    const SmartComponent* c = root.GetChild("c");
    // In a parent of 300 by 200, PW/3 is 100. FILL is what remains below y, 200 - 20 = 180, and
    // taking 20 more leaves 160.
    EXPECT_EQ(a->getBounds(), juce::Rectangle<int>(10, 20, 100, 160));
    // Offsets count from the end of the sibling before: x is 110 + 7 = 117. PYE is 20 + 160 = 180,
    // so y is 180 - 180 + 5 = 5. FILL across leaves 300 - 117 = 183.
    EXPECT_EQ(b->getBounds(), juce::Rectangle<int>(117, 5, 183, 33));
    // The names now describe b: PXB is 117, PXE is 300 and PYE is 5 + 33 = 38. That gives y 39,
    // width 183 and height 200 - 38 - 1 - 10 = 151.
    EXPECT_EQ(c->getBounds(), juce::Rectangle<int>(117, 39, 183, 151));

    const std::vector<juce::Rectangle<int>> before = {a->getBounds(), b->getBounds(), c->getBounds()};
    root.setSize(600, 400);
    const std::vector<const SmartComponent*> all = {a, b, c};
    for (size_t i = 0; i < all.size(); ++i) {
        const auto& r = all[i]->getBounds();
        // Both sides of the parent double, so each figure should double too; one pixel is allowed
        // for rounding a fraction back to an int.
        EXPECT_NEAR(r.getX(), before[i].getX() * 2, 1) << i;
        EXPECT_NEAR(r.getY(), before[i].getY() * 2, 1) << i;
        EXPECT_NEAR(r.getWidth(), before[i].getWidth() * 2, 1) << i;
        EXPECT_NEAR(r.getHeight(), before[i].getHeight() * 2, 1) << i;
    }
}

TEST(SmartComponentLayout, ParentWithoutSizeKeepsChildBounds)
{
    // A parent of size 0 gives no fractions: the child keeps its bounds when the
    // parent is resized later, and re-basing fractions on no size is refused.
    Norvak::test::LogCapture log({"gui"});
    SmartComponent root("root");
    auto* child = new SmartComponent("child");
    child->setBounds(5, 6, 70, 80);
    root.addAndMakeVisible(child);
    root.AddChild(child);
    EXPECT_TRUE(log.Contains("has no size"));
    root.setSize(400, 400);
    EXPECT_EQ(child->getBounds(), juce::Rectangle<int>(5, 6, 70, 80));

    SmartComponent empty("empty");
    auto* other = new SmartComponent("other");
    other->setBounds(1, 2, 3, 4);
    empty.AddChild(other);
    // The parent is still 0 by 0, so there is nothing to divide by. Were fractions stored anyway,
    // the resize on the next line would move the child away from (1, 2, 3, 4).
    empty.SetChildRelativeBounds(other, 10, 10, 10, 10);
    empty.setSize(100, 100);
    EXPECT_EQ(other->getBounds(), juce::Rectangle<int>(1, 2, 3, 4));
}

TEST(SmartComponentAttributes, RefusalsGiveTheirMessages)
{
    // Sizes are chosen to fail one check each. 150 + 60 = 210 passes the parent's width of 200,
    // and 50 + 60 = 110 its height of 100. The last row multiplies up to 1e15, beyond any int, and
    // switches check-bounds off so that the range check answers and not the parent check.
    const struct {
        const char* xml;
        const char* message;
    } cases[] = {
        {"<smartcomponent title='a' y='0' w='10' h='10'/>", "a: Attribute (x) required not defined"},
        {"<smartcomponent title='a' x='0' w='10' h='10'/>", "a: Attribute (y) required not defined"},
        {"<smartcomponent title='a' x='0' y='0' h='10'/>", "Width is negative or null for component a (w=0.000000)"},
        {"<smartcomponent title='a' offset-x='10' h='10'/>", "Width is negative or null for component a (w=0.000000)"},
        {"<smartcomponent title='a' x='0' y='0' w='10' h='0'/>", "Height is negative or null for component a (h=0.000000)"},
        {"<smartcomponent title='a' x='0' y='0' w='scale' h='10'/>",
            "a: 'scale' is available only when using an image to deduce the size."},
        {"<smartcomponent title='a' x='-1.5' y='0' w='10' h='10'/>", "Position X is negative for component a (x=-1.500000)"},
        {"<smartcomponent title='a' x='0' y='-2' w='10' h='10'/>", "Position Y is negative for component a (y=-2.000000)"},
        {"<smartcomponent title='a' x='150' y='0' w='60' h='10'/>",
            "Horizontal Bounds Failure: a (x:150.000000,w:60.000000) Parent : root (w:200)\n"},
        {"<smartcomponent title='a' x='0' y='50' w='10' h='60'/>",
            "Vertical Bounds Failure: a (y:50.000000,h:60.000000) Parent : root (h:100)\n"},
        {"<smartcomponent title='a' x='0' y='0' w='10' h='10' disable='yes'/>",
            "Invalid argument for attribute disable in node smartcomponent: required 0 or 1 instead of : yes"},
        {"<smartcomponent title='a' x='0' y='0' w='10' h='10 apples'/>", "Unknown character in expression"},
        {"<smartcomponent title='a' x='0' y='0' w='10' h='10' bg-color='0x12zz56'/>",
            "Attribute color malformed 0x12zz56"},
        {"<smartcomponent title='a' x='0' y='0' w='10' h='10' text-justify='lr'/>",
            "2 horizontal flags in justification type for drawable a: \"lr\"."},
        {"<smartcomponent title='a' x='0' y='0' w='10' h='10' text-justify=''/>",
            "Bad justification type for drawable a: \"\"."},
        {"<smartcomponent title='a' x='0' y='0' w='10' h='10' rounded-corners='q'/>",
            "Unknown Corner flag 'q' for drawable a: \"q\"."},
        {"<smartcomponent title='a' x='0' y='0' w='10' h='10' text-multiline='1' text-fitted='1'/>",
            "Component: a, text-multiline and text-fitted are exclusive."},
        {"<smartcomponent title='a' x='0' y='0' w='10' h='10'><graphics><circle title='c'/></graphics>"
         "</smartcomponent>",
            "Unknown drawable type : circle for drawable c"},
        {"<smartcomponent title='a' x='0' y='0' w='10' h='10'><graphics><line title='l' x1='0' y1='0' x2='1'/>"
         "</graphics></smartcomponent>",
            "l: Attribute (y2) required not defined"},
        {"<smartcomponent title='a' x='0' y='0' w='100000*100000*100000' h='10' check-bounds='0'/>", "Bounds out of range for component a"},
    };
    for (const auto& c : cases) {
        // Compared as a prefix, since the exception's text may go on after the message.
        const std::string error = BuildError(c.xml);
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.xml << "\n gave: " << error;
    }
}

TEST(SmartComponentAttributes, JustificationAndCornerTexts)
{
    ADrawable d("d");
    // The flags are JUCE's Justification values. A direction the text leaves out is centred: "t"
    // is top 8 plus horizontally centred 4, and "j" is justified 64 plus vertically centred 32.
    // Numbers are taken as flags, decimal or hexadecimal.
    const struct {
        const char* text;
        int flags;
    } justifications[] = {{"36", 36}, {"0x24", 36}, {"C", 36}, {"c", 36}, {"t", 8 | 4}, {"lb", 1 | 16}, {"rt", 2 | 8},
        {"j", 64 | 32}};
    for (const auto& j : justifications)
        EXPECT_EQ(d.GetJustificationFromAttribute(j.text), j.flags) << j.text;
    // "1" is a switch for the four corners, giving 15 and not flag 1, whereas "6" is taken as
    // flags. Letters add up: "t" is 1 and "tl" is 5, so l adds 4.
    const struct {
        const char* text;
        int flags;
    } corners[] = {{"1", 15}, {"0", 0}, {"6", 6}, {"t", 1}, {"tl", 5}, {"A", 15}, {"rb", 10}};
    for (const auto& c : corners)
        EXPECT_EQ(d.GetCornerFromAttribute(c.text), c.flags) << c.text;
    // Both refused texts name opposite sides of one direction: l with r here, t with b below.
    EXPECT_THROW(d.GetCornerFromAttribute("tlr"), Norvak::CException);
    EXPECT_THROW(d.GetJustificationFromAttribute("tb"), Norvak::CException);
}

TEST(SmartComponentEvents, ClicksSignalsAndListeners)
{
    SmartComponent root("root");
    root.setBounds(0, 0, 100, 100);
    auto* c = new SmartComponent("btn");
    c->setBounds(0, 0, 50, 50);
    root.addAndMakeVisible(c);
    root.AddChild(c);
    Listener listener;
    c->AddSmartComponentListener(&listener);

    std::vector<std::string> signals;
    Slots receiver;
    receiver.RegisterSlot<void(const std::string&)>("got", [&](const std::string& t) { signals.push_back(t); });
    ASSERT_TRUE(SignalConnector(c, &receiver).Connect("MouseDown", "got"));

    c->mouseDown(Norvak::test::MouseAt(*c, 1, 1));
    c->mouseUp(Norvak::test::MouseAt(*c, 1, 1));
    // By default the click comes with the release, told between "down" and "up". With
    // clickOnMouseDown set, as below, it comes with the press and ahead of "down".
    EXPECT_EQ(listener.events, (std::vector<std::string>{"down", "click btn", "up"}));

    listener.events.clear();
    c->clickOnMouseDown = true;
    c->mouseDown(Norvak::test::MouseAt(*c, 1, 1));
    c->mouseUp(Norvak::test::MouseAt(*c, 1, 1));
    EXPECT_EQ(listener.events, (std::vector<std::string>{"click btn", "down", "up"}));

    // Disabled: the signal still goes out with the title, no listener is told.
    listener.events.clear();
    // Disabling the root is enough, because a JUCE component counts as enabled only while its
    // parents are.
    root.setEnabled(false);
    c->mouseDown(Norvak::test::MouseAt(*c, 1, 1));
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(signals, (std::vector<std::string>{"btn", "btn", "btn"}));

    // Slots: text, visibility with a veto, enablement.
    std::vector<std::string> texts;
    receiver.RegisterSlot<void(const std::string&)>("text", [&](const std::string& t) { texts.push_back(t); });
    ASSERT_TRUE(SignalConnector(c, &receiver).Connect("TextChanged", "text"));
    SignalString drive;
    Signals source;
    // SignalConnector finds signals by name, so a signal has to be registered with its Signals
    // object before Connect can use it.
    source.RegisterSignal("drive", &drive);
    ASSERT_TRUE(SignalConnector(&source, c).Connect("drive", "SetText"));
    drive("hello");
    drive("hello");
    // One entry for two sends: setting the text it already has emits no TextChanged.
    EXPECT_EQ(texts, (std::vector<std::string>{"hello"}));

    listener.events.clear();
    listener.allowVisibility = false;
    c->CloseComponent({});
    EXPECT_TRUE(c->isVisible());
    EXPECT_FALSE(c->visibilityRequested);
    listener.allowVisibility = true;
    c->CloseComponent({});
    EXPECT_FALSE(c->isVisible());

    SignalInt disable;
    source.RegisterSignal("disable", &disable);
    // Without this the button would stay disabled through its parent, and SetDisabled with 0 could
    // not make isEnabled true.
    root.setEnabled(true);
    ASSERT_TRUE(SignalConnector(&source, c).Connect("disable", "SetDisabled"));
    disable(0);
    EXPECT_TRUE(c->isEnabled());
    // The slot takes a number and not a flag; 3 disables, so a value need not be 1.
    disable(3);
    EXPECT_FALSE(c->isEnabled());

    // Deletion tells the listener first.
    listener.events.clear();
    root.ClearChildren();
    EXPECT_EQ(listener.events, (std::vector<std::string>{"deleted btn"}));
}

TEST(SmartComponentTree, ChildLookup)
{
    Norvak::test::LogCapture log({"gui"});
    SmartComponent root("root");
    root.setBounds(0, 0, 10, 10);
    auto* a = new SmartComponent("a");
    auto* inner = new SmartComponent("inner");
    a->setBounds(0, 0, 5, 5);
    // These children are entered with AddChild alone, which shows that the lookups walk the
    // component's own list and do not need the JUCE hierarchy.
    a->AddChild(inner);
    root.AddChild(a);
    EXPECT_EQ(root.GetChild("inner"), nullptr);
    EXPECT_TRUE(log.Contains("Child inner not found for component root - recursive search : 0"));
    EXPECT_EQ(root.GetChild("inner", true), inner);
    // GetPreviousChild takes the parent, not a sibling: root gives its one child, and inner, which
    // has no children, gives null.
    EXPECT_EQ(SmartComponent::GetPreviousChild(&root), a);
    EXPECT_EQ(SmartComponent::GetPreviousChild(inner), nullptr);
    // RemoveChild hands ownership back to the caller, so the pointer goes straight into a
    // unique_ptr; dropping it would leak the component and its own child.
    std::unique_ptr<SmartComponent> removed(root.RemoveChild("a"));
    EXPECT_EQ(removed.get(), a);
    EXPECT_EQ(root.GetChildCount(), 0u);
}
