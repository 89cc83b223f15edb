#include "widgets/modular/CableManager.h"

#include "tests/support/MouseKeys.h"
#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using Norvak::test::kLeft;
using Norvak::test::kRight;

using namespace Norvak::JuceNorvakLib;

namespace {

// Two inputs (parameters 700 and 701) over four outputs named by the values
// "None", "Osc", "Lfo" and "Env"; value 0 draws no cable.
struct CableManagers : Norvak::test::WidgetKit {
    static constexpr int kA = 700, kB = 701;

    void SetUp() override
    {
        WidgetKit::SetUp();
        for (const int id : {kA, kB}) {
            parameters.model.items[id] = 4;
            parameters.model.texts[id] = {"None", "Osc", "Lfo", "Env"};
            parameters.model.values[id] = 0.0f;
        }
    }

    static std::string Jacks(const std::string& lfo = "<cableoutput title='W Out 3' out-target='Lfo' x='300' y='100' w='20' h='20'/>",
        const std::string& secondParam = "701")
    {
        return "<cableinput title='W In 1' param='700' x='20' y='20' w='20' h='20' none-index='0' bypass-index='3'/>"
               "<cableinput title='W In 2' param='" +
            secondParam + "' x='20' y='150' w='20' h='20' none-index='0'/>"
                          "<cableoutput title='W Out 1' out-target='None' x='300' y='0' w='20' h='20'/>"
                          "<cableoutput title='W Out 2' out-target='Osc' x='300' y='40' w='20' h='20' cable-color='0xFFE04020'/>" +
            lfo + "<cableoutput title='W Out 4' out-target='Env' x='300' y='160' w='20' h='20' cable-color='0xFF20A0E0'/>";
    }
    static std::string Element(const std::string& attributes = "nb-inputs='2' nb-outputs='4' none-index='0'",
        const std::string& children = Jacks(), const std::string& params = "<multiple_params param='700'/><multiple_params param='701'/>")
    {
        return "<cablemanager title='W' x='0' y='0' w='400' h='200' " + attributes + ">" + params + children + "<output-submenu title='Sources' display-order='3_2'/><input-submenu title='Inputs' display-order='1_0'/></cablemanager>";
    }
    CableManager* Manager(const std::string& element = Element())
    {
        auto* m = dynamic_cast<CableManager*>(Build(element, 400, 200));
        EXPECT_NE(m, nullptr) << error;
        parameters.model.calls.clear();
        return m;
    }
    static float Norm(int k) { return static_cast<float>(k) / 3.0f; }
    // A left-button drag through the window's peer from one point to another.
    void Drag(juce::Point<float> from, juce::Point<float> to)
    {
        Inject(from.x, from.y, {});
        Inject(from.x, from.y, kLeft);
        Inject((from.x + to.x) / 2, (from.y + to.y) / 2, kLeft);
        Inject(to.x, to.y, kLeft);
        Inject(to.x, to.y, {});
    }
    static juce::Point<float> At(CableManager& m, juce::Component& jack) { return m.JackCentre(jack).toFloat(); }
};

} // namespace

