// The factories of the built-in action elements of an actions section, by element
// name. Elements that are not listed here go to the builder's CreateCustomAction.
#pragma once

#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <string>

namespace Norvak::JuceNorvakLib {

// The factory of `elementName`, or null when it is not a built-in action.
DeclarativeUI::UIBuilder::ActionFactory FindActionFactory(const std::string& elementName);

} // namespace Norvak::JuceNorvakLib
