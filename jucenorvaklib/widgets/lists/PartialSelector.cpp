/*
 * Keeps the look of a list of partials and a group of parameters in step, in both directions. A
 * selection in the list reaches SetActivePartial, which writes the active index and the selected
 * flags; parameter changes come back through UpdateViewFromModel and mouse events through OnHover.
 * These paths end in UpdateItem, which works out the look afresh from the parameter values instead
 * of storing it. State kept between calls is mAnyExclusive, the colours saved at loading, and the
 * blink countdowns, whose timer draws over an item's image and then hands the item back to
 * UpdateItem.
 */
#include "PartialSelector.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "Exception.h"
#include "Skin/AColour.h"
#include "SubstituteConstants.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string PartialSelector::ELEMENT = "partialselector";
const std::string PartialSelector::SIGNAL_ITEM_STATUS = "PartialSelect_ItemStatus";
const std::string PartialSelector::SIGNAL_LAST_ACTIVE_SIGNAL = "PartialSelect_LastActiveSignal";
const std::string PartialSelector::SLOT_LAST_ACTIVE = "PartialSelect_LastActive";
const std::string PartialSelector::SLOT_UPDATE_ITEM_STATUS = "PartialSelect_UpdateItemStatus";
const std::string PartialSelector::SLOT_BLINK = "PartialSelect_Blink";

// The bases are list positions that follow from the group layout: with 12 partials the selected
// flags take 1 to 12, "off" starts at 13 and "exclusive" at 25.
PartialSelector::PartialSelector(const std::string& title, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& paramIds, bool useImages, bool usesAlphas, int nbPartials)
    : SCList(title), IViewControlled(generator, paramIds, this), mParamIds(paramIds), mOffBase(nbPartials + 1),
      mExclusiveBase(2 * nbPartials + 1), mUseImages(useImages), mUsesAlphas(usesAlphas), mNbPartials(nbPartials)
{
    RegisterSlot<void(const std::string&, int)>(SLOT_LAST_ACTIVE, [this](const std::string&, int partial) { SetActivePartial(partial); });
    RegisterSlot<void(int, int)>(SLOT_UPDATE_ITEM_STATUS, [this](int partial, int) { UpdateItem(partial); });
    RegisterSlot<void(int)>(SLOT_BLINK, [this](int partial) { Blink(partial); });
    RegisterSignal(SIGNAL_ITEM_STATUS, &mItemStatus);
    RegisterSignal(SIGNAL_LAST_ACTIVE_SIGNAL, &mLastActiveSignal);
    setWantsKeyboardFocus(false);
    // One entry per partial, with a negative count treated as zero; UpdateAfterChildrenLoading
    // fills in the real colours once the items exist.
    if (mUsesAlphas) {
        mSavedFgColours.assign(static_cast<size_t>(std::max(nbPartials, 0)), kColourNone);
        mSavedBgColours.assign(static_cast<size_t>(std::max(nbPartials, 0)), kColourNone);
    }
}

PartialSelector::~PartialSelector() { stopTimer(); }

PartialSelector* PartialSelector::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    const XmlAttribute* imagePath = FindAttribute("partial-img-path", element, style);
    const XmlAttribute* count = FindAttribute("nb-partial", element, style);
    const int nbPartials = count ? ReadIntAttribute(count) : 12;
    const bool usesAlphas = GetBoolAttribute("uses-alphas", element, style, false, context);
    // The unique_ptr frees the selector if the missing default image throws below; release() at
    // the end passes ownership to the caller.
    auto selector = std::make_unique<PartialSelector>(title, context.generator, parameters.IdsOrParam(), imagePath != nullptr,
        usesAlphas, nbPartials);
    if (imagePath) {
        selector->mImagePath = SubstituteConstants(AttributeText(imagePath), context.stringConstants);
        const XmlAttribute* defaultImage = FindAttribute("partial-default-img", element, style);
        if (!defaultImage)
            throw CException("Partial Editor - Missing default image suffix", NORVAK_SOURCE_FILE, __LINE__);
        selector->mDefaultSuffix = AttributeText(defaultImage);
        // A look without its own suffix falls back to the default one, so only
        // "partial-default-img" has to be given.
        const auto suffix = [&](const char* name) {
            const XmlAttribute* a = FindAttribute(name, element, style);
            return a ? AttributeText(a) : selector->mDefaultSuffix;
        };
        selector->mSelectedSuffix = suffix("partial-selected-img");
        selector->mDisabledSuffix = suffix("partial-disabled-img");
        selector->mActiveSuffix = suffix("partial-active-img");
    } else {
        // A colour that is not given becomes 0, which has zero alpha and so paints nothing.
        const auto colour = [&](const char* name) {
            const XmlAttribute* a = FindAttribute(name, element, style);
            return a ? GetColourFromAttribute(a, context.stringConstants) : Argb{0};
        };
        selector->mPartialSelectedColour = colour("partial-selected-color");
        selector->mPartialDefaultColour = colour("partial-default-color");
        selector->mPartialActiveColour = colour("partial-active-color");
        selector->mPartialHoverColour = colour("partial-hover-color");
    }
    selector->mAllowEmptySelection = GetBoolAttribute("allow-empty-selection", element, style, true, context);
    selector->mAllowMultipleSelection = GetBoolAttribute("allow-multiple-selection", element, nullptr, true, context);
    selector->mMultiSelectOrder = GetBoolAttribute("multi-select-order", element, style, true, context) ? 1 : 0;
    return selector.release();
}

