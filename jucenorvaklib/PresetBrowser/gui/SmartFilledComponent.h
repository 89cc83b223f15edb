// The filter lists of the preset browser: a row-wrapped set of toggle items whose
// texts are names from the preset database (packs, types, characteristics,
// variations, playlists). The list keeps its selection by name, so a refill keeps
// the names that come back, and the browser controller turns the selection into a
// condition of the result query (FilterListModel, with bound values).
//
// XML "smartfilledcomponent" and its three kinds:
//  - "filtercharacteristicsholder": items read through the characteristic links; the
//    selection keeps the presets that carry every selected characteristic;
//  - "editablesmartfilledcomponent": a last " + " item adds a new, selected name;
//  - "smartfilledicon": each item shows the icon-font glyph of its name, or the
//    image at the path its name gives.
// Attributes: "table", "column", "filter-column" (schema names only, anything else
// refuses the element), "filter-value", "display-name", "elem-by-row", "padding",
// "item-h" (required), the item colours, "not-matching" ("show", "obscure", "hide"),
// "multiple-selection", "delete-item" and the icon-font attributes of buttons.
// Signals: "UpdateListenersColor" (text), "IsEmpty" (int), "SelectionChanged" (int).
// Slots: "update-filled-component" (text), "update-components-view",
// "clear-selection" (int), "clear-selection-void". Message thread only.
#pragma once

#include "DeclarativeUI/SmartComponent.h"
#include "PresetBrowser/BrowserPanels.h"
#include "widgets/buttons/Button.h"
#include "widgets/frame/PopupMenuRunner.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class IPresetManager;
class MessagePopup;
class PresetBrowserController;

// The characters of names typed in the browser.
extern const char* const kBrowserNameCharacters;

class TextBox;

struct SmartFilledAttributes {
    enum class NotMatching { Show,
        Obscure,
        Hide };
    std::string table;
    std::string column;
    std::string displayName;
    std::string filterColumn;
    std::string filterValue;
    int elementsByRow = 0;
    int padding = 1;
    int itemHeight = 0;
    Argb itemActiveColour = kColourNone;
    Argb itemBackgroundColour = kColourNone;
    Argb itemHoverColour = kColourNone;
    Argb textColourActive = kColourNone;
    Argb textColourHover = kColourNone;
    NotMatching notMatching = NotMatching::Obscure;
    bool multipleSelection = true;
    bool deleteItem = false;
    Button::IconAttributes icon;
};

// One item of a filled list: a toggle button with a navigation highlight.
class FilledItem : public Button {
public:
    explicit FilledItem(const std::string& title);
    void SetNavigationHighlight(Argb colour);
    Argb GetNavigationHighlight() const { return mNavigationHighlight; }
    // The text colour while off, applied at once when off.
    void SetOffTextColour(Argb colour);
    Argb GetOffTextColour() const { return mTextColourOff; }
    void SetBackgroundAlpha(float alpha);
    void PaintOverSmartComponent(juce::Graphics& g) override;

private:
    Argb mNavigationHighlight = kColourNone;
};

class SmartFilledComponent : public DeclarativeUI::SmartComponent,
                             public DeclarativeUI::ISmartComponentListener,
                             public FilterListModel {
public:
    struct ItemChange {
        std::string name;
        bool selected = false;
    };
    struct HoveredItemInfo {
        std::string name;
        std::string listName;
        bool selected = false;
    };
    static constexpr Argb kNavigationHighlight = 0x3FFFFFFFu;
    static const std::string kAddItemText;

    SmartFilledComponent(const std::string& title, const SmartFilledAttributes& attributes,
        PresetBrowserController* controller, Kind kind);
    ~SmartFilledComponent() override;

    // Reads the attributes; refuses (CException) an unknown table or column, a
    // filter column without value (or the reverse) and a missing "item-h".
    static SmartFilledAttributes ReadAttributes(const DeclarativeUI::XmlNode* element,
        DeclarativeUI::UIBuilderContext& context);
    static PresetBrowserController* ControllerOf(IPresetManager* presetManager);
    static SmartFilledComponent* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        IPresetManager* presetManager, DeclarativeUI::UIBuilderContext& context);

    // Items, selection and matching names.
    virtual void SetItems(const std::vector<std::string>& names, bool replaceMatching, bool recordChanges);
    void SetItems(const std::vector<std::string>& names) override { SetItems(names, false, false); }
    void SetAvailableValues(const std::vector<std::string>& values) override { SetMatchingItems(values); }
    void SetMatchingItems(const std::vector<std::string>& names);
    void SetSelection(const std::vector<std::string>& names);
    std::vector<std::string> GetSelection() const;
    void ClearSelection() override;
    virtual std::string GetAddItemText() const { return kAddItemText; }
    std::vector<int> GetMatchingItemIndices() const;

    // Keyboard or hardware navigation.
    void SetHoveredItem(int index);
    void ToggleHoveredItem();
    HoveredItemInfo GetHoveredItemInfo() const;
    int GetHighlightedRow() const override { return mHovered; }
    void SetHighlightedRow(int row) override { SetHoveredItem(row); }
    void ToggleHighlightedRow() override { ToggleHoveredItem(); }
    std::vector<int> GetVisibleRows() const override;

    void SetItemTextLimit(int maximum);
    void SetNameLengthLimit(int limit) override { SetItemTextLimit(limit); }
    void SetShown(bool shown) override { setVisible(shown); }
    bool IsShown() const override { return isVisible(); }

    // Layout and refresh. An index beyond the items is ignored with a log line.
    void UpdateHeight();
    void UpdateItem(int index);
    void SetItemText(int index, const std::string& text);
    virtual void DecorateItem(FilledItem* item, const std::string& name, bool selected, bool matching);

    void UpdateAfterChildrenLoading() override;
    void InitAfterAllGUILoaded(DeclarativeUI::SmartComponent* root) override;
    void ResizeChildren() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentDoubleClicked(DeclarativeUI::SmartComponent* component,
        const juce::MouseEvent& event) override;

    // Answers the pending deletion of a right-clicked item.
    bool DeleteItemConfirmed();

    const SmartFilledAttributes& GetAttributes() const { return mAttributes; }
    int GetShownCount() const { return mShownCount; }
    size_t GetItemCount() const { return mItems.size(); }
    FilledItem* GetItem(int index) const;
    const std::vector<ItemChange>& GetChangeLog() const { return mChangeLog; }
    bool IsRecordingChanges() const { return mRecordChanges; }
    float GetScale() const { return mScale; }
    void SetMenuRunner(PopupMenuRunner runner) { mMenuRunner = std::move(runner); }
    void SetController(PresetBrowserController* controller) { mController = controller; }

