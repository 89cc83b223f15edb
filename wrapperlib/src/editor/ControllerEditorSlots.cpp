// The editors of the secondary slots, and the samples managers the main editor's
// missing-samples popup listens to.
#include "editor/ControllerEditor.h"

#include "DeclarativeUI/BaseViewOpenGLAdapter.h"
#include "Log.h"
#include "Preset/InstrumentCatalogue.h"
#include "Resources.h"
#include "vst3/BaseController.h"
#include "widgets/frame/SampleMissingPopup.h"

#include <algorithm>
#include <set>

namespace Norvak {
namespace WrapperLib {

using JuceNorvakLib::DeclarativeUI::BaseViewOpenGLAdapter;
using JuceNorvakLib::DeclarativeUI::ConnectionKey;
using JuceNorvakLib::DeclarativeUI::Signals;
using JuceNorvakLib::DeclarativeUI::Slots;
using JuceNorvakLib::DeclarativeUI::SmartComponent;

namespace {

constexpr uint32_t kMacroAssignIndexWellKnown = 15;
const std::string kToolbarFile = "toolbarfile", kBottomToolbarFile = "bottomtoolbarfile",
                  kToolbarBackground = "Toolbar_BG", kBottomToolbarBackground = "Toolbar_bottom_BG",
                  kToolbarPart = "Toolbar_Specific", kBottomToolbarPart = "Toolbar_bottom_Specific",
                  kMessageManager = "Message Manager";

// Slot numbers pass this test before they index slotGuis: 0, negative numbers and 3 or more are
// refused, so the cast to size_t never sees a negative value.
bool IsSecondary(int32_t slot)
{
    return slot == 1 || slot == 2;
}

std::string SlotName(int32_t slot, const std::string& suffix)
{
    return "Slot " + std::to_string(slot) + " " + suffix;
}

// Moves `part` from `from`'s child list into `to`'s (as a component and a child).
void MovePart(SmartComponent& from, const std::string& part, SmartComponent& to, juce::Rectangle<int> bounds)
{
    // A part that is not in the child list leaves both sides untouched, so calling this for a slot
    // whose part was never moved does nothing.
    SmartComponent* child = from.RemoveChild(part);
    if (!child) return;
    // Empty bounds mean that the part keeps its own, as when LoadToolbarDescription passes {}.
    child->setBounds(bounds.isEmpty() ? child->getBounds() : bounds);
    child->setVisible(true);
    to.addAndMakeVisible(child);
    to.AddChild(child);
}

} // namespace

JucedUIBuilder* ControllerEditor::SlotBuilder(int32_t slot) const
{
    return IsSecondary(slot) ? slotGuis[static_cast<size_t>(slot)].builder.get() : nullptr;
}

const std::string& ControllerEditor::SlotGuiName(int32_t slot) const
{
    // Static, because the function returns a reference that must outlive the call.
    static const std::string none;
    return IsSecondary(slot) ? slotGuis[static_cast<size_t>(slot)].guiName : none;
}

bool ControllerEditor::BuildGuiDescription(int32_t slot, const std::string& name)
{
    if (!IsSecondary(slot)) return false;
    const std::string file = name + "_gui.xml";
    std::string folder;
    const bool found = Resources::GetInstance()->FindFile(file, folder, true);
    // These checks and the view lookup run before the slot is touched, so a false from here leaves
    // the slot as it was.
    if (!root || !builder || !found) return false;
    const std::string viewName = SlotViewName(slot);
    // The main builder's table is asked first, then the root's own children.
    SmartComponent* slotView = builder->GetComponent(viewName);
    if (!slotView) slotView = root->GetChild(viewName, true);
    if (!slotView) {
        CLog::Log("gui", CLog::eError, "The GUI file does not contain any instrument View");
        return false;
    }
    SlotGui& gui = slotGuis[static_cast<size_t>(slot)];
    // Whatever the slot showed goes before its place is reused.
    gui.builder.reset();
    // The old adapter goes only after its builder, whose actions point into the adapter's widgets.
    slotView->ClearChildren();
    auto* adapter = new BaseViewOpenGLAdapter(SlotAdapterName(slot));
    adapter->SetOpenGLRenderHelper(slotView->GetOpenGLRenderHelper());
    const std::string resolution = root->GetSizeName();

    // The builder is stored before the build runs, so that after a failed build
    // LoadToolbarDescription still finds it and can cut its connections.
    gui.builder = std::make_unique<JucedUIBuilder>(controller.PresetManager(), &controller, adapter, slot, &controller,
        &controller.Proxy());
    JucedUIBuilder& slotBuilder = *gui.builder;
    // The main root is entered in the slot builder's table under this name, which ties the slot
    // editor to the main editor's signals. The teardown must therefore leave the root out of the
    // receivers it disconnects.
    slotBuilder.SetComponent(JuceNorvakLib::DeclarativeUI::UIBuilder::VIEW_COMPONENT, root.get());
    // The constants, the slot flag and the samples manager must be in place before BuildUI, which
    // builds the widgets.
    slotBuilder.GetContext().numericConstants["VELMORA_BOTTOM_PADDING"] = kSlotBottomPadding;
    slotBuilder.GetContext().hostedInSlot = true;
    slotBuilder.SetSamplesManager(controller.GetSamplesManager(static_cast<uint32_t>(slot)));
    slotBuilder.SetFlags(2);
    const bool ok = slotBuilder.BuildUI(folder + file, name, true);
    if (ok) {
        // The resolution comes before the bounds below, because they take over the adapter's
        // resulting size. The place keeps its position in the main GUI and the adapter fills it
        // from 0, 0.
        if (!resolution.empty()) slotBuilder.SetResolution(resolution);
        slotView->setBounds(slotView->getX(), slotView->getY(), adapter->getWidth(), adapter->getHeight());
        adapter->setBounds(0, 0, adapter->getWidth(), adapter->getHeight());

        SmartComponent* top = builder->GetComponent(SlotName(slot, "Toolbar_Specific"));
        SmartComponent* toolbarFile = slotBuilder.GetComponent(kToolbarFile);
        SmartComponent* toolbarBackground = slotBuilder.GetComponent(kToolbarBackground);
        if (top && toolbarFile && toolbarBackground) {
            if (SmartComponent* part = toolbarBackground->GetChild(kToolbarPart)) {
                // Aligns the part with the right edge of its place: a part 150 wide in a place 400
                // wide starts at x = 250. Its own y and size stay.
                const juce::Rectangle<int> bounds(top->getWidth() - part->getWidth(), part->getY(), part->getWidth(),
                    part->getHeight());
                MovePart(*toolbarBackground, kToolbarPart, *top, bounds);
            }
            // Closed only after the part has been moved out, so that the part stays shown in the
            // main toolbar.
            toolbarFile->CloseComponent({});
        }
        SmartComponent* bottom = builder->GetComponent(SlotName(slot, "Toolbar_bottom_Specific"));
        SmartComponent* bottomFile = slotBuilder.GetComponent(kBottomToolbarFile);
        SmartComponent* bottomBackground = slotBuilder.GetComponent(kBottomToolbarBackground);
        if (bottom && bottomFile && bottomBackground) {
            if (SmartComponent* part = bottomBackground->GetChild(kBottomToolbarPart)) {
                // The place becomes one pixel narrower than the part: a part 200 wide gets a place
                // of 199, and its last column is clipped. The height of the place stays.
                bottom->setSize(part->getWidth() - 1, bottom->getHeight());
                MovePart(*bottomBackground, kBottomToolbarPart, *bottom,
                    {0, part->getY(), part->getWidth(), part->getHeight()});
            }
            bottomFile->CloseComponent({});
            SmartComponent* messages = slotBuilder.GetComponent(kMessageManager);
            SmartComponent* instruments =
                builder->GetComponent("Toolbar_bottom_Instruments_" + std::to_string(slot));
            // Only the JUCE parent changes here. MovePart would also change the child lists, and
            // the teardown has no step for this component: a juce::Component leaves its parent
            // when it is deleted.
            if (messages && instruments) instruments->addAndMakeVisible(messages);
        }
    }
    // From here on the steps run for a failed build too, which is how a partly built editor comes
    // to be shown.
    adapter->setVisible(true);
    slotView->addAndMakeVisible(adapter);
    // Besides being a JUCE child, the adapter must be in the child list, where
    // SetSlotGuiResolution looks it up by name.
    slotView->AddChild(adapter);
    adapter->InheritOpenGLRenderHelper();
    // The widgets did not exist when the slot's values last changed, so the values are sent once
    // more now that something listens.
    controller.NotifyAllParameters(static_cast<uint32_t>(slot));
    if (BaseParameter* macro = controller.GetWellKnownParam(kMacroAssignIndexWellKnown)) {
        const ParamValue* value = macro->GetValue();
        // Sent again only for a float above 0; a missing value, another type or 0 stays silent.
        if (value && value->IsFloat() && value->GetFloat() > 0.0f)
            macro->NotifyListeners(BaseController::kOriginController);
    }
    return ok;
}

void ControllerEditor::LoadToolbarDescription(int32_t slot)
{
    if (!IsSecondary(slot)) return;
    SlotGui& gui = slotGuis[static_cast<size_t>(slot)];
    // Cleared before anything else, so that even after the early return below, UpdateSlotGui does
    // not take the slot as already showing that name.
    gui.guiName.clear();
    // Without the main root and builder there are no toolbars or signals to undo, and only the
    // slot's builder is left to delete.
    if (!root || !builder) {
        gui.builder.reset();
        return;
    }
    if (gui.builder) {
        JucedUIBuilder& slotBuilder = *gui.builder;
        // The toolbar parts go back where they came from.
        SmartComponent* top = builder->GetComponent(SlotName(slot, "Toolbar_Specific"));
        SmartComponent* toolbarFile = slotBuilder.GetComponent(kToolbarFile);
        if (top && toolbarFile) MovePart(*top, kToolbarPart, *toolbarFile, {});
        SmartComponent* bottom = builder->GetComponent(SlotName(slot, "Toolbar_bottom_Specific"));
        SmartComponent* bottomFile = slotBuilder.GetComponent(kBottomToolbarFile);
        if (bottom && bottomFile) MovePart(*bottom, kBottomToolbarPart, *bottomFile, {});

        // The root's signals let go of the slot editor's components and actions.
        std::set<const Slots*> receivers;
        // The receivers are gathered while the slot builder still lives, since its tables name
        // them. An entry whose key differs from the component's own title is passed over, and so
        // is the main root.
        for (const auto& [title, component] : slotBuilder.GetComponents())
            if (component && component != root.get() && component->GetTitle() == title) receivers.insert(component);
        // The second pass adds the listeners that are not components, which the first pass cannot
        // see.
        for (const auto& entry : slotBuilder.GetComponentListeners())
            if (Slots* slots = slotBuilder.FindSlots(entry.first); slots && !slotBuilder.GetComponent(entry.first))
                receivers.insert(slots);
        Signals& bus = *root;
        // Keys are matched by receiver, so connections from the root to the main editor's own
        // components stay.
        for (const ConnectionKey& key : bus.GetConnectionKeys())
            if (receivers.count(key.slots)) Signals::DisconnectByKey(&bus, key);
    }
    // The builder's actions point into the slot editor's widgets: it goes first.
    gui.builder.reset();
    SmartComponent* slotView = builder->GetComponent(SlotViewName(slot));
    if (!slotView) slotView = root->GetChild(SlotViewName(slot), true);
    if (slotView) slotView->ClearChildren();
}

void ControllerEditor::UpdateSlotGui(int32_t slot)
{
    if (!IsSecondary(slot)) return;
    JuceNorvakLib::IPresetManager* manager = controller.PresetManager();
    if (!manager) return;
    const auto& children = manager->GetCurrent().preset.children;
    // Children count from 0 and slots from 1: slot 2 reads children[1] and needs at least two
    // children. With fewer, or with a negative instrument id, the slot keeps what it shows.
    if (static_cast<size_t>(slot - 1) >= children.size()) return;
    const int32_t code = children[static_cast<size_t>(slot - 1)].instrumentId;
    if (code < 0) return;
    const std::string name = JuceNorvakLib::GetInstrumentDisplayName(static_cast<unsigned>(code));
    SlotGui& gui = slotGuis[static_cast<size_t>(slot)];
    // The same instrument again is no reason to rebuild. guiName is set only after a successful
    // build, so a failed one is tried again on the next call.
    if (!root || name == gui.guiName) return;
    LoadToolbarDescription(slot);
    // The old editor is already gone here, so an unmapped slot stays empty.
    if (!controller.Proxy().IsSlotMapped(static_cast<uint32_t>(slot))) return;
    if (BuildGuiDescription(slot, name)) {
        gui.guiName = name;
        return;
    }
    CLog::Log("gui", CLog::eError, "Building gui failed for ", name);
    // Removes the partly built editor before the root's signal goes out, so its receivers find the
    // slot empty.
    LoadToolbarDescription(slot);
    CLog::Log("gui", CLog::eError, "Building gui failed : send signal");
    // The signal counts from 0: slot 1 is reported as 0.
    root->slotBuildGuiFailed(slot - 1);
}

void ControllerEditor::SetSlotGuiResolution(const std::string& name)
{
    for (int32_t slot = 1; slot <= 2; ++slot) {
        SlotGui& gui = slotGuis[static_cast<size_t>(slot)];
        if (!gui.builder || gui.guiName.empty()) continue;
        gui.builder->SetResolution(name);
        SmartComponent* slotView = builder ? builder->GetComponent(SlotViewName(slot)) : nullptr;
        SmartComponent* adapter = slotView ? slotView->GetChild(SlotAdapterName(slot)) : nullptr;
        // Here the adapter takes the size of its place, whereas BuildGuiDescription sizes the
        // place after the adapter.
        if (adapter) adapter->setBounds(0, 0, slotView->getWidth(), slotView->getHeight());
    }
}

void ControllerEditor::UnloadSlotGuis()
{
    // Must run while the root and the main builder still exist, or LoadToolbarDescription takes
    // its short way out and moves no toolbar parts back.
    for (int32_t slot = 1; slot <= 2; ++slot) LoadToolbarDescription(slot);
}

// ---- the missing-samples popup

void ControllerEditor::RegisterSamplesManagers()
{
    // Dropping the earlier registrations first keeps a repeated call from adding a manager twice.
    UnregisterSamplesManagers();
    samplePopup = builder ? builder->GetSampleMissingPopup() : nullptr;
    if (!samplePopup) return;
    for (uint32_t slot = 0; slot < 3; ++slot) {
        SamplesManager* manager = controller.GetSamplesManager(slot);
        if (!manager) continue;
        samplePopup->AddSamplesManager(manager);
        popupManagers.push_back(manager);
        // Checked after it was added, so that the popup already listens when the check runs.
        manager->CheckSamples();
    }
}

void ControllerEditor::UnregisterSamplesManagers()
{
    // samplePopup is a plain pointer obtained from the builder, so this must run before the popup
    // is deleted.
    if (samplePopup)
        for (JuceNorvakLib::ISamplesManager* manager : popupManagers) samplePopup->RemoveSamplesManager(manager);
    popupManagers.clear();
    samplePopup = nullptr;
}

void ControllerEditor::ForgetSamplesManager(int32_t slot)
{
    // The manager is looked up through the controller, so this must be called while the controller
    // still returns it for the slot. One that was never registered is ignored.
    SamplesManager* manager = controller.GetSamplesManager(static_cast<uint32_t>(slot));
    const auto at = std::find(popupManagers.begin(), popupManagers.end(), manager);
    if (!manager || at == popupManagers.end()) return;
    if (samplePopup) samplePopup->RemoveSamplesManager(manager);
    popupManagers.erase(at);
}

} // namespace WrapperLib
} // namespace Norvak
