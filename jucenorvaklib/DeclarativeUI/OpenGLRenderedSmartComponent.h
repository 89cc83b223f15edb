// A SmartComponent whose painted look reaches the screen as one texture of the
// OpenGL pass. While its view renders through OpenGL it carries an
// ACachedComponentImage: painting from its parent skips it, repaint requests only
// mark dirty areas, and the editor's per-frame snapshot refresh (message thread)
// paints just those areas into the cached snapshot. The render thread uploads the
// snapshot into the texture only after it changed and draws it over the
// component's bounds. Without an OpenGL context it paints like any other.
//
// XML: "opengl-smartcomponent", no attributes of its own.
#pragma once

#include "SmartComponent.h"

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <mutex>
#include <string>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

class ACachedComponentImage : public juce::CachedComponentImage {
public:
    explicit ACachedComponentImage(SmartComponent& owner) : owner(owner) {}

    // Paints nothing while the owner's view renders through OpenGL (the texture
    // shows it), else the owner as usual.
    void paint(juce::Graphics& g) override;
    bool invalidateAll() override;
    bool invalidate(const juce::Rectangle<int>& area) override;
    void releaseResources() override {}

    // Paints the dirty areas into `snapshot`, or takes a new one when it is missing
    // or the owner's size changed. True when the snapshot changed.
    bool UpdateImage(juce::Image& snapshot);

    // Full snapshots taken and dirty areas painted since construction.
    int FullSnapshots() const { return fullSnapshots; }
    int AreaUpdates() const { return areaUpdates; }

private:
    SmartComponent& owner;
    juce::RectangleList<int> dirty;
    int fullSnapshots = 0;
    int areaUpdates = 0;
};

class OpenGLRenderedSmartComponent : public SmartComponent {
public:
    static const std::string ELEMENT;

    explicit OpenGLRenderedSmartComponent(const std::string& title);

    // Render thread: uploads a changed snapshot and draws it.
    void RenderOpenGLContent(juce::Point<int> origin) override;
    void NewOpenGLContextCreated() override;
    void OpenGLContextClosing() override;
    // Message thread, once per OpenGL frame: installs the cached image when needed
    // and brings the snapshot up to date.
    void RefreshOpenGLSnapshot() override;
    void ResizeChildren() override;

    // The installed cached image, null before the first OpenGL frame.
    ACachedComponentImage* GetCache() const { return cache; }
    // Texture uploads since construction.
    int Uploads() const { return uploads.load(std::memory_order_relaxed); }

private:
    ACachedComponentImage* cache = nullptr; // owned by the component
    // The snapshot and its change mark, shared with the render thread.
    std::mutex snapshotMutex;
    juce::Image snapshot;
    bool snapshotChanged = false;
    // Render thread only.
    juce::OpenGLTexture texture;
    std::atomic<int> uploads{0};
};

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
