/*
 * Works out from an XML element which parameters a component controls, and passes the related
 * settings to its view. GetParametersAttributes gathers ids from a numbered pattern, from child
 * elements and from a single attribute, and each of them goes through GetParameterAttribute for
 * constant substitution and id lookup. The builder context is shared and changed on the way: index
 * and alias values are written into its constants just before the names that use them are read, so
 * the order of these steps matters. SetViewControlledAttributes applies the finished record
 * afterwards.
 */
#include "ParameterAttributes.h"

#include "AliasMaps.h"
#include "Exception.h"
#include "SubstituteConstants.h"
#include "xml_tools.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

const std::string ParametersAttributes::PARAM = "param";
const std::string ParametersAttributes::PARAMS = "params";
const std::string ParametersAttributes::MULTI_PARAM = "multi-param";
const std::string ParametersAttributes::PARAM_IDX_MIN = "param-idx-min";
const std::string ParametersAttributes::PARAM_IDX_MAX = "param-idx-max";
// This and the next two name entries in the context's constant maps, not XML attributes.
const std::string ParametersAttributes::PARAM_MIN = "PARAM_MIN";
const std::string ParametersAttributes::PARAM_MAX = "PARAM_MAX";
const std::string ParametersAttributes::PARAM_IDX = "PARAM_IDX";
const std::string ParametersAttributes::MULTIPLE_PARAMS = "multiple_params";
const std::string ParametersAttributes::INTERNAL = "internal";
const std::string ParametersAttributes::PARAM_TOOLTIP = "param-tooltip";
const std::string ParametersAttributes::PARAM_TOOLTIP_NAME = "param-tooltip-name";
const std::string ParametersAttributes::MACRO_PARAM_ID = "macro-param-id";

namespace {

// C decimal conversion: leading space and sign, then digits; 0 without digits.
long Integer(const XmlAttribute* a) { return std::strtol(AttributeText(a).c_str(), nullptr, 10); }

// A decimal id, or -1 without digits or outside 32 bits.
int32_t DecimalId(const std::string& text)
{
    // strtoll sets errno only on failure, so an old ERANGE would otherwise reject a valid number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // Only the start has to be numeric: "12abc" gives 12. The upper bound is the unsigned one, so
    // ids written as unsigned numbers pass too.
    if (end == text.c_str() || errno == ERANGE || value < INT32_MIN || value > UINT32_MAX)
        return -1;
    // Ids above INT32_MAX wrap to negative values: 3000000000 becomes -1294967296.
    return static_cast<int32_t>(value);
}

using Ids = std::vector<int32_t>;
using Names = std::vector<std::string>;

// Appends to both lists in document order and calls itself for the parameters inside an array, so
// nested arrays work as well.
void ReadParamsChildren(const XmlNode* node, const std::string& component, UIBuilderContext& context, Ids& ids,
    Names& names)
{
    for (XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element)
            continue;
        // The length is passed because rapidxml names need not be zero-terminated.
        const std::string name(child->name(), child->name_size());
        if (name == ParametersAttributes::MULTIPLE_PARAMS) {
            const XmlAttribute* param = child->first_attribute(ParametersAttributes::PARAM.c_str());
            xml_tools::RequireAttribute(param, NORVAK_SOURCE_FILE, __LINE__, ParametersAttributes::PARAM);
            // The child itself is passed as the element, so its own attributes decide whether the
            // parameter is internal.
            ids.push_back(GetParameterAttribute(child, component, param, context).paramId);
            // One name per id, empty for an untitled entry, so that the names stay
            // in step with the ids they describe.
            const XmlAttribute* title = child->first_attribute("title");
            names.push_back(title ? SubstituteConstants(AttributeText(title), context.stringConstants) : std::string());
        } else if (name == "array") {
            for (const AliasEntry& entry : ReplaceNodeGetListOfAliasMap(child, context.numericConstants)) {
                // Each entry's aliases have to be in place before its parameters are read, because
                // names and titles are substituted from the same map.
                ApplyAliasMap(entry.aliases, context.stringConstants);
                if (const XmlNode* params = entry.node->first_node(ParametersAttributes::PARAMS.c_str()))
                    ReadParamsChildren(params, component, context, ids, names);
            }
        }
    }
}

} // namespace

ParametersAttributes GetParameterAttribute(const XmlNode* element, const std::string& componentName,
    const XmlAttribute* attribute, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    ParametersAttributes record;
    if (!attribute)
        NORVAK_THROW("No parameter attribute for node " + componentName);
    record.name = SubstituteConstants(AttributeText(attribute), context.stringConstants);
    // Read before the id lookup, which takes the flag as an argument. It comes from the element
    // alone, whereas the tooltip lookup below is also given the style.
    if (const XmlAttribute* internal = element->first_attribute(ParametersAttributes::INTERNAL.c_str()))
        record.internal = Integer(internal) > 0;
    record.paramId = context.paramIdResolver ? context.paramIdResolver(componentName, record.name, record.internal) : -1;
    // In debug mode an unresolved name is an error. Otherwise the name itself is tried as a
    // number: "42" gives id 42, while "Volume" stays at -1.
    if (record.paramId == -1) {
        if (context.debug)
            NORVAK_THROW("Param id not found " + record.name);
        record.paramId = DecimalId(record.name);
    }
    if (const XmlAttribute* tooltip = FindAttribute(ParametersAttributes::PARAM_TOOLTIP, element, style))
        record.paramTooltip = Integer(tooltip) > 0;
    return record;
}

