// Reads one XML file of the product: keeps the file's text (which the parsed
// document points into), the document and its "rootnode" element. Callers check
// `valid` and use `root`. A malformed file lets rapidxml::parse_error leave the
// constructor.
#pragma once

#include "xml_tools.h"

#include <memory>
#include <string>

namespace Norvak {

class XMLReader {
public:
    explicit XMLReader(const std::string& path);
    virtual ~XMLReader();
    XMLReader(const XMLReader&) = delete;
    XMLReader& operator=(const XMLReader&) = delete;

    bool valid = false;
    std::unique_ptr<xml_tools::Document> document;
    std::string fileText;
    xml_tools::Node* root = nullptr;
};

} // namespace Norvak
