/*
 * Draws the editor's widgets and keeps the framework's colour identifiers in step with the named
 * colours. Construction fills in working defaults; InitFromXML then changes the named colours and
 * drawing constants, and only after its loop copies them into the identifiers and rebuilds the
 * popup menu font. The paint methods read that state back through findColour, GetConstant and
 * Named, so a changed value shows at the next repaint. Installation is tied to a small guard
 * object, which lets either this object or the framework's shut-down end it first. The text caret
 * is a separate class that stops its own timer when its field loses the focus.
 */
#include "ALookAndFeel.h"

#include "AFont.h"
#include "NorvakImageManager.h"

#include "Exception.h"
#include "MethodLog.h"
#include "NumberText.h"
#include "xml_tools.h"

namespace Norvak::JuceNorvakLib {

// The first six strings serve both as keys of the constants map and as the names a description
// must use; the four after them are element names compared in InitFromXML. They are initialised at
// run time, so no look-and-feel may be built from another source file's static initialiser, where
// they could still be empty.
const std::string ALookAndFeel::COMBO_ROUNDED_CORNER = "combo-roundedcorner";
const std::string ALookAndFeel::COMBO_TWO_TRIANGLES = "combo-two-triangles";
const std::string ALookAndFeel::COMBO_TXT_PADDING = "combo-txt-padding";
const std::string ALookAndFeel::SCROLLBAR_ROUNDED_CORNER = "scrollbar-roundedcorner";
const std::string ALookAndFeel::SCROLLBAR_THUMB_INDENT = "scrollbar-thumbindent";
const std::string ALookAndFeel::POPUPMENU_ITEM_HEIGHT = "popupmenu-item-height";
const std::string ALookAndFeel::NODE_USER_TOGGLEBUTTON = "user_togglebutton";
const std::string ALookAndFeel::NODE_COLOUR = "colour";
const std::string ALookAndFeel::NODE_CONSTANTS = "constants";
const std::string ALookAndFeel::NODE_SKIN = "skin";

namespace {

constexpr const char* kInitFromXml = "Norvak::JuceNorvakLib::ALookAndFeel::InitFromXML";

// Looks the name up at each call. Paint code that uses it directly follows a redefined colour at
// once, whereas identifiers set through setColour keep the old value until ApplyDefaultColours
// runs again.
juce::Colour Named(const std::string& name) { return juce::Colour(AColour::GetInstance()->GetColour(name)); }

// Copies by length because rapidxml can be told to parse without writing terminators, and then
// value() alone would run on into the rest of the document. A null attribute gives an empty
// string.
std::string Text(const rapidxml::xml_attribute<char>* attribute)
{
    return attribute ? std::string(attribute->value(), attribute->value_size()) : std::string();
}

// Returns the attribute after handing it, possibly null, to RequireAttribute. The line reported is
// the one in this helper, so the attribute name is what tells the callers apart.
const rapidxml::xml_attribute<char>* Require(const rapidxml::xml_node<char>* node, const char* name)
{
    const auto* attribute = node->first_attribute(name);
    xml_tools::RequireAttribute(attribute, NORVAK_SOURCE_FILE, __LINE__, name);
    return attribute;
}

} // namespace

// Sits among the framework's objects deleted at shut-down (after the desktop, so it
// goes first) and takes the look-and-feel out of the desktop if it is still there.
class ALookAndFeel::InstallGuard : public juce::DeletedAtShutdown {
public:
    // Constructing the base class is what registers the guard for deletion at shut-down, so it has
    // to be created with new and must not be held by value or by a smart pointer.
    explicit InstallGuard(ALookAndFeel& owner) : owner(&owner) {}
    // Runs either from Uninstall or from the framework's shut-down. Clearing the owner's pointer
    // first means a later Uninstall finds nothing to delete, which prevents a second delete.
    ~InstallGuard() override
    {
        if (owner) {
            owner->installGuard = nullptr;
            // Another look-and-feel may have been made the default since; it is left in place.
            if (&juce::Desktop::getInstance().getDefaultLookAndFeel() == owner)
                juce::Desktop::getInstance().setDefaultLookAndFeel(nullptr);
        }
    }
    ALookAndFeel* owner;
};

// Leaves an object that can draw without any description. The virtual call to ApplyDefaultColours
// reaches this class's version even in a derived object, as the derived part does not exist yet.
// The popup menu font stays default-constructed until InitFromXML or SetPopupMenuFont sets it.
ALookAndFeel::ALookAndFeel()
{
    setUsingNativeAlertWindows(true);
    ApplyDefaultColours();
    // This list also fixes which names a description may set: InitFromXML refuses a key that is
    // not here, so a new constant needs an entry as well as its string.
    constants = {
        {COMBO_ROUNDED_CORNER, 5.0f},
        {COMBO_TWO_TRIANGLES, 0.0f},
        {COMBO_TXT_PADDING, 2.0f},
        {SCROLLBAR_ROUNDED_CORNER, 0.0f},
        {SCROLLBAR_THUMB_INDENT, 2.0f},
        {POPUPMENU_ITEM_HEIGHT, 22.0f},
    };
}

// Uninstall comes first, so the desktop stops pointing at this object before anything it draws
// with goes away. The colour and font singletons are ended here too, which ties their lifetime to
// this object's.
ALookAndFeel::~ALookAndFeel()
{
    Uninstall();
    AColour::Kill();
    AFont::Kill();
}

void ALookAndFeel::InstallAsDefault()
{
    juce::Desktop& desktop = juce::Desktop::getInstance();
    // One guard is enough for repeated calls. The default is checked separately below, because
    // someone else may have replaced it while the guard still exists.
    if (!installGuard)
        installGuard = new InstallGuard(*this);
    if (&desktop.getDefaultLookAndFeel() != this)
        desktop.setDefaultLookAndFeel(this);
}

void ALookAndFeel::Uninstall()
{
    // No guard means either never installed or already removed at shut-down. Returning here avoids
    // calling Desktop::getInstance, which would create a new desktop object late in the shut-down.
    if (!installGuard)
        return;
    // The guard's own destructor clears the desktop's default while the desktop
    // still exists.
    delete installGuard;
    installGuard = nullptr;
}

float ALookAndFeel::GetConstant(const std::string& name) const
{
    // Uses find rather than operator[]: a lookup that added missing keys would make InitFromXML
    // accept names it should refuse.
    const auto it = constants.find(name);
    return it == constants.end() ? 0.0f : it->second;
}

// Applies the children in document order, so a later element overrides an earlier one with the
// same name. A null element skips the loop but still refreshes the colours and the menu font.
bool ALookAndFeel::InitFromXML(const rapidxml::xml_node<char>* element,
    const StringConstants& stringConstants)
{
    for (const auto* child = element ? element->first_node() : nullptr; child; child = child->next_sibling()) {
        // Comments and text between the elements are nodes too, and would otherwise end in the
        // invalid node exception.
        if (child->type() != rapidxml::node_element)
            continue;
        const std::string name(child->name(), child->name_size());
        if (name == NODE_USER_TOGGLEBUTTON) {
            // The element's presence alone is the switch; its attributes are not read. Nothing in
            // this class sets the flag back to true, so it lasts for the life of the object.
            user_togglebutton = false;
        } else if (name == NODE_COLOUR) {
            const std::string colourName = Text(Require(child, "name"));
            const Argb value = GetColourFromAttribute(Require(child, "value"), stringConstants);
            AColour::GetInstance()->SetColour(colourName, value);
        } else if (name == NODE_CONSTANTS) {
            const std::string key = Text(Require(child, "name"));
            const std::string value = Text(Require(child, "value"));
            const auto it = constants.find(key);
            // A misspelt name stops the reading here instead of being stored where no drawing code
            // would look for it.
            if (it == constants.end())
                throw CException("Attribute " + key + " not initialized on lookandfeel CTOR", kInitFromXml, __LINE__);
            // If no number can be read, the constant becomes 0 and does not keep its earlier
            // value: popupmenu-item-height would go from 22 to 0.
            double number = 0.0;
            if (!ParseLeadingNumber(value, number))
                number = 0.0;
            it->second = static_cast<float>(number);
        } else if (name == NODE_SKIN) {
            // The result is dropped on purpose; the call only checks that the name is there before
            // the node goes to ReadSkin.
            Require(child, "name");
            AColour::GetInstance()->ReadSkin(child, stringConstants);
        } else {
            throw CException("[XML] Invalid Node in LookAndFeel: " + name, kInitFromXml, __LINE__);
        }
    }
    // Must follow the loop, since setColour stores the value a name has at that moment. An
    // exception above skips both this and the font, so colours already redefined by then do not
    // reach the framework's identifiers.
    ApplyDefaultColours();
    // Also after the loop, because the font's height comes from a constant the loop may have
    // changed.
    SetPopupMenuFont(CreatePopupMenuFont());
    return true;
}

// GetFont throws when the icon font can't be found. That is logged and answered with a plain 15
// pixel font, so callers get a usable font instead of an exception in the middle of painting.
juce::Font ALookAndFeel::GetIconFont()
{
    try {
        return AFont::GetInstance()->GetFont(kIconFontName);
    } catch (const std::exception& error) {
        NORVAK_METHOD_LOG("description", CLog::eError, "Norvak::JuceNorvakLib::ALookAndFeel::GetIconFont",
            error.what());
        return juce::Font(15.0f);
    }
}

// The height is the item height constant, 22 by default. drawPopupMenuItem takes the typeface from
// this font but sets its own text size; the submenu arrow there is still measured from this
// unscaled height.
juce::Font ALookAndFeel::CreatePopupMenuFont()
{
    const float height = GetConstant(POPUPMENU_ITEM_HEIGHT);
    try {
        return AFont::GetInstance()->GetFont(kPopupMenuFontName).withHeight(height);
    } catch (const std::exception& error) {
        NORVAK_METHOD_LOG("description", CLog::eError, "Norvak::JuceNorvakLib::ALookAndFeel::CreatePopupMenuFont",
            error.what());
        return juce::Font(height);
    }
}

// Runs from the constructor and again at the end of InitFromXML. It writes every identifier
// listed, so a value set on one of them in between by other code is lost.
void ALookAndFeel::ApplyDefaultColours()
{
    using juce::Colour;
    const Colour black(0xFF000000), white(0xFFFFFFFF), lightGrey(0xFFD3D3D3), grey(0xFF808080),
        darkGrey(0xFF555555), clear(0x00000000);
    setColour(juce::PopupMenu::backgroundColourId, Named("popupmenu-bg"));
    setColour(juce::PopupMenu::headerTextColourId, Named("popupmenu-text"));
    setColour(juce::PopupMenu::textColourId, Named("popupmenu-text"));
    setColour(juce::PopupMenu::highlightedBackgroundColourId, Named("popupmenu-active-bg"));
    setColour(juce::PopupMenu::highlightedTextColourId, Named("popupmenu-active-text"));
    setColour(juce::TextButton::buttonColourId, Colour(0xFF111111));
    setColour(juce::TextButton::textColourOffId, white);
    setColour(juce::TextButton::textColourOnId, Colour(0xFF99B9E7));
    setColour(juce::ComboBox::outlineColourId, clear);
    setColour(juce::ComboBox::backgroundColourId, Named("combobox-bg"));
    setColour(juce::ComboBox::textColourId, Named("combobox-text"));
    setColour(juce::ComboBox::buttonColourId, Named("combobox-text"));
    setColour(juce::ComboBox::arrowColourId, Named("combobox-text"));
    setColour(juce::Label::textColourId, lightGrey);
    setColour(juce::TextEditor::backgroundColourId, black);
    setColour(juce::TextEditor::outlineColourId, grey);
    setColour(juce::TextEditor::focusedOutlineColourId, lightGrey);
    setColour(juce::TextEditor::shadowColourId, darkGrey);
    setColour(juce::TextEditor::highlightColourId, white);
    setColour(juce::TextEditor::highlightedTextColourId, black);
    setColour(juce::TextEditor::textColourId, white);
    setColour(juce::CaretComponent::caretColourId, white);
    setColour(juce::TooltipWindow::backgroundColourId, Colour(0xFF103D6A));
    setColour(juce::TooltipWindow::textColourId, lightGrey);
    setColour(juce::TooltipWindow::outlineColourId, Colour(0xFF9AE6FF));
    setColour(juce::ScrollBar::backgroundColourId, Colour(0xFF0A0A0A));
    setColour(juce::ScrollBar::thumbColourId, Colour(0xFF5A5A5A));
    setColour(juce::ScrollBar::trackColourId, black);
    setColour(juce::Slider::textBoxOutlineColourId, clear);
}

// Builds the glow from four translucent strokes, wide and faint first, narrow and stronger last.
// With a glowWidth of 10 they are 10, 8, 6.5 and 4 wide, and where all four overlap their opacity
// adds up to about 0.2.
void ALookAndFeel::DrawGlowPath(juce::Graphics& g, const juce::Path& path, float strokeWidth, float glowWidth,
    juce::Colour colour)
{
    static constexpr float kAlphas[] = {0.02f, 0.04f, 0.06f, 0.1f};
    static constexpr float kWidths[] = {1.0f, 0.8f, 0.65f, 0.4f};
    for (int i = 0; i < 4; ++i) {
        // withAlpha replaces the colour's own alpha, so the glow is equally strong for a
        // translucent colour; only the sharp line drawn last keeps the original alpha.
        g.setColour(colour.withAlpha(kAlphas[i]));
        g.strokePath(path, juce::PathStrokeType(glowWidth * kWidths[i], juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    g.setColour(colour);
    g.strokePath(path, juce::PathStrokeType(strokeWidth, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

// ---- scroll bars -----------------------------------------------------------------

void ALookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
    bool vertical, int thumbStart, int thumbSize, bool, bool)
{
    const float radius = GetConstant(SCROLLBAR_ROUNDED_CORNER);
    // The indent follows the bar's thickness in both orientations.
    const float thickness = static_cast<float>(vertical ? width : height);
    // The constant counts tenths of the thickness. A 12 pixel bar with the default 2 gets 12 * 2 *
    // 0.1 = 2.4 pixels on each side, leaving a thumb 7.2 wide.
    const float indent = thickness * GetConstant(SCROLLBAR_THUMB_INDENT) * 0.1f;
    juce::Rectangle<float> thumb;
    if (vertical) {
        if (thumbSize <= 0)
            return;
        thumb = {x + indent, thumbStart + indent, width - 2.0f * indent, thumbSize - 2.0f * indent};
    } else {
        thumb = {thumbStart + indent, y + indent, thumbSize - 2.0f * indent, height - 2.0f * indent};
    }
    // A thumb no longer than twice the indent has no area left and is not drawn. This also covers
    // a horizontal bar with a thumb size of 0, where the width comes out negative.
    if (thumb.isEmpty())
        return;
    g.setColour(bar.findColour(juce::ScrollBar::thumbColourId));
    g.fillRoundedRectangle(thumb, radius);
}

int ALookAndFeel::getMinimumScrollbarThumbSize(juce::ScrollBar& bar)
{
    // A vertical bar of 12 by 200 gives min(200, 24) = 24, twice its thickness; a horizontal one
    // of 200 by 12 gives min(12, 400) = 12, just its thickness.
    return std::min(bar.getHeight(), bar.getWidth() * 2);
}

// ---- buttons ---------------------------------------------------------------------

void ALookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted,
    bool)
{
    // The background colour passed in and the pressed state are both ignored, so setting
    // buttonColourId does not change this drawing; only hovering changes the gradient.
    const float w = static_cast<float>(button.getWidth()), h = static_cast<float>(button.getHeight());
    const juce::Colour top(highlighted ? 0xFF252525 : 0xFF323232);
    const juce::Colour bottom(highlighted ? 0xFF373F46 : 0xFF252525);
    g.setGradientFill(juce::ColourGradient(top, 0.0f, 1.0f, bottom, 0.0f, h - 2.0f, false));
    g.fillRoundedRectangle(1.0f, 1.0f, w - 2.0f, h - 2.0f, 2.0f);
    g.setColour(juce::Colours::black);
    g.drawRoundedRectangle(0.0f, 0.0f, w, h, 1.0f, 1.0f);
}

void ALookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool down)
{
    // The disabled grey wins over both text colours. Otherwise the "on" colour follows the down
    // argument, not the button's toggle state.
    if (!button.isEnabled())
        g.setColour(juce::Colour(0xFF808080));
    else
        g.setColour(button.findColour(down ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId));
    g.setFont(getTextButtonFont(button, button.getHeight()));
    g.drawFittedText(button.getButtonText(), 4, 4, button.getWidth() - 8, button.getHeight() - 8,
        juce::Justification::centred, 1);
}

void ALookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    // The framework's version calls drawTickBox, which is virtual and comes back to this class.
    // Both methods therefore test the same flag, so box and label stay in one style.
    if (user_togglebutton) {
        LookAndFeel_V2::drawToggleButton(g, button, highlighted, down);
        return;
    }
    // The box is square and at most 20 pixels. For a button 100 wide and 24 high, the text starts
    // at 28 and is 70 wide, which leaves 2 pixels free on the right.
    const int tick = std::min(button.getHeight(), 20);
    drawTickBox(g, button, 0.0f, 0.0f, static_cast<float>(tick), static_cast<float>(tick), button.getToggleState(),
        button.isEnabled(), highlighted, down);
    g.setColour(juce::Colours::white.withAlpha(button.isEnabled() ? 1.0f : 0.5f));
    g.setFont(juce::Font(static_cast<float>(button.getHeight()) * 0.6f));
    g.drawFittedText(button.getButtonText(), tick + 8, 0, button.getWidth() - tick - 10, button.getHeight(),
        juce::Justification::centredLeft, 1);
}

void ALookAndFeel::drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
    bool ticked, bool enabled, bool highlighted, bool down)
{
    if (user_togglebutton) {
        LookAndFeel_V2::drawTickBox(g, component, x, y, w, h, ticked, enabled, highlighted, down);
        return;
    }
    g.setColour(juce::Colour(0xFF2A2A2A));
    g.fillRoundedRectangle(x, y, w, h, 5.0f);
    if (ticked) {
        const juce::Path tick = getTickShape(1.0f);
        g.setColour(Named("vosk-blue"));
        // Fits the tick into 13 by 11 pixels near the middle of the box, keeping its proportions.
        // In a 20 pixel box at the origin that area runs from 3 to 16 across and from 5 to 16
        // down.
        g.fillPath(tick, tick.getTransformToScaleToFit(x + w / 2.0f - 7.0f, y + h / 2.0f - 5.0f, 13.0f, 11.0f, true));
    }
}

// ---- text editor, tree view, bubble --------------------------------------------

FocusCaret::FocusCaret(juce::Component* keyFocusOwner) : juce::CaretComponent(keyFocusOwner), owner(keyFocusOwner) {}

// A caret without an owner counts as focused. The false argument leaves out focus held by a child
// of the field.
bool FocusCaret::OwnerFocused() const { return owner == nullptr || owner->hasKeyboardFocus(false); }

// Stricter than OwnerFocused: a field behind a modal window may still hold the focus, but its
// caret is hidden.
bool FocusCaret::ShouldBeShown() const
{
    return OwnerFocused() && (owner == nullptr || !owner->isCurrentlyBlockedByAnotherModalComponent());
}

void FocusCaret::setCaretPosition(const juce::Rectangle<int>& characterArea)
{
    // Visibility is set before the timer is touched, so a caret that has lost its focus disappears
    // at once and does not wait for another tick.
    setVisible(ShouldBeShown());
    setBounds(characterArea.withWidth(2));
    // Shown again at once as it moves; the blink starts over.
    if (OwnerFocused())
        blink.startTimer(kBlinkMs);
    else
        blink.stopTimer();
}

void FocusCaret::Blink()
{
    // The timer also ends itself here, in case the focus went away without a call to
    // setCaretPosition. The next such call with focus starts it again.
    if (!OwnerFocused()) {
        blink.stopTimer();
        setVisible(false);
        return;
    }
    // While a modal window blocks the field this keeps the caret hidden but leaves the timer
    // running, so blinking resumes by itself once the window closes.
    setVisible(ShouldBeShown() && !isVisible());
}

juce::CaretComponent* ALookAndFeel::createCaretComponent(juce::Component* keyFocusOwner)
{
    // The caller takes ownership of the caret.
    return new FocusCaret(keyFocusOwner);
}

void ALookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (!editor.isEnabled())
        return;
    // A read-only field gets the unfocused outline even when it holds the focus. Focus in a child
    // component counts here, unlike in the caret's own test.
    const bool focused = editor.hasKeyboardFocus(true) && !editor.isReadOnly();
    g.setColour(editor.findColour(focused ? juce::TextEditor::focusedOutlineColourId
                                          : juce::TextEditor::outlineColourId));
    g.drawRect(0, 0, width, height, 1);
    g.setOpacity(1.0f);
    juce::Colour shadow = editor.findColour(juce::TextEditor::shadowColourId);
    if (focused)
        shadow = shadow.withMultipliedAlpha(0.75f);
    // The two extra pixels of height push most of the bevel's lower edge out of the field, so the
    // shadow shows mainly along the top and the sides.
    drawBevel(g, 0, 0, width, height + 2, 3, shadow, shadow);
}

void ALookAndFeel::drawTreeviewPlusMinusBox(juce::Graphics& g, const juce::Rectangle<float>& area,
    juce::Colour background, bool isOpen, bool)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    g.setColour(background);
    g.drawRoundedRectangle(juce::Rectangle<float>(x, y + (h - w) / 2.0f, w, h).toNearestInt().toFloat(), 5.0f, 1.0f);
    // The bar alone is the minus of an open node; a closed one gets the upright bar too, making a
    // plus. In a 16 by 16 area at the origin the bars start at (4, 7) and (7, 4), each 8 long and
    // 2 thick.
    g.fillRect(x + w / 2.0f - 4.0f, y + h / 2.0f - 1.0f, 8.0f, 2.0f);
    if (!isOpen)
        g.fillRect(x + w / 2.0f - 1.0f, y + h / 2.0f - 4.0f, 2.0f, 8.0f);
}

