// The OpenGL pass of SmartComponent.
#include "OpenGLRenderHelper.h"
#include "SmartComponent.h"

namespace Norvak::JuceNorvakLib::DeclarativeUI {

using namespace juce::gl;

void SmartComponent::RenderOpenGL(juce::Point<int> origin)
{
    if (snapshotMode || ancestorInSnapshotMode || !renderHelper) return;
    if (openGLContent) RenderOpenGLContent(origin);
    juce::Component* target = renderHelper->GetTarget();
    for (int i = 0; i < getNumChildComponents(); ++i) {
        auto* child = dynamic_cast<SmartComponent*>(getChildComponent(i));
        if (!child || !child->isVisible()) continue;
        const juce::Point<int> childOrigin = origin + child->getPosition();
        if (!target) {
            child->RenderOpenGL(childOrigin);
            continue;
        }
        const juce::Rectangle<int> area(childOrigin.x, target->getHeight() - child->getHeight() - childOrigin.y,
            child->getWidth(), child->getHeight());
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
    for (const auto& entry : children)
        if (entry.child && entry.child->isVisible() && entry.child->HasOpenGLContent()) return true;
    return false;
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
