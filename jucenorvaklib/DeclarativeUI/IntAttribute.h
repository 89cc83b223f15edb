// A whole-number attribute of the GUI description, for the widgets that keep one in
// an int.
#pragma once

#include "UIBuilderUtils.h"

#include <cstdint>
#include <string>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

// An arithmetic expression over the numeric constants cut towards zero, else the
// default: a value that is not a finite number, or lies outside the 32-bit range,
// throws "attribute <name> is not a whole number in range: <text>".
int32_t GetIntAttribute(const std::string& name, const XmlNode* element, const XmlNode* style, int32_t defaultValue,
    const UIBuilderContext& context);

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