void ALookAndFeel::drawBubble(juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>& tip,
    const juce::Rectangle<float>& body)
{
    const float arrow = std::min({15.0f, body.getWidth() * 0.3f, body.getHeight() * 0.3f});
    juce::Path bubble;
    bubble.addBubble(body.reduced(2.0f), body, tip, 5.0f, arrow);
    g.setColour(juce::Colours::white);
    g.fillPath(bubble);
    g.setColour(juce::Colour(0xFFD3D3D3).darker(0.4f));
    g.strokePath(bubble, juce::PathStrokeType(1.33f));
}

// ---- alert boxes -----------------------------------------------------------------

int ALookAndFeel::getAlertBoxWindowFlags() { return juce::ComponentPeer::windowIsSemiTransparent; }

void ALookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
    juce::TextLayout& layout)
{
    // The shape below leaves the corners and the strip right of the title tab unpainted, so the
    // window must not claim to fill its bounds. This goes with the semi-transparent flag from
    // getAlertBoxWindowFlags.
    alert.setOpaque(false);
    const float w = static_cast<float>(alert.getWidth()), h = static_cast<float>(alert.getHeight());
    const juce::Font titleFont = getAlertWindowFont().withHeight(15.0f);
    const int titleWidth = static_cast<int>(std::ceil(titleFont.getStringWidthFloat(alert.getName())));
    // The raised tab is a third wider than the title, in whole pixels. A title 90 wide gives 120,
    // so the flat top runs from 10 to 130 and the edge then curves down to y = 18 at x = 150.
    const float t = static_cast<float>((4 * titleWidth) / 3);

    juce::Path shape;
    shape.startNewSubPath(10.0f, 0.0f);
    shape.lineTo(t + 10.0f, 0.0f);
    shape.cubicTo(t + 20.0f, 0.0f, t + 20.0f, 18.0f, t + 30.0f, 18.0f);
    shape.lineTo(w - 10.0f, 18.0f);
    shape.cubicTo(w - 5.0f, 18.0f, w, 23.0f, w, 28.0f);
    shape.lineTo(w, h - 10.0f);
    shape.cubicTo(w, h - 5.0f, w, h, w - 10.0f, h);
    shape.lineTo(10.0f, h);
    shape.cubicTo(5.0f, h, 0.0f, h - 5.0f, 0.0f, h - 10.0f);
    shape.lineTo(0.0f, 10.0f);
    shape.cubicTo(0.0f, 5.0f, 5.0f, 0.0f, 10.0f, 0.0f);
    shape.closeSubPath();

    // Puts the caller's fill and other graphics settings back when the method returns.
    juce::Graphics::ScopedSaveState state(g);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF1D364B), 0.0f, 0.0f, juce::Colour(0xFF182633), 0.0f, h,
        false));
    g.fillPath(shape);
    g.setColour(juce::Colours::white);
    g.strokePath(shape, juce::PathStrokeType(1.0f, juce::PathStrokeType::curved));
    layout.draw(g, textArea.toFloat());
}

