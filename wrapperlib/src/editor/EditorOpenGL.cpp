#include "editor/EditorOpenGL.h"

#include "Log.h"
#include "editor/JucedViewComp.h"

namespace Norvak {
namespace WrapperLib {

using namespace juce::gl;

// The root's painting goes to the frame image instead of the window: the
// surface shows it.
class EditorOpenGL::RootImage : public juce::CachedComponentImage {
public:
    explicit RootImage(EditorOpenGL& owner) : owner(owner) {}
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        owner.dirty.clear();
        owner.dirty.add(owner.root.getLocalBounds());
        owner.RequestFrame();
        return false; // the window below the surface need not repaint
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        owner.dirty.add(area.getIntersection(owner.root.getLocalBounds()));
        owner.RequestFrame();
        return false;
    }
    void releaseResources() override {}

private:
    EditorOpenGL& owner;
};

// The component the context draws into: opaque, and the mouse goes through it to
// the editor below.
class EditorOpenGL::Surface : public juce::Component {
public:
    Surface()
    {
        setOpaque(true);
        setInterceptsMouseClicks(false, false);
    }
    void paint(juce::Graphics&) override {}
};

EditorOpenGL::EditorOpenGL(JucedViewComp& root, juce::Component& parent, JuceNorvakLib::OpenGLRenderHelper& helper)
    : root(root), helper(helper), surface(std::make_unique<Surface>())
{
    parent.addAndMakeVisible(*surface);
    FollowRoot();
    helper.SetTarget(surface.get());
    helper.SetContext(&context);
    context.setRenderer(this);
    // With component painting on, the context takes the message thread's lock
    // around every frame (and drops the attempt when it detaches).
    context.setComponentPaintingEnabled(true);
    context.setContinuousRepainting(false);
    context.setImageCacheSize(kImageCacheBytes);
    SetMultisampling(root.multisampling);
    context.attachTo(*surface);
    rootImage = new RootImage(*this);
    root.setCachedComponentImage(rootImage);
    rootImage->invalidateAll();
}

EditorOpenGL::~EditorOpenGL()
{
    stopTimer();
    context.detach();
    helper.SetContext(nullptr);
    helper.SetTarget(nullptr);
    if (root.getCachedComponentImage() == rootImage) root.setCachedComponentImage(nullptr);
    root.repaint();
    if (auto* parent = surface->getParentComponent()) parent->removeChildComponent(surface.get());
}

juce::Component& EditorOpenGL::GetSurface()
{
    return *surface;
}

void EditorOpenGL::FollowRoot()
{
    surface->setBounds(root.getBounds());
    surface->toFront(false);
    if (rootImage) rootImage->invalidateAll();
}

void EditorOpenGL::SetMultisampling(bool on)
{
    context.setMultisamplingEnabled(on);
    if (on) {
        juce::OpenGLPixelFormat format(8, 8, 16, 0);
        format.multisamplingLevel = 4;
        context.setPixelFormat(format);
    }
}

void EditorOpenGL::RequestFrame()
{
#if NORVAK_JUCE_LINUX_IDLE_FRAMES
    // With the framework's idle-frames patch, the window's frames slow down while
    // its own painting has nothing to do, and the controller's tick rides on them:
    // an empty repaint of the window keeps them at the display's rate while the
    // root changes, as a painted area does. Without the patch they always run at
    // the display's rate, and an empty repaint would do nothing.
    if (auto* peer = root.getPeer()) peer->repaint({});
#endif
    if (isTimerRunning()) return;
    const auto since = std::chrono::steady_clock::now() - lastFrame;
    if (since >= kMinimumFrameGap) {
        Present();
        return;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kMinimumFrameGap - since).count();
    startTimer(static_cast<int>(std::max<long long>(1, wait)));
}

void EditorOpenGL::timerCallback()
{
    stopTimer();
    Present();
}

void EditorOpenGL::Present()
{
    const int w = root.getWidth(), h = root.getHeight();
    if (w < 1 || h < 1) return;
    // Cached OpenGL widgets bring their snapshots up to date before the frame.
    const bool withOpenGLContent = root.HasOpenGLContent();
    if (withOpenGLContent) root.RefreshOpenGLSnapshot();
    {
        std::lock_guard<std::mutex> lock(frameMutex);
        if (!frame.isValid() || frame.getWidth() != w || frame.getHeight() != h) {
            frame = juce::Image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
            dirty.clear();
            dirty.add(root.getLocalBounds());
        }
        juce::Graphics g(frame);
        for (const auto& area : dirty) {
            juce::Graphics::ScopedSaveState state(g);
            g.reduceClipRegion(area);
            frame.clear(area);
            root.paintEntireComponent(g, true);
        }
        dirty.clear();
        frameChanged = true;
    }
    glContent.store(withOpenGLContent, std::memory_order_release);
    lastFrame = std::chrono::steady_clock::now();
    ++framesRequested;
    context.triggerRepaint();
}

void EditorOpenGL::newOpenGLContextCreated()
{
    {
        std::lock_guard<std::mutex> lock(frameMutex);
        frameChanged = true;
    }
    // Called before the frame takes the message thread's lock: the tree hears
    // of the context in the first frame that may walk it.
    contextToAnnounce.store(true, std::memory_order_release);
}

bool EditorOpenGL::MayWalkTree()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm && mm->currentThreadHasLockedMessageManager();
}

void EditorOpenGL::renderOpenGL()
{
    if (!root.IsRenderEnabled()) {
        ++framesSkipped;
        return;
    }
    int w = 0, h = 0;
    {
        std::lock_guard<std::mutex> lock(frameMutex);
        if (!frame.isValid()) return;
        if (frameChanged || !texture.getTextureID()) texture.loadImage(frame);
        frameChanged = false;
        w = frame.getWidth();
        h = frame.getHeight();
    }
    const float scale = static_cast<float>(context.getRenderingScale());
    // The tree's viewports follow the surface's pixels.
    if (scale > 0.0f && scale != helper.GetScale()) helper.SetScale(scale);
    const int pw = juce::roundToInt(w * scale), ph = juce::roundToInt(h * scale);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, pw, ph);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    context.extensions.glUseProgram(0);
    glDisable(GL_BLEND);
    glColor4f(1, 1, 1, 1);
    JuceNorvakLib::DrawTexturedQuad(texture.getTextureID(), {0, 0, w, h}, false, false);
    // Widgets with OpenGL content draw over it (the tree is walked only when the
    // last frame request saw such a widget, and only under the message thread's
    // lock).
    if (glContent.load(std::memory_order_acquire) && MayWalkTree()) {
        if (contextToAnnounce.exchange(false, std::memory_order_acq_rel)) root.NewOpenGLContextCreated();
        helper.PushViewport({0, 0, pw, ph});
        root.RenderOpenGL({0, 0});
        helper.PopViewport();
    }
    ++framesDrawn;
}

void EditorOpenGL::openGLContextClosing()
{
    // The context's detach calls this on the message thread itself.
    contextToAnnounce.store(false, std::memory_order_release);
    if (glContent.load(std::memory_order_acquire)) root.OpenGLContextClosing();
    texture.release();
    helper.ReleaseShaders();
}

} // namespace WrapperLib
} // namespace Norvak
