/*
 * Implements a button with an on and an off state, optionally decorated with an icon drawn as font
 * text. Create reads the XML attributes into plain records, then applies them;
 * UpdateAfterChildrenLoading later captures the off colours and fills in any on colour left unset.
 * After that, slots and mouse handlers go through SetToggleState, which swaps texts and colours
 * and emits the signals. The resulting colour fields, images and icon rectangle are what painting
 * and hit testing read. Icon geometry is worked out by UpdateIconLayout, which must run again
 * after a change of width, icon text or label.
 */
#include "Button.h"

#include "Exception.h"
#include "Skin/AFont.h"
#include "Skin/JuceText.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace Norvak::JuceNorvakLib {

using DeclarativeUI::XmlAttribute;
using DeclarativeUI::XmlNode;

const std::string Button::ELEMENT = "button";
const std::string Button::ELEMENT_ICON = "icon-button";
// ToggleStateChanged and ToggleStatus carry 1 or 0, while ToggleOn and ToggleOff carry nothing.
// ToggleStatus is also sent when the state did not change.
const std::string Button::SIGNAL_TOGGLE_STATE_CHANGED = "ToggleStateChanged";
const std::string Button::SIGNAL_TOGGLE_ON = "ToggleOn";
const std::string Button::SIGNAL_TOGGLE_OFF = "ToggleOff";
const std::string Button::SIGNAL_TOGGLE_STATUS = "ToggleStatus";
const std::string Button::SLOT_SWITCH_ON = "SwitchOn";
const std::string Button::SLOT_SWITCH_OFF = "SwitchOff";
const std::string Button::SLOT_INVERSE_TOGGLE_STATE = "InverseToggleState";
const std::string Button::SLOT_CHANGE_TOGGLE_STATE = "ChangeToggleState";
const std::string Button::SLOT_SET_TEXT_COLOR_INACTIVE = "SetTextColorInactive";
const std::string Button::SLOT_SET_TEXT_COLOR_ACTIVE = "SetTextColorActive";
const std::string Button::SLOT_SET_BACKGROUND_COLOR_INACTIVE = "SetBackgroundColorInactive";
// These four strings serve both as XML attribute names and as the keys for SetImage and GetImage,
// so renaming one changes the markup that is accepted.
const std::string Button::IMG_ON = "img-on";
const std::string Button::IMG_OFF = "img-off";
const std::string Button::IMG_HOVER_ON = "img-hover-on";
const std::string Button::IMG_HOVER_OFF = "img-hover-off";

namespace {

constexpr const char* kGetToggleAttribute = "Norvak::JuceNorvakLib::Button::GetToggleAttribute";
constexpr const char* kSetToggleAttributes = "Norvak::JuceNorvakLib::Button::SetToggleAttributes";
constexpr const char* kGetIconAttribute = "Norvak::JuceNorvakLib::Button::GetIconAttribute";

// Built from pointer and length, so the name need not be zero-terminated.
std::string NodeName(const XmlNode* element) { return std::string(element->name(), element->name_size()); }

// A state colour attribute: not set when absent; transparent white is refused, as
// it is the value that means "not set".
Argb ReadStateColour(const std::string& name, const XmlNode* element, const XmlNode* style,
    const DeclarativeUI::UIBuilderContext& context)
{
    if (!DeclarativeUI::FindAttribute(name, element, style))
        return kColourNone;
    const Argb colour = GetColourAttribute(name, element, style, kColourNone, context.stringConstants);
    // Accepting this value would make the attribute look absent; for the active colours,
    // UpdateAfterChildrenLoading would then replace it with the normal colour without a word.
    if (colour == kColourNone)
        throw CException("Cannot use transparentwhite colour for attribute " + name + " on component " + NodeName(element) + "as it is the default value",
            kGetToggleAttribute, __LINE__);
    return colour;
}

// Stops at the first pixel with any alpha, so the full scan is paid for blank images. An image
// with no pixels counts as transparent.
bool IsFullyTransparent(const juce::Image& image)
{
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (pixels.getPixelColour(x, y).getAlpha() != 0)
                return false;
    return true;
}

juce::Colour Colour(Argb argb) { return juce::Colour(static_cast<juce::uint32>(argb)); }

} // namespace

