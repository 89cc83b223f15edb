/*
 * Keeps the editor's root component, the view component around it and the host's window at
 * matching sizes, and starts or stops OpenGL painting. SetBaseView comes first, because the NKS
 * test, the toolbar offset and InitOpenGL all go through the view it stores. Later size changes
 * pass through ResizeChildren, which cuts the height to GetMaximumHeight, asks the plug frame to
 * resize the window and updates the drawing ratio. In an NKS host a timer polls the same maximum
 * and cuts further. Once InitOpenGL has made a renderer, ResizeChildren and moved tell it to
 * follow the root.
 */
#include "editor/JucedViewComp.h"

#include "Log.h"
#include "editor/ControllerEditor.h"
#include "editor/EditorOpenGL.h"
#include "editor/GlProbe.h"
#include "editor/JucedBaseView.h"
#include "editor/ScreenPosition.h"

#include "pluginterfaces/gui/iplugview.h"

#include <climits>
#include <cmath>

namespace Norvak {
namespace WrapperLib {

using JuceNorvakLib::DeclarativeUI::SmartComponent;

const std::string JucedViewComp::TITLE = "JUCED_VIEW_COMP";
const std::string JucedViewComp::SIGNAL_SLOT_ACTIVATED = "SlotActivated";
const std::string JucedViewComp::SIGNAL_SLOT_BUILD_GUI_FAILED = "SlotBuildGuiFailed";
const std::string JucedViewComp::SIGNAL_GUI_LOADED = "GuiLoaded";
const std::string JucedViewComp::SIGNAL_SET_AUDIO_SETTINGS_ENABLED = "SetAudioSettingsEnabled";
const std::string JucedViewComp::SLOT_SET_OPENGL_RENDERING = "SetOpenGLRendering";
const std::string JucedViewComp::SLOT_OPEN_AUDIO_SETTINGS = "OpenAudioSettings";
const std::string JucedViewComp::SLOT_OPEN_ABOUT = "OpenAbout";

// In an NKS host: cuts the root to the height the host's screen leaves it, and
// repaints it whenever that height changes.
class JucedViewComp::NksSizeCheck : public juce::Timer {
public:
    explicit NksSizeCheck(JucedViewComp& root) : root(root) {}
    void timerCallback() override
    {
        RunGuarded("the editor's size check", [this] {
            const int height = NksHeightFor(root.GetMaximumHeight());
            // The check only cuts: a root 700 high under a limit of 834 keeps its height, and a
            // limit that grows later does not enlarge it.
            if (height < root.getHeight()) root.SetHeight(height);
            if (height != lastHeight) {
                lastHeight = height;
                root.repaint();
            }
        });
    }

private:
    JucedViewComp& root;
    // NksHeightFor cannot return INT_MAX, so the first tick always repaints.
    int lastHeight = INT_MAX;
};

JucedViewComp::JucedViewComp() : SmartComponent(TITLE)
{
    RegisterSignal(SIGNAL_SLOT_ACTIVATED, &slotActivated);
    RegisterSignal(SIGNAL_SLOT_BUILD_GUI_FAILED, &slotBuildGuiFailed);
    RegisterSignal(SIGNAL_GUI_LOADED, &guiLoaded);
    RegisterSignal(SIGNAL_SET_AUDIO_SETTINGS_ENABLED, &setAudioSettingsEnabled);
    // The value switches rendering off: 0 enables it, any other number disables it.
    RegisterSlot<void(int)>(SLOT_SET_OPENGL_RENDERING,
        [this](int value) { renderEnabled.store(value == 0, std::memory_order_relaxed); });
    RegisterSlot<void()>(SLOT_OPEN_AUDIO_SETTINGS, [this] {
        if (baseView) baseView->NotifyStandaloneHost(0, 0);
    });
    RegisterSlot<void()>(SLOT_OPEN_ABOUT, [this] {
        if (baseView) baseView->OpenAboutBox();
    });
    backgroundColour = kBackground;
    setOpaque(true);
    SetOpenGLRenderHelper(&helper);
}

JucedViewComp::~JucedViewComp()
{
    // The renderer goes first, since it was built from this root and its helper. The size check
    // goes before the probe, which its ticks use through GetMaximumHeight.
    DetachOpenGL();
    nksSizeCheck.reset();
    screenPosition.reset();
}

bool JucedViewComp::HostedByNksHost() const
{
    const ControllerEditor* editor = baseView ? baseView->GetEditor() : nullptr;
    return editor && editor->Builder() && editor->Builder()->GetContext().hostedByNksHost;
}

int JucedViewComp::NksHeightFor(int maximumHeight)
{
    // A maximum of 1000 gives 900; one of 500 gives 450 and is raised to 500. INT_MAX, returned
    // when there is no parent, still fits an int after the cut.
    const float height = 0.9f * static_cast<float>(maximumHeight);
    return height > static_cast<float>(kNksMinimumHeight) ? static_cast<int>(height) : kNksMinimumHeight;
}

void JucedViewComp::SetBaseView(JucedBaseView* view)
{
    // Stored before anything else because HostedByNksHost reads through it. The old view's check
    // and probe are dropped on unbinding too, so no timer runs without a view.
    baseView = view;
    nksSizeCheck.reset();
    screenPosition.reset();
    if (!view) return;
    setVisible(true);
    auto& viewComponent = view->GetViewComponent();
    viewComponent.addAndMakeVisible(this);
    toFront(false);
    setVisible(true);
    const int toolbar = view->ToolbarHeight();
    // The view component holds the toolbar above the root: a root of 800 by 600 with a toolbar of
    // 30 gives a component of 800 by 630 and puts the root at y = 30.
    viewComponent.setBounds(0, 0, getWidth(), getHeight() + toolbar);
    setBounds(0, toolbar, getWidth(), getHeight());
    if (HostedByNksHost()) {
        // The probe exists before the timer starts, so every tick measures the window's top with
        // it and not with getScreenY.
        screenPosition = std::make_unique<ScreenPositionProbe>();
        nksSizeCheck = std::make_unique<NksSizeCheck>(*this);
        nksSizeCheck->startTimer(kNksSizeCheckMilliseconds);
    }
}

void JucedViewComp::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    // A width of 0 leaves this unset, so the first real width becomes the reference: 1000 first
    // and 1500 later give a ratio of 1.5.
    if (referenceWidth == 0.0f) referenceWidth = static_cast<float>(getWidth());
    // The setBounds and resizeView calls below can change the root's size again and re-enter this
    // method. The nested call then stops here, after the base class has laid out the children.
    if (resizing) return;
    resizing = true;
    if (baseView) {
        const int maximum = GetMaximumHeight();
        if (getHeight() > maximum) setBounds(getX(), getY(), getWidth(), maximum);
        auto& viewComponent = baseView->GetViewComponent();
        const int toolbar = baseView->ToolbarHeight();
        viewComponent.setBounds(viewComponent.getX(), viewComponent.getY(), getWidth(), getHeight() + toolbar);
        if (Steinberg::IPlugFrame* frame = baseView->GetPlugFrame()) {
            Steinberg::ViewRect r{0, 0, getWidth(), getHeight() + toolbar};
            frame->resizeView(baseView, &r);
        }
    }
    resizing = false;
    // Read after the cut and the host's answer, so the ratio matches the final width. An empty
    // root keeps the previous ratio.
    if (getWidth() > 0 && getHeight() > 0 && referenceWidth > 0.0f) {
        drawingRatio.store(static_cast<float>(getWidth()) / referenceWidth, std::memory_order_relaxed);
        helper.SetDrawingRatio(getWidth() / referenceWidth);
        const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds());
        if (display && display->scale > 0.0) helper.SetScale(static_cast<float>(display->scale));
    }
    if (openGL) openGL->FollowRoot();
}

