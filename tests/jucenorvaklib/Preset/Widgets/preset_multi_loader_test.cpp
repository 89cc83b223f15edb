// The multi-part loader over a preset manager whose parts each have one parameter:
// groups from the part list, the group menu and copying, reset, saving one part and
// stepping the active group.
#include "Preset/Widgets/PresetMultiLoaderComponent.h"

#include "tests/jucenorvaklib/actions/ActionsFixture.h"
#include "tests/support/PointerThroughPeer.h"
#include "widgets/buttons/Button.h"
#include "widgets/frame/MessageManager.h"

namespace Norvak::test {
namespace {

using Norvak::JuceNorvakLib::IPresetManager;
using Norvak::JuceNorvakLib::IPresetParamWrapper;
using Norvak::JuceNorvakLib::IPresetSavePopup;
using Norvak::JuceNorvakLib::PresetData;
using Norvak::JuceNorvakLib::PresetDataId;
using Norvak::JuceNorvakLib::PresetMultiLoaderComponent;
using Norvak::JuceNorvakLib::SavePopupListener;

// The rows in the XML and nb-child follow this number, but PartWrapper lists its four ids by hand,
// so a change here needs a change there too.
constexpr int kParts = 4;

// Part p has the parameter 10 + p, named "Voice<p+1>_Vol".
class PartWrapper : public IPresetParamWrapper {
public:
    using IPresetParamWrapper::IPresetParamWrapper;
    // A name the preset does not hold sets the value to 0 instead of keeping the old one, so
    // applying an empty preset clears the parameter.
    void ApplyParameter(const PresetData& preset, uint32_t id) override
    {
        const auto found = preset.values.find(GetParameterName(id));
        values[id] = found == preset.values.end() ? 0.0f : found->second;
    }
    // An id without a value yet is added to the map as 0 by the lookup.
    void FillParameter(PresetData& preset, uint32_t id) override { preset.values[GetParameterName(id)] = values[id]; }
    // Names count from 1 while parts count from 0: id 10 gives "Voice1_Vol" and id 13 gives
    // "Voice4_Vol". The id is unsigned, so one below 9 would wrap round to a huge number.
    std::string GetParameterName(uint32_t id) override { return "Voice" + std::to_string(id - 9) + "_Vol"; }
    // Takes off the base of 10, so id 12 gives 2, the index of its part.
    uint32_t GetParameterSingleId(uint32_t id) override { return id - 10; }
    std::vector<uint32_t> GetParameterIds(int32_t) override { return {10, 11, 12, 13}; }
    std::map<uint32_t, float> values;
};

class PartsManager : public IPresetManager {
public:
    // Puts the wrapper into the base class's member, and Wrapper() casts that member back without
    // a check. The cast holds only as long as nothing else is stored there.
    PartsManager() { mPresetParamWrapper = std::make_unique<PartWrapper>(*this); }
    PartWrapper& Wrapper() { return static_cast<PartWrapper&>(*mPresetParamWrapper); }
    // Writes the current preset directly and sends no notification, so a widget that is already
    // built shows the change only after a refresh. Each name becomes one child with the same pack
    // and instrument, so equal names make equal ids, which the grouping relies on. An empty list
    // gives a preset without parts.
    void Edit(int mode, const std::vector<std::string>& names)
    {
        PresetData preset;
        preset.id.name = "Multi";
        preset.id.mode = mode;
        preset.id.instrumentId = 13;
        for (const std::string& name : names) {
            PresetDataId part;
            part.name = name;
            part.pack = "Pack";
            part.instrumentId = 13;
            preset.children.push_back(part);
        }
        Current().preset = preset;
        // Starts from unmodified, so a test that later finds the flag set knows its own action did
        // it.
        Current().modified = false;
    }
    // Notes the request before the base class handles it, so a load is listed whatever its result.
    // An entry reads "name/pack source->destination", for example "New/Pack 0->3".
    bool LoadPresetOnSlot(const PresetDataId& id, int32_t source, int32_t destination) override
    {
        loads.push_back(id.name + "/" + id.pack + " " + std::to_string(source) + "->" + std::to_string(destination));
        return IPresetManager::LoadPresetOnSlot(id, source, destination);
    }
    std::vector<std::string> loads;
};

// Is both a component, so the XML can place it under the title the multi loader looks for, and a
// save popup, so the loader can call it. It only records what Prepare was given, and the test
// plays the user by calling the listener itself.
class FakeSavePopup : public SmartComponent, public IPresetSavePopup {
public:
    explicit FakeSavePopup(const std::string& title) : SmartComponent(title) {}
    void Prepare(const PresetDataId& id, SavePopupListener* l, int part) override
    {
        prepared = id;
        listener = l;
        partNumber = part;
    }
    PresetDataId prepared;
    SavePopupListener* listener = nullptr;
    int partNumber = 0;
};

// Builds the child widgets for each part. Titles end in a number from 1 to kParts, so the widgets
// of part p carry the number p + 1, and the rows lie 25 pixels apart.
std::string Rows(bool selectorOnLast)
{
    std::string xml;
    for (int n = 1; n <= kParts; ++n) {
        const std::string s = std::to_string(n), y = std::to_string(n * 25);
        xml += "<presetloader title='PresetMultiLoader_Preset_Single" + s + "' x='0' y='" + y + "' w='100' h='20' mode='single'/>";
        for (const char* b : {"Single", "previous", "next", "save", "reset"})
            xml += std::string("<button title='PresetMultiLoader_Button_") + b + s + "' x='110' y='" + y + "' w='20' h='20'/>";
        // Leaving out the last selector gives a row that cannot be assigned to a group, a case the
        // grouping has to handle.
        if (n < kParts || selectorOnLast)
            xml += "<smartcomponent title='PresetMultiLoader_SC_Group" + s + "' x='140' y='" + y + "' w='20' h='20'/>";
    }
    return xml;
}

struct MultiLoaderTest : ActionsTest {
    void SetUp() override
    {
        ActionsTest::SetUp();
        presetManager = &manager;
        // Lets the builder create the fake popup from its tag; null for other names means the hook
        // does not know them. It must be set before the first build that uses the tag.
        extraComponents = [](const std::string& name, const std::string& title) -> SmartComponent* {
            return name == "fakesavepopup" ? new FakeSavePopup(title) : nullptr;
        };
    }
    // The widgets go before the preset manager they listen to.
    void TearDown() override
    {
        builder.reset();
        root.ClearChildren();
        ActionsTest::TearDown();
    }
    // Returns the error text of Build, empty on success. A test calls manager.Edit first, because
    // the rows take their groups and names from the current preset during the build. Without
    // popups the build is expected to fail.
    std::string BuildMulti(const std::string& attributes = {}, bool selectorOnLast = false, bool withPopups = true)
    {
        const std::string popups =
            withPopups ? "<fakesavepopup title='PresetSavePopup' x='0' y='300' w='100' h='50'/>"
                         "<message-popup title='MessagePopup' x='50' y='400' w='300' h='150'>"
                         "<button monostable='1' title='MessagePopup Title' x='0' y='0' w='300' h='30'/>"
                         "<smartcomponent title='MessagePopup Message' x='10' y='40' w='280' h='40'/>"
                         "<button monostable='1' title='MessagePopup Buttons 1' x='200' y='110' w='80' h='30'/>"
                         "<button monostable='1' title='MessagePopup Buttons 2' x='110' y='110' w='80' h='30'/>"
                         "<button monostable='1' title='MessagePopup Buttons 3' x='20' y='110' w='80' h='30'/></message-popup>"
                       : "";
        const std::string result = Build(
            "<presetmultiloader title='Multi' x='0' y='0' w='400' h='200' nb-child='" + std::to_string(kParts) + "' " +
                attributes + ">" + Rows(selectorOnLast) + "</presetmultiloader>" + popups + Probes({"P"}),
            "<connect title='c1' src='Multi' signal='Children_State_Changed' dest='P' slot='IntInt'/>"
            "<connect title='c2' src='Multi' signal='CurrentGroupChanged_PresetName' dest='P' slot='Str'/>"
            "<connect title='c3' src='Multi' signal='CurrentGroupChanged_Id' dest='P' slot='Str'/>"
            "<connect title='c4' src='Multi' signal='SingleWasReset' dest='P' slot='Int'/>");
        // Null after a failed build, so a test has to assert the empty result before it uses
        // multi.
        multi = dynamic_cast<PresetMultiLoaderComponent*>(builder ? builder->GetComponent("Multi") : nullptr);
        // As the runner answers at once, a click on a group selector has done all its work when
        // Click() returns.
        if (multi)
            multi->SetMenuRunner([this](juce::PopupMenu& menu, const juce::PopupMenu::Options&, std::function<void(int)> done) {
                shownMenu = menu;
                done(answer);
            });
        return result;
    }
    std::vector<int> Groups() const
    {
        std::vector<int> groups;
        for (const auto& row : multi->GetRows())
            groups.push_back(row.group);
        return groups;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& row : multi->GetRows())
            names.push_back(row.preset.name);
        return names;
    }
    // Calls the click handler directly, so no real mouse event is needed and the component's
    // visible or enabled state is not consulted on the way.
    void Click(SmartComponent* component) { multi->onSmartComponentClicked(component, MouseAt(*component, 1, 1)); }
    // Needs a successful build, since builder is used without a check.
    SmartComponent* Child(const std::string& title) { return builder->GetComponent(title); }