// The slots capture this and the signals are registered by member address, so the button has to
// stay at one address while they are in use.
Button::Button(const std::string& title, bool isToggle) : SmartComponent(title), mIsToggle(isToggle)
{
    RegisterSignal(SIGNAL_TOGGLE_STATE_CHANGED, &mToggleStateChanged);
    RegisterSignal(SIGNAL_TOGGLE_ON, &mToggleOn);
    RegisterSignal(SIGNAL_TOGGLE_OFF, &mToggleOff);
    RegisterSignal(SIGNAL_TOGGLE_STATUS, &mToggleStatus);
    RegisterSlot<void()>(SLOT_SWITCH_ON, [this] { SetToggleState(true); });
    RegisterSlot<void()>(SLOT_SWITCH_OFF, [this] { SetToggleState(false); });
    RegisterSlot<void()>(SLOT_INVERSE_TOGGLE_STATE, [this] { SetToggleState(!mToggleState); });
    // Any non-zero value switches on, so -3 and 1 have the same effect.
    RegisterSlot<void(int)>(SLOT_CHANGE_TOGGLE_STATE, [this](int value) { SetToggleState(value != 0); });
    // The third argument tells SetColourSlot whether the colour being changed belongs to the state
    // now showing. An inactive colour set while the button is on is stored and appears at the next
    // switch off.
    RegisterSlot<void(const std::string&)>(SLOT_SET_TEXT_COLOR_INACTIVE,
        [this](const std::string& text) { SetColourSlot(text, mTextColourOff, !mToggleState, false); });
    RegisterSlot<void(const std::string&)>(SLOT_SET_TEXT_COLOR_ACTIVE,
        [this](const std::string& text) { SetColourSlot(text, mTextColourOn, mToggleState, false); });
    RegisterSlot<void(const std::string&)>(SLOT_SET_BACKGROUND_COLOR_INACTIVE,
        [this](const std::string& text) { SetColourSlot(text, mBackgroundColourOff, !mToggleState, true); });
}

Button::~Button() = default;

// Follows the rules of std::stoi: leading blanks and trailing text are accepted, so " 12px" gives
// 12, while "px" throws invalid_argument and "3000000000" throws out_of_range.
int Button::ParseDecimalInt(const std::string& text)
{
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str())
        throw std::invalid_argument("invalid stoi argument");
    // Both tests are needed: where long is 64 bits wide, a value can fit long and still exceed
    // int; where it is 32 bits, overflow shows up through ERANGE.
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        throw std::out_of_range("stoi argument out of range");
    return static_cast<int>(value);
}

// Stores a colour for one toggle state and, if applyNow is set, shows it at once. Text that
// StringToColour rejects with an exception is stored as kColourNone, so a bad signal value does
// not throw out of the slot.
void Button::SetColourSlot(const std::string& text, Argb& target, bool applyNow, bool background)
{
    Argb colour = kColourNone;
    try {
        colour = StringToColour(text);
    } catch (const std::exception&) {
        colour = kColourNone;
    }
    if (background) {
        // From here on SetToggleState manages the background, so a value written directly to
        // backgroundColour lasts until its next call.
        mHasToggleBackground = true;
        target = colour;
        if (applyNow)
            backgroundColour = colour;
    } else {
        mHasToggleTextColours = true;
        target = colour;
        if (applyNow)
            SetTextColour(colour);
    }
    repaint();
}

