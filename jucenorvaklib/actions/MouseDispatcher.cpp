/*
 * Forwards mouse events caught on one component to others, chosen by the button held. Create finds
 * the mask and the targets by title under the builder's root, so they must already exist there.
 * The constructor registers the dispatcher with the mask; click, release and drag callbacks then
 * go through ForEachTarget, which picks the targets by button. Once the mask is deleted, the
 * target list is emptied too and nothing more is forwarded.
 */
#include "MouseDispatcher.h"

#include "DeclarativeUI/SmartComponent.h"
#include "Exception.h"
#include "SubstituteConstants.h"
#include "xml_tools.h"

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

MouseDispatcher* MouseDispatcher::Create(XmlNode* node, const std::string& title, UIBuilder& builder)
{
    const auto& constants = builder.GetContext().stringConstants;
    const std::string maskName = SubstituteConstants(xml_tools::GetRequiredAttributeString(node, "mask-name"), constants);
    SmartComponent* mask = builder.GetRoot()->GetChild(maskName, true);
    if (!mask)
        NORVAK_THROW("Maskcomponent " + maskName + " not found for MouseDispatcher " + title);
    // A throw in the loop below destroys the dispatcher, whose destructor takes it off the mask's
    // listeners again. The caller becomes the owner at release().
    auto dispatcher = std::make_unique<MouseDispatcher>(title, mask);
    for (XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element)
            continue;
        const std::string name(child->name(), child->name_size());
        if (name != "smartcomponent")
            NORVAK_THROW("[MOUSE DISPATCHER] Unknown node " + name);
        const std::string targetName = SubstituteConstants(xml_tools::GetRequiredAttributeString(child, "title"), constants);
        SmartComponent* target = builder.GetRoot()->GetChild(targetName, true);
        if (!target)
            NORVAK_THROW("The MouseDispatcher target component " + targetName + " has not been found.");
        const std::string kind = xml_tools::GetRequiredAttributeString(child, "event_type");
        // An event_type other than "right_click" makes a left-button target.
        dispatcher->AddTarget(target, kind == "right_click" ? eRightButton : eLeftButton);
    }
    return dispatcher.release();
}

MouseDispatcher::MouseDispatcher(const std::string& title, SmartComponent* mask)
    : ISmartComponentListener(title), mMask(mask)
{
    if (mMask)
        mMask->AddSmartComponentListener(this);
}

MouseDispatcher::~MouseDispatcher()
{
    if (mMask)
        mMask->RemoveSmartComponentListener(this);
}

// With both buttons down both passes run, so a component listed under both kinds is called twice.
// Within one kind the order is that of AddTarget.
template <class Send>
void MouseDispatcher::ForEachTarget(const juce::MouseEvent& event, Send send)
{
    // Right-button targets first, then left-button ones.
    for (const int kind : {eRightButton, eLeftButton}) {
        const bool down = kind == eRightButton ? event.mods.isRightButtonDown() : event.mods.isLeftButtonDown();
        if (!down)
            continue;
        for (const auto& [target, targetKind] : mTargets)
            if (targetKind == kind)
                send(*target);
    }
}

void MouseDispatcher::onSmartComponentClicked(SmartComponent*, const juce::MouseEvent& event)
{
    ForEachTarget(event, [&](juce::Component& target) { target.mouseDown(event); });
}

void MouseDispatcher::onSmartComponentMouseUp(SmartComponent*, const juce::MouseEvent& event)
{
    ForEachTarget(event, [&](juce::Component& target) { target.mouseUp(event); });
}

void MouseDispatcher::onSmartComponentMouseDrag(SmartComponent*, const juce::MouseEvent& event)
{
    ForEachTarget(event, [&](juce::Component& target) {
        // Raising the target puts it above the mask, so the mask is raised again after each target
        // to stay on top.
        target.toFront(true);
        target.mouseDrag(event);
        if (mMask)
            mMask->toFront(true);
    });
}

void MouseDispatcher::onSmartComponentDeleted(SmartComponent*)
{
    // With the pointer null, the destructor does not try to unregister from a component that is
    // gone.
    mMask = nullptr;
    mTargets.clear();
}

} // namespace Norvak::JuceNorvakLib
