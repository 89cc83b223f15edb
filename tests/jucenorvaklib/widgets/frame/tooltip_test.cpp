#include "widgets/frame/FloatingWindows.h"
#include "widgets/frame/Tooltip.h"
#include "widgets/lists/Combobox.h"

#include "DeclarativeUI/UIBuilder.h"
#include "Skin/ALookAndFeel.h"
#include "tests/jucenorvaklib/DeclarativeUI/FakeParameters.h"
#include "tests/support/JuceGui.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

using namespace Norvak::JuceNorvakLib;
using DeclarativeUI::IParameterController;
using DeclarativeUI::IParameterControllerGenerator;
using DeclarativeUI::IViewControlled;
using DeclarativeUI::SmartComponent;
using Norvak::test::MouseAt;

namespace {

class Knob : public SmartComponent, public IViewControlled {
public:
    Knob(const std::string& title, IParameterControllerGenerator* generator, int32_t id)
        : SmartComponent(title), IViewControlled(generator, id, this)
    {
    }
    void UpdateViewFromModel(int32_t) override {}
};

// Parameters whose data text is the engine's answer.
struct Engine : Norvak::test::FakeParameters {
    struct Data : Controller {
        Data(Model& m, int32_t id, IViewControlled* v, const std::string& text) : Controller(m, id, v), answer(text) {}
        std::string GetDataAsString() const override { return answer; }
        const std::string& answer;
    };
    IParameterController* CreateParameterController(int32_t id, void*, IViewControlled* view) override
    {
        return new Data(model, id, view, answer);
    }
    std::string answer;
};

// An editor of 400 x 300 with one widget at (20, 20, 40, 40).
struct Editor : ::testing::Test {
    Editor()
    {
        root.setSize(400, 300);
        widget.setBounds(20, 20, 40, 40);
        root.addAndMakeVisible(widget);
    }
    SmartComponent root{"Root"};
    SmartComponent widget{"Widget"};
};

// A message manager in the root whose notification line sits at (10, 270, 200, 20).
std::unique_ptr<MessageManager> ManagerIn(SmartComponent& root)
{
    auto manager = std::make_unique<MessageManager>(MessageManager::kTitle);
    manager->setBounds(10, 270, 200, 20);
    manager->SetFont(juce::Font(16.0f));
    root.addAndMakeVisible(manager.get());
    manager->UpdateAfterChildrenLoading();
    return manager;
}

// A text tooltip manager with a bubble of its own whose clock the test sets.
struct ClockedTips {
    ClockedTips() : ClockedTips(std::make_unique<Tooltip>()) {}
    uint32_t now = 1000;
    Tooltip* shown;
    TextTooltipManager manager;

private:
    explicit ClockedTips(std::unique_ptr<Tooltip> bubble) : shown(bubble.get()), manager(std::move(bubble))
    {
        shown->clock = [this] { return now; };
    }
};

} // namespace

// The bubble shows a widget's text at once and runs no timer while the pointer
// rests (the text stays as it is), waits 50 ms after the pointer leaves, then
// fades at the next check.
TEST_F(Editor, TextTooltipBubbleFollowsThePointer)
{
    if (!Norvak::test::HasDisplay())
        GTEST_SKIP() << "no display";
    widget.tooltip = "Turn to change the tone";
    ClockedTips tips;
    Tooltip* shown = tips.shown;
    uint32_t& now = tips.now;
    TextTooltipManager& manager = tips.manager;
    manager.RecordComponent(&widget, &widget);

    widget.mouseEnter(MouseAt(widget, 5, 5));
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->getParentComponent(), &root);
    EXPECT_EQ(shown->GetText(), "Turn to change the tone");
    EXPECT_FALSE(manager.isTimerRunning());
    int w = 0, h = 0;
    shown->getContentSize(w, h);
    EXPECT_GT(w, 16);
    EXPECT_LE(w, 256 + 16);
    // A refresh shows a changed text.
    widget.tooltip = "Changed";
    manager.timerCallback();
    EXPECT_EQ(shown->GetText(), "Changed");
    EXPECT_FALSE(manager.isTimerRunning());

    widget.mouseExit(MouseAt(widget, 50, 50));
    EXPECT_FALSE(manager.isTimerRunning());
    EXPECT_EQ(manager.GetHovered(), nullptr);
    EXPECT_EQ(shown->GetExpiry(), now + 50);
    EXPECT_TRUE(shown->isTimerRunning());
    EXPECT_EQ(shown->getTimerInterval(), 77);
    now += 50;
    shown->timerCallback();
    EXPECT_TRUE(shown->isVisible());
    // A press on the bubble keeps it up.
    shown->mouseDown(MouseAt(*shown, 2, 2));
    now += 500;
    shown->timerCallback();
    EXPECT_TRUE(shown->isVisible());
    manager.HideTooltip();
    now += 51;
    shown->timerCallback();
    EXPECT_FALSE(shown->isVisible());
    EXPECT_FALSE(shown->isTimerRunning());

    // A click hides the text tooltip.
    widget.mouseEnter(MouseAt(widget, 5, 5));
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->GetExpiry(), 0u);
    widget.mouseUp(MouseAt(widget, 5, 5));
    EXPECT_EQ(shown->GetExpiry(), now + 50);
}