// Returns a raw pointer that the caller must take ownership of. Until the last line the unique_ptr
// holds the button, so an exception from a missing image or a bad icon attribute does not leak it.
Button* Button::Create(const XmlNode* element, const std::string& title, DeclarativeUI::UIBuilderContext& context)
{
    const ToggleAttributes toggle = GetToggleAttribute(element, context);
    auto button = std::make_unique<Button>(title, toggle.isToggle);
    button->SetToggleAttributes(toggle);
    if (NodeName(element) == ELEMENT_ICON)
        button->SetIconAttributes(GetIconAttribute(element, context));
    return button.release();
}

// Reads the attributes from the general to the specific, later ones overriding earlier ones. The
// order matters: img-path fills all four images, img-on and img-off each replace a normal image
// and its hover twin, and the hover attributes come last so that they win.
Button::ToggleAttributes Button::GetToggleAttribute(const XmlNode* element, DeclarativeUI::UIBuilderContext& context)
{
    using namespace DeclarativeUI;
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    ToggleAttributes record;
    if (FindAttribute("img-path", element, style)) {
        const std::string prefix = GetStringAttribute("img-path", element, style, {}, context);
        // With img-path "play" the hover images are "playHoverOn.png" and "playHoverOff.png"; with
        // no-hover-img set they fall back to "playOn.png" and "playOff.png".
        const std::string hover = GetBoolAttribute("no-hover-img", element, style, false, context) ? "" : "Hover";
        record.imageOn = prefix + "On.png";
        record.imageOff = prefix + "Off.png";
        record.imageHoverOn = prefix + hover + "On.png";
        record.imageHoverOff = prefix + hover + "Off.png";
    }
    if (FindAttribute(IMG_ON, element, style))
        record.imageOn = record.imageHoverOn = GetStringAttribute(IMG_ON, element, style, {}, context);
    if (FindAttribute(IMG_OFF, element, style))
        record.imageOff = record.imageHoverOff = GetStringAttribute(IMG_OFF, element, style, {}, context);
    if (FindAttribute(IMG_HOVER_OFF, element, style))
        record.imageHoverOff = GetStringAttribute(IMG_HOVER_OFF, element, style, {}, context);
    if (FindAttribute(IMG_HOVER_ON, element, style))
        record.imageHoverOn = GetStringAttribute(IMG_HOVER_ON, element, style, {}, context);

    // A monostable button is on while held: mouseDown switches it on and mouseUp switches it off.
    if (FindAttribute("monostable", element, style)) {
        const bool monostable = GetBoolAttribute("monostable", element, style, false, context);
        record.isToggle = !monostable;
        record.triggerOnMouseDown = monostable;
    }
    record.rightClickOnly = GetBoolAttribute("right-click-only", element, style, false, context);
    // Read after monostable, whose choice serves as the default here, so an explicit
    // istrigonmousedown overrides it.
    record.triggerOnMouseDown = GetBoolAttribute("istrigonmousedown", element, style, record.triggerOnMouseDown, context);

    if (const XmlAttribute* a = FindAttribute("text-active", element, style))
        record.textOn = AttributeText(a);
    if (const XmlAttribute* a = FindAttribute("icon-text-active", element, style))
        record.iconTextOn = AttributeText(a);

    record.textColourOn = ReadStateColour("text-color-active", element, style, context);
    record.textColourHover = ReadStateColour("text-color-hover", element, style, context);
    record.backgroundColourOn = ReadStateColour("bg-active-color", element, style, context);
    record.borderColourOn = ReadStateColour("border-active-color", element, style, context);
    return record;
}

