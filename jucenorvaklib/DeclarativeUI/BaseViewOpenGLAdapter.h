// The root of a secondary slot's editor inside the main view. It shares the render
// helper of the place reserved for it, and makes sure its subtree hears of the
// OpenGL context even when it was built after the context was created: the first
// frame that reaches it delivers the creation once.
#pragma once

#include "SmartComponent.h"

#include <atomic>
#include <string>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

class BaseViewOpenGLAdapter : public SmartComponent {
public:
    explicit BaseViewOpenGLAdapter(const std::string& title);

    void RenderOpenGLContent(juce::Point<int> origin) override;
    void NewOpenGLContextCreated() override;
    bool IsContextCreated() const { return contextCreated.load(std::memory_order_relaxed); }
    // How often the context creation reached the subtree.
    int ContextCreations() const { return creations.load(std::memory_order_relaxed); }

private:
    // Set on the render thread, read by the message thread's tests.
    std::atomic<bool> contextCreated{false};
    std::atomic<int> creations{0};
};

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
