/*
 * Runs a panel of buttons as the menu of a combo box. The constructor finds the panel, its close
 * button and its value buttons and listens to them, without owning them.
 * UpdateAfterChildrenLoading has to run before the first click, since it turns the pixel position
 * into fractions of the parent's size, which PlacePanel multiplies back. mouseDown refreshes the
 * buttons and opens the panel; the listener callbacks then reach ChooseItem, which writes the
 * value and may start the closing timer. mIsOpen gates all this: while it is false, clicks on the
 * panel are ignored.
 */
#include "ComboboxCustom.h"

#include "ArithmeticExpression.h"
#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "Exception.h"
#include "widgets/buttons/Button.h"
#include "widgets/frame/Tooltip.h"

#include <cstdio>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string ComboboxCustom::ELEMENT = "combobox-custom";
const std::string ComboboxCustom::SLOT_CLOSE_CUSTOM_COMP = "CloseCustomComp";

namespace {

// Six decimals for the error texts, so -12 becomes "-12.000000". The callers pass float
// coordinates, and even the largest float needs fewer than 64 characters in this form.
std::string Fixed6(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    return buffer;
}

} // namespace

ComboboxCustom::ComboboxCustom(const std::string& title, IParameterControllerGenerator* generator, int32_t paramId,
    SmartComponent* customComponent, float x, float y, bool relative)
    : Combobox(title, generator, paramId), ISmartComponentListener(title + "_Listener"),
      mCustomComponent(customComponent), mPosX(x), mPosY(y), mRelative(relative)
{
    // Checked before the first listener is added, so this throw has nothing to undo.
    if (!mCustomComponent)
        throw CException("The window associated to ComboboxCustom " + title + " has not been found. It needs to be defined in the root XML",
            NORVAK_SOURCE_FILE, __LINE__);
    mCustomComponent->AddSmartComponentListener(this);
    // The close button is optional: a missing child, or one that is not a Button, leaves
    // mCloseButton null.
    if (auto* close = dynamic_cast<Button*>(mCustomComponent->GetChild(mCustomComponent->GetTitle() + "_Close", true))) {
        mCloseButton = close;
        mCloseButton->AddSmartComponentListener(this);
    }
    RegisterSlot<void()>(SLOT_CLOSE_CUSTOM_COMP, [this] {
        // The slot may be called after the panel was deleted; onSmartComponentDeleted has set the
        // pointer to null by then.
        if (mCustomComponent)
            mCustomComponent->CloseComponent("");
    });
    try {
        BuildItems();
    } catch (...) {
        // No destructor runs for a combo box that fails here: the panel and its
        // buttons must not keep it as their listener.
        StopListening();
        throw;
    }
}

ComboboxCustom::~ComboboxCustom()
{
    stopTimer();
    StopListening();
}

// Ends the listening at the end of the object's life, from the destructor or from a failed
// constructor. The panel and close button pointers stay set, so the object is not meant to be used
// afterwards.
void ComboboxCustom::StopListening()
{
    for (Button* item : mItems)
        item->RemoveSmartComponentListener(this);
    mItems.clear();
    if (mCloseButton)
        mCloseButton->RemoveSmartComponentListener(this);
    if (mCustomComponent)
        mCustomComponent->RemoveSmartComponentListener(this);
}

