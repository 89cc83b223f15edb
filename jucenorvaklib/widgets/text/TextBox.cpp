/*
 * Hosts a JUCE text editor inside a skinned component and keeps two texts apart: what the editor
 * shows and the kept text, which changes on a commit. Commits by typing, Return, focus loss, a
 * slot call or SetEditable(false) all pass through SetText, which filters the input, stores it,
 * shows the result and then notifies. The parameter-bound form hooks into that path to write the
 * kept text to its parameter, and UpdateViewFromModel brings the parameter's value back without
 * notifying, so the two directions do not feed each other. Ending an edit relies on moving the
 * keyboard focus from the editor to the box, which triggers the final commit.
 */
#include "TextBox.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "Exception.h"
#include "MethodLog.h"
#include "Skin/AColour.h"
#include "Skin/JuceText.h"
#include "SubstituteConstants.h"
#include "widgets/frame/Tooltip.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string TextBox::ELEMENT = "textbox";
const std::string TextBox::ELEMENT_DATA_MESSAGE = "data_message_textbox";
const std::string TextBox::SIGNAL_RETURN_KEY_PRESSED = "ReturnKeyPressed";
const std::string TextBox::SIGNAL_ESCAPE_KEY_PRESSED = "EscapeKeyPressed";
const std::string TextBox::SLOT_SET_TEXT_BOX_TEXT = "SetTextBoxText";
const std::string TextBox::SLOT_SET_EDITABLE = "SetEditable";

namespace {

constexpr Argb kOpaqueBlack = 0xFF000000u;
constexpr Argb kOpaqueWhite = 0xFFFFFFFFu;

juce::Colour BoxColour(Argb argb) { return juce::Colour(static_cast<juce::uint32>(argb)); }

// A coordinate outside the int range (or not a number) becomes the smallest int.
int ToInt(double value)
{
    // Casting an out-of-range double to int is undefined, so the range is tested first. The
    // negated form also catches NaN, for which both comparisons are false. The upper limit is
    // INT_MAX + 1.0 because 2147483647.5 still truncates to a valid int.
    if (!(value >= static_cast<double>(INT_MIN) && value < static_cast<double>(INT_MAX) + 1.0))
        return INT_MIN;
    return static_cast<int>(value);
}

} // namespace

// ---- RemoveCharactersFilter -----------------------------------------------------

RemoveCharactersFilter::RemoveCharactersFilter(const juce::String& charactersToRemove, int maxLength)
    : mCharacters(charactersToRemove), mMaxLength(maxLength)
{
}

// Called by the editor for typed and pasted text, and by FilterInputText for a whole text at once.
juce::String RemoveCharactersFilter::filterNewText(juce::TextEditor& editor, const juce::String& newInput)
{
    juce::String kept = newInput.removeCharacters(mCharacters);
    // A maximum of 0 or less means no limit. Selected characters are about to be replaced, so they
    // do not count: with a maximum of 8, 6 characters present and 2 of them selected, room is 8 -
    // (6 - 2) = 4.
    if (mMaxLength > 0) {
        const int room = mMaxLength - (editor.getTotalNumChars() - editor.getHighlightedRegion().getLength());
        kept = room > 0 ? kept.substring(0, room) : juce::String();
    }
    return kept;
}

// ---- GlobalMouseHandler ---------------------------------------------------------

void GlobalMouseHandler::mouseDown(const juce::MouseEvent& event)
{
    // A press inside the box belongs to TextBox::mouseDown, which places the caret; ending the
    // edit here would work against it.
    if (mOwner.getScreenBounds().contains(event.getScreenPosition()))
        return;
    // The listener hears presses across the whole desktop, so each box must ignore them unless its
    // own editor is being used. Otherwise every box would grab the focus.
    if (!mOwner.editor.hasKeyboardFocus(true))
        return;
    mOwner.ShowFocus(false);
    mOwner.editor.setHighlightedRegion({});
    // Taking the focus from the editor is what commits the typed text, through
    // textEditorFocusLost.
    mOwner.TakeFocus();
}

