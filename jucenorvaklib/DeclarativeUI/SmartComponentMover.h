// Small widgets on the component base: the mouse group, which raises one signal
// when the mouse enters it or any of its children and one when it leaves them all,
// and the debug mover, a row of attribute editors that shows and changes the bounds
// of the component selected with Alt-click, dragged with Alt held or moved with the
// arrow keys. Message thread only.
#pragma once

#include "ISmartComponentListener.h"
#include "MouseEnterGroup.h"
#include "SmartComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <string>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

class SmartComponentMouseGroup : public SmartComponent, public MouseEnterGroup {
public:
    static const std::string ELEMENT, SIGNAL_MOUSE_ENTER_VOID, SIGNAL_MOUSE_EXIT_VOID;

    explicit SmartComponentMouseGroup(const std::string& title);

    void OnGroupMouseEnter(const juce::MouseEvent&) override { mouseEnterVoid(); }
    void OnGroupMouseExit(const juce::MouseEvent&) override { mouseExitVoid(); }

private:
    SignalVoid mouseEnterVoid, mouseExitVoid;
};

// A label with the attribute's name and a one-line text editor beside it.
class ComponentAttributeEditor : public SmartComponent {
public:
    explicit ComponentAttributeEditor(const std::string& title);

    juce::TextEditor& GetEditor() { return editor; }
    SmartComponent& GetLabel() { return *label; }

private:
    std::unique_ptr<SmartComponent> label;
    juce::TextEditor editor;
};

class SmartComponentMover : public ISmartComponentListener, public SmartComponent, public juce::TextEditor::Listener {
public:
    // The editors' titles, in their order.
    static const std::array<std::string, 5> ATTRIBUTES;

    explicit SmartComponentMover(const std::string& title);
    ~SmartComponentMover() override;

    void Select(SmartComponent* component);
    SmartComponent* GetSelection() const { return selected; }
    // The editors show the selection's title and bounds, or "Undefined" and nothing.
    void UpdateEditors();
    // The selection takes the bounds the editors hold; throws CException when one
    // of them is not an expression the evaluator accepts.
    void ApplyEditors();

    void SetEditorText(const std::string& attribute, const std::string& text);
    std::string GetEditorText(const std::string& attribute);
    int GetEditorValue(const std::string& attribute);

    void onSmartComponentClicked(SmartComponent*, const juce::MouseEvent&) override {}
    void onSmartComponentMouseDown(SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentMouseDrag(SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentDeleted(SmartComponent* component) override;

    bool keyPressed(const juce::KeyPress& key) override;
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;

private:
    ComponentAttributeEditor* FindEditor(const std::string& attribute);
    // Moves the selection to (x, y) inside its parent's area and records the new
    // fractions in the parent.
    void MoveSelection(int x, int y);
    void Deselect();

    SmartComponent* selected = nullptr;
    int originX = 0, originY = 0;
    std::array<std::unique_ptr<ComponentAttributeEditor>, 5> editors;
};

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
