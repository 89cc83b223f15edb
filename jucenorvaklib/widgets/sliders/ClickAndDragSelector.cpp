/*
 * Lets one press-and-drag gesture act on several buttons or sliders of a parent component. Create
 * finds the components and AddChild starts listening to them; a click then sets mTargetValue,
 * drags apply the gesture to what lies under the pointer, and the mouse-up clears it. A negative
 * mTargetValue means that no gesture is running. The selector holds plain pointers to the parent
 * and children, so it drops them all when one of them is deleted.
 */
#include "ClickAndDragSelector.h"

#include "DeclarativeUI/AliasMaps.h"
#include "Exception.h"
#include "Log.h"
#include "SubstituteConstants.h"
#include "widgets/buttons/Button.h"
#include "widgets/buttons/ButtonControlled.h"
#include "widgets/sliders/Slider.h"

#include <algorithm>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string ClickAndDragSelector::ELEMENT = "click_and_drag_selector";

ClickAndDragSelector::ClickAndDragSelector(const std::string& title, SmartComponent* parent)
    : ISmartComponentListener(title), mParent(parent)
{
    // Listening to the parent as well lets its deletion reach onSmartComponentDeleted.
    if (mParent)
        mParent->AddSmartComponentListener(this);
}

ClickAndDragSelector::~ClickAndDragSelector() { Forget(); }

// Can run more than once: after the first call, or after a deletion has emptied the lists, nothing
// is left to unregister.
void ClickAndDragSelector::Forget()
{
    for (SmartComponent* child : mChildren)
        child->RemoveSmartComponentListener(this);
    mChildren.clear();
    if (mParent)
        mParent->RemoveSmartComponentListener(this);
    mParent = nullptr;
}

ClickAndDragSelector* ClickAndDragSelector::Create(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    constexpr const char* kCreate = "Norvak::JuceNorvakLib::ClickAndDragSelector::Create";
    UIBuilderContext& context = builder.GetContext();
    const XmlAttribute* parentAttribute = element->first_attribute("parent-name");
    if (!parentAttribute)
        throw CException("Attribute (parent-name) required not defined", kCreate, __LINE__);
    const std::string parentName = SubstituteConstants(AttributeText(parentAttribute), context.stringConstants);
    SmartComponent* parent = builder.GetComponent(parentName);
    if (!parent)
        throw CException("Parentcomponent " + parentName + " not found for ClickAndDragSelector " + title, kCreate, __LINE__);
    // Held by a unique_ptr while the children are looked up: if one is missing, the exception
    // destroys the selector, whose destructor unregisters it everywhere.
    auto selector = std::make_unique<ClickAndDragSelector>(title, parent);
    for (const AliasEntry& entry : ReplaceNodeGetListOfAliasMap(element, context.numericConstants)) {
        // A new copy for each entry, so the aliases of one entry do not carry over to the next.
        std::map<std::string, std::string> constants = context.stringConstants;
        ApplyAliasMap(entry.aliases, constants);
        for (XmlNode* child = entry.node->first_node("children"); child; child = child->next_sibling("children")) {
            const XmlAttribute* componentAttribute = child->first_attribute("component");
            if (!componentAttribute)
                throw CException("Attribute (component) required not defined", kCreate, __LINE__);
            const std::string name = SubstituteConstants(AttributeText(componentAttribute), constants);
            SmartComponent* component = parent->GetChild(name, true);
            if (!component)
                throw CException("Child component " + name + " not found for ClickAndDragSelector " + title, kCreate, __LINE__);
            selector->AddChild(component);
        }
    }
    return selector.release();
}

void ClickAndDragSelector::AddChild(SmartComponent* component)
{
    // The target value is set by the click, and drags are ignored until then; a component that
    // clicks only on release would set it too late.
    if (!component->clickOnMouseDown)
        throw CException("Button " + component->GetTitle() + " should be trigonmousedown to be used on ClickAndDragSelector",
            "Norvak::JuceNorvakLib::ClickAndDragSelector::AddChild", __LINE__);
    mChildren.push_back(component);
    component->AddSmartComponentListener(this);
}

void ClickAndDragSelector::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent&)
{
    if (auto* button = dynamic_cast<Button*>(component)) {
        // The pressed button's state becomes the state given to the buttons dragged over.
        mTargetValue = button->GetToggleState() ? 1.0f : 0.0f;
        CLog::Log("gui", CLog::eDebug, "Click on button ", button->GetTitle(), " on the ClickAndDragSelector : ", mTargetValue);
    } else if (auto* slider = dynamic_cast<Slider*>(component)) {
        slider->draggedBySelector = false;
        slider->jumpOnlyOutsideCursor = true;
        mLastSlider = nullptr;
        // For sliders the amount itself is not used later; it only marks the gesture as running.
        mTargetValue = slider->DisplayedValue();
        CLog::Log("gui", CLog::eDebug, "Click on slider ", slider->GetTitle(), " on the ClickAndDragSelector : ", mTargetValue);
    }
}

