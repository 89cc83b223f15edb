/*
 * Turns the attributes of GUI description elements into typed values and copies element subtrees
 * with constants filled in. A typical getter looks the attribute up through the element and its
 * style node, returns the caller's default when there is none, and otherwise resolves the text
 * against the constants in the context. Numbers go through the arithmetic evaluator with the
 * numeric constants, while texts get the string constants substituted. A value that cannot be used
 * is reported by throwing, with the attribute name and its source text in the message, so a caller
 * never receives a clamped number.
 */
#include "UIBuilderUtils.h"

#include "ArithmeticExpression.h"
#include "Exception.h"
#include "IntAttribute.h"
#include "SubstituteConstants.h"
#include "xml_tools.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

std::string AttributeText(const XmlAttribute* attribute)
{
    // The size is passed along because a rapidxml value need not be zero-terminated. A null
    // attribute gives empty text, so callers that must tell a missing attribute from an empty one
    // have to test the pointer first.
    return attribute ? std::string(attribute->value(), attribute->value_size()) : std::string();
}

// Null means that no style was asked for; a style that is named but not registered throws instead.
// The node returned is the one held in the context, not a copy.
XmlNode* GetPredefinedStyleNode(const XmlNode* element, const UIBuilderContext& context)
{
    const XmlAttribute* attribute = element ? element->first_attribute("predefined-style") : nullptr;
    if (!attribute)
        return nullptr;
    const std::string title = AttributeText(attribute);
    // The title is tried as written before constants are substituted into it, so a style
    // registered under the literal text wins over one that matches only after substitution.
    auto it = context.predefinedStyles.find(title);
    if (it == context.predefinedStyles.end())
        it = context.predefinedStyles.find(SubstituteConstants(title, context.stringConstants));
    if (it == context.predefinedStyles.end())
        NORVAK_THROW("Style " + title + " not existing");
    return it->second;
}

// Constants are substituted only into text that comes from an attribute; the default is returned
// exactly as given.
std::string GetStringAttribute(const std::string& name, const XmlNode* element, const XmlNode* style,
    const std::string& defaultValue, const UIBuilderContext& context)
{
    const XmlAttribute* attribute = FindAttribute(name, element, style);
    return attribute ? SubstituteConstants(AttributeText(attribute), context.stringConstants) : defaultValue;
}

namespace {
// Whether the value cut towards zero is a 32-bit integer: outside that range (and
// for a value that is not a number) the conversion has no defined result.
bool InIntRange(double value)
{
    // Cutting first lets 2147483647.9 pass, as it becomes 2147483647, while 2147483648.0 fails.
    // Comparisons with a value that is not a number are false, so that fails as well.
    return std::trunc(value) >= std::numeric_limits<int32_t>::min() && std::trunc(value) <= std::numeric_limits<int32_t>::max();
}

std::string FormatFixed(double value)
{
    char buffer[64];
    // Writes six decimals, so 12.5 becomes "12.500000"; the size limit cuts the digits of a huge
    // value short instead of overrunning the buffer.
    std::snprintf(buffer, sizeof buffer, "%f", value);
    return buffer;
}

// The attribute's expression over the numeric constants: not a number, not a finite
// one, or a value above the maximum, throws (prefixed with the owner's title when
// one is given).
double EvaluateAttribute(const XmlAttribute* attribute, const std::string& name, const UIBuilderContext& context,
    double maximum, const std::string& owner)
{
    const std::string text = AttributeText(attribute);
    const double value = ArithmeticExpression::evaluate(text, context.numericConstants);
    const std::string prefix = owner.empty() ? std::string() : owner + ": ";
    // This test precedes the finite one because a value that is not a number is also not finite
    // and would otherwise get the wrong message. There is no lower bound, so negative values pass.
    if (std::isnan(value))
        NORVAK_THROW(prefix + "attribute " + name + " is not a number: " + text);
    if (!std::isfinite(value))
        NORVAK_THROW(prefix + "attribute " + name + " is not a finite number: " + text);
    if (value > maximum)
        NORVAK_THROW(prefix + "attribute " + name + " too big: " + FormatFixed(value) + " (max " + FormatFixed(maximum) + ")");
    return value;
}
} // namespace

double GetDoubleAttribute(const std::string& name, const XmlNode* element, const XmlNode* style,
    double defaultValue, const UIBuilderContext& context, double maximum)
{
    const XmlAttribute* attribute = FindAttribute(name, element, style);
    return attribute ? EvaluateAttribute(attribute, name, context, maximum, "") : defaultValue;
}

// Unlike GetDoubleAttribute this checks both ends, inclusively. The default is returned unchecked
// and may lie outside the range, which lets a caller use it to recognise a missing attribute.
double GetRealAttribute(const std::string& name, const XmlNode* element, const XmlNode* style, double defaultValue,
    const UIBuilderContext& context, double minimum, double maximum)
{
    const XmlAttribute* attribute = FindAttribute(name, element, style);
    if (!attribute)
        return defaultValue;
    const std::string text = AttributeText(attribute);
    const double value = ArithmeticExpression::evaluate(text, context.numericConstants);
    // Written so that a value that is not a number fails the test too.
    if (!(value >= minimum && value <= maximum)) {
        char range[80];
        std::snprintf(range, sizeof range, " (%g to %g)", minimum, maximum);
        NORVAK_THROW("attribute " + name + " is not a number in range: " + text + range);
    }
    return value;
}

