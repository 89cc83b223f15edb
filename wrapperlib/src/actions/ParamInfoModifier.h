// An action of the actions file ("param_info_modifier"): when its source parameter
// moves, the destination parameter takes the name and default value of the entry
// that the source's item selects. It has no memory: every notification applies its
// entry again.
#pragma once

#include "actions/ParamActionHost.h"
#include "xml_tools.h"

#include <memory>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

class ParamInfoModifier : public IParamListener {
public:
    struct Info {
        std::string name;
        float defaultValue;
    };

    // Reads a "param_info_modifier" element; throws CException for a malformed one
    // (a missing "src" or "dest" is a required-attribute error).
    static std::unique_ptr<ParamInfoModifier> Create(const xml_tools::Node* element, const ParamIdByName& idByName,
        const InstrumentParamDescProxy& proxy, IParamActionHost* controller);

    ParamInfoModifier(std::vector<uint32_t> paramIds, size_t sourceItemCount, std::vector<Info> infos,
        IParamActionHost* controller);
    ~ParamInfoModifier() override;
    ParamInfoModifier(const ParamInfoModifier&) = delete;
    ParamInfoModifier& operator=(const ParamInfoModifier&) = delete;

    void OnParamChanged(uint32_t id, const ParamValue* value, uint32_t origin) override;

    const std::vector<Info>& Infos() const { return infos; }

private:
    std::vector<Info> infos;
    IParamActionHost* controller;
    std::vector<uint32_t> paramIds; // [0] source, [1] destination
    size_t sourceItemCount;
};

} // namespace WrapperLib
} // namespace Norvak