// Straight from one widget onto the next: the hide that the first one's exit asked
// for does not take the next one's bubble away.
TEST_F(Editor, TextTooltipGoingOntoTheNextWidgetStaysShown)
{
    if (!Norvak::test::HasDisplay())
        GTEST_SKIP() << "no display";
    SmartComponent next{"Next"};
    next.setBounds(60, 20, 40, 40);
    root.addAndMakeVisible(next);
    widget.tooltip = "First";
    next.tooltip = "Second";
    ClockedTips tips;
    tips.manager.RecordComponent(&widget, &widget);
    tips.manager.RecordComponent(&next, &next);

    widget.mouseEnter(MouseAt(widget, 5, 5));
    widget.mouseExit(MouseAt(widget, 45, 5));
    next.mouseEnter(MouseAt(next, 5, 5));
    EXPECT_EQ(tips.shown->GetText(), "Second");
    tips.now += 100;
    tips.shown->timerCallback();
    EXPECT_TRUE(tips.shown->isVisible());
    tips.manager.HideTooltip();
}

// The bubble is drawn by the editor's own window, over its widgets, as a child that
// lets the pointer through: it is no window of its own, which the display would
// leave painted when it goes and which would cover the windows of open menus.
TEST_F(Editor, BubbleIsTheTopChildOfTheEditorsWindow)
{
    if (!Norvak::test::HasDisplay())
        GTEST_SKIP() << "no display";
    root.addToDesktop(0);
    root.setVisible(true);
    SmartComponent later{"Later"};
    Tooltip bubble;
    bubble.ShowAt(&widget, "Help");
    root.addAndMakeVisible(later);
    EXPECT_FALSE(bubble.isOnDesktop());
    EXPECT_EQ(bubble.getParentComponent(), &root);
    EXPECT_EQ(root.getChildComponent(root.getNumChildComponents() - 1), &bubble) << "a widget added later covers it";
    bool clicks = true, childClicks = true;
    bubble.getInterceptsMouseClicks(clicks, childClicks);
    EXPECT_FALSE(clicks);
    root.removeChildComponent(&later);
    root.removeFromDesktop();
}

// At 150 % the bubble's text and size are half as large again.
TEST_F(Editor, BubbleFollowsTheEditorsSize)
{
    Tooltip bubble;
    bubble.ShowAt(&widget, "Turn to change the tone of the piano");
    int w1 = 0, h1 = 0;
    bubble.getContentSize(w1, h1);
    bubble.SetScale(1.5f);
    bubble.ShowAt(&widget, "Turn to change the tone of the piano");
    int w15 = 0, h15 = 0;
    bubble.getContentSize(w15, h15);
    EXPECT_NEAR(w15, w1 * 1.5, 3.0);
    EXPECT_NEAR(h15, h1 * 1.5, 3.0);
    root.removeChildComponent(&bubble);
}

