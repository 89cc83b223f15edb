/*
 * Moves between pages by animation, driven by the parameter's value. SetActive compares that value
 * with the page shown or being slid in, fixes the direction and starts the timer; timerCallback
 * then moves the outgoing and the incoming page side by side until the steps are used up. During a
 * slide shownIndex is the page being left, and it takes over targetIndex when the slide has ended.
 * The first valid index is applied at once, without a slide.
 */
#include "SlidingTabbedGroupControlled.h"

#include "DeclarativeUI/Easing.h"
#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/SmartComponent.h"
#include "Exception.h"
#include "widgets/frame/BlurableComponent.h"

#include <cmath>
#include <memory>

namespace Norvak::JuceNorvakLib {

using DeclarativeUI::SmartComponent;

const std::string SlidingTabbedGroupControlled::ELEMENT = "sliding_tabbed_group";

SlidingTabbedGroupControlled::SlidingTabbedGroupControlled(const std::string& name,
    DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId)
    : TabbedGroupControlled(name, generator, paramId)
{
}

// Ends the ticks before the pages and the other members that timerCallback uses are destroyed.
SlidingTabbedGroupControlled::~SlidingTabbedGroupControlled() { stopTimer(); }

TabbedGroup* SlidingTabbedGroupControlled::Create(DeclarativeUI::XmlNode* element, const std::string& title,
    DeclarativeUI::UIBuilder& builder)
{
    DeclarativeUI::XmlNode* defaults = element->first_node("default");
    // The index comes from the parameter alone, so a group that names none would have nothing to
    // follow.
    if (!defaults || !(defaults->first_attribute("param") || defaults->first_attribute("multi-param") || defaults->first_node("multiple_params")))
        throw CException("Sliding tabbed group " + title + " needs a default child that names its parameter",
            "widgets/TabbedGroup", __LINE__);
    const auto parameters = DeclarativeUI::GetParametersAttributes(defaults, title, builder.GetContext());
    return Populate(std::make_unique<SlidingTabbedGroupControlled>(title, builder.GetContext().generator,
                        parameters.paramId),
        element, title, builder);
}

void SlidingTabbedGroupControlled::ReadAttributes(DeclarativeUI::XmlNode* element, const std::string& name,
    DeclarativeUI::UIBuilder& builder)
{
    using namespace DeclarativeUI;
    TabbedGroup::ReadAttributes(element, name, builder);
    const UIBuilderContext& context = builder.GetContext();
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    // Both switches are read as numbers: 0 is off, another value is on.
    circularOrder = GetDoubleAttribute("circular-order", element, style, 0.0, context) != 0.0;
    horizontalSliding = GetDoubleAttribute("horizontal-sliding", element, style, 0.0, context) != 0.0;
    if (FindAttribute("time-ms", element, style)) {
        timeMs = GetIntAttribute("time-ms", element, style, 0, context);
        // Whole steps only: 500 ms gives 10 and 120 ms gives 2.
        nbSteps = static_cast<int>(static_cast<float>(timeMs) / static_cast<float>(kTimerIntervalMs));
    }
    easing = EasingTypeFromName(GetStringAttribute("easing", element, style, "Linear", context));
}

SmartComponent* SlidingTabbedGroupControlled::PageAt(int index) const
{
    if (index < 0 || index >= static_cast<int>(pages.size()))
        return nullptr;
    return pages[static_cast<size_t>(index)].component;
}

void SlidingTabbedGroupControlled::UpdateViewFromModel(int32_t) { SetActive(-1, false); }

// Both arguments are ignored and the parameter is read instead, so a call through the SetActive
// slot cannot move the view away from the model.
void SlidingTabbedGroupControlled::SetActive(int, bool)
{
    const int p = GetParameterIndex();
    const int count = static_cast<int>(pages.size());
    const bool running = isTimerRunning();
    // The value names the page already shown or already being slid in. This still counts as the
    // first update, so the next change slides.
    if ((running && p == targetIndex) || (!running && p == shownIndex)) {
        initialised = true;
        return;
    }
    if (running) {
        Blur(PageAt(shownIndex), 0.0f); // the page being slid out leaves the slide
        // The page that was coming in becomes the one to leave: if the value turns 2 while 0
        // slides to 1, the group goes on from 1 to 2.
        shownIndex = targetIndex;
    }
    targetIndex = p;
    if (targetIndex < 0 || targetIndex >= count || shownIndex < 0 || shownIndex >= count)
        return;
    // The target is closed here too; during a slide timerCallback opens it once it has been
    // placed.
    for (int i = 0; i < count; ++i)
        if (SmartComponent* page = PageAt(i)) {
            if (i == shownIndex)
                page->OpenComponent("");
            else if (page->isVisible())
                page->CloseComponent("");
        }
    step = 0;
    if (circularOrder) {
        // The distance going forwards round the ring. With 5 pages, 0 to 4 is 4 forwards against 1
        // back, so it runs backwards; 4 to 0 gives -4 + 5 = 1 and runs forwards. Equal distances
        // go forwards.
        int d = targetIndex - shownIndex;
        if (d < 0)
            d += count;
        backwards = d > count - d;
    } else {
        backwards = shownIndex > targetIndex;
    }
    // The timer is already ticking and carries on from step 0 with the new pair of pages.
    if (running)
        return;
    if (initialised) {
        lastEasedPosition = backwards ? 0.0f : 1.0f;
        startTimer(kTimerIntervalMs);
        return;
    }
    initialised = true;
    for (int i = 0; i < count; ++i)
        if (SmartComponent* page = PageAt(i)) {
            if (i == targetIndex)
                page->OpenComponent("");
            else
                page->CloseComponent("");
        }
    shownIndex = targetIndex;
}

void SlidingTabbedGroupControlled::Blur(SmartComponent* page, float speed)
{
    auto* blurable = dynamic_cast<BlurableComponent*>(page);
    if (!blurable)
        return;
    if (speed <= 0.0f) {
        blurable->SetBlur(0, 0.0f);
        return;
    }
    // Along the sliding axis, by the distance slid since the last step.
    const float extent = static_cast<float>(horizontalSliding ? page->getWidth() : page->getHeight());
    // A step of 0.1 on a page 500 high gives 0.1 * 0.04 * 500 = 2.
    blurable->SetBlur(horizontalSliding ? 1 : 2, speed * 0.04f * extent);
}

void SlidingTabbedGroupControlled::timerCallback()
{
    ++step;
    SmartComponent* outgoing = PageAt(shownIndex);
    SmartComponent* incoming = PageAt(targetIndex);
    if (!outgoing) {
        stopTimer();
        return;
    }
    const int w = outgoing->getWidth(), h = outgoing->getHeight();
    if (step < nbSteps) {
        const float e = DeclarativeUI::ApplyEasing(static_cast<float>(step) / static_cast<float>(nbSteps), easing);
        // The pages stay edge to edge. With w 200 and e 0.25, forwards gives x 150, the outgoing
        // page at -50 and the incoming one at 150; backwards gives x 50, with the pages at 50 and
        // -150.
        const int x = static_cast<int>(backwards ? w * e : w - w * e);
        const int y = static_cast<int>(backwards ? h * e : h - h * e);
        if (!incoming)
            return;
        const float speed = std::abs(e - lastEasedPosition);
        lastEasedPosition = e;
        Blur(outgoing, speed);
        Blur(incoming, speed);
        if (horizontalSliding) {
            outgoing->setTopLeftPosition(backwards ? x : x - w, 0);
            incoming->setTopLeftPosition(backwards ? x - w : x, 0);
        } else {
            outgoing->setTopLeftPosition(0, backwards ? y : y - h);
            incoming->setTopLeftPosition(0, backwards ? y - h : y);
        }
        // Opened after it has been placed, so the incoming page does not appear at its old
        // position first.
        for (SmartComponent* page : {outgoing, incoming})
            if (!page->isVisible())
                page->OpenComponent("");
        return;
    }
    // With 10 steps, ticks 1 to 9 move the pages, tick 10 announces the change and closes the old
    // page, and tick 11 stops the timer. A value that arrives between the last two still counts as
    // a retarget.
    if (step == nbSteps) {
        Blur(outgoing, 0.0f);
        Blur(incoming, 0.0f);
        switchVisible(targetIndex);
        changeFinishedForComponent(targetIndex);
        outgoing->CloseComponent("");
        return;
    }
    stopTimer();
    if (incoming) {
        incoming->setTopLeftPosition(0, 0);
        incoming->repaint();
    }
    shownIndex = targetIndex;
}

} // namespace Norvak::JuceNorvakLib