void Button::SetToggleAttributes(const ToggleAttributes& attributes)
{
    const std::pair<const std::string*, const std::string*> images[] = {{&IMG_ON, &attributes.imageOn},
        {&IMG_OFF, &attributes.imageOff}, {&IMG_HOVER_ON, &attributes.imageHoverOn},
        {&IMG_HOVER_OFF, &attributes.imageHoverOff}};
    // An empty path means no image was asked for and is skipped; a path that was given but cannot
    // be loaded is an error.
    for (const auto& [key, path] : images)
        if (!path->empty() && !SetImage(*key, *path, true))
            throw CException("Can't find image for button " + GetTitle(), kSetToggleAttributes, __LINE__);
    ResizeToImage(IMG_ON);
    clickOnMouseDown = attributes.triggerOnMouseDown;

    // The flags are raised even when no colour was declared, so SetToggleState recolours from the
    // on/off pairs from now on. UpdateAfterChildrenLoading supplies the off halves and replaces on
    // values still equal to kColourNone.
    mHasToggleTextColours = true;
    mTextColourOn = attributes.textColourOn;
    if (mToggleState)
        SetTextColour(mTextColourOn);
    mTextColourHover = attributes.textColourHover;

    mHasToggleBackground = true;
    mBackgroundColourOn = attributes.backgroundColourOn;
    if (mToggleState)
        backgroundColour = mBackgroundColourOn;
    mHasToggleBorder = true;
    mBorderColourOn = attributes.borderColourOn;

    mTextOn = attributes.textOn;
    mIconTextOn = attributes.iconTextOn;
    mRightClickOnly = attributes.rightClickOnly;
}

Button::IconAttributes Button::GetIconAttribute(const XmlNode* element, DeclarativeUI::UIBuilderContext& context)
{
    using namespace DeclarativeUI;
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    IconAttributes record;
    record.hasIcon = true;
    record.fontName = kDefaultIconFont;
    record.fontName = GetStringAttribute("icon-font", element, style, record.fontName, context);
    if (FindAttribute("icon-fontsize", element, style)) {
        record.declaredFontSize = static_cast<float>(GetDoubleAttribute("icon-fontsize", element, style, 0.0, context));
        record.fontSize = record.declaredFontSize;
    }
    if (const XmlAttribute* a = FindAttribute("icon-text", element, style))
        record.text = AttributeText(a);
    const bool margin = FindAttribute("icon-margin", element, style) != nullptr;
    const bool before = FindAttribute("icon-margin-before", element, style) != nullptr;
    const bool after = FindAttribute("icon-margin-after", element, style) != nullptr;
    // icon-margin sets both sides at once, so combining it with a one-sided margin would be
    // ambiguous and is refused.
    if (margin && (before || after))
        throw CException(NodeName(element) + ": Can't set icon-margin if icon-margin-before or icon-margin-after is set.",
            kGetIconAttribute, __LINE__);
    if (margin) {
        record.marginBefore = record.marginAfter = static_cast<float>(GetDoubleAttribute("icon-margin", element, style, -1.0, context));
        // Declared margins are in pixels; UpdateIconLayout turns them into fractions once the
        // width is known. A margin of -1 means not set.
        record.marginsAreFractions = false;
    } else {
        if (before) {
            record.marginBefore = static_cast<float>(GetDoubleAttribute("icon-margin-before", element, style, -1.0, context));
            record.marginsAreFractions = false;
        }
        if (after) {
            record.marginAfter = static_cast<float>(GetDoubleAttribute("icon-margin-after", element, style, -1.0, context));
            record.marginsAreFractions = false;
        }
    }
    record.vertical = GetBoolAttribute("vertical-icon", element, style, false, context);
    record.textBeforeIcon = GetBoolAttribute("text-before-icon", element, style, false, context);
    return record;
}

void Button::SetIconAttributes(const IconAttributes& attributes)
{
    mIconAttributes = attributes;
    // Without a declared size the icon takes the height of the button's label font.
    const float height = attributes.fontSize > 0.0f ? attributes.fontSize : font.getHeight();
    mIconAttributes.font = AFont::GetInstance()->GetFont(attributes.fontName).withHeight(height);
    UpdateIconLayout();
    // Assigned unconditionally, so these replace whatever colours the button had before. They are
    // ARGB: 0x44FFFFFF is white with alpha 0x44, a light hover tint.
    cornerFlags = ADrawable::kAll;
    hoverColour = 0x44FFFFFFu;
    setRepaintsOnMouseActivity(true);
    backgroundColour = 0xFF000000u;
    disableColour = 0x7FFFFFFFu;
}