protected:
    void CreateItems(int count);
    void mouseDownVoidSignal();
    void OnItemToggled(FilledItem* item, const std::string& name);
    void EmitListenersColor();
    void RefreshAllItems();
    int LayoutGrid(int columns);
    int LayoutFlow();
    bool IsAddItem(const std::string& text) const { return text == GetAddItemText(); }

    SmartFilledAttributes mAttributes;
    PresetBrowserController* mController;
    MessagePopup* mPopup = nullptr;
    std::vector<std::unique_ptr<FilledItem>> mItems;
    int mShownCount = 0;
    int mTextLimit = 0;
    std::string mTextCharacters;
    float mReferenceWidth = 1.0f;
    float mScale = 1.0f;
    bool mScaling = false;
    bool mIconRatioTaken = false;
    int mHovered = -1;
    bool mRecordChanges = false;
    std::vector<ItemChange> mChangeLog;
    std::string mPendingDeletion;
    bool mClearOthers = true;
    int mEditWidth = 100;
    std::vector<std::unique_ptr<IDrawable>> mTemplates;
    bool mUpdatingHeight = false;
    bool mUpdatingItem = false;
    PopupMenuRunner mMenuRunner = AsyncPopupMenuRunner();

    DeclarativeUI::SignalString mUpdateListenersColor;
    DeclarativeUI::SignalInt mIsEmpty;
    DeclarativeUI::SignalInt mSelectionChanged;
};

// The characteristics filter: items through the link table, every selected
// characteristic required.
class FilterCharacteristicsHolder : public SmartFilledComponent {
public:
    using SmartFilledComponent::SmartFilledComponent;
    static FilterCharacteristicsHolder* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        IPresetManager* presetManager, DeclarativeUI::UIBuilderContext& context);
};

// A list whose last item, " + ", takes a new name.
// The last item is the add-item entry: a click opens a text box in its place; Return
// adds the typed name, Escape or a click elsewhere leaves the list as it was.
class EditableSmartFilledComponent : public SmartFilledComponent, public juce::TextEditor::Listener {
public:
    EditableSmartFilledComponent(const std::string& title, const SmartFilledAttributes& attributes,
        PresetBrowserController* controller, Kind kind, int editWidth);
    ~EditableSmartFilledComponent() override;
    static EditableSmartFilledComponent* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        IPresetManager* presetManager, DeclarativeUI::UIBuilderContext& context);

    // Appends `name` as a selected item before the add-item entry; ignored with a log
    // line on a list without items.
    virtual void AddItem(const std::string& name);
    void onSmartComponentStateChanged(DeclarativeUI::SmartComponent* component) override;
    // The add-item entry's typing started (true) or ended (false) with `text`.
    void OnAddEntryEditing(bool editing, const std::string& text);
    int GetEditWidth() const { return mEditWidth; }
    // The add-item entry's text box, shown while the user types a new name.
    TextBox& GetAddEntryEditor() { return *mAddEditor; }

    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& editor) override;
    void textEditorFocusLost(juce::TextEditor& editor) override;

private:
    // Hides the text box and ends the entry's editing with `text` ("" keeps the list).
    void FinishAddEntry(const std::string& text);

    std::unique_ptr<TextBox> mAddEditor;
    bool mFinishing = false;
};

// Items that show the icon-font glyph of their name, or the image their name points at.
class SmartFilledIcon : public SmartFilledComponent {
public:
    using SmartFilledComponent::SmartFilledComponent;
    static SmartFilledIcon* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        IPresetManager* presetManager, DeclarativeUI::UIBuilderContext& context);
    // The glyph of an item name (UTF-8), empty when the name has none.
    static std::string GlyphOf(const std::string& name);
    void DecorateItem(FilledItem* item, const std::string& name, bool selected, bool matching) override;
};

} // namespace Norvak::JuceNorvakLib
