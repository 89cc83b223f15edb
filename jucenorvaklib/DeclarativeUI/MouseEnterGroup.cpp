/*
 * Reduces a burst of enter and exit events to at most one callback. The helper's listener methods
 * store the newest state and event and trigger an async update; the update compares that state
 * with the one last reported.
 */
#include "MouseEnterGroup.h"

#include <optional>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

class MouseEnterGroup::Helper : public juce::MouseListener, public juce::AsyncUpdater {
public:
    Helper(MouseEnterGroup& owner, juce::Component& watched) : group(owner), component(watched)
    {
        // The true also asks for events of nested children.
        component.addMouseListener(this, true);
    }
    ~Helper() override
    {
        cancelPendingUpdate();
        // The watched component must still exist here, so it has to outlive the group.
        component.removeMouseListener(this);
    }

    void mouseEnter(const juce::MouseEvent& event) override { Record(true, event); }
    void mouseExit(const juce::MouseEvent& event) override { Record(false, event); }

    void handleAsyncUpdate() override
    {
        // Moving onto a child gives exit, then enter: inside is true again, equals reported, and
        // nothing is sent.
        if (inside == reported || !lastEvent)
            return;
        reported = inside;
        const juce::MouseEvent event = *lastEvent;
        if (inside)
            group.OnGroupMouseEnter(event);
        else
            group.OnGroupMouseExit(event);
    }

private:
    void Record(bool isInside, const juce::MouseEvent& event)
    {
        inside = isInside;
        lastEvent.emplace(event.getEventRelativeTo(&component));
        triggerAsyncUpdate();
    }

    MouseEnterGroup& group;
    juce::Component& component;
    bool inside = false;
    bool reported = false;
    std::optional<juce::MouseEvent> lastEvent;
};

MouseEnterGroup::MouseEnterGroup(juce::Component& watched) : helper(std::make_unique<Helper>(*this, watched)) {}

MouseEnterGroup::~MouseEnterGroup() = default;

void MouseEnterGroup::FlushGroupUpdate() { helper->handleUpdateNowIfNeeded(); }

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
