// Arranges its children (the modules) into a row of positions, one discrete
// parameter per position whose value index names the module shown there, or
// "empty-index" for none. A module is shown in at most one position: choosing it for
// one position empties the other. "ModuleChanged" (module, shown 0 or 1) tells the
// rest of the editor which modules are shown.
//
// XML: "modulemanager" with at least two parameters and two child modules, and
// "empty-index" (0). Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class ModuleManager : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT, SIGNAL_MODULE_CHANGED;

    static ModuleManager* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    ModuleManager(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds, int emptyIndex);

    void UpdateAfterChildrenLoading() override;
    void InitAfterAllGUILoaded(DeclarativeUI::SmartComponent* root) override;
    void UpdateViewFromModel(int32_t paramId) override;

    const std::vector<DeclarativeUI::SmartComponent*>& Modules() const { return modules; }
    const std::vector<int>& ShownIndexes() const { return shownIndexes; }

    DeclarativeUI::SignalIntInt moduleChanged;

private:
    int ValueIndex(int32_t paramId) { return GetParameterController(paramId)->GetDiscreteIndex(); }
    // The position of a parameter, -1 when it is not one of the list.
    int PositionOf(int32_t paramId) const;

    int emptyIndex;
    float positionFraction = 0.0f;
    std::vector<int32_t> paramIds;
    std::vector<DeclarativeUI::SmartComponent*> modules;
    std::vector<int> shownIndexes;
};

} // namespace Norvak::JuceNorvakLib