void JucedViewComp::paint(juce::Graphics& g)
{
    ++paintCount;
    SmartComponent::paint(g);
}

void JucedViewComp::moved()
{
    SmartComponent::moved();
    if (openGL) openGL->FollowRoot();
}

void JucedViewComp::SetSize(const std::string& name, const std::string& folder)
{
    // The name is set before the base class resizes, so code running during the resize already
    // sees it; the callback comes last, when the new size has been applied.
    sizeName = name;
    SmartComponent::SetSize(name, folder);
    if (onResolutionChanged) onResolutionChanged(name);
}

int JucedViewComp::GetMaximumHeight() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    if (HostedByNksHost()) {
        // Down to the lowest usable row of any display, less a margin, below the
        // top of the window the root sits in.
        const juce::Component* parent = getParentComponent();
        if (!parent) return INT_MAX;
        juce::Rectangle<int> usable;
        for (const auto& display : displays.displays)
            if (!display.userArea.isEmpty()) usable = usable.isEmpty() ? display.userArea : usable.getUnion(display.userArea);
        const int top = screenPosition ? screenPosition->ScreenPositionOf(*parent).y : parent->getScreenY();
        // With the lowest usable row at 1040 and the window's top at 100, the root may be 1040 -
        // 100 - 13 = 927 high.
        return usable.getBottom() - top - kNksBottomMargin;
    }
    const juce::Point<int> corner = isShowing() || getParentComponent() ? getScreenPosition() : getPosition();
    const auto* display = displays.getDisplayForPoint(corner);
    if (!display) display = displays.getPrimaryDisplay();
    if (!display) return INT_MAX;
    // getY() is the offset inside the parent, which is the toolbar's height once SetBaseView has
    // placed the root: 1040 usable rows less 30 leave 1010.
    return display->userArea.getHeight() - getY();
}

