/*
 * Lets a button's text be edited in place, through a text box that covers the button and is hidden
 * outside editing. The visibility of that box is the editing state: StartEditing shows it,
 * StopEditing hides and empties it, and the editor callbacks choose whether the typed text is
 * copied to the button first. The box has its own colours and font, copied from the button by
 * ApplyLookToTextBox. The button can also start a drag, and can own delete and edit sub-buttons
 * that show while the mouse is over the group.
 */
#include "PresetBrowser/gui/EditableButton.h"

#include "Skin/IconGlyphs.h"
#include "Skin/JuceText.h"
#include "widgets/text/TextBox.h"

#include <cmath>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string EditableButton::ELEMENT = "editablebutton";

namespace {

// The inline box: its editing border colour and look come from the button.
class InlineTextBox : public TextBox {
public:
    InlineTextBox(const std::string& name) : TextBox(name, TextBoxAttributes{}) {}
    void SetEditingBorderColour(Argb colour) { mFocusedBorderColour = colour; }
    Argb GetEditingBorderColour() const { return mFocusedBorderColour; }
    void SetBackground(Argb colour)
    {
        mBackgroundColour = colour;
        backgroundColour = colour;
    }
};

// Valid only because the constructor creates textBox as an InlineTextBox; with any other TextBox
// type this cast would be undefined behaviour.
InlineTextBox& Inline(TextBox& box)
{
    return static_cast<InlineTextBox&>(box);
}

} // namespace

EditableButton* EditableButton::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const ToggleAttributes toggle = GetToggleAttribute(element, context);
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    const bool editable = GetBoolAttribute("editable", element, style, false, context);
    auto button = std::make_unique<EditableButton>(title, editable);
    button->textBox->SetEditable(editable);
    if (!editable && button->textBox->isVisible())
        button->StopEditing();
    button->SetToggleAttributes(toggle);
    // Runs after the toggle attributes because it reads the toggle colours, and before
    // borderColour is cleared because it copies that colour into the box.
    button->ApplyLookToTextBox();
    button->borderColour = kColourNone;
    button->textBox->SetInputRestrictions(kMaxTextLength, TextBox::kLimitedCharacters);
    if (FindAttribute("respect-text-display", element, style) != nullptr)
        button->respectTextDisplay = GetBoolAttribute("respect-text-display", element, style, false, context);
    return button.release();
}

EditableButton::EditableButton(const std::string& title, bool editOnClick_)
    : Button(title, true), MouseEnterGroup(static_cast<juce::Component&>(*this)), editOnClick(editOnClick_),
      textBox(std::make_unique<InlineTextBox>(title + "_textEditor"))
{
    textBox->setEnabled(false);
    textBox->setVisible(false);
    addChildComponent(textBox.get());
    // The button listens to the inner editor directly, so its handlers pass return, escape and
    // focus loss on to the text box themselves.
    textBox->editor.addListener(this);
}

EditableButton::~EditableButton()
{
    // Done while the box still exists, so that the editor cannot call back into a half-destroyed
    // button.
    textBox->editor.removeListener(this);
    deleteButton.reset();
    editButton.reset();
}

bool EditableButton::IsEditing() const
{
    return textBox->isVisible();
}

void EditableButton::ApplyLookToTextBox()
{
    textBox->editor.setColour(juce::TextEditor::highlightColourId,
        juce::Colour(mHasToggleBackground ? mBackgroundColourOn : backgroundColour));
    textBox->editor.setColour(juce::TextEditor::highlightedTextColourId,
        juce::Colour(mHasToggleBackground ? mBackgroundColourOff : backgroundColour));
    Inline(*textBox).SetEditingBorderColour(borderColour);
    // With a toggle background the box takes the off colour instead of backgroundColour, which the
    // group mouse handlers change; a look applied during hover thus does not pick up the hover
    // colour.
    Inline(*textBox).SetBackground(mHasToggleBackground ? mBackgroundColourOff : backgroundColour);
    textBox->SetFont(GetFont());
    textBox->SetTextColour(textColour);
    ResizeChildren();
}

void EditableButton::UpdateAfterChildrenLoading()
{
    Button::UpdateAfterChildrenLoading();
    ApplyLookToTextBox();
}

void EditableButton::StartEditing()
{
    // textDisplay is off during editing and StopEditing turns it on again. With respectTextDisplay
    // set, neither method changes the flag.
    if (!respectTextDisplay)
        textDisplay = false;
    textBox->setEnabled(true);
    textBox->setVisible(true);
    textBox->setBounds(0, 0, getWidth(), getHeight());
    textBox->ShowFocus(true);
    // Without an editing border colour the caret falls back to the text colour.
    const Argb caret = Inline(*textBox).GetEditingBorderColour();
    textBox->editor.setColour(juce::CaretComponent::caretColourId,
        juce::Colour(caret != kColourNone ? caret : textBox->textColour));
    textBox->repaint();
    // JUCE expects a component to be showing when it grabs the focus; otherwise the box opens
    // without it.
    if (textBox->editor.isShowing())
        textBox->editor.grabKeyboardFocus();
    repaint();
}

void EditableButton::StopEditing()
{
    // With respectTextDisplay set and textDisplay off, the button's text is dropped here, even one
    // that the return key has just set.
    if (!respectTextDisplay)
        textDisplay = true;
    else if (!textDisplay)
        text.clear();
    textBox->setEnabled(false);
    textBox->setVisible(false);
    textBox->SetText({});
    textBox->ShowFocus(false);
    textBox->repaint();
    if (textBox->editor.hasKeyboardFocus(true))
        textBox->editor.giveAwayKeyboardFocus();
    ResizeChildren();
    repaint();
}

