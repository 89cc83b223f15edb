// Whole-number attributes of the GUI description, for the widgets that keep one in
// an int: every number a GUI file gives for an int goes through one of these, which
// refuse a value no 32-bit integer holds (the builder's report then names the file).
#pragma once

#include "UIBuilderUtils.h"

#include <cstdint>
#include <limits>
#include <string>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

// An arithmetic expression over the numeric constants cut towards zero, else the
// default: a value that is not a finite number, or lies outside the 32-bit range,
// throws "attribute <name> is not a whole number in range: <text>", and one above
// `maximum` "attribute <name> too big: <text> (max <maximum>)".
int32_t GetIntAttribute(const std::string& name, const XmlNode* element, const XmlNode* style, int32_t defaultValue,
    const UIBuilderContext& context, int32_t maximum = std::numeric_limits<int32_t>::max());
// The same for an attribute the element must give: a missing one throws "<owner>:
// Attribute (<name>) required not defined".
int32_t GetRequiredIntAttribute(const std::string& name, const XmlNode* element, const XmlNode* style,
    const UIBuilderContext& context, const std::string& owner, int32_t maximum = std::numeric_limits<int32_t>::max());

// `value`, the number attribute `name` gave as `text`, cut towards zero: a value that
// is not finite or lies outside the 32-bit range throws as GetIntAttribute does.
int32_t CheckedIntAttribute(double value, const std::string& name, const std::string& text);

// The decimal integer `text` starts with, read as std::atoi reads it (blanks, a sign,
// digits; 0 when there are none): one outside the 32-bit range throws "attribute
// <name> is not a whole number in range: <text>".
int32_t ReadIntAttribute(const std::string& name, const std::string& text);
// The same for an attribute, named by itself; 0 for none.
int32_t ReadIntAttribute(const XmlAttribute* attribute);

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
