/*
 * Shows a dialog that is declared inside the editor in a desktop window of its own. OpenComponent
 * moves the component into a TempDialog, and Teardown moves it back hidden and reports the result.
 * A modal dialog reaches Teardown through the callback of its modal state, a non-modal one by
 * hiding its window and posting itself a message. Field values are collected on the way, and
 * resultDelivered limits each opening to one answer. OkCancelDialog puts name validation in front
 * of the OK button.
 */
#include "NorvakDialog.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Exception.h"
#include "MethodLog.h"
#include "Skin/AColour.h"
#include "Skin/JuceText.h"
#include "widgets/frame/FloatingWindows.h"

#include <algorithm>

namespace Norvak::JuceNorvakLib {

using DeclarativeUI::SmartComponent;

const std::string NorvakDialog::ELEMENT = "dialog";
const std::string NorvakDialog::ATTR_WINDOW_TITLE = "window-title";
const std::string NorvakDialog::ATTR_PADDING_W = "padding-w";
const std::string NorvakDialog::ATTR_EDIT_LENGTH = "edit-length";
const std::string NorvakDialog::ATTR_DARKENING_PARENT = "darkening-parent";
const std::string NorvakDialog::ATTR_MODAL = "modal";
const std::string NorvakDialog::SIGNAL_BUTTON_CLOSE_PRESSED = "ButtonClosePressed";
const std::string OkCancelDialog::ELEMENT = "okcanceldialog";
const std::string OkCancelDialog::ATTR_LABEL = "label";

namespace {

// Posted by a non-modal dialog to itself: its window goes outside the window's own
// event handling.
struct CloseNonModalMessage : juce::Message {};

constexpr const char* kNameCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._- (){}[]&'";

} // namespace

// Tests length, then emptiness, then characters, and writes the message only on failure. The
// length counts bytes, and a negative limit is treated as 0.
bool IsValidName(const std::string& text, int maxLength, std::string& message)
{
    if (text.size() > static_cast<size_t>(std::max(0, maxLength))) {
        message = "The name's length cannot exceed " + std::to_string(maxLength) + " characters";
        return false;
    }
    if (text.empty()) {
        message = "Please enter a name for this config";
        return false;
    }
    if (text.find_first_not_of(kNameCharacters) == std::string::npos)
        return true;
    message = "Please use alphanumeric characters or any of ' _-.&(){}[]'";
    return false;
}

// ---- window -------------------------------------------------------------------------

NorvakDialog::TempDialog::TempDialog(NorvakDialog& owner_, juce::Colour background)
    : juce::DialogWindow({}, background, true, true), owner(owner_)
{
    // Keeps the close button alone, placed on the right.
    setTitleBarButtonsRequired(juce::DocumentWindow::closeButton, false);
    // Inside a host the window would otherwise disappear behind the host's own windows.
    if (!juce::JUCEApplicationBase::isStandaloneApp())
        setAlwaysOnTop(true);
}

void NorvakDialog::TempDialog::closeButtonPressed() { owner.CloseComponent({}); }

bool NorvakDialog::TempDialog::escapeKeyPressed()
{
    // Only hides: a modal state ends, a non-modal dialog starts its teardown.
    setVisible(false);
    return true;
}

void NorvakDialog::TempDialog::paint(juce::Graphics& g)
{
    g.fillAll(getBackgroundColour());
    const auto bar = getTitleBarArea();
    juce::Graphics::ScopedSaveState state(g);
    // The look-and-feel draws the title bar from its own origin, so the origin is moved and the
    // drawing clipped to the bar. The title gets 6 pixels of space on each side; a bar 10 wide
    // would leave -2, which the lower bound turns into 1.
    g.setOrigin(bar.getPosition());
    g.reduceClipRegion(0, 0, bar.getWidth(), bar.getHeight());
    getLookAndFeel().drawDocumentWindowTitleBar(*this, g, bar.getWidth(), bar.getHeight(), 6,
        std::max(1, bar.getWidth() - 12), nullptr, true);
}

// ---- dialog -------------------------------------------------------------------------

NorvakDialog::NorvakDialog(const std::string& name, const std::string& title, int width, int height,
    juce::Component* centreAround_)
    : SmartComponent(name), windowTitle(title), initialWidth(width), initialHeight(height), centreAround(centreAround_), panel(name + "_TransparentPanel")
{
    setSize(width, height);
    addAndMakeVisible(description);
    RegisterSignal(SIGNAL_BUTTON_CLOSE_PRESSED, &buttonClosePressed);
}

NorvakDialog::~NorvakDialog()
{
    // Tells Teardown not to put the dialog back into its parent while it is being destroyed.
    destroying = true;
    if (window) {
        // The listener goes first, so closing the window cannot post another message to a dialog
        // that is going away.
        window->removeComponentListener(this);
        Teardown();
    }
    // Whoever waits for this opening hears "cancel".
    DeliverResult(-1);
    // The panel is a member but sits in the parent's child list, so it has to leave that list
    // before it is destroyed.
    if (auto* p = panel.getParentComponent())
        p->removeChildComponent(&panel);
    for (auto& [button, callback] : bottomButtons)
        button->removeListener(this);
    for (auto& [field, callback] : textFields)
        field->removeListener(this);
}

NorvakDialog* NorvakDialog::Create(const rapidxml::xml_node<char>* element, const std::string& title,
    DeclarativeUI::UIBuilderContext& context, juce::Component* root)
{
    const auto* style = DeclarativeUI::GetPredefinedStyleNode(element, context);
    const std::string windowTitle =
        DeclarativeUI::GetRequiredStringAttribute(ATTR_WINDOW_TITLE, element, style, context, title);
    // Size 0 by 0 means not known yet; UpdateAfterChildrenLoading takes over the size the
    // component has by then.
    auto dialog = std::make_unique<NorvakDialog>(title, windowTitle, 0, 0, root);
    dialog->paddingW = DeclarativeUI::GetIntAttribute(ATTR_PADDING_W, element, style, 100, context);
    dialog->maxNameLength =
        DeclarativeUI::GetIntAttribute(ATTR_EDIT_LENGTH, element, style, 128, context);
    // Without the attribute the panel keeps its own colour. When true it is half-transparent
    // black, when false fully transparent.
    if (DeclarativeUI::FindAttribute(ATTR_DARKENING_PARENT, element, style))
        dialog->panel.backgroundColour =
            DeclarativeUI::GetBoolAttribute(ATTR_DARKENING_PARENT, element, style, false, context) ? 0x80000000u
                                                                                                   : 0x00FFFFFFu;
    dialog->modal = DeclarativeUI::GetBoolAttribute(ATTR_MODAL, element, style, true, context);
    return dialog.release();
}

// The position in the order of calls is the button's index, and that index is the result reported
// by a modal dialog. The callback returns true to let the dialog end and false to keep it open.
// The layout runs after the button is stored so that it is placed too.
void NorvakDialog::AddButton(const std::string& text, ButtonCallback callback)
{
    auto button = std::make_unique<juce::TextButton>(ToJuceString(text));
    button->addListener(this);
    addAndMakeVisible(*button);
    bottomButtons.emplace_back(std::move(button), std::move(callback));
    ResizeChildren();
}

// The three lists grow together: textFields owns the field, rows holds a plain pointer for the
// layout, and skipValidation has the flag at the same index as textFields. The name is also the
// key under which CollectValues stores the text, so two fields of one dialog need different names.
juce::TextEditor& NorvakDialog::AddTextField(const std::string& name, FieldCallback callback, bool skip)
{
    auto field = std::make_unique<juce::TextEditor>(ToJuceString(name));
    field->setSize(initialWidth - 2 * paddingW, 24);
    field->addListener(this);
    addAndMakeVisible(*field);
    rows.push_back(field.get());
    textFields.emplace_back(std::move(field), std::move(callback));
    skipValidation.push_back(skip);
    ResizeChildren();
    return *textFields.back().first;
}

// Gives null for an index out of range, which lets callers ask for a button that may not have been
// added.
juce::TextButton* NorvakDialog::GetButton(int index) const
{
    return index >= 0 && index < static_cast<int>(bottomButtons.size())
        ? bottomButtons[static_cast<size_t>(index)].first.get()
        : nullptr;
}

// A height of -1 lets the text fill the space down to the button row.
void NorvakDialog::SetDescription(const std::string& text, int height)
{
    description.setText(ToJuceString(text), juce::dontSendNotification);
    descriptionHeight = height;
    ResizeChildren();
}

void NorvakDialog::ShowError(const std::string& text, bool)
{
    SetDescription(text, 30);
    juce::Font font = description.getFont();
    const juce::String styleName = font.getTypefaceStyle();
    const bool italic = styleName.contains("Italic") || styleName.contains("Oblique");
    // setStyleFlags replaces all flags at once, so italic and underline are read first and put
    // back together with bold. A later SetDescription changes the text only and leaves this look
    // in place.
    font.setStyleFlags(juce::Font::bold | (italic ? juce::Font::italic : 0) | (font.isUnderlined() ? juce::Font::underlined : 0));
    description.setFont(font);
    description.setColour(juce::Label::textColourId, juce::Colour(0xffff0000));
    description.setVisible(true);
}

void NorvakDialog::OnTextFieldEvent(juce::TextEditor& editor)
{
    // The field is recognised by its address, and one without a callback is passed over.
    for (auto& [field, callback] : textFields)
        if (field.get() == &editor && callback)
            callback(*this);
}

void NorvakDialog::visibilityChanged()
{
    SmartComponent::visibilityChanged();
    repaint();
}

void NorvakDialog::UpdateAfterChildrenLoading()
{
    parent = dynamic_cast<SmartComponent*>(getParentComponent());
    if (!parent)
        throw CException("The parent component of toplevel " + GetTitle() + " should be a smartcomponent",
            "Norvak::JuceNorvakLib::NorvakDialog::UpdateAfterChildrenLoading", __LINE__);
    // The panel becomes a hidden sibling in the same parent; OpenComponent stretches it over the
    // parent to cover the editor.
    parent->addChildComponent(panel);
    panel.InheritOpenGLRenderHelper();
    // Hidden in the editor until opened, as after a close.
    SmartComponent::setVisible(false);
    // Only a dialog created without a size takes the one from its GUI description; OkCancelDialog
    // brings its own.
    if (initialWidth == 0 && initialHeight == 0) {
        initialWidth = getWidth();
        initialHeight = getHeight();
    }
}

void NorvakDialog::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    const int width = getWidth(), height = getHeight();
    // The description follows the dialog's size (a GUI file sets it after the text).
    if (description.getText().isEmpty())
        description.setBounds(kMarginX, kSpacingY, 0, 0);
    else
        description.setBounds(kMarginX, kSpacingY, width - 2 * kMarginX,
            descriptionHeight == -1 ? height - kButtonRowHeight - kSpacingY : descriptionHeight);
    const int n = static_cast<int>(bottomButtons.size());
    if (n > 0) {
        // When the buttons do not fit, the width is shared: with a width of 100 and two buttons
        // each step is 50, gap included. Button 0 then starts at 0 and button 1 at 50, so the last
        // one added is the rightmost.
        const int buttonWidth = width < (kButtonGap + kButtonWidth) * n ? width / n - kButtonGap : kButtonWidth;
        for (int i = 0; i < n; ++i)
            bottomButtons[static_cast<size_t>(i)].first->setBounds(width - (n - i) * (buttonWidth + kButtonGap),
                height + kSpacingY - kButtonRowHeight, buttonWidth, kButtonRowHeight - 2 * kSpacingY);
    }
    // Rows are stacked under the description, each with its own height and the full width between
    // the paddings.
    int y = description.getY() + description.getHeight() + kSpacingY;
    for (juce::Component* row : rows) {
        row->setBounds(paddingW, y, width - 2 * paddingW, row->getHeight());
        y += row->getHeight() + kSpacingY;
    }
    repaint();
}

