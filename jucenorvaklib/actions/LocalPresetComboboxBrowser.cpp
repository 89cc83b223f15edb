/*
 * Shows the preset of one target and opens a popup menu to load, delete, save or save under a new
 * name. Presets are addressed by one combined index, factory entries first and user entries after
 * them, and a menu line's id is that index plus one. PreparePopup builds the menu and its lines
 * into a shared context, OpenPopup runs it, and OnMenuResult turns the returned id into a manager
 * call. Saving under a new name and confirming a deletion finish later, through clicks in popups
 * found by name in InitAfterAllGUILoaded, which must run first. The controlled variant takes its
 * target from a discrete parameter.
 */
#include "LocalPresetComboboxBrowser.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Exception.h"
#include "Log.h"
#include "Skin/AColour.h"
#include "Skin/AFont.h"
#include "Skin/IconGlyphs.h"
#include "Skin/JuceText.h"
#include "widgets/buttons/Button.h"
#include "widgets/frame/MessageManager.h"
#include "xml_tools.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string LocalPresetComboboxBrowser::SAVE_POPUP = "LocalPresetSavePopup";
const std::string LocalPresetComboboxBrowser::NAME_EDITOR = "Save LocalPreset Name Editor";
const std::string LocalPresetComboboxBrowser::OK_BUTTON = "LocalPreset Save Buttons Ok";
const std::string LocalPresetComboboxBrowser::CANCEL_BUTTON = "LocalPreset Save Buttons Cancel";
const std::string LocalPresetComboboxBrowser::MESSAGE_POPUP = "MessagePopup";

namespace {

// Red, green and blue each brought nearer to white: 255 - (255 - c) / 1.2, rounded toward zero.
Argb Brightened(Argb colour)
{
    // Alpha is kept as it is. A channel of 0 becomes 42 (255 - 212.5, truncated), 135 becomes 155
    // and 255 stays 255.
    Argb result = colour & 0xFF000000u;
    for (const int shift : {16, 8, 0}) {
        const int c = static_cast<int>((colour >> shift) & 0xFFu);
        const int brighter = static_cast<int>(255.0 - (255 - c) / 1.2);
        result |= static_cast<Argb>(std::clamp(brighter, 0, 255)) << shift;
    }
    return result;
}

// The delete glyph's font: the product's icon font.
juce::Font GlyphFont(float height)
{
    return AFont::GetInstance()->GetFont(kProductFontName).withHeight(height);
}

} // namespace

// ---------------------------------------------------------------- popup line

LocalPresetPopupItem::LocalPresetPopupItem(const std::string& text, int itemId, bool isDeletable, bool isCurrent,
    LocalPresetPopupContext& owner)
    : SmartComponent(text), id(itemId), deletable(isDeletable), current(isCurrent), context(owner)
{
    setName(ToJuceString(text));
    itemFont = owner.itemFont;
    textDisplay = false; // the line paints its own text
    hoverColour = owner.hoverColour;
    // A hover colour with zero alpha would paint nothing, so mouse movement then needs no repaint.
    setRepaintsOnMouseActivity((hoverColour >> 24) != 0);
    normalTextColour = owner.normalTextColour;
    textColour = owner.normalTextColour;
    highlightTextColour = owner.highlightTextColour;
    if (current)
        backgroundColour = Brightened(owner.hoverColour);
}

bool LocalPresetPopupItem::IsMenuHighlighted() const
{
    // The menu wraps a custom line in its own component, and that wrapper knows the highlight.
    // Outside a menu there is no wrapper and the answer is false.
    const auto* wrapper = findParentComponentOfClass<juce::PopupMenu::CustomComponent>();
    return wrapper && wrapper->isItemHighlighted();
}

void LocalPresetPopupItem::mouseDown(const juce::MouseEvent& event)
{
    // Only the pressed line may be deleted; the menu still answers on release.
    if (deletable && event.x > 0.93f * static_cast<float>(getWidth()))
        context.deletePressedId = id;
}

