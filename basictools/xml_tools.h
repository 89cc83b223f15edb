// Thin helpers over RapidXML for every XML file the product reads and writes:
// reading a file into a document, demanding attributes and nodes, booleans and
// versions, creating and saving documents and walking child elements. Errors are
// CExceptions whose text names the missing or bad item.
//
// Every document has one root element named "rootnode". A parsed document points
// into the text it was parsed from, so that text must outlive the document.
#pragma once

#include <rapidxml.hpp>

#include <cstdint>
#include <iterator>
#include <map>
#include <string>

namespace Norvak {
namespace xml_tools {

using Document = rapidxml::xml_document<char>;
using Node = rapidxml::xml_node<char>;
using Attribute = rapidxml::xml_attribute<char>;

constexpr const char* kRootNodeName = "rootnode";

// Reads the file at `path` into `fileText`, unchanged, and parses it in place into
// `document`. False when the file cannot be opened or is empty. With keepAllNodes
// the declaration, comments and processing instructions become nodes. A malformed
// document raises rapidxml::parse_error (a std::exception), which is not caught.
bool ReadTextFile(const std::string& path, Document& document, std::string& fileText, bool keepAllNodes);

// Throws "Attribute (name) required not defined" when `attribute` is null.
void RequireAttribute(const Attribute* attribute, const char* file, uint32_t line, const std::string& name,
    const std::string& context = {});

// Always throws "Node (nodeName) required not defined ".
[[noreturn]] void ThrowMissingNode(const char* file, uint32_t line, const std::string& nodeName,
    const std::string& context = {});

// The attribute of the element, else of the style element (which may be null),
// else null. A null element throws "Node null when accessing to attribute <name>".
Attribute* FindAttribute(const std::string& name, const Node* element, const Node* style);

// The value of the node's attribute `name`; throws when there is none.
std::string GetRequiredAttributeString(const Node* node, const std::string& name);

// Attribute names of the featured-presets list: 0 "item", 1 "path", 2 "id", 3 "name".
std::string GetAttributeName(int id);

// "0" is false, "1" true; anything else throws.
bool StringToBool(const std::string& value, const std::string& nodeName, const std::string& attributeName);

// The attribute's value read with StringToBool; throws when the attribute is null.
bool GetAttributeBool(const Attribute* attribute, const std::string& nodeName);

// As above; a value that names one of `variables` is replaced by that variable
// rounded to the nearest integer and written as an unsigned decimal.
bool GetAttributeBool(const Attribute* attribute, const std::string& nodeName,
    const std::map<std::string, double>& variables);

// Reads the required attribute "version" as "major.minor.bugfix". Returns true.
bool ReadVersion(const Node* node, int& major, int& minor, int& bugfix);

// Appends the declaration (version "1.0", encoding "utf-8") and the root element
// to `document` and returns the root; null without document.
Node* CreateDocument(Document* document);

// A new element named `name`, appended as last child of `parent` when given.
Node* CreateNode(Document* document, const std::string& name, Node* parent);

// Appends an attribute as last attribute of `element`.
void CreateAttribute(Document* document, Node* element, const std::string& name, const std::string& value);

// A new element under `parent` carrying two attributes, in that order.
Node* AddElement(Document* document, const std::string& elementName, Node* parent, const std::string& firstName,
    const std::string& firstValue, const std::string& secondName, const std::string& secondValue);

// A copy of `text` in the document's memory pool.
char* AllocateString(Document* document, const std::string& text);

// Prints the document (tab indented) into `path`, created or emptied. False without
// document or when the file cannot be written.
bool SaveDocument(const std::string& path, const Document* document);

// Walks the children of one element, optionally only those with a given name. The
// default-constructed iterator is the end.
class ChildIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    using pointer = Node*;
    using reference = Node&;

    ChildIterator() = default;
    explicit ChildIterator(const Node* parent, const char* name = nullptr);

    Node& operator*() const { return *current_; }
    Node* operator->() const { return current_; }
    Node* get() const { return current_; }
    ChildIterator& operator++();
    ChildIterator operator++(int);
    bool operator==(const ChildIterator& other) const { return current_ == other.current_; }
    bool operator!=(const ChildIterator& other) const { return current_ != other.current_; }

private:
    Node* current_ = nullptr;
    std::string name_;
};

// `text` made fit to stand between double quotes in an attribute of a file
// written by hand: '&', '<', '>' and '"' become entities.
std::string EscapeAttribute(const std::string& text);

} // namespace xml_tools
} // namespace Norvak
