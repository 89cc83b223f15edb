#include "widgets/lists/Combobox.h"

#include "tests/jucenorvaklib/actions/ActionsFixture.h"
#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Norvak::test;
using Norvak::JuceNorvakLib::Combobox;
using Strings = std::vector<std::string>;

namespace {

constexpr int32_t kParam = 5;

// The menu as text: headers in brackets, items as "id:text" with "(off)" when disabled
// and "*" when ticked, submenus as "title>{...}".
std::string MenuText(const juce::PopupMenu& menu)
{
    std::string text;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto& item = it.getItem();
        if (!text.empty())
            text += " ";
        if (item.isSectionHeader)
            text += "[" + item.text.toStdString() + "]";
        else if (item.subMenu)
            text += item.text.toStdString() + ">{" + MenuText(*item.subMenu) + "}";
        else
            text += std::to_string(item.itemID) + ":" + item.text.toStdString() + (item.isEnabled ? "" : "(off)") +
                (item.isTicked ? "*" : "");
    }
    return text;
}

struct Recorder : Slots {
    Strings lines;
    void Listen(Signals* signals)
    {
        RegisterSlot<void(const std::string&)>("text", [this](const std::string& s) { lines.push_back("Text " + s); });
        RegisterSlot<void(int)>("idx", [this](int v) { lines.push_back("Idx " + std::to_string(v)); });
        ASSERT_TRUE(SignalConnector(signals, this).Connect("TextChanged", "text"));
        ASSERT_TRUE(SignalConnector(signals, this).Connect("SwitchIdx", "idx"));
    }
    Strings Take()
    {
        Strings taken;
        taken.swap(lines);
        return taken;
    }
};

struct ComboboxWidget : ActionsTest {
    // A parameter of n values named "V0" .. "V<n-1>" (or the given texts).
    void Values(int n, Strings texts = {})
    {
        if (texts.empty())
            for (int i = 0; i < n; ++i)
                texts.push_back("V" + std::to_string(i));
        params.model.items[kParam] = n;
        params.model.texts[kParam] = texts;
    }
    std::string Build(const std::string& attributes, const std::string& children = "", const std::string& actions = "")
    {
        params.model.views.clear();
        return ActionsTest::Build("<combobox title='c' x='0' y='0' w='80' h='40' param='5' " + attributes + ">" + children + "</combobox>",
            actions);
    }
    Combobox* Combo() { return dynamic_cast<Combobox*>(builder->GetComponent("c")); }
    // Clicks the combo box; the runner records the menu and answers `choice`.
    std::string ClickAndChoose(int choice, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        std::string shown = "no menu";
        Combo()->SetMenuRunner([&](juce::PopupMenu& menu, const juce::PopupMenu::Options&, std::function<void(int)> done) {
            shown = MenuText(menu);
            done(choice);
        });
        Combo()->mouseDown(MouseAt(*Combo(), 5, 5, mods));
        return shown;
    }
    void Set(float value)
    {
        params.model.Change(kParam, value);
        params.model.calls.clear();
    }
    // The edit calls since the last look (the click reports left out).
    Strings Edits()
    {
        Strings taken;
        for (const std::string& call : params.model.calls)
            if (call.rfind("OnParamClicked", 0) != 0)
                taken.push_back(call);
        params.model.calls.clear();
        return taken;
    }
};

} // namespace

