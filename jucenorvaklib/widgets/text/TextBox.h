// The editor's text field and its parameter-bound form.
//
// TextBox hosts a juce::TextEditor, restricts typing by data type ("string",
// "filename", "limited-string", "dec", "hex") and keeps a committed text (the
// drawable text) that is filtered and normalised on every commit: a "dec" box keeps
// a decimal number, a "hex" box "0x" and lower-case hexadecimal digits. Return
// commits, Escape restores the kept text, and a press anywhere outside the box or any
// focus loss commits. Signals "ReturnKeyPressed", "EscapeKeyPressed" and the base
// "TextChanged" (kept text); slots "SetTextBoxText" (string), "SetEditable" (int).
//
// TextBoxControlled binds the box to one parameter: a data parameter holds the text's
// bytes (text types) or a 32-bit number, least significant byte first ("dec", "hex");
// a discrete parameter is shown as its value index plus "discrete-offset". Text that
// is not a number of the box's kind is refused: the parameter keeps its value and the
// box shows it again.
//
// XML: "textbox" and "data_message_textbox" (a "param" attribute makes the bound
// form). Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Norvak::JuceNorvakLib {

// Removes a set of characters from typed or pasted text and keeps it within a length.
class RemoveCharactersFilter : public juce::TextEditor::InputFilter {
public:
    RemoveCharactersFilter(const juce::String& charactersToRemove, int maxLength);
    juce::String filterNewText(juce::TextEditor& editor, const juce::String& newInput) override;

private:
    juce::String mCharacters;
    int mMaxLength;
};

class TextBox;

// Ends the editing of its box when the mouse is pressed anywhere outside it.
class GlobalMouseHandler : public juce::MouseListener {
public:
    explicit GlobalMouseHandler(TextBox& owner) : mOwner(owner) {}
    void mouseDown(const juce::MouseEvent& event) override;

private:
    TextBox& mOwner;
};

class TextBox : public DeclarativeUI::SmartComponent, public juce::TextEditor::Listener {
public:
    enum DataType { kString = 0,
        kFilename,
        kLimitedString,
        kDec,
        kHex };

    struct TextBoxAttributes {
        DataType dataType = kString;
        bool editable = false;
        bool multiline = false;
        bool returnStartsNewLine = false;
        bool immediateTextUpdate = true;
        char passwordChar = 0;
        int maxLength = 0;
        Argb highlightColour = kColourNone;
        Argb highlightedTextColour = kColourNone;
        Argb focusedBorderColour = kColourNone;
        std::string emptyText;
        int discreteOffset = 0;
    };

    static const std::string ELEMENT, ELEMENT_DATA_MESSAGE;
    static const std::string SIGNAL_RETURN_KEY_PRESSED, SIGNAL_ESCAPE_KEY_PRESSED, SLOT_SET_TEXT_BOX_TEXT,
        SLOT_SET_EDITABLE;
    static constexpr const char* kFilenameForbidden = "\\/:*?\"<>|";
    static constexpr const char* kLimitedCharacters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._- (){}[]&'";

    TextBox(const std::string& name, const TextBoxAttributes& attributes);
    ~TextBox() override;

    // "textbox" and "data_message_textbox": a TextBoxControlled when a parameter is named.
    static DeclarativeUI::SmartComponent* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    static TextBoxAttributes GetTextBoxAttribute(const DeclarativeUI::XmlNode* element,
        DeclarativeUI::UIBuilderContext& context);

    // Commits a text: the kept text becomes its filtered form and the editor shows it;
    // a change runs OnTextChanged, then emits "TextChanged".
    void SetText(const std::string& text) override;
    // What the editor shows now (typing not yet committed included).
    std::string GetText() const;
    const std::string& GetKeptText() const { return text; }
    void SetEditable(bool editable);
    bool IsEditable() const { return mEditable; }
    void SetInputRestrictions(int maxLength, const std::string& allowedCharacters);
    void SetEmptyText(const std::string& emptyText);
    void ShowFocus(bool focused);
    std::string FilterInputText(const std::string& input, DataType type);
    DataType GetDataType() const { return mDataType; }

    // An unsigned 32-bit number read as std::stoul reads it (base 10, or 16 with an
    // optional "0x"); nothing when no digit can be read. `tooBig` tells an overflow,
    // which gives 4294967295.
    static std::optional<uint32_t> ReadNumber(const std::string& text, bool hex, bool& tooBig);
    static std::string WriteNumber(uint32_t value, bool hex);

    virtual void OnTextChanged();

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void enablementChanged() override;
    void focusGained(FocusChangeType cause) override;
    void focusOfChildComponentChanged(FocusChangeType cause) override;
    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void SetTextColour(Argb colour) override;
    void SetFont(const juce::Font& font) override;

    void textEditorTextChanged(juce::TextEditor&) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override;
    void textEditorEscapeKeyPressed(juce::TextEditor&) override;
    void textEditorFocusLost(juce::TextEditor&) override;

    // The box grabs the keyboard focus for a moment (the editor loses it, which commits).
    void TakeFocus();
    // The box can be edited now: editable, enabled, its parent enabled.
    bool IsEditingAllowed() const;

    juce::TextEditor editor;

protected:
    void Commit() { SetText(editor.getText().toStdString()); }
    void EmitTextChanged(const std::string& kept);
    // The editor shows `shown` without telling its listeners.
    void ShowInEditor(const std::string& shown);

    DataType mDataType;
    bool mEditable = false;
    std::string mEmptyText;
    bool mImmediateTextUpdate = true;
    int mDiscreteOffset = 0;
    Argb mFocusedBorderColour = kColourNone;
    Argb mBorderColour = kColourNone;
    Argb mBackgroundColour = kColourNone;

private:
    std::unique_ptr<juce::TextEditor::InputFilter> mFilter;
    GlobalMouseHandler mGlobalMouseHandler;
    DeclarativeUI::SignalVoid mReturnKeyPressed;
    DeclarativeUI::SignalVoid mEscapeKeyPressed;
};

class TextBoxControlled : public TextBox, public DeclarativeUI::IViewControlled {
public:
    TextBoxControlled(const std::string& name, const TextBoxAttributes& attributes, int32_t paramId,
        DeclarativeUI::IParameterControllerGenerator* generator);

    // Bytes of a data parameter; a number that cannot be read gives nothing.
    static std::optional<std::string> EncodeText(const std::string& text, DataType type);
    static std::string DecodeText(const std::string& data, DataType type);

    void SetText(const std::string& text) override;
    void OnTextChanged() override;
    void UpdateViewFromModel(int32_t paramId) override;

private:
    bool IsNumeric() const { return mDataType == kDec || mDataType == kHex; }
    // The parameter's value shown again, in the kept text and the editor.
    void ShowModelValue();
};

} // namespace Norvak::JuceNorvakLib
