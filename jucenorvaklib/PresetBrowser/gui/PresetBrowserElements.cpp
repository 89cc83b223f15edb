#include "PresetBrowser/gui/PresetBrowserElements.h"

#include "PresetBrowser/PresetBrowserTexts.h"
#include "PresetBrowser/gui/PresetBrowser.h"
#include "PresetBrowser/gui/PresetBrowserResultList.h"
#include "PresetBrowser/gui/PresetInfoViewer.h"
#include "PresetBrowser/gui/SmartFilledComponent.h"
#include "PresetBrowser/gui/SmartSearchBar.h"

namespace Norvak::JuceNorvakLib {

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
    return nullptr;
}

} // namespace Norvak::JuceNorvakLib