// ---- TextBox --------------------------------------------------------------------

TextBox::TextBox(const std::string& name, const TextBoxAttributes& attributes)
    : SmartComponent(name), editor(ToJuceString(name) + " TextEditor", 0), mDataType(attributes.dataType),
      mEmptyText(attributes.emptyText), mGlobalMouseHandler(*this)
{
    // Presses on other components do not reach this box, hence the desktop-wide listener. The
    // destructor must remove it, since the desktop keeps a plain pointer to the member.
    juce::Desktop::getInstance().addGlobalMouseListener(&mGlobalMouseHandler);
    textDisplay = false;
    // Must precede SetEditable, which ends in enablementChanged and reads mBackgroundColour there.
    mBackgroundColour = backgroundColour;
    // Virtual calls made from here run TextBox's own versions even when a TextBoxControlled is
    // being built, so no parameter is touched yet.
    SetEditable(attributes.editable);
    addAndMakeVisible(editor);
    editor.addListener(this);
    // The editor gets no mouse events of its own: they land on the box, which checks
    // IsEditingAllowed and forwards them.
    editor.setInterceptsMouseClicks(false, false);
    setWantsKeyboardFocus(true);

    RegisterSignal(SIGNAL_RETURN_KEY_PRESSED, &mReturnKeyPressed);
    RegisterSignal(SIGNAL_ESCAPE_KEY_PRESSED, &mEscapeKeyPressed);
    RegisterSlot<void(const std::string&)>(SLOT_SET_TEXT_BOX_TEXT, [this](const std::string& s) { SetText(s); });
    RegisterSlot<void(int)>(SLOT_SET_EDITABLE, [this](int value) { SetEditable(value != 0); });

    // Each data type installs one filter, used both while typing and again by FilterInputText for
    // texts set from code.
    switch (mDataType) {
    case kString:
        // An empty set of allowed characters means that any character is accepted, so only the
        // length is restricted.
        SetInputRestrictions(attributes.maxLength, "");
        break;
    case kFilename:
        mFilter = std::make_unique<RemoveCharactersFilter>(kFilenameForbidden, attributes.maxLength);
        // False leaves ownership with mFilter, because FilterInputText needs the same object.
        editor.setInputFilter(mFilter.get(), false);
        break;
    case kLimitedString:
        SetInputRestrictions(attributes.maxLength, kLimitedCharacters);
        break;
    case kDec:
        SetInputRestrictions(attributes.maxLength, "0123456789");
        break;
    case kHex:
        // The "x" lets the "0x" prefix through, which WriteNumber puts in front of each number
        // this box shows.
        SetInputRestrictions(attributes.maxLength, "0123456789ABCDEFabcdefx");
        break;
    }
    // Going through unsigned char keeps a byte above 127 from being sign-extended into a huge
    // character code.
    if (attributes.passwordChar != 0)
        editor.setPasswordCharacter(static_cast<juce::juce_wchar>(static_cast<unsigned char>(attributes.passwordChar)));
    // The box has its own background and border colours, so the editor's are made invisible to
    // avoid covering them.
    for (const int id : {juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
             juce::TextEditor::focusedOutlineColourId, juce::TextEditor::shadowColourId})
        editor.setColour(id, juce::Colours::transparentBlack);
    editor.setScrollbarsShown(false);
    backgroundColour = kOpaqueBlack;
    SetTextColour(kOpaqueWhite);
    borderColour = kOpaqueWhite;
    // kColourNone stands for "not given", in which case the editor keeps its default colour.
    if (attributes.highlightColour != kColourNone)
        editor.setColour(juce::TextEditor::highlightColourId, BoxColour(attributes.highlightColour));
    if (attributes.highlightedTextColour != kColourNone)
        editor.setColour(juce::TextEditor::highlightedTextColourId, BoxColour(attributes.highlightedTextColour));
    if (attributes.focusedBorderColour != kColourNone)
        mFocusedBorderColour = attributes.focusedBorderColour;
    if (attributes.multiline)
        editor.setMultiLine(true, true);
    editor.setReturnKeyStartsNewLine(attributes.returnStartsNewLine);
    borderColour = mBorderColour;
    repaint();
    editor.setHighlightedRegion({});
    TakeFocus();
    mImmediateTextUpdate = attributes.immediateTextUpdate;
    mDiscreteOffset = attributes.discreteOffset;
}

