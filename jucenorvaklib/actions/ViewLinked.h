// Keeps a group of parameters linked ("view_linked"): when one moves, the others
// follow to the same value ("notified"), or so that the group stays in increasing
// order ("increasing", "discrete-increasing"). "view_linked_controlled" adds a control
// parameter whose value switches the linking on (above 0) and off. Changes that
// arrive while a preset loads are not propagated.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/Signals.h"
#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "actions/PresetTarget.h"

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class ViewLinked : public DeclarativeUI::ISmartComponentListener,
                   public DeclarativeUI::IViewControlled,
                   public DeclarativeUI::Slots {
public:
    enum Mode : int32_t { eNotified = 0,
        eIncreasing = 1,
        eDiscreteIncreasing = 2 };

    static ViewLinked* Create(DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilder& builder);
    static int32_t GetSynchronousModeFromXml(const DeclarativeUI::XmlNode* node);

    ViewLinked(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds, IPresetTarget* presetManager, int32_t mode);

    void onSmartComponentClicked(DeclarativeUI::SmartComponent*, const juce::MouseEvent&) override {}
    void UpdateViewFromModel(int32_t paramId) override { Synchronise(paramId); }
    void ToggleLinkedViewActive(int active);
    bool IsActive() const { return mActive; }

protected:
    static ViewLinked* Build(DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilder& builder, bool controlled);
    void Synchronise(int32_t paramId);

    bool mBusy = false;
    std::vector<int32_t> mLinkedParams;
    bool mListOrderOnActivation = true;
    IPresetTarget* mPresetManager;
    int32_t mMode;
    bool mActive = true;
};

class ViewLinkedControlled : public ViewLinked {
public:
    static ViewLinked* Create(DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilder& builder)
    {
        return Build(node, title, builder, true);
    }
    using ViewLinked::ViewLinked;

    void UpdateViewFromModel(int32_t paramId) override;
    void SetControlParam(int32_t paramId);

private:
    int32_t mControlParamId = -1;
};

} // namespace Norvak::JuceNorvakLib
