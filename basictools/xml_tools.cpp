/*
 * Loads, queries, builds and saves rapidxml documents. Parsing works inside the caller's text
 * buffer, while the building functions copy names and values into the document's own pool, so
 * nodes depend on one or the other staying alive. Lookups either return null or throw a CException
 * that names the missing item; the boolean readers all end in StringToBool. Saving prints the
 * whole tree through WriteFileAtomically.
 */
#include "xml_tools.h"

#include "AtomicFile.h"

#include "Exception.h"

#include <rapidxml_print.hpp>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

namespace Norvak {
namespace xml_tools {

namespace {

// Passed as the file of exceptions raised for a caller's data, together with the line here.
const char* const kSource = "xml_tools";

std::string WithContext(const std::string& context, const std::string& message)
{
    return context.empty() ? message : context + ": " + message;
}

std::string RequiredAttributeMessage(const std::string& name)
{
    return "Attribute (" + name + ") required not defined";
}

// The value a variable stands for in a boolean attribute: rounded half away from
// zero and written as a 32-bit unsigned decimal, as the GUI description expects.
std::string VariableAsUnsignedText(double value)
{
    const double rounded = std::round(value);
    // Written as a negated comparison so that NaN, for which every comparison is false, also takes
    // this branch. The bound lies below 2^63 (about 9.22e18), which keeps the cast to int64_t
    // defined.
    if (!(std::fabs(rounded) < 9.0e18))
        return std::to_string(value); // not representable: StringToBool rejects it
    // Goes through int64_t because converting a negative double straight to an unsigned type is
    // undefined. 0.5 gives "1", 0.4 gives "0", and -1 gives "4294967295", which StringToBool
    // refuses.
    return std::to_string(static_cast<uint32_t>(static_cast<int64_t>(rounded)));
}

} // namespace

// Returns false for a file that cannot be opened or is empty; malformed XML raises rapidxml's
// parse_error instead. rapidxml parses in place: it modifies fileText, and the nodes point into
// it, so the string must outlive the document and stay unchanged while the document is used.
bool ReadTextFile(const std::string& path, Document& document, std::string& fileText, bool keepAllNodes)
{
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open())
        return false;
    // The text is kept exactly as stored: line breaks separate words and belong to
    // text values, so they must not be dropped.
    std::ostringstream content;
    content << in.rdbuf();
    in.close();
    fileText = content.str();
    if (fileText.empty())
        return false;
    // The parse flags are template arguments, so the choice needs two calls. The default mode
    // drops the declaration, comments and processing instructions, which would then be lost if the
    // document were saved again.
    if (keepAllNodes)
        document.parse<rapidxml::parse_declaration_node | rapidxml::parse_comment_nodes | rapidxml::parse_pi_nodes>(
            fileText.data());
    else
        document.parse<rapidxml::parse_default>(fileText.data());
    return true;
}

// The caller passes its own file and line, so the exception points at the place that needed the
// attribute and not at this helper.
void RequireAttribute(const Attribute* attribute, const char* file, uint32_t line, const std::string& name,
    const std::string& context)
{
    if (!attribute)
        throw CException(WithContext(context, RequiredAttributeMessage(name)), file, line);
}

void ThrowMissingNode(const char* file, uint32_t line, const std::string& nodeName, const std::string& context)
{
    throw CException(WithContext(context, "Node (" + nodeName + ") required not defined "), file, line);
}

Attribute* FindAttribute(const std::string& name, const Node* element, const Node* style)
{
    if (!element)
        NORVAK_THROW("Node null when accessing to attribute " + name);
    // The element's own attribute wins even when its value is empty; the style is consulted when
    // the attribute is absent. A null style is allowed and yields null.
    if (Attribute* own = element->first_attribute(name.c_str(), name.size()))
        return own;
    return style ? style->first_attribute(name.c_str(), name.size()) : nullptr;
}

std::string GetRequiredAttributeString(const Node* node, const std::string& name)
{
    // A null node is treated like a missing attribute, so both give the same exception.
    const Attribute* attribute = node ? node->first_attribute(name.c_str(), name.size()) : nullptr;
    if (!attribute)
        throw CException(RequiredAttributeMessage(name), kSource, __LINE__);
    return std::string(attribute->value(), attribute->value_size());
}

std::string GetAttributeName(int id)
{
    switch (id) {
    case 0: return "item";
    case 1: return "path";
    case 2: return "id";
    case 3: return "name";
    default: throw CException("Attribute name not defined for id " + std::to_string(id), kSource, __LINE__);
    }
}

bool StringToBool(const std::string& value, const std::string& nodeName, const std::string& attributeName)
{
    // The match is exact: "true", " 1" and an empty value all throw.
    if (value == "0")
        return false;
    if (value == "1")
        return true;
    throw CException("Invalid argument for attribute " + attributeName + " in node " + nodeName + ": required 0 or 1 instead of : " + value,
        kSource, __LINE__);
}

bool GetAttributeBool(const Attribute* attribute, const std::string& nodeName)
{
    if (!attribute)
        throw CException("Attribute empty for node " + nodeName, kSource, __LINE__);
    return StringToBool(std::string(attribute->value(), attribute->value_size()), nodeName,
        std::string(attribute->name(), attribute->name_size()));
}

bool GetAttributeBool(const Attribute* attribute, const std::string& nodeName,
    const std::map<std::string, double>& variables)
{
    if (!attribute)
        throw CException("Attribute empty for node " + nodeName, kSource, __LINE__);
    std::string value(attribute->value(), attribute->value_size());
    // The whole value is looked up as a variable name before it is read as a literal. With a
    // variable x = 0.6, the value "x" becomes "1" and reads as true; an unknown name stays as it
    // is and throws in StringToBool.
    const auto variable = variables.find(value);
    if (variable != variables.end())
        value = VariableAsUnsignedText(variable->second);
    return StringToBool(value, nodeName, std::string(attribute->name(), attribute->name_size()));
}

// Returns true or throws. The outputs are assigned one by one, so an exception on a later part
// leaves the earlier ones changed.
bool ReadVersion(const Node* node, int& major, int& minor, int& bugfix)
{
    const std::string version = GetRequiredAttributeString(node, "version");
    const auto firstDot = version.find('.');
    if (firstDot == std::string::npos)
        throw CException("Version without . : " + version, kSource, __LINE__);
    const auto secondDot = version.find('.', firstDot + 1);
    if (secondDot == std::string::npos)
        throw CException("Version without 2 . : " + version, kSource, __LINE__);
    // std::stoi raises std::invalid_argument or std::out_of_range for a bad part.
    major = std::stoi(version.substr(0, firstDot));
    // std::stoi stops at the first character that is not a digit, so the rest of the text needs no
    // cutting: for "2.10.3" it sees "10.3" and gives 10. The first part is cut at its dot, and a
    // fourth part would be ignored.
    minor = std::stoi(version.substr(firstDot + 1));
    bugfix = std::stoi(version.substr(secondDot + 1));
    return true;
}

Node* CreateDocument(Document* document)
{
    if (!document)
        return nullptr;
    // The string literals below outlive any document, so they are used without a copy in the pool.
    Node* declaration = document->allocate_node(rapidxml::node_declaration);
    declaration->append_attribute(document->allocate_attribute("version", "1.0"));
    declaration->append_attribute(document->allocate_attribute("encoding", "utf-8"));
    document->append_node(declaration);
    Node* root = document->allocate_node(rapidxml::node_element, kRootNodeName);
    document->append_node(root);
    return root;
}

// The node belongs to the document's pool. With a null parent it stays detached, and is not
// printed until the caller appends it.
Node* CreateNode(Document* document, const std::string& name, Node* parent)
{
    Node* node = document->allocate_node(rapidxml::node_element, AllocateString(document, name), nullptr,
        name.size());
    if (parent)
        parent->append_node(node);
    return node;
}

void CreateAttribute(Document* document, Node* element, const std::string& name, const std::string& value)
{
    // Names and values are stored unescaped, since rapidxml escapes them while printing; passing
    // text through EscapeAttribute first would escape it twice.
    element->append_attribute(document->allocate_attribute(AllocateString(document, name),
        AllocateString(document, value), name.size(),
        value.size()));
}

Node* AddElement(Document* document, const std::string& elementName, Node* parent, const std::string& firstName,
    const std::string& firstValue, const std::string& secondName, const std::string& secondValue)
{
    Node* element = CreateNode(document, elementName, parent);
    CreateAttribute(document, element, firstName, firstValue);
    CreateAttribute(document, element, secondName, secondValue);
    return element;
}

char* AllocateString(Document* document, const std::string& text)
{
    // The extra character copies the terminator. rapidxml measures the text itself when given a
    // length of 0, so an empty string relies on it.
    return document->allocate_string(text.c_str(), text.size() + 1);
}

bool SaveDocument(const std::string& path, const Document* document)
{
    if (!document)
        return false;
    return WriteFileAtomically(path, [document](std::ostream& out) {
        rapidxml::print(std::ostream_iterator<char>(out), *document);
        return true;
    });
}

// A null or empty name walks all children, whatever their node type; otherwise it visits the
// children of that name.
ChildIterator::ChildIterator(const Node* parent, const char* name) : name_(name ? name : "")
{
    if (parent)
        current_ = name_.empty() ? parent->first_node() : parent->first_node(name_.c_str(), name_.size());
}

ChildIterator& ChildIterator::operator++()
{
    // The next node is found from the current one at this moment, so a loop that removes the
    // current node must step past it first. Stepping at the end changes nothing.
    if (current_)
        current_ = name_.empty() ? current_->next_sibling() : current_->next_sibling(name_.c_str(), name_.size());
    return *this;
}

ChildIterator ChildIterator::operator++(int)
{
    ChildIterator before = *this;
    ++*this;
    return before;
}

std::string EscapeAttribute(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Each input character is examined once, so the ampersands of inserted entities are not
    // escaped again, but those of already escaped text are. Apostrophes pass unchanged, so the
    // result belongs between double quotes.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace xml_tools
} // namespace Norvak