// Members are destroyed in reverse order, so mFilter goes before the editor. Detaching it here
// keeps the editor from holding a pointer to a deleted filter.
TextBox::~TextBox()
{
    juce::Desktop::getInstance().removeGlobalMouseListener(&mGlobalMouseHandler);
    editor.removeListener(this);
    editor.setInputFilter(nullptr, false);
}

TextBox::TextBoxAttributes TextBox::GetTextBoxAttribute(const XmlNode* element, UIBuilderContext& context)
{
    // The style node is handed to each attribute lookup along with the element, so a predefined
    // style can supply attributes too.
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    const std::string elementName(element->name(), element->name_size());
    TextBoxAttributes record;
    // Without this attribute the record keeps kString; an unknown value is an error instead of a
    // silent fallback.
    if (const XmlAttribute* a = FindAttribute("data-type", element, style)) {
        const std::string value = AttributeText(a);
        if (value == "dec")
            record.dataType = kDec;
        else if (value == "string")
            record.dataType = kString;
        else if (value == "filename")
            record.dataType = kFilename;
        else if (value == "limited-string")
            record.dataType = kLimitedString;
        else if (value == "hex")
            record.dataType = kHex;
        else
            throw CException(elementName + ": unknown data type '" + value + "'", NORVAK_SOURCE_FILE, __LINE__);
    }
    record.editable = GetBoolAttribute("editable", element, style, false, context);
    // The newline option is looked up only next to "multiline", where it defaults to true. Without
    // "multiline" it stays false, so Return commits.
    if (FindAttribute("multiline", element, style)) {
        record.multiline = GetBoolAttribute("multiline", element, style, false, context);
        record.returnStartsNewLine = GetBoolAttribute("return-starts-new-line", element, style, true, context);
    }
    record.immediateTextUpdate = GetBoolAttribute("immediate-text-update", element, style, true, context);
    if (const XmlAttribute* a = FindAttribute("password-char", element, style)) {
        const std::string value = AttributeText(a);
        // The size counts bytes, so a character that takes several bytes in UTF-8 is refused as
        // well.
        if (value.size() != 1)
            throw CException(elementName + ": password-char: must be only one character.", NORVAK_SOURCE_FILE, __LINE__);
        record.passwordChar = value[0];
    }
    record.maxLength = GetIntAttribute("max-length", element, style, 0, context);
    const auto colour = [&](const std::string& name, Argb& target) {
        const XmlAttribute* a = FindAttribute(name, element, style);
        if (!a)
            return;
        target = GetColourFromAttribute(a, context.stringConstants);
        // The constructor reads kColourNone as "not given" and would ignore such a colour without
        // a word, so it is refused here.
        if (target == kColourNone)
            throw CException("Cannot use transparentwhite colour for attribute " + name + " on component " + elementName + " as it is the default value",
                "Norvak::JuceNorvakLib::TextBox::GetTextBoxAttribute", __LINE__);
    };
    colour("highlight-color", record.highlightColour);
    colour("highlighted-text-color", record.highlightedTextColour);
    colour("focused-border-color", record.focusedBorderColour);
    record.emptyText = GetStringAttribute("empty-text", element, style, "", context);
    record.discreteOffset = GetIntAttribute("discrete-offset", element, style, 0, context);
    return record;
}

