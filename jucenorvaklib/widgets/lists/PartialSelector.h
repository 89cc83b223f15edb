// A selectable list of N partials bound to a group of parameters: position 0 names the
// active partial (value index k is partial k - 1, 0 none), positions 1 .. N hold each
// partial's selected flag, and the optional positions N + 1 .. 2N ("off") and
// 2N + 1 .. 3N ("exclusive") make partials look inactive. Each item shows one of the
// looks normal (0), selected (1), hover (2) or active (3), or inactive, as an image
// ("partial-img-path" + "/" + partial number + suffix + ".png") or as a background
// colour, and reports it through "PartialSelect_ItemStatus". Selecting in the list
// (its "SCList_LastActive" connected to "PartialSelect_LastActive") writes the active
// partial and the selected flags. "PartialSelect_Blink" (partial) flashes an item.
//
// XML "partialselector": the parameter list, "nb-partial" (default 12),
// "partial-img-path" with "partial-default-img" (required), "partial-selected-img",
// "partial-disabled-img", "partial-active-img", or the colours "partial-default-color",
// "partial-hover-color", "partial-selected-color", "partial-active-color";
// "uses-alphas", "allow-empty-selection", "allow-multiple-selection",
// "multi-select-order". Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "SCList.h"

#include <juce_events/juce_events.h>

#include <array>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class PartialSelector : public SCList, public DeclarativeUI::IViewControlled, public juce::Timer {
public:
    static const std::string ELEMENT, SIGNAL_ITEM_STATUS, SIGNAL_LAST_ACTIVE_SIGNAL, SLOT_LAST_ACTIVE,
        SLOT_UPDATE_ITEM_STATUS, SLOT_BLINK;
    static constexpr int kBlinkPartials = 12;
    static constexpr int kBlinkPeriodMs = 200;
    static constexpr int kBlinkLengthMs = 800;
    enum Look { kNormal = 0,
        kSelected = 1,
        kHover = 2,
        kActive = 3 };

    PartialSelector(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds, bool useImages, bool usesAlphas, int nbPartials);
    ~PartialSelector() override;

    static PartialSelector* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    void UpdateAfterChildrenLoading() override;
    void onSmartComponentMouseEnter(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentMouseExit(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void UpdateViewFromModel(int32_t paramId) override;
    void timerCallback() override;

    void UpdateItem(int partial);
    void SetActivePartial(int partial);
    void Blink(int partial);

    Argb mPartialDefaultColour = 0;
    Argb mPartialHoverColour = 0;
    Argb mPartialSelectedColour = 0;
    Argb mPartialActiveColour = 0;
    std::string mImagePath;
    std::string mDefaultSuffix, mSelectedSuffix, mDisabledSuffix, mActiveSuffix;

private:
    // The value at a position of the parameter list; 0 for a position not bound.
    float ValueAt(int position);
    int ActiveIndex();
    void SetImageOf(int partial, const std::string& suffix);
    void OnHover(DeclarativeUI::SmartComponent* component);

    std::vector<int32_t> mParamIds;
    std::array<int, kBlinkPartials> mBlinkRemaining{};
    int mOffBase;
    int mExclusiveBase;
    DeclarativeUI::SignalIntInt mItemStatus;
    DeclarativeUI::SignalInt mLastActiveSignal;
    bool mUseImages;
    bool mUsesAlphas;
    bool mAnyExclusive = false;
    int mNbPartials;
    std::vector<Argb> mSavedFgColours;
    std::vector<Argb> mSavedBgColours;
};

} // namespace Norvak::JuceNorvakLib
