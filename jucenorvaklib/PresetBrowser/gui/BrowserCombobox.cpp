/*
 * Joins a text box and a button into an editable combo box whose names come from the preset
 * browser controller. Create reads which kind of name to offer, and UpdateAfterChildrenLoading
 * then finds the two children and listens to them. A click on the button refills the items and
 * opens a menu, and the chosen item is written into the text box. The selection is kept as an
 * index into items, so it is checked against the list's size and the shown text each time it is
 * read.
 */
#include "PresetBrowser/gui/BrowserCombobox.h"

#include "Exception.h"
#include "Preset/IPresetManager.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "Skin/JuceText.h"
#include "widgets/buttons/Button.h"
#include "widgets/text/TextBox.h"

#include <algorithm>
#include <stdexcept>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string BrowserCombobox::ELEMENT = "browsercombobox";

// The caller takes ownership of the returned object. An "item-type" other than "Types" or "Packs"
// is no error: the kind stays kNothing and refilling leaves the items alone.
BrowserCombobox* BrowserCombobox::Create(const XmlNode* element, const std::string& title,
    IPresetManager* presetManager, UIBuilderContext& context)
{
    if (presetManager == nullptr)
        throw std::runtime_error("No preset manager for " + title);
    auto* controller = dynamic_cast<PresetBrowserController*>(&presetManager->GetPresetBrowserController());
    if (controller == nullptr)
        throw std::runtime_error("No preset browser controller for " + title);
    const XmlAttribute* kind = FindAttribute("item-type", element, GetPredefinedStyleNode(element, context));
    if (kind == nullptr)
        NORVAK_THROW("Attribute (item-type) required not defined");
    auto combobox = std::make_unique<BrowserCombobox>(title, controller);
    const std::string text = AttributeText(kind);
    if (text == "Types")
        combobox->itemKind = kTypes;
    else if (text == "Packs")
        combobox->itemKind = kPacks;
    return combobox.release();
}

BrowserCombobox::BrowserCombobox(const std::string& title, PresetBrowserController* controller_)
    : SmartComponent(title), ISmartComponentListener(title + "_Listener"), controller(controller_)
{
}

BrowserCombobox::~BrowserCombobox()
{
    // A child that was deleted earlier has been set to null by onSmartComponentDeleted, so the
    // listener is removed just from children that still exist.
    if (textBox != nullptr)
        textBox->RemoveSmartComponentListener(this);
    if (button != nullptr)
        button->RemoveSmartComponentListener(this);
}

void BrowserCombobox::UpdateAfterChildrenLoading()
{
    SmartComponent::UpdateAfterChildrenLoading();
    for (int i = 0; i < getNumChildComponents(); ++i) {
        auto* child = dynamic_cast<SmartComponent*>(getChildComponent(i));
        if (child == nullptr)
            continue;
        const std::string& name = child->GetTitle();
        // The title decides the role, and "text" is tested first, so a title with both words
        // counts as the text box. If several children match, the last one wins, and the listener
        // is taken off the one before it.
        if (name.find("text") != std::string::npos) {
            auto* box = dynamic_cast<TextBox*>(child);
            if (box == nullptr)
                throw std::runtime_error("TextBox is nullptr");
            if (textBox != nullptr)
                textBox->RemoveSmartComponentListener(this);
            textBox = box;
            textBox->SetInputRestrictions(0, TextBox::kLimitedCharacters);
            textBox->setEnabled(true);
            textBox->AddSmartComponentListener(this);
        } else if (name.find("button") != std::string::npos) {
            auto* found = dynamic_cast<Button*>(child);
            if (found == nullptr)
                throw std::runtime_error("button is nullptr");
            if (button != nullptr)
                button->RemoveSmartComponentListener(this);
            button = found;
            button->AddSmartComponentListener(this);
        }
    }
}

std::string BrowserCombobox::GetText() const
{
    return textBox != nullptr ? textBox->GetText() : std::string();
}

void BrowserCombobox::SetText(const std::string& text)
{
    // The refill must come before the search, since selectedIndex has to point into the new list.
    RefillItems();
    const auto found = std::find(items.begin(), items.end(), text);
    if (found != items.end())
        selectedIndex = static_cast<int>(found - items.begin());
    if (textBox != nullptr) {
        textBox->SetText(text);
        textBox->repaint();
    }
}