    PartsManager manager;
    PresetMultiLoaderComponent* multi = nullptr;
    juce::PopupMenu shownMenu;
    // The item id the group menu reports; 0 stands for a dismissed menu.
    int answer = 0;
};

TEST_F(MultiLoaderTest, GroupsFollowThePartList)
{
    struct Case {
        int mode;
        std::vector<std::string> names;
        bool selectorOnLast;
        std::vector<int> groups;
        std::vector<std::string> states;
    };
    // In mode 1 equal presets share a group, numbered by first appearance: A, A, B, A gives 0, 0,
    // 1, 0. In the second case part 4 has no selector, so it gets group 2 although it also holds
    // A. In the third the missing fourth name forms a group of its own. In mode 0 every row is in
    // group 0. The second number of a state is 1 for the rows of group 0 in mode 1, but for the
    // first row alone in mode 0.
    const std::vector<Case> cases = {
        {1, {"A", "A", "B", "A"}, true, {0, 0, 1, 0}, {"P.IntInt(0,1)", "P.IntInt(1,1)", "P.IntInt(2,0)", "P.IntInt(3,1)"}},
        {1, {"A", "A", "B", "A"}, false, {0, 0, 1, 2}, {"P.IntInt(0,1)", "P.IntInt(1,1)", "P.IntInt(2,0)", "P.IntInt(3,0)"}},
        {1, {"B", "A", "B"}, true, {0, 1, 0, 2}, {"P.IntInt(0,1)", "P.IntInt(1,0)", "P.IntInt(2,1)", "P.IntInt(3,0)"}},
        {0, {"A", "B", "C", "D"}, true, {0, 0, 0, 0}, {"P.IntInt(0,1)", "P.IntInt(1,0)", "P.IntInt(2,0)", "P.IntInt(3,0)"}},
    };
    for (const Case& c : cases) {
        manager.Edit(c.mode, c.names);
        ASSERT_EQ(BuildMulti("", c.selectorOnLast), "");
        EXPECT_EQ(Groups(), c.groups);
        std::vector<std::string> calls = Take();
        // The ranges below step back six places from the end, which is valid only with at least
        // six calls.
        ASSERT_GE(calls.size(), 6u);
        // Only the last round of signals counts: four row states, then the group's preset name,
        // then its id. Earlier calls from the build are ignored.
        EXPECT_EQ(std::vector<std::string>(calls.end() - 6, calls.end() - 2), c.states);
        // Group ids are sent counting from 1, so the active group 0 appears as "1".
        EXPECT_EQ(calls.back(), "P.Str(1)");
        EXPECT_EQ(calls[calls.size() - 2], "P.Str(" + c.names[0] + ")");
        EXPECT_EQ(Child("PresetMultiLoader_SC_Group2")->text, std::to_string(c.groups[1] + 1));
    }
    // Drawn from the GUI XML at both scales: each row's loader shows its part's name.
    for (const float scale : {1.0f, 2.0f}) {
        const juce::Image image = SnapshotViaPng(*multi, scale);
        for (const auto& row : multi->GetRows()) {
            // The loader's bounds are relative to its parent in logical pixels, so they are scaled
            // to find the same area in the image.
            const juce::Rectangle<int> area = (row.loader->getBounds().toFloat() * scale).toNearestInt();
            int ink = 0;
            // Counts pixels that are mostly opaque; one is enough to show that the row drew
            // something.
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    ink += image.getPixelAt(x, y).getAlpha() > 128;
            EXPECT_GT(ink, 0) << "row " << row.part << " @" << scale;
        }
    }
    // A shorter list leaves default identities; an empty one disables every row.
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "C", "D"}));
    manager.Edit(1, {"A", "B"});
    // Edit notifies nobody, so the refresh is called by hand.
    multi->RefreshFromCurrentPreset();
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "", ""}));
    // A row without a part of its own still accepts a preset as long as the list is not empty.
    EXPECT_TRUE(multi->GetRows()[3].loader->isEnabled());
    manager.Edit(1, {});
    multi->RefreshFromCurrentPreset();
    for (const auto& row : multi->GetRows()) {
        EXPECT_FALSE(row.loader->isEnabled());
        EXPECT_FALSE(row.next->isVisible());
        EXPECT_FALSE(row.groupSelector->isVisible());
    }
}

