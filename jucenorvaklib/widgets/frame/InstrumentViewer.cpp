/*
 * Takes one named child out of the component's own children, puts it in a scrolling viewport and
 * listens to the smart components inside it. Resize and visibility notices from these lead to
 * FitToChildren, which sizes the attached component and with it the scrollable area. Nothing is
 * attached until UpdateAfterChildrenLoading has found the child by its title; if there is none,
 * the viewport stays empty.
 */
#include "widgets/frame/InstrumentViewer.h"

#include "xml_tools.h"

#include <algorithm>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string InstrumentViewer::ELEMENT = "instrument-viewer";

InstrumentViewer* InstrumentViewer::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const std::string attached = GetStringAttribute("attached_comp", element, nullptr, "", context);
    bool fit = true;
    if (const XmlAttribute* a = element->first_attribute("fit-instrument"))
        fit = xml_tools::GetAttributeBool(a, ELEMENT);
    return std::make_unique<InstrumentViewer>(title, attached, fit).release();
}

InstrumentViewer::InstrumentViewer(const std::string& title, const std::string& attachedCompName_, bool fitInstrument_)
    : SmartComponent(title), ISmartComponentListener(title + "_Listener"),
      viewport(std::make_unique<juce::Viewport>("Viewport")), attachedCompName(attachedCompName_),
      fitInstrument(fitInstrument_)
{
}

InstrumentViewer::~InstrumentViewer()
{
    // `watched` holds children that are still alive, because onSmartComponentDeleted drops the
    // others.
    for (SmartComponent* child : watched)
        child->RemoveSmartComponentListener(this);
    viewport.reset(); // lets go of the attached component, which the child list deletes
}

void InstrumentViewer::UpdateAfterChildrenLoading()
{
    SmartComponent* attached = GetChild(attachedCompName);
    if (!attached)
        return;
    removeChildComponent(attached);
    // The viewport sizes it, not this component's layout.
    attached->SetRelativeResize(false);
    for (juce::Component* component : attached->getChildren())
        if (auto* child = dynamic_cast<SmartComponent*>(component)) {
            // Sized by its children, it cannot also size them.
            if (fitInstrument)
                child->SetRelativeResize(false);
            child->AddSmartComponentListener(this);
            watched.push_back(child);
        }
    attachedComp = attached;
    // False tells the viewport not to delete the attached component when it lets go of it.
    viewport->setViewedComponent(attached, false);
    viewport->setVisible(true);
    addAndMakeVisible(viewport.get());
    // Keeps the viewer's other children in front of the viewport.
    viewport->toBack();
    viewport->setBounds(getLocalBounds());
    FitToChildren(nullptr);
}

void InstrumentViewer::ResizeChildren()
{
    viewport->setBounds(getLocalBounds());
    SmartComponent::ResizeChildren();
}

bool InstrumentViewer::onSmartComponentVisibilityChanging(SmartComponent* child, bool visible)
{
    // The notice comes before the switch, so a child about to be shown still reads as hidden and
    // must be passed along to be counted.
    FitToChildren(visible ? child : nullptr);
    return true;
}

void InstrumentViewer::onSmartComponentDeleted(SmartComponent* child)
{
    watched.erase(std::remove(watched.begin(), watched.end(), child), watched.end());
}

void InstrumentViewer::FitToChildren(juce::Component* becomingVisible)
{
    if (!attachedComp || !fitInstrument || attachedComp->getNumChildComponents() == 0)
        return;
    // Measured from the attached component's origin: children ending at (300, 200) and (500, 150)
    // give 500 by 200. With no visible child both stay 0 and the size is left alone.
    int right = 0, bottom = 0;
    for (juce::Component* child : attachedComp->getChildren())
        if (child->isVisible() || child == becomingVisible) {
            right = std::max(right, child->getRight());
            bottom = std::max(bottom, child->getBottom());
        }
    if (right > 0 && bottom > 0)
        attachedComp->setSize(right, bottom);
}

} // namespace Norvak::JuceNorvakLib
