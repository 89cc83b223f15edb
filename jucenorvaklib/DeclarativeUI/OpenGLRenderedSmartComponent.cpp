/*
 * Shows a component's painting as an OpenGL texture that is refreshed only where something
 * changed. Repaint requests collect in the cache's dirty list, and RefreshOpenGLSnapshot lets
 * UpdateImage paint those areas into the snapshot. RenderOpenGLContent then uploads the snapshot
 * and draws it. The snapshot and its change mark pass between the two threads under snapshotMutex,
 * and a new or closing context sets the mark again to force another upload.
 */
#include "OpenGLRenderedSmartComponent.h"

#include "OpenGLRenderHelper.h"

namespace Norvak::JuceNorvakLib::DeclarativeUI {

using namespace juce::gl;

const std::string OpenGLRenderedSmartComponent::ELEMENT = "opengl-smartcomponent";

namespace {

bool RendersThroughOpenGL(const SmartComponent& component)
{
    const OpenGLRenderHelper* helper = component.GetOpenGLRenderHelper();
    return helper && helper->GetContext() != nullptr;
}

} // namespace

void ACachedComponentImage::paint(juce::Graphics& g)
{
    // False keeps the component's own alpha level applied.
    if (!RendersThroughOpenGL(owner)) owner.paintEntireComponent(g, false);
}

bool ACachedComponentImage::invalidateAll()
{
    dirty.clear();
    if (!owner.getLocalBounds().isEmpty()) dirty.add(owner.getLocalBounds());
    // Returning true lets JUCE pass the repaint request on to the parent; false would stop it
    // here.
    return true;
}

bool ACachedComponentImage::invalidate(const juce::Rectangle<int>& area)
{
    // The list keeps its rectangles free of overlap, so overlapping requests do not paint the same
    // pixels twice.
    dirty.add(area);
    return true;
}

bool ACachedComponentImage::UpdateImage(juce::Image& snapshot)
{
    if (owner.getWidth() < 1 || owner.getHeight() < 1) return false;
    // The snapshot is taken at the main display's scale, as CreateSnapshot does.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const double scale = display && display->scale > 0 ? display->scale : 1.0;
    // Rounds outwards: a width of 101 at scale 1.5 is 151.5 and gives 152. A snapshot with any
    // other bounds is replaced as a whole.
    const juce::Rectangle<int> expected = (owner.getLocalBounds().toDouble() * scale).getSmallestIntegerContainer();
    if (snapshot.isValid() && snapshot.getBounds() == expected) {
        // False spares the caller a texture upload.
        if (dirty.isEmpty()) return false;
        for (const auto& area : dirty) {
            owner.SnapshotToImage(snapshot, area);
            ++areaUpdates;
        }
        dirty.clear();
        return true;
    }
    snapshot = owner.CreateSnapshot();
    // The full snapshot already contains the pending areas.
    dirty.clear();
    ++fullSnapshots;
    return true;
}

OpenGLRenderedSmartComponent::OpenGLRenderedSmartComponent(const std::string& title) : SmartComponent(title)
{
    openGLContent = true;
}

void OpenGLRenderedSmartComponent::RefreshOpenGLSnapshot()
{
    if (!cache && RendersThroughOpenGL(*this)) {
        cache = new ACachedComponentImage(*this);
        setCachedComponentImage(cache); // owned by the component from here
    }
    if (cache) {
        std::lock_guard<std::mutex> lock(snapshotMutex);
        // The mark is only ever set here, never cleared, because an earlier change may still be
        // waiting for its upload.
        if (cache->UpdateImage(snapshot)) snapshotChanged = true;
    }
    SmartComponent::RefreshOpenGLSnapshot();
}

void OpenGLRenderedSmartComponent::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    // Runs after the base class has laid out the children, and marks the whole new area.
    if (cache) cache->invalidateAll();
}

void OpenGLRenderedSmartComponent::NewOpenGLContextCreated()
{
    SmartComponent::NewOpenGLContextCreated();
    std::lock_guard<std::mutex> lock(snapshotMutex);
    snapshotChanged = true;
}

void OpenGLRenderedSmartComponent::OpenGLContextClosing()
{
    // The texture belongs to the closing context, so it is released before the base class finishes
    // closing.
    texture.release();
    {
        std::lock_guard<std::mutex> lock(snapshotMutex);
        snapshotChanged = true;
    }
    SmartComponent::OpenGLContextClosing();
}

void OpenGLRenderedSmartComponent::RenderOpenGLContent(juce::Point<int>)
{
    {
        std::lock_guard<std::mutex> lock(snapshotMutex);
        if (!snapshot.isValid()) return;
        // An ID of 0 means no texture has been loaded yet, whatever the change mark says. The lock
        // covers the upload but not the drawing, so the message thread waits less.
        if (snapshotChanged || texture.getTextureID() == 0) {
            texture.loadImage(snapshot);
            snapshotChanged = false;
            uploads.fetch_add(1, std::memory_order_relaxed);
        }
    }
    OpenGLRenderHelper* helper = GetOpenGLRenderHelper();
    if (helper) helper->GetShader(3);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    // The snapshot's pixels are premultiplied: blend them as such.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    DrawTexturedQuad(texture.getTextureID(), getLocalBounds(), false, false);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (helper) helper->GetShader(0);
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
