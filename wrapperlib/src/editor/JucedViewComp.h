// The root of the editor's component tree: everything the GUI description builds
// hangs under it. It keeps the editor within the screen (in an NKS host, within
// nine tenths of the usable height below the editor's window, checked every
// kNksSizeCheckMilliseconds while a view shows it), asks the host frame to resize
// the window when the editor changes size, and offers the named signals and slots
// through which the GUI description reaches the controller and the view.
// Message thread only, apart from the OpenGL render callback (render thread),
// which reads only atomics and the component's bounds.
#pragma once

#include "DeclarativeUI/OpenGLRenderHelper.h"
#include "DeclarativeUI/SmartComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace Norvak {
namespace WrapperLib {

class JucedBaseView;
class EditorOpenGL;
class ScreenPositionProbe;

class JucedViewComp : public JuceNorvakLib::DeclarativeUI::SmartComponent, public juce::DragAndDropContainer {
public:
    static const std::string TITLE;
    static const std::string SIGNAL_SLOT_ACTIVATED, SIGNAL_SLOT_BUILD_GUI_FAILED, SIGNAL_GUI_LOADED,
        SIGNAL_SET_AUDIO_SETTINGS_ENABLED;
    static const std::string SLOT_SET_OPENGL_RENDERING, SLOT_OPEN_AUDIO_SETTINGS, SLOT_OPEN_ABOUT;
    static constexpr uint32_t kBackground = 0xEE2A2A2Au;

    JucedViewComp();
    ~JucedViewComp() override;

    // Binds the root to the view that shows it (placing itself in the view's
    // component), or unbinds it with null.
    void SetBaseView(JucedBaseView* view);
    // The view's builder marks the host as an NKS host.
    bool HostedByNksHost() const;
    bool HasNksSizeCheck() const { return nksSizeCheck != nullptr; }
    static constexpr int kNksSizeCheckMilliseconds = 100;
    // The height the NKS size check keeps the root within: nine tenths of the
    // maximum height, at least kNksMinimumHeight.
    static int NksHeightFor(int maximumHeight);
    static constexpr int kNksMinimumHeight = 500;
    // In an NKS host the root ends this far above the screen's lowest usable row.
    static constexpr int kNksBottomMargin = 13;
    JucedBaseView* GetBaseView() const { return baseView; }

    // Starts the editor's OpenGL rendering (software painting when the display
    // offers no GLX, a version below 2 or, unless OpenGL is always used, a
    // renderer that is not hardware accelerated: one log line); stops it.
    void InitOpenGL();
    void DetachOpenGL();
    void SetMultisampling();
    EditorOpenGL* GetOpenGL() const { return openGL.get(); }
    JuceNorvakLib::OpenGLRenderHelper& GetRenderHelper() { return helper; }
    // Process-wide choice of the paint: OpenGL where the display's renderer is
    // hardware accelerated (the default; a software renderer draws no faster than
    // the software paint and costs far more to start), on or off.
    enum class OpenGLUse { WhenAccelerated,
        On,
        Off };
    static void SetOpenGLUse(OpenGLUse use);
    void moved() override;
    void paint(juce::Graphics& g) override;
    int PaintCount() const { return paintCount; }

    void ResizeChildren() override;
    void SetSize(const std::string& name, const std::string& folder) override;
    int GetMaximumHeight() const override;
    void PaintOverSmartComponent(juce::Graphics&) override {}

    const std::string& GetSizeName() const { return sizeName; }
    float GetReferenceWidth() const { return referenceWidth; }
    // Width over the width at the first resize (1 before it).
    float GetDrawingRatio() const { return drawingRatio.load(std::memory_order_relaxed); }
    bool IsRenderEnabled() const { return renderEnabled.load(std::memory_order_relaxed); }

    // Told when a resolution is chosen, to switch the other slots' editors too.
    std::function<void(const std::string&)> onResolutionChanged;

    JuceNorvakLib::DeclarativeUI::SignalIntInt slotActivated;
    JuceNorvakLib::DeclarativeUI::SignalInt slotBuildGuiFailed;
    JuceNorvakLib::DeclarativeUI::SignalVoid guiLoaded;
    JuceNorvakLib::DeclarativeUI::SignalInt setAudioSettingsEnabled;

    bool multisampling = false;

private:
    class NksSizeCheck;
    std::unique_ptr<NksSizeCheck> nksSizeCheck;
    // Where the editor's window really is (in an NKS host, whose window may move).
    std::unique_ptr<ScreenPositionProbe> screenPosition;
    JuceNorvakLib::OpenGLRenderHelper helper;
    std::unique_ptr<EditorOpenGL> openGL;
    bool openGLReported = false;
    int paintCount = 0;
    std::string sizeName;
    // Written by the "SetOpenGLRendering" slot, read by the render thread.
    std::atomic<bool> renderEnabled{true};
    std::atomic<float> drawingRatio{1.0f};
    JucedBaseView* baseView = nullptr;
    bool resizing = false;
    float referenceWidth = 0.0f;
};

} // namespace WrapperLib
} // namespace Norvak
