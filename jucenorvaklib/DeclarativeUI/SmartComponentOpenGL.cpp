// The OpenGL pass of SmartComponent.
#include "Log.h"
#include "OpenGLRenderHelper.h"
#include "SmartComponent.h"

#include <algorithm>
#include <vector>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

using namespace juce::gl;

void SmartComponent::RenderOpenGL(juce::Point<int> origin)
{
    if (snapshotMode || ancestorInSnapshotMode || !renderHelper) return;
    if (openGLContent) RenderOpenGLContent(origin);
    juce::Component* target = renderHelper->GetTarget();
    // The viewports are in the surface's pixels: the component tree's units times
    // the display scale.
    const float scale = renderHelper->GetScale() > 0.0f ? renderHelper->GetScale() : 1.0f;
    for (int i = 0; i < getNumChildComponents(); ++i) {
        auto* child = dynamic_cast<SmartComponent*>(getChildComponent(i));
        if (!child || !child->isVisible()) continue;
        const juce::Point<int> childOrigin = origin + child->getPosition();
        if (!target) {
            child->RenderOpenGL(childOrigin);
            continue;
        }
        const int upper = target->getHeight() - childOrigin.y; // bottom-up
        const int left = juce::roundToInt(childOrigin.x * scale);
        const int lower = juce::roundToInt((upper - child->getHeight()) * scale);
        const juce::Rectangle<int> area(left, lower, juce::roundToInt((childOrigin.x + child->getWidth()) * scale) - left,
            juce::roundToInt(upper * scale) - lower);
        renderHelper->PushViewport(area);
        const juce::Rectangle<int> top = renderHelper->TopScissor();
        if (top.getWidth() < 1 || top.getHeight() < 1) {
            renderHelper->PopViewport();
            continue;
        }
        if (child->HasOpenGLContent() && renderHelper->GetContext()) {
            glEnable(GL_LINE_SMOOTH);
            glMatrixMode(GL_PROJECTION);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glLoadIdentity();
        }
        child->RenderOpenGL(childOrigin);
        renderHelper->PopViewport();
    }
}

void SmartComponent::NewOpenGLContextCreated()
{
    for (int i = 0; i < getNumChildComponents(); ++i)
        if (auto* child = dynamic_cast<SmartComponent*>(getChildComponent(i))) child->NewOpenGLContextCreated();
}

void SmartComponent::OpenGLContextClosing()
{
    for (int i = 0; i < getNumChildComponents(); ++i)
        if (auto* child = dynamic_cast<SmartComponent*>(getChildComponent(i))) child->OpenGLContextClosing();
}

void SmartComponent::InheritOpenGLRenderHelper()
{
    for (juce::Component* p = getParentComponent(); p; p = p->getParentComponent())
        if (auto* smart = dynamic_cast<SmartComponent*>(p)) {
            renderHelper = smart->renderHelper;
            return;
        }
}

bool SmartComponent::HasOpenGLContent() const
{
    if (openGLContent) return true;
    // The children the pass walks: overlays' panels and the MIDI dialog are
    // component children without an entry in the child list.
    for (int i = 0; i < getNumChildComponents(); ++i)
        if (auto* child = dynamic_cast<const SmartComponent*>(getChildComponent(i));
            child && child->isVisible() && child->HasOpenGLContent())
            return true;
    return false;
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI

namespace Norvak::JuceNorvakLib {

using namespace juce::gl;

bool RenderOpenGLToImage(DeclarativeUI::SmartComponent& component, juce::Image& target, juce::Rectangle<int> area)
{
    juce::OpenGLContext* context = juce::OpenGLContext::getCurrentContext();
    if (!context) {
        CLog::Log("gui", CLog::eWarning, "No OpenGL context to render ", component.GetTitle(), " into an image");
        return false;
    }
    OpenGLRenderHelper* renderHelper = component.GetOpenGLRenderHelper();
    area = area.getIntersection(component.getLocalBounds());
    if (!renderHelper || !target.isValid() || area.isEmpty() || !component.HasOpenGLContent()) return false;

    // The pass draws into a buffer of our own, at the helper's scale as the
    // on-screen pass does: the on-screen frame stays as it is and the alpha channel
    // survives whatever the window's pixel format has.
    const int w = component.getWidth(), h = component.getHeight();
    const float scale = renderHelper->GetScale() > 0.0f ? renderHelper->GetScale() : 1.0f;
    const int bufferWidth = std::max(1, juce::roundToInt(w * scale)), bufferHeight = std::max(1, juce::roundToInt(h * scale));
    juce::Component* helperTarget = renderHelper->GetTarget();
    const int targetHeight = helperTarget ? helperTarget->getHeight() : h;
    juce::OpenGLFrameBuffer buffer;
    if (!buffer.initialise(*context, bufferWidth, bufferHeight)) {
        CLog::Log("gui", CLog::eWarning, "No OpenGL frame buffer to render ", component.GetTitle(), " into an image");
        return false;
    }
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLfloat clearColour[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour);
    buffer.makeCurrentRenderingTarget();
    glDisable(GL_SCISSOR_TEST); // the whole buffer: a scissor of an outer pass does not apply here
    glClearColor(0, 0, 0, 0);
    glClear(GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT);
    glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);

    // The tree places its viewports bottom-up from the helper target's height: an
    // origin that far above the buffer's height puts the component's top row at
    // the buffer's top, whatever the two heights.
    renderHelper->PushViewport({0, 0, bufferWidth, bufferHeight});
    if (component.isVisible()) component.RenderOpenGL({0, targetHeight - h});
    renderHelper->PopViewport();

    const juce::Rectangle<int> pixelArea =
        (area.toFloat() * scale).getSmallestIntegerContainer().getIntersection({0, 0, bufferWidth, bufferHeight});
    if (pixelArea.isEmpty()) {
        context->extensions.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
        buffer.release();
        return false;
    }
    std::vector<juce::uint8> pixels(static_cast<size_t>(pixelArea.getWidth()) * static_cast<size_t>(pixelArea.getHeight()) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(pixelArea.getX(), bufferHeight - pixelArea.getBottom(), pixelArea.getWidth(), pixelArea.getHeight(),
        GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    context->extensions.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    buffer.release();

    // Rows come bottom-up: the first one read is the area's last.
    juce::Image read(juce::Image::ARGB, pixelArea.getWidth(), pixelArea.getHeight(), false, juce::SoftwareImageType());
    {
        const juce::Image::BitmapData out(read, juce::Image::BitmapData::writeOnly);
        const size_t rowBytes = static_cast<size_t>(pixelArea.getWidth()) * 4;
        for (int y = 0; y < pixelArea.getHeight(); ++y)
            std::copy_n(pixels.data() + rowBytes * static_cast<size_t>(pixelArea.getHeight() - 1 - y), rowBytes,
                out.getLinePointer(y));
    }
    const float sx = static_cast<float>(target.getWidth()) / static_cast<float>(bufferWidth);
    const float sy = static_cast<float>(target.getHeight()) / static_cast<float>(bufferHeight);
    juce::Graphics g(target);
    g.drawImage(read, juce::Rectangle<float>(pixelArea.getX() * sx, pixelArea.getY() * sy, pixelArea.getWidth() * sx, pixelArea.getHeight() * sy));
    return true;
}

} // namespace Norvak::JuceNorvakLib
