// Links a source parameter to other parameters ("data_dispatcher").
//
// Block mode (the element has "data_block" children): the source is a data value cut
// into consecutive blocks, each written to its own target (a 4-byte block as the
// target's normalised value, other sizes as data); optionally a change of a target
// rebuilds the source's data from all targets. Forward mode (no children): changes of
// the source are copied to one target, with an optional offset for discrete targets
// and an optional condition on the target's current value.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

struct DataBlock {
    int32_t paramId = -1; // -1 for a skipped block
    int32_t size = 4;
};

class DataDispatcher : public DeclarativeUI::IViewControlled, public DeclarativeUI::ISmartComponentListener {
public:
    static DataDispatcher* Create(DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilder& builder);

    DataDispatcher(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        int32_t sourceId, std::vector<DataBlock> blocks, bool blockMode);

    void onSmartComponentClicked(DeclarativeUI::SmartComponent*, const juce::MouseEvent&) override {}
    void UpdateViewFromModel(int32_t paramId) override;
    void UpdateViewWhenChildrenChange(int32_t paramId);

    float mIfDestEquals = -1.0f;
    float mDestOffset = 0.0f;
    bool mBuildDataWhenChildrenChanged = false;

private:
    void Dispatch();
    void Forward();

    int32_t mSourceId;
    bool mBlockMode;
    std::vector<DataBlock> mBlocks;
    bool mBusy = false;
    bool mSizeMismatchLogged = false;
};

} // namespace Norvak::JuceNorvakLib
