// Shows one block of a repeated parameter layout with one set of widgets
// ("param_block_selector"). The blocks lie at a fixed stride of ids; when the index
// parameter moves to block k, every target view is rebound from the current block's
// parameters to block k's by adding (k - current) * stride to each bound id.
//
// Each "block-start-param" text names the first block's parameter with the macro
// BLOCK_IDX: BLOCK_IDX = 1 gives the start, BLOCK_IDX = 2 the start plus the stride.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <set>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

struct ParamBlock {
    int32_t start = 0;
    int32_t size = 0;
};

class ParamBlockSelector : public DeclarativeUI::ISmartComponentListener, public DeclarativeUI::IViewControlled {
public:
    static ParamBlockSelector* Create(DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilder& builder);

    ParamBlockSelector(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        int32_t indexParamId, std::vector<ParamBlock> blocks);

    void onSmartComponentClicked(DeclarativeUI::SmartComponent*, const juce::MouseEvent&) override {}
    void UpdateViewFromModel(int32_t paramId) override;

    void AddTarget(DeclarativeUI::IViewControlled* view, const std::string& name);
    void AddChildrenTargets(DeclarativeUI::SmartComponent* component, const std::set<std::string>& excluded);
    void SelectBlock(int index);

    int GetCurrentBlock() const { return mCurrentBlock; }
    int32_t mMaxBlockIdx = -1;

private:
    struct Target {
        DeclarativeUI::IViewControlled* view;
        std::vector<const ParamBlock*> blocks;
    };

    std::vector<ParamBlock> mBlocks;
    int32_t mCurrentBlock = 0;
    int32_t mIndexParamId;
    std::vector<Target> mTargets;
};

} // namespace Norvak::JuceNorvakLib