TEST_F(MultiLoaderTest, GroupMenuAssignsAndCopies)
{
    manager.Edit(1, {"A", "B", "B", "C"});
    ASSERT_EQ(BuildMulti(), "");
    ASSERT_EQ(Groups(), (std::vector<int>{0, 1, 1, 2}));
    int create = -1;
    // The argument is an output: it receives the item id of "Create New group", or 0 when that
    // item cannot be chosen.
    const juce::PopupMenu menu = multi->BuildGroupMenu(create);
    std::vector<std::string> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        items.push_back(it.getItem().isSeparator ? "-"
                                                 : std::to_string(it.getItem().itemID) + " " + it.getItem().text.toStdString() +
                    (it.getItem().isEnabled ? "" : " (off)"));
    // Item id g + 1 stands for group g, so the three groups take 1 to 3 and the new group gets the
    // next id, 4. The heading has id 0, the same as a dismissed menu.
    EXPECT_EQ(items, (std::vector<std::string>{"0 Assign To", "1 G1: A", "2 G2: B", "3 G3: C", "-", "4 Create New group"}));
    EXPECT_EQ(create, 4);

    // A new group: only the part's group number and its selector change.
    answer = 4;
    Click(Child("PresetMultiLoader_SC_Group3"));
    // Part 2 leaves group 1 for 3, the first number not in use. Part 1 stays behind alone in group
    // 1.
    EXPECT_EQ(Groups(), (std::vector<int>{0, 1, 3, 2}));
    EXPECT_EQ(Child("PresetMultiLoader_SC_Group3")->text, "4");
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "B", "C"}));

    // Every group number in use: "Create New group" cannot be chosen.
    multi->BuildGroupMenu(create);
    // Four parts allow the groups 0 to 3, and after the step above each of them is taken.
    EXPECT_EQ(create, 0);
    answer = 0;
    Click(Child("PresetMultiLoader_SC_Group3"));
    EXPECT_EQ(Groups(), (std::vector<int>{0, 1, 3, 2}));

    // An existing group: the part takes that group's preset and parameter values.
    manager.Wrapper().values = {{10, 0.7f}, {11, 0.2f}, {12, 0.2f}, {13, 0.4f}};
    // Item 1 is group 0, whose preset is A and whose parameter has id 10.
    answer = 1;
    Click(Child("PresetMultiLoader_SC_Group3"));
    EXPECT_EQ(Groups(), (std::vector<int>{0, 1, 0, 2}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "A", "C"}));
    EXPECT_EQ(manager.GetCurrentEditedPartList()[2].name, "A");
    // Part 2 owns id 12, which takes the 0.7 of id 10. Id 11 held the same 0.2 as id 12 before, so
    // its unchanged value shows that only the assigned part was written.
    EXPECT_FLOAT_EQ(manager.Wrapper().values[12], 0.7f);
    EXPECT_FLOAT_EQ(manager.Wrapper().values[11], 0.2f);
    // Edit cleared this flag, so the copy must have set it.
    EXPECT_TRUE(manager.GetCurrent().modified);
}

