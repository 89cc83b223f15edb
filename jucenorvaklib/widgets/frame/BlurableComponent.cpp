/*
 * Swaps a container's live children for a blurred still of them, and back. SetBlur switches the
 * mode and marks a snapshot as due, and TakeSnapshot stores the picture and hides the children.
 * From then on PaintOverSmartComponent draws the cached result of GetBlurred, or
 * RenderOpenGLContent blurs the same picture with shaders when the render helper has a context.
 * The render thread reads what the message thread writes, so mode and size are atomic, and the
 * picture is handed over under snapshotMutex. A new size or another blurring mode reuses the
 * stored picture.
 */
#include "widgets/frame/BlurableComponent.h"

#include "DeclarativeUI/OpenGLRenderHelper.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;
using namespace juce::gl;

const std::string BlurableComponent::ELEMENT = "blurable-component";

BlurableComponent::BlurableComponent(const std::string& title) : SmartComponent(title) { openGLContent = true; }

BlurableComponent::~BlurableComponent() { ReleaseTextures(); }

bool BlurableComponent::RendersThroughOpenGL() const
{
    const OpenGLRenderHelper* helper = GetOpenGLRenderHelper();
    return helper && helper->GetContext();
}

float BlurableComponent::HorizontalRadius() const
{
    // Size 8 gives 9 in mode 1 and 8 * 0.5 + 1 = 5 in mode 3. The added 1 keeps a size of 0 at
    // radius 1, so it differs from a direction that is not blurred.
    const int m = mode.load();
    const float size = blurSize.load();
    return m == 1 ? size + 1.0f : (m == 3 ? size * 0.5f + 1.0f : 0.0f);
}

float BlurableComponent::VerticalRadius() const
{
    const int m = mode.load();
    return m == 2 || m == 3 ? blurSize.load() + 1.0f : 0.0f;
}

void BlurableComponent::SetBlur(int newMode, float size)
{
    changed = false;
    // Both transition tests compare with the old mode, so they have to run before mode is
    // overwritten. The click settings are saved only when leaving mode 0: saving them again
    // between two blurring modes would record the disabled state and lose the original.
    if (mode == 0 && newMode != 0) {
        snapshotPending = true;
        getInterceptsMouseClicks(savedIntercepts, savedChildClicks);
        setInterceptsMouseClicks(false, false);
    }
    if (newMode == 0 && mode != 0) {
        setInterceptsMouseClicks(savedIntercepts, savedChildClicks);
        ShowChildren(true);
        std::lock_guard<std::mutex> lock(snapshotMutex);
        snapshot = {};
        // Cancels a snapshot that is still due; otherwise the next refresh would hide the children
        // although the mode is back at 0.
        snapshotPending = false;
    }
    if (newMode != mode) {
        changed = true;
        mode = newMode;
    }
    // A size passed along with mode 0 is ignored, so the last blurring size stays in place.
    if (newMode != 0 && size != blurSize) {
        blurSize = size;
        changed = true;
    }
    blurredValid = blurredValid && !changed;
    // Without an OpenGL view nothing refreshes the snapshot later: take it now.
    if (snapshotPending && !RendersThroughOpenGL())
        TakeSnapshot();
    repaint();
}

void BlurableComponent::TakeSnapshot()
{
    // Captured while the children are still visible, and outside the lock so that the painting
    // does not hold up the render thread. An empty component leaves a null image, which both
    // drawing paths skip.
    juce::Image taken = getWidth() > 0 && getHeight() > 0 ? createComponentSnapshot(getLocalBounds(), true, 1.0f) : juce::Image();
    {
        std::lock_guard<std::mutex> lock(snapshotMutex);
        snapshot = std::move(taken);
        // Makes the next OpenGL frame upload this picture even if source still holds an earlier
        // one.
        textureLoaded = false;
    }
    // Cleared only after the capture: until then PaintOverSmartComponent returns early, so a blur
    // cannot end up in its own source picture.
    snapshotPending = false;
    blurredValid = false;
    ShowChildren(false);
}

void BlurableComponent::RefreshOpenGLSnapshot()
{
    if (snapshotPending)
        TakeSnapshot();
    SmartComponent::RefreshOpenGLSnapshot();
}