ComboboxCustom* ComboboxCustom::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context,
    SmartComponent* root)
{
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    const XmlAttribute* custom = FindAttribute("custom-comp", element, style);
    if (!custom)
        throw CException("Attribute (custom-comp) required not defined", NORVAK_SOURCE_FILE, __LINE__);
    const std::string name = AttributeText(custom);
    if (!root || root->GetChildCount() == 0)
        throw CException("The RootComponent has not yet loaded its children so the custom component " + name + " cannot be found. \nPlease move the custom component definition outside of this component",
            NORVAK_SOURCE_FILE, __LINE__);
    SmartComponent* panel = root->GetChild(name, true);
    if (!panel)
        throw CException("The custom component " + name + " has not been found.", NORVAK_SOURCE_FILE, __LINE__);
    // Reads one axis: the absolute attribute wins over the relative one, and -1 marks an axis with
    // neither. Later, -1 on both axes together selects the default place above the combo box.
    const auto position = [&](const char* absolute, const char* relative) {
        if (FindAttribute(absolute, element, style))
            return static_cast<float>(GetIntAttribute(absolute, element, style, -1, context));
        if (FindAttribute(relative, element, style))
            return static_cast<float>(GetIntAttribute(relative, element, style, -1, context));
        return -1.0f;
    };
    const float x = position("custom-comp-x", "custom-comp-x-rel");
    const float y = position("custom-comp-y", "custom-comp-y-rel");
    // One "-rel" attribute is enough to make both coordinates offsets from the combo box.
    const bool relative = FindAttribute("custom-comp-x-rel", element, style) || FindAttribute("custom-comp-y-rel", element, style);
    // Held by a unique_ptr so that an exception from the attribute reading below destroys the
    // combo box, whose destructor detaches it from the panel. The caller takes ownership at the
    // release.
    auto combobox = std::make_unique<ComboboxCustom>(title, context.generator, parameters.paramId, panel, x, y, relative);
    SetViewControlledAttributes(element, title, context, parameters, *combobox, true);
    combobox->mCloseOnClick = GetDoubleAttribute("close-on-click", element, style, 1.0, context) >= 1.0;
    combobox->mCloseOnDoubleClick = GetDoubleAttribute("close-on-double-click", element, style, 0.0, context) >= 1.0;
    if (context.paramTooltipManager && parameters.paramTooltip)
        context.paramTooltipManager->RecordComponent(combobox.get(), combobox.get());
    return combobox.release();
}

// Collects the value buttons in display order. Titles count from 1 and the list from 0: with three
// values, "_Item1" to "_Item3" become mItems[0] to mItems[2]. Throws when a button is missing.
void ComboboxCustom::BuildItems()
{
    if (!mCustomComponent)
        return;
    // Found in full before any is taken: a panel that lacks one keeps the items it had.
    std::vector<Button*> items;
    const int n = ValueCount();
    for (int i = 1; i <= n; ++i) {
        const std::string name = mCustomComponent->GetTitle() + "_Item" + std::to_string(i);
        auto* item = dynamic_cast<Button*>(mCustomComponent->GetChild(name, true));
        if (!item)
            throw CException("The item has not been defined " + name + " for component " + GetTitle(), NORVAK_SOURCE_FILE,
                __LINE__);
        items.push_back(item);
    }
    // The old buttons are released before the new ones are taken because a button can be in both
    // lists; removing afterwards could cut off a button just added.
    for (Button* item : mItems)
        item->RemoveSmartComponentListener(this);
    mItems = std::move(items);
    for (Button* item : mItems)
        item->AddSmartComponentListener(this);
}

// Brings the buttons in line with the current value and the disabled flags. Button i stands for
// display index i, so with mDisplayToParam = {2, 0, 1} the first button reads the disabled flag of
// value 2. A button without a mapped value or a flag stays enabled.
void ComboboxCustom::RefreshItems()
{
    for (size_t i = 0; i < mItems.size(); ++i) {
        mItems[i]->SetToggleState(static_cast<int>(i) == mDisplayValue);
        // Disabled flags are kept by value index.
        const int v = i < mDisplayToParam.size() ? mDisplayToParam[i] : -1;
        const bool disabled = v >= 0 && static_cast<size_t>(v) < mDisabledEntries.size() && mDisabledEntries[static_cast<size_t>(v)];
        mItems[i]->setEnabled(!disabled);
    }
    if (mDisplayValue >= 0 && static_cast<size_t>(mDisplayValue) < mItems.size())
        mItems[static_cast<size_t>(mDisplayValue)]->SetToggleState(true);
}

