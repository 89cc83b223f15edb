// The editor's look-and-feel: one process-wide object over the framework's V3 look
// that every component of the editor draws with. The GUI description's
// "lookandfeel" section sets a few drawing constants, redefines named colours, adds
// skin colour tables and may switch on the own toggle drawing; the framework's
// colour identifiers are then written from the named colours.
//
// Installed as the framework's default with InstallAsDefault; it takes itself out
// of the desktop again before it goes (or when the framework shuts down first).
// Message thread only.
#pragma once

#include "AColour.h"
#include "Singleton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <string>

namespace Norvak::JuceNorvakLib {

// A text field's caret that blinks only while its field has the keyboard focus.
// The framework's own caret keeps a timer running in every editable field, focused
// or not, which wakes an idle editor a few times a second per field.
class FocusCaret : public juce::CaretComponent {
public:
    static constexpr int kBlinkMs = 380;

    explicit FocusCaret(juce::Component* keyFocusOwner);
    // Called by the field whenever its caret moves or its focus changes.
    void setCaretPosition(const juce::Rectangle<int>& characterArea) override;
    bool IsBlinking() const { return blink.isTimerRunning(); }

private:
    bool OwnerFocused() const;
    bool ShouldBeShown() const;
    void Blink();

    struct BlinkTimer : ::juce::Timer {
        explicit BlinkTimer(FocusCaret& caret) : caret(caret) {}
        void timerCallback() override { caret.Blink(); }
        FocusCaret& caret;
    };
    juce::Component* owner;
    BlinkTimer blink{*this};
};

class ALookAndFeel : public juce::LookAndFeel_V3, public CSingleton<ALookAndFeel> {
public:
    // The six drawing constants and their words in the description.
    static const std::string COMBO_ROUNDED_CORNER, COMBO_TWO_TRIANGLES, COMBO_TXT_PADDING, SCROLLBAR_ROUNDED_CORNER,
        SCROLLBAR_THUMB_INDENT, POPUPMENU_ITEM_HEIGHT;
    static const std::string NODE_USER_TOGGLEBUTTON, NODE_COLOUR, NODE_CONSTANTS, NODE_SKIN;
    static constexpr const char* kIconFontName = "fontawesome-webfont.ttf";
    // The product ships DejaVu as its text face.
    static constexpr const char* kPopupMenuFontName = "DejaVuSans.ttf";

    ALookAndFeel();
    ~ALookAndFeel() override;

    // Makes this the framework's default look-and-feel (creates the desktop object
    // when needed). Safe to call again.
    void InstallAsDefault();
    bool IsInstalled() const { return installGuard != nullptr; }

    // Reads the children of a "lookandfeel" element (throws CException on a bad
    // one; children read before it keep their effect). Always true.
    virtual bool InitFromXML(const rapidxml::xml_node<char>* element, const StringConstants& stringConstants);
    virtual juce::Font GetIconFont();
    virtual juce::Font CreatePopupMenuFont();
    virtual void SetPopupMenuFont(const juce::Font& font) { popupMenuFont = font; }
    virtual void DrawGlowPath(juce::Graphics& g, const juce::Path& path, float strokeWidth, float glowWidth,
        juce::Colour colour);
    virtual void ApplyDefaultColours();

    // A drawing constant; 0 for a name that is not one of the six.
    float GetConstant(const std::string& name) const;
    bool UsesFrameworkToggles() const { return user_togglebutton; }

    // Scroll bars.
    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool vertical,
        int thumbStart, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    int getMinimumScrollbarThumbSize(juce::ScrollBar&) override;
    int getDefaultScrollbarWidth() override { return 12; }

    // Buttons and toggles.
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& background, bool highlighted,
        bool down) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked, bool enabled,
        bool highlighted, bool down) override;

    void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    juce::CaretComponent* createCaretComponent(juce::Component* keyFocusOwner) override;
    void drawTreeviewPlusMinusBox(juce::Graphics&, const juce::Rectangle<float>& area, juce::Colour background,
        bool isOpen, bool isMouseOver) override;
    void drawBubble(juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
        const juce::Rectangle<float>& body) override;

    // Alert windows built as components.
    int getAlertBoxWindowFlags() override;
    int getAlertWindowButtonHeight() override { return 20; }
    void drawAlertBox(juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
        juce::TextLayout&) override;

    // Popup menus and menu bars.
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override { return popupMenuFont; }
    void drawMenuBarBackground(juce::Graphics&, int width, int height, bool, juce::MenuBarComponent&) override;
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
        bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcut,
        const juce::Drawable* icon, const juce::Colour* textColour) override;

    // Combo boxes and sliders.
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
        int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;
    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
        float maxSliderPos, const juce::Slider::SliderStyle, juce::Slider&) override;

    // Windows.
    void drawCornerResizer(juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;
    void drawDocumentWindowTitleBar(juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX,
        int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton(int buttonType) override;

    // The editor draws its own tooltips; the framework's tooltip window shows nothing.
    void drawTooltip(juce::Graphics&, const juce::String& text, int width, int height) override;

private:
    class InstallGuard;
    friend class InstallGuard;
    void Uninstall();

    bool user_togglebutton = true;
    std::map<std::string, float> constants;
    juce::Font popupMenuFont;
    // Lives among the framework's shut-down objects while installed.
    InstallGuard* installGuard = nullptr;
};

} // namespace Norvak::JuceNorvakLib
