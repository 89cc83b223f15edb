// What a parameter action needs of the edit controller: its value operations (the
// controller's IParametersModifier, which also holds the descriptor proxy), its
// parameter objects, and renaming a parameter or changing its default value.
#pragma once

#include "Params/BaseParameter.h"
#include "Params/IParametersModifier.h"
#include "xml_tools.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Norvak {
namespace WrapperLib {

class IParamActionHost {
public:
    virtual ~IParamActionHost() = default;
    virtual IParametersModifier& Modifier() = 0;
    // The parameter object of an id, or null for an unknown id.
    virtual BaseParameter* GetParamInterface(uint32_t id) = 0;
    virtual void SetParamName(uint32_t id, const std::string& name) = 0;
    virtual void SetParamDefaultValue(uint32_t id, float value) = 0;
};

// Turns a parameter name into the id of that name in the action's slot
// (0xFFFFFFFF when the slot has none).
using ParamIdByName = std::function<uint32_t(const std::string& name)>;
// Rewrites a name read inside an "array" element of the actions file (the array's
// constants substituted); empty outside arrays.
using ParamNameResolver = std::function<std::string(const std::string& name)>;

// The item index that a normalised value selects among `count` items:
// int((count - 1) x value), or -1 when that lies outside 0..count-1 (a value outside
// 0..1, NaN, or no items).
int ItemIndexOfValue(float value, size_t count) noexcept;

// Reads the attribute "defaultvalnorm" of `node` as a float: false when absent;
// throws CException (naming `owner` and `line`) when it is not a number.
bool ReadNormalizedAttribute(const xml_tools::Node* node, float& outValue, const char* owner, uint32_t line);
// The attribute's value as a string.
std::string AttributeText(const xml_tools::Attribute* attribute);

} // namespace WrapperLib
} // namespace Norvak
