// The MIDI configuration toolbar in the editor, on the controller's own
// assignment manager: its menu, saving under a name (with the overwrite
// question), choosing, exporting and deleting configurations; a GUI without the
// popups it needs, and an import that fails.
#include "midi/NorvakToolbarMidiConfig.h"
#include "widgets/frame/MessageManager.h"
#include "widgets/text/TextBox.h"

// After the framework's headers: the fixture brings Xlib in.
#include "tests/support/LogCapture.h"
#include "tests/support/PointerThroughPeer.h"
#include "tests/wrapperlib_gui/EditorFixture.h"

#include <cstring>
#include <filesystem>

namespace Norvak::test {
namespace {

using JuceNorvakLib::MessagePopup;
using JuceNorvakLib::NorvakToolbarMidiConfig;
using JuceNorvakLib::DeclarativeUI::SmartComponent;

const char* const kToolbarGui = R"(<rootnode>
  <components x="0" y="0" w="960" h="600">
    <toolbar_midiconfig title="MidiToolbar" x="10" y="10" w="200" h="30" extension="xml">
      <button title="Toolbar_MidiConfig_MidiMenu" x="0" y="0" w="40" h="30"/>
    </toolbar_midiconfig>
    <smartcomponent title="MidiSavePopup" x="300" y="200" w="300" h="120">
      <textbox title="Save MidiConfig Name Editor" x="10" y="10" w="200" h="24"/>
      <button title="MidiConfig Save Buttons Ok" x="10" y="60" w="60" h="24"/>
      <button title="MidiConfig Save Buttons Cancel" x="80" y="60" w="60" h="24"/>
    </smartcomponent>
    <message-popup title="MessagePopup" x="50" y="50" w="300" h="150">
      <button monostable="1" title="MessagePopup Title" x="0" y="0" w="300" h="30"/>
      <smartcomponent title="MessagePopup Message" x="10" y="40" w="280" h="40"/>
      <button monostable="1" title="MessagePopup Buttons 1" bg-color="0xFF404040" x="200" y="110" w="80" h="30"/>
      <button monostable="1" title="MessagePopup Buttons 2" bg-color="0xFF404040" x="110" y="110" w="80" h="30"/>
      <button monostable="1" title="MessagePopup Buttons 3" bg-color="0xFF404040" x="20" y="110" w="80" h="30"/>
    </message-popup>
  </components>
</rootnode>)";

juce::MouseEvent EventOn(juce::Component* c)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {5.0f, 5.0f}, {}, 0.0f, 0.0f, 0.0f, 0.0f,
        0.0f, c, c, juce::Time(), {5.0f, 5.0f}, juce::Time(), 1, false);
}

class MidiConfigToolbar : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        if (IsSkipped())
            return;
        StartWith(kToolbarGui);
        ASSERT_NE(Open(), nullptr);
        ASSERT_TRUE(Attach());
        juce::Component& editor = View().GetViewComponent();
        toolbar = Find<NorvakToolbarMidiConfig>(editor, "MidiToolbar");
        ASSERT_NE(toolbar, nullptr);
        popup = Find<MessagePopup>(editor, "MessagePopup");
        nameEditor = Find<JuceNorvakLib::TextBox>(editor, "Save MidiConfig Name Editor");
        ok = Find<SmartComponent>(editor, "MidiConfig Save Buttons Ok");
        ASSERT_TRUE(popup && nameEditor && ok);
    }
    // Saves the current configuration under `name` through the save popup.
    void SaveAs(const std::string& name)
    {
        toolbar->HandleMenuResult(NorvakToolbarMidiConfig::kSave);
        nameEditor->SetText(name);
        toolbar->onSmartComponentClicked(ok, EventOn(ok));
    }
    // The last "all assignments changed" announcement the processor heard.
    bool AllChangedAnnounced()
    {
        for (const auto& r : probe.received)
            if (r.id == controller->GetMidiAssignmentChangedParamId() && r.payload.size() == 24) {
                int32_t id = 0;
                std::memcpy(&id, r.payload.data(), sizeof id);
                if (id == -1)
                    return true;
            }
        return false;
    }
    void Choose(int button)
    {
        ClickThroughPeer(*popup->GetButton(button));
    }

    NorvakToolbarMidiConfig* toolbar = nullptr;
    MessagePopup* popup = nullptr;
    JuceNorvakLib::TextBox* nameEditor = nullptr;
    SmartComponent* ok = nullptr;
};

