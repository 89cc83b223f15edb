// A row of stomp-box slots. Each slot is one discrete parameter whose value index
// says which effect sits in it; the children titled "Effect..." are the pictures of
// the effects, the last character of the title naming the slot (from 1), taken in
// child order (the n-th picture of a slot is effect n - 1). Choosing for one slot the
// effect another slot holds swaps the two. The parameters named "Start Loading
// Stomps" and "Stop Loading Stomps" bracket a preset load: when it ends, empty slots
// get unused effects and the controls of unused effects are reset.
// `StompCable` is a plain picture joining two slots ("from-slot", "to-slot").
//
// XML: "stomps" with the parameters, "nb-effects" (the number of slots) and
// "empty-index" (-1); "stomp-cable". Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <map>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class Stomps : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT;

    static Stomps* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    Stomps(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds, const std::vector<std::string>& paramNames, int nbSlots, int emptyIndex);

    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void UpdateViewFromModel(int32_t paramId) override;
    void ShowSelectedPictures();

    const std::vector<std::vector<DeclarativeUI::SmartComponent*>>& SlotPictures() const { return slotPictures; }
    bool IsLoading() const { return loading; }

private:
    int ValueIndex(int32_t paramId) { return GetParameterController(paramId)->GetDiscreteIndex(); }
    bool Used(int index);
    static void ResetControls(DeclarativeUI::SmartComponent* picture);
    void Write(int32_t paramId, float value);

    std::vector<std::vector<DeclarativeUI::SmartComponent*>> slotPictures;
    int nbSlots;
    std::vector<int32_t> slotParamIds;
    std::map<int32_t, float> lastValues;
    bool loaded = false;
    bool loading = false;
    int32_t startLoadingParamId = -1;
    int32_t stopLoadingParamId = -1;
    int emptyIndex;
};

class StompCable : public DeclarativeUI::SmartComponent {
public:
    static const std::string ELEMENT;

    static StompCable* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    StompCable(const std::string& title, int fromSlot, int toSlot)
        : SmartComponent(title), fromSlot(fromSlot), toSlot(toSlot)
    {
    }

    int fromSlot;
    int toSlot;
};

} // namespace Norvak::JuceNorvakLib
