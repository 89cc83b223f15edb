// The base of every widget the builder makes from the GUI description. A JUCE
// component that also
//  - is a drawable layer (ADrawable): background colour or gradient, border,
//    rounded corners and text;
//  - owns its children in a named child list, each placed as fractions of this
//    component's size and placed again whenever it is resized;
//  - owns the drawables of its "graphics" element and names its images by key;
//  - publishes named signals and slots (Signals, Slots) for the actions section;
//  - tells its ISmartComponentListeners of mouse, size, visibility and deletion.
// Message thread only.
#pragma once

#include "Drawables.h"
#include "ISmartComponentListener.h"
#include "Signals.h"
#include "UIBuilderContext.h"

#include <atomic>
#include <juce_gui_basics/juce_gui_basics.h>

#include <climits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Norvak::JuceNorvakLib {
class OpenGLRenderHelper;
}

namespace Norvak::JuceNorvakLib::DeclarativeUI {

class SmartComponent : public juce::Component, public ADrawable, public Slots, public Signals {
public:
    // Built-in signal names.
    static const std::string SIGNAL_COMPONENT_CHANGED, SIGNAL_MOUSE_DOWN, SIGNAL_MOUSE_DOWN_VOID, SIGNAL_MOUSE_UP_VOID,
        SIGNAL_MOUSE_DOUBLE_CLICK_VOID, SIGNAL_IS_VISIBLE, SIGNAL_IS_NOT_VISIBLE, SIGNAL_HEIGHT_CHANGED,
        SIGNAL_WIDTH_CHANGED, SIGNAL_COMPONENT_DRAGGED_Y, SIGNAL_TEXT_CHANGED, SIGNAL_TEXT_CHANGED_VOID;
    // Built-in slot names.
    static const std::string SLOT_SET_SKIN, SLOT_UPDATE_ON_COLOR_CHANGED, SLOT_SET_TEXT, SLOT_SET_TEXT_COLOR,
        SLOT_SET_BACKGROUND_COLOR, SLOT_SET_BORDER_COLOR, SLOT_OPEN_COMPONENT, SLOT_CLOSE_COMPONENT,
        SLOT_OPEN_COMPONENT_VOID, SLOT_CLOSE_COMPONENT_VOID, SLOT_OPEN_OR_CLOSE_VOID, SLOT_OPEN_OR_CLOSE,
        SLOT_CLOSE_OR_OPEN, SLOT_SET_HEIGHT, SLOT_SET_WIDTH, SLOT_SIMULATE_MOUSE_DOWN, SLOT_SET_ENABLED,
        SLOT_SET_DISABLED;
    // Element names that make a bare SmartComponent, and the element of its drawables.
    static const std::string ELEMENT_SMARTCOMPONENT, ELEMENT_LABEL, ELEMENT_TOOLBAR_PRESET, ELEMENT_GRAPHICS,
        ELEMENT_DRAWABLE, ELEMENT_LINE, ELEMENT_DRAWABLE_IMAGE;
    // Attributes every component reads.
    static const std::string ATTR_X, ATTR_Y, ATTR_W, ATTR_H, ATTR_OFFSET_X, ATTR_OFFSET_Y, ATTR_BG_IMAGE,
        ATTR_BG_IMAGE_HOVER, ATTR_FG_COLOR, ATTR_HOVER_COLOR, ATTR_DISABLE, ATTR_DISABLE_COLOR,
        ATTR_TEXT_DISABLE_COLOR, ATTR_BG_GRADIENT, ATTR_FG_GRADIENT, ATTR_URL, ATTR_TOOLTIP, ATTR_CHECK_BOUNDS,
        ATTR_SHOULD_SAVE_BOUNDS, ATTR_ALPHA_HIT_TEST, ATTR_ALPHA_HIT_TEST_THRESHOLD, ATTR_INTERCEPT_MOUSE,
        ATTR_ALLOW_CLICK_ON_CHILDREN, ATTR_HIDE, ATTR_HIDE_IF_HOSTED, ATTR_DISABLE_IF_HOSTED, ATTR_DROPSHADOW,
        ATTR_IS_RESIZING, ATTR_SAVE_BUFFER_TO_IMAGE, ATTR_IS_OPAQUE, ATTR_SCALE, ATTR_PREDEFINED_STYLE, ATTR_TITLE;
    // Layout macros of the position expressions.
    static const std::string MACRO_PW, MACRO_PH, MACRO_PXB, MACRO_PXE, MACRO_PYB, MACRO_PYE, MACRO_FILL;
    static constexpr Argb kDefaultDisableColour = 0xD4555555u;