// ---- popup menus -----------------------------------------------------------------

void ALookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int, int)
{
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
}

void ALookAndFeel::drawMenuBarBackground(juce::Graphics& g, int, int, bool, juce::MenuBarComponent&)
{
    g.fillAll(juce::Colour(0xFF1C1C1C));
}

void ALookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
    bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
    const juce::String& shortcut, const juce::Drawable* icon, const juce::Colour* textColour)
{
    if (isSeparator) {
        auto line = area.reduced(5, 0);
        // Leaves a single line about half-way down the row: in a row 10 high, 4 pixels are cut off
        // and the fifth is filled.
        line.removeFromTop(line.getHeight() / 2 - 1);
        g.setColour(findColour(juce::PopupMenu::headerTextColourId));
        g.fillRect(line.removeFromTop(1));
        return;
    }
    juce::Colour colour = textColour ? *textColour : findColour(juce::PopupMenu::textColourId);
    auto r = area.reduced(1);
    // The highlight colour replaces even a text colour given for this item.
    if (isHighlighted) {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect(r);
        colour = findColour(juce::PopupMenu::highlightedTextColourId);
    }
    // Set again because the highlight fill changed the current colour. setOpacity acts on the
    // current colour, so it has to follow this call; the tick, arrow and texts below then share
    // the dimming.
    g.setColour(colour);
    if (!isActive)
        g.setOpacity(0.3f);

    juce::Font font = getPopupMenuFont();
    font.setHeight(static_cast<float>(area.getHeight()) / 2.0f);
    g.setFont(font);

    // Cuts the icon column off the left of r, so the text starts after it with or without an icon.
    // A row 22 high leaves r 20 high: the column is 25 wide, and the icon area within it is 15 by
    // 10.
    const auto iconArea = r.removeFromLeft((r.getHeight() * 5) / 4).reduced(r.getHeight() / 4).toFloat();
    if (icon) {
        // The icon is const and belongs to the caller, so the recolouring is done on a copy. Only
        // its black parts take the text colour.
        const std::unique_ptr<juce::Drawable> copy = icon->createCopy();
        copy->replaceColour(juce::Colours::black, colour);
        copy->drawWithin(g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
            1.0f);
    } else if (isTicked) {
        const juce::Path tick = getTickShape(1.0f);
        g.fillPath(tick, tick.getTransformToScaleToFit(iconArea, true));
    }
    if (hasSubMenu) {
        const float arrow = 0.6f * getPopupMenuFont().getAscent();
        // Taking the arrow's space out of r keeps the text and the shortcut clear of it.
        const float x = static_cast<float>(r.removeFromRight(static_cast<int>(arrow)).getX());
        const float y = static_cast<float>(r.getCentreY());
        juce::Path triangle;
        triangle.addTriangle(x, y - arrow / 2.0f, x, y + arrow / 2.0f, x + 0.6f * arrow, y);
        g.fillPath(triangle);
    }
    r.removeFromRight(3);
    g.drawFittedText(text, r, juce::Justification::centredLeft, 1);
    if (shortcut.isNotEmpty()) {
        juce::Font small = font;
        small.setHeight(font.getHeight() * 0.75f);
        small.setHorizontalScale(0.95f);
        g.setFont(small);
        g.drawText(shortcut, r, juce::Justification::centredRight, true);
    }
}