ParametersAttributes GetParametersAttributes(const XmlNode* element, const std::string& componentName,
    UIBuilderContext& context)
{
    ParametersAttributes record;
    Ids ids;
    Names names;
    if (const XmlAttribute* pattern = element->first_attribute(ParametersAttributes::MULTI_PARAM.c_str())) {
        const XmlAttribute* low = element->first_attribute(ParametersAttributes::PARAM_IDX_MIN.c_str());
        xml_tools::RequireAttribute(low, NORVAK_SOURCE_FILE, __LINE__, ParametersAttributes::PARAM_IDX_MIN);
        // The range limits stay in the context after this call, where later expressions can read
        // them.
        context.numericConstants[ParametersAttributes::PARAM_MIN] = static_cast<double>(Integer(low));
        const XmlAttribute* high = element->first_attribute(ParametersAttributes::PARAM_IDX_MAX.c_str());
        xml_tools::RequireAttribute(high, NORVAK_SOURCE_FILE, __LINE__, ParametersAttributes::PARAM_IDX_MAX);
        context.numericConstants[ParametersAttributes::PARAM_MAX] = static_cast<double>(Integer(high));
        // The index constant must already be defined; the loop below then gives it a new value for
        // each parameter.
        if (!context.stringConstants.count(ParametersAttributes::PARAM_IDX))
            NORVAK_THROW(ParametersAttributes::PARAM_IDX + " need to be defined as string when using multi-param");
        // One element stands for a bounded number of parameters.
        const long first = Integer(low), last = Integer(high);
        // Exactly kMaxEntries parameters are still accepted, one more throws. A maximum below the
        // minimum passes this check, and the loop then runs zero times.
        if (last >= first && last - first >= static_cast<long>(kMaxEntries))
            NORVAK_THROW("multi-param of " + componentName + " names more than " + std::to_string(kMaxEntries) + " parameters");
        for (long i = first; i <= last; ++i) {
            // The pattern is substituted again for each index, so a range of 1 to 3 looks up three
            // names and adds three ids.
            ApplyAliasMap({{ParametersAttributes::PARAM_IDX, std::to_string(i)}}, context.stringConstants);
            // The record is replaced on each turn, so its name and flags end up being those of the
            // last parameter.
            record = GetParameterAttribute(element, componentName, pattern, context);
            ids.push_back(record.paramId);
            names.push_back(record.name);
        }
    }
    ReadParamsChildren(element, componentName, context, ids, names);
    // A single parameter replaces the record but is not added to the id list, so that list can be
    // empty for a component with just this attribute.
    if (const XmlAttribute* param = element->first_attribute(ParametersAttributes::PARAM.c_str())) {
        record = GetParameterAttribute(element, componentName, param, context);
    } else if (ids.empty()) {
        NORVAK_THROW("No parameter passed to component: " + componentName);
    } else {
        // Without a single parameter, the first gathered id stands for the component.
        record.paramId = ids.front();
    }
    // The lists are stored last, because GetParameterAttribute returns a whole new record, and
    // because front() above still needs the ids.
    record.paramIds = std::move(ids);
    record.paramNames = std::move(names);
    return record;
}

void SetViewControlledAttributes(const XmlNode* element, const std::string& componentName, UIBuilderContext& context,
    const ParametersAttributes& record, IViewControlled& view, bool rebind)
{
    // A record from a single parameter attribute has no list, so it causes no rebuild even when
    // rebind is set.
    if (rebind && !record.paramIds.empty())
        view.RebuildBindings(record.paramIds);
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    if (const XmlAttribute* macro = element->first_attribute(ParametersAttributes::MACRO_PARAM_ID.c_str())) {
        bool internal = false;
        // The macro's text is looked up as written, without the constant substitution that
        // parameter names get. Without a resolver the id is -1, and the generator still receives
        // it.
        const int32_t id =
            context.paramIdResolver ? context.paramIdResolver(componentName, AttributeText(macro), internal) : -1;
        if (IParameterControllerGenerator* generator = view.GetGenerator())
            view.SetMacroController(generator->CreateParameterController(id, view.GetOwner(), &view));
    }
    if (const XmlAttribute* name = FindAttribute(ParametersAttributes::PARAM_TOOLTIP_NAME, element, style))
        view.tooltipName = SubstituteConstants(AttributeText(name), context.stringConstants);
}

std::vector<XmlNode*> ChildElementsBesideParams(const XmlNode* node)
{
    // The pointers refer to nodes of the XML document and are valid only as long as it is.
    std::vector<XmlNode*> children;
    // Text and comment nodes are left out along with the parameter entries. An "array" child is
    // kept, although ReadParamsChildren reads it too.
    for (XmlNode* child = node->first_node(); child; child = child->next_sibling())
        if (child->type() == rapidxml::node_element && std::string(child->name(), child->name_size()) != ParametersAttributes::MULTIPLE_PARAMS)
            children.push_back(child);
    return children;
}

int FindParamName(const ParametersAttributes& record, const std::string& name)
{
    // The match is exact and the first one wins when names repeat. The result also indexes
    // paramIds, because the two lists are filled in step. An empty name finds the first untitled
    // entry.
    for (size_t i = 0; i < record.paramNames.size(); ++i)
        if (record.paramNames[i] == name)
            return static_cast<int>(i);
    return -1;
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
