/*
 * Keeps one selected component and a row of text editors in step: mouse and arrow-key events
 * change the selection and refill the editors, while Return in an editor sends the typed values
 * back to the bounds. Drags and arrow keys meet in one clamping step, which also tells a smart
 * parent the new place. The selection is a plain pointer the mover does not own, so the deletion
 * callback has to clear it. The mouse group forwards group enter and exit to two registered
 * signals.
 */
#include "SmartComponentMover.h"

#include "ArithmeticExpression.h"
#include "Exception.h"
#include "Log.h"
#include "Skin/AColour.h"
#include "Skin/JuceText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

const std::string SmartComponentMouseGroup::ELEMENT = "smartcomponent" + std::string("mousegroup");
const std::string SmartComponentMouseGroup::SIGNAL_MOUSE_ENTER_VOID = "MouseEnterVoid";
const std::string SmartComponentMouseGroup::SIGNAL_MOUSE_EXIT_VOID = "MouseExitVoid";

// SmartComponent is the first base, so it is already constructed when MouseEnterGroup takes this
// object as a juce::Component.
SmartComponentMouseGroup::SmartComponentMouseGroup(const std::string& title)
    : SmartComponent(title), MouseEnterGroup(static_cast<juce::Component&>(*this))
{
    RegisterSignal(SIGNAL_MOUSE_ENTER_VOID, &mouseEnterVoid);
    RegisterSignal(SIGNAL_MOUSE_EXIT_VOID, &mouseExitVoid);
}

// ---- attribute editor ---------------------------------------------------------

ComponentAttributeEditor::ComponentAttributeEditor(const std::string& title)
    : SmartComponent(title), label(std::make_unique<SmartComponent>(title + "_label"))
{
    label->setBounds(0, 0, 30, 30);
    label->SetText(title);
    label->SetTextColour(AColour::GetInstance()->GetColour("popupmenu-text"));
    addAndMakeVisible(label.get());
    editor.setMultiLine(false);
    // The label takes x 0 to 30 and the editor 30 to 80, which is why the mover gives each editor
    // at least 80 pixels.
    editor.setBounds(30, 5, 50, 20);
    addAndMakeVisible(editor);
}

// ---- mover --------------------------------------------------------------------

const std::array<std::string, 5> SmartComponentMover::ATTRIBUTES = {"title", "x", "y", "w", "h"};

SmartComponentMover::SmartComponentMover(const std::string& title)
    : ISmartComponentListener(title), SmartComponent(title)
{
    for (size_t i = 0; i < editors.size(); ++i)
        editors[i] = std::make_unique<ComponentAttributeEditor>(ATTRIBUTES[i]);
    // The title needs more room: 30 for the label plus 150 for the text makes 180. If the other
    // four have no larger width of their own, the row is 180 + 4 * 80 = 500 pixels wide.
    editors[0]->GetEditor().setSize(150, editors[0]->GetEditor().getHeight());
    editors[0]->setSize(180, 30);
    int x = 0;
    for (auto& editor : editors) {
        const int width = std::max(80, editor->getWidth());
        editor->setBounds(x, 0, width, 30);
        editor->setVisible(true);
        addChildComponent(editor.get());
        editor->GetEditor().addListener(this);
        x += width;
    }
    setSize(x, 30);
}

SmartComponentMover::~SmartComponentMover()
{
    for (auto& editor : editors)
        editor->GetEditor().removeListener(this);
}

ComponentAttributeEditor* SmartComponentMover::FindEditor(const std::string& attribute)
{
    for (size_t i = 0; i < editors.size(); ++i)
        if (ATTRIBUTES[i] == attribute)
            return editors[i].get();
    return nullptr;
}

// An unknown attribute is ignored. The change message that setText sends does not apply anything,
// because the mover overrides only the Return callback of the listener.
void SmartComponentMover::SetEditorText(const std::string& attribute, const std::string& text)
{
    if (ComponentAttributeEditor* editor = FindEditor(attribute))
        editor->GetEditor().setText(ToJuceString(text), true);
}

std::string SmartComponentMover::GetEditorText(const std::string& attribute)
{
    ComponentAttributeEditor* editor = FindEditor(attribute);
    return editor ? editor->GetEditor().getText().toStdString() : std::string();
}

// The text is evaluated without constants and the result is cut towards zero, so 12.9 gives 12 and
// -12.9 gives -12.
int SmartComponentMover::GetEditorValue(const std::string& attribute)
{
    const std::string text = GetEditorText(attribute);
    const double value = ArithmeticExpression::evaluate(text, {});
    // Truncation of a value outside int is undefined: refuse it as a bad text.
    if (!std::isfinite(value) || std::fabs(value) >= static_cast<double>(std::numeric_limits<int>::max()))
        NORVAK_THROW("Value out of range for " + attribute + ": " + text);
    return static_cast<int>(value);
}

