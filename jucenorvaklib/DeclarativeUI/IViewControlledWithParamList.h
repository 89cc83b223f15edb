// A parameter-bound view whose parameters play fixed named roles: each parameter
// given to the element is named by its role (the name as written in the GUI XML),
// and the view finds a role's parameter by the role's index; a role without a
// parameter has the id -1.
#pragma once

#include "IViewControlled.h"

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

class IViewControlledWithParamList : public IViewControlled {
public:
    // Throws "<owner> : param count and param name incompatible" when `roleCount`
    // differs from the number of role names, and "<owner> : unsupported parameter
    // <name>" for a given name that is no role.
    IViewControlledWithParamList(IParameterControllerGenerator* generator, SmartComponent* owner, size_t roleCount,
        const std::vector<std::string>& roleNames, const std::vector<int32_t>& paramIds,
        const std::vector<std::string>& paramNames);

    int32_t RoleParamId(size_t role) const { return role < roleParamIds.size() ? roleParamIds[role] : -1; }
    // The position of the role's parameter among those given, -1 when unbound.
    int RoleBindingIndex(size_t role) const { return role < roleBindingIndex.size() ? roleBindingIndex[role] : -1; }
    bool HasRole(size_t role) const { return RoleParamId(role) != -1; }

private:
    std::vector<int32_t> roleParamIds;
    std::vector<int> roleBindingIndex;
};

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