// A parameter tooltip on the message manager shows the name and value text and
// follows value changes while the pointer stays.
TEST_F(Editor, ParameterTooltipShowsNameAndValueOnTheMessageManager)
{
    Norvak::test::FakeParameters parameters;
    parameters.model.values[7] = 0.5f;
    Knob knob("Knob", &parameters, 7);
    knob.setBounds(80, 20, 40, 40);
    root.addAndMakeVisible(knob);
    auto messages = ManagerIn(root);
    ParamTooltipManager manager(messages.get());
    manager.RecordComponent(&knob, &knob);

    knob.mouseEnter(MouseAt(knob, 5, 5));
    SmartComponent& line = messages->GetNotification();
    EXPECT_TRUE(line.isVisible());
    EXPECT_EQ(line.text, "Param 7: 50 %");
    EXPECT_EQ(line.getBounds(), juce::Rectangle<int>(10, 270, 200, 20));
    parameters.model.values[7] = 0.25f;
    manager.timerCallback();
    EXPECT_EQ(line.text, "Param 7: 25 %");
    knob.mouseExit(MouseAt(knob, 50, 50));
    EXPECT_FALSE(line.isVisible());

    // The tooltip name wins over the display name; a sweep's view shows nothing.
    knob.tooltipName = "Tone";
    knob.mouseEnter(MouseAt(knob, 5, 5));
    EXPECT_EQ(line.text, "Tone: 25 %");
    knob.mouseExit(MouseAt(knob, 50, 50));
    knob.hoverEnabled = false;
    knob.mouseEnter(MouseAt(knob, 5, 5));
    EXPECT_FALSE(line.isVisible());
    manager.HideTooltip();
}

// A click on a combo box opens its menu: the parameter text and the message manager
// step out of its way. A click on another widget shows its value at once.
TEST_F(Editor, ComboboxClickHidesTheMessageManager)
{
    Norvak::test::FakeParameters parameters;
    parameters.model.items[7] = 2; // a combo box needs a list of items
    parameters.model.texts[7] = {"Soft", "Hard"};
    Combobox combo("Combo", &parameters, 7);
    combo.setBounds(80, 20, 40, 20);
    root.addAndMakeVisible(combo);
    Knob knob("Knob", &parameters, 8);
    knob.setBounds(140, 20, 40, 40);
    root.addAndMakeVisible(knob);
    auto messages = ManagerIn(root);
    ParamTooltipManager manager(messages.get());
    manager.RecordComponent(&combo, &combo);
    manager.RecordComponent(&knob, &knob);
    SmartComponent& line = messages->GetNotification();

    combo.mouseEnter(MouseAt(combo, 5, 5));
    EXPECT_TRUE(line.isVisible());
    manager.onSmartComponentClicked(&combo, MouseAt(combo, 5, 5));
    EXPECT_FALSE(line.isVisible());
    EXPECT_FALSE(messages->isVisible());
    EXPECT_FALSE(manager.isTimerRunning());

    manager.onSmartComponentClicked(&knob, MouseAt(knob, 5, 5));
    EXPECT_TRUE(line.isVisible());
    EXPECT_EQ(line.text, "Param 8: 0 %");
    manager.HideTooltip();
}

// After the editor doubles its width, a message shows at twice the font size on a
// line twice as large.
TEST_F(Editor, NotificationLineFollowsAnEditorResize)
{
    auto messages = ManagerIn(root);
    root.setSize(800, 600);
    messages->ShowMessage("Saved");
    SmartComponent& line = messages->GetNotification();
    EXPECT_TRUE(line.isVisible());
    EXPECT_EQ(line.text, "Saved");
    EXPECT_EQ(line.getBounds(), juce::Rectangle<int>(20, 540, 400, 40));
    EXPECT_FLOAT_EQ(line.GetFont().getHeight(), 32.0f);
}