// Does nothing while a window exists, so a second request neither builds another window nor resets
// the pending result.
void NorvakDialog::OpenComponent(const std::string&)
{
    if (window)
        return;
    if (parent) {
        panel.setBounds(panel.getX(), panel.getY(), parent->getWidth(), parent->getHeight());
        panel.setVisible(true);
        panel.toFront(false);
    }
    window = std::make_unique<TempDialog>(*this, juce::Colour(AColour::GetInstance()->GetColour("window-bg")));
    window->addComponentListener(this);
    // The window takes the dialog as its content without owning it, which also removes it from its
    // parent in the editor. The window is sized to fit the content.
    window->setContentNonOwned(this, true);
    window->setName(ToJuceString(windowTitle));
    // Centred over the editor, or else on the main screen; with no screen at all (no
    // display to ask) the window stays where it is rather than reading a screen that
    // is not there.
    if (centreAround || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        window->centreAroundComponent(centreAround, window->getWidth(), window->getHeight());
    window->addToDesktop(window->getDesktopWindowStyleFlags());
    KeepAbove(*window, centreAround ? centreAround : parent);
    // Prepared before the modal state starts: each opening begins with "cancel" as its answer and
    // may deliver once.
    pendingResult = -1;
    resultDelivered = false;
    const bool hasFields = !textFields.empty();
    if (modal) {
        // The callback runs later from the message loop, when the dialog may already be deleted;
        // the safe pointer is null then.
        juce::Component::SafePointer<NorvakDialog> self(this);
        // The result is the button that ended the state, -1 for anything else.
        window->enterModalState(true, juce::ModalCallbackFunction::create([self](int) {
            if (NorvakDialog* dialog = self.getComponent())
                dialog->Teardown();
        }),
            false);
    }
    window->setVisible(true);
    SmartComponent::OpenComponent({});
    if (hasFields && isShowing())
        grabKeyboardFocus();
}

// The close signal is sent even when no window is open. The window is not destroyed here, because
// this can run inside its own close button handler. Ending the modal state or hiding the window
// leads to Teardown later, and the pending result remains -1.
void NorvakDialog::CloseComponent(const std::string&)
{
    SmartComponent::setVisible(false);
    buttonClosePressed();
    if (!window)
        return;
    if (modal) {
        window->exitModalState(-1);
    } else {
        window->setVisible(false);
        if (auto* content = window->getContentComponent())
            content->setVisible(false);
    }
}

void NorvakDialog::buttonClicked(juce::Button* button)
{
    // Between the end of the modal state and its teardown the window is still up:
    // a second click there is not a second answer.
    if (modal && window && !window->isCurrentlyModal(false))
        return;
    for (size_t i = 0; i < bottomButtons.size(); ++i)
        if (bottomButtons[i].first.get() == button) {
            // Only an ending modal state carries a button's index; a non-modal
            // dialog stays open and reports its later close as -1.
            if (bottomButtons[i].second && bottomButtons[i].second(*this) && modal && window) {
                // Kept here because Teardown delivers this value; the modal callback ignores the
                // number it is given.
                pendingResult = static_cast<int>(i);
                window->exitModalState(static_cast<int>(i));
            }
            return;
        }
}

// Starts the teardown of a non-modal dialog once its window is hidden, by whatever path. The
// message postpones the destruction until the window has finished handling the current event.
void NorvakDialog::componentVisibilityChanged(juce::Component& component)
{
    if (modal || !window || &component != window.get() || window->isVisible())
        return;
    CollectValues();
    postMessage(new CloseNonModalMessage());
}

void NorvakDialog::handleMessage(const juce::Message& message)
{
    // A window already torn down by the time the message arrives leaves nothing to do.
    if (dynamic_cast<const CloseNonModalMessage*>(&message) && window)
        Teardown();
}

// The order matters: values are read first, then the listener and the content are detached so that
// the window goes without touching the dialog. A second call finds no window and returns.
void NorvakDialog::Teardown()
{
    if (!window)
        return;
    CollectValues();
    window->removeComponentListener(this);
    window->removeFromDesktop();
    window->clearContentComponent();
    panel.setVisible(false);
    // Moving the pointer out first leaves the member null while the window is destroyed, so calls
    // arriving in between see a closed dialog.
    std::unique_ptr<TempDialog> gone = std::move(window);
    gone.reset();
    // Back in the editor, hidden, for the next opening.
    if (parent && !destroying && getParentComponent() != parent)
        parent->addChildComponent(this);
    SmartComponent::CloseComponent({});
    // Comes last, when no window is left, so a handler that opens the dialog again is not turned
    // away by OpenComponent.
    DeliverResult(pendingResult);
}

void NorvakDialog::DeliverResult(int result)
{
    if (resultDelivered)
        return;
    // Set before the handler runs, so a close caused by the handler cannot report a second time.
    resultDelivered = true;
    if (onResult)
        onResult(result);
}

void NorvakDialog::CollectValues()
{
    for (auto& [field, callback] : textFields)
        values[field->getName().toStdString()] = field->getText().toStdString();
}

// On failure shows the reason and disables OK, which the text and combo box handlers enable again.
// Success changes nothing on the dialog.
bool NorvakDialog::ValidateField(const std::string& text)
{
    std::string message;
    if (IsValidName(text, maxNameLength, message))
        return true;
    if (juce::TextButton* ok = GetButton(OkCancelDialog::kOk))
        ok->setEnabled(false);
    NorvakDialog::ShowError(message, false);
    return false;
}

// ---- ok / cancel ----------------------------------------------------------------------

OkCancelDialog::OkCancelDialog(const std::string& name, const std::string& label, ButtonCallback okCallback,
    const std::string& okText, const std::string& cancelText)
    : NorvakDialog(name, {}, 400, 200, nullptr)
{
    SetDescription(label, -1);
    // Cancel is added first and OK second, so they get indices 0 and 1. kCancel and kOk have to
    // match this order.
    AddButton(cancelText.empty() ? "Cancel" : cancelText, [](NorvakDialog&) { return true; });
    AddButton(okText.empty() ? "Ok" : okText, std::move(okCallback));
}

OkCancelDialog* OkCancelDialog::Create(const rapidxml::xml_node<char>* element, const std::string& title,
    DeclarativeUI::UIBuilderContext& context)
{
    const auto* style = DeclarativeUI::GetPredefinedStyleNode(element, context);
    const std::string windowTitle =
        DeclarativeUI::GetRequiredStringAttribute(ATTR_WINDOW_TITLE, element, style, context, title);
    auto* dialog = new OkCancelDialog(title,
        DeclarativeUI::GetStringAttribute(ATTR_LABEL, element, style, {}, context), [](NorvakDialog&) { return true; });
    // The constructor passes an empty window title to the base, so it is filled in afterwards;
    // OpenComponent reads it only when the window is made.
    dialog->windowTitle = windowTitle;
    return dialog;
}

// Sets the OK button as the caller asks before showing the text, whereas the base version leaves
// the buttons alone.
void OkCancelDialog::ShowError(const std::string& text, bool okEnabled)
{
    if (juce::TextButton* ok = GetButton(kOk))
        ok->setEnabled(okEnabled);
    NorvakDialog::ShowError(text, okEnabled);
}

void OkCancelDialog::buttonClicked(juce::Button* button)
{
    if (button != GetButton(kOk)) {
        NorvakDialog::buttonClicked(button);
        return;
    }
    // Values are read before the base runs the OK callback, so the callback finds the current
    // texts. This happens even when validation then fails.
    CollectValues();
    bool valid = true;
    // Stops at the first field that fails, so its message is not overwritten by a later one.
    for (size_t i = 0; i < textFields.size() && valid; ++i)
        if (!skipValidation[i])
            valid = ValidateField(textFields[i].first->getText().toStdString());
    if (valid)
        NorvakDialog::buttonClicked(button);
}

// Any text enables OK again after an error; whether the text is valid is tested only on the click.
void OkCancelDialog::textEditorTextChanged(juce::TextEditor& editor)
{
    if (editor.getText().isNotEmpty())
        if (juce::TextButton* ok = GetButton(kOk))
            ok->setEnabled(true);
}

void OkCancelDialog::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    if (editor.getText().isEmpty())
        return;
    if (juce::TextButton* ok = GetButton(kOk)) {
        // An earlier error may have left OK disabled. Calling the handler directly then validates
        // the text just as a click would.
        ok->setEnabled(true);
        buttonClicked(ok);
    }
}

// Takes the same way as a click on Cancel, so a modal dialog reports the Cancel index here and not
// the -1 of a closed window.
void OkCancelDialog::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    if (juce::TextButton* cancel = GetButton(kCancel))
        buttonClicked(cancel);
}

// The chosen text must pass the same name check as a field, and a failure disables OK at once.
void OkCancelDialog::comboBoxChanged(juce::ComboBox* box)
{
    if (box && ValidateField(box->getText().toStdString()))
        if (juce::TextButton* ok = GetButton(kOk))
            ok->setEnabled(true);
}

} // namespace Norvak::JuceNorvakLib
