// Copies and pastes whole blocks of parameters ("param_copier"). The instrument has S
// parallel blocks of B parameters at consecutive ids; selector parameters (one per
// block) tell which blocks "Copy" takes, and an index parameter tells where "Paste"
// puts them. Values are normalised numbers, or data blobs of at most 1280 bytes in
// data mode.
//
// Bindings: the S selectors, then block i's parameter j at S + i * B + j, then the
// index parameter. A copy that stops early (a parameter of the wrong kind, a blob too
// large) leaves the previous copy in place.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/Signals.h"
#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class ParamCopier : public DeclarativeUI::IViewControlled,
                    public DeclarativeUI::ISmartComponentListener,
                    public DeclarativeUI::Signals,
                    public DeclarativeUI::Slots {
public:
    // The largest data value a copy takes.
    static constexpr uint32_t kMaxDataBytes = 1280;
    // The most parameters one copier binds.
    static constexpr int64_t kMaxParams = 1 << 16;

    static ParamCopier* Create(DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilder& builder);

    ParamCopier(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds, int selectorsCount, int blockSize, bool isData);

    void UpdateViewFromModel(int32_t) override {}
    void onSmartComponentClicked(DeclarativeUI::SmartComponent*, const juce::MouseEvent&) override {}

    // True when every selected block was copied.
    bool Copy();
    void Paste();

    int GetCopiedCount() const { return mCopiedCount; }

    bool mReset = false;
    bool mPasteInSelected = false;
    bool mNotEmpty = false;

private:
    DeclarativeUI::IParameterController* At(int binding);

    bool mIsData;
    int32_t mNbSelectors;
    int32_t mBlockSize;
    std::vector<int32_t> mParamIds;
    std::vector<float> mValues;
    std::vector<std::vector<uint8_t>> mDataBuffers;
    int32_t mCopiedCount = 0;
    DeclarativeUI::SignalInt copySignal, pasteSignal;
    DeclarativeUI::SignalVoid copySignalVoid, pasteSignalVoid;
};

} // namespace Norvak::JuceNorvakLib
