// Replays the mouse presses, drags and releases of one component, the mask, on a
// list of target components, separately for the right and the left button
// ("mouse_dispatcher"). The mask catches the mouse; the targets underneath react as if
// they had been clicked or dragged. Targets must live as long as the dispatcher.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <string>
#include <utility>
#include <vector>

namespace Norvak::JuceNorvakLib {

class MouseDispatcher : public DeclarativeUI::ISmartComponentListener {
public:
    enum Kind : int { eRightButton = 0,
        eLeftButton = 1 };

    static MouseDispatcher* Create(DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilder& builder);

    MouseDispatcher(const std::string& title, DeclarativeUI::SmartComponent* mask);
    ~MouseDispatcher() override;

    void AddTarget(juce::Component* target, int kind) { mTargets.emplace_back(target, kind); }

    void onSmartComponentClicked(DeclarativeUI::SmartComponent*, const juce::MouseEvent& event) override;
    void onSmartComponentMouseUp(DeclarativeUI::SmartComponent*, const juce::MouseEvent& event) override;
    void onSmartComponentMouseDrag(DeclarativeUI::SmartComponent*, const juce::MouseEvent& event) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent*) override;

private:
    template <class Send>
    void ForEachTarget(const juce::MouseEvent& event, Send send);

    DeclarativeUI::SmartComponent* mMask;
    std::vector<std::pair<juce::Component*, int>> mTargets;
};

} // namespace Norvak::JuceNorvakLib