// ---- combo boxes and sliders -----------------------------------------------------

void ALookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int buttonY, int, int buttonH,
    juce::ComboBox& box)
{
    const float p = GetConstant(COMBO_TXT_PADDING);
    g.setColour(box.findColour(juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle(p, p, width - 2.0f * p, height - 2.0f * p, GetConstant(COMBO_ROUNDED_CORNER));
    // A disabled box shows its background without arrows.
    if (!box.isEnabled())
        return;
    // The arrows sit at the left end and are scaled by the button's height alone; the button's x
    // and width are not used. With by = 0 and bh = 20 the lower one has its point at (10, 15) and
    // its base from 6 to 14 at y = 11.
    const float by = static_cast<float>(buttonY), bh = static_cast<float>(buttonH);
    juce::Path arrows;
    if (GetConstant(COMBO_TWO_TRIANGLES) != 0.0f)
        arrows.addTriangle(0.5f * bh, by + 0.25f * bh, 0.7f * bh, by + 0.45f * bh, 0.3f * bh, by + 0.45f * bh);
    arrows.addTriangle(0.5f * bh, by + 0.75f * bh, 0.7f * bh, by + 0.55f * bh, 0.3f * bh, by + 0.55f * bh);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId));
    g.fillPath(arrows);
}