void EditableButton::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    textBox->textEditorReturnKeyPressed(editor);
    // The text must be read before StopEditing, which empties the box.
    SmartComponent::SetText(textBox->GetText());
    StopEditing();
    SetToggleState(false);
}

void EditableButton::textEditorEscapeKeyPressed(juce::TextEditor& editor)
{
    if (!textBox->isVisible())
        return;
    textBox->textEditorEscapeKeyPressed(editor);
    StopEditing();
    SetToggleState(false);
}

void EditableButton::textEditorFocusLost(juce::TextEditor& editor)
{
    // StopEditing gives the focus away, so a focus loss can also follow return or escape. The box
    // is hidden by then, and this test keeps editing from being ended twice.
    if (!textBox->isVisible())
        return;
    textBox->textEditorFocusLost(editor);
    StopEditing();
    SetToggleState(false);
}

void EditableButton::mouseDrag(const juce::MouseEvent& event)
{
    Button::mouseDrag(event);
    const int distance = juce::roundToInt(event.getPosition().getDistanceFrom(event.getMouseDownPosition()));
    if (distance == 0 || !dragEnabled || dragStarted)
        return;
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    if (container == nullptr)
        return;
    // Set only once a container is found, so that later moves of the same drag do not start
    // another one; without a container the release still counts as a click.
    dragStarted = true;
    container->startDragging(ToJuceString(dragDescription), this, juce::ScaledImage(), false);
}

void EditableButton::mouseUp(const juce::MouseEvent& event)
{
    // The release that ends a drag is not a click, so it reaches neither Button::mouseUp nor
    // StartEditing.
    if (dragEnabled && dragStarted) {
        dragStarted = false;
        return;
    }
    dragStarted = false;
    Button::mouseUp(event);
    if (editOnClick)
        StartEditing();
}

std::unique_ptr<Button> EditableButton::MakeSubButton(const std::string& suffix, const std::string& glyph)
{
    auto button = std::make_unique<Button>(GetTitle() + suffix, false);
    IconAttributes icon = GetIconAttributes();
    icon.hasIcon = true;
    icon.text = glyph;
    if (icon.fontName.empty())
        icon.fontName = kProductFontName; // the browser's glyphs are in the product's icon font
    button->SetIconAttributes(icon);
    button->backgroundColour = kColourNone;
    button->hoverColour = kColourNone;
    // One colour, the hover colour if there is one, serves as normal, on and hover colour, so the
    // glyph looks the same in these states.
    const Argb colour = mTextColourHover != kColourNone ? mTextColourHover : textColour;
    ToggleAttributes toggle;
    toggle.isToggle = false;
    toggle.textColourOn = colour;
    toggle.textColourHover = colour;
    button->SetToggleAttributes(toggle);
    button->SetTextColour(colour);
    button->setVisible(false);
    // The parent does not own the child in JUCE; the returned unique_ptr does, so the caller must
    // keep it. The button stays hidden until ShowSubButtons.
    addChildComponent(button.get());
    button->repaint();
    return button;
}

void EditableButton::CreateDeleteButton()
{
    // A second call keeps the existing button and only repeats the layout.
    if (!deleteButton)
        deleteButton = MakeSubButton(" delete", ICON_CLOSE);
    ResizeChildren();
}

void EditableButton::CreateEditButton()
{
    if (!editButton)
        editButton = MakeSubButton(" edit", ICON_EDIT);
    ResizeChildren();
}

void EditableButton::ShowSubButtons(bool shown)
{
    for (Button* button : {deleteButton.get(), editButton.get()})
        if (button != nullptr)
            button->setVisible(shown);
}

void EditableButton::OnGroupMouseEnter(const juce::MouseEvent&)
{
    // Without sub-buttons the group handlers leave the background alone.
    if (!deleteButton && !editButton)
        return;
    backgroundColour = GetToggleState() ? mBackgroundColourOn : hoverColour;
    ShowSubButtons(true);
    repaint();
}

void EditableButton::OnGroupMouseExit(const juce::MouseEvent&)
{
    if (!deleteButton && !editButton)
        return;
    backgroundColour = GetToggleState() ? mBackgroundColourOn : mBackgroundColourOff;
    ShowSubButtons(false);
    repaint();
}

void EditableButton::ResizeChildren()
{
    // textX is a fraction of the width, so the fixed inset is converted again at each resize; an
    // inset of 10 on a width of 200 would give 0.05. The width test avoids a division by zero.
    if (justification == juce::Justification::left && getWidth() > 0)
        textX = kLeftTextInset / static_cast<float>(getWidth());
    Button::ResizeChildren();
    UpdateIconLayout();
    textBox->setBounds(0, 0, getWidth(), getHeight());
    const int h = getHeight();
    // Sub-buttons are squares of three quarters of the height. For 200 by 40, s is 30 and m is 5:
    // delete starts at x 165 and edit at 130, leaving a gap of 5. Edit keeps that place even
    // without a delete button.
    const int s = h * 3 / 4;
    const int m = (h - s) / 2;
    if (deleteButton)
        deleteButton->setBounds(getWidth() - m - s, m, s, s);
    if (editButton)
        editButton->setBounds(getWidth() - 2 * m - 2 * s, m, s, s);
    repaint();
}

void EditableButton::SetFont(const juce::Font& font)
{
    Button::SetFont(font);
    if (textBox)
        textBox->SetFont(font);
}

} // namespace Norvak::JuceNorvakLib
