// An action of the actions file ("param_reseter"): when its discrete source
// parameter moves to another item, it sets a list of other parameters to values
// chosen per item. It listens to the source through the controller and acts with
// origin 2; a repeated notification of the same source value does nothing.
#pragma once

#include "actions/ParamActionHost.h"
#include "xml_tools.h"

#include <memory>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

class ParamReseter : public IParamListener {
public:
    struct Setting {
        uint32_t id;
        float value;
    };
    struct Reset {
        std::string itemText;
        std::vector<Setting> settings;
    };

    // Reads a "param_reseter" element; throws CException for a malformed one (a
    // missing "src" is a required-attribute error). `proxy` gives the descriptions,
    // `controller` (may be null: nothing is registered) the parameters.
    static std::unique_ptr<ParamReseter> Create(const xml_tools::Node* element, const ParamIdByName& idByName,
        const InstrumentParamDescProxy& proxy, IParamActionHost* controller, const ParamNameResolver& resolve = {});

    ParamReseter(int32_t srcParamId, std::vector<std::string> itemTexts, std::vector<Reset> resets,
        IParamActionHost* controller);
    ~ParamReseter() override;
    ParamReseter(const ParamReseter&) = delete;
    ParamReseter& operator=(const ParamReseter&) = delete;

    void OnParamChanged(uint32_t id, const ParamValue* value, uint32_t origin) override;

    int32_t SourceId() const { return srcParamId; }
    const std::vector<Reset>& Resets() const { return resets; }

private:
    int32_t srcParamId;
    float lastValue = -1.0f;
    std::vector<std::string> itemTexts; // the source's items
    std::vector<Reset> resets;
    IParamActionHost* controller;
};

} // namespace WrapperLib
} // namespace Norvak