juce::Font ALookAndFeel::getComboBoxFont(juce::ComboBox& box)
{
    // The cap takes effect from a height of 20, where 0.85 * 20 = 17; a box 16 high gets 13.6.
    return juce::Font(std::min(0.85f * static_cast<float>(box.getHeight()), 17.0f));
}

void ALookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // The 15 pixels on the left leave room for the arrows drawComboBox puts there, so the two
    // methods have to be changed together.
    label.setBounds(15, 1, box.getWidth() - 15, box.getHeight() - 2);
    label.setFont(getComboBoxFont(box));
}

void ALookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
    float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Only the horizontal bar style is drawn here, as a plain fill from the left edge to
    // sliderPos: x = 10 and a position of 60 fill 50 pixels.
    if (style != juce::Slider::LinearBar) {
        LookAndFeel_V3::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }
    g.setColour(slider.findColour(juce::Slider::thumbColourId));
    g.fillRect(static_cast<float>(x), static_cast<float>(y), sliderPos - static_cast<float>(x),
        static_cast<float>(height));
}

// ---- windows ---------------------------------------------------------------------

void ALookAndFeel::drawCornerResizer(juce::Graphics& g, int w, int h, bool, bool)
{
    // Three diagonal ridges, each a dark line for the even k with a light one beside it for the
    // odd k. In a 16 by 16 corner, k = 4 runs from (12, 14) to (14, 12).
    for (const int k : {4, 5, 8, 9, 12, 13}) {
        g.setColour(juce::Colour(k % 2 == 0 ? 0xFF555555 : 0xFFD3D3D3));
        g.drawLine(static_cast<float>(w - k), static_cast<float>(h - 2), static_cast<float>(w - 2),
            static_cast<float>(h - k), 1.0f);
    }
}

