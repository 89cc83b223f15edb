// "editablebutton": the item widget of the browser's lists. A button that turns into
// a one-line text field in place (an inline TextBox covers it while the user types;
// Return makes the typed text the button's text), that can carry an edit and a
// delete icon button shown while the mouse is over it, and that can start a
// drag-and-drop with a text description so that lists can reorder their items.
// Message thread only.
#pragma once

#include "DeclarativeUI/MouseEnterGroup.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "widgets/buttons/Button.h"

#include <memory>
#include <string>

namespace Norvak::JuceNorvakLib {

class TextBox;

class EditableButton : public Button, public DeclarativeUI::MouseEnterGroup, public juce::TextEditor::Listener {
public:
    static const std::string ELEMENT;
    static constexpr int kMaxTextLength = 21;
    static constexpr float kLeftTextInset = 10.0f;

    EditableButton(const std::string& title, bool editOnClick);
    ~EditableButton() override;

    static EditableButton* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    void StartEditing();
    void StopEditing();
    void CreateDeleteButton();
    void CreateEditButton();
    void ApplyLookToTextBox();

    TextBox& GetTextBox() { return *textBox; }
    Button* GetDeleteButton() const { return deleteButton.get(); }
    Button* GetEditButton() const { return editButton.get(); }
    bool IsEditing() const;

    bool editOnClick;
    bool dragEnabled = false;
    bool respectTextDisplay = false;
    std::string dragDescription;

    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void SetFont(const juce::Font& font) override;
    void OnGroupMouseEnter(const juce::MouseEvent& event) override;
    void OnGroupMouseExit(const juce::MouseEvent& event) override;
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& editor) override;
    void textEditorFocusLost(juce::TextEditor& editor) override;

private:
    std::unique_ptr<Button> MakeSubButton(const std::string& suffix, const std::string& glyph);
    void ShowSubButtons(bool shown);

    std::unique_ptr<TextBox> textBox;
    std::unique_ptr<Button> deleteButton;
    std::unique_ptr<Button> editButton;
    bool dragStarted = false;
};

} // namespace Norvak::JuceNorvakLib