TEST_F(ComboboxWidget, DisplayOrderAndSubmenuErrors)
{
    Values(4);
    const std::pair<std::string, std::string> cases[] = {
        {"display-order='0_x'", "invalid stoi argument"},
        {"display-order='0_7'", "display-order 0_7 attribute on component c out of order for indexParam 7"},
        {"display-order='0_-1'", "display-order 0_-1 attribute on component c out of order for indexParam 4294967295"},
        {"display-order='0_1_2_3_4'",
            "display-order 0_1_2_3_4 attribute on component c not well formed (idxVstX_idxVstY_...)"},
        {"display-order='0_99999999999'", "stoi argument out of range"},
        {"header='2'", "header"},
    };
    for (const auto& [attribute, message] : cases) {
        SCOPED_TRACE(attribute);
        const std::string error = Build(attribute);
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
    // A submenu needs room: with the identity order every value already has an entry.
    EXPECT_EQ(Build("", "<submenu title='S' display-order='3'/>"),
        "display-order 3 attribute on component c out of order for indexParam 4");
    EXPECT_EQ(Build("display-order='0_1'", "<submenu title='S' display-order='2_3_0'/>"),
        "display-order 2_3_0 attribute on component c out of order for indexParam 4");
    EXPECT_EQ(Build("display-order='0_1'", "<submenu title='S' display-order='9'/>"),
        "display-order 9 attribute on component c out of order for indexParam 9");
    // Not a discrete parameter.
    params.model.items.erase(kParam);
    EXPECT_EQ(Build(""), "IViewControlled - The parameter P5(attached to c) should be discrete but isn't, maybe you "
                         "forgot to assign an item list for this parameter.");
}

// The popup lists the entries in display order with ids display index + 1, the
// submenus after the main list; choosing an id writes its value in one gesture.
TEST_F(ComboboxWidget, PopupEntriesAndChoices)
{
    struct Case {
        const char* name;
        int n;
        std::string attributes, children;
        float value;
        std::string menu;
        int choice;
        Strings edits;
    };
    const Case cases[] = {
        {"identity", 3, "", "", 0.5f, "[P5] 1:V0 2:V1* 3:V2", 3,
            {"BeginEdit 5", "SetValueNormalized 5 1.000", "EndEdit 5"}},
        {"2_0_1", 3, "display-order='2_0_1'", "", 0.0f, "[P5] 1:V2 2:V0* 3:V1", 1,
            {"BeginEdit 5", "SetValueNormalized 5 1.000", "EndEdit 5"}},
        {"runs of underscores", 3, "display-order='0__2_'", "", 0.0f, "[P5] 1:V0* 2:V2", 2,
            {"BeginEdit 5", "SetValueNormalized 5 1.000", "EndEdit 5"}},
        {"dismissed", 3, "", "", 0.0f, "[P5] 1:V0* 2:V1 3:V2", 0, {}},
        {"same value: gesture, no write", 3, "", "", 0.0f, "[P5] 1:V0* 2:V1 3:V2", 1, {"BeginEdit 5", "EndEdit 5"}},
        {"submenu", 5, "display-order='0_1_2' header-name='Model'", "<submenu title='More' display-order='3_4'/>", 0.0f,
            "[Model] 1:V0* 2:V1 3:V2 More>{4:V3 5:V4}", 5,
            {"BeginEdit 5", "SetValueNormalized 5 1.000", "EndEdit 5"}},
        {"no header", 2, "header='0'", "", 1.0f, "1:V0 2:V1*", 1,
            {"BeginEdit 5", "SetValueNormalized 5 0.000", "EndEdit 5"}},
        {"one value", 1, "", "", 0.0f, "[P5] 1:V0*", 1, {"BeginEdit 5", "EndEdit 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Values(c.n);
        params.model.values[kParam] = c.value;
        ASSERT_EQ(Build(c.attributes, c.children), "");
        Edits();
        EXPECT_EQ(ClickAndChoose(c.choice), c.menu);
        EXPECT_EQ(Edits(), c.edits);
    }
}

// Disabled flags are kept by value index: with a display order, the entry of that
// value is greyed out wherever it is shown, unless it is the current one.
// A parameter's value texts come from outside (the description, the host): bytes that
// are not UTF-8 are listed as U+FFFD, in the main list and in a submenu alike.
TEST_F(ComboboxWidget, ValueTextsThatAreNotUtf8AreListedWithReplacementCharacters)
{
    const std::string r = "\xEF\xBF\xBD";
    Values(3, {"Name\x80with-a-long-tail-here", "Ok", "\xFF\xFEwith-a-long-tail-here"});
    params.model.values[kParam] = 0.0f;
    ASSERT_EQ(Build("display-order='0_1'", "<submenu title='More' display-order='2'/>"), "");
    EXPECT_EQ(ClickAndChoose(0),
        "[P5] 1:Name" + r + "with-a-long-tail-here* 2:Ok More>{3:" + r + r + "with-a-long-tail-here}");
}

TEST_F(ComboboxWidget, DisabledEntriesFollowTheirValue)
{
    Values(4);
    params.model.values[kParam] = 0.0f;
    ASSERT_EQ(Build("display-order='3_2_1_0'"), "");
    Call<void(int, int)>("c", "SetItemDisabled", 3, 1);
    Call<void(int, int)>("c", "SetItemDisabled", 0, 1);
    Call<void(int, int)>("c", "SetItemDisabled", -1, 1);
    Call<void(int, int)>("c", "SetItemDisabled", 4, 1);
    EXPECT_EQ(ClickAndChoose(0), "[P5] 1:V3(off) 2:V2 3:V1 4:V0*");
    Call<void(int, int)>("c", "SetItemDisabled", 3, 0);
    EXPECT_EQ(ClickAndChoose(0), "[P5] 1:V3 2:V2 3:V1 4:V0*");
    // The exclusive-value action reaches the same flags.
    Combo()->SetItemUnavailable(1, true);
    EXPECT_EQ(ClickAndChoose(0), "[P5] 1:V3 2:V2 3:V1(off) 4:V0*");
}

TEST_F(ComboboxWidget, CyclingSlots)
{
    struct Case {
        const char* name;
        int n;
        std::string attributes, children;
        float value;
        const char* slot;
        int repeat;
        Strings writes;
    };
    const Case cases[] = {
        {"next wraps to the first", 3, "", "", 1.0f, "SetNextItem", 1, {"0.000"}},
        {"previous wraps to the last", 3, "", "", 0.0f, "SetPreviousItem", 1, {"1.000"}},
        {"next in display order", 3, "display-order='2_0_1'", "", 0.5f, "SetNextItem", 1, {"1.000"}},
        {"value without entry, next", 4, "display-order='0_1'", "", 1.0f, "SetNextItem", 1, {"0.000"}},
        {"value without entry, previous", 4, "display-order='0_1'", "", 1.0f, "SetPreviousItem", 1, {"0.000"}},
        {"through the submenu", 5, "display-order='0_1_2'", "<submenu title='S' display-order='3_4'/>", 0.0f,
            "SetNextItem", 5, {"0.250", "0.500", "0.750", "1.000", "0.000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Values(c.n);
        params.model.values[kParam] = c.value;
        ASSERT_EQ(Build(c.attributes, c.children), "");
        Edits();
        Strings writes;
        for (int i = 0; i < c.repeat; ++i)
            Call<void()>("c", c.slot);
        for (const std::string& call : Edits())
            if (call.rfind("SetValueNormalized", 0) == 0)
                writes.push_back(call.substr(call.rfind(' ') + 1));
        EXPECT_EQ(writes, c.writes);
    }
    // "SwitchToIdx" writes without a gesture, whatever the current value.
    Values(1);
    ASSERT_EQ(Build(""), "");
    Edits();
    Call<void(int)>("c", "SwitchToIdx", 0);
    EXPECT_EQ(Edits(), Strings{"SetValueNormalized 5 0.000"});
}

TEST_F(ComboboxWidget, ShownTextAndSignals)
{
    Values(3, {"Upright", "Grand", "Concert"});
    params.model.values[kParam] = 0.0f;
    ASSERT_EQ(Build("nb-char-max='3'"), "");
    EXPECT_EQ(Combo()->text, "Upr");
    Recorder recorder;
    recorder.Listen(Combo());
    Set(0.5f);
    EXPECT_EQ(recorder.Take(), (Strings{"Text Gra", "Text Grand", "Idx 1"}));
    EXPECT_EQ(Combo()->text, "Gra");
    Set(0.5f);
    EXPECT_EQ(recorder.Take(), (Strings{"Text Grand", "Idx 1"}));
    EXPECT_EQ(Combo()->GetParamIdxDisplayed(), 1);

    ASSERT_EQ(Build("default-text='Pick one'"), "");
    EXPECT_EQ(Combo()->text, "Pick one");
    recorder.Listen(Combo());
    Set(1.0f);
    EXPECT_EQ(Combo()->text, "Pick one");
    EXPECT_EQ(recorder.Take(), (Strings{"Text Concert", "Idx 2"}));

    // Out-of-range values are clamped with a log line.
    LogCapture log({"gui"});
    Set(-0.5f);
    EXPECT_EQ(Combo()->GetParamIdxDisplayed(), 0);
    Set(3.0f);
    EXPECT_EQ(Combo()->GetParamIdxDisplayed(), 2);
    EXPECT_TRUE(log.Contains("Combobox updated to a negative value"));
    EXPECT_TRUE(log.Contains("Combobox updated to a > 1 value"));
}

TEST_F(ComboboxWidget, ItemHeightFollowsTheEditorSize)
{
    Values(3);
    ASSERT_EQ(Build("item-height='10+10'"), "");
    Combobox* combo = Combo();
    EXPECT_FLOAT_EQ(combo->GetItemHeightRatio(), 0.5f);
    EXPECT_EQ(combo->BuildPopupOptions().getStandardItemHeight(), 20);
    EXPECT_EQ(combo->BuildPopupOptions().getMaximumNumColumns(), 1);
    combo->setSize(160, 80);
    EXPECT_EQ(combo->BuildPopupOptions().getStandardItemHeight(), 40);
    // Without it, the look-and-feel's height.
    ASSERT_EQ(Build(""), "");
    EXPECT_EQ(Combo()->BuildPopupOptions().getStandardItemHeight(), 0);
}

// Whole numbers no int holds are refused, the attribute named; the stored GUI file
// with such an item height is refused with its file named.
TEST_F(ComboboxWidget, NumbersPastIntAreRefused)
{
    Values(3);
    const std::string huge = "1" + std::string(108, '0');
    for (const auto& [attribute, text] : std::vector<std::pair<std::string, std::string>>{
             {"item-height", huge}, {"item-height", "-1/0"}, {"item-height", "2147483648"}, {"nb-char-max", "3000000000"},
             {"nb-char-max", "-2147483649"}, {"nb-char-max", huge}}) {
        EXPECT_EQ(Build(attribute + "='" + text + "'"), "attribute " + attribute + " is not a whole number in range: " + text);
    }
    ASSERT_EQ(Build("item-height='2147483647' nb-char-max='-2147483648'"), "");

    const std::string file = std::string(NORVAK_TEST_DATA_DIR) + "/fuzz-findings/gui-combobox-item-height-past-int.xml";
    params.model.items[1] = 3;
    builder.reset();
    root.ClearChildren();
    TestBuilder fresh(&root, params, calls, nullptr);
    LogCapture log({"gui"});
    EXPECT_FALSE(fresh.BuildUI(file, "", true));
    EXPECT_TRUE(log.Contains("[XML] Error on parse file " + file + " : attribute item-height is not a whole number in range: " + huge));
}

TEST_F(ComboboxWidget, ClicksThatOpenNoPopup)
{
    Values(3);
    ASSERT_EQ(Build("show-popup='0'"), "");
    EXPECT_EQ(ClickAndChoose(2), "no menu");
    ASSERT_EQ(Build(""), "");
    Combo()->setEnabled(false);
    EXPECT_EQ(ClickAndChoose(2), "no menu");
    EXPECT_EQ(Edits(), Strings{});
}

// Icon mode: one component per main entry, the current one on the active colour.
TEST_F(ComboboxWidget, IconItems)
{
    Values(3);
    params.model.values[kParam] = 0.5f;
    ASSERT_EQ(Build("uses-icon='1' bg-active-color='FF112233'"), "");
    juce::PopupMenu menu = Combo()->BuildPopupMenu();
    int custom = 0;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        custom += it.getItem().customComponent != nullptr ? 1 : 0;
    EXPECT_EQ(custom, 3);
    const auto& items = Combo()->GetIconItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1]->text, "V1");
    EXPECT_EQ(items[1]->backgroundColour, 0xFF112233u);
    EXPECT_NE(items[0]->backgroundColour, 0xFF112233u);
}

// When the parameter's number of values changes, the order returns to the identity
// and submenu entries that no longer exist are left out of the popup with a log line.
TEST_F(ComboboxWidget, SubmenuAfterTheValuesChanged)
{
    Values(5);
    ASSERT_EQ(Build("display-order='0_1_2'", "<submenu title='S' display-order='3_4'/>"), "");
    Values(4);
    Set(0.0f);
    LogCapture log({"gui"});
    EXPECT_EQ(ClickAndChoose(0), "[P5] 1:V0* 2:V1 3:V2 4:V3 S>{}");
    EXPECT_TRUE(log.Contains("Submenu entry skipped"));
    EXPECT_EQ(Combo()->GetItemCount(), 4);
}

namespace {

struct ComboboxOnScreen : WidgetKit {
    // Runs the message loop (timers included) until `done` or the time is up.
    template <class Done>
    bool PumpUntil(Done done, int ms)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
        while (!done() && juce::Time::getMillisecondCounter() < end) {
            PumpMessages();
            juce::Thread::sleep(5);
        }
        return done();
    }
    // One mouse event at a screen point into the peer of `window`, the pointer moved
    // there as well (the menu follows the real pointer).
    void InjectAt(juce::Component& window, juce::Point<int> screen, juce::ModifierKeys mods)
    {
        juce::Desktop::setMousePosition(screen);
        // The platform layer would record the buttons before it passes the event on;
        // the menu reads them.
        juce::ModifierKeys::currentModifiers = mods;
        peerTime += 20;
        window.getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse,
            window.getLocalPoint(nullptr, screen).toFloat(), mods, juce::MouseInputSource::defaultPressure,
            juce::MouseInputSource::defaultOrientation, peerTime);
    }
    // The showing window on the desktop other than the editor: the open menu.
    juce::Component* MenuWindow()
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i) {
            juce::Component* c = juce::Desktop::getInstance().getComponent(i);
            if (c != root.get() && c->isShowing())
                return c;
        }
        return nullptr;
    }
};

} // namespace