void SmartComponentMover::Deselect()
{
    if (selected) {
        selected->moverHighlight = false;
        selected->repaint();
    }
    selected = nullptr;
}

void SmartComponentMover::Select(SmartComponent* component)
{
    Deselect();
    selected = component;
    selected->moverHighlight = true;
    selected->repaint();
    setWantsKeyboardFocus(true);
    grabKeyboardFocus();
    // A drag is measured from the position at mouse down, so it is stored with the selection.
    originX = component->getX();
    originY = component->getY();
}

void SmartComponentMover::UpdateEditors()
{
    if (!selected) {
        SetEditorText("title", "Undefined");
        for (size_t i = 1; i < ATTRIBUTES.size(); ++i)
            SetEditorText(ATTRIBUTES[i], "");
        return;
    }
    SetEditorText("title", selected->GetTitle());
    SetEditorText("x", std::to_string(selected->getX()));
    SetEditorText("y", std::to_string(selected->getY()));
    SetEditorText("w", std::to_string(selected->getWidth()));
    SetEditorText("h", std::to_string(selected->getHeight()));
}

void SmartComponentMover::ApplyEditors()
{
    if (!selected)
        return;
    // The four values are parsed before the bounds are touched: if one of them throws, the
    // selection stays where it was.
    const int x = GetEditorValue("x"), y = GetEditorValue("y"), w = GetEditorValue("w"), h = GetEditorValue("h");
    selected->setBounds(x, y, w, h);
}

void SmartComponentMover::onSmartComponentMouseDown(SmartComponent* component, const juce::MouseEvent& event)
{
    if (event.mods.isAltDown()) {
        Select(component);
    } else {
        Deselect();
        setWantsKeyboardFocus(false);
    }
    UpdateEditors();
}

// Needs a selection; both callers check for one first.
void SmartComponentMover::MoveSelection(int x, int y)
{
    juce::Component* parent = selected->getParentComponent();
    const juce::Rectangle<int> area = parent ? parent->getLocalBounds()
                                             : juce::Desktop::getInstance()
                                                   .getDisplays()
                                                   .getDisplayForRect(selected->getScreenBounds())
                                                   ->userArea;
    // The upper limit comes before the lower one, so a selection larger than its area ends at 0:
    // with an area of 100 and a width of 120, x becomes at most -20 and is then raised to 0.
    x = std::min(x, area.getWidth() - selected->getWidth());
    y = std::min(y, area.getHeight() - selected->getHeight());
    if (x < 1)
        x = 0;
    if (y < 1)
        y = 0;
    const int w = selected->getWidth(), h = selected->getHeight();
    selected->setBounds(x, y, w, h);
    if (auto* smartParent = dynamic_cast<SmartComponent*>(parent))
        smartParent->SetChildRelativeBounds(selected, x, y, w, h);
}

void SmartComponentMover::onSmartComponentMouseDrag(SmartComponent* component, const juce::MouseEvent& event)
{
    if (!event.mods.isAltDown() || component != selected || !dynamic_cast<SmartComponent*>(component->getParentComponent()))
        return;
    const juce::Point<int> offset = event.getOffsetFromDragStart();
    // The offset counts from the drag's start, so it is added to the stored origin and not to the
    // current position: from 40, offsets of 5 and then 8 give 45 and 48, not 53.
    MoveSelection(originX + offset.x, originY + offset.y);
    UpdateEditors();
}

void SmartComponentMover::onSmartComponentDeleted(SmartComponent* component)
{
    // Deselect would write to and repaint a component that is being deleted, so the pointer is
    // just dropped.
    if (component == selected)
        selected = nullptr;
}

bool SmartComponentMover::keyPressed(const juce::KeyPress& key)
{
    if (!selected)
        return false;
    int dx = 0, dy = 0;
    if (key.isKeyCode(juce::KeyPress::leftKey))
        dx = -1;
    else if (key.isKeyCode(juce::KeyPress::rightKey))
        dx = 1;
    else if (key.isKeyCode(juce::KeyPress::upKey))
        dy = -1;
    else if (key.isKeyCode(juce::KeyPress::downKey))
        dy = 1;
    else
        return false;
    MoveSelection(selected->getX() + dx, selected->getY() + dy);
    UpdateEditors();
    return true;
}

void SmartComponentMover::textEditorReturnKeyPressed(juce::TextEditor&)
{
    // A debugging aid: a text the evaluator refuses is reported, not thrown into
    // the framework's key handling.
    try {
        ApplyEditors();
    } catch (const std::exception& e) {
        CLog::Log("gui", CLog::eError, "Component mover: ", e.what());
    }
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
