// Keeps the parameters of a group on different items of one list
// ("exclusive_combobox"): the item a parameter takes is greyed out in the popup of
// every combobox of the group, and the item it held before is offered again once no
// parameter of the group holds it any more.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "widgets/ActionTargets.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Norvak::JuceNorvakLib {

class ExclusiveComboboxValue : public DeclarativeUI::IViewControlled, public DeclarativeUI::ISmartComponentListener {
public:
    static ExclusiveComboboxValue* Create(DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilder& builder);

    ExclusiveComboboxValue(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds);
    ~ExclusiveComboboxValue() override;

    void AddCombobox(DeclarativeUI::SmartComponent* component);
    void UpdateViewFromModel(int32_t paramId) override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent*, const juce::MouseEvent&) override {}
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* component) override;

private:
    void Flag(int item, bool unavailable);

    std::map<int32_t, int> lastIndex;
    // How many parameters of the group hold each item.
    std::map<int, int> holders;
    std::vector<std::pair<DeclarativeUI::SmartComponent*, IExclusiveItemList*>> comboboxes;
};

} // namespace Norvak::JuceNorvakLib
