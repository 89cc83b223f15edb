/*
 * Renames another parameter and changes its default according to the item a source parameter
 * stands on. Create turns an XML element into two parameter ids and a list of entries, and the
 * constructor registers the object as a listener on the source. From then on OnParamChanged turns
 * the source's normalized value into an item index and hands the entry at that index to the
 * controller. The entries are matched to the items by position, so their order in the element
 * matters.
 */
#include "actions/ParamInfoModifier.h"

#include "Exception.h"
#include "Log.h"

namespace Norvak {
namespace WrapperLib {

namespace {

constexpr const char* kModifierCreateName = "Norvak::WrapperLib::ParamInfoModifier::Create";
constexpr const char* kModifierFile = "actions/ParamInfoModifier";

} // namespace

std::unique_ptr<ParamInfoModifier> ParamInfoModifier::Create(const xml_tools::Node* element,
    const ParamIdByName& idByName, const InstrumentParamDescProxy& proxy, IParamActionHost* controller)
{
    const xml_tools::Attribute* src = element->first_attribute("src");
    xml_tools::RequireAttribute(src, kModifierFile, 85, "src");
    const xml_tools::Attribute* dest = element->first_attribute("dest");
    xml_tools::RequireAttribute(dest, kModifierFile, 86, "dest");
    std::vector<uint32_t> ids = {idByName(AttributeText(src)), idByName(AttributeText(dest))};

    std::vector<Info> infos;
    for (const xml_tools::Node* child = element->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element) continue;
        const std::string childName(child->name(), child->name_size());
        if (childName != "child") throw CException("[DISCRETE PARAM CONVERTER] Unknown node " + childName, kModifierCreateName, 105);
        const xml_tools::Attribute* name = child->first_attribute("name");
        xml_tools::RequireAttribute(name, kModifierFile, 95, "name");
        // Stays the default value of the entry when the child has no "defaultvalnorm", because
        // ReadNormalizedAttribute then leaves it untouched.
        float value = 0.5f;
        ReadNormalizedAttribute(child, value, "ParamInfoModifier", 97);
        infos.push_back({AttributeText(name), value});
    }
    const size_t itemCount = proxy.GetDescriptor(ids[0]).mItemTexts.size();
    return std::make_unique<ParamInfoModifier>(std::move(ids), itemCount, std::move(infos), controller);
}

ParamInfoModifier::ParamInfoModifier(std::vector<uint32_t> paramIds, size_t sourceItemCount, std::vector<Info> infos,
    IParamActionHost* controller)
    : infos(std::move(infos)), controller(controller), paramIds(std::move(paramIds)), sourceItemCount(sourceItemCount)
{
    // The member is meant here: the constructor argument of the same name has already been moved
    // from and would look empty.
    if (!controller || this->paramIds.empty()) return;
    if (BaseParameter* source = controller->GetParamInterface(this->paramIds[0]))
        source->AddListener(this);
    else
        CLog::Log("internal", CLog::eError, "[ParamInfoModifier] source parameter not found: ", this->paramIds[0]);
}

// Looks the source up again by id, as the constructor did, so the controller must still be alive
// when this object goes.
ParamInfoModifier::~ParamInfoModifier()
{
    if (!controller || paramIds.empty()) return;
    if (BaseParameter* source = controller->GetParamInterface(paramIds[0])) source->RemoveListener(this);
}

void ParamInfoModifier::OnParamChanged(uint32_t id, const ParamValue* value, uint32_t)
{
    if (paramIds.size() != 2 || id != paramIds[0] || !value || !controller) return;
    if (!controller->GetParamInterface(id)) return;
    // A value that is not a float becomes -1, which ItemIndexOfValue rejects, so it ends in the
    // warning below.
    const float normalized = value->IsFloat() ? value->GetFloat() : -1.0f;
    const int index = ItemIndexOfValue(normalized, sourceItemCount);
    if (index < 0 || static_cast<size_t>(index) >= infos.size()) {
        CLog::Log("parameters", CLog::eWarning, "[ParamInfoModifier] no entry for the source's item ignored: ", index);
        return;
    }
    const Info& info = infos[static_cast<size_t>(index)];
    controller->SetParamName(paramIds[1], info.name);
    controller->SetParamDefaultValue(paramIds[1], info.defaultValue);
}

} // namespace WrapperLib
} // namespace Norvak