void LocalPresetPopupItem::PaintSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintSmartComponent(g);
    const int w = getWidth(), h = getHeight();
    g.setColour(juce::Colour(IsMenuHighlighted() || current ? highlightTextColour : normalTextColour));
    g.setFont(itemFont);
    g.drawText(getName(), static_cast<int>(0.09 * w), 0, static_cast<int>(0.9 * w), h,
        juce::Justification::centredLeft, true);
    if (deletable) {
        g.setFont(GlyphFont(0.7f * static_cast<float>(h)));
        // Fitted: a glyph wider than the cell is narrowed rather than left out.
        g.drawFittedText(ToJuceString(ICON_CLOSE), static_cast<int>(0.9 * w), 0,
            static_cast<int>(0.1 * w), h, juce::Justification::centred, 1, 0.3f);
    }
}

// ---------------------------------------------------------------- browser

LocalPresetComboboxBrowser::LocalPresetComboboxBrowser(const std::string& title)
    : SmartComponent(title), ISmartComponentListener(title), menuRunner(AsyncPopupMenuRunner())
{
    RegisterSlot<void()>("UnselectPreset", [this] { UnselectPreset(); });
}

// A button deleted earlier has already been set to null by onSmartComponentDeleted, so listeners
// are removed just from buttons that still exist.
LocalPresetComboboxBrowser::~LocalPresetComboboxBrowser()
{
    if (okButton)
        okButton->RemoveSmartComponentListener(this);
    if (cancelButton)
        cancelButton->RemoveSmartComponentListener(this);
}

// Attributes are looked up with both the node and its predefined style. The members' present
// values serve as defaults, so a missing attribute leaves the setting unchanged.
void LocalPresetComboboxBrowser::ReadSettings(const XmlNode* node, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    if (const XmlAttribute* colour = FindAttribute("browser-text-color", node, style))
        browserTextColour = GetColourFromAttribute(colour, context.stringConstants);
    if (const XmlAttribute* colour = FindAttribute("browser-hover-color", node, style))
        browserHoverColour = GetColourFromAttribute(colour, context.stringConstants);
    header = GetStringAttribute("browser-header", node, style, header, context);
    noneText = GetStringAttribute("none-text", node, style, noneText, context);
    itemFontSize = static_cast<float>(GetDoubleAttribute("item-fontsize", node, style, itemFontSize, context, FLT_MAX));
    if (const XmlAttribute* show = FindAttribute("show-preset-name", node, style))
        showPresetName = xml_tools::GetAttributeBool(show, GetTitle());
    if (const XmlAttribute* show = FindAttribute("show-save", node, style))
        showSave = xml_tools::GetAttributeBool(show, GetTitle());
}

void LocalPresetComboboxBrowser::UpdateAfterChildrenLoading()
{
    currentName.clear();
    currentIndex = -1;
    // A browser without height has no scaling base: its popup keeps the base sizes.
    const float height = static_cast<float>(getHeight());
    // Sizes become ratios of the height at load time, so the popup scales with the browser: a font
    // size of 12 at height 24 is stored as 0.5 and gives 24 points once the browser is 48 high.
    // This must run once, after ReadSettings, because a second pass would divide the font size
    // again.
    itemHeightRatio = height > 0.0f ? kItemHeightBase / height : 1.0f;
    if (itemFontSize > 0.0f && height > 0.0f)
        itemFontSize /= height;
}

void LocalPresetComboboxBrowser::InitAfterAllGUILoaded(SmartComponent* root)
{
    if (!Manager())
        NORVAK_THROW("Local Preset Combo Browser : no manager linked.");
    // A null root leaves savePopup null and ends in the throw below, so root can be used without
    // another check when the message popup is fetched.
    savePopup = root ? root->GetChild(SAVE_POPUP, true) : nullptr;
    if (!savePopup)
        throw std::runtime_error("Mandatory component local preset save popup not found");
    nameEditor = savePopup->GetChild(NAME_EDITOR, true);
    okButton = dynamic_cast<Button*>(savePopup->GetChild(OK_BUTTON, true));
    cancelButton = dynamic_cast<Button*>(savePopup->GetChild(CANCEL_BUTTON, true));
    if (!nameEditor || !okButton || !cancelButton)
        throw std::runtime_error("Mandatory component of the local preset save popup not found (" + NAME_EDITOR +
            ", " + OK_BUTTON + ", " + CANCEL_BUTTON + ")");
    okButton->AddSmartComponentListener(this);
    cancelButton->AddSmartComponentListener(this);
    messagePopup = dynamic_cast<MessagePopup*>(root->GetChild(MESSAGE_POPUP, true));
    if (!messagePopup)
        throw std::runtime_error("Mandatory component " + MESSAGE_POPUP + " not found");
    // Comes last because the display needs the manager checked at the top.
    RefreshDisplay();
}