// Settles where the panel goes and checks that it fits inside its parent. Until here mPosX and
// mPosY are pixels or offsets; from here on they are fractions of the parent's size. A throw
// leaves them unchanged.
void ComboboxCustom::UpdateAfterChildrenLoading()
{
    constexpr const char* kMethod = "Norvak::JuceNorvakLib::ComboboxCustom::UpdateAfterChildrenLoading";
    if (!getParentComponent() || !mCustomComponent || !mCustomComponent->getParentComponent())
        throw CException("Shoud never happened, a component has always a parent", kMethod, __LINE__);
    juce::Component* parent = mCustomComponent->getParentComponent();
    // The combo box and the panel may have different parents, so the position is converted into
    // the coordinates of the panel's parent.
    const juce::Point<int> pos = parent->getLocalPoint(getParentComponent(), getPosition());
    float x, y;
    if (mPosX == -1.0f && mPosY == -1.0f) {
        x = static_cast<float>(pos.x);
        // The panel's bottom edge meets the combo box's top edge: a combo box at y = 200 with a
        // panel 80 high gives y = 120.
        y = static_cast<float>(pos.y - mCustomComponent->getHeight());
    } else if (mRelative) {
        x = static_cast<float>(pos.x) + mPosX;
        y = static_cast<float>(pos.y) + mPosY;
    } else {
        x = mPosX;
        y = mPosY;
    }
    const int pw = parent->getWidth(), ph = parent->getHeight();
    const int w = mCustomComponent->getWidth(), h = mCustomComponent->getHeight();
    if (x < 0)
        throw CException("Custom Component not well positionned - x:" + Fixed6(x), kMethod, __LINE__);
    if (static_cast<float>(w) + x > static_cast<float>(pw))
        throw CException("Custom Component too large - x:" + Fixed6(x) + " w:" + std::to_string(w) + " pw:" + std::to_string(pw) + " for component " + GetTitle(),
            kMethod, __LINE__);
    if (y < 0)
        throw CException("Custom Component not well positionned - y:" + Fixed6(y), kMethod, __LINE__);
    if (static_cast<float>(h) + y > static_cast<float>(ph))
        throw CException("Custom Component too high - y:" + Fixed6(y) + " h:" + std::to_string(h) + " ph:" + std::to_string(ph) + " for component " + GetTitle(),
            kMethod, __LINE__);
    // For x = 100, y = 120 in a parent of 400 by 300 this stores 0.25 and 0.4. A parent without
    // size gives 0 instead of a division by zero.
    mPosX = pw > 0 ? x / static_cast<float>(pw) : 0.0f;
    mPosY = ph > 0 ? y / static_cast<float>(ph) : 0.0f;
}

// Turns the stored fractions into pixels of the parent's present size, so 0.25 and 0.4 in a parent
// of 800 by 600 put the panel at 200, 240. The panel keeps its own width and height.
void ComboboxCustom::PlacePanel()
{
    if (!mCustomComponent || !mCustomComponent->getParentComponent())
        return;
    const juce::Component* parent = mCustomComponent->getParentComponent();
    mCustomComponent->setBounds(static_cast<int>(static_cast<float>(parent->getWidth()) * mPosX),
        static_cast<int>(static_cast<float>(parent->getHeight()) * mPosY), mCustomComponent->getWidth(),
        mCustomComponent->getHeight());
}

void ComboboxCustom::mouseDown(const juce::MouseEvent& event)
{
    IParameterController* controller = GetParameterController(-1);
    // The controller sees the click first, with the right button flagged, and can take it over by
    // returning true; the panel then stays closed.
    if (controller && controller->OnParamClicked(event.mods.isRightButtonDown()))
        return;
    if (!isEnabled() || !controller || controller->GetTextArray().empty()) {
        CLog::Log("parameters", CLog::eError, " [ Norvak::JuceNorvakLib::ComboboxCustom::mouseDown ] ",
            "\n[LOG] ## isEnabled() = ", isEnabled(), "\n[LOG] ## GetParameterController().IsValid() = ", controller != nullptr);
        return;
    }
    if (!mCustomComponent)
        return;
    if (mItems.size() != static_cast<size_t>(ValueCount())) {
        // The parameter's values changed since the build: a panel without a button for
        // each of them stays closed.
        try {
            BuildItems();
        } catch (const CException& e) {
            // BuildItems left the old list in place, so the sizes still differ and the next click
            // tries again.
            CLog::Log("gui", CLog::eError, " [ Norvak::JuceNorvakLib::ComboboxCustom::mouseDown ] ", e.what());
            return;
        }
    }
    mIsOpen = true;
    // Calls SmartComponent directly and passes over Combobox::mouseDown, whose popup menu the
    // panel replaces.
    SmartComponent::mouseDown(event);
    // The value and the disabled flags can change while the panel is closed, so the buttons are
    // brought up to date before it shows.
    RefreshItems();
    mCustomComponent->OpenComponent("");
    // ResizeChildren leaves a closed panel alone, so a resize since the last opening takes effect
    // here.
    PlacePanel();
}