SmartComponent* TextBox::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    // A plain box is returned unless a parameter is named. The result is a raw pointer that the
    // caller has to take over.
    const TextBoxAttributes attributes = GetTextBoxAttribute(element, context);
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    if (!FindAttribute(ParametersAttributes::PARAM, element, style))
        return new TextBox(title, attributes);
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    // Held by a unique_ptr because the steps below may throw; it is released only once the box is
    // fully set up.
    auto box = std::make_unique<TextBoxControlled>(title, attributes, parameters.paramId, context.generator);
    SetViewControlledAttributes(element, title, context, parameters, *box, true);
    // Fills the box with the parameter's present value, since construction leaves it without one.
    box->UpdateViewFromModel(parameters.paramId);
    if (context.paramTooltipManager && parameters.paramTooltip)
        context.paramTooltipManager->RecordComponent(box.get(), box.get());
    return box.release();
}

// ---- text -----------------------------------------------------------------------

std::optional<uint32_t> TextBox::ReadNumber(const std::string& input, bool hex, bool& tooBig)
{
    tooBig = false;
    // strtoull sets errno on overflow but never clears it, so an old ERANGE would look like a new
    // one.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(input.c_str(), &end, hex ? 16 : 10);
    // No digit was consumed. Trailing characters are accepted: "12ab" read as decimal gives 12.
    if (end == input.c_str())
        return std::nullopt;
    // The 64-bit read makes values just above 32 bits visible: 4294967296 is reported as too big.
    // So is "-1", which strtoull wraps to the largest 64-bit value.
    if (errno == ERANGE || value > 0xFFFFFFFFull) {
        tooBig = true;
        return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(value);
}

std::string TextBox::WriteNumber(uint32_t value, bool hex)
{
    if (!hex)
        return std::to_string(value);
    // The longest result, "0xffffffff", needs 10 characters and a terminator.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(value));
    return buffer;
}

// Text types go through the installed filter; numeric types are read and written again, which
// normalises them: "007" becomes "7" in a dec box and "FF" becomes "0xff" in a hex box. Unreadable
// numbers become empty, too big ones become the 32-bit maximum.
std::string TextBox::FilterInputText(const std::string& input, DataType type)
{
    if (input.empty())
        return {};
    if (type == kString || type == kFilename || type == kLimitedString) {
        if (!mFilter)
            return input;
        // The filter subtracts what its editor already holds from the allowed length. An empty
        // editor gives the whole limit to the input; the real one would count its present text
        // against it.
        juce::TextEditor fresh;
        return mFilter->filterNewText(fresh, ToJuceString(input)).toStdString();
    }
    const bool hex = type == kHex;
    bool tooBig = false;
    const std::optional<uint32_t> number = ReadNumber(input, hex, tooBig);
    if (!number) {
        NORVAK_METHOD_LOG("gui", CLog::eError, "Norvak::JuceNorvakLib::TextBox::FilterInputText",
            "the text entered in textbox is non ", hex ? "hexa" : "", "decimal : ", input);
        return {};
    }
    if (tooBig)
        CLog::Log("gui", CLog::eWarning, "the integer entered in textbox is too big : ", input, ".");
    return WriteNumber(*number, hex);
}

void TextBox::EmitTextChanged(const std::string& kept)
{
    SignalSlotEntry entry;
    // The signal is found by name and stored as a pointer inside the entry. If none is registered,
    // nothing is emitted.
    if (GetSignal(SIGNAL_TEXT_CHANGED, entry))
        if (auto* signal = boost::any_cast<SignalString*>(entry.value))
            (*signal)(kept);
}

void TextBox::ShowInEditor(const std::string& shown)
{
    // Leaving an equal text alone keeps the caret where the user is typing, as commits can follow
    // each keystroke.
    if (editor.getText().toStdString() == shown)
        return;
    // False suppresses the change notification, which would otherwise lead back into Commit.
    editor.setText(ToJuceString(shown), false);
    // The editor leaves its caret at the end of a new text, which scrolls a text
    // wider than the field out at the left; a text set while nobody types in the
    // field shows from its start.
    if (!editor.isMultiLine() && !editor.hasKeyboardFocus(true))
        editor.setCaretPosition(0);
}

void TextBox::SetText(const std::string& input)
{
    const std::string kept = FilterInputText(input, mDataType);
    const bool changed = kept != text;
    // Stored before anything is notified, because the OnTextChanged overrides and listeners work
    // from the kept text.
    text = kept;
    // Done even when the kept text is unchanged: with "7" kept and "07" typed, the filtered text
    // is the same but the editor still has to be corrected.
    ShowInEditor(kept);
    if (changed) {
        OnTextChanged();
        // Reads the member, not the local copy: OnTextChanged may have put the parameter's value
        // back, and the signal should carry that.
        EmitTextChanged(text);
    }
}

std::string TextBox::GetText() const { return editor.getText().toStdString(); }

void TextBox::SetInputRestrictions(int maxLength, const std::string& allowedCharacters)
{
    mFilter = std::make_unique<juce::TextEditor::LengthAndCharacterRestriction>(maxLength,
        ToJuceString(allowedCharacters));
    editor.setInputFilter(mFilter.get(), false);
}

void TextBox::SetEmptyText(const std::string& empty)
{
    mEmptyText = empty;
    editor.setTextToShowWhenEmpty(ToJuceString(empty),
        BoxColour(textColour).withMultipliedAlpha(0.7f));
}

void TextBox::OnTextChanged()
{
    ForEachListener([this](ISmartComponentListener* listener) { listener->onSmartComponentTextChanged(this); });
}

// ---- editing --------------------------------------------------------------------

bool TextBox::IsEditingAllowed() const
{
    return mEditable && isEnabled() && (getParentComponent() == nullptr || getParentComponent()->isEnabled());
}

void TextBox::SetEditable(bool editable)
{
    if (!editable) {
        // Commits while the box is still in its former state, so that typed text is not lost when
        // editing is switched off.
        Commit();
        borderColour = mBorderColour;
        repaint();
        editor.setHighlightedRegion({});
        TakeFocus();
    }
    editor.setEnabled(editable);
    mEditable = editable;
    // JUCE calls this only when a component's enabled state changes; mEditable is the box's own
    // flag, so the background has to be refreshed by hand.
    enablementChanged();
}

void TextBox::enablementChanged()
{
    backgroundColour = IsEditingAllowed() ? mBackgroundColour : disableColour;
    repaint();
}

void TextBox::TakeFocus()
{
    const bool wanted = getWantsKeyboardFocus();
    // While the editor is in use the box does not want the focus, and JUCE would then pass a grab
    // on to another component. Wanting it for the moment of the grab makes the box itself receive
    // it.
    setWantsKeyboardFocus(true);
    grabKeyboardFocus();
    setWantsKeyboardFocus(isEnabled() ? wanted : false);
}

void TextBox::ShowFocus(bool focused)
{
    if (focused) {
        borderColour = mFocusedBorderColour;
        // The caret follows the focused border colour and falls back to the text colour when none
        // was given.
        editor.setColour(juce::CaretComponent::caretColourId,
            BoxColour(mFocusedBorderColour != kColourNone ? mFocusedBorderColour : textColour));
    } else {
        borderColour = mBorderColour;
    }
    repaint();
}

void TextBox::focusGained(FocusChangeType cause)
{
    // Tab or a click on the box itself moves on into the editor. A direct grab, as made by
    // TakeFocus, must stay on the box, or an edit could never be ended.
    if (cause == focusChangedByTabKey || (cause == focusChangedByMouseClick && isMouseOver(false)))
        editor.grabKeyboardFocus();
}

void TextBox::focusOfChildComponentChanged(FocusChangeType)
{
    // Runs both when the editor gains the focus and when it loses it, so this one test drives the
    // border, the selection and whether the box accepts focus.
    const bool editing = IsEditingAllowed() && editor.hasKeyboardFocus(true);
    setWantsKeyboardFocus(!editing);
    ShowFocus(editing);
    if (!editing)
        editor.setHighlightedRegion({});
}

void TextBox::textEditorTextChanged(juce::TextEditor&)
{
    // When off, typing stays uncommitted until Return, a focus loss or SetEditable(false).
    if (mImmediateTextUpdate)
        Commit();
}

void TextBox::textEditorReturnKeyPressed(juce::TextEditor&)
{
    // Here Return is ordinary input that adds a line, so the text is committed by the other
    // routes.
    if (editor.getReturnKeyStartsNewLine())
        return;
    // Committed before the signal and the listeners run, so they find the new kept text. The focus
    // loss that follows commits the same text again, which changes nothing.
    Commit();
    borderColour = mBorderColour;
    repaint();
    editor.setHighlightedRegion({});
    TakeFocus();
    mReturnKeyPressed();
    ForEachListener([this](ISmartComponentListener* listener) { listener->onSmartComponentTextValidated(this); });
}

void TextBox::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    // Must come before TakeFocus, whose focus loss commits whatever the editor shows. With
    // immediate updates the kept text already follows the typing, so Escape goes back only to the
    // latest commit.
    ShowInEditor(text);
    borderColour = mBorderColour;
    repaint();
    editor.setHighlightedRegion({});
    TakeFocus();
    OnTextChanged();
    // Listeners hear of the restore through onSmartComponentTextChanged above; only a
    // commit by Return counts as validated.
    mEscapeKeyPressed();
}