void LocalPresetComboboxBrowser::mouseDown(const juce::MouseEvent&)
{
    OpenPopup();
}

// Adds one line, preceded by a section header when its folder differs from lastFolder. "Bass/Deep"
// gives the header "Bass" and the line "Deep"; just the first slash splits, so "A/B/C" shows "B/C"
// under "A". The caller keeps lastFolder between calls, so neighbouring entries of one folder
// share a header.
void LocalPresetComboboxBrowser::AddPresetItem(LocalPresetPopupContext& context, const std::string& entry,
    bool deletable, int id, std::string& lastFolder)
{
    std::string text = entry;
    if (const size_t slash = entry.find('/'); slash != std::string::npos) {
        const std::string folder = entry.substr(0, slash);
        if (folder != lastFolder) {
            context.menu.addSectionHeader(ToJuceString(folder));
            lastFolder = folder;
        }
        text = entry.substr(slash + 1);
    }
    auto item = std::make_unique<LocalPresetPopupItem>(text, id, deletable, id == currentIndex + 1, context);
    const int width = std::max(getWidth(), 1);
    item->setSize(width, context.itemHeight);
    // The menu holds a reference to the line, not ownership. Moving the unique_ptr into
    // context.items leaves the object where it is, so the reference stays valid as long as the
    // context lives.
    context.menu.addCustomItem(id, *item, width, context.itemHeight, true);
    context.items.push_back(std::move(item));
}

std::shared_ptr<LocalPresetPopupContext> LocalPresetComboboxBrowser::PreparePopup()
{
    auto context = std::make_shared<LocalPresetPopupContext>();
    const float height = static_cast<float>(getHeight());
    context->itemHeight = std::max(1, static_cast<int>(height * itemHeightRatio));
    context->normalTextColour = findColour(juce::PopupMenu::textColourId).getARGB();
    context->highlightTextColour = browserTextColour;
    context->hoverColour = browserHoverColour;
    const juce::Font menuFont = getLookAndFeel().getPopupMenuFont();
    context->itemFont = itemFontSize > 0.0f ? menuFont.withPointHeight(height * itemFontSize)
                                            : menuFont.withHeight(static_cast<float>(context->itemHeight) * 0.65f);

    LocalPresetManager* manager = Manager();
    // The lists are refreshed before anything is numbered, since the ids below are positions in
    // them.
    if (manager)
        manager->RefreshPresetLists();
    juce::PopupMenu& menu = context->menu;
    menu.setLookAndFeel(&getLookAndFeel());
    if (!header.empty())
        menu.addSectionHeader(ToJuceString(header));
    // After a refresh the remembered index may point at another preset. Comparing names catches
    // that and drops the index, so no wrong line is marked current and "Save" is not offered for
    // it.
    if (manager && currentIndex != -1 && currentName != manager->GetPresetNameFromIdx(static_cast<size_t>(currentIndex)))
        currentIndex = -1;
    // Adds a separator unless the menu is empty or already ends with one, so an empty preset list
    // leaves no leading or doubled line.
    const auto separator = [&menu] {
        if (menu.getNumItems() > 0) {
            juce::PopupMenu::MenuItemIterator it(menu);
            const juce::PopupMenu::Item* last = nullptr;
            while (it.next())
                last = &it.getItem();
            if (last && !last->isSeparator)
                menu.addSeparator();
        }
    };
    // Ids start at 1 because a menu result of 0 means it was dismissed. With 3 factory and 2 user
    // presets the lines get 1 to 3 and 4 to 5, "Save" gets 6 and "Save As" 7.
    int id = 1;
    if (manager) {
        std::string lastFolder;
        for (const std::string& entry : manager->GetFactoryEntries())
            AddPresetItem(*context, entry, false, id++, lastFolder);
        separator();
        // Cleared so that a user folder named like the last factory folder still gets its own
        // header.
        lastFolder.clear();
        for (const std::string& entry : manager->GetUserEntries())
            AddPresetItem(*context, entry, true, id++, lastFolder);
    }
    // Without the save lines, INT_MAX keeps each preset id below saveId, and OnMenuResult treats
    // it as a load.
    context->saveId = context->saveAsId = INT_MAX;
    if (showSave) {
        separator();
        const int factoryCount = manager ? static_cast<int>(manager->GetFactoryEntries().size()) : 0;
        context->saveId = id;
        // Enabled for a user preset alone: with 3 factory presets, index 3 or above. An index of
        // -1 stays below the count even when there are no factory presets.
        menu.addItem(id++, "Save", currentIndex >= factoryCount);
        context->saveAsId = id;
        menu.addItem(id++, "Save As", true);
    }
    return context;
}