void Button::SetIconText(const std::string& text)
{
    mIconAttributes.text = text;
    UpdateIconLayout();
}

// Computes the icon rectangle in pixels and the label area as fractions of the button's size. It
// can be called repeatedly, since the pixel-to-fraction step runs once.
void Button::UpdateIconLayout()
{
    IconAttributes& icon = mIconAttributes;
    const int W = getWidth(), H = getHeight();
    // The width is a divisor below. Returning early also leaves the margins in pixels, so they are
    // converted at the first layout that has a real width.
    if (!icon.hasIcon || W == 0)
        return;
    if (mScaleIconFontWithWidth && icon.font.getHeight() != W * icon.fontSize)
        icon.font.setHeight(W * icon.fontSize);
    // A 10 pixel margin on a button 100 wide becomes 0.1, and after a resize to 200 gives 20
    // pixels. Without the flag, each layout would divide again.
    if (!icon.marginsAreFractions) {
        if (icon.marginBefore != -1.0f)
            icon.marginBefore /= static_cast<float>(W);
        if (icon.marginAfter != -1.0f)
            icon.marginAfter /= static_cast<float>(W);
        icon.marginsAreFractions = true;
    }
    icon.x = 0;
    icon.y = 0;
    icon.height = H;
    textHeight = 1.0f;
    if (icon.text.empty()) {
        icon.width = 0;
        textX = 0.0f;
        textWidth = 1.0f;
        return;
    }
    // Rounded up so that a fractional glyph width, say 19.2, gets a full 20 pixels.
    const int G = static_cast<int>(std::ceil(icon.font.getStringWidthFloat(ToJuceString(icon.text))));
    if (text.empty()) {
        icon.width = G;
        // With no label the icon is centred unless a leading margin is set: for W = 100 and G =
        // 20, x is 40, or 10 with a margin of 0.1.
        icon.x = icon.marginBefore != -1.0f ? static_cast<int>(W * icon.marginBefore) : (W - G) / 2;
        return;
    }
    // Stacked layout: icon and label each get half the height, one starting at 10% and the other
    // at 45%, so the two areas overlap slightly. The margins are not used here.
    if (icon.vertical) {
        icon.width = G;
        icon.height = H / 2;
        icon.x = (W - G) / 2;
        textX = 0.0f;
        textWidth = 1.0f;
        textHeight = 0.5f;
        if (icon.textBeforeIcon) {
            textY = 0.1f;
            icon.y = static_cast<int>(H * 0.45);
        } else {
            textY = 0.45f;
            icon.y = static_cast<int>(H * 0.1);
        }
        return;
    }
    const int before = icon.marginBefore != -1.0f ? static_cast<int>(W * icon.marginBefore) : 8;
    const int after = icon.marginAfter != -1.0f ? static_cast<int>(W * icon.marginAfter) : 8;
    // With W = 100, G = 20 and both margins at the default 8, the icon starts at 100 - 20 - 8 = 72
    // and the label gets (100 - 20 - 8 - 8) / 100 = 0.64 of the width.
    if (icon.textBeforeIcon) {
        textX = 0.0f;
        icon.x = W - G - after;
        icon.width = G;
        textWidth = static_cast<float>(W - G - after - before) / static_cast<float>(W);
    } else {
        // The leading margin is part of the icon's width, because DrawIcon aligns the text to the
        // right edge. With the same numbers the width is 20 + min(40, 8) = 28, the label starts at
        // (28 + 8) / 100 = 0.36 and takes the remaining 0.64.
        icon.width = G + std::min((W - G) / 2, before);
        textX = static_cast<float>(icon.width + icon.x + after) / static_cast<float>(W);
        textWidth = 1.0f - textX;
    }
}

