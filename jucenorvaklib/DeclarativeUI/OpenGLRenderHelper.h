// The OpenGL state shared down the editor's component tree: the target component
// (the surface the context draws into) and its display scale, a snapshot image,
// stacks of viewport and scissor rectangles (in the target's bottom-up window
// coordinates) and four shader programs compiled on first use. Plus the
// fixed-function drawing helpers the OpenGL widgets use.
//
// Everything but the constructor, the target, the scale and the drawing ratio is
// used on the OpenGL render thread with the context current. The scale and the
// drawing ratio are atomics: the message thread writes them, the render thread
// reads them.
#pragma once

#include <juce_opengl/juce_opengl.h>

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

namespace DeclarativeUI {
class SmartComponent;
}

struct ShaderTableEntry {
    const char* name;
    const char* vertex;
    const char* fragment;
};

class OpenGLRenderHelper {
public:
    static constexpr int kShaderCount = 4;
    static constexpr int kNoShader = 4;
    static const std::array<ShaderTableEntry, kShaderCount> kShaders;

    OpenGLRenderHelper() = default;
    OpenGLRenderHelper(const OpenGLRenderHelper&) = delete;
    OpenGLRenderHelper& operator=(const OpenGLRenderHelper&) = delete;

    void SetTarget(juce::Component* component) { target.store(component); }
    juce::Component* GetTarget() const { return target.load(); }
    void SetContext(juce::OpenGLContext* c) { context = c; }
    juce::OpenGLContext* GetContext() const { return context; }
    float GetScale() const { return scale.load(std::memory_order_relaxed); }
    void SetScale(float s) { scale.store(s, std::memory_order_relaxed); }
    float GetDrawingRatio() const { return drawingRatio.load(std::memory_order_relaxed); }
    void SetDrawingRatio(float r) { drawingRatio.store(r, std::memory_order_relaxed); }

    // The snapshot image: target bounds times scale.
    bool NeedsNewImage() const;
    void AllocateImage();
    const juce::Image& GetSnapshotImage() const { return snapshot; }

    // Viewport R and scissor R (intersected with the scissor below it).
    void PushViewport(juce::Rectangle<int> r);
    // Back to the rectangles below; after the outermost, the whole scaled target.
    void PopViewport();
    size_t ViewportDepth() const { return viewports.size(); }
    juce::Rectangle<int> TopViewport() const { return viewports.empty() ? juce::Rectangle<int>() : viewports.back(); }
    juce::Rectangle<int> TopScissor() const { return scissors.empty() ? juce::Rectangle<int>() : scissors.back(); }

    // Makes shader `index` current (0: no program), compiling it on first use.
    void GetShader(int index);
    int GetCurrentShader() const { return currentShader; }
    // Sets a uniform of the current program; false without one or without that
    // uniform.
    bool SetUniform(const char* name, float value);
    bool SetUniform(const char* name, int value);
    bool HasProgram(int index) const { return index > 0 && index < kShaderCount && programs[index] != nullptr; }
    void ReleaseShaders();

private:
    void ApplyTop();

    std::atomic<juce::Component*> target{nullptr};
    juce::OpenGLContext* context = nullptr;
    std::atomic<float> scale{1.0f};
    std::atomic<float> drawingRatio{1.0f};
    juce::Image snapshot;
    std::deque<juce::Rectangle<int>> scissors, viewports;
    int currentShader = kNoShader;
    std::array<std::unique_ptr<juce::OpenGLShaderProgram>, kShaderCount> programs;
};

// count + 1 points on the arc from `from` to `to` (radians); none when from >= to.
void AppendArcPoints(std::vector<juce::Point<float>>& points, juce::Point<float> centre, float radius, int count,
    float from, float to);
// A ring sector between two radii with a radial gradient from colour A to B.
void DrawArcBand(int count, juce::Point<float> centre, float radiusA, juce::Colour colourA, float radiusB,
    juce::Colour colourB, float from, float to);
// Quads between two point lists of the same length, colour A along the first and
// B along the second; nothing when the lengths differ or are below 2.
void DrawQuadBand(const std::vector<juce::Point<float>>& a, juce::Colour colourA, const std::vector<juce::Point<float>>& b,
    juce::Colour colourB);
// The texture over `area` (origin at the top left), optionally flipped and cleared first.
void DrawTexturedQuad(GLuint texture, juce::Rectangle<int> area, bool flip, bool clear);
// Draws `source` into `target` through `framebuffer` (flipped, cleared first):
// `target` becomes an RGBA texture of the rectangle's size with linear filtering,
// holding the source's picture in top-down row order. Viewport, scissor test and
// frame buffer binding are left as they were. False when nothing was drawn: no
// current context (logged), an empty rectangle or an incomplete frame buffer
// (logged).
bool RenderTextureToTexture(GLuint source, GLuint target, GLuint framebuffer, juce::Rectangle<int> area);
// Render thread, context current: draws the OpenGL content of `area` (component
// coordinates) of `component` over the matching part of `target`, an image that
// covers the whole component. The pass draws into a frame buffer of its own, so
// the on-screen frame is left alone. False when nothing was drawn: no current
// context (logged), no render helper, no OpenGL content, or an empty area. The
// component's CreateSnapshot and SnapshotToImage add it themselves when they run
// with a context current.
bool RenderOpenGLToImage(DeclarativeUI::SmartComponent& component, juce::Image& target, juce::Rectangle<int> area);

} // namespace Norvak::JuceNorvakLib