void TextBox::textEditorFocusLost(juce::TextEditor&) { Commit(); }

// ---- mouse ----------------------------------------------------------------------

void TextBox::mouseDown(const juce::MouseEvent& event)
{
    if (!IsEditingAllowed())
        return;
    editor.grabKeyboardFocus();
    ShowFocus(true);
    editor.grabKeyboardFocus();
    // The editor does not receive clicks itself, so the event is passed on in its own coordinates
    // to place the caret.
    editor.mouseDown(event.getEventRelativeTo(&editor));
    repaint();
}

void TextBox::mouseDrag(const juce::MouseEvent& event)
{
    if (IsEditingAllowed() && !editor.isReadOnly() && editor.isEnabled())
        editor.mouseDrag(event.getEventRelativeTo(&editor));
}

void TextBox::mouseDoubleClick(const juce::MouseEvent& event)
{
    SmartComponent::mouseDoubleClick(event);
    if (!IsEditingAllowed())
        return;
    // Puts the caret at the start of the line, then extends the selection to the end of the text;
    // in a single-line box that selects everything.
    editor.moveCaretToStartOfLine(false);
    editor.moveCaretToEnd(true);
    repaint();
}

// ---- look and layout ------------------------------------------------------------

void TextBox::UpdateAfterChildrenLoading()
{
    ResizeChildren();
    editor.setColour(juce::TextEditor::textColourId, BoxColour(textColour));
    if (!mEmptyText.empty())
        SetEmptyText(mEmptyText);
    // mBorderColour is what the border returns to after each edit. A borderless box keeps
    // kColourNone there, so ending an edit does not bring a border up.
    if (border) {
        mBorderColour = borderColour;
    } else {
        mBorderColour = kColourNone;
        borderColour = kColourNone;
    }
    border = true;
    // Taken again because the colour may have been set since construction; enablementChanged then
    // picks between it and the disabled colour.
    mBackgroundColour = backgroundColour;
    enablementChanged();
}