float PartialSelector::ValueAt(int position)
{
    if (position < 0 || static_cast<size_t>(position) >= mParamIds.size())
        return 0.0f;
    return GetParameterController(mParamIds[static_cast<size_t>(position)])->GetValueNormalized();
}

// Returns the discrete value, which is one more than the partial's index; without parameters it is
// 0, meaning no active partial.
int PartialSelector::ActiveIndex()
{
    return mParamIds.empty() ? 0 : GetParameterController(mParamIds.front())->GetDiscreteIndex();
}

// Reads the active index before the list is set up, so the later steps work from the value held on
// entry. With index 0 both calls below receive -1, which SetActivePartial writes back as 0.
void PartialSelector::UpdateAfterChildrenLoading()
{
    const int k = ActiveIndex();
    SCList::UpdateAfterChildrenLoading();
    // The items' own colours must be saved before the first UpdateItem, which overwrites them. The
    // loop stops at the smaller of the two counts, because the saved arrays have mNbPartials
    // entries and the list has ItemCount().
    if (mUsesAlphas)
        for (int i = 0; i < mNbPartials && i < ItemCount(); ++i)
            if (SmartComponent* item = mListItems[static_cast<size_t>(i)].component) {
                mSavedFgColours[static_cast<size_t>(i)] = item->foregroundColour;
                mSavedBgColours[static_cast<size_t>(i)] = item->backgroundColour;
                item->foregroundColour = kColourNone;
            }
    SelectItem(k - 1, true);
    SetActivePartial(k - 1);
    for (int i = 0; i < ItemCount(); ++i)
        UpdateItem(i);
}

// Needs an index in range and an item with a component; the callers check both. File numbers start
// at 1, so partial 0 with suffix "_on" loads "1_on.png". The item takes the image's size only when
// SetImage succeeds.
void PartialSelector::SetImageOf(int partial, const std::string& suffix)
{
    SmartComponent* item = mListItems[static_cast<size_t>(partial)].component;
    const std::string path = mImagePath + "/" + std::to_string(partial + 1) + suffix + ".png";
    if (item->SetImage(SmartComponent::ATTR_BG_IMAGE, path, false))
        item->ResizeToImage(SmartComponent::ATTR_BG_IMAGE);
}

// Picks the look by priority: active, then selected, then normal or hover, then inactive. An index
// out of range, such as the -1 of "no active partial", is ignored, so callers need not check it.
void PartialSelector::UpdateItem(int p)
{
    if (p < 0 || p >= ItemCount() || !mListItems[static_cast<size_t>(p)].component)
        return;
    SmartComponent* item = mListItems[static_cast<size_t>(p)].component;
    const int active = ActiveIndex() - 1;
    const bool selected = ValueAt(1 + p) != 0.0f;
    const bool hasOff = static_cast<int>(mParamIds.size()) > mOffBase;
    const bool hasExclusive = static_cast<int>(mParamIds.size()) > mExclusiveBase;
    const float off = hasOff ? ValueAt(mOffBase + p) : 0.0f;
    const float exclusive = hasExclusive ? ValueAt(mExclusiveBase + p) : 0.0f;
    Argb colour = mPartialDefaultColour;
    std::string suffix = mDefaultSuffix;
    int look = kNormal;
    const bool saved = mUsesAlphas && static_cast<size_t>(p) < mSavedFgColours.size();
    // Takes away the foreground and gradient that an earlier active state may have left on the
    // item.
    if (mUsesAlphas && p != active) {
        item->foregroundColour = kColourNone;
        item->backgroundGradient = false;
    }
    if (p == active) {
        look = kActive;
        // With saved colours the active item is marked by its restored foreground and a gradient
        // at three quarters of that alpha (200 becomes 150), while its background and suffix stay
        // the default ones.
        if (saved) {
            const Argb fg = mSavedFgColours[static_cast<size_t>(p)];
            item->foregroundColour = fg;
            item->backgroundGradient = true;
            item->gradientDown = true;
            item->gradientColour = juce::Colour(static_cast<juce::uint32>(fg)).withMultipliedAlpha(0.75f).getARGB();
            item->gradientSize = 1.0f;
            item->gradientInverted = false;
            item->gradientInvertedOnHover = false;
        } else {
            colour = mPartialActiveColour;
            suffix = mActiveSuffix;
        }
    } else if (selected) {
        look = kSelected;
        colour = saved ? mSavedBgColours[static_cast<size_t>(p)] : mPartialSelectedColour;
        // A partial's own exclusive flag outweighs its off flag. Without it, the partial is
        // available only if no partial is exclusive and its off flag is 0; with partial 3
        // exclusive, partial 5 looks inactive even when its off flag is 0.
        suffix = mSelectedSuffix;
    } else if (exclusive != 0.0f || (!mAnyExclusive && off == 0.0f)) {
        if (item->IsHovered()) {
            look = kHover;
            colour = mPartialHoverColour;
        }
    } else {
        // The look stays kNormal here, so listeners to the status signal receive 0 for an inactive
        // item too.
        suffix = mDisabledSuffix;
    }
    // Sent on every refresh, whether or not the look changed, and before the image or colour is
    // applied.
    mItemStatus(p, look);
    if (mUseImages)
        SetImageOf(p, suffix);
    else
        item->backgroundColour = colour;
    item->repaint();
}

