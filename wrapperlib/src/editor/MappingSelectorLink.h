// Connects the editor's "param-selector" widgets to the controller's parameter
// mapping manager: each selector becomes a mapping view of its source (so the
// manager writes what the source drives into it), starts with the text of the
// mapping as it stands, and offers and assigns the source's destinations through
// the manager. A selector of a macro's whole (mapping index -1) chooses that macro
// for editing. Message thread only; it must outlive the selectors it serves.
#pragma once

#include "Params/ParamMappingMgr.h"
#include "editor/ParamSelector.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Norvak {
namespace WrapperLib {

class MappingSelectorLink : public IParamSelectorMapping {
public:
    MappingSelectorLink(ParamMappingMgr& manager, const InstrumentParamDescProxy& descriptors);
    ~MappingSelectorLink() override;
    MappingSelectorLink(const MappingSelectorLink&) = delete;
    MappingSelectorLink& operator=(const MappingSelectorLink&) = delete;

    void AddSelector(const std::string& paramName, ParamSelector* selector) override;
    void RemoveSelector(ParamSelector* selector) override;
    std::vector<std::pair<std::string, std::string>> GetSelectorCandidates(const std::string& paramName,
        bool showPrefix) override;
    bool AssignByName(const std::string& paramName, const std::string& destination, int32_t mappingIndex,
        int32_t indirection) override;
    int FindMacroPage(const std::string& paramName) override;
    int GetEditedMacroPage() override;
    void SetEditedMacroPage(int page) override;

private:
    class View;
    // The slot-0 parameter of that name; -1 when none.
    int32_t IdOf(const std::string& paramName) const;

    ParamMappingMgr& manager;
    const InstrumentParamDescProxy& descriptors;
    std::map<ParamSelector*, std::unique_ptr<View>> views;
};

} // namespace WrapperLib
} // namespace Norvak