TEST_F(MidiConfigToolbar, SavesChoosesExportsAndDeletesConfigurations)
{
    EXPECT_EQ(toolbar->FilePattern(), "*.xml");
    const std::vector<std::string> factory = controller->GetMidiConfigNames();
    ASSERT_EQ(controller->GetCurrentMidiConfigName(), "Default");
    // The menu over the configurations there are, `current` ticked.
    const auto expected = [&](const std::vector<std::string>& names, const std::string& current, bool canDelete) {
        std::string text = std::string("[MIDI Controller Configs] 1:Save Current Config... 2:Delete Current Config") +
            (canDelete ? "" : "(off)") + " 3:Import Config 4:Export Current Config ";
        for (size_t i = 0; i < names.size(); ++i)
            text += std::to_string(5 + i) + ":" + names[i] + (names[i] == current ? "*" : "") + " ";
        return text;
    };
    EXPECT_EQ(MenuText(toolbar->BuildMenu()), expected(factory, "Default", false));

    const int32_t tuning = static_cast<int32_t>(Id("Tuning"));
    ASSERT_TRUE(controller->SetMIDICCAssigned(tuning, 7, 0));
    SaveAs("Mine");
    EXPECT_EQ(controller->GetCurrentMidiConfigName(), "Mine");
    std::vector<std::string> names = factory;
    names.push_back("Mine");
    EXPECT_EQ(MenuText(toolbar->BuildMenu()), expected(names, "Mine", true));
    EXPECT_TRUE(AllChangedAnnounced());
    ASSERT_TRUE(controller->SetMIDICCAssigned(tuning, 9, 0));
    SaveAs("Other");
    names.push_back("Other");
    EXPECT_EQ(MenuText(toolbar->BuildMenu()), expected(names, "Other", true));

    // Back to "Mine" from the list; saving it under the name in use asks, and
    // "Cancel" keeps what was stored.
    toolbar->HandleMenuResult(NorvakToolbarMidiConfig::kFirstConfig + static_cast<int>(factory.size()));
    EXPECT_EQ(controller->GetCurrentMidiConfigName(), "Mine");
    int32_t cc = -1, channel = -1;
    controller->GetMidiCCAssignedToParam(tuning, cc, channel);
    EXPECT_EQ(cc, 7);
    SaveAs("Other");
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->GetMessage()->text, "This config name is already in use. Overwrite ?");
    EXPECT_EQ(popup->GetButton(0)->text, "Overwrite");
    Choose(1);
    EXPECT_EQ(controller->GetCurrentMidiConfigName(), "Mine");
    // "Overwrite" replaces it with the current assignments and chooses it.
    SaveAs("Other");
    Choose(0);
    EXPECT_EQ(controller->GetCurrentMidiConfigName(), "Other");
    controller->GetMidiCCAssignedToParam(tuning, cc, channel);
    EXPECT_EQ(cc, 7);

    // Exporting writes the current configuration alone, over an older file.
    const std::string exported = dir / "exported.xml";
    std::ofstream(exported) << "old content";
    ASSERT_TRUE(toolbar->Export(exported));
    const std::string text = ReadWholeFile(exported);
    EXPECT_NE(text.find("<defaultmidiconfig name=\"Other\"/>"), std::string::npos) << text;
    EXPECT_NE(text.find("<midiconfig name=\"Other\">"), std::string::npos) << text;
    EXPECT_EQ(text.find("name=\"Mine\""), std::string::npos) << text;

    // Deleting asks first; "Ok" removes the current configuration.
    toolbar->HandleMenuResult(NorvakToolbarMidiConfig::kDelete);
    EXPECT_EQ(popup->GetMessage()->text, "Are you sure you want to delete this config?");
    Choose(0);
    EXPECT_FALSE(controller->HasUserMidiConfig("Other"));
    EXPECT_EQ(MenuText(toolbar->BuildMenu()).find("Other"), std::string::npos);

    // The exported file brings it back.
    ASSERT_TRUE(toolbar->Import(exported));
    EXPECT_TRUE(controller->HasUserMidiConfig("Other"));
}

// A file that is no configuration file, or none at all, imports nothing: the
// configurations, the current one and the processor's assignments stay as they were.
TEST_F(MidiConfigToolbar, AFailedImportChangesNothing)
{
    const int32_t tuning = static_cast<int32_t>(Id("Tuning"));
    ASSERT_TRUE(controller->SetMIDICCAssigned(tuning, 7, 0));
    SaveAs("Mine");
    const std::vector<std::string> names = controller->GetMidiConfigNames();
    const std::string broken = dir / "broken.xml";
    std::ofstream(broken) << "<rootnode><midiconfig name='Half'><assignment controller='1'";
    for (const std::string& path : {broken, std::string(dir / "missing.xml")}) {
        SCOPED_TRACE(path);
        LogCapture log({"description", "midi"});
        probe.received.clear();
        EXPECT_FALSE(toolbar->Import(path));
        EXPECT_EQ(controller->GetMidiConfigNames(), names);
        EXPECT_EQ(controller->GetCurrentMidiConfigName(), "Mine");
        int32_t cc = -1, channel = -1;
        controller->GetMidiCCAssignedToParam(tuning, cc, channel);
        EXPECT_EQ(cc, 7);
        EXPECT_FALSE(AllChangedAnnounced());
        EXPECT_TRUE(log.Contains(path)) << "the failed import is not reported";
    }
}

// The toolbar needs the save popup and the message popup: a GUI without either
// does not load, and says which is missing.
TEST_F(EditorTest, AMidiConfigToolbarWithoutItsPopupsStopsTheGuiWithItsReason)
{
    const struct {
        const char* without;
        const char* logged;
    } cases[] = {
        {"MidiSavePopup", "Mandatory component midiconfig save popup not found"},
        {"MessagePopup", "Mandatory component MessagePopup not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.without);
        std::string gui = kToolbarGui;
        const std::string title = std::string("title=\"") + c.without + "\"";
        ASSERT_NE(gui.find(title), std::string::npos);
        gui.replace(gui.find(title), title.size(), "title=\"Elsewhere\"");
        StartWith(gui);
        LogCapture log({"gui", "description"});
        ASSERT_NE(Open(), nullptr);
        Attach();
        EXPECT_FALSE(View().IsGuiLoaded());
        EXPECT_TRUE(log.Contains(c.logged));
        Close();
        Stop(controller);
        ResetTables();
    }
}

} // namespace
} // namespace Norvak::test