TEST_F(MultiLoaderTest, ChoosingInOneLoaderLoadsTheWholeGroup)
{
    manager.Edit(1, {"A", "A", "B", "A"});
    ASSERT_EQ(BuildMulti("", true), "");
    PresetDataId chosen;
    chosen.name = "New";
    chosen.pack = "Pack";
    chosen.instrumentId = 13;
    // The selected part is the source of the load, which is the 0 before each arrow below.
    multi->GetRows()[1].loader->GetMenu().SetSelectedPart(0);
    multi->GetRows()[1].loader->SetDisplayedPreset(chosen, true); // as a menu choice does
    // The choice was made in row 1, but parts 0, 1 and 3 share group 0 and are all loaded, in part
    // order. Part 2 is in another group and keeps B.
    EXPECT_EQ(manager.loads, (std::vector<std::string>{"New/Pack 0->0", "New/Pack 0->1", "New/Pack 0->3"}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"New", "New", "B", "New"}));
    EXPECT_EQ(multi->GetRows()[3].loader->text, "New");

    // A whole multi cannot go into a part.
    manager.loads.clear();
    chosen.mode = 1;
    // With no part selected, the mode 1 preset stands for the whole multi, so the load is refused
    // and the row keeps its old preset.
    multi->GetRows()[2].loader->GetMenu().SetSelectedPart(-1);
    multi->GetRows()[2].loader->SetDisplayedPreset(chosen, true);
    EXPECT_TRUE(manager.loads.empty());
    EXPECT_EQ(Names()[2], "B");
}