// Central state change. Texts are swapped and the change signals sent when the state differs, but
// colours are reapplied and ToggleStatus is emitted on each call, so calling it with the current
// state works as a refresh.
void Button::SetToggleState(bool state)
{
    const bool changed = state != mToggleState;
    if (changed) {
        const bool hasIcon = mIconAttributes.hasIcon;
        // With an icon-text-active value, label and icon text are swapped separately, each with
        // its own saved copy. With text-active alone, a button that has an icon swaps the icon's
        // text and leaves its label as it is.
        if (!mIconTextOn.empty()) {
            if (!mTextOn.empty()) {
                if (state) {
                    // The off text is saved at the moment of switching on, so changes made to it
                    // while off are kept. Doing this on an unchanged state would save the active
                    // text as the off text, hence the check on changed.
                    mSavedText = text;
                    SetText(mTextOn);
                } else {
                    SetText(mSavedText);
                }
            }
            if (hasIcon) {
                if (state) {
                    mSavedIconText = mIconAttributes.text;
                    mIconAttributes.text = mIconTextOn;
                } else {
                    mIconAttributes.text = mSavedIconText;
                }
            }
            UpdateIconLayout();
        } else if (!mTextOn.empty()) {
            if (!hasIcon) {
                if (state) {
                    mSavedText = text;
                    SetText(mTextOn);
                } else {
                    SetText(mSavedText);
                }
            } else {
                if (state) {
                    mSavedText = mIconAttributes.text;
                    mIconAttributes.text = mTextOn;
                } else {
                    mIconAttributes.text = mSavedText;
                }
                UpdateIconLayout();
            }
        }
    }
    if (mHasToggleTextColours) {
        Argb colour = state ? mTextColourOn : mTextColourOff;
        // The disabled colour takes precedence over both state colours while the button is
        // disabled.
        if (textDisableColour != kColourNone && IsEffectivelyDisabled())
            colour = textDisableColour;
        SetTextColour(colour);
    }
    if (mHasToggleBackground) {
        backgroundColour = state ? mBackgroundColourOn : mBackgroundColourOff;
        // The original hover colour is saved once, before the next lines overwrite it; saving it
        // again while on would record the active background instead.
        if (!mHoverColourSaved) {
            mSavedHoverColour = hoverColour;
            mHoverColourSaved = true;
        }
        hoverColour = state ? mBackgroundColourOn : mSavedHoverColour;
        setRepaintsOnMouseActivity((hoverColour >> 24) != 0);
    }
    if (mHasToggleBorder)
        borderColour = state ? mBorderColourOn : mBorderColourOff;
    if (changed) {
        // Stored before the signals go out, so a handler that queries the button sees the new
        // state.
        mToggleState = state;
        mToggleStateChanged(state ? 1 : 0);
        if (state)
            mToggleOn();
        else
            mToggleOff();
        ForEachListener([this](DeclarativeUI::ISmartComponentListener* l) { l->onSmartComponentStateChanged(this); });
        repaint();
    }
    // Sends the member rather than the argument, so if a handler above toggled the button again,
    // the value reported is the state it ended in.
    mToggleStatus(mToggleState ? 1 : 0);
}

juce::Image* Button::GetCurrentImage(bool state)
{
    const bool hovered = IsHovered();
    if (state)
        return GetImage(hovered ? IMG_HOVER_ON : IMG_ON);
    return GetImage(hovered ? IMG_HOVER_OFF : IMG_OFF);
}