// Accepts -1 for "none". The flags are copied from mSelection, so the list must have updated its
// selection before this runs.
void PartialSelector::SetActivePartial(int p)
{
    if (p >= mNbPartials || mParamIds.empty())
        return;
    mLastActiveSignal(p);
    IParameterController* active = GetParameterController(mParamIds.front());
    const int n = active->GetNbDiscreteValues();
    // Scales the index to 0..1: with 13 discrete values, partial 2 gives 3 / 12 = 0.25. A
    // parameter with a single value gets 0, which avoids dividing by zero.
    active->SetValueNormalized(n - 1 <= 0 ? 0.0f : static_cast<float>(p + 1) / static_cast<float>(n - 1), true);
    for (int i = 0; i < mNbPartials; ++i) {
        // A group may hold fewer flags than there are partials; the remaining ones are skipped.
        if (static_cast<size_t>(1 + i) >= mParamIds.size())
            break;
        const bool isSelected = std::find(mSelection.begin(), mSelection.end(), i) != mSelection.end();
        GetParameterController(mParamIds[static_cast<size_t>(1 + i)])->SetValueNormalized(isSelected ? 1.0f : 0.0f, true);
    }
}

void PartialSelector::UpdateViewFromModel(int32_t paramId)
{
    const auto it = std::find(mParamIds.begin(), mParamIds.end(), paramId);
    if (it == mParamIds.end())
        return;
    const int position = static_cast<int>(it - mParamIds.begin());
    if (position == 0) {
        UpdateItem(ActiveIndex() - 1);
    } else if (position <= mNbPartials) {
        UpdateItem(position - 1);
    } else {
        // An off or exclusive change lands here. One exclusive flag alters how the other partials
        // look, so the cached mAnyExclusive is rebuilt first and then every partial is refreshed.
        mAnyExclusive = false;
        if (static_cast<int>(mParamIds.size()) > mExclusiveBase)
            for (int i = 0; i < mNbPartials; ++i)
                mAnyExclusive = mAnyExclusive || ValueAt(mExclusiveBase + i) == 1.0f;
        for (int i = 0; i < mNbPartials; ++i)
            UpdateItem(i);
    }
    repaint();
}

// Skips the list's last active item, as the active look does not depend on hovering.
void PartialSelector::OnHover(SmartComponent* component)
{
    for (int i = 0; i < ItemCount(); ++i)
        if (mListItems[static_cast<size_t>(i)].component == component && i != mLastActiveIdx)
            UpdateItem(i);
}

void PartialSelector::onSmartComponentMouseEnter(SmartComponent* component, const juce::MouseEvent&) { OnHover(component); }

void PartialSelector::onSmartComponentMouseExit(SmartComponent* component, const juce::MouseEvent&) { OnHover(component); }

// Limited to the size of the countdown array as well as to the list. Calling it again during a
// blink restarts that partial's full 800 ms, and one timer serves all partials.
void PartialSelector::Blink(int p)
{
    if (p < 0 || p >= std::min(kBlinkPartials, ItemCount()))
        return;
    mBlinkRemaining[static_cast<size_t>(p)] = kBlinkLengthMs;
    if (!isTimerRunning())
        startTimer(kBlinkPeriodMs);
}

void PartialSelector::timerCallback()
{
    bool blinking = false;
    for (int p = 0; p < kBlinkPartials; ++p) {
        int& remaining = mBlinkRemaining[static_cast<size_t>(p)];
        // A finished partial gets its parameter-driven look back. This also happens to idle
        // partials on each tick, and UpdateItem ignores indices beyond the list.
        if (remaining <= 0) {
            UpdateItem(p);
            continue;
        }
        blinking = true;
        if (p < ItemCount() && mListItems[static_cast<size_t>(p)].component) {
            // The countdown runs 800, 600, 400, 200, so the remainder by 400 alternates between 0
            // and 200 and the image goes disabled, active, disabled, active.
            if (mUseImages)
                SetImageOf(p, remaining % (2 * kBlinkPeriodMs) != 0 ? mActiveSuffix : mDisabledSuffix);
            mListItems[static_cast<size_t>(p)].component->repaint();
        }
        remaining -= kBlinkPeriodMs;
    }
    // Stops only on a tick that found no countdown left, so the last blinking partial has been
    // restored by then.
    if (!blinking)
        stopTimer();
}

} // namespace Norvak::JuceNorvakLib