void LocalPresetComboboxBrowser::OpenPopup()
{
    std::shared_ptr<LocalPresetPopupContext> context = PreparePopup();
    // The result can arrive after the browser has been deleted, hence the safe pointer. The
    // callback also captures the context, which keeps the menu and its lines alive until then.
    juce::Component::SafePointer<LocalPresetComboboxBrowser> self(this);
    const auto options = juce::PopupMenu::Options().withTargetComponent(this).withMinimumWidth(getWidth());
    menuRunner(context->menu, options, [self, context](int result) {
        if (auto* browser = self.getComponent())
            browser->OnMenuResult(result, *context);
        // The lines may still be referred to by the closing menu: let them go later.
        if (juce::MessageManager::getInstanceWithoutCreating())
            juce::MessageManager::callAsync([context] {});
    });
}

void LocalPresetComboboxBrowser::OnMenuResult(int v, const LocalPresetPopupContext& context)
{
    LocalPresetManager* manager = Manager();
    if (!manager || v == 0)
        return;
    if (context.deletePressedId != 0) {
        // The delete glyph was pressed: only that line may be deleted, and only when
        // the button is released over it.
        if (v == context.deletePressedId)
            AskToDelete(v - 1);
        return;
    }
    // The index changes after a successful load; a failed one keeps the previous selection and
    // shows the manager's error.
    if (v < context.saveId) {
        if (manager->LoadPreset(static_cast<size_t>(v - 1), static_cast<size_t>(target))) {
            currentIndex = v - 1;
            RefreshDisplay();
        } else {
            ShowError();
        }
    } else if (v == context.saveId) {
        // Overwrite the current User file where it is (a subfolder's file stays there).
        if (currentIndex >= 0 && manager->OverwritePreset(static_cast<size_t>(currentIndex), static_cast<size_t>(target))) {
            ClearEditor();
            RefreshDisplay();
        } else {
            ShowError();
        }
    } else if (v == context.saveAsId) {
        if (savePopup)
            savePopup->OpenComponent("");
        // Marks this browser as the one waiting for the save popup's buttons. Other browsers
        // listening to the same buttons have the flag unset and ignore the click.
        saveAsPending = true;
    }
}

// Asks for confirmation and returns at once; the index waits in pendingDeleteIndex until "Ok"
// calls DeleteSelectedPreset. "Cancel" leaves it there unused, and the next request overwrites it.
void LocalPresetComboboxBrowser::AskToDelete(int32_t index)
{
    if (!messagePopup)
        return;
    LocalPresetManager* manager = Manager();
    const std::string name = manager ? manager->GetPresetNameFromIdx(static_cast<size_t>(index)) : std::string();
    pendingDeleteIndex = index;
    messagePopup->Reset();
    if (SmartComponent* title = messagePopup->GetTitleButton())
        title->SetText("Delete Preset");
    messagePopup->SetMessage("Are you sure you want to remove the preset \"" + name + "\" ?");
    juce::Component::SafePointer<LocalPresetComboboxBrowser> self(this);
    messagePopup->SetButton(0, "Ok", [self] {
        if (auto* browser = self.getComponent())
            browser->DeleteSelectedPreset();
    });
    messagePopup->SetButton(1, "Cancel", [] {});
    messagePopup->OpenComponent("");
}