namespace {
std::atomic<JucedViewComp::OpenGLUse> openGLUse{JucedViewComp::OpenGLUse::WhenAccelerated};
} // namespace

void JucedViewComp::SetOpenGLUse(OpenGLUse use)
{
    openGLUse.store(use);
}

void JucedViewComp::InitOpenGL()
{
    // Any earlier renderer is dropped before the checks, so a call that ends in one of the early
    // returns leaves the editor painting in software.
    DetachOpenGL();
    const OpenGLUse use = openGLUse.load();
    if (!baseView || use == OpenGLUse::Off || !baseView->IsGuiLoaded()) return;
    if (use == OpenGLUse::WhenAccelerated && !ProbeOpenGLAccelerated()) {
        if (!openGLReported)
            CLog::Log("gui", CLog::eNotice, "OpenGL is not hardware accelerated here: the editor paints in software");
        openGLReported = true;
        return;
    }
    const int version = ProbeOpenGLMajorVersion();
    // The flag is shared with the acceleration notice above, so repeated calls on one root log a
    // single line between them.
    if (!openGLReported) {
        openGLReported = true;
        if (version == 0)
            CLog::Log("gui", CLog::eWarning, "No OpenGL on this display (no GLX): the editor paints in software");
        else if (version < 0)
            CLog::Log("gui", CLog::eWarning, "glGetString returned nullptr: the editor paints in software");
        else
            CLog::Log("gui", CLog::eWarning, "Found OpenGl version : ", version);
    }
    // Covers 0 and the negative answers as well as version 1.
    if (version < 2) return;
    openGL = std::make_unique<EditorOpenGL>(*this, baseView->GetViewComponent(), helper);
}

void JucedViewComp::DetachOpenGL()
{
    openGL.reset();
}

void JucedViewComp::SetMultisampling()
{
    // Reaches only a running renderer; without one the call does nothing.
    if (openGL) openGL->SetMultisampling(multisampling);
}

} // namespace WrapperLib
} // namespace Norvak