TEST_F(MultiLoaderTest, ResetWithAndWithoutAResetPreset)
{
    // The same click is tried with and without reset-preset-name: with it a preset is loaded,
    // without it the part's parameters are cleared.
    for (const bool named : {false, true}) {
        manager.Edit(1, {"A", "B", "C", "D"});
        ASSERT_EQ(BuildMulti(named ? "reset-preset-name='Init' single-type='voice'" : "single-type='voice'"), "");
        manager.Wrapper().values = {{10, 0.7f}, {11, 0.2f}, {12, 0.2f}, {13, 0.4f}};
        // Forget the loads and signals of the build, so that the checks below see only those of
        // the reset.
        manager.loads.clear();
        Take();
        Click(Child("PresetMultiLoader_Button_reset2"));
        auto* popup = dynamic_cast<Norvak::JuceNorvakLib::MessagePopup*>(Child("MessagePopup"));
        ASSERT_TRUE(popup && popup->isVisible());
        // The last word comes from the single-type attribute.
        EXPECT_EQ(popup->GetMessage()->text, "Are you sure you want to reset this voice ?");
        // Button 0 confirms. It is pressed through the window's input path, unlike the direct
        // handler call in Click().
        Norvak::test::EnterPressRelease(*popup->GetButton(0));
        const std::vector<std::string> calls = Take();
        ASSERT_FALSE(calls.empty());
        // The reset of part 1 is announced before any other signal; the button title counts from
        // 1, the signal from 0.
        EXPECT_EQ(calls.front(), "P.Int(1)");
        if (named) {
            // The reset preset is looked up in the pack "Factory" and loaded into the clicked part
            // alone.
            EXPECT_EQ(manager.loads, (std::vector<std::string>{"Init/Factory 0->1"}));
            EXPECT_EQ(Names()[1], "Init");
        } else {
            EXPECT_TRUE(manager.loads.empty());
            // Part 1 owns id 11, which falls to 0, while id 10 of part 0 keeps its 0.7.
            EXPECT_FLOAT_EQ(manager.Wrapper().values[11], 0.0f);
            EXPECT_FLOAT_EQ(manager.Wrapper().values[10], 0.7f);
            EXPECT_EQ(multi->GetRows()[1].loader->text, "");
        }
    }
}

TEST_F(MultiLoaderTest, SavingOnePartGoesThroughTheSavePopup)
{
    manager.Edit(1, {"A", "A", "B", "C"});
    ASSERT_EQ(BuildMulti(), "");
    auto* popup = dynamic_cast<FakeSavePopup*>(Child("PresetSavePopup"));
    ASSERT_NE(popup, nullptr);
    Click(Child("PresetMultiLoader_Button_save3"));
    // The third save button means part 2 inside the loader, but the popup is given the number 3 to
    // show.
    EXPECT_EQ(multi->GetPartBeingSaved(), 2);
    EXPECT_EQ(popup->prepared.name, "B");
    EXPECT_EQ(popup->partNumber, 3);
    // The loader registers itself as listener, so the popup's answer comes back to the object that
    // remembers which part is being saved.
    EXPECT_EQ(popup->listener, multi);
    EXPECT_TRUE(popup->isVisible());

    // Without a pack nothing is stored.
    PresetDataId saved;
    saved.name = "Mine";
    // Plays the user's OK with a pack left empty; the part must neither be loaded again nor change
    // its name.
    popup->listener->PopupSaveOk(saved);
    EXPECT_TRUE(manager.loads.empty());
    EXPECT_EQ(Names()[2], "B");
}