void ALookAndFeel::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
    int titleSpaceX, int titleSpaceW, const juce::Image* icon, bool)
{
    const bool active = window.isActiveWindow();
    g.setColour(Named("window-title-bg"));
    g.fillRect(0, 0, w, h);
    const juce::Font font = getAlertWindowFont().withHeight(15.0f);
    g.setFont(font);
    if (w > 0) {
        g.setColour(juce::Colours::black);
        g.fillRect(0, h - 1, w, 1);
    }
    int textX = titleSpaceX, textW = titleSpaceW;
    // The height test protects the division below.
    if (icon && icon->isValid() && icon->getHeight() > 0) {
        const int iconH = static_cast<int>(font.getHeight());
        const int iconW = iconH * icon->getWidth() / icon->getHeight() + 4;
        g.setOpacity(active ? 1.0f : 0.6f);
        g.drawImageWithin(*icon, titleSpaceX, (h - iconH) / 2, iconW, iconH, juce::RectanglePlacement::centred, false);
        // Moves the text past the icon but keeps its right end. With a 32 by 16 icon drawn 15
        // high, iconW is 34; a title space of 4 and 100 wide becomes 42 and 62, still ending at
        // 104.
        textX = iconW + 2 * titleSpaceX;
        textW -= iconW + titleSpaceX;
    }
    // Setting the colour also ends the reduced opacity an inactive window's icon was drawn with.
    g.setColour(Named(active ? "window-title-text" : "window-title-text-inactive"));
    g.drawText(window.getName(), textX, (h - 15) / 2, textW, 15, juce::Justification::centred, true);
}

