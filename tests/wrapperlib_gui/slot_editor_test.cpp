// The editors of the secondary slots: another instrument's GUI description built
// into the place the main editor reserves for the slot, its toolbar part moved
// into the main toolbar, taken apart when the slot's content changes, rebuilt when
// the preset in use asks for it again, and following the main editor's resolution.
#include "DeclarativeUI/BaseViewOpenGLAdapter.h"
#include "Preset/InstrumentCatalogue.h"
#include "editor/EditorOpenGL.h"
#include "editor/GlProbe.h"
#include "tests/support/LogCapture.h"
#include "tests/wrapperlib/vst3/SlotDescriptions.h"
#include "tests/wrapperlib_gui/EditorFixture.h"

#include <fstream>
#include <optional>

namespace Norvak::test {
namespace {

using JuceNorvakLib::DeclarativeUI::BaseViewOpenGLAdapter;
using JuceNorvakLib::DeclarativeUI::SmartComponent;

// The main editor: the place of slot 1's editor, its two toolbar containers and
// its instruments area. "Large" is beyond the virtual screen, so the first view
// opens at "Small".
const char* const kMainGui = R"(<rootnode>
  <resolutions><r name="Small" path="1x" w="400" h="300"/><r name="Large" path="2x" w="1600" h="1200"/></resolutions>
  <components x="0" y="0" w="400" h="300">
    <smartcomponent title="Slot 1 Toolbar_Specific" x="0" y="0" w="300" h="30"/>
    <smartcomponent title="Slot 1 View" x="0" y="40" w="200" h="200"/>
    <smartcomponent title="Slot 1 Toolbar_bottom_Specific" x="0" y="260" w="300" h="30"/>
    <smartcomponent title="Toolbar_bottom_Instruments_1" x="300" y="260" w="100" h="30"/>
  </components>
</rootnode>)";

// The hosted instrument's editor: a body, its top toolbar with the part that moves
// to the main toolbar, and a connection from the main editor's root.
std::string SlotGui(const std::string& body)
{
    return R"(<rootnode>
  <resolutions><r name="Small" path="1x" w="150" h="120"/><r name="Large" path="2x" w="300" h="240"/></resolutions>
  <components x="0" y="0" w="150" h="120">
    <smartcomponent title=")" +
        body + R"(" x="0" y="0" w="150" h="90" bg-color="0xFF20A040"/>
    <smartcomponent title="toolbarfile" x="0" y="90" w="150" h="30">
      <smartcomponent title="Toolbar_BG" x="0" y="0" w="150" h="30">
        <smartcomponent title="Toolbar_Specific" x="0" y="0" w="80" h="30"/>
      </smartcomponent>
    </smartcomponent>
  </components>
  <actions>
    <connect title="Loaded" src="View Component" signal="GuiLoaded" dest=")" +
        body + R"(" slot="CloseComponentVoid"/>
  </actions>
</rootnode>)";
}

class SlotEditor : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        if (IsSkipped()) return;
        // OpenGL wherever the display offers it: a slot editor built into a view
        // that draws with OpenGL hears of its context.
        openGL.emplace(WrapperLib::JucedViewComp::OpenGLUse::On);
        Start(SlotsDescription());
        const std::string folder = Resources::GetInstance()->GetResourcesFolder() + "/";
        std::ofstream(folder + kSlotInstrumentFile, std::ios::binary) << InstrumentDescription();
        std::ofstream(controller->GuiXml(), std::ios::binary | std::ios::trunc) << kMainGui;
        slotGuiFile = folder + "Ostinel V_gui.xml";
        std::ofstream(slotGuiFile, std::ios::binary) << SlotGui("Body");
        ASSERT_NE(Open(), nullptr);
        ASSERT_TRUE(Attach());
        editor = View().GetEditor();
        ASSERT_NE(editor, nullptr);
    }
    // The preset in use puts the instrument in slot 1, and slot 1 is edited.
    void AskForSlotEditor()
    {
        JuceNorvakLib::PresetDataId child;
        child.instrumentId = kSlotInstrument;
        controller->PresetManager()->SetCurrentPresetId(child, JuceNorvakLib::kVelmoraInstrument);
        controller->PresetManager()->SetCurrentSlot(1);
    }
    SmartComponent* Main(const std::string& title) { return editor->Builder()->GetComponent(title); }
    BaseViewOpenGLAdapter* Adapter()
    {
        SmartComponent* place = Main("Slot 1 View");
        return place ? dynamic_cast<BaseViewOpenGLAdapter*>(place->GetChild("Slot 1 View Comp")) : nullptr;
    }

    WrapperLib::ControllerEditor* editor = nullptr;
    std::string slotGuiFile;
    std::optional<ScopedOpenGLUse> openGL;
};