TEST_F(MultiLoaderTest, ActiveGroupStepping)
{
    manager.Edit(1, {"A", "B", "B", "C"});
    ASSERT_EQ(BuildMulti(), "");
    ASSERT_EQ(Groups(), (std::vector<int>{0, 1, 1, 2}));
    // Stepping considers only groups with a single button switched on, so all are switched on
    // first.
    for (int n = 1; n <= kParts; ++n)
        dynamic_cast<Norvak::JuceNorvakLib::Button*>(Child("PresetMultiLoader_Button_Single" + std::to_string(n)))
            ->SetToggleState(true);
    struct Step {
        bool next;
        int active;
    };
    // Starting at group 0, stepping forward gives 1, 2 and then wraps to 0; stepping back wraps to
    // 2 and then gives 1. Parts 1 and 2 share group 1, which is visited once.
    for (const Step& s : {Step{true, 1}, Step{true, 2}, Step{true, 0}, Step{false, 2}, Step{false, 1}}) {
        // Calls the slot by its name, as a connection in the GUI XML would.
        Call<void(const std::string&)>("Multi", s.next ? "EditNextGroup" : "EditPreviousGroup", std::string());
        EXPECT_EQ(multi->GetActiveGroup(), s.active);
    }
    // A group whose single button is off is passed over.
    dynamic_cast<Norvak::JuceNorvakLib::Button*>(Child("PresetMultiLoader_Button_Single4"))->SetToggleState(false);
    Call<void(const std::string&)>("Multi", "EditNextGroup", std::string());
    // From group 1 the next would be 2, but its only row is the fourth, now off, so the search
    // wraps round to 0.
    EXPECT_EQ(multi->GetActiveGroup(), 0);

    // No rows at all: stepping only logs.
    manager.Edit(1, {});
    ASSERT_EQ(Build("<presetmultiloader title='Multi' x='0' y='0' w='400' h='200' nb-child='0'/>"
                    "<fakesavepopup title='PresetSavePopup' x='0' y='300' w='100' h='50'/>",
                  ""),
        "");
    // The build replaced the widgets, so the old pointer must not be used any more.
    multi = dynamic_cast<PresetMultiLoaderComponent*>(builder->GetComponent("Multi"));
    // Has to exist before the step, or the message would not be captured.
    LogCapture log({"gui"});
    multi->EditNextGroup();
    EXPECT_TRUE(log.Contains("PresetMultiLoaderComponent : No free group - dont change the active one's"));
}

TEST_F(MultiLoaderTest, MissingPiecesFailTheBuild)
{
    manager.Edit(1, {"A"});
    // Builds directly and searches the returned text for the message, since other errors may stand
    // beside it.
    const std::string noLoader = Build("<presetmultiloader title='Multi' x='0' y='0' w='400' h='200' nb-child='1'/>", "");
    EXPECT_NE(noLoader.find("The PresetLoaderComponent has not been defined - PresetMultiLoader_Preset_Single1"),
        std::string::npos)
        << noLoader;
    // The second part's loader missing: the half-built component stays in the tree
    // but hears no more preset notifications (it held a row without a loader).
    manager.Edit(1, {"A", "B"});
    const std::string secondMissing = Build("<presetmultiloader title='Multi' x='0' y='0' w='400' h='200' nb-child='2'>"
                                            "<presetloader title='PresetMultiLoader_Preset_Single1' x='0' y='25' "
                                            "w='100' h='20' mode='single'/></presetmultiloader>",
        "");
    EXPECT_NE(secondMissing.find("The PresetLoaderComponent has not been defined - PresetMultiLoader_Preset_Single2"),
        std::string::npos)
        << secondMissing;
    // Both notifications would reach the incomplete component if it were still registered. There
    // is nothing to compare here: the test passes by getting through these calls.
    manager.NotifyCurrentPresetChanged();
    manager.PostNotification(IPresetManager::kPresetsChanged);
    const std::string noNumber = Build("<presetmultiloader title='Multi' x='0' y='0' w='400' h='200'/>", "");
    EXPECT_NE(noNumber.find("Attribute (nb-child) required not defined"), std::string::npos) << noNumber;
    // All rows are present, so the missing save popup is the reason the build fails.
    const std::string noPopup = BuildMulti("", false, false);
    EXPECT_NE(noPopup.find("Mandatory component preset save popup not found in PresetMultiLoaderComponent"),
        std::string::npos)
        << noPopup;
}

} // namespace
} // namespace Norvak::test