// The framework's menu on the display: a click opens it beside the combo box with its
// entries, and a click on an entry writes that value.
TEST_F(ComboboxOnScreen, MouseChoosesFromTheRealMenu)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no display";
    parameters.model.items[kParam] = 3;
    parameters.model.texts[kParam] = {"Upright", "Grand", "Concert"};
    parameters.model.values[kParam] = 0.0f;
    auto* combo = dynamic_cast<Combobox*>(Build("<combobox title='W' x='10' y='10' w='120' h='24' param='5'/>", 300, 300));
    ASSERT_NE(combo, nullptr);
    ASSERT_NE(Show(), nullptr);
    PumpUntil([&] { return combo->isShowing(); }, 1000);
    // A menu closes itself while no component of the process has the focus.
    root->setWantsKeyboardFocus(true);
    root->toFront(true);
    root->grabKeyboardFocus();
    ASSERT_TRUE(PumpUntil([&] { return root->hasKeyboardFocus(true); }, 2000));
    bool opened = false;
    int dismissed = -1;
    combo->SetMenuRunner([&](juce::PopupMenu& menu, const juce::PopupMenu::Options& options, std::function<void(int)> done) {
        opened = true;
        menu.showMenuAsync(options, [&, done](int r) {
            dismissed = r;
            done(r);
        });
    });
    const juce::Point<int> comboCentre = combo->getScreenBounds().getCentre();
    InjectAt(*root, comboCentre, juce::ModifierKeys::leftButtonModifier);
    InjectAt(*root, comboCentre, {});
    ASSERT_TRUE(PumpUntil([&] { return opened; }, 1000)) << comboCentre.toString() << " " << combo->getScreenBounds().toString();
    ASSERT_TRUE(PumpUntil([&] { return MenuWindow() != nullptr; }, 3000)) << juce::Desktop::getInstance().getNumComponents() << " result " << dismissed;
    juce::Component::SafePointer<juce::Component> menu(MenuWindow());
    // The entry drawn lowest is the last value.
    juce::Component* last = nullptr;
    for (juce::Component* child : menu->getChildren())
        if (child->isVisible() && (!last || child->getY() > last->getY()))
            last = child;
    ASSERT_NE(last, nullptr);
    const juce::Point<int> target = last->getScreenBounds().getCentre();
    PumpUntil([] { return false; }, 400);
    ASSERT_NE(menu.getComponent(), nullptr) << "result " << dismissed;
    InjectAt(*menu, target, {});
    PumpUntil([] { return false; }, 200);
    ASSERT_NE(menu.getComponent(), nullptr) << "result " << dismissed;
    InjectAt(*menu, target, juce::ModifierKeys::leftButtonModifier);
    InjectAt(*menu, target, {});
    EXPECT_TRUE(PumpUntil([&] { return parameters.model.values[kParam] == 1.0f; }, 3000));
    EXPECT_EQ(combo->text, "Concert");
    juce::PopupMenu::dismissAllActiveMenus();
    PumpUntil([&] { return MenuWindow() == nullptr; }, 1000);
}

