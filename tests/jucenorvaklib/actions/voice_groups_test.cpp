/*
 * Checks the groupvoicemanager element, which ties each voice's group combo and edit button to one
 * currently edited group. Voices and Manager produce matching XML, mouse clicks on the built
 * components drive the manager, and the probe Edited records its announcements. A fake preset
 * manager logs loading, fill and apply calls, which shows the order in which a group's settings
 * are copied. The popup menu is replaced by a callback that captures its text and answers at once.
 * The remaining tests cover a full set of groups, invalid values and build errors.
 */
#include "ActionsFixture.h"

#include "Preset/IPresetManager.h"

using namespace Norvak::test;
using Norvak::JuceNorvakLib::GroupVoiceManager;
using Strings = std::vector<std::string>;

namespace {

// A preset manager whose parameters 1000 + g belong to group g.
struct GroupPresets : Norvak::JuceNorvakLib::IPresetManager {
    // Logs the parameter ids it is asked to read or write and moves no preset data.
    struct Wrapper : Norvak::JuceNorvakLib::IPresetParamWrapper {
        Wrapper(IPresetManager& owner, Strings& record) : IPresetParamWrapper(owner), calls(record) {}
        void ApplyParameter(const Norvak::JuceNorvakLib::PresetData&, uint32_t id) override
        {
            calls.push_back("apply " + std::to_string(id));
        }
        void FillParameter(Norvak::JuceNorvakLib::PresetData&, uint32_t id) override
        {
            calls.push_back("fill " + std::to_string(id));
        }
        std::string GetParameterName(uint32_t id) override { return "p" + std::to_string(id); }
        // Gives the group number by removing the base, so 1002 belongs to group 2. The result is
        // unsigned, so an id below 1000 would wrap around.
        uint32_t GetParameterSingleId(uint32_t id) override { return id - 1000; }
        std::vector<uint32_t> GetParameterIds(int32_t) override { return {1000, 1001, 1002, 1003}; }
        // Refers to the owner's list, so parameter calls and loading calls end up in one sequence
        // whose order can be compared. The list must outlive any call made through the wrapper.
        Strings& calls;
    };
    // The wrapper is created in the constructor body, when the calls member it refers to already
    // exists.
    GroupPresets() { mPresetParamWrapper = std::make_unique<Wrapper>(*this, calls); }
    void SetPresetLoading(bool loading, int32_t slot) override
    {
        // Both edges of a loading phase are logged with the slot: "loading 1" when it starts and
        // "loaded 1" when it ends.
        calls.push_back(std::string(loading ? "loading " : "loaded ") + std::to_string(slot));
    }
    Strings calls;
};

// A value in the list is the starting group of the voice at that position: {0, 0, 2, 0} puts voice
// 2 in group 2 and the others in group 0.
std::string Voices(std::initializer_list<int> groups)
{
    std::string xml;
    int v = 0;
    for (const int group : groups) {
        const std::string n = std::to_string(v++);
        xml += "<gcombo title='combo" + n + "' group='" + std::to_string(group) + "' x='0' y='0' w='10' h='10'/>" + "<gbutton title='edit" + n + "' x='0' y='0' w='10' h='10'/>";
    }
    return xml + Probes({"Edited"});
}

// Refers to combo0, edit0 and so on by title, so the components must come from Voices with at
// least as many entries.
std::string Manager(int voices, const std::string& extra = "")
{
    std::string xml = "<groupvoicemanager title='GV' nb-voices='" + std::to_string(voices) + "' param='120' " + extra + ">";
    for (int v = 0; v < voices; ++v)
        xml += "<children group_component='combo" + std::to_string(v) + "' edit_component='edit" + std::to_string(v) + "'/>";
    return xml + "</groupvoicemanager><connect title='c' src='GV' signal='CurrentEditedGroupChanged' dest='Edited' slot='Int'/>";
}

// The menu as text: headers in brackets, separators as "-", items as "id:text".
Strings MenuText(juce::PopupMenu& menu)
{
    Strings text;
    // The iterator has to be advanced with next() before getItem() gives an item, which is why the
    // call is the loop condition.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto& item = it.getItem();
        if (item.isSectionHeader)
            text.push_back("[" + item.text.toStdString() + "]");
        else if (item.isSeparator)
            text.push_back("-");
        else
            text.push_back(std::to_string(item.itemID) + ":" + item.text.toStdString());
    }
    return text;
}

} // namespace

