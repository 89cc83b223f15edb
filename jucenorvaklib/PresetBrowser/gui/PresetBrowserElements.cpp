/*
 * Turns element names of the GUI description into preset browser widgets.
 * RegisterPresetBrowserElements enters creator functions in the element registry; ten of the names
 * share one creator, which asks CreatePresetBrowserElement for the widget, while the remaining
 * widgets have a creator of their own. The small functions in between adapt the registry's uniform
 * signature of element, title and builder to the differing Create functions, fetching the preset
 * manager, the context and the GUI index from the builder.
 */
#include "PresetBrowser/gui/PresetBrowserElements.h"

#include "DeclarativeUI/ElementRegistry.h"
#include "DeclarativeUI/UIBuilder.h"
#include "EditorElements.h"
#include "PresetBrowser/PresetBrowserTexts.h"
#include "PresetBrowser/gui/BrowserCombobox.h"
#include "PresetBrowser/gui/BrowserToolbarPreset.h"
#include "PresetBrowser/gui/DropPresetComponent.h"
#include "PresetBrowser/gui/EditableButton.h"
#include "PresetBrowser/gui/PlaylistComponent.h"
#include "PresetBrowser/gui/PresetBrowser.h"
#include "PresetBrowser/gui/PresetBrowserResultList.h"
#include "PresetBrowser/gui/PresetInfoViewer.h"
#include "PresetBrowser/gui/PresetSavePopup.h"
#include "PresetBrowser/gui/SmartFilledComponent.h"
#include "PresetBrowser/gui/SmartSearchBar.h"

namespace Norvak::JuceNorvakLib {

// The name is compared with one constant after another and the first match returns. The factories
// take different parts of the arguments: the result list, its header and its footer get no
// element, the search bar gets no preset manager, and the browser itself gets the GUI index
// instead of the context.
DeclarativeUI::SmartComponent* CreatePresetBrowserElement(const DeclarativeUI::XmlNode* element,
    const std::string& elementName, const std::string& title, IPresetManager* presetManager,
    DeclarativeUI::UIBuilderContext& context, int guiIndex)
{
    namespace T = BrowserTexts;
    if (elementName == T::kSmartFilledElement)
        return SmartFilledComponent::Create(element, title, presetManager, context);
    if (elementName == T::kCharacteristicsHolderElement)
        return FilterCharacteristicsHolder::Create(element, title, presetManager, context);
    if (elementName == T::kEditableSmartFilledElement)
        return EditableSmartFilledComponent::Create(element, title, presetManager, context);
    if (elementName == T::kSmartFilledIconElement)
        return SmartFilledIcon::Create(element, title, presetManager, context);
    if (elementName == T::kSearchBarElement)
        return SmartSearchBar::Create(element, title, context);
    if (elementName == T::kResultListElement)
        return PresetBrowserResultList::Create(title, context);
    if (elementName == T::kResultListHeaderElement)
        return PresetBrowserResultListHeader::Create(title, context);
    if (elementName == T::kResultListFooterElement)
        return PresetBrowserResultListFooter::Create(title, context);
    if (elementName == T::kPresetBrowserElement)
        return PresetBrowser::Create(element, title, presetManager, guiIndex);
    if (elementName == T::kPresetViewerElement)
        return new PresetInfoViewer(title, presetManager);
    // An unknown name is a normal answer and no error: NewBrowserPart relies on the null to hand
    // the element to the builder.
    return nullptr;
}

namespace {

using DeclarativeUI::SmartComponent;
using DeclarativeUI::UIBuilder;
using DeclarativeUI::XmlNode;

// A browser part the browser does not make is the builder's custom element.
SmartComponent* NewBrowserPart(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    // The name is copied by pointer and length, so it needs no terminating zero.
    const std::string name(element->name(), element->name_size());
    if (SmartComponent* part = CreatePresetBrowserElement(element, name, title, builder.GetPresetManager(),
            builder.GetContext(), builder.GetGuiIndex()))
        return part;
    return builder.CreateCustomComponent(element, title);
}

// Preset widgets made from their element, the preset manager and the build's context.
template <class Widget>
SmartComponent* NewPresetWidget(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    // Fits each widget whose static Create takes exactly these four arguments and returns
    // something convertible to SmartComponent*.
    return Widget::Create(element, title, builder.GetPresetManager(), builder.GetContext());
}

// EditableButton::Create takes no preset manager, so NewPresetWidget cannot make it.
SmartComponent* NewEditableButton(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    return EditableButton::Create(element, title, builder.GetContext());
}

// The toolbar also receives the builder itself, a fifth argument that the template does not pass.
SmartComponent* NewBrowserToolbar(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    return BrowserToolbarPreset::Create(element, title, builder.GetPresetManager(), builder.GetContext(), &builder);
}

} // namespace

void RegisterPresetBrowserElements(DeclarativeUI::ElementRegistry& registry)
{
    namespace T = BrowserTexts;
    // These are the ten names CreatePresetBrowserElement compares against, and both lists must
    // change together. A name added only here would end in CreateCustomComponent; one added only
    // there would not be reached through these registrations.
    for (const std::string_view name : {T::kSmartFilledElement, T::kCharacteristicsHolderElement,
             T::kEditableSmartFilledElement, T::kSmartFilledIconElement, T::kSearchBarElement, T::kResultListElement,
             T::kResultListHeaderElement, T::kResultListFooterElement, T::kPresetBrowserElement,
             T::kPresetViewerElement})
        registry.AddComponent(std::string(name), &NewBrowserPart);
    registry.AddComponent(BrowserCombobox::ELEMENT, &NewPresetWidget<BrowserCombobox>);
    registry.AddComponent(PresetSavePopup::ELEMENT, &NewPresetWidget<PresetSavePopup>);
    registry.AddComponent(DropPresetComponent::ELEMENT, &NewPresetWidget<DropPresetComponent>);
    registry.AddComponent(EditableButton::ELEMENT, &NewEditableButton);
    registry.AddComponent(PlaylistComponent::ELEMENT, &NewPresetWidget<PlaylistComponent>);
    registry.AddComponent(BrowserToolbarPreset::ELEMENT, &NewBrowserToolbar);
}

} // namespace Norvak::JuceNorvakLib
