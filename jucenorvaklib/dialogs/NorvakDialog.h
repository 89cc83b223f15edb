// A part of the editor shown in a separate desktop dialog window, centred over the
// editor while a panel covers it. A modal dialog blocks the rest of the editor
// until it closes; the framework runs no modal loop inside a plug-in, so opening
// returns at once and the closing work (values collected, window deleted,
// "IsNotVisible") runs when the modal state ends. The result (a bottom button's
// index, or -1 for a close or cancel) reaches the result callback exactly once per
// opening, also when the dialog goes first, with the editor.
//
// OkCancelDialog adds a description and the two buttons "Cancel" (index 0) and "Ok"
// (index 1); Ok runs only with valid names in its text fields.
//
// XML: "dialog" ("window-title" required, "padding-w", "edit-length",
// "darkening-parent", "modal") and "okcanceldialog" ("window-title", "label").
// Message thread only.
#pragma once

#include "DeclarativeUI/OpenGLRenderedSmartComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

// False, with the reason in `message`, for a name that is too long, empty, or holds
// other characters than letters, digits and " ._-(){}[]&'".
bool IsValidName(const std::string& text, int maxLength, std::string& message);

class NorvakDialog : public DeclarativeUI::SmartComponent,
                     public juce::ComboBox::Listener,
                     public juce::TextEditor::Listener,
                     public juce::Button::Listener,
                     public juce::ComponentListener,
                     public juce::MessageListener {
public:
    static const std::string ELEMENT, ATTR_WINDOW_TITLE, ATTR_PADDING_W, ATTR_EDIT_LENGTH, ATTR_DARKENING_PARENT,
        ATTR_MODAL, SIGNAL_BUTTON_CLOSE_PRESSED;
    static constexpr int kMarginX = 10, kButtonGap = 20, kSpacingY = 5, kButtonRowHeight = 32, kButtonWidth = 80;
    using ButtonCallback = std::function<bool(NorvakDialog&)>;
    using FieldCallback = std::function<void(NorvakDialog&)>;

    class TempDialog : public juce::DialogWindow {
    public:
        TempDialog(NorvakDialog& owner, juce::Colour background);
        void closeButtonPressed() override;
        bool escapeKeyPressed() override;
        void paint(juce::Graphics& g) override;

    private:
        NorvakDialog& owner;
    };

    NorvakDialog(const std::string& name, const std::string& windowTitle, int width, int height,
        juce::Component* centreAround);
    ~NorvakDialog() override;

    static NorvakDialog* Create(const rapidxml::xml_node<char>* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context, juce::Component* root);

    void AddButton(const std::string& text, ButtonCallback callback);
    // A named text field in its own row; the callback runs on its edits.
    juce::TextEditor& AddTextField(const std::string& name, FieldCallback callback, bool skipValidation = false);
    virtual void SetDescription(const std::string& text, int height);
    virtual void ShowError(const std::string& text, bool okEnabled);
    virtual void OnTextFieldEvent(juce::TextEditor& editor);

    void visibilityChanged() override;
    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void OpenComponent(const std::string& text) override;
    void CloseComponent(const std::string& text) override;

    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox*) override {}
    void textEditorTextChanged(juce::TextEditor& editor) override { OnTextFieldEvent(editor); }
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override { OnTextFieldEvent(editor); }
    void textEditorEscapeKeyPressed(juce::TextEditor& editor) override { OnTextFieldEvent(editor); }
    void componentVisibilityChanged(juce::Component& component) override;
    void handleMessage(const juce::Message& message) override;

    // The collected values by component name ("1"/"0" for toggles).
    const std::map<std::string, std::string>& GetValues() const { return values; }
    void CollectValues();
    // Receives each opening's result once: a bottom button's index, -1 otherwise.
    std::function<void(int)> onResult;

    bool IsOpen() const { return window != nullptr; }
    TempDialog* GetWindow() const { return window.get(); }
    juce::TextButton* GetButton(int index) const;
    juce::Label& GetDescription() { return description; }
    DeclarativeUI::OpenGLRenderedSmartComponent& GetPanel() { return panel; }
    void SetModal(bool on) { modal = on; }
    int maxNameLength = 128;
    int paddingW = 100;
    // The description's height; -1 reaches down to the button row.
    int descriptionHeight = -1;

protected:
    bool ValidateField(const std::string& text);
    void Teardown();
    void DeliverResult(int result);

    bool modal = true;
    std::string windowTitle;
    int initialWidth, initialHeight;
    std::vector<std::pair<std::unique_ptr<juce::TextButton>, ButtonCallback>> bottomButtons;
    juce::Label description{"DialogDescription"};
    std::vector<std::pair<std::unique_ptr<juce::TextEditor>, FieldCallback>> textFields;
    std::vector<bool> skipValidation;
    std::vector<juce::Component*> rows;
    juce::Component* centreAround;
    std::map<std::string, std::string> values;
    std::unique_ptr<TempDialog> window;
    DeclarativeUI::SmartComponent* parent = nullptr;
    // Covers the editor while the dialog is open; an OpenGL view draws it as a
    // cached texture (the dialog itself is a desktop window of its own).
    DeclarativeUI::OpenGLRenderedSmartComponent panel;
    DeclarativeUI::SignalVoid buttonClosePressed;
    // The result of the current opening, until it is delivered.
    int pendingResult = -1;
    bool resultDelivered = true;
    bool destroying = false;
};

class OkCancelDialog : public NorvakDialog {
public:
    static const std::string ELEMENT, ATTR_LABEL;
    static constexpr int kCancel = 0, kOk = 1;

    OkCancelDialog(const std::string& name, const std::string& label, ButtonCallback okCallback,
        const std::string& okText = {}, const std::string& cancelText = {});

    static OkCancelDialog* Create(const rapidxml::xml_node<char>* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    void ShowError(const std::string& text, bool okEnabled) override;
    void buttonClicked(juce::Button* button) override;
    void textEditorTextChanged(juce::TextEditor& editor) override;
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& editor) override;
    void comboBoxChanged(juce::ComboBox* box) override;
};

} // namespace Norvak::JuceNorvakLib