namespace {
// The attribute's whole number (see GetIntAttribute), above `maximum` refused as
// too big; the messages are prefixed with the owner's title when one is given.
int32_t EvaluateIntAttribute(const XmlAttribute* attribute, const std::string& name, const UIBuilderContext& context,
    int32_t maximum, const std::string& owner)
{
    const std::string text = AttributeText(attribute);
    const double value = ArithmeticExpression::evaluate(text, context.numericConstants);
    const std::string prefix = owner.empty() ? std::string() : owner + ": ";
    // Has to come before the cast, whose result is undefined for a value outside the 32-bit range.
    if (!InIntRange(value))
        NORVAK_THROW(prefix + "attribute " + name + " is not a whole number in range: " + text);
    const int32_t whole = static_cast<int32_t>(value);
    // The limit is compared after the fraction is cut: with a maximum of 100, "100.9" becomes 100
    // and is accepted, whereas EvaluateAttribute would refuse it.
    if (whole > maximum)
        NORVAK_THROW(prefix + "attribute " + name + " too big: " + text + " (max " + std::to_string(maximum) + ")");
    return whole;
}
} // namespace

int32_t GetIntAttribute(const std::string& name, const XmlNode* element, const XmlNode* style,
    int32_t defaultValue, const UIBuilderContext& context, int32_t maximum)
{
    const XmlAttribute* attribute = FindAttribute(name, element, style);
    return attribute ? EvaluateIntAttribute(attribute, name, context, maximum, "") : defaultValue;
}

int32_t GetRequiredIntAttribute(const std::string& name, const XmlNode* element, const XmlNode* style,
    const UIBuilderContext& context, const std::string& owner, int32_t maximum)
{
    const XmlAttribute* attribute = FindAttribute(name, element, style);
    // Presence is checked before evaluation, since AttributeText would turn a missing attribute
    // into an empty expression and hide the real cause.
    xml_tools::RequireAttribute(attribute, NORVAK_SOURCE_FILE, __LINE__, name, owner);
    return EvaluateIntAttribute(attribute, name, context, maximum, owner);
}

// For a value the caller has already computed: the fraction is cut towards zero, so -3.7 gives -3,
// and the text serves only the error message.
int32_t CheckedIntAttribute(double value, const std::string& name, const std::string& text)
{
    if (!InIntRange(value))
        NORVAK_THROW("attribute " + name + " is not a whole number in range: " + text);
    return static_cast<int32_t>(value);
}

// Reads plain decimal digits without expressions or constants. Parsing stops at the first
// character that does not fit, so "12.7" gives 12.
int32_t ReadIntAttribute(const std::string& name, const std::string& text)
{
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // make a valid number be refused.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        NORVAK_THROW("attribute " + name + " is not a whole number in range: " + text);
    return static_cast<int32_t>(value);
}

int32_t ReadIntAttribute(const XmlAttribute* attribute)
{
    // A missing attribute counts as 0 here, not as an error.
    if (!attribute)
        return 0;
    return ReadIntAttribute(std::string(attribute->name(), attribute->name_size()), AttributeText(attribute));
}

std::string GetRequiredStringAttribute(const std::string& name, const XmlNode* element, const XmlNode* style,
    const UIBuilderContext& context, const std::string& owner)
{
    const XmlAttribute* attribute = FindAttribute(name, element, style);
    xml_tools::RequireAttribute(attribute, NORVAK_SOURCE_FILE, __LINE__, name, owner);
    return SubstituteConstants(AttributeText(attribute), context.stringConstants);
}

double GetRequiredDoubleAttribute(const std::string& name, const XmlNode* element, const XmlNode* style,
    const UIBuilderContext& context, const std::string& owner, double maximum)
{
    const XmlAttribute* attribute = FindAttribute(name, element, style);
    xml_tools::RequireAttribute(attribute, NORVAK_SOURCE_FILE, __LINE__, name, owner);
    return EvaluateAttribute(attribute, name, context, maximum, owner);
}

bool GetBoolAttribute(const std::string& name, const XmlNode* element, const XmlNode* style, bool defaultValue,
    const UIBuilderContext& context)
{
    const XmlAttribute* attribute = FindAttribute(name, element, style);
    if (!attribute)
        return defaultValue;
    // The name is taken from the element even when the attribute was found through the style, so
    // the element must not be null.
    return xml_tools::GetAttributeBool(attribute, std::string(element->name(), element->name_size()),
        context.numericConstants);
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI

namespace Norvak::JuceNorvakLib::DeclarativeUI {

// Copies depth first, handing the same constants down to each level. Only attribute values are
// substituted; element and attribute names stay as they are. With a null parent the copy is left
// unattached for the caller to place. It lives in the document's memory pool, so it must not be
// used after that document is cleared or destroyed.
XmlNode* CopyNodeWithConstants(rapidxml::xml_document<char>& document, const std::string& name, XmlNode* parent,
    const XmlNode* source, const std::map<std::string, std::string>& constants)
{
    XmlNode* copy = document.allocate_node(rapidxml::node_element, document.allocate_string(name.c_str()));
    if (parent)
        parent->append_node(copy);
    for (const XmlAttribute* a = source->first_attribute(); a; a = a->next_attribute()) {
        const std::string value = constants.empty() ? AttributeText(a) : SubstituteConstants(AttributeText(a), constants);
        // rapidxml nodes keep pointers, not copies, so both strings go into the document's pool;
        // the local ones end with this iteration.
        copy->append_attribute(document.allocate_attribute(document.allocate_string(std::string(a->name(), a->name_size()).c_str()),
            document.allocate_string(value.c_str())));
    }
    for (const XmlNode* child = source->first_node(); child; child = child->next_sibling())
        if (child->type() == rapidxml::node_element)
            CopyNodeWithConstants(document, std::string(child->name(), child->name_size()), copy, child, constants);
    return copy;
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
