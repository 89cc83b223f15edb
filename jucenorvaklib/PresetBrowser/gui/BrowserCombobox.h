// "browsercombobox": an editable combo box of preset packs or preset types. A child
// text box takes a typed name; a child button opens a menu of the names the preset
// database already holds, refilled each time it opens or a text is set.
//
// Children, in their order: the one whose name contains "text" (a TextBox) and the
// one whose name contains "button" (a Button). Message thread only.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "PresetBrowser/PresetInfoEditModel.h"
#include "widgets/frame/PopupMenuRunner.h"

#include <string>
#include <utility>
#include <vector>

namespace Norvak::JuceNorvakLib {

class Button;
class IPresetManager;
class PresetBrowserController;
class TextBox;

class BrowserCombobox : public DeclarativeUI::SmartComponent,
                        public DeclarativeUI::ISmartComponentListener,
                        public IInfoComboBox {
public:
    static const std::string ELEMENT;
    enum ItemKind { kTypes = 0,
        kPacks = 1,
        kNothing = 2 };

    BrowserCombobox(const std::string& title, PresetBrowserController* controller);
    ~BrowserCombobox() override;

    // Throws when the preset manager has no database controller, and CException
    // when "item-type" is missing.
    static BrowserCombobox* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        IPresetManager* presetManager, DeclarativeUI::UIBuilderContext& context);

    std::string GetText() const;
    // As the information panel edits a pack or a type through it.
    std::string GetText() override { return std::as_const(*this).GetText(); }
    std::string GetSelectedItem() override;
    std::vector<std::string> ReloadItems() override;
    // Refills the list; a listed text becomes the selected item (another keeps the
    // previous selection); the text box shows the text.
    void SetText(const std::string& text) override;
    // The selected item while the text box still shows it, else 0.
    int GetSelectedIndex() const;
    void RefillItems();
    void RefillItemsAllPacks();

    void SetCategory(int value) { category = value; }
    int GetCategory() const { return category; }
    int GetItemKind() const { return itemKind; }
    const std::vector<std::string>& GetItems() const { return items; }
    TextBox* GetTextBox() const { return textBox; }
    Button* GetButton() const { return button; }
    // Tests answer menus at once.
    void SetMenuRunner(PopupMenuRunner runner) { menuRunner = std::move(runner); }

    void UpdateAfterChildrenLoading() override;
    void enablementChanged() override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentDoubleClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* component) override;

private:
    void Refill(bool allPacks);
    void ShowMenu();

    TextBox* textBox = nullptr;
    Button* button = nullptr;
    int selectedIndex = -1;
    PresetBrowserController* controller;
    std::vector<std::string> items;
    int itemKind = kNothing;
    int category = 0;
    PopupMenuRunner menuRunner = AsyncPopupMenuRunner();
};

} // namespace Norvak::JuceNorvakLib