// Configurations whose jacks, outputs or menus would leave entries missing are
// refused when the editor is built, each naming what is wrong.
TEST_F(CableManagers, CreationRefusals)
{
    parameters.model.items[702] = 3;
    parameters.model.texts[702] = {"None", "Osc", "Lfo"};
    const std::string twoParams = "<multiple_params param='700'/><multiple_params param='701'/>";
    const struct {
        std::string element, error;
    } cases[] = {
        {Element("nb-inputs='3' nb-outputs='4' none-index='0'"), "The number of cable inputs does not match the number of parameters"},
        {Element("nb-outputs='4' none-index='0'"), "Attribute (nb-inputs) required not defined"},
        {Element("nb-inputs='2' nb-outputs='4'"), "Attribute (none-index) required not defined"},
        // Fewer output entries than values: a patch to the last value had no output.
        {Element("nb-inputs='2' nb-outputs='3' none-index='0'", Jacks("")), "nb-outputs (3) does not match the 4 values of the parameter P700"},
        // A second parameter with other values than the first.
        {Element("nb-inputs='2' nb-outputs='4' none-index='0'", Jacks(), "<multiple_params param='700'/><multiple_params param='702'/>"),
            "The parameter P702 has 3 values where the first parameter has 4"},
        {Element("nb-inputs='2' nb-outputs='4' none-index='0'", Jacks(), "<multiple_params param='700'/><multiple_params param='9'/>"),
            "should be discrete but isn't"},
        // Two jacks on one parameter, two jacks on one value.
        {Element("nb-inputs='2' nb-outputs='4' none-index='0'", Jacks("<cableoutput title='W Out 3' out-target='Lfo' x='300' y='100' w='20' h='20'/>", "700")),
            "Cable input: W In 2 uses the parameter of W In 1"},
        {Element("nb-inputs='2' nb-outputs='4' none-index='0'", Jacks("<cableoutput title='W Out 3' out-target='Osc' x='300' y='100' w='20' h='20'/>")),
            "Target : Osc, for cable ouput: W Out 3 is already the target of W Out 2"},
        {Element("nb-inputs='2' nb-outputs='4' none-index='0'", Jacks("<cableoutput title='W Out 3' out-target='Noise' x='300' y='100' w='20' h='20'/>")),
            "Target : Noise, for cable ouput: W Out 3 not found in the cable manager out target list"},
        {Element("nb-inputs='2' nb-outputs='4' none-index='0'", Jacks("<cableinput title='W Out 3' param='700' x='0' y='0' w='9' h='9'/>")),
            "Cable output not found: W Out 3"},
        {"<cablemanager title='W' nb-inputs='2' nb-outputs='4' none-index='0' x='0' y='0' w='9' h='9'>" + twoParams + "<input-submenu title='I' display-order='0_5'/></cablemanager>",
            "display-order 0_5 attribute on component W out of order for indexParam 5"},
        {"<cablemanager title='W' nb-inputs='2' nb-outputs='4' none-index='0' x='0' y='0' w='9' h='9'>" + twoParams + "<output-submenu title='O' display-order='1_2_3'/></cablemanager>",
            "display-order 1_2_3 attribute on component W not well formed"},
        {"<cablemanager title='W' nb-inputs='2' nb-outputs='4' none-index='0' x='0' y='0' w='9' h='9'>" + twoParams + "<output-submenu title='O' display-order='-1'/></cablemanager>",
            "out of order for indexParam -1"},
        {"<cableinput title='W' x='0' y='0' w='9' h='9'/>", "No parameter passed to component: W"},
        {"<cableoutput title='W' x='0' y='0' w='9' h='9'/>", "Attribute (out-target) required not defined"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(FailsWith(c.element, c.error, 400, 200)) << c.error;
}

// The cables follow the parameters, hang from the jacks' centres and settle under
// the manager's ticks; a hidden jack unpatches.
TEST_F(CableManagers, CablesFollowTheParameters)
{
    CableManager* m = Manager();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(Show(), nullptr);
    EXPECT_FALSE(m->Cable(0)->style.isVisible());
    EXPECT_EQ(m->Cable(0)->style.thickness, 20); // the width of the first input
    parameters.model.Change(kA, Norm(2)); // Lfo
    CableRope& rope = *m->Cable(0);
    ASSERT_TRUE(rope.style.isVisible());
    EXPECT_EQ(juce::Point<double>(rope.points.front().x, rope.points.front().y), juce::Point<double>(30, 30));
    EXPECT_EQ(juce::Point<double>(rope.points.back().x, rope.points.back().y), juce::Point<double>(310, 110));
    int now = 100000;
    for (int t = 0; t <= 2000; t += 25)
        m->Tick(now += 25, {-40, -40}, false);
    const std::vector<RopePoint> settled = rope.points;
    m->Tick(now += 25, {-40, -40}, false);
    for (size_t i = 0; i < settled.size(); ++i)
        EXPECT_NEAR(rope.points[i].y, settled[i].y, 0.5) << i;
    const double chordY = 30 + (110 - 30) * 20.0 / 39.0;
    EXPECT_GT(rope.points[20].y, chordY + 10); // sags below the chord
    EXPECT_EQ(rope.points.back().x, 310);
    // The drawn tube covers the rope.
    EXPECT_TRUE(rope.style.getBounds().contains(juce::Point<int>(static_cast<int>(rope.points[20].x), static_cast<int>(rope.points[20].y))));

    // Values at or below none-index and hidden jacks draw nothing.
    parameters.model.Change(kA, 0.0f);
    EXPECT_FALSE(rope.style.isVisible());
    parameters.model.Change(kA, Norm(3));
    parameters.model.Change(kB, Norm(3));
    EXPECT_TRUE(m->Cable(1)->style.isVisible());
    m->Outputs()[3]->setVisible(false); // both inputs were on Env
    EXPECT_FLOAT_EQ(parameters.model.values[kA], 0.0f);
    EXPECT_FLOAT_EQ(parameters.model.values[kB], 0.0f);
    m->Outputs()[3]->setVisible(true);
    parameters.model.Change(kA, Norm(1));
    m->Inputs()[0]->setVisible(false);
    EXPECT_FLOAT_EQ(parameters.model.values[kA], 0.0f);
}

// The timer reads a clock that counts from boot: past 2^31 ms (24.8 days) its ticks
// still reach the ropes as they are, not cut to 32 bits.
TEST_F(CableManagers, TicksKeepTheClockPast24Days)
{
    CableManager* m = Manager();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(Show(), nullptr);
    parameters.model.Change(kA, Norm(2));
    constexpr int64_t kDays25 = int64_t{25} * 24 * 3600 * 1000;
    for (const int64_t now : {kDays25, kDays25 + 40, int64_t{1} << 40}) {
        m->clock = [now] { return static_cast<double>(now); };
        m->timerCallback();
        EXPECT_EQ(m->CurrentCable().lastStepTime, now);
        EXPECT_EQ(m->Cable(0)->lastStepTime, now);
    }
}

// Patching with the mouse through the window: a new cable out of a free input, a
// patched cable moved to another input, a cable out of an output, a drop on nothing.
TEST_F(CableManagers, PatchingByDrag)
{
    CableManager* m = Manager();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(Show(), nullptr);
    std::vector<int> draggedY;
    Norvak::JuceNorvakLib::DeclarativeUI::SignalSlotEntry entry;
    ASSERT_TRUE(m->GetSignal("ComponentDraggedY", entry));
    boost::any_cast<DeclarativeUI::SignalInt*>(entry.value)->connect([&](int y) { draggedY.push_back(y); });
    CableInput& a = *m->Inputs()[0];
    CableInput& b = *m->Inputs()[1];

    Drag(At(*m, a), At(*m, *m->Outputs()[2])); // input 1 -> Lfo
    EXPECT_FLOAT_EQ(parameters.model.values[kA], Norm(2));
    EXPECT_EQ(m->GetDragState(), CableManager::DragState::None);
    EXPECT_FALSE(m->CurrentCable().style.isVisible());
    EXPECT_TRUE(m->Cable(0)->style.isVisible());
    EXPECT_FALSE(draggedY.empty());
    EXPECT_EQ(draggedY.back(), 110);

    Drag(At(*m, a), At(*m, b)); // the patched cable moves to input 2
    EXPECT_FLOAT_EQ(parameters.model.values[kA], 0.0f);
    EXPECT_FLOAT_EQ(parameters.model.values[kB], Norm(2));
    EXPECT_FALSE(m->Cable(0)->style.isVisible());
    EXPECT_TRUE(m->Cable(1)->style.isVisible());

    Drag(At(*m, *m->Outputs()[3]), At(*m, b)); // out of Env onto the patched input 2
    EXPECT_FLOAT_EQ(parameters.model.values[kB], 1.0f);

    Drag(At(*m, a), {200, 100}); // dropped on nothing
    EXPECT_FLOAT_EQ(parameters.model.values[kA], 0.0f);
    Drag(At(*m, b), At(*m, b) + juce::Point<float>(4, 4)); // lifted and put back
    EXPECT_FLOAT_EQ(parameters.model.values[kB], 1.0f);
    // Every highlight is gone after a drop.
    for (CableOutput* out : m->Outputs())
        EXPECT_FALSE(out->border);
}

// The context menus run asynchronously: the click returns at once and the answer,
// when it comes, writes the parameter; a manager gone meanwhile is left alone.
TEST_F(CableManagers, PatchingByContextMenu)
{
    CableManager* m = Manager();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(Show(), nullptr);
    juce::PopupMenu shown;
    std::function<void(int)> answer;
    m->menuRunner = [&](juce::PopupMenu& menu, const juce::PopupMenu::Options&, std::function<void(int)> done) {
        shown = menu;
        answer = std::move(done);
    };
    const auto items = [&] {
        std::vector<std::string> texts;
        for (juce::PopupMenu::MenuItemIterator it(shown, true); it.next();) {
            const auto& item = it.getItem();
            texts.push_back(item.text.toStdString() + (item.isTicked ? " *" : "") + (item.isEnabled || item.isSectionHeader ? "" : " -"));
        }
        return texts;
    };
    const auto rightClick = [&](juce::Component& jack) {
        const juce::Point<float> p = At(*m, jack);
        Inject(p.x, p.y, {});
        Inject(p.x, p.y, kRight);
        Inject(p.x, p.y, {});
    };

    rightClick(*m->Inputs()[0]);
    ASSERT_TRUE(answer);
    EXPECT_EQ(items(), (std::vector<std::string>{"P700", "Sources", "Env", "Lfo", "", "Bypass Default Connection"}));
    answer(12); // Lfo
    EXPECT_FLOAT_EQ(parameters.model.values[kA], Norm(2));
    EXPECT_TRUE(m->Cable(0)->style.isVisible());

    // A slot disables an entry; the next menu shows it so, ticks the current value
    // and offers the removal.
    ASSERT_TRUE(m->HasSlot("SetOutputMenuItemEnabled"));
    DeclarativeUI::SignalSlotEntry slot;
    m->GetSlot("SetOutputMenuItemEnabled", slot);
    boost::any_cast<std::function<void(int, int)>>(slot.value)(0, 0);
    answer = nullptr;
    rightClick(*m->Inputs()[0]);
    ASSERT_TRUE(answer);
    EXPECT_EQ(items(), (std::vector<std::string>{"P700", "Sources *", "Env -", "Lfo *", "", "Remove Connection"}));
    answer(2);
    EXPECT_FLOAT_EQ(parameters.model.values[kA], 0.0f);

    // The output menu patches an input, then removes every cable of the output.
    answer = nullptr;
    rightClick(*m->Outputs()[1]);
    ASSERT_TRUE(answer);
    EXPECT_EQ(items(), (std::vector<std::string>{"Osc", "Inputs", "P701", "P700"}));
    answer(11);
    EXPECT_FLOAT_EQ(parameters.model.values[kB], Norm(1));
    parameters.model.Change(kA, Norm(1));
    rightClick(*m->Outputs()[1]);
    EXPECT_EQ(items().back(), "Remove Connections");
    answer(2);
    EXPECT_FLOAT_EQ(parameters.model.values[kA], 0.0f);
    EXPECT_FLOAT_EQ(parameters.model.values[kB], 0.0f);

    // A dismissed menu changes nothing; an answer after the editor closed is ignored.
    rightClick(*m->Inputs()[1]);
    answer(0);
    EXPECT_FLOAT_EQ(parameters.model.values[kB], 0.0f);
    rightClick(*m->Inputs()[1]);
    parameters.model.calls.clear();
    root->removeFromDesktop();
    builder.reset();
    root.reset();
    answer(12);
    EXPECT_TRUE(parameters.model.calls.empty());
}

// Stackable sockets count their cables; a full output takes no more.
TEST_F(CableManagers, StackingStopsAtTheLimit)
{
    CableManager* m = Manager(Element("nb-inputs='2' nb-outputs='4' none-index='0'",
        Jacks("<stackable_cableoutput title='W Out 3' out-target='Lfo' stack-max='1' x='300' y='100' w='20' h='20'/>")));
    ASSERT_NE(m, nullptr);
    ASSERT_NE(Show(), nullptr);
    auto* lfo = dynamic_cast<StackableCableOutput*>(m->Outputs()[2]);
    ASSERT_NE(lfo, nullptr);
    Drag(At(*m, *m->Inputs()[0]), At(*m, *lfo));
    EXPECT_FLOAT_EQ(parameters.model.values[kA], Norm(2));
    EXPECT_EQ(lfo->GetPluggedCount(), 1);
    EXPECT_FALSE(lfo->CanPlug());
    Drag(At(*m, *m->Inputs()[1]), At(*m, *lfo)); // full
    EXPECT_FLOAT_EQ(parameters.model.values[kB], 0.0f);
    Drag(At(*m, *m->Inputs()[0]), At(*m, *m->Inputs()[1])); // moving its one cable is fine
    EXPECT_FLOAT_EQ(parameters.model.values[kB], Norm(2));
    EXPECT_EQ(lfo->GetPluggedCount(), 1);

    StackableCableOutput two("o", "Lfo", 0, 2);
    EXPECT_TRUE(two.CanPlug());
    EXPECT_EQ(two.Plug(), 0);
    EXPECT_TRUE(two.CanPlug());
    EXPECT_EQ(two.Plug(), 1);
    EXPECT_FALSE(two.CanPlug());
    StackableCableInput in("i", 1, -1, -1, -1);
    EXPECT_EQ(in.Plug(), 0);
    EXPECT_FALSE(in.CanPlug());
    EXPECT_EQ(in.GetPluggedCount(), 1);
    in.Unplug();
    EXPECT_TRUE(in.CanPlug());
}

// The ring of a highlighted socket: red for inputs, green for outputs.
TEST_F(CableManagers, SocketRing)
{
    StackableCableInput in("i", 1, -1, -1, -1);
    StackableCableOutput out("o", "Lfo", 0, 1);
    for (Norvak::JuceNorvakLib::DeclarativeUI::SmartComponent* socket : {static_cast<DeclarativeUI::SmartComponent*>(&in), static_cast<DeclarativeUI::SmartComponent*>(&out)}) {
        socket->setSize(30, 30);
        EXPECT_EQ(Snapshot(*socket, 1.0f).getPixelAt(15, 5).getAlpha(), 0);
    }
    in.highlighted = out.highlighted = true;
    const juce::Colour ringIn = Snapshot(in, 1.0f, "stackable_cableinput").getPixelAt(15, 5);
    const juce::Colour ringOut = Snapshot(out, 1.0f).getPixelAt(15, 5);
    EXPECT_GT(ringIn.getAlpha(), 100);
    EXPECT_GT(ringIn.getRed(), 200);
    EXPECT_LT(ringIn.getGreen(), 60);
    EXPECT_GT(ringOut.getGreen(), 200);
    EXPECT_LT(ringOut.getRed(), 60);
}
