/*
 * Marks the component as OpenGL content and lets a frame deliver the context creation to
 * SmartComponent if none has arrived yet; the flag is set before forwarding, and each delivery is
 * counted.
 */
#include "BaseViewOpenGLAdapter.h"

namespace Norvak::JuceNorvakLib::DeclarativeUI {

BaseViewOpenGLAdapter::BaseViewOpenGLAdapter(const std::string& title) : SmartComponent(title)
{
    openGLContent = true;
}

void BaseViewOpenGLAdapter::RenderOpenGLContent(juce::Point<int>)
{
    if (!contextCreated.load(std::memory_order_relaxed)) NewOpenGLContextCreated();
}

void BaseViewOpenGLAdapter::NewOpenGLContextCreated()
{
    contextCreated.store(true, std::memory_order_relaxed);
    creations.fetch_add(1, std::memory_order_relaxed);
    SmartComponent::NewOpenGLContextCreated();
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