TEST_F(SlotEditor, BuiltFromItsDescriptionIntoTheReservedPlace)
{
    controller->ReloadContent(1, kSlotInstrument);
    AskForSlotEditor();
    JucedUIBuilder* slotBuilder = editor->SlotBuilder(1);
    ASSERT_NE(slotBuilder, nullptr) << "no slot editor was built";
    EXPECT_EQ(editor->SlotGuiName(1), "Ostinel V");
    EXPECT_EQ(slotBuilder->GetComponent("View Component"), editor->Root());
    EXPECT_TRUE(slotBuilder->GetContext().hostedInSlot);
    EXPECT_EQ(slotBuilder->GetContext().numericConstants.at("VELMORA_BOTTOM_PADDING"), 30.0);

    BaseViewOpenGLAdapter* adapter = Adapter();
    ASSERT_NE(adapter, nullptr);
    EXPECT_TRUE(adapter->isVisible());
    EXPECT_EQ(adapter->GetOpenGLRenderHelper(), Main("Slot 1 View")->GetOpenGLRenderHelper());
    EXPECT_NE(adapter->GetChild("Body"), nullptr);
    // The place takes the slot editor's size at its own position.
    EXPECT_EQ(Main("Slot 1 View")->getBounds(), juce::Rectangle<int>(0, 40, 150, 120));
    EXPECT_EQ(adapter->getBounds(), juce::Rectangle<int>(0, 0, 150, 120));

    // The toolbar part sits right-aligned in the main toolbar; its own toolbar closes.
    SmartComponent* part = Main("Slot 1 Toolbar_Specific")->GetChild("Toolbar_Specific");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->getParentComponent(), Main("Slot 1 Toolbar_Specific"));
    EXPECT_EQ(part->getBounds(), juce::Rectangle<int>(220, 0, 80, 30));
    EXPECT_FALSE(slotBuilder->GetComponent("toolbarfile")->isVisible());

    // The same instrument asked for again builds nothing new.
    AskForSlotEditor();
    EXPECT_EQ(editor->SlotBuilder(1), slotBuilder);

    // Built after the view's OpenGL context was created, the slot editor hears of
    // the context on its first frame, and only once.
    if (WrapperLib::ProbeOpenGLMajorVersion() >= 2) {
        ASSERT_NE(editor->Root()->GetOpenGL(), nullptr);
        editor->Root()->repaint();
        ASSERT_TRUE(loop.RunUntil([&] { return adapter->ContextCreations() > 0; }));
        for (int i = 0; i < 3; ++i) {
            editor->Root()->repaint();
            loop.Run(40);
        }
        EXPECT_EQ(adapter->ContextCreations(), 1);
    }
}

TEST_F(SlotEditor, AContentChangeTakesItApartAndTheNextRequestRebuildsIt)
{
    controller->ReloadContent(1, kSlotInstrument);
    AskForSlotEditor();
    ASSERT_NE(editor->SlotBuilder(1), nullptr);

    // Another instrument (without a content file) in the slot: the editor goes, its
    // toolbar part with it, and the root's signal no longer reaches its widgets.
    controller->ReloadContent(1, 2);
    EXPECT_EQ(editor->SlotBuilder(1), nullptr);
    EXPECT_EQ(editor->SlotGuiName(1), "");
    EXPECT_EQ(Main("Slot 1 View")->GetChildCount(), 0u);
    EXPECT_EQ(Main("Slot 1 Toolbar_Specific")->GetChildCount(), 0u);
    editor->Root()->guiLoaded(); // a connection left behind would reach a deleted widget

    // The instrument's description changed meanwhile; asked for again, the editor
    // is built from the new one.
    std::ofstream(slotGuiFile, std::ios::binary | std::ios::trunc) << SlotGui("New Body");
    controller->ReloadContent(1, kSlotInstrument);
    AskForSlotEditor();
    ASSERT_NE(editor->SlotBuilder(1), nullptr);
    ASSERT_NE(Adapter(), nullptr);
    EXPECT_NE(Adapter()->GetChild("New Body"), nullptr);
    EXPECT_EQ(Adapter()->GetChild("Body"), nullptr);
    EXPECT_EQ(Main("Slot 1 Toolbar_Specific")->GetChildCount(), 1u);
}

TEST_F(SlotEditor, FollowsTheMainEditorsResolution)
{
    controller->ReloadContent(1, kSlotInstrument);
    AskForSlotEditor();
    ASSERT_NE(editor->SlotBuilder(1), nullptr);
    editor->Builder()->SetResolution("Large");
    EXPECT_EQ(editor->SlotBuilder(1)->GetContext().currentResolution, "Large");
    ASSERT_NE(Adapter(), nullptr);
    EXPECT_EQ(Adapter()->getBounds(), Main("Slot 1 View")->getLocalBounds());
    EXPECT_GT(Adapter()->getWidth(), 150);
}

TEST_F(SlotEditor, ADescriptionThatFailsIsTakenApartAndReported)
{
    std::vector<int> failed;
    editor->Root()->slotBuildGuiFailed.connect([&](int secondary) { failed.push_back(secondary); });
    std::ofstream(slotGuiFile, std::ios::binary | std::ios::trunc) << "<rootnode><components x='0' y='0' w='10'";
    LogCapture log({"gui"});
    controller->ReloadContent(1, kSlotInstrument);
    AskForSlotEditor();
    EXPECT_TRUE(log.Contains("Building gui failed for Ostinel V"));
    EXPECT_EQ(failed, std::vector<int>{0});
    EXPECT_EQ(editor->SlotBuilder(1), nullptr);
    EXPECT_EQ(Main("Slot 1 View")->GetChildCount(), 0u);
    EXPECT_EQ(editor->SlotGuiName(1), "");
}

TEST_F(SlotEditor, AMainEditorWithoutAPlaceForTheSlotBuildsNothing)
{
    controller->ReloadContent(1, kSlotInstrument);
    LogCapture log({"gui"});
    EXPECT_FALSE(editor->BuildGuiDescription(2, "Ostinel V"));
    EXPECT_TRUE(log.Contains("The GUI file does not contain any instrument View"));
    EXPECT_EQ(editor->SlotBuilder(2), nullptr);
}

} // namespace
} // namespace Norvak::test
