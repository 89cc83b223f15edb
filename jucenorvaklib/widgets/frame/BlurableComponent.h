// A container whose content can be shown motion-blurred, horizontally (mode 1),
// vertically (2) or both (3): blurring takes a snapshot of the container with its
// children, hides the children and stops taking clicks; mode 0 restores the clicks
// and shows the children again. The snapshot is taken by the editor's snapshot
// refresh when an OpenGL view drives it, else at once. An OpenGL view draws it
// through the helper's blur shaders (both directions: a horizontal pass into an
// intermediate texture, then the vertical one); without one it is painted with a
// separable box blur of the same reach, so the content is never blank.
//
// XML: "blurable-component", no attributes of its own. Message thread, but for
// the OpenGL pass (RenderOpenGLContent, OpenGLContextClosing) on the render
// thread.
#pragma once

#include "DeclarativeUI/SmartComponent.h"

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <mutex>
#include <string>

namespace Norvak::JuceNorvakLib {

class BlurableComponent : public DeclarativeUI::SmartComponent {
public:
    static const std::string ELEMENT;

    explicit BlurableComponent(const std::string& title);
    ~BlurableComponent() override;

    void SetBlur(int mode, float size);
    void RefreshOpenGLSnapshot() override;
    bool HasOpenGLContent() const override;
    void PaintOverSmartComponent(juce::Graphics& g) override;
    void RenderOpenGLContent(juce::Point<int> origin) override;
    void OpenGLContextClosing() override;

    int GetMode() const { return mode; }
    float GetBlurSize() const { return blurSize; }
    bool IsChanged() const { return changed; }
    bool IsSnapshotPending() const { return snapshotPending; }
    // The blur radius of each pass in pixels (0 for a direction not blurred), as
    // the shaders and the box blur use it: size + 1, the horizontal pass of both
    // directions at half the size + 1.
    float HorizontalRadius() const;
    float VerticalRadius() const;
    // Frames drawn through the blur shaders.
    int OpenGLFrames() const { return openGLFrames.load(std::memory_order_relaxed); }
    const juce::Image& GetBlurSnapshot() const { return snapshot; }
    // The snapshot blurred for the current mode and size (cached).
    const juce::Image& GetBlurred();

    // A box blur of `radius` pixels along x and/or y, in place.
    static void BoxBlur(juce::Image& image, int radius, bool horizontal, bool vertical);

private:
    void TakeSnapshot();
    void ShowChildren(bool visible);
    bool RendersThroughOpenGL() const;
    void ReleaseTextures();

    bool changed = false;
    bool savedIntercepts = true;
    bool savedChildClicks = true;
    juce::Image snapshot; // guarded by snapshotMutex once taken
    juce::Image blurred;
    bool blurredValid = false;
    // Read by the render thread.
    std::atomic<float> blurSize{0.0f};
    std::atomic<int> mode{0};
    std::atomic<bool> snapshotPending{false};
    std::mutex snapshotMutex;
    bool textureLoaded = false; // guarded by snapshotMutex
    // Render thread only.
    juce::OpenGLTexture source;
    GLuint intermediate = 0;
    GLuint framebuffer = 0;
    juce::OpenGLContext* texturesOwner = nullptr;
    std::atomic<int> openGLFrames{0};
};

} // namespace Norvak::JuceNorvakLib
