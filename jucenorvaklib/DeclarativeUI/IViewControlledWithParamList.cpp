/*
 * Links named roles to the parameters given to a view, by filling two tables indexed by role: the
 * parameter id and its binding position. The base constructor runs first, so an empty id list
 * throws there before the role checks.
 */
#include "DeclarativeUI/IViewControlledWithParamList.h"

#include "DeclarativeUI/SmartComponent.h"

#include "Exception.h"

#include <algorithm>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

IViewControlledWithParamList::IViewControlledWithParamList(IParameterControllerGenerator* generator,
    SmartComponent* owner, size_t roleCount, const std::vector<std::string>& roleNames,
    const std::vector<int32_t>& paramIds, const std::vector<std::string>& paramNames)
    : IViewControlled(generator, paramIds, owner), roleParamIds(roleNames.size(), -1),
      roleBindingIndex(roleNames.size(), -1)
{
    const std::string name = owner ? owner->GetTitle() : std::string("IViewControlledWithParamList");
    if (roleCount != roleNames.size())
        NORVAK_THROW(name + " : param count and param name incompatible");
    // Ids beyond the last name are still bound by the base class but get no role.
    const size_t given = std::min(paramNames.size(), paramIds.size());
    for (size_t i = 0; i < given; ++i) {
        const auto role = std::find(roleNames.begin(), roleNames.end(), paramNames[i]);
        if (role == roleNames.end())
            NORVAK_THROW(name + " : unsupported parameter " + paramNames[i]);
        // With roles A, B, C, names C, A and ids 7, 9, the ids by role become 9, -1, 7 and the
        // positions 1, -1, 0. A role named twice keeps the later entry.
        const auto r = static_cast<size_t>(role - roleNames.begin());
        roleParamIds[r] = paramIds[i];
        roleBindingIndex[r] = static_cast<int>(i);
    }
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