void BlurableComponent::ShowChildren(bool visible)
{
    for (int i = 0; i < getNumChildComponents(); ++i)
        if (auto* child = dynamic_cast<SmartComponent*>(getChildComponent(i)))
            child->setVisible(visible);
}

bool BlurableComponent::HasOpenGLContent() const
{
    // While blurring, the OpenGL pass draws the content (its children are hidden).
    if (mode.load() != 0)
        return openGLContent;
    // At mode 0 the SmartComponent children decide, and nested blurable containers answer the same
    // way for theirs. The container's own flag counts only when it has no such child.
    bool anySmart = false;
    for (int i = 0; i < getNumChildComponents(); ++i)
        if (const auto* child = dynamic_cast<const SmartComponent*>(getChildComponent(i))) {
            anySmart = true;
            if (child->HasOpenGLContent())
                return true;
        }
    return anySmart ? false : openGLContent;
}

// Replaces each pixel by the mean of its neighbours within the radius along one axis, rows first,
// then columns. Pixels are accessed as PixelARGB, so the image must be in ARGB format, which
// GetBlurred sees to.
void BlurableComponent::BoxBlur(juce::Image& image, int radius, bool horizontal, bool vertical)
{
    if (radius < 1 || !image.isValid())
        return;
    const int w = image.getWidth(), h = image.getHeight();
    juce::Image::BitmapData data(image, juce::Image::BitmapData::readWrite);
    std::vector<float> line;
    // The accessor passed in decides the direction. Each line is copied to floats first, since
    // averaging straight from the image would mix in neighbours that are already overwritten.
    const auto pass = [&](int count, int length, auto pixel) {
        line.resize(static_cast<size_t>(length) * 4);
        for (int c = 0; c < count; ++c) {
            for (int i = 0; i < length; ++i) {
                const juce::PixelARGB* p = pixel(c, i);
                line[static_cast<size_t>(i) * 4 + 0] = p->getAlpha();
                line[static_cast<size_t>(i) * 4 + 1] = p->getRed();
                line[static_cast<size_t>(i) * 4 + 2] = p->getGreen();
                line[static_cast<size_t>(i) * 4 + 3] = p->getBlue();
            }
            for (int i = 0; i < length; ++i) {
                float sum[4] = {0, 0, 0, 0};
                int n = 0;
                // The window is cut off at the borders and n counts what is left: with radius 2 on
                // a line of 10, pixel 0 averages 0 to 2 (n = 3) and pixel 5 averages 3 to 7 (n =
                // 5). A fixed divisor of 5 would darken the edges.
                for (int k = std::max(0, i - radius); k <= std::min(length - 1, i + radius); ++k, ++n)
                    for (int ch = 0; ch < 4; ++ch)
                        sum[ch] += line[static_cast<size_t>(k) * 4 + static_cast<size_t>(ch)];
                // PixelARGB holds premultiplied values, so transparent pixels add no colour of
                // their own to the mean.
                const auto v = [&](int ch) { return static_cast<juce::uint8>(std::lround(sum[ch] / static_cast<float>(n))); };
                pixel(c, i)->setARGB(v(0), v(1), v(2), v(3));
            }
        }
    };
    const auto at = [&](int x, int y) { return reinterpret_cast<juce::PixelARGB*>(data.getPixelPointer(x, y)); };
    if (horizontal)
        pass(h, w, [&](int row, int i) { return at(i, row); });
    if (vertical)
        pass(w, h, [&](int column, int i) { return at(column, i); });
}

const juce::Image& BlurableComponent::GetBlurred()
{
    if (!blurredValid) {
        {
            std::lock_guard<std::mutex> lock(snapshotMutex);
            // The copy keeps the snapshot sharp for the next mode or size: juce::Image shares its
            // pixels, and convertedToFormat returns the same image if it is already ARGB, so
            // BoxBlur would otherwise work on the snapshot itself. The lock covers the copy, not
            // the slower blur.
            blurred = snapshot.isValid() ? snapshot.createCopy().convertedToFormat(juce::Image::ARGB) : juce::Image();
        }
        // Mode 3 with size 5 gives 3.5, rounded to 4, across and 6 down. In modes 1 and 2 the
        // unused direction is 0 and BoxBlur returns at once.
        BoxBlur(blurred, static_cast<int>(std::lround(std::max(0.0f, HorizontalRadius()))), true, false);
        BoxBlur(blurred, static_cast<int>(std::lround(std::max(0.0f, VerticalRadius()))), false, true);
        blurredValid = true;
    }
    return blurred;
}