Slider* ClickAndDragSelector::SliderAt(juce::Point<int> position) const
{
    Slider* slider = nullptr;
    // Starts from the innermost component at the point and climbs towards the parent, so a point
    // on a slider's own child still finds the slider.
    for (juce::Component* c = mParent->getComponentAt(position); c && c != mParent && !slider; c = c->getParentComponent())
        slider = dynamic_cast<Slider*>(c);
    // Only the sliders this selector watches.
    if (slider && std::find(mChildren.begin(), mChildren.end(), slider) == mChildren.end())
        return nullptr;
    return slider;
}

void ClickAndDragSelector::DragSliders(Slider* source, const juce::MouseEvent& event)
{
    const juce::MouseEvent inParent = event.getEventRelativeTo(mParent);
    const juce::Point<int> position = inParent.getPosition();
    Slider* target = nullptr;
    // Shift holds the gesture on the slider last reached, wherever the pointer goes; before
    // another slider has been reached there is none, and the drag does nothing here.
    if (event.mods.isShiftDown()) {
        target = mLastSlider;
    } else {
        target = SliderAt(position);
        if (!target) {
            // Beside the bank: the slider along the pressed one's drag axis.
            const juce::Point<int> press = inParent.getMouseDownPosition();
            // For vertical sliders pressed at (40, 100), a pointer at (120, 260) below the bank is
            // probed at (120, 100), which finds the slider in that column.
            juce::Point<int> probe;
            if (source->IsVertical() || source->style == kDraggableIcon)
                probe = {position.x, press.y};
            else if (source->IsHorizontal())
                probe = {press.x, position.y};
            target = SliderAt(probe);
        }
        if (!target)
            target = mLastSlider;
    }
    if (!target)
        return;
    if (target != source) {
        mIsDraggingAcrossSliders = true;
        source->draggedBySelector = true;
        source->mouseExit(event);
    }
    // The flag stays set until the mouse-up, so coming back to the pressed slider also passes
    // through here. Before the first crossing, the pressed slider's own drag is left alone.
    if (mIsDraggingAcrossSliders) {
        target->draggedBySelector = true;
        target->jumpOnlyOutsideCursor = false;
        // The jump is an edit of its own: the mouse-up that ends the gesture only
        // reaches the pressed slider.
        target->mouseDown(event.getEventRelativeTo(target));
        target->GetParameterController(-1)->EndEdit();
        // Set after mouseDown: if that call comes back as a click, onSmartComponentClicked clears
        // mLastSlider.
        mLastSlider = target;
    }
}

void ClickAndDragSelector::onSmartComponentMouseDrag(SmartComponent* source, const juce::MouseEvent& event)
{
    if (!mParent || mTargetValue < 0.0f)
        return;
    if (auto* slider = dynamic_cast<Slider*>(source)) {
        DragSliders(slider, event);
        return;
    }
    // The event belongs to the pressed component, so its position is converted to the parent's
    // coordinates before looking up what lies there.
    const juce::Point<int> position = event.getEventRelativeTo(mParent).getPosition();
    // The button under the pointer, or the button that holds what is under it.
    Button* button = nullptr;
    for (juce::Component* c = mParent->getComponentAt(position); c && c != mParent && !button; c = c->getParentComponent())
        button = dynamic_cast<Button*>(c);
    const bool target = mTargetValue > 0.0f;
    // A button already in the wanted state is skipped, so staying on it or sweeping back over it
    // does not write its parameter again.
    if (!button || button->GetToggleState() == target)
        return;
    CLog::Log("gui", CLog::eInfo, "Drag on button ", source->GetTitle(), "->", button->GetTitle(), " on the ClickAndDragSelector : ",
        mTargetValue);
    // The state has to change first, as the parameter is then updated from it.
    button->SetToggleState(target);
    if (auto* controlled = dynamic_cast<ButtonControlled*>(button))
        controlled->UpdateParamFromState();
}

void ClickAndDragSelector::onSmartComponentMouseUp(SmartComponent* component, const juce::MouseEvent&)
{
    // The parameter tooltip shows the value again.
    if (auto* view = dynamic_cast<IViewControlled*>(component))
        view->hoverEnabled = true;
    mTargetValue = -1.0f;
    mIsDraggingAcrossSliders = false;
    mLastSlider = nullptr;
    // A drag may have marked several sliders, not just the released one, so every watched slider
    // gets its normal flags back.
    for (SmartComponent* child : mChildren)
        if (auto* slider = dynamic_cast<Slider*>(child)) {
            slider->draggedBySelector = false;
            slider->jumpOnlyOutsideCursor = true;
        }
}

// The deletion of any watched component, not only of the parent, ends the selector's work: with
// mParent null, later drags return at once.
void ClickAndDragSelector::onSmartComponentDeleted(SmartComponent* deleted)
{
    // The parent and its buttons go together: stop listening to those still there.
    for (SmartComponent* child : mChildren)
        if (child != deleted)
            child->RemoveSmartComponentListener(this);
    mChildren.clear();
    mLastSlider = nullptr;
    if (mParent && mParent != deleted)
        mParent->RemoveSmartComponentListener(this);
    mParent = nullptr;
}

} // namespace Norvak::JuceNorvakLib
