// A patch bay: input jacks, each bound to one discrete parameter, and output jacks,
// each standing for one value of those parameters (the value texts of the first
// parameter name the outputs). The value index of an input's parameter says which
// output it is patched to; above "none-index" a hanging cable (a simulated rope,
// stepped by a 25 ms timer) joins the two. Patching by dragging a cable between
// jacks, or through the jacks' context menus (right button), writes the inputs'
// parameters; the drawing always follows the parameters, whoever changes them.
//
// XML: "cablemanager" with the parameter attributes, "nb-inputs", "nb-outputs",
// "none-index" (all required), the rope settings ("gravity", "spring_damping",
// "air_damping", "spring_strength", "delta_time", "mass", "finger_active",
// "finger_strength", "finger_size", "cable_tension") and children "input-submenu" /
// "output-submenu" ("title", "display-order" as "i_j_k"). Jacks are children at any
// depth titled <title> + " In " + i and <title> + " Out " + j (from 1).
// Slots (index, enabled): "SetInputMenuItemEnabled", "SetInputSubMenuEnabled",
// "SetOutputMenuItemEnabled", "SetOutputSubMenuEnabled". While a cable is dragged
// the manager emits "ComponentDraggedY". Menus run asynchronously. Message thread only.
#pragma once

#include "widgets/frame/PopupMenuRunner.h"
#include "widgets/modular/CableJacks.h"
#include "widgets/modular/CableRope.h"

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class CableManager : public DeclarativeUI::SmartComponent,
                     public DeclarativeUI::ISmartComponentListener,
                     public DeclarativeUI::IViewControlled,
                     public juce::Timer {
public:
    static const std::string ELEMENT;
    static const std::string SLOT_SET_INPUT_MENU_ITEM_ENABLED, SLOT_SET_INPUT_SUBMENU_ENABLED,
        SLOT_SET_OUTPUT_MENU_ITEM_ENABLED, SLOT_SET_OUTPUT_SUBMENU_ENABLED;

    struct SubMenuItem {
        int index = 0;
        bool enabled = true;
    };
    struct SubMenu {
        std::string title;
        std::vector<SubMenuItem> items;
        bool enabled = true;
    };
    enum class DragState { None,
        FromFreeInput,
        FromConnectedInput,
        FromOutput };

    static CableManager* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    CableManager(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds, int nbInputs, int nbOutputs, int noneIndex,
        const CablePhysics& physics);
    ~CableManager() override;

    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void UpdateViewFromModel(int32_t paramId) override;
    void UpdateCable(int index);
    void AddInputSubMenu(const std::string& title, const std::string& displayOrder);
    void AddOutputSubMenu(const std::string& title, const std::string& displayOrder);

    void onSmartComponentClicked(DeclarativeUI::SmartComponent* jack, const juce::MouseEvent& event) override;
    void onSmartComponentMouseDrag(DeclarativeUI::SmartComponent* jack, const juce::MouseEvent& event) override;
    void onSmartComponentMouseUp(DeclarativeUI::SmartComponent* jack, const juce::MouseEvent& event) override;
    void onSmartComponentVisibilityChanged(DeclarativeUI::SmartComponent* jack, bool showing) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* jack) override;

    void timerCallback() override;
    // One timer tick at `nowMs` with the pointer at `pointer` (manager coordinates)
    // and whether a mouse button is down.
    void Tick(int64_t nowMs, juce::Point<int> pointer, bool buttonDown);

    // The centre of a jack in this manager's coordinates.
    juce::Point<int> JackCentre(const juce::Component& jack) const;
    // The value index of input parameter `index`.
    int ValueIndex(int index) const;

    const std::vector<int32_t>& ParamIds() const { return paramIds; }
    const std::vector<CableInput*>& Inputs() const { return inputs; }
    const std::vector<CableOutput*>& Outputs() const { return outputs; }
    CableRope* Cable(int index) const { return cables[static_cast<size_t>(index)].get(); }
    CableRope& CurrentCable() { return currentCable; }
    DragState GetDragState() const { return dragState; }
    const std::vector<SubMenu>& InputSubMenus() const { return inputSubMenus; }
    const std::vector<SubMenu>& OutputSubMenus() const { return outputSubMenus; }

    CablePhysics physics;
    // The timer's clock: milliseconds since boot (tests set their own).
    std::function<double()> clock = [] { return juce::Time::getMillisecondCounterHiRes(); };
    // Shows the jacks' context menus (asynchronous by default).
    PopupMenuRunner menuRunner = AsyncPopupMenuRunner();

private:
    int InputIndexOf(const juce::Component* component) const;
    int OutputIndexOf(const juce::Component* component) const;
    // Writes value index k into input parameter `index` (with notification); a full
    // stackable output refuses a new cable.
    void WriteIndex(int index, int k);
    void SetAllBorders(bool inputsOn, bool outputsOn);
    void SetBorder(juce::Component* jack, bool on);
    void SyncStacks();
    void Redraw(CableRope& rope);
    void ShowInputMenu(int index, CableInput* jack);
    void ShowOutputMenu(int index, CableOutput* jack);
    void ForgetJacks();

    std::vector<int32_t> paramIds;
    int nbInputs;
    int nbOutputs;
    int noneIndex;
    int dragConnectionIndex;
    std::vector<std::unique_ptr<CableRope>> cables;
    CableRope currentCable;
    std::vector<CableInput*> inputs;
    std::vector<CableOutput*> outputs;
    DragState dragState = DragState::None;
    std::vector<SubMenu> inputSubMenus, outputSubMenus;
};

} // namespace Norvak::JuceNorvakLib
