// Which processor parameter a described parameter drives. The binding looks the
// described processor parameter name up among the names the processor reports.
// A processor may report one name for several parameters; such a name alone
// cannot choose one of them, so the description then gives the processor
// parameter's id as well ("processor_paramid"), and the id's name must still be
// the described name, so that the two never drift apart.
//
// Contract: pure lookup, no logging; set-up thread only (it builds texts).
#pragma once

#include "Params/ParameterDescriptors.h"

#include <cstdint>
#include <map>
#include <string>

namespace Norvak {
namespace WrapperLib {

struct ProcessorParamBinding {
    int32_t id = -1; // the processor parameter id, -1 when the binding is refused
    std::string error; // why it is refused; empty on success
};

// namesById: the processor's parameters, id -> name, as the processor reports them.
ProcessorParamBinding ResolveProcessorParam(
    const std::map<uint32_t, std::string>& namesById, const std::string& name, int32_t requestedId);
ProcessorParamBinding ResolveProcessorParam(
    const std::map<uint32_t, std::string>& namesById, const ParamDescriptor& descriptor);

} // namespace WrapperLib
} // namespace Norvak