// The message window is as wide as its text allows, centred over a darkened editor,
// and a click beside it closes it.
TEST_F(Editor, MessageWindowFitsItsTextWithinTheEditor)
{
    auto messages = ManagerIn(root);
    ATopLevelComponent& window = messages->GetMessageWindow();
    messages->ShowMsgWindow("Short");
    EXPECT_TRUE(window.isVisible());
    EXPECT_LT(window.getWidth(), 400);
    EXPECT_EQ(window.getHeight(), 16 + 46);
    EXPECT_EQ(window.getX(), 200 - window.getWidth() / 2);
    EXPECT_EQ(window.GetPanel().backgroundColour, 0x80000000u);
    messages->ShowMsgWindow(std::string(200, 'W'));
    EXPECT_EQ(window.getWidth(), 400);
    window.GetPanel().mouseDown(MouseAt(window.GetPanel(), 2, 2));
    EXPECT_FALSE(window.isVisible());
}

TEST_F(Editor, RecordsOnceAndForgetsDeletedWidgets)
{
    auto messages = ManagerIn(root);
    TextTooltipManager manager(messages.get());
    widget.tooltip = "Help";
    manager.RecordComponent(&widget, &widget);
    {
        Norvak::test::LogCapture log({"gui"});
        manager.RecordComponent(&widget, &widget);
        EXPECT_TRUE(log.Contains("Component already recorded in tooltip managerWidget"));
    }
    EXPECT_EQ(manager.GetRecordCount(), 1u);

    auto doomed = std::make_unique<SmartComponent>("Doomed");
    doomed->tooltip = "Gone soon";
    root.addAndMakeVisible(*doomed);
    manager.RecordComponent(doomed.get(), doomed.get());
    doomed->mouseEnter(MouseAt(*doomed, 1, 1));
    EXPECT_EQ(messages->GetNotification().text, "Gone soon");
    doomed.reset();
    EXPECT_FALSE(manager.isTimerRunning());
    EXPECT_EQ(manager.GetHovered(), nullptr);
    EXPECT_EQ(manager.GetRecordCount(), 1u);
    manager.timerCallback(); // nothing hovered: nothing shown, no timer started
    EXPECT_FALSE(manager.isTimerRunning());
    manager.HideTooltip();
}

// While the engine is asked about a parameter, hover texts wait; the answer shows
// with the parameter's label, and a trailing "@" takes the next text in.
TEST_F(Editor, ControlledMessageManagerAsksTheEngine)
{
    Norvak::test::FakeParameters parameters;
    Engine engine;
    MessageManagerControlled manager(MessageManager::kTitle, &engine, {100, 101});
    manager.setBounds(10, 270, 200, 20);
    root.addAndMakeVisible(manager);
    manager.UpdateAfterChildrenLoading();
    Knob knob("Knob", &parameters, 7);

    manager.ShowParameter(&knob);
    EXPECT_EQ(manager.GetRequestedNumber(), 7);
    EXPECT_EQ(manager.GetPendingMessage(), "waitingforengine");
    EXPECT_TRUE(manager.isTimerRunning());
    manager.timerCallback();
    EXPECT_FLOAT_EQ(engine.model.values[100], 7.0f);
    manager.ShowMessage("dropped");
    EXPECT_NE(manager.GetNotification().text, "dropped");

    const auto answer = [&](const std::string& text) {
        engine.answer = text;
        manager.UpdateViewFromModel(101);
    };
    answer("Attack");
    EXPECT_EQ(manager.GetNotification().text, "Param 7 : Attack");
    answer("A@");
    EXPECT_EQ(manager.GetNotification().text, "Param 7 : Attack");
    manager.ShowMessage("B");
    EXPECT_EQ(manager.GetNotification().text, "A, B");
    answer("A@");
    manager.ShowMessage("");
    EXPECT_EQ(manager.GetNotification().text, "A  ");

    manager.ShowParameter(nullptr);
    EXPECT_FALSE(manager.isTimerRunning());
    EXPECT_EQ(manager.GetRequestedNumber(), -1);
    manager.ShowMessage("shown again");
    EXPECT_EQ(manager.GetNotification().text, "shown again");
}

