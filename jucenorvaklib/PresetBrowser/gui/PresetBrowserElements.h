// The preset browser's elements of the GUI description, for the UI builder.
#pragma once

#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <string>

namespace Norvak::JuceNorvakLib {

class IPresetManager;

// The browser widget of `elementName`, or null when the name is no browser element.
DeclarativeUI::SmartComponent* CreatePresetBrowserElement(const DeclarativeUI::XmlNode* element,
    const std::string& elementName, const std::string& title, IPresetManager* presetManager,
    DeclarativeUI::UIBuilderContext& context, int guiIndex);

} // namespace Norvak::JuceNorvakLib
