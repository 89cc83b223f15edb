// A tabbed group whose shown page is the value of one discrete parameter: clicks
// write the page's value (index / (n - 1)), and the parameter decides which page is
// shown, whoever changed it. Slots beside the group's: "ActivateParameter" (int),
// "ResetParameter", "RefreshParameter". Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "TabbedGroup.h"

#include <string>

namespace Norvak::JuceNorvakLib {

class TabbedGroupControlled : public TabbedGroup, public DeclarativeUI::IViewControlled {
public:
    TabbedGroupControlled(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        int32_t paramId);

    void InitAfterAllGUILoaded() override;
    void CheckParameters() override;
    void SetActive(int index, bool byClick) override;
    void OnButtonClicked(DeclarativeUI::SmartComponent* component) override;
    void UpdateViewFromModel(int32_t paramId) override;

    // max(0, min(int(n * v), n - 1)); 0 without values.
    int GetParameterIndex();

private:
    void WriteIndex(int index);
};

} // namespace Norvak::JuceNorvakLib