// An active button keeps its active text colour under the mouse, and a disabled one does not take
// the hover colour.
void Button::mouseEnter(const juce::MouseEvent& event)
{
    if (mTextColourHover != kColourNone) {
        if (mHasToggleTextColours && mToggleState)
            SetTextColour(mTextColourOn);
        else if (isEnabled())
            SetTextColour(mTextColourHover);
        repaint();
    }
    juce::Image* hoverOff = GetImage(IMG_HOVER_OFF);
    // Compares image pointers: a repaint for the image is needed when hovering selects a different
    // image object.
    if (hoverOff && hoverOff != GetImage(IMG_OFF))
        repaint();
    SmartComponent::mouseEnter(event);
}

void Button::mouseExit(const juce::MouseEvent& event)
{
    if (mTextColourHover != kColourNone) {
        SetTextColour(mHasToggleTextColours && mToggleState ? mTextColourOn : mTextColourOff);
        repaint();
    } else {
        juce::Image* hoverOff = GetImage(IMG_HOVER_OFF);
        if ((hoverColour >> 24) != 0 || (hoverOff && hoverOff != GetImage(IMG_OFF)))
            repaint();
    }
    SmartComponent::mouseExit(event);
}

void Button::mouseDown(const juce::MouseEvent& event)
{
    // Returning before the base class call means a disabled button swallows the press altogether.
    if (IsEffectivelyDisabled())
        return;
    if (clickOnMouseDown && (!mRightClickOnly || event.mods.isRightButtonDown()))
        SetToggleState(!mToggleState);
    SmartComponent::mouseDown(event);
}

void Button::mouseUp(const juce::MouseEvent& event)
{
    if (IsEffectivelyDisabled())
        return;
    // Comes before the hover test so that a monostable button is released even when the mouse is
    // let go outside it.
    if (!mIsToggle)
        SetToggleState(false);
    if (!IsHovered())
        return;
    // Skipped for buttons that act on the press, since toggling here as well would undo the change
    // made in mouseDown.
    if (!clickOnMouseDown && mIsToggle && (!mRightClickOnly || event.mods.isRightButtonDown()))
        SetToggleState(!mToggleState);
    SmartComponent::mouseUp(event);
}

// Lets clicks through the transparent parts of the image for the current state. The normal images
// are used rather than the hover ones, so the clickable shape does not depend on hovering.
bool Button::hitTest(int x, int y)
{
    if (!Component::hitTest(x, y))
        return false;
    if (alphaHitTestOff)
        return true;
    juce::Image* image = GetImage(mToggleState ? IMG_ON : IMG_OFF);
    // With no usable image there is no shape to test, so the button is hit wherever its background
    // has any alpha.
    if (!image || !image->isValid() || getWidth() <= 0 || getHeight() <= 0)
        return (backgroundColour >> 24) != 0;
    // Maps the point to image pixels: for an image 200 wide on a button 100 wide, x = 50 reads
    // column 100.
    const int px = static_cast<int>(static_cast<double>(image->getWidth()) / getWidth() * x);
    const int py = static_cast<int>(static_cast<double>(image->getHeight()) / getHeight() * y);
    return image->getPixelAt(px, py).getFloatAlpha() >= alphaHitThreshold;
}

void Button::enablementChanged()
{
    repaint();
    // With an image, the disabled look is produced by PaintImageLayer at paint time, so no colours
    // are changed here.
    if (GetCurrentImage(mToggleState))
        return;
    foregroundColour = isEnabled() ? mEnabledForegroundColour : disableColour;
    if (textDisableColour != kColourNone)
        SetTextColour(isEnabled() ? (mToggleState ? mTextColourOn : mTextColourOff) : textDisableColour);
    repaint();
}

