/*
 * Holds named parameter values, parameter byte blocks and interface values in memory, and moves
 * them to and from one XML file per product. Load empties the members before it reads, and Save
 * builds a new document from the members alone, so a setter's change reaches the disk only with
 * the next Save. Both work out the path anew on each call, catch exceptions and report failure
 * through the log and a false result. The methods take no lock, so a caller that shares an object
 * between threads has to guard it.
 */
#include "Params/Preferences.h"

#include "Base64.h"
#include "Log.h"
#include "NumberText.h"
#include "PathTools.h"
#include "Resources.h"
#include "platform/Platform.h"
#include "xml_tools.h"

#include <charconv>
#include <exception>

namespace Norvak {
namespace WrapperLib {

namespace {

const char* const kPreferencesFile = "plugin.pref.xml";

// "%f" of the C library, whatever the process locale: six decimals, '.' as point.
std::string FormatValue(float value)
{
    // The longest finite float needs 47 characters: a sign, 39 digits, the point and six decimals.
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
        std::chars_format::fixed, 6);
    // to_chars writes no terminating zero, so the string is built from the range. Six decimals
    // limit what survives a save: 0.5 becomes "0.500000", but 0.0000001 becomes "0.000000".
    return ec == std::errc() ? std::string(buffer, end) : std::string("0.000000");
}

// A number read as the C library reads it; text that is not a number gives 0.
float ReadValue(const std::string& text)
{
    double value = 0.0;
    // Resets the value explicitly, so the result does not depend on what a failed parse left in
    // it.
    if (!ParseLeadingNumber(text, value))
        value = 0.0;
    return static_cast<float>(value);
}

// A located error line of one of the methods ("Load", "Save") in category `category`.
template <class... Parts>
void LogLocated(const char* category, const char* method, unsigned line, const Parts&... parts)
{
    // The line number comes from the caller, because __LINE__ used here would name this helper in
    // every message.
    CLog::Log(category, CLog::eError, NORVAK_LOG_FILE, ":", line, " [ Norvak::WrapperLib::Preferences::", method,
        " ] ", parts...);
}

} // namespace

// Builds the path from the user's configuration folder and the name of the product folder: "/cfg"
// and a product folder ending in "Synth" give "/cfg/Norvak/Synth/plugin.pref.xml". An empty result
// means that the place is unknown, and both Load and Save check for it.
std::string GetPreferencesPath()
{
    const std::string resources = CSingleton<Resources>::GetInstance()->GetResourcesFolder();
    if (resources.empty())
        return {}; // the lookup has logged that the folder is not defined yet
    std::string productFolder;
    GetProductFolder(resources, productFolder);
    // Trailing separators are removed first, so that the last path component is the folder's name.
    const std::string product = GetFileName(StripTrailingSeparators(productFolder));
    const std::string config = plat::GetKnownFolder(plat::KnownFolder::UserConfig);
    // Without this check an empty product name would drop the folder level that separates
    // products, and an empty configuration folder would give a path from the root.
    if (product.empty() || config.empty()) {
        CLog::Log("gui", CLog::eError, "No folder for the preferences (configuration folder: \"", config,
            "\", product folder: \"", productFolder, "\")");
        return {};
    }
    return config + "/Norvak/" + product + "/" + kPreferencesFile;
}

void Preferences::Clear()
{
    paramValues.clear();
    paramData.clear();
    guiValues.clear();
}

void Preferences::SetParamValue(const std::string& name, float value)
{
    // An existing entry is changed in place, which keeps its position in the list and so in the
    // saved file.
    for (auto& entry : paramValues)
        if (entry.name == name) {
            entry.value = value;
            return;
        }
    paramValues.push_back({name, value});
}

void Preferences::SetParamData(const std::string& name, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    // A null pointer gives an empty block whatever the size. The bytes are copied before the
    // search, so data may even point into the entry that is about to be replaced.
    std::vector<uint8_t> copy(bytes, bytes + (bytes ? size : 0));
    for (auto& entry : paramData)
        if (entry.name == name) {
            entry.data = std::move(copy);
            return;
        }
    paramData.push_back({name, std::move(copy)});
}

// When the name is missing, value stays untouched, so a caller can put its default there first.
bool Preferences::GetGuiValue(const std::string& name, float& value) const
{
    const auto found = guiValues.find(name);
    if (found == guiValues.end())
        return false;
    value = found->second;
    return true;
}

bool Preferences::Load()
{
    // Clearing comes before the path check, so a failed load does not keep the earlier
    // preferences.
    Clear();
    const std::string path = GetPreferencesPath();
    if (path.empty()) {
        LogLocated("gui", "Load", __LINE__, " Preferences not read: their folder is not known");
        return false;
    }
    try {
        // rapidxml nodes belong to the document and can point into the source text, so both must
        // live as long as root is used.
        xml_tools::Document document;
        std::string text;
        const xml_tools::Node* root = nullptr;
        if (xml_tools::ReadTextFile(path, document, text, false))
            root = document.first_node(xml_tools::kRootNodeName);
        // An unreadable file and a file without the expected root element end the same way, with
        // false and empty members.
        if (!root) {
            LogLocated("gui", "Load", __LINE__, " Error on opening preferences XML file : ", path);
            return false;
        }
        for (xml_tools::ChildIterator it(root); it != xml_tools::ChildIterator(); ++it) {
            // Comments and text between the elements are nodes too, and carry no preference.
            if (it->type() != rapidxml::node_element)
                continue;
            const std::string name = xml_tools::GetRequiredAttributeString(it.get(), "name");
            // The "data" attribute decides, not the element name: byte blocks and plain values are
            // both saved as "param" elements. Such an element is finished here, and its "value" is
            // not asked for.
            if (const xml_tools::Attribute* data = it->first_attribute("data")) {
                std::vector<uint8_t> bytes;
                if (!Base64::Decode(std::string_view(data->value(), data->value_size()), bytes))
                    LogLocated("Preferences ", "Load", __LINE__,
                        " Error while reading preference (bad data for data pref ", name, ")");
                paramData.push_back({name, std::move(bytes)});
                continue;
            }
            const float value = ReadValue(xml_tools::GetRequiredAttributeString(it.get(), "value"));
            // rapidxml names need not end with a zero, so the string is built with the explicit
            // size.
            const std::string element(it->name(), it->name_size());
            // Elements with other names are ignored. A repeated "gui" name keeps its last value.
            if (element == "param")
                paramValues.push_back({name, value});
            else if (element == "gui")
                guiValues[name] = value;
        }
        return true;
    } catch (const std::exception& e) {
        CLog::Log("gui", CLog::eError, "[XML] Error on parse preferences file ", path, " : ", e.what());
    } catch (...) {
        CLog::Log("gui", CLog::eError, "[XML] Error on parse preferences file ", path);
    }
    // Reached only after an exception; elements read before it remain in the members.
    return false;
}

bool Preferences::Save()
{
    const std::string path = GetPreferencesPath();
    if (path.empty()) {
        LogLocated("gui", "Save", __LINE__, " Preferences not saved: their folder is not known");
        return false;
    }
    try {
        const std::string folder = GetParentFolder(path);
        // The folder has to exist before the file can be written. The octal mode 0700 gives access
        // to the owner only.
        if (!plat::MakeDirectories(folder, 0700)) {
            LogLocated("gui", "Save", __LINE__, " Failed to create the preferences folder ", folder);
            return false;
        }
        xml_tools::Document document;
        xml_tools::Node* root = xml_tools::CreateDocument(&document);
        if (!root) {
            LogLocated("gui", "Save", __LINE__, " Error on opening XML document.");
            return false;
        }
        for (const auto& entry : paramValues)
            xml_tools::AddElement(&document, "param", root, "name", entry.name, "value", FormatValue(entry.value));
        for (const auto& [name, value] : guiValues)
            xml_tools::AddElement(&document, "gui", root, "name", name, "value", FormatValue(value));
        // Written as "param" like the plain values, but with "data" in place of "value", which is
        // how Load tells them apart.
        for (const auto& entry : paramData)
            xml_tools::AddElement(&document, "param", root, "name", entry.name, "data", Base64::Encode(entry.data));
        // The file is written only once the document is complete, so an exception while building
        // it leaves an existing file as it was.
        if (!xml_tools::SaveDocument(path, &document)) {
            LogLocated("gui", "Save", __LINE__, " Failed to save preferences on file ", path);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        CLog::Log("gui", CLog::eError, "[XML] Error on write preferences file ", path, " : ", e.what());
    } catch (...) {
        CLog::Log("gui", CLog::eError, "[XML] Error on write preferences file ", path);
    }
    return false;
}

} // namespace WrapperLib
} // namespace Norvak