    explicit SmartComponent(const std::string& title);
    ~SmartComponent() override;

    // Framework overrides.
    void mouseMove(const juce::MouseEvent& event) override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void setVisible(bool shouldBeVisible) override;
    void enablementChanged() override { repaint(); }
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;
    void moved() override;

    // The drawable text; a change raises "TextChanged" and "TextChangedVoid".
    void SetText(const std::string& text) override;

    virtual void UpdateAfterChildrenLoading() {}
    virtual void InitAfterAllGUILoaded(SmartComponent* root) {}
    virtual void InitAsynchronouslyAtTheEnd() {}
    virtual void PaintSmartComponent(juce::Graphics& g);
    virtual void PaintOverSmartComponent(juce::Graphics& g);
    virtual void ResizeDrawables();
    virtual void ResizeChildren();
    virtual void SetRelativeResize(bool on) { relativeResize = on; }
    virtual void SetSkin(const std::string& skin);
    virtual void RefreshColours();
    virtual void SetSize(const std::string& name, const std::string& folder);
    virtual void SetHeight(int h) { setBounds(getX(), getY(), getWidth(), h); }
    virtual void SetWidth(int w) { setBounds(getX(), getY(), w, getHeight()); }
    virtual int GetMaximumHeight() const { return INT_MAX; }
    virtual void UpdateOnColorChanged() {}
    virtual void OpenComponent(const std::string& text);
    virtual void CloseComponent(const std::string& text);
    virtual void OpenOrClose(int value);
    virtual void CloseOrOpen(int value);
    virtual void SetUrl(const std::string& text);
    virtual bool GetShouldSaveBounds() const { return shouldSaveBounds; }
    virtual void SetShouldSaveBounds(bool on) { shouldSaveBounds = on; }
    virtual bool IsHovered() const;
    virtual void ResizeToImage(const std::string& key);

    // Child list. AddChild records the child's bounds as fractions of this
    // component's size; a component without a size cannot give fractions, and the
    // child then keeps its bounds when this one is resized.
    void AddChild(SmartComponent* child);
    SmartComponent* GetChild(const std::string& title, bool recursive = false, int depth = 0) const;
    SmartComponent* RemoveChild(const std::string& title);
    void ClearChildren();
    void SetChildRelativeBounds(SmartComponent* child, int x, int y, int w, int h);
    const std::string& GetLastChildName() const { return lastChildName; }
    // The direct child `component` added last, or null.
    static SmartComponent* GetPreviousChild(const SmartComponent* component);
    size_t GetChildCount() const { return children.size(); }

    void AddSmartComponentListener(ISmartComponentListener* listener);
    void RemoveSmartComponentListener(ISmartComponentListener* listener);

    // Images by key.
    bool SetImage(const std::string& key, const std::string& path, bool warn);
    juce::Image* GetImage(const std::string& key);
    bool GetImageSize(const std::string& key, int& width, int& height) const;
    // A strip: frames stored as files named stem + frame number (from 1) + extension.
    // A strip given as one image of frames stacked top to bottom is cut into those
    // files first; the key is then entered by a later call, once they exist.
    bool SetImageStrip(const std::string& key, const std::string& path, int frameCount);
    juce::Image GetImageStrip(const std::string& key, int frame) const;
    std::string GetBackgroundImagePath() const;
    void RemoveBackgroundImage();

    void AddDrawable(IDrawable* drawable) { drawables.emplace_back(drawable); }
    size_t GetDrawableCount() const { return drawables.size(); }
    IDrawable* GetDrawable(size_t index) const { return drawables[index].get(); }
    static IDrawable* CopyDrawable(const IDrawable* drawable);

    // While a paint buffer exists the component paints only that image; whoever
    // created it draws into GetPaintBufferGraphics().
    void CreatePaintBuffer();
    void DeletePaintBuffer();
    juce::Graphics* GetPaintBufferGraphics() const { return paintBufferGraphics.get(); }
    const juce::Image* GetPaintBuffer() const { return paintBuffer.get(); }

    // Snapshot mode: the component shows its cached snapshot instead of painting,
    // and its descendants draw nothing. Switching it asks for a new snapshot, taken
    // by the next RefreshOpenGLSnapshot.
    void SetSnapshotMode(bool on);
    bool IsSnapshotMode() const { return snapshotMode; }
    bool IsSnapshotRefreshPending() const { return snapshotRefreshPending; }
    const juce::Image& GetCachedSnapshot() const { return cachedSnapshot; }
    // The per-frame hook: takes a pending snapshot, or passes the call to the
    // visible children.
    virtual void RefreshOpenGLSnapshot();
    // The component's own bounds drawn at the main display's scale.
    juce::Image CreateSnapshot();
    // Draws `area` of the component into the matching part of `image` (scaled by the
    // main display's scale), cleared first.
    void SnapshotToImage(juce::Image& image, juce::Rectangle<int> area);