void TextBox::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    const double W = parentWidth, H = parentHeight;
    const double x = (relX + textX) * W, y = (relY + textY) * H;
    // A text width of 0 or less means the rest of the box after the text offset. With a parent 400
    // wide, relWidth 0.5 and textX 0.05, that is 200 - 20 = 180; with textWidth 0.5 it is 100.
    const double w = textWidth > 0 ? textWidth * (relWidth * W) : relWidth * W - textX * W;
    const double h = textHeight > 0 ? textHeight * (relHeight * H) : relHeight * H - textY * H;
    editor.setBounds(ToInt(x), ToInt(y), ToInt(w), ToInt(h));
    if (!editor.isMultiLine()) {
        editor.setBorder(juce::BorderSize<int>(0));
        // Centres the line vertically: an editor 30 high with a font 14 high gets a top indent of
        // 8.
        editor.setIndents(4, (editor.getHeight() - static_cast<int>(GetFont().getHeight())) / 2);
    }
    editor.applyFontToAllText(GetFont());
}

void TextBox::SetTextColour(Argb colour)
{
    ADrawable::SetTextColour(colour);
    editor.setColour(juce::TextEditor::textColourId, BoxColour(colour));
    if (!mEmptyText.empty())
        editor.setTextToShowWhenEmpty(ToJuceString(mEmptyText), BoxColour(colour).withMultipliedAlpha(0.7f));
    const juce::String shown = editor.getText();
    // A JUCE editor applies its text colour only to text inserted afterwards and ignores setText
    // with an equal text. Clearing first forces the insertion, and both calls stay silent so
    // nothing is committed.
    editor.setText({}, false);
    editor.setText(shown, false);
    repaint();
}

