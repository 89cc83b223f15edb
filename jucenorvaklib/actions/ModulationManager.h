// Ties modulation sources, modulation destinations and a square block of amount
// parameters together ("modulationmanager"). The amount of source s on destination d
// is the parameter first + s + d * sources. A current-source parameter (0 for none,
// k for source k - 1) says which source every destination edits. Hovering a source
// previews its amounts (after 50 ms); hovering a destination colours the source
// buttons by whether they modulate it; clicking an "only-one-src" destination clears
// the other sources' amounts on it.
//
// Bindings: 0 the first amount parameter (re-pointed while destinations are looked
// at), 1 the current-source parameter, 2 (optional) the current-destination one.
#pragma once

#include "widgets/ModulationManagerDest.h"

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/Signals.h"
#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

struct ModulationManagerAttributes {
    struct Entry {
        int64_t index = 0;
        DeclarativeUI::SmartComponent* component = nullptr;
        DeclarativeUI::IViewControlled* view = nullptr;
        ModulationManagerDest* dest = nullptr; // destinations only
        bool onlyOneSrc = false; // destinations only
    };
    int32_t firstAmountId = -1;
    bool hoverOnSrc = false;
    std::vector<Entry> dests;
    std::vector<Entry> srcs;
    int64_t nbDests = 0;
    int64_t nbSrcs = 0;
    uint32_t assignedColour = 0x00FFFFFFu;
    uint32_t defaultColour = 0x00FFFFFFu;
};

class ModulationManager : public DeclarativeUI::ISmartComponentListener,
                          public DeclarativeUI::IViewControlled,
                          public DeclarativeUI::Slots,
                          public juce::MultiTimer {
public:
    static constexpr int kHoverDelayMs = 50;
    enum TimerId : int { eSourceTimer = 0,
        eDestTimer = 1 };

    static ModulationManager* Create(DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilder& builder);

    ModulationManager(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds, ModulationManagerAttributes attributes);
    ~ModulationManager() override;

    void UpdateViewFromModel(int32_t paramId) override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent&) override;
    void onSmartComponentMouseEnter(DeclarativeUI::SmartComponent* component, const juce::MouseEvent&) override;
    void onSmartComponentMouseExit(DeclarativeUI::SmartComponent* component, const juce::MouseEvent&) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* component) override;
    void timerCallback(int timerId) override;

    // The amount parameter of source s on destination d; -1 (logged) out of range.
    int32_t GetAmountParamId(int64_t s, int64_t d) const;
    int64_t GetCurrentSource() const { return mCurrentSrc; }

private:
    void ApplySource(int64_t s);
    void ShowDestinationSources(int64_t d);
    void Hover(DeclarativeUI::SmartComponent* component, bool entering);
    void PaintSource(int64_t s, uint32_t colour);
    void PointAt(int32_t paramId);

    ModulationManagerAttributes mAttributes;
    int32_t mCurrentSrcParamId;
    int64_t mHoveredSrc = -1;
    int64_t mHoveredDest = -1;
    int64_t mCurrentSrc = -1;
    std::set<DeclarativeUI::SmartComponent*> mListened;
};

} // namespace Norvak::JuceNorvakLib
