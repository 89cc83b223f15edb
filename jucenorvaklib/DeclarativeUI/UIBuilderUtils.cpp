#include "UIBuilderUtils.h"

#include "Exception.h"

namespace Norvak::JuceNorvakLib::DeclarativeUI {

XmlAttribute* FindAttribute(const std::string& name, const XmlNode* element, const XmlNode* style)
{
    if (!element)
        NORVAK_THROW("Node null when accessing to attribute " + name);
    if (XmlAttribute* own = element->first_attribute(name.c_str(), name.size()))
        return own;
    return style ? style->first_attribute(name.c_str(), name.size()) : nullptr;
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