void TextBox::SetFont(const juce::Font& newFont)
{
    ADrawable::SetFont(newFont);
    editor.applyFontToAllText(GetFont());
}

// ---- TextBoxControlled ----------------------------------------------------------

TextBoxControlled::TextBoxControlled(const std::string& name, const TextBoxAttributes& attributes, int32_t paramId,
    IParameterControllerGenerator* generator)
    : TextBox(name, attributes), IViewControlled(generator, paramId, this)
{
    // Checks the binding once: a data parameter goes with every data type, while a discrete one is
    // shown as a number and so needs "dec" or "hex".
    IParameterController* controller = GetParameterController(-1);
    if (controller->IsData())
        return;
    if (!controller->IsDiscrete())
        throw CException(name + ": TextBox parameter must be data or discrete.", NORVAK_SOURCE_FILE, __LINE__);
    if (!IsNumeric())
        throw CException(name + ": TextBox with discrete param must have data-type=\"dec\" or data-type=\"hex\".",
            NORVAK_SOURCE_FILE, __LINE__);
}

std::optional<std::string> TextBoxControlled::EncodeText(const std::string& input, DataType type)
{
    if (type != kDec && type != kHex)
        return input;
    bool tooBig = false;
    const std::optional<uint32_t> number = ReadNumber(input, type == kHex, tooBig);
    if (!number || tooBig)
        return std::nullopt;
    // Least significant byte first, whatever the machine's byte order: 300 is 0x12C and gives 2C
    // 01 00 00.
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>((*number >> (8 * i)) & 0xFFu);
    return bytes;
}

