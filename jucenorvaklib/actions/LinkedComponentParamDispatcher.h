// Manages a numbered run of parameters ("linkedcompparamdispatcher"): members are
// linked or unlinked, and one made the master, through the status slot; when the
// master moves, every linked member moves by the same amount (relative link) or to
// the same value (absolute link), either set here or announced per member on the
// signal "lcpd_updateparam".
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/Signals.h"
#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <set>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class LinkedComponentParamDispatcher : public DeclarativeUI::ISmartComponentListener,
                                       public DeclarativeUI::IViewControlled,
                                       public DeclarativeUI::Signals,
                                       public DeclarativeUI::Slots {
public:
    static LinkedComponentParamDispatcher* Create(DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilder& builder);

    LinkedComponentParamDispatcher(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds, bool updateBySignal, bool absoluteLink);

    void onSmartComponentClicked(DeclarativeUI::SmartComponent*, const juce::MouseEvent&) override {}
    void UpdateViewFromModel(int32_t) override {}

    // 0 unlink, 1 link, 3 make master the member at `index`.
    void SetStatus(int index, int status);
    void OnMasterChanged(int paramId, float value);

private:
    int32_t mMasterId = -1;
    bool mHasMaster = false;
    std::set<int32_t> mLinked;
    float mLastMasterValue = -1.0f;
    bool mUpdateBySignal;
    bool mAbsoluteLink;
    DeclarativeUI::SignalIntFloat updateParam;
};

} // namespace Norvak::JuceNorvakLib