void ComboboxCustom::ResizeChildren()
{
    Combobox::ResizeChildren();
    if (mIsOpen)
        PlacePanel();
}

// Writes the value of display index `index`. With closeNow the panel closes after the delay;
// without it the panel stays open and the toggles move to the new choice.
void ComboboxCustom::ChooseItem(size_t index, bool closeNow)
{
    mDisplayValue = static_cast<int>(index);
    ApplyDisplayValue();
    if (!closeNow) {
        RefreshItems();
        return;
    }
    startTimer(kCloseDelayMs);
    // Cleared at once although the panel is still visible for the delay, so further clicks on its
    // buttons in that time choose nothing.
    mIsOpen = false;
}

void ComboboxCustom::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent&)
{
    // mIsOpen is set only with a panel present and cleared when the panel is deleted, so
    // mCustomComponent is not null below this check.
    if (!mIsOpen)
        return;
    // The test of `component` keeps a null sender from matching an absent close button. These two
    // ways of closing take effect without the delay and write no value.
    if ((component == mCustomComponent && mCloseOnClick) || (component && component == mCloseButton)) {
        mCustomComponent->CloseComponent("");
        mIsOpen = false;
        return;
    }
    for (size_t i = 0; i < mItems.size(); ++i)
        if (component == mItems[i]) {
            // When double clicks close the panel, a single click writes the value and leaves the
            // panel open.
            ChooseItem(i, !mCloseOnDoubleClick);
            return;
        }
}

void ComboboxCustom::onSmartComponentDoubleClicked(SmartComponent* component, const juce::MouseEvent&)
{
    if (!mIsOpen || !mCloseOnDoubleClick)
        return;
    for (size_t i = 0; i < mItems.size(); ++i)
        if (component == mItems[i]) {
            ChooseItem(i, true);
            return;
        }
}

// Keeps mIsOpen true to the panel's state when something else hides it, such as the
// "CloseCustomComp" slot, which does not touch the flag itself.
bool ComboboxCustom::onSmartComponentVisibilityChanging(SmartComponent* component, bool visible)
{
    if (component == mCustomComponent && !visible && mIsOpen)
        mIsOpen = false;
    return true;
}

void ComboboxCustom::onSmartComponentDeleted(SmartComponent* deleted)
{
    // The panel and its buttons are forgotten together (a panel tells of its deletion
    // while its children still exist); the others stop telling this combo box.
    stopTimer();
    for (Button* item : mItems)
        if (item != deleted)
            item->RemoveSmartComponentListener(this);
    if (mCloseButton && mCloseButton != deleted)
        mCloseButton->RemoveSmartComponentListener(this);
    if (mCustomComponent && mCustomComponent != deleted)
        mCustomComponent->RemoveSmartComponentListener(this);
    // Nothing sets this pointer again, so from now on mouseDown stops at its panel check and
    // BuildItems returns at once.
    mCustomComponent = nullptr;
    mCloseButton = nullptr;
    mItems.clear();
    mIsOpen = false;
}

void ComboboxCustom::timerCallback()
{
    // A juce::Timer repeats until it is stopped; this makes the delayed close happen once.
    stopTimer();
    if (mCustomComponent)
        mCustomComponent->CloseComponent("");
}

} // namespace Norvak::JuceNorvakLib