bool LocalPresetComboboxBrowser::DeleteSelectedPreset()
{
    LocalPresetManager* manager = Manager();
    if (!manager || pendingDeleteIndex < 0)
        return false;
    const int32_t index = pendingDeleteIndex;
    // Consumed before the deletion, so a repeated call returns false instead of deleting whichever
    // preset has moved to that index. currentIndex is left alone here; PreparePopup checks it
    // against the refreshed list.
    pendingDeleteIndex = -1;
    if (manager->DeletePreset(static_cast<size_t>(index)))
        return true;
    ShowError();
    return false;
}

void LocalPresetComboboxBrowser::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent&)
{
    if (!saveAsPending)
        return;
    if (component == cancelButton && savePopup) {
        savePopup->CloseComponent("");
    } else if (component == okButton) {
        if (savePopup)
            savePopup->CloseComponent("");
        // GetEditorText returns a copy, which matters because SavePresetWithName empties the
        // editor before it uses the name.
        SavePresetWithName(GetEditorText(), true);
    }
    // Reset after a failed save too, so another attempt starts again from "Save As".
    saveAsPending = false;
}

void LocalPresetComboboxBrowser::onSmartComponentDeleted(SmartComponent* component)
{
    if (component == okButton)
        okButton = nullptr;
    if (component == cancelButton)
        cancelButton = nullptr;
}

// Returns an empty string when there is no name editor.
std::string LocalPresetComboboxBrowser::GetEditorText() const
{
    if (!nameEditor)
        return {};
    // A text box keeps its text in an editor child; a plain component in its label.
    for (int i = 0; i < nameEditor->getNumChildComponents(); ++i)
        if (auto* editor = dynamic_cast<juce::TextEditor*>(nameEditor->getChildComponent(i)))
            return editor->getText().toStdString();
    return nameEditor->text;
}

void LocalPresetComboboxBrowser::ClearEditor()
{
    if (!nameEditor)
        return;
    // Clears both places GetEditorText can read from, the component's own text and a text editor
    // child.
    nameEditor->SetText("");
    for (int i = 0; i < nameEditor->getNumChildComponents(); ++i)
        if (auto* editor = dynamic_cast<juce::TextEditor*>(nameEditor->getChildComponent(i)))
            editor->clear();
}

// Saves under the given name and selects the new entry. The editor is emptied first, even if the
// save then fails, so name must not refer to the editor's own text.
bool LocalPresetComboboxBrowser::SavePresetWithName(const std::string& name, bool checkExisting)
{
    ClearEditor();
    LocalPresetManager* manager = Manager();
    if (!manager)
        return false;
    if (!manager->SavePreset(name, static_cast<size_t>(target), checkExisting)) {
        ShowError();
        return false;
    }
    const auto& users = manager->GetUserEntries();
    // Turns the position among the user entries into the combined index: the second user entry
    // after 3 factory presets gives 1 + 3 = 4. A name that is not found leaves the index
    // unchanged.
    if (const auto it = std::find(users.begin(), users.end(), name); it != users.end())
        currentIndex = static_cast<int32_t>(it - users.begin() + static_cast<std::ptrdiff_t>(manager->GetFactoryEntries().size()));
    RefreshDisplay();
    return true;
}

// The text is read from the manager at this moment, so call this directly after the failing
// operation.
void LocalPresetComboboxBrowser::ShowError()
{
    if (!messagePopup)
        return;
    LocalPresetManager* manager = Manager();
    messagePopup->Reset();
    if (SmartComponent* title = messagePopup->GetTitleButton())
        title->SetText("Error");
    messagePopup->SetMessage(manager ? manager->GetErrorText() : std::string());
    messagePopup->SetButton(0, "Ok", [] {});
    messagePopup->OpenComponent("");
}

