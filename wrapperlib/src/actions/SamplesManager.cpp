#include "actions/SamplesManager.h"

#include "Exception.h"
#include "platform/Platform.h"

namespace Norvak {
namespace WrapperLib {

namespace {

std::string Trimmed(std::string folder)
{
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return folder;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

std::string Required(const xml_tools::Node* node, const char* attribute, const std::string& tag)
{
    const xml_tools::Attribute* a = node->first_attribute(attribute);
    if (!a) NORVAK_THROW(std::string("[SAMPLES MANAGER] missing ") + attribute + " for " + tag);
    return AttributeText(a);
}

} // namespace

SampleParameterNames SamplesManager::ReadConfiguration(const xml_tools::Node* element,
    const std::string& resourcesFolder)
{
    if (!element) NORVAK_THROW("No samplesmanager node.");
    SampleParameterNames names;
    const std::string resources = Trimmed(resourcesFolder);
    if (const xml_tools::Attribute* root = element->first_attribute("root-folder")) {
        names.samplesFolder = AttributeText(root);
        const std::string programData = plat::GetKnownFolder(plat::KnownFolder::SystemData);
        if (!programData.empty()) {
            ReplaceAll(names.samplesFolder, "__PROGRAM_DATA__", Trimmed(programData));
            ReplaceAll(names.samplesFolder, "__RESOURCES__", resources);
        }
    } else {
        names.samplesFolder = resources + "/Samples";
    }
    for (const xml_tools::Node* child = element->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element) continue;
        const std::string tag(child->name(), child->name_size());
        if (tag == "indexer") {
            names.indexers.push_back(Required(child, "param", tag));
            if (const xml_tools::Attribute* ext = child->first_attribute("extension"); ext && names.extension.empty()) {
                const std::string list = AttributeText(ext);
                names.extension = list.substr(0, list.find(';'));
            }
        } else if (tag == "sample") {
            names.samples.push_back(Required(child, "param", tag));
            names.processorPaths.push_back(Required(child, "processor_param", tag));
        } else {
            NORVAK_THROW("[SAMPLES MANAGER] unknown tag name" + tag);
        }
    }
    if (names.extension.empty()) names.extension = ".wav";
    return names;
}

std::unique_ptr<SamplesManager> SamplesManager::Create(const xml_tools::Node* element, const ParamIdByName& idByName,
    const std::string& resourcesFolder)
{
    SampleParameterNames names = ReadConfiguration(element, resourcesFolder);
    for (const auto* list : {&names.samples, &names.processorPaths, &names.indexers})
        for (const std::string& name : *list)
            if (idByName(name) == 0xFFFFFFFFu) NORVAK_THROW("[SAMPLES MANAGER] unknown parameter " + name);
    return std::make_unique<SamplesManager>(std::move(names));
}

} // namespace WrapperLib
} // namespace Norvak
