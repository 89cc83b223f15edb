/*
 * Builds the plug-in's editor from an XML description and gives the host a view on it. The editor
 * owns the component tree (`root`) and the builder that fills it, while `view` is a plain pointer
 * that is cleared once the view reports its end. The tree outlives a closed view, so reopening
 * reuses it instead of loading again. Two parameters are followed through listeners, one for the
 * editor's size and one for anti-aliasing, and their values are read back from the controller. On
 * loading and on destruction, the view lets go of the tree before the tree is freed.
 */
#include "editor/ControllerEditor.h"

#include "Log.h"
#include "Resources.h"
#include "editor/JucedBaseView.h"
#include "editor/PresetDatabaseSchedule.h"
#include "platform/Platform.h"
#include "vst3/BaseController.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace Norvak {
namespace WrapperLib {

// One run, then it stops: every slot-0 value to the widgets again.
class ControllerEditor::NksRefresh : public juce::Timer {
public:
    explicit NksRefresh(BaseController& controller) : controller(controller) {}
    void timerCallback() override
    {
        // A JUCE timer repeats until stopped; stopping it before the work keeps this to one run,
        // however the work ends.
        stopTimer();
        RunGuarded("the editor's refresh in an NKS host", [this] { controller.NotifyAllParameters(0); });
    }

private:
    BaseController& controller;
};

ControllerEditor::ControllerEditor(BaseController& controller) : controller(controller) {}

// The order matters: the timer and the listeners go first, because they refer to the controller or
// to this object. The view may still be open, so it drops its pointers to the tree and the editor
// before either disappears.
ControllerEditor::~ControllerEditor()
{
    nksRefresh.reset();
    FollowSize(false);
    if (antiAliasingParam != -1) controller.RemoveListener(static_cast<uint32_t>(antiAliasingParam), this);
    UnregisterSamplesManagers();
    UnloadSlotGuis();
    if (view) {
        view->SetRoot(nullptr, false);
        view->ForgetEditor();
    }
    // A look-and-feel the description installed goes with the builder: the desktop
    // lets go of it first.
    if (guiUse.Held()) juce::Desktop::getInstance().setDefaultLookAndFeel(nullptr);
    // The builder was made with a raw pointer to the root, so it goes before it.
    builder.reset();
    root.reset();
}

std::unique_ptr<IControllerEditor> ControllerEditor::Make(BaseController& controller)
{
    return std::make_unique<ControllerEditor>(controller);
}

void ControllerEditor::Install()
{
    SetControllerEditorFactory(&ControllerEditor::Make);
    SetPresetDatabaseFactory(&PresetDatabaseSchedule::Open);
}

bool ControllerEditor::HostedByNksHost() const
{
    const IKeyboardNotifier* notifier = controller.KeyboardNotifier();
    return notifier && notifier->IsHostSupportingNKS();
}

bool ControllerEditor::RunsTimers() const
{
    return view != nullptr && view->GetRunLoop().Connected();
}

bool ControllerEditor::OpenAboutBox(bool onlyCheck)
{
    return view && view->OpenAboutBox(onlyCheck);
}

// A path set on the controller wins and is not checked here. Otherwise the product name is tried
// as spelled, then in upper case: "Synth" looks for "Synth_gui.xml", then "SYNTH_gui.xml". The
// result is empty when neither is found.
std::string ControllerEditor::FindGuiFile() const
{
    if (!controller.GuiXml().empty()) return controller.GuiXml();
    std::string name = controller.ProductName() + "_gui.xml";
    std::string folder;
    Resources& resources = *Resources::GetInstance();
    if (resources.FindFile(name, folder, false)) return folder + name;
    std::string upper = controller.ProductName();
    // The parameter is an unsigned char because toupper is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    upper += "_gui.xml";
    if (resources.FindFile(upper, folder, false)) return folder + upper;
    CLog::Log("description", CLog::eError, "[XML] File not found ", name);
    return {};
}

// Also works as a reload with the view open: the old tree is detached and its listeners removed
// before the new one is made, then the view is given the new root. Returns whether the description
// was built; on failure a root still exists to be shown.
bool ControllerEditor::LoadGuiDescription()
{
    if (view) view->SetRoot(nullptr, false);
    FollowSize(false);
    UnregisterSamplesManagers();
    UnloadSlotGuis();
    builder.reset();
    // The editor's browser lists the controller's database, opened again when it
    // failed at initialise.
    controller.EnsurePresetDatabase();
    root = std::make_unique<JucedViewComp>();
    builder = std::make_unique<JucedUIBuilder>(controller.PresetManager(), &controller, root.get(), 0, &controller,
        &controller.Proxy());
    builder->GetContext().hostedByNksHost = HostedByNksHost();
    builder->SetFlags(2);
    // Made once and kept across reloads; the builder receives a plain pointer to it.
    if (!selectorLink)
        selectorLink = std::make_unique<MappingSelectorLink>(controller.GetParamMappingMgr(), controller.Proxy());
    builder->SetSelectorMapping(selectorLink.get());
    // The sample loaders of the description bind to the slot's sample manager.
    builder->SetSamplesManager(controller.GetSamplesManager(0));
    const std::string path = FindGuiFile();
    guiBuilt = builder->BuildUI(path, "", true);
    if (guiBuilt) FollowSize(true);
    // The id is looked up until found and the listener added just then, so a reload does not
    // register it twice.
    if (antiAliasingParam == -1) {
        antiAliasingParam = controller.GetWellKnownParamId(kAntiAliasingWellKnown, 0);
        if (antiAliasingParam != -1) controller.AddListener(static_cast<uint32_t>(antiAliasingParam), this);
    }
    ApplyAntiAliasing();
    // A description that gave the editor no size still shows its failure.
    if (!guiBuilt && (root->getWidth() < kFailedWidth / 4 || root->getHeight() < kFailedHeight / 4))
        root->setSize(kFailedWidth, kFailedHeight);
    if (view) {
        view->SetRoot(root.get(), guiBuilt);
        view->ShowDebugToolbar(builder->GetContext().debugToolbar);
        root->SetBaseView(view);
        // The widgets are new and have no values yet, so the controller sends them all.
        controller.NotifyAllParameters(0);
        auto& viewComponent = view->GetViewComponent();
        viewComponent.setBounds(0, 0, viewComponent.getWidth(), viewComponent.getHeight());
    }
    root->onResolutionChanged = [this](const std::string& name) { SetSlotGuiResolution(name); };
    root->guiLoaded();
    RegisterSamplesManagers();
    return guiBuilt;
}

// One view at a time: a second request gets null while the first is open, as does a request
// without a display. `view` does not own the result.
Steinberg::IPlugView* ControllerEditor::CreateView()
{
    CLog::Log("init", CLog::eDebug, "In : Norvak::WrapperLib::BaseController::createView");
    if (!guiUse.Held()) {
        CLog::Log("gui", CLog::eError, "No X display: the editor cannot open");
        return nullptr;
    }
    GuiSession::FollowMessageThread();
    if (view) {
        CLog::Log("gui", CLog::eError, "An editor view is already open for this controller");
        return nullptr;
    }
    // The outcome of the earlier build is remembered, so a description that failed is not tried
    // again on reopening.
    const bool loaded = root && builder ? guiBuilt : LoadGuiDescription();
    // Without values saved in the preferences the editor opens at a size the screen
    // holds (the size parameter's when it fits, else the largest that fits); the
    // view then takes the root's size.
    if (builder && !controller.HasSavedPreferenceValues()) builder->FitResolutionToScreen();
    auto* made = new JucedBaseView(controller, this, root.get(), loaded);
    view = made;
    root->SetBaseView(made);
    controller.NotifyAllParameters(0);
    if (HostedByNksHost()) {
        // The values were just sent above; in such a host they are sent once more after this
        // delay.
        nksRefresh = std::make_unique<NksRefresh>(controller);
        nksRefresh->startTimer(kNksRefreshMilliseconds);
    }
    CLog::Log("init", CLog::eDebug, "Out : Norvak::WrapperLib::BaseController::createView");
    return made;
}

// Drops the current registration first, using the stored id rather than the builder's, so repeated
// calls never register twice and it still works when the description has changed. A sizeParam of
// -1 means the description has none.
void ControllerEditor::FollowSize(bool listen)
{
    if (followsSize) controller.RemoveListener(sizeParam, this);
    followsSize = false;
    if (!listen || !builder || builder->GetContext().sizeParam == -1) return;
    sizeParam = static_cast<uint32_t>(builder->GetContext().sizeParam);
    // Must be set before ApplySize, which returns at once without it.
    followsSize = true;
    controller.AddListener(sizeParam, this);
    ApplySize();
}

// The resolution at the size parameter's position in its list.
void ControllerEditor::ApplySize()
{
    if (!builder || !followsSize) return;
    const auto resolutions = builder->GetResolutions();
    BaseParameter* size = controller.GetParamInterface(sizeParam);
    const ParamValue* value = size ? size->GetValue() : nullptr;
    if (resolutions.empty() || !value || !value->IsFloat()) return;
    const float normalised = std::clamp(value->GetFloat(), 0.0f, 1.0f);
    // Maps 0..1 onto the list's positions, rounding to the nearest: with 4 resolutions, 0.3 gives
    // 0.9 and so index 1, and 1.0 gives index 3. The empty list was turned away above, so size() -
    // 1 cannot wrap.
    const size_t index = static_cast<size_t>(std::lround(normalised * static_cast<float>(resolutions.size() - 1)));
    builder->SetResolution(resolutions[std::min(index, resolutions.size() - 1)].name);
}

void ControllerEditor::OnParamChanged(uint32_t id, const ParamValue*, uint32_t)
{
    if (followsSize && id == sizeParam) ApplySize();
    // The check for -1 comes first because, cast to unsigned, it would become 4294967295 and could
    // match a real id.
    if (antiAliasingParam != -1 && id == static_cast<uint32_t>(antiAliasingParam)) ApplyAntiAliasing();
}

void ControllerEditor::ApplyAntiAliasing()
{
    // Lower values change nothing: multisampling, once on, stays on.
    if (!root || antiAliasingParam == -1) return;
    BaseParameter* p = controller.GetParamInterface(static_cast<uint32_t>(antiAliasingParam));
    const ParamValue* value = p ? p->GetValue() : nullptr;
    // Values from 0.5 up count as on. The root's own flag makes repeated notifications harmless.
    if (!value || !value->IsFloat() || value->GetFloat() < 0.5f || root->multisampling) return;
    root->multisampling = true;
    root->SetMultisampling();
}

void ControllerEditor::SlotActivated(bool activated, int32_t secondary)
{
    if (root) root->slotActivated(activated ? 1 : 0, secondary);
}

// The comparison keeps a view that is not the current one from clearing the pointer to it. Once
// cleared, CreateView can open another.
void ControllerEditor::ViewDestroyed(JucedBaseView* gone)
{
    if (view == gone) view = nullptr;
}

} // namespace WrapperLib
} // namespace Norvak
