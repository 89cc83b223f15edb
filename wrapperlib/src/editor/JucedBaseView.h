// The editor view a VST3 host embeds: an IPlugView whose content is the editor
// built from the GUI description. On Linux the only window type is an X window id
// ("X11EmbedWindowID"); attached puts the view component on the desktop as a
// child of that window and drives the framework from the host's run loop (taken
// from the plug frame, else from the host context) until removed.
//
// Host calls arrive on the host's user-interface thread. Every IPlugView call
// catches what it throws, logs one line and answers kResultFalse: no exception
// reaches the host.
#pragma once

#include "DeclarativeUI/SmartComponent.h"
#include "editor/GuiSession.h"
#include "editor/ViewRunLoop.h"

#include "pluginterfaces/gui/iplugview.h"

#include <atomic>
#include <memory>
#include <string>

namespace Norvak {
namespace WrapperLib {

class BaseController;
class ControllerEditor;
class JucedViewComp;

// A stand-alone host that can open its audio settings (none on Linux).
class IStandaloneHostNotifierListener {
public:
    virtual ~IStandaloneHostNotifierListener() = default;
    virtual void notify(int64_t a, int64_t b) = 0;
};

class JucedBaseView : public Steinberg::IPlugView {
public:
    static const std::string TITLE;
    static constexpr const char* kPlatformType = "X11EmbedWindowID";
    static constexpr uint32_t kFailureOverlay = 0x5CFF0000u;
    static constexpr int kToolbarHeight = 30;

    // The component put on the host's window; the root and the toolbar are its
    // children. Paints the failure overlay when the GUI was not built.
    class ViewComponent : public JuceNorvakLib::DeclarativeUI::SmartComponent {
    public:
        explicit ViewComponent(JucedBaseView& owner);
        void paint(juce::Graphics& g) override;
        void PaintOverSmartComponent(juce::Graphics& g) override;
        void ResizeChildren() override;
        int PaintCount() const { return paintCount; }

    private:
        JucedBaseView& owner;
        int paintCount = 0;
    };

    // The view starts with one reference, the caller's.
    JucedBaseView(BaseController& controller, ControllerEditor* editor, JucedViewComp* root, bool guiLoaded);
    virtual ~JucedBaseView();
    JucedBaseView(const JucedBaseView&) = delete;
    JucedBaseView& operator=(const JucedBaseView&) = delete;

    // ---- FUnknown
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // ---- IPlugView
    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed() override;
    Steinberg::tresult PLUGIN_API onWheel(float) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode,
        Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16, Steinberg::int16, Steinberg::int16) override
    {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect* size) override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
    Steinberg::tresult PLUGIN_API canResize() override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;

    // ---- the editor's side
    ViewComponent& GetViewComponent() { return viewComponent; }
    JucedViewComp* GetRoot() const { return root; }
    // The controller replaced the root (rebuild) or dropped it (null).
    void SetRoot(JucedViewComp* newRoot, bool loaded);
    Steinberg::IPlugFrame* GetPlugFrame() const { return plugFrame; }
    BaseController& GetController() const { return controller; }
    ControllerEditor* GetEditor() const { return editor; }
    void ForgetEditor() { editor = nullptr; }
    bool IsGuiLoaded() const { return guiLoaded; }
    bool IsDebugToolbarShown() const { return debugToolbarShown; }
    int ToolbarHeight() const { return debugToolbarShown ? kToolbarHeight : 0; }
    void ShowDebugToolbar(bool show);
    juce::Component& GetDebugToolbar() { return *debugToolbar; }
    const ViewRunLoop& GetRunLoop() const { return runLoop; }
    // How often the editor reached the window: the view component's and the
    // root's paints in software, the root's frames with OpenGL.
    int ShownCount() const;
    const Steinberg::ViewRect& GetRect() const { return rect; }
    void* GetSystemWindow() const { return systemWindow; }

    // Asks the controller to build the GUI description again (the toolbar's
    // "Rebuild"); the view takes the new root.
    void Rebuild();
    bool OpenAboutBox(bool onlyCheck = false);

    // The stand-alone host relay: registering enables the audio-settings control.
    void RegisterStandaloneHostListener(IStandaloneHostNotifierListener* listener);
    void UnregisterStandaloneHostListener() { standaloneListener = nullptr; }
    void NotifyStandaloneHost(int64_t a, int64_t b);

private:
    class ToolbarListener;
    class RebuildHelper;
    bool ConnectRunLoop();
    Steinberg::tresult Guarded(const char* where, const std::function<Steinberg::tresult()>& fn) noexcept;

    std::atomic<int32_t> refCount{1};
    GuiSessionUse guiUse;
    BaseController& controller;
    ControllerEditor* editor;
    JucedViewComp* root;
    bool guiLoaded;
    Steinberg::ViewRect rect;
    void* systemWindow = nullptr;
    Steinberg::IPlugFrame* plugFrame = nullptr;
    std::string platformType;
    bool debugToolbarShown = false;
    IStandaloneHostNotifierListener* standaloneListener = nullptr;
    ViewComponent viewComponent;
    std::unique_ptr<juce::Component> debugToolbar;
    std::unique_ptr<ToolbarListener> toolbarListener;
    std::unique_ptr<RebuildHelper> rebuildHelper;
    ViewRunLoop runLoop;
};

} // namespace WrapperLib
} // namespace Norvak
