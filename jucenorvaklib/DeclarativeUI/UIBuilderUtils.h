// Attribute readers shared by the builder and the widget factories. An attribute
// missing on an element is looked up on the element's predefined style.
#pragma once

#include <rapidxml.hpp>

#include <string>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

using XmlNode = rapidxml::xml_node<char>;
using XmlAttribute = rapidxml::xml_attribute<char>;

// The attribute of the element, else of the style element (which may be null),
// else null. A null element throws "Node null when accessing to attribute <name>".
XmlAttribute* FindAttribute(const std::string& name, const XmlNode* element, const XmlNode* style);

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