// Every editor built with a bubble gives it back when the builder goes.
TEST(TooltipOwnership, BubbleGoesWithItsEditor)
{
    TempFolder folder;
    const std::string path = folder.path() + "/tips_gui.xml";
    {
        std::ofstream(path) << R"(<rootnode><sharedcomponents><text_tooltip/></sharedcomponents>
            <components x="0" y="0" w="200" h="100"><smartcomponent title="Knob" x="10" y="10" w="40" h="40"
            tooltip="Turn me"/><smartcomponent title="Plain" x="60" y="10" w="40" h="40"/></components></rootnode>)";
    }
    const int before = Tooltip::LiveCount();
    for (int cycle = 0; cycle < 20; ++cycle) {
        auto root = std::make_unique<SmartComponent>("Root");
        root->setSize(200, 100);
        auto builder = std::make_unique<DeclarativeUI::UIBuilder>(root.get(), 1);
        Norvak::test::LogCapture log({"gui"});
        ASSERT_TRUE(builder->BuildUI(path, "", false)) << (log.Lines().empty() ? "" : log.Lines().back());
        TextTooltipManager* manager = builder->GetTextTooltipManager();
        ASSERT_NE(manager, nullptr);
        SmartComponent* knob = builder->GetComponent("Knob");
        EXPECT_TRUE(manager->IsRecorded(knob));
        EXPECT_FALSE(manager->IsRecorded(builder->GetComponent("Plain")));
        EXPECT_EQ(Tooltip::LiveCount(), before + 1);
        // Half the editors close with the tooltip up, their tree going first.
        if (cycle % 2 == 1) {
            knob->mouseEnter(MouseAt(*knob, 5, 5));
            root.reset();
        }
        builder.reset();
    }
    EXPECT_EQ(Tooltip::LiveCount(), before);
}

// The shared components: the message manager under its named parent, with both
// tooltip managers over it; a bubble before it is refused.
TEST(SharedComponents, MessageManagerAndTooltipManagers)
{
    TempFolder folder;
    const std::string path = folder.path() + "/shared_gui.xml";
    std::ofstream(path) << R"(<rootnode><sharedcomponents>
        <messagemanager parent="Footer" x="0" y="0" w="100" h="20"/></sharedcomponents>
        <components x="0" y="0" w="200" h="100">
        <smartcomponent title="Footer" x="0" y="80" w="200" h="20"/>
        <smartcomponent title="Knob" x="10" y="10" w="40" h="40" tooltip="Turn me"/></components></rootnode>)";
    SmartComponent root("Root");
    root.setSize(200, 100);
    {
        DeclarativeUI::UIBuilder builder(&root, 1);
        ASSERT_TRUE(builder.BuildUI(path, "", false));
        MessageManager* messages = builder.GetMessageManager();
        ASSERT_NE(messages, nullptr);
        EXPECT_EQ(builder.GetComponent(MessageManager::kTitle), messages);
        EXPECT_EQ(messages->getParentComponent(), builder.GetComponent("Footer"));
        EXPECT_EQ(builder.GetContext().paramTooltipManager, builder.GetParamTooltipManager());
        ASSERT_NE(builder.GetTextTooltipManager(), nullptr);
        EXPECT_EQ(builder.GetTextTooltipManager()->GetDisplay(), messages);
        SmartComponent* knob = builder.GetComponent("Knob");
        EXPECT_TRUE(builder.GetTextTooltipManager()->IsRecorded(knob));
        knob->mouseEnter(MouseAt(*knob, 5, 5));
        EXPECT_EQ(messages->GetNotification().text, "Turn me");
        EXPECT_TRUE(messages->GetNotification().isVisible());
        knob->mouseExit(MouseAt(*knob, 50, 50));
        EXPECT_FALSE(messages->GetNotification().isVisible());
    }
    // The builder took its message manager, window and line with it.
    EXPECT_EQ(root.getNumChildComponents(), 2);

    std::ofstream(path) << R"(<rootnode><sharedcomponents><text_tooltip/><messagemanager/></sharedcomponents>
        <components x="0" y="0" w="200" h="100"/></rootnode>)";
    SmartComponent other("Other");
    other.setSize(200, 100);
    DeclarativeUI::UIBuilder refused(&other, 1);
    Norvak::test::LogCapture log({"gui"});
    EXPECT_FALSE(refused.BuildUI(path, "", false));
    EXPECT_TRUE(log.Contains("Can't have both \"text_tooltip\" and \"messagemanager\"."));
}
