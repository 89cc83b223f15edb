/*
 * Resolves a described name to a processor parameter id, or to -1 with a text that says why not. A
 * requested id of 0 or more is looked up directly and must carry exactly the described name; a
 * negative one means that none was given, and the name must then occur exactly once. The
 * descriptor overload forwards its two fields to the other.
 */
#include "Params/ProcessorParamBinding.h"

#include <vector>

namespace Norvak {
namespace WrapperLib {

namespace {

ProcessorParamBinding Refuse(std::string text) { return {-1, std::move(text)}; }

} // namespace

ProcessorParamBinding ResolveProcessorParam(
    const std::map<uint32_t, std::string>& namesById, const std::string& name, int32_t requestedId)
{
    if (requestedId >= 0) {
        const auto it = namesById.find(static_cast<uint32_t>(requestedId));
        if (it == namesById.end())
            return Refuse("processor parameter id " + std::to_string(requestedId) + " of " + name + " does not exist");
        if (it->second != name)
            return Refuse("processor parameter id " + std::to_string(requestedId) + " is named " + it->second +
                ", not " + name);
        return {requestedId, {}};
    }
    // The map is ordered by id, so a name needs a full scan. It does not stop at the first match,
    // because the refusal lists them all: ids 3 and 7 sharing a name give "3, 7".
    std::vector<uint32_t> ids;
    for (const auto& [id, text] : namesById)
        if (text == name) ids.push_back(id);
    if (ids.empty()) return Refuse("param " + name + " not found in the processor");
    if (ids.size() > 1) {
        std::string list;
        for (uint32_t id : ids) list += (list.empty() ? "" : ", ") + std::to_string(id);
        return Refuse("param " + name + " names several processor parameters (" + list +
            "): the description must give processor_paramid");
    }
    return {static_cast<int32_t>(ids.front()), {}};
}

ProcessorParamBinding ResolveProcessorParam(
    const std::map<uint32_t, std::string>& namesById, const ParamDescriptor& descriptor)
{
    return ResolveProcessorParam(namesById, descriptor.mProcessorParamName, descriptor.mRequestedProcessorParamId);
}

} // namespace WrapperLib
} // namespace Norvak
