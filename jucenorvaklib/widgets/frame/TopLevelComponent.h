// The editor's overlays. ATopLevelComponent is declared inside a parent widget and
// hidden until opened; open, it sits centred over its parent above a panel that
// covers the whole parent (transparent, or darkening it) and swallows clicks. A
// click on the panel or the Escape key may close it. AWindow adds a title bar with
// a centred title, a separator line and a close button.
//
// XML: "toplevel" ("close-on-click", "close-on-escape", "darkening-parent",
// "resize-on-new-res-only", all "0"/"1", default 0) and "window" (the same plus the
// required "window-title", "title-height" (expression, default 26) and
// "show-close-button" (default 1)). Message thread only.
//
// Both the overlay and its panel reach an OpenGL view as cached textures (see
// OpenGLRenderedSmartComponent); without one they paint as usual.
#pragma once

#include "widgets/buttons/Button.h"

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/OpenGLRenderedSmartComponent.h"

#include <string>

namespace Norvak::JuceNorvakLib {

class ATopLevelComponent : public DeclarativeUI::OpenGLRenderedSmartComponent,
                           public DeclarativeUI::ISmartComponentListener {
public:
    static const std::string ELEMENT, ATTR_CLOSE_ON_CLICK, ATTR_CLOSE_ON_ESCAPE, ATTR_DARKENING_PARENT,
        ATTR_RESIZE_ON_NEW_RES_ONLY;
    static constexpr const char* kPanelSuffix = "_TransparentPanel";

    ATopLevelComponent(const std::string& name, bool closeOnClick, bool closeOnEscape, bool darkeningParent,
        bool resizeOnNewResOnly);
    ~ATopLevelComponent() override;

    static ATopLevelComponent* Create(const rapidxml::xml_node<char>* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    bool keyPressed(const juce::KeyPress& key) override;
    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void OpenComponent(const std::string& text) override;
    void CloseComponent(const std::string& text) override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;

    DeclarativeUI::OpenGLRenderedSmartComponent& GetPanel() { return panel; }
    DeclarativeUI::SmartComponent* GetParentSmartComponent() const { return parent; }
    bool IsOpen() const { return isVisible(); }

protected:
    // Places the panel in the parent; throws when the parent is not a SmartComponent.
    void AttachToParent();

    DeclarativeUI::OpenGLRenderedSmartComponent panel;
    DeclarativeUI::SmartComponent* parent = nullptr;
    bool closeOnClick;
    bool closeOnEscape;
    bool resizeOnNewResOnly;
    float aspectRatio = 0.0f;
};

class AWindow : public ATopLevelComponent {
public:
    static const std::string ELEMENT, ATTR_WINDOW_TITLE, ATTR_TITLE_HEIGHT, ATTR_SHOW_CLOSE_BUTTON;
    static constexpr int kDefaultTitleHeight = 26;

    AWindow(const std::string& name, const std::string& windowTitle, int titleHeight, bool showCloseButton,
        bool closeOnClick, bool closeOnEscape, bool darkeningParent, bool resizeOnNewResOnly);
    ~AWindow() override;

    static AWindow* Create(const rapidxml::xml_node<char>* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    void PaintSmartComponent(juce::Graphics& g) override;
    void UpdateAfterChildrenLoading() override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;

    Button* GetCloseButton() const { return closeButton; }
    const std::string& GetWindowTitle() const { return windowTitle; }

private:
    std::string windowTitle;
    int titleHeight;
    float titleRatio = 0.0f;
    bool showCloseButton;
    // A child of the window, owned through its child list.
    Button* closeButton = nullptr;
};

} // namespace Norvak::JuceNorvakLib
