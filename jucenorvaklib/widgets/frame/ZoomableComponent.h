// Shows one of its children (the attached component) in a scrolling viewport and
// lets the user zoom it: a Ctrl-drag zooms horizontally around the mouse (Shift:
// vertically), two optional buttons zoom in and out, Ctrl+double-click goes back to
// the component's own size. Dragging the content scrolls it horizontally; a child
// dragged near the edges scrolls it vertically ("ChildDraggedY"). XML:
// "zoomablecomponent". Message thread only.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/SmartComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <set>

namespace Norvak::JuceNorvakLib {

// A viewport that tells its listeners when its visible area changes. A listener
// overrides only what it needs.
class NorvakViewport : public juce::Viewport {
public:
    class IListener {
    public:
        virtual ~IListener() = default;
        virtual void OnVisibleAreaChanged(const juce::Rectangle<int>&) {}
    };
    using juce::Viewport::Viewport;
    void AddListener(IListener* listener) { listeners.insert(listener); }
    void RemoveListener(IListener* listener) { listeners.erase(listener); }
    void visibleAreaChanged(const juce::Rectangle<int>& area) override
    {
        for (IListener* listener : listeners)
            listener->OnVisibleAreaChanged(area);
    }

private:
    std::set<IListener*> listeners;
};

class ZoomableComponent : public DeclarativeUI::SmartComponent,
                          public DeclarativeUI::ISmartComponentListener,
                          public juce::Timer,
                          public NorvakViewport::IListener {
public:
    static const std::string ELEMENT, SLOT_CHILD_DRAGGED_Y, ZOOM_IN, ZOOM_OUT;
    enum ZoomMode { kVertical = 0,
        kHorizontal = 1 };
    struct Options {
        std::string attached, controller;
        bool zooming = true, stretchWidth = false, showVertical = true, showHorizontal = true,
             scrollWithoutBar = true, buttonCombos = true, scrollXOnDrag = true;
        int scrollbarWidth = 0;
    };

    ZoomableComponent(const std::string& name, Options options);
    ~ZoomableComponent() override;

    static ZoomableComponent* Create(const rapidxml::xml_node<char>* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void timerCallback() override;
    // The attached content is the viewport's, not a child of this component: the
    // OpenGL pass and the context news reach it through these, clipped to the
    // viewport.
    void RenderOpenGL(juce::Point<int> origin) override;
    void NewOpenGLContextCreated() override;
    void OpenGLContextClosing() override;
    bool HasOpenGLContent() const override;

    void Zoom(ZoomMode mode, double factor, juce::Point<int> point);
    void ChildDraggedY(int y);

    NorvakViewport& GetViewport() { return viewport; }
    juce::Component* GetAttached() const { return attached; }
    bool IsDragZooming() const { return dragZooming; }

private:
    NorvakViewport viewport{"Viewport"};
    Options options;
    juce::Component* attached = nullptr;
    juce::Component* controller = nullptr;
    bool dragZooming = false;
    juce::Point<float> mouseDownScreen;
    juce::Point<int> lastScreen{-1, -1};
    int autoScrollY = 0;
    DeclarativeUI::SmartComponent* zoomIn = nullptr;
    DeclarativeUI::SmartComponent* zoomOut = nullptr;
    double stretchRatio = -1.0, lastContentRatio = -1.0, scrollbarRatio = -1.0;
};

} // namespace Norvak::JuceNorvakLib