std::string TextBoxControlled::DecodeText(const std::string& data, DataType type)
{
    if (type != kDec && type != kHex)
        return data;
    uint32_t value = 0;
    // Missing high bytes count as zero, so 2C 01 alone still gives 300; bytes after the fourth are
    // ignored. The unsigned char cast prevents sign extension.
    for (size_t i = 0; i < 4 && i < data.size(); ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    return WriteNumber(value, type == kHex);
}

void TextBoxControlled::SetText(const std::string& input)
{
    // A number that cannot be read or does not fit in 32 bits would reach the
    // parameter as zero bytes or 4294967295: it is refused instead.
    if (IsNumeric() && !input.empty() && !EncodeText(input, mDataType)) {
        NORVAK_METHOD_LOG("gui", CLog::eError, "Norvak::JuceNorvakLib::TextBoxControlled::SetText",
            "text refused, not a 32-bit ", mDataType == kHex ? "hexadecimal" : "decimal", " number: ", input,
            "\n[LOG] ## getName() = ", GetTitle());
        // TextBox::SetText has not run, so the kept text is intact; this replaces the refused
        // typing in the editor.
        ShowModelValue();
        return;
    }
    // An empty numeric text is let through to here; OnTextChanged then finds no number in it and
    // brings the parameter's value back.
    TextBox::SetText(input);
}

// Writes the kept text to the parameter. Besides SetText, Escape also calls it, so a restored text
// is written again.
void TextBoxControlled::OnTextChanged()
{
    TextBox::OnTextChanged();
    IParameterController* controller = GetParameterController(-1);
    if (controller->IsData()) {
        // Needed for its size: the data written must be as long as what the parameter holds now.
        const ParamData current = controller->GetData();
        const std::optional<std::string> encoded = EncodeText(text, mDataType);
        if (!encoded) {
            NORVAK_METHOD_LOG("gui", CLog::eError, "Norvak::JuceNorvakLib::TextBoxControlled::EncodeText",
                "the text entered in textbox is non ", mDataType == kHex ? "hexa" : "", "decimal : ", text);
            ShowModelValue();
            return;
        }
        std::string bytes = *encoded;
        // Shorter data is padded with zero bytes and longer data is cut. UpdateViewFromModel
        // relies on the padding to find the end of a text.
        bytes.resize(current.size, '\0');
        SetData(GetParamIdFromIdx(0), ParamData{bytes.data(), static_cast<uint32_t>(bytes.size())}, true);
        return;
    }
    // Nine characters at most keep strtol within a 32-bit long: 999999999 fits, and a hex text has
    // at most seven digits after "0x".
    if (text.empty() || text.size() > 9) {
        ShowModelValue();
        return;
    }
    const int n = controller->GetNbDiscreteValues();
    const long read = std::strtol(text.c_str(), nullptr, mDataType == kHex ? 16 : 10);
    // The shown number is the value index plus the offset, so the offset is taken off again.
    long k = read - mDiscreteOffset;
    bool clamped = false;
    if (k >= n) {
        k = n - 1;
        clamped = true;
    }
    // Spreads the indices over 0 to 1, the last one at 1. With 5 values and an offset of 1, "3"
    // gives k = 2 and x = 0.5. A single value would divide by zero, hence the special case.
    const float x = n - 1 == 0 ? 0.0f : static_cast<float>(std::max(k, 0L)) / static_cast<float>(n - 1);
    // The flag is true when the number was out of range, where the box's text no longer matches
    // the value being set.
    SetValueNormalizedToAll(x, clamped || k < 0);
}

void TextBoxControlled::ShowModelValue()
{
    // UpdateViewFromModel returns early if the kept text already matches, leaving refused typing
    // in the editor, so the editor is refreshed separately.
    UpdateViewFromModel(GetParamIdFromIdx(0));
    ShowInEditor(text);
}

void TextBoxControlled::UpdateViewFromModel(int32_t)
{
    IParameterController* controller = GetParameterController(-1);
    std::string shown;
    if (controller->IsData()) {
        const ParamData data = controller->GetData();
        const std::string bytes = data.data ? std::string(static_cast<const char*>(data.data), data.size) : std::string();
        // Texts end at the first zero byte, which drops the padding. Numbers keep all bytes, since
        // zeros are ordinary there: 256 is stored as 00 01 00 00.
        shown = DecodeText(IsNumeric() ? bytes : std::string(bytes.c_str()), mDataType);
    } else {
        const int n = controller->GetNbDiscreteValues();
        int index = 0;
        if (n > 0)
            index = std::max(0, std::min(static_cast<int>(static_cast<float>(n) * controller->GetValueNormalized()), n - 1));
        shown = WriteNumber(static_cast<uint32_t>(index + mDiscreteOffset), mDataType == kHex);
    }
    if (shown == text)
        return;
    // The base version is called on purpose: TextBox::SetText would run OnTextChanged and write
    // the value straight back to the parameter.
    SmartComponent::SetText(shown);
    ShowInEditor(shown);
    repaint();
}

} // namespace Norvak::JuceNorvakLib