// An empty name shows noneText. With showPresetName off, the component's text is left untouched.
void LocalPresetComboboxBrowser::ShowName(const std::string& name)
{
    if (!showPresetName)
        return;
    SetText(name.empty() ? noneText : name);
    repaint();
}

// The manager's name for the target comes first; the entry at currentIndex is used when that name
// is empty. The result is kept in currentName, which PreparePopup later compares with the entry at
// currentIndex.
void LocalPresetComboboxBrowser::RefreshDisplay()
{
    LocalPresetManager* manager = Manager();
    std::string name = manager ? manager->GetTargetPresetName(static_cast<size_t>(target)) : std::string();
    if (name.empty() && currentIndex != -1 && manager)
        name = manager->GetPresetNameFromIdx(static_cast<size_t>(currentIndex));
    currentName = name;
    ShowName(name);
}

// Follows a name change for this browser's target and ignores the others. The index is searched
// anew, factory entries first, so a name present in both lists resolves to the factory preset; a
// name in neither leaves -1 but is still shown.
void LocalPresetComboboxBrowser::OnPresetNameChanged(int changedTarget, const std::string& name)
{
    if (changedTarget != target)
        return;
    currentName = name;
    currentIndex = -1;
    if (LocalPresetManager* manager = Manager()) {
        const auto& factory = manager->GetFactoryEntries();
        const auto& users = manager->GetUserEntries();
        if (const auto f = std::find(factory.begin(), factory.end(), name); f != factory.end())
            currentIndex = static_cast<int32_t>(f - factory.begin());
        else if (const auto u = std::find(users.begin(), users.end(), name); u != users.end())
            currentIndex = static_cast<int32_t>(u - users.begin() + static_cast<std::ptrdiff_t>(factory.size()));
    }
    ShowName(name);
}

void LocalPresetComboboxBrowser::UnselectPreset()
{
    // Both sources of RefreshDisplay must be emptied: with the index left in place, the old
    // preset's name would return as the fallback.
    currentIndex = -1;
    if (LocalPresetManager* manager = Manager())
        manager->SetTargetPresetName(static_cast<size_t>(target), "");
    RefreshDisplay();
}

// ---------------------------------------------------------------- controlled kind

LocalPresetComboboxBrowserControlled* LocalPresetComboboxBrowserControlled::Create(const XmlNode* node,
    const std::string& title, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    const ParametersAttributes params = GetParametersAttributes(node, title, context);
    const int32_t paramId = params.paramIds.empty() ? params.paramId : params.paramIds.front();
    // Owned by the unique_ptr until release, so the browser is freed if the parameter check or the
    // reading of settings throws.
    auto browser = std::make_unique<LocalPresetComboboxBrowserControlled>(title, context.generator, paramId);
    IParameterController* controller = browser->GetParameterController(paramId);
    if (!controller || !controller->IsDiscrete())
        NORVAK_THROW("Local Preset Combo Browser Controlled: parameter must be discrete.");
    browser->ReadSettings(node, context);
    if (const XmlAttribute* offset = FindAttribute("target-id-offset", node, style))
        browser->targetIdOffset = ReadIntAttribute(offset);
    return browser.release();
}

LocalPresetComboboxBrowserControlled::LocalPresetComboboxBrowserControlled(const std::string& title,
    IParameterControllerGenerator* generator, int32_t paramId)
    : LocalPresetComboboxBrowser(title), IViewControlled(generator, paramId, this)
{
}

// Derives the target from the parameter's discrete index less the offset, with 0 as the lowest:
// index 5 and offset 2 give target 3, index 1 gives -1 and so 0. A missing controller counts as
// index 0.
void LocalPresetComboboxBrowserControlled::UpdateViewFromModel(int32_t paramId)
{
    IParameterController* controller = GetParameterController(paramId);
    // The subtraction is done in 64 bits, so an extreme offset cannot overflow before the lower
    // limit is applied.
    const int64_t difference = static_cast<int64_t>(controller ? controller->GetDiscreteIndex() : 0) - targetIdOffset;
    target = difference < 1 ? 0 : static_cast<int32_t>(difference);
    // The target has to be set first, because the name is looked up by it.
    RefreshDisplay();
}

} // namespace Norvak::JuceNorvakLib
