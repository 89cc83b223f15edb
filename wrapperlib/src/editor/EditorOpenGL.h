// The editor's OpenGL path. An OpenGL surface lies over the root; the root's
// painted look is kept in an image (only the repainted areas are painted again,
// on the message thread) and the surface's render thread draws it as one
// texture, then runs the component tree's OpenGL pass.
//
// Frames are asked for when the root is repainted, at most one per
// kMinimumFrameGap. The component tree belongs to the message thread: the
// render thread walks it (the widgets' OpenGL pass) only while the framework's
// context holds the message thread's lock for the frame, a lock the framework
// gives up by itself when the context is detached. The surface paints nothing,
// so the framework's own component layer adds nothing to the picture.
#pragma once

#include "DeclarativeUI/OpenGLRenderHelper.h"

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace Norvak {
namespace WrapperLib {

class JucedViewComp;

class EditorOpenGL : private juce::OpenGLRenderer, private juce::Timer {
public:
    static constexpr std::chrono::milliseconds kMinimumFrameGap{20};
    static constexpr size_t kImageCacheBytes = 31457280;

    // Lays the surface over `root` inside `parent` and starts the context.
    EditorOpenGL(JucedViewComp& root, juce::Component& parent, JuceNorvakLib::OpenGLRenderHelper& helper);
    ~EditorOpenGL() override;
    EditorOpenGL(const EditorOpenGL&) = delete;
    EditorOpenGL& operator=(const EditorOpenGL&) = delete;

    // Message thread: the root moved or was resized.
    void FollowRoot();
    void SetMultisampling(bool on);
    // Message thread: asks for a frame (coalesced, at most one per minimum gap).
    void RequestFrame();
    juce::OpenGLContext& GetContext() { return context; }
    juce::Component& GetSurface();
    // Frames drawn and frames skipped by "SetOpenGLRendering" (any thread).
    int FramesDrawn() const { return framesDrawn.load(); }
    int FramesSkipped() const { return framesSkipped.load(); }
    int FramesRequested() const { return framesRequested; }

private:
    class RootImage;
    class Surface;

    void Present();
    void timerCallback() override;
    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;
    // Render thread: whether this frame holds the message thread's lock.
    static bool MayWalkTree();

    JucedViewComp& root;
    JuceNorvakLib::OpenGLRenderHelper& helper;
    std::unique_ptr<Surface> surface;
    RootImage* rootImage = nullptr; // owned by the root
    juce::OpenGLContext context;
    juce::RectangleList<int> dirty;
    std::chrono::steady_clock::time_point lastFrame{};
    int framesRequested = 0;

    // The root's look, shared with the render thread.
    std::mutex frameMutex;
    juce::Image frame;
    bool frameChanged = false;
    juce::OpenGLTexture texture; // render thread only
    std::atomic<int> framesDrawn{0}, framesSkipped{0};
    std::atomic<bool> glContent{false};
    // A new context waits for the next frame that may walk the tree.
    std::atomic<bool> contextToAnnounce{false};
};

} // namespace WrapperLib
} // namespace Norvak