// The combo box's own look at both scales: closed (its background, border and value
// text, the disabled veil), then its open menu (background, the tick of the value).
TEST_F(ComboboxOnScreen, ClosedAndOpenLooks)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no display";
    parameters.model.items[kParam] = 3;
    parameters.model.texts[kParam] = {"Upright", "Grand", "Concert"};
    parameters.model.values[kParam] = 0.0f;
    auto* combo = dynamic_cast<Combobox*>(Build("<combobox title='W' x='10' y='10' w='120' h='24' param='5' "
                                                "bg-color='0xFF202830' text-color='0xFFF0F0F0' border='1' "
                                                "border-color='0xFFFF0000'/>",
        300, 300));
    ASSERT_NE(combo, nullptr) << error;
    for (const float scale : {1.0f, 2.0f}) {
        const auto at = [scale](int x, int y, int w, int h) {
            return juce::Rectangle<int>(x, y, w, h) * scale;
        };
        const juce::Image shot = Snapshot(*combo, scale, "combobox-closed");
        EXPECT_TRUE(ColourNear(MeanColour(shot, at(100, 8, 8, 8)), juce::Colour(0xFF202830u))) << scale;
        EXPECT_GT(MeanColour(shot, at(0, 8, 1, 8)).getRed(), 200) << scale; // the border
        // The value's text: light pixels over the background on the left half.
        int light = 0;
        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < shot.getWidth() / 2; ++x)
                light += shot.getPixelAt(x, y).getBrightness() > 0.7f ? 1 : 0;
        EXPECT_GT(light, static_cast<int>(10 * scale * scale)) << scale;
    }
    combo->setEnabled(false);
    const juce::Image veiled = Snapshot(*combo, 1.0f);
    EXPECT_FALSE(ColourNear(MeanColour(veiled, {100, 8, 8, 8}), juce::Colour(0xFF202830u)));
    combo->setEnabled(true);

    ASSERT_NE(Show(), nullptr);
    PumpUntil([&] { return combo->isShowing(); }, 1000);
    root->setWantsKeyboardFocus(true);
    root->toFront(true);
    root->grabKeyboardFocus();
    ASSERT_TRUE(PumpUntil([&] { return root->hasKeyboardFocus(true); }, 2000));
    const juce::Point<int> centre = combo->getScreenBounds().getCentre();
    InjectAt(*root, centre, juce::ModifierKeys::leftButtonModifier);
    InjectAt(*root, centre, {});
    ASSERT_TRUE(PumpUntil([&] { return MenuWindow() != nullptr; }, 3000));
    juce::Component::SafePointer<juce::Component> menu(MenuWindow());
    PumpUntil([] { return false; }, 300);
    ASSERT_NE(menu.getComponent(), nullptr);
    std::vector<juce::Rectangle<int>> rows;
    for (juce::Component* child : menu->getChildren())
        if (child->isVisible() && child->getHeight() > 0)
            rows.push_back(child->getBounds());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.getY() < b.getY(); });
    ASSERT_GE(rows.size(), 3u);
    rows.erase(rows.begin(), rows.end() - 3); // the values' rows, below the parameter's header
    const juce::Colour background = combo->getLookAndFeel().findColour(juce::PopupMenu::backgroundColourId);
    for (const float scale : {1.0f, 2.0f}) {
        const juce::Image shot = Snapshot(*menu, scale, "combobox-menu");
        // The tick area of each row: the value's row carries the tick, the others not.
        const auto tickArea = [&](const juce::Rectangle<int>& row) {
            const juce::Rectangle<int> r = row.reduced(1);
            return (r.withWidth(r.getHeight() * 5 / 4).reduced(r.getHeight() / 4)) * scale;
        };
        const auto differs = [&](juce::Rectangle<int> area) {
            return !ColourNear(MeanColour(shot, area), background, 6);
        };
        EXPECT_TRUE(differs(tickArea(rows[0]))) << scale;
        EXPECT_FALSE(differs(tickArea(rows[1]))) << scale;
        EXPECT_FALSE(differs(tickArea(rows[2]))) << scale;
        // Each row's text to the right of the tick.
        for (const auto& row : rows)
            EXPECT_TRUE(differs(row.withTrimmedLeft(row.getHeight() * 5 / 4).withWidth(row.getHeight() * 2) * scale))
                << scale;
    }
    juce::PopupMenu::dismissAllActiveMenus();
    PumpUntil([&] { return MenuWindow() == nullptr; }, 1000);
}
