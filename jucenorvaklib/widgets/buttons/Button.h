// The editor's push and toggle button. It keeps an on/off state, paints one of four
// state images ("img-on", "img-off", "img-hover-on", "img-hover-off"), a text and
// optionally an icon glyph, switches text, colours and glyph with its state, and
// tells every state change through its signals and its listeners.
//
// XML: "button" and "icon-button" (the latter also reads the icon attributes).
// Signals: "ToggleStateChanged" (int), "ToggleOn", "ToggleOff", "ToggleStatus" (int,
// after every SetToggleState). Slots: "SwitchOn", "SwitchOff", "InverseToggleState",
// "ChangeToggleState" (int), "SetTextColorInactive", "SetTextColorActive",
// "SetBackgroundColorInactive" (colour texts). Message thread only.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/Signals.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "widgets/ActionTargets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class Button : public DeclarativeUI::SmartComponent, public IGroupVoiceButton {
public:
    static const std::string ELEMENT, ELEMENT_ICON;
    static const std::string SIGNAL_TOGGLE_STATE_CHANGED, SIGNAL_TOGGLE_ON, SIGNAL_TOGGLE_OFF, SIGNAL_TOGGLE_STATUS;
    static const std::string SLOT_SWITCH_ON, SLOT_SWITCH_OFF, SLOT_INVERSE_TOGGLE_STATE, SLOT_CHANGE_TOGGLE_STATE,
        SLOT_SET_TEXT_COLOR_INACTIVE, SLOT_SET_TEXT_COLOR_ACTIVE, SLOT_SET_BACKGROUND_COLOR_INACTIVE;
    static const std::string IMG_ON, IMG_OFF, IMG_HOVER_ON, IMG_HOVER_OFF;
    static constexpr const char* kDefaultIconFont = "fontawesome-webfont.ttf";

    struct ToggleAttributes {
        std::string imageOn, imageHoverOn, imageOff, imageHoverOff;
        bool isToggle = true;
        bool triggerOnMouseDown = false;
        bool rightClickOnly = false;
        Argb textColourOn = kColourNone;
        Argb textColourHover = kColourNone;
        Argb backgroundColourOn = kColourNone;
        Argb borderColourOn = kColourNone;
        std::string textOn;
        std::string iconTextOn;
    };

    struct IconAttributes {
        bool hasIcon = false;
        std::string text;
        std::string fontName;
        juce::Font font;
        float declaredFontSize = 0.0f;
        float fontSize = 0.0f;
        int x = 0, y = 0, width = 0, height = 0;
        float marginBefore = -1.0f, marginAfter = -1.0f;
        bool vertical = false;
        bool textBeforeIcon = false;
        bool marginsAreFractions = true;
    };

    Button(const std::string& title, bool isToggle);
    ~Button() override;

    // The creator of "button" and "icon-button".
    static Button* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    static ToggleAttributes GetToggleAttribute(const DeclarativeUI::XmlNode* element,
        DeclarativeUI::UIBuilderContext& context);
    void SetToggleAttributes(const ToggleAttributes& attributes);
    static IconAttributes GetIconAttribute(const DeclarativeUI::XmlNode* element,
        DeclarativeUI::UIBuilderContext& context);
    void SetIconAttributes(const IconAttributes& attributes);
    void UpdateIconLayout();
    void SetIconText(const std::string& text);
    const IconAttributes& GetIconAttributes() const { return mIconAttributes; }

    // A decimal integer by std::stoi's rules: leading blanks, a sign and digits; no
    // digits throw std::invalid_argument, an overflow std::out_of_range.
    static int ParseDecimalInt(const std::string& text);

    // The single entry of every state change.
    void SetToggleState(bool state) override;
    bool GetToggleState() const { return mToggleState; }
    bool IsToggle() const { return mIsToggle; }
    // The image of the state, hover included; null when that key has none.
    juce::Image* GetCurrentImage(bool state);

    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    bool hitTest(int x, int y) override;
    void enablementChanged() override;
    void UpdateAfterChildrenLoading() override;
    void InitAfterAllGUILoaded(DeclarativeUI::SmartComponent* root) override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void ResizeChildren() override;

    bool mScaleIconFontWithWidth = true;

protected:
    // The state image with its hover or disabled tint, then the drawable layer and
    // the icon.
    void PaintImageLayer(juce::Graphics& g, juce::Image* image);
    void DrawIcon(juce::Graphics& g);
    bool IsEffectivelyDisabled() const { return !isEnabled(); }

    bool mIsToggle;
    bool mToggleState = false;
    bool mRightClickOnly = false;
    bool mHasToggleTextColours = false;
    Argb mTextColourOff = kColourNone;
    Argb mTextColourOn = kColourNone;
    Argb mTextColourHover = kColourNone;
    bool mHasToggleBackground = false;
    bool mHasToggleBorder = false;
    Argb mBackgroundColourOff = kColourNone;
    Argb mBackgroundColourOn = kColourNone;
    Argb mBorderColourOff = kColourNone;
    Argb mBorderColourOn = kColourNone;
    Argb mSavedHoverColour = kColourNone;
    bool mHoverColourSaved = false;
    Argb mEnabledForegroundColour = kColourNone;
    std::string mTextOn;
    std::string mSavedText;
    std::string mIconTextOn;
    std::string mSavedIconText;
    IconAttributes mIconAttributes;

private:
    void SetColourSlot(const std::string& text, Argb& target, bool applyNow, bool background);

    DeclarativeUI::SignalInt mToggleStateChanged;
    DeclarativeUI::SignalVoid mToggleOn;
    DeclarativeUI::SignalVoid mToggleOff;
    DeclarativeUI::SignalInt mToggleStatus;
};

} // namespace Norvak::JuceNorvakLib