    // The OpenGL pass, on the render thread with the context current: the
    // component's own OpenGL content, then each visible SmartComponent child in
    // its own viewport (bottom-up coordinates of the helper's target). Nothing in
    // snapshot mode or without a render helper.
    virtual void RenderOpenGL(juce::Point<int> origin);
    virtual void RenderOpenGLContent(juce::Point<int>) {}
    // Passed to every SmartComponent child.
    virtual void NewOpenGLContextCreated();
    virtual void OpenGLContextClosing();
    // Takes the render helper of the nearest SmartComponent parent (none included).
    virtual void InheritOpenGLRenderHelper();
    // The content flag, or a visible child in the child list with OpenGL content.
    virtual bool HasOpenGLContent() const;
    void SetOpenGLRenderHelper(OpenGLRenderHelper* helper) { renderHelper = helper; }
    OpenGLRenderHelper* GetOpenGLRenderHelper() const { return renderHelper; }
    bool openGLContent = false;

    std::string GetDebugDescription(int x, int y) const;
    const std::string& GetTitle() const { return title; }

    // Reads the attributes every component has; see the reader for the rules.
    void GetSmartComponentAttribute(const rapidxml::xml_node<char>* element, UIBuilderContext& context);

    // Colours (ARGB) and flags the attributes set.
    Argb disableColour = kDefaultDisableColour;
    Argb foregroundColour = kColourNone;
    Argb hoverColour;
    Argb textDisableColour = kColourNone;
    bool backgroundGradient = false;
    bool foregroundGradient = false;
    std::string url;
    bool checkBounds = true;
    bool forcedHover = false;
    bool visibilityRequested = true;
    bool alphaHitTestOff = false;
    float alphaHitThreshold = 64.0f / 255.0f;
    bool clickOnMouseDown = false;
    bool moverHighlight = false;
    int debugFlags = 0;

protected:
    // Calls fn(listener) on a copy of the listener set, so a listener may remove
    // itself while it is told.
    template <class Fn>
    void ForEachListener(Fn&& fn)
    {
        const std::set<ISmartComponentListener*> copy = listeners;
        for (ISmartComponentListener* listener : copy)
            fn(listener);
    }

private:
    struct ChildEntry {
        std::string title;
        std::unique_ptr<SmartComponent> child;
        double fx = 0, fy = 0, fw = 0, fh = 0;
        bool hasFractions = false;
    };

    void RegisterBuiltIns();
    void NotifyVisibility(bool showing);
    bool IsEffectivelyEnabled() const { return isEnabled(); }

    std::string title;
    bool shouldSaveBounds = true;
    bool relativeResize = true;
    bool mouseInside = false;
    std::unique_ptr<juce::DropShadowEffect> dropShadow;
    std::vector<std::pair<std::string, std::string>> images;
    std::vector<std::unique_ptr<IDrawable>> drawables;
    std::set<ISmartComponentListener*> listeners;
    std::vector<ChildEntry> children;
    std::string lastChildName;
    OpenGLRenderHelper* renderHelper = nullptr;
    // Set on the message thread, read by the OpenGL pass on the render thread.
    std::atomic<bool> snapshotMode{false};
    bool snapshotRefreshPending = false;
    std::atomic<bool> ancestorInSnapshotMode{false};
    juce::Image cachedSnapshot;
    // The image goes after the graphics context drawing into it.
    std::unique_ptr<juce::Image> paintBuffer;
    std::unique_ptr<juce::Graphics> paintBufferGraphics;

    SignalString componentChanged, mouseDownSignal, textChanged;
    SignalVoid mouseDownVoid, mouseUpVoid, mouseDoubleClickVoid, isVisibleSignal, isNotVisibleSignal,
        textChangedVoid;
    SignalInt heightChanged, widthChanged, componentDraggedY;
};

} // namespace Norvak::JuceNorvakLib::DeclarativeUI

namespace Norvak::JuceNorvakLib::DeclarativeUI {

// A SmartComponent that paints its background, images, drawables and text over its
// children instead of under them.
class SmartComponentOver : public SmartComponent {
public:
    using SmartComponent::SmartComponent;
    void PaintSmartComponent(juce::Graphics&) override {}
    void PaintOverSmartComponent(juce::Graphics& g) override
    {
        SmartComponent::PaintSmartComponent(g);
        SmartComponent::PaintOverSmartComponent(g);
    }
};

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
