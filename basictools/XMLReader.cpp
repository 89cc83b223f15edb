/*
 * Parses a file during construction and leaves the outcome in public fields; the two failures
 * logged here leave `valid` false and `root` null.
 */
#include "XMLReader.h"

#include "Log.h"

#include <fstream>

namespace Norvak {

namespace {
const char* const kWhere = " [ Norvak::XMLReader::XMLReader ] ";
}

XMLReader::XMLReader(const std::string& path)
{
    // A file that cannot be opened returns here, so `document` stays null too.
    if (!std::ifstream(path).is_open()) {
        CLog::Log("gui", CLog::eError, NORVAK_LOG_FILE, ":", __LINE__, kWhere, " File not found : ", path);
        return;
    }
    document = std::make_unique<xml_tools::Document>();
    // The root belongs to the document, so it must not be used after this object is gone.
    if (xml_tools::ReadTextFile(path, *document, fileText, false))
        root = document->first_node(xml_tools::kRootNodeName);
    valid = root != nullptr;
    if (!valid)
        CLog::Log("gui", CLog::eError, NORVAK_LOG_FILE, ":", __LINE__, kWhere, " Error on opening XML file : ",
            path);
}

XMLReader::~XMLReader()
{
    // The document points into the text: release it first.
    document.reset();
}

} // namespace Norvak
