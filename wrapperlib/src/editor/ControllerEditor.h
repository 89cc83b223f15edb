// The editor side of one edit controller: the root component and the main GUI
// builder it builds from the product's GUI description ("<product>_gui.xml"), and
// the views it opens on them. The GUI framework runs while this object or one of
// its views lives. Message thread only.
#pragma once

#include "Params/BaseParameter.h"
#include "editor/GuiSession.h"
#include "editor/JucedUIBuilder.h"
#include "editor/JucedViewComp.h"
#include "editor/MappingSelectorLink.h"
#include "vst3/ControllerEditorHook.h"

#include <juce_events/juce_events.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace Norvak {
namespace JuceNorvakLib {
class ISamplesManager;
class SampleMissingPopup;
} // namespace JuceNorvakLib
namespace WrapperLib {

class BaseController;
class JucedBaseView;

// It follows the description's size parameter ("__SIZE__"): a new value switches the
// editor to that resolution, which resizes the root and asks the host's frame.
class ControllerEditor : public IControllerEditor, public IParamListener {
public:
    // The editor's size when its description failed before giving one.
    static constexpr int kFailedWidth = 480, kFailedHeight = 320;

    explicit ControllerEditor(BaseController& controller);
    ~ControllerEditor() override;

    // The factory the module installs.
    static std::unique_ptr<IControllerEditor> Make(BaseController& controller);
    static void Install();

    Steinberg::IPlugView* CreateView() override;
    void SlotActivated(bool activated, int32_t secondary) override;
    void UpdateSlotGui(int32_t slot) override;
    void UnloadSlotGui(int32_t slot) override { LoadToolbarDescription(slot); }
    void ForgetSamplesManager(int32_t slot) override;
    bool RunsTimers() const override;
    bool OpenAboutBox(bool onlyCheck) override;

    // Secondary slots (1 and 2) show another instrument's editor ("<name>_gui.xml")
    // in the place the main GUI reserves for them ("Slot <n> View"), built into an
    // adapter ("Slot <n> View Comp") by a builder of their own; the slot editor's
    // toolbar parts move into the main toolbars while it is shown. False when the
    // file is missing, the main GUI has no place for the slot or the build failed
    // (what was built is shown all the same).
    bool BuildGuiDescription(int32_t slot, const std::string& name);
    // Takes a slot's editor apart again: its toolbar parts go back, its connections
    // to the root's signals are cut and its builder and adapter are deleted.
    void LoadToolbarDescription(int32_t slot);
    // Every shown slot editor takes the main editor's resolution.
    void SetSlotGuiResolution(const std::string& name);
    JucedUIBuilder* SlotBuilder(int32_t slot) const;
    // The instrument whose editor the slot shows, empty when none.
    const std::string& SlotGuiName(int32_t slot) const;
    // Slot view names.
    static std::string SlotViewName(int32_t slot) { return "Slot " + std::to_string(slot) + " View"; }
    static std::string SlotAdapterName(int32_t slot) { return SlotViewName(slot) + " Comp"; }
    // The bottom padding constant a slot editor receives.
    static constexpr double kSlotBottomPadding = 30.0;
    // Builds the main GUI into a new root with a new builder; the open view, if
    // any, takes them. False when the description did not build.
    bool LoadGuiDescription();
    // The main GUI file: the one the controller found, else "<product>_gui.xml",
    // else its upper-case form; empty (logged) when none exists.
    std::string FindGuiFile() const;

    // The controller's keyboard notifier reports an NKS host.
    bool HostedByNksHost() const;
    // In an NKS host, a view sends every slot-0 value to its widgets once more
    // kNksRefreshMilliseconds after it opened.
    static constexpr int kNksRefreshMilliseconds = 500;

    JucedViewComp* Root() const { return root.get(); }
    JucedUIBuilder* Builder() const { return builder.get(); }
    JucedBaseView* View() const { return view; }
    void ViewDestroyed(JucedBaseView* gone);

    void OnParamChanged(uint32_t id, const ParamValue* value, uint32_t origin) override;

private:
    class NksRefresh;
    BaseController& controller;
    GuiSessionUse guiUse;
    std::unique_ptr<NksRefresh> nksRefresh;
    // The mapping selectors of the root unregister from it as they go: it goes last.
    std::unique_ptr<MappingSelectorLink> selectorLink;
    // The builder's listeners point into the root's widgets: it goes first.
    std::unique_ptr<JucedViewComp> root;
    std::unique_ptr<JucedUIBuilder> builder;
    JucedBaseView* view = nullptr;
    bool guiBuilt = false;
    // The size parameter listened to, if any.
    bool followsSize = false;
    uint32_t sizeParam = 0;
    void FollowSize(bool listen);
    void ApplySize();
    // The well-known "Anti-aliasing" parameter, listened to while the editor lives:
    // a value of 0.5 or more switches the root's multisampling on.
    static constexpr uint32_t kAntiAliasingWellKnown = 11;
    int32_t antiAliasingParam = -1;
    void ApplyAntiAliasing();
    struct SlotGui {
        std::unique_ptr<JucedUIBuilder> builder;
        std::string guiName;
    };
    // Indexed by slot; entry 0 is unused (slot 0's editor is the main one).
    std::array<SlotGui, 3> slotGuis;
    // The samples managers registered with the main editor's missing-samples popup.
    JuceNorvakLib::SampleMissingPopup* samplePopup = nullptr;
    std::vector<JuceNorvakLib::ISamplesManager*> popupManagers;
    void RegisterSamplesManagers();
    void UnregisterSamplesManagers();
    void UnloadSlotGuis();
};

} // namespace WrapperLib
} // namespace Norvak
