// Attribute readers shared by the builder and the widget factories. An attribute
// missing on an element is looked up on the element's predefined style.
#pragma once

#include "UIBuilderContext.h"
#include "xml_tools.h"

#include <rapidxml.hpp>

#include <limits>
#include <map>
#include <string>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

using XmlNode = rapidxml::xml_node<char>;
using XmlAttribute = rapidxml::xml_attribute<char>;

// The attribute of the element, else of its style element (see xml_tools).
using xml_tools::FindAttribute;

// The style element the element names with "predefined-style", or null when it
// names none; an unknown style title throws.
XmlNode* GetPredefinedStyleNode(const XmlNode* element, const UIBuilderContext& context);

// The text of an attribute (empty when it has no value).
std::string AttributeText(const XmlAttribute* attribute);

// With string constants substituted, else the default.
std::string GetStringAttribute(const std::string& name, const XmlNode* element, const XmlNode* style,
    const std::string& defaultValue, const UIBuilderContext& context);
// An arithmetic expression over the numeric constants, else the default. A value
// that is not a number throws "attribute <name> is not a number: <text>", one above
// `maximum` "attribute <name> too big: <value> (max <maximum>)". A number kept in
// an int is read with GetIntAttribute (IntAttribute.h) instead.
double GetDoubleAttribute(const std::string& name, const XmlNode* element, const XmlNode* style,
    double defaultValue, const UIBuilderContext& context, double maximum = std::numeric_limits<double>::infinity());
// An arithmetic expression over the numeric constants, else the default, for a
// number the widget keeps as a real: a value that is not a finite number from
// `minimum` to `maximum` throws "attribute <name> is not a number in range: <text>
// (<minimum> to <maximum>)". The default bounds are a float's finite range.
double GetRealAttribute(const std::string& name, const XmlNode* element, const XmlNode* style, double defaultValue,
    const UIBuilderContext& context, double minimum = -std::numeric_limits<float>::max(),
    double maximum = std::numeric_limits<float>::max());
// Required forms: a missing attribute throws "<owner>: Attribute (<name>) required
// not defined"; not a number "<owner>: attribute <name> is not a number: <text>", a
// value above the maximum "<owner>: attribute <name> too big: ...".
std::string GetRequiredStringAttribute(const std::string& name, const XmlNode* element, const XmlNode* style,
    const UIBuilderContext& context, const std::string& owner);
double GetRequiredDoubleAttribute(const std::string& name, const XmlNode* element, const XmlNode* style,
    const UIBuilderContext& context, const std::string& owner,
    double maximum = std::numeric_limits<double>::infinity());
// "0" or "1" (or the name of a numeric constant that rounds to one of them), else
// the default.
bool GetBoolAttribute(const std::string& name, const XmlNode* element, const XmlNode* style, bool defaultValue,
    const UIBuilderContext& context);

} // namespace Norvak::JuceNorvakLib::DeclarativeUI

namespace Norvak::JuceNorvakLib::DeclarativeUI {

// A new element `name` in `document` (appended to `parent` when given) with every
// attribute of `source` (values through the constants when the map is not empty)
// and copies of its child elements, recursively.
XmlNode* CopyNodeWithConstants(rapidxml::xml_document<char>& document, const std::string& name, XmlNode* parent,
    const XmlNode* source, const std::map<std::string, std::string>& constants);

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