juce::Button* ALookAndFeel::createDocumentWindowButton(int buttonType)
{
    if (buttonType != juce::DocumentWindow::closeButton)
        return LookAndFeel_V3::createDocumentWindowButton(buttonType);
    auto* button = new juce::ImageButton("Close");
    NorvakImageManager* images = NorvakImageManager::Instance();
    // setImages takes its images by reference, so an id without a picture is turned into an empty
    // image instead of a null pointer being dereferenced.
    const auto image = [images](int id) {
        const juce::Image* found = images->GetImage(id);
        return found ? *found : juce::Image();
    };
    // The order is normal, hovered, pressed, which makes 2 the resting picture, 1 the hovered and
    // 0 the pressed one. The transparent overlays leave the pictures untinted.
    button->setImages(true, true, true, image(2), 1.0f, juce::Colours::transparentBlack, image(1), 1.0f,
        juce::Colours::transparentBlack, image(0), 1.0f, juce::Colours::transparentBlack);
    return button;
}

// Overrides the base class so that its tooltip drawing does not run; a call only leaves an entry
// in the log.
void ALookAndFeel::drawTooltip(juce::Graphics&, const juce::String&, int, int)
{
    NORVAK_METHOD_LOG("gui", CLog::eError, "Norvak::JuceNorvakLib::ALookAndFeel::drawTooltip",
        "A reactiver si c'est necessaire");
}

} // namespace Norvak::JuceNorvakLib