int BrowserCombobox::GetSelectedIndex() const
{
    // The list may have shrunk since the index was stored, hence the range test before the access.
    // When the user has typed over the chosen name the texts differ and the result is 0.
    if (selectedIndex >= 0 && selectedIndex < static_cast<int>(items.size()) &&
        items[static_cast<size_t>(selectedIndex)] == GetText())
        return selectedIndex;
    return 0;
}

void BrowserCombobox::Refill(bool allPacks)
{
    if (controller == nullptr)
        return;
    if (itemKind == kTypes) {
        // The controller fills the vector it is passed, so the old names are removed first.
        items.clear();
        controller->GetTypeNamesOfCategory(items, category);
    } else if (itemKind == kPacks) {
        // GetPackNames: 1 user packs, 2 every pack.
        items = controller->GetPackNames(allPacks || controller->IsSoundDesignMode() ? 2 : 1);
    }
}

void BrowserCombobox::RefillItems()
{
    Refill(false);
}

std::string BrowserCombobox::GetSelectedItem()
{
    const int index = GetSelectedIndex();
    // Index 0 gives an empty text, because GetSelectedIndex also returns 0 when no listed item is
    // shown.
    return index > 0 ? items[static_cast<size_t>(index)] : std::string();
}

std::vector<std::string> BrowserCombobox::ReloadItems()
{
    RefillItems();
    return items;
}

void BrowserCombobox::RefillItemsAllPacks()
{
    Refill(true);
}

void BrowserCombobox::ShowMenu()
{
    if (itemKind != kNothing)
        items.clear();
    RefillItems();
    juce::PopupMenu menu;
    // Menu ids start at 1, as JUCE reports 0 for a menu closed without a choice. Picking the third
    // entry returns 3, which becomes index 2 in the callback.
    for (size_t i = 0; i < items.size(); ++i)
        menu.addItem(static_cast<int>(i) + 1, ToJuceString(items[i]), true, static_cast<int>(i) == selectedIndex);
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent(this)
                             .withMinimumWidth(getWidth())
                             .withMaximumNumColumns(1)
                             .withStandardItemHeight(getHeight());
    // The menu can outlive this component, so the callback holds a pointer that turns null on
    // deletion. It also checks the result against the current items, which may have been refilled
    // in the meantime.
    juce::Component::SafePointer<BrowserCombobox> self(this);
    menuRunner(menu, options, [self](int result) {
        BrowserCombobox* combobox = self.getComponent();
        if (combobox == nullptr || result <= 0 || result > static_cast<int>(combobox->items.size()))
            return;
        combobox->selectedIndex = result - 1;
        if (combobox->textBox != nullptr)
            combobox->textBox->SetText(combobox->items[static_cast<size_t>(result - 1)]);
    });
}

void BrowserCombobox::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent&)
{
    if (component != nullptr && component == button)
        ShowMenu();
}

void BrowserCombobox::onSmartComponentDoubleClicked(SmartComponent* component, const juce::MouseEvent& event)
{
    // Passes the double click on as if it had hit the combo box itself, with the position
    // converted to its own coordinates.
    if (component != nullptr && (component == button || component == textBox))
        SmartComponent::mouseDoubleClick(event.getEventRelativeTo(this));
}

// Forgetting the pointer here keeps the destructor and the other methods from using a deleted
// child.
void BrowserCombobox::onSmartComponentDeleted(SmartComponent* component)
{
    if (component == textBox)
        textBox = nullptr;
    if (component == button)
        button = nullptr;
}

void BrowserCombobox::enablementChanged()
{
    const bool enabled = isEnabled();
    if (textBox != nullptr) {
        textBox->setEnabled(enabled);
        textBox->editor.setCaretVisible(enabled);
        // The editor takes the keyboard focus only while it is on screen, as JUCE expects of a
        // component that grabs it. When disabled it gives the focus up, also if one of its child
        // components holds it.
        if (enabled) {
            if (textBox->editor.isShowing())
                textBox->editor.grabKeyboardFocus();
        } else if (textBox->editor.hasKeyboardFocus(true)) {
            textBox->editor.giveAwayKeyboardFocus();
        }
        textBox->repaint();
    }
    if (button != nullptr)
        button->setEnabled(enabled);
    repaint();
}

} // namespace Norvak::JuceNorvakLib