TEST_F(ActionsTest, VoiceGroupsLightTheEditedGroupAndAssignThroughTheMenu)
{
    GroupPresets presets;
    presets.SetCurrentSlot(1);
    // Set before Build, so that the preset manager is in place when the manager is created.
    presetManager = &presets;
    params.model.items[120] = 4;
    ASSERT_EQ(Build(Voices({0, 0, 2, 0}), Manager(4)), "");
    auto* manager = dynamic_cast<GroupVoiceManager*>(builder->GetComponentListener("GV"));
    ASSERT_NE(manager, nullptr);
    // Reads the on state of the four edit buttons in voice order.
    const auto lit = [&] {
        std::vector<bool> on;
        for (int v = 0; v < 4; ++v)
            on.push_back(dynamic_cast<TestToggle*>(builder->GetComponent("edit" + std::to_string(v)))->on);
        return on;
    };
    // The build ends on the group of voice 0.
    EXPECT_EQ(lit(), (std::vector<bool>{true, true, false, true}));
    EXPECT_EQ(Take(), Strings{"Edited.Int(0)"});

    SmartComponent* edit2 = builder->GetComponent("edit2");
    edit2->mouseUp(MouseAt(*edit2, 1, 1, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)));
    // Voice 2 is alone in group 2, so its button is the only one lit.
    EXPECT_EQ(lit(), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(Take(), Strings{"Edited.Int(2)"});

    Strings shown;
    // Stands in for showing the menu and calls done immediately, so the assignment is finished
    // when mouseUp returns.
    manager->SetMenuRunner([&](juce::PopupMenu& menu, SmartComponent*, std::function<void(int)> done) {
        shown = MenuText(menu);
        done(5); // "Create New group"
    });
    LogCapture log({"gui"});
    SmartComponent* combo1 = builder->GetComponent("combo1");
    combo1->mouseUp(MouseAt(*combo1, 1, 1, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)));
    // Item ids are the group number plus one. Groups 0 and 2 are in use and appear as G1 and G3.
    // The new group entry has id 5, one past the four groups, and picking it assigns group 1, the
    // lowest free one.
    EXPECT_EQ(shown, (Strings{"[Assign To]", "1:G1", "3:G3", "-", "5:Create New group"}));
    // Group 2's settings were copied into group 1 while loading, then voice 1 joined it.
    EXPECT_EQ(presets.calls, (Strings{"loading 1", "loading 1", "fill 1002", "apply 1001", "loaded 1", "loaded 1"}));
    EXPECT_TRUE(log.Contains("Assign Voice 1 to NEW group 1"));
    EXPECT_EQ(dynamic_cast<TestGroupCombo*>(combo1)->shown, 1);
    EXPECT_EQ(manager->GetCurrentEditedGroup(), 1);
    EXPECT_EQ(lit(), (std::vector<bool>{false, true, false, false}));
    // Discards what the assignment announced, so the next expectations see only the effect of the
    // parameter changes.
    Take();

    // The edited-group parameter already on that group: nothing is announced.
    params.model.Change(120, 0.3f);
    EXPECT_EQ(Take(), Strings{});
    // With four items, 0.6 selects group 2, which differs from the edited group 1 and is therefore
    // announced.
    params.model.Change(120, 0.6f);
    EXPECT_EQ(Take(), Strings{"Edited.Int(2)"});
}

TEST_F(ActionsTest, VoiceGroupsMenuWithoutRoomAndInvalidValues)
{
    ASSERT_EQ(Build(Voices({0, 1, 2, 3}), Manager(4, "group-prefix='Layer '")), "");
    auto* manager = dynamic_cast<GroupVoiceManager*>(builder->GetComponentListener("GV"));
    Strings shown;
    manager->SetMenuRunner([&](juce::PopupMenu& menu, SmartComponent*, std::function<void(int)> done) {
        shown = MenuText(menu);
        done(0); // dismissed
    });
    SmartComponent* combo0 = builder->GetComponent("combo0");
    combo0->mouseUp(MouseAt(*combo0, 1, 1, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)));
    // All four groups are in use, so the menu has neither the separator nor the entry for a new
    // group.
    EXPECT_EQ(shown, (Strings{"[Assign To]", "1:Layer 1", "2:Layer 2", "3:Layer 3", "4:Layer 4"}));
    EXPECT_EQ(dynamic_cast<TestGroupCombo*>(combo0)->shown, 0);

    // Writes the value straight into the combo to get a group outside 0 to 3. Voice 3 started in
    // group 3, so the 0 returned below is the fallback and not an old value.
    dynamic_cast<TestGroupCombo*>(builder->GetComponent("combo3"))->shown = 9;
    LogCapture log({"parameters"});
    EXPECT_EQ(manager->GetVoiceGroupIdx(3), 0);
    EXPECT_EQ(manager->GetVoiceGroupIdx(4), 0);
    EXPECT_TRUE(log.Contains("GroupVoiceManager : Invalid Value for GroupID recorded for combobox combo3 : 9"));
    EXPECT_TRUE(log.Contains("GroupVoiceManager : Invalid Voice Idx : 4"));
}

TEST_F(ActionsTest, BrokenVoiceGroupsGiveTheirMessage)
{
    const std::string voices = Voices({0, 0}) + "<label title='plain' x='0' y='0' w='1' h='1'/>";
    // Announces two voices, while the rows that use it add a single child, so they are stopped by
    // that child's own error and not by the count.
    const std::string open = "<groupvoicemanager title='GV' nb-voices='2' param='120'>";
    const struct {
        std::string xml;
        const char* message;
    } cases[] = {
        {"<groupvoicemanager title='GV' param='120'/>", "Attribute (nb-voices) required not defined"},
        {"<groupvoicemanager title='GV' nb-voices='1' param='120'><children group_component='combo0' "
         "edit_component='edit0'/><children group_component='combo1' edit_component='edit1'/></groupvoicemanager>",
            "Too many children [2] for component GV_Listener[Max=1]"},
        {open + "<children edit_component='edit0'/></groupvoicemanager>", "Attribute (group_component) required not defined"},
        {open + "<children group_component='ghost' edit_component='edit0'/></groupvoicemanager>",
            "Child component ghost not found for GroupVoiceManager GV"},
        {open + "<children group_component='plain' edit_component='edit0'/></groupvoicemanager>",
            "Child component plain should be a combobox for GroupVoiceManager GV"},
        {open + "<children group_component='combo0' edit_component='ghost'/></groupvoicemanager>",
            "Child component ghost not found for GroupVoiceManager GV"},
        {open + "<children group_component='combo0' edit_component='combo1'/></groupvoicemanager>",
            "Child component combo1 should be a button for GroupVoiceManager GV"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Build(voices, c.xml), c.message) << c.xml;
}