void BlurableComponent::PaintOverSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintOverSmartComponent(g);
    // An OpenGL view draws the blurred content itself.
    if (mode == 0 || snapshotPending || RendersThroughOpenGL())
        return;
    const juce::Image& image = GetBlurred();
    if (!image.isValid())
        return;
    g.setOpacity(1.0f);
    g.drawImage(image, getLocalBounds().toFloat());
}

void BlurableComponent::RenderOpenGLContent(juce::Point<int>)
{
    OpenGLRenderHelper* helper = GetOpenGLRenderHelper();
    juce::OpenGLContext* context = juce::OpenGLContext::getCurrentContext();
    const int m = mode.load();
    if (!helper || !context || m == 0 || snapshotPending.load())
        return;
    {
        // The upload stays under the lock because TakeSnapshot can replace the picture from the
        // message thread. It is repeated only after a new snapshot or after ReleaseTextures.
        std::lock_guard<std::mutex> lock(snapshotMutex);
        if (!snapshot.isValid())
            return;
        if (!textureLoaded || source.getTextureID() == 0) {
            source.loadImage(snapshot);
            textureLoaded = true;
        }
    }
    texturesOwner = context;
    const juce::Rectangle<int> bounds = getLocalBounds();
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    GLuint drawn = source.getTextureID();
    bool flip = false;
    if (m == 3) {
        if (intermediate == 0)
            glGenTextures(1, &intermediate);
        if (framebuffer == 0)
            context->extensions.glGenFramebuffers(1, &framebuffer);
        helper->GetShader(1);
        helper->SetUniform("texture0", 0);
        helper->SetUniform("width", w);
        helper->SetUniform("blurSize", HorizontalRadius());
        helper->SetUniform("bloom", 1.0f);
        // A copy pass: no blending with what the frame buffer was cleared to. The
        // intermediate texture holds the picture top row first.
        const bool blending = glIsEnabled(GL_BLEND) == GL_TRUE;
        glDisable(GL_BLEND);
        // If this fails, drawn and flip keep their values and the pass below still shows the
        // picture, blurred vertically only.
        if (RenderTextureToTexture(drawn, intermediate, framebuffer, bounds)) {
            drawn = intermediate;
            flip = true;
        }
        if (blending)
            glEnable(GL_BLEND);
    }
    // Mode 3 arrives here for its second pass and so takes the vertical shader: size 8 means
    // radius 5 across above and 9 down here.
    helper->GetShader(m == 1 ? 1 : 2);
    helper->SetUniform("texture0", 0);
    if (m == 1)
        helper->SetUniform("width", w);
    else
        helper->SetUniform("height", h);
    helper->SetUniform("blurSize", m == 1 ? HorizontalRadius() : VerticalRadius());
    helper->SetUniform("bloom", 1.0f);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    // The snapshot's pixels are premultiplied, and so is their blur.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    DrawTexturedQuad(drawn, bounds, flip, false);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    helper->GetShader(0);
    openGLFrames.fetch_add(1, std::memory_order_relaxed);
}

// Deletes the GL objects only while their own context is current and otherwise just forgets their
// names, which mean nothing in another context. The zeroed names and the cleared textureLoaded let
// RenderOpenGLContent build everything again from the snapshot, which is kept.
void BlurableComponent::ReleaseTextures()
{
    juce::OpenGLContext* current = juce::OpenGLContext::getCurrentContext();
    source.release(); // only deleted by its own context
    if (current && current == texturesOwner) {
        if (intermediate != 0)
            glDeleteTextures(1, &intermediate);
        if (framebuffer != 0)
            current->extensions.glDeleteFramebuffers(1, &framebuffer);
    }
    intermediate = 0;
    framebuffer = 0;
    texturesOwner = nullptr;
    std::lock_guard<std::mutex> lock(snapshotMutex);
    textureLoaded = false;
}

void BlurableComponent::OpenGLContextClosing()
{
    ReleaseTextures();
    SmartComponent::OpenGLContextClosing();
}

} // namespace Norvak::JuceNorvakLib