// Takes the colours present at the end of building as the off colours, and uses them for on
// colours that were not declared, so that toggling leaves those unchanged.
void Button::UpdateAfterChildrenLoading()
{
    mTextColourOff = textColour;
    if (mTextColourOn == kColourNone)
        mTextColourOn = textColour;
    mBackgroundColourOff = backgroundColour;
    if (mBackgroundColourOn == kColourNone)
        mBackgroundColourOn = backgroundColour;
    mBorderColourOff = borderColour;
    if (mBorderColourOn == kColourNone)
        mBorderColourOn = borderColour;
    mEnabledForegroundColour = foregroundColour;
    // A button switched on while it was built, before its "text" was read, shows its
    // "text-active" now; the text read is the one it shows when off.
    if (mToggleState && !mTextOn.empty() && !mIconAttributes.hasIcon && mIconTextOn.empty() && text != mTextOn) {
        mSavedText = text;
        SetText(mTextOn);
    }
    if (mIconAttributes.hasIcon) {
        const float size = mIconAttributes.fontSize > 0.0f ? mIconAttributes.fontSize : font.getHeight();
        // Turns the icon font size into a fraction of the width: 20 on a button 100 wide becomes
        // 0.2, which gives 40 at width 200 when the font scales. This must happen once, as a
        // second call would divide the fraction again.
        if (getWidth() > 0)
            mIconAttributes.fontSize = size / static_cast<float>(getWidth());
        UpdateIconLayout();
    }
}

// Announces the starting state without a change, so that receivers of ToggleStatus begin in step
// with the button.
void Button::InitAfterAllGUILoaded(DeclarativeUI::SmartComponent*) { mToggleStatus(mToggleState ? 1 : 0); }

// The icon rectangle is held in pixels, so it has to be recomputed for the new size.
void Button::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    UpdateIconLayout();
}

// Draws back to front: the image, then the base class content, then the icon, so an opaque image
// cannot cover the text.
void Button::PaintImageLayer(juce::Graphics& g, juce::Image* image)
{
    if (image && image->isValid()) {
        const juce::Rectangle<float> bounds = getLocalBounds().toFloat();
        g.drawImage(*image, bounds);
        if (isEnabled() && IsHovered() && !isMouseButtonDown()) {
            if ((hoverColour >> 24) != 0) {
                g.setColour(Colour(hoverColour));
                // The tint uses the image's alpha as a mask, so a fully transparent image would
                // show no hover effect at all; the whole rectangle is filled instead.
                if (IsFullyTransparent(*image))
                    g.fillRect(bounds);
                else
                    g.drawImage(*image, bounds, juce::RectanglePlacement::stretchToFit, true);
            }
        } else if (!isEnabled()) {
            g.setColour(Colour(disableColour));
            g.drawImage(*image, bounds);
            // The last argument fills the image's shape with the current colour, laying the
            // disable colour over the picture without touching its transparent parts.
            g.drawImage(*image, bounds, juce::RectanglePlacement::stretchToFit, true);
        } else {
            g.drawImage(*image, bounds);
        }
    }
    SmartComponent::PaintSmartComponent(g);
    DrawIcon(g);
}

void Button::PaintSmartComponent(juce::Graphics& g) { PaintImageLayer(g, GetCurrentImage(mToggleState)); }

void Button::DrawIcon(juce::Graphics& g)
{
    const IconAttributes& icon = mIconAttributes;
    if (!icon.hasIcon || icon.text.empty())
        return;
    juce::Graphics::ScopedSaveState state(g);
    // The hover colour is chosen here at paint time, and goes away while a mouse button is held or
    // the button is on.
    const bool hoverColourShown = mTextColourHover != kColourNone && IsHovered() && !isMouseButtonDown() && isEnabled() && !(mHasToggleTextColours && mToggleState);
    g.setColour(Colour(hoverColourShown ? mTextColourHover : textColour));
    g.setFont(icon.font);
    // Right alignment matches the icon width from UpdateIconLayout, which may include the leading
    // margin. The final false turns off ellipses, so a tight fit does not replace the glyph with
    // dots.
    g.drawText(ToJuceString(icon.text),
        juce::Rectangle<int>(icon.x, icon.y, icon.width, icon.height).toFloat(), juce::Justification::centredRight,
        false);
}

} // namespace Norvak::JuceNorvakLib
