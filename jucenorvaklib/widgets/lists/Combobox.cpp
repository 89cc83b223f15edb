/*
 * Shows the current value of a discrete parameter as text and changes it through a popup menu or
 * slots. Values have two numberings, the parameter's index and the place in the menu, joined by
 * mParamToDisplay and mDisplayToParam; mDisplayValue holds the menu place. From the model,
 * UpdateViewFromModel finds the place and UpdateTextValue sets the text and fires the signals.
 * Towards the model, a pick or step sets mDisplayValue and ApplyDisplayValue writes the parameter.
 * The main entries take the first places and submenus the next, so SetDisplayOrder has to run
 * before AddSubMenu.
 */
#include "Combobox.h"

#include "ArithmeticExpression.h"
#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "Exception.h"
#include "MethodLog.h"
#include "Skin/AColour.h"
#include "Skin/JuceText.h"
#include "SubstituteConstants.h"
#include "widgets/buttons/Button.h"
#include "widgets/frame/Tooltip.h"

#include <cstdlib>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string Combobox::ELEMENT = "combobox";
const std::string Combobox::SUBMENU = "submenu";
// Fired with the parameter's value index, not the place in the menu.
const std::string Combobox::SIGNAL_SWITCH_IDX = "SwitchIdx";
const std::string Combobox::SLOT_SET_NEXT_ITEM = "SetNextItem";
const std::string Combobox::SLOT_SET_PREVIOUS_ITEM = "SetPreviousItem";
const std::string Combobox::SLOT_SWITCH_TO_IDX = "SwitchToIdx";
const std::string Combobox::SLOT_SET_ITEM_DISABLED = "SetItemDisabled";

namespace {
constexpr const char* kSetDisplayOrder = "Norvak::JuceNorvakLib::Combobox::SetDisplayOrder";
constexpr const char* kAddSubMenu = "Norvak::JuceNorvakLib::Combobox::AddSubMenu";
} // namespace

ComboboxIconItem::ComboboxIconItem(const std::string& title) : SmartComponent(title)
{
    // The menu item under it takes the clicks.
    setInterceptsMouseClicks(false, false);
}

Combobox::Combobox(const std::string& title, IParameterControllerGenerator* generator, int32_t paramId)
    : SmartComponent(title), IViewControlled(generator, paramId, this)
{
    const int n = GetDiscreteValuesCount(-1);
    clickOnMouseDown = true;
    RegisterSignal(SIGNAL_SWITCH_IDX, &mSwitchIdx);
    RegisterSlot<void()>(SLOT_SET_NEXT_ITEM, [this] { SetNextItem(); });
    RegisterSlot<void()>(SLOT_SET_PREVIOUS_ITEM, [this] { SetPreviousItem(); });
    RegisterSlot<void(int)>(SLOT_SWITCH_TO_IDX, [this](int index) { SwitchToIdx(index); });
    RegisterSlot<void(int, int)>(SLOT_SET_ITEM_DISABLED, [this](int index, int disabled) { SetItemDisabled(index, disabled); });
    mDisabledEntries.assign(static_cast<size_t>(n), false);
    ResetDisplayOrder();
    mDisplayValue = 0;
    mMenuRunner = [](juce::PopupMenu& menu, const juce::PopupMenu::Options& options, std::function<void(int)> done) {
        menu.showMenuAsync(options, std::move(done));
    };
    UpdateViewFromModel(paramId);
    UpdateTextValue();
}

Combobox::~Combobox() = default;

int Combobox::ValueCount() { return GetParameterController(-1)->GetNbDiscreteValues(); }

// ---- creation -------------------------------------------------------------------

Combobox* Combobox::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    auto combobox = std::make_unique<Combobox>(title, context.generator, parameters.paramId);
    SetViewControlledAttributes(element, title, context, parameters, *combobox, true);
    combobox->SetComboboxAttributes(element, style, context);
    if (context.paramTooltipManager && parameters.paramTooltip)
        context.paramTooltipManager->RecordComponent(combobox.get(), combobox.get());
    return combobox.release();
}

void Combobox::SetComboboxAttributes(const XmlNode* element, const XmlNode* style, UIBuilderContext& context)
{
    if (const XmlAttribute* a = FindAttribute("nb-char-max", element, style))
        mNbCharMax = ReadIntAttribute(a);
    // The height may be an expression: string constants are put in first, then the text is
    // evaluated with the numeric constants.
    if (const XmlAttribute* a = FindAttribute("item-height", element, style)) {
        const std::string text = SubstituteConstants(AttributeText(a), context.stringConstants);
        mItemHeight = CheckedIntAttribute(ArithmeticExpression::evaluate(text, context.numericConstants), "item-height", text);
    }
    mShowHeader = GetBoolAttribute("header", element, style, mShowHeader, context);
    if (const XmlAttribute* a = FindAttribute("default-text", element, style))
        mDefaultText = AttributeText(a);
    mUsesIcon = GetBoolAttribute("uses-icon", element, style, mUsesIcon, context);
    if (mUsesIcon)
        if (const XmlAttribute* a = FindAttribute("bg-active-color", element, style))
            mBgActiveColour = GetColourFromAttribute(a, context.stringConstants);
    if (const XmlAttribute* a = FindAttribute("header-name", element, style))
        mHeaderName = AttributeText(a);
    // Must come before the submenus: it rebuilds the tables from place 0, and AddSubMenu appends
    // behind it. Without a display order the places are full from the start, and a submenu entry
    // then makes AddSubMenu throw.
    if (const XmlAttribute* a = FindAttribute("display-order", element, style))
        SetDisplayOrder(SubstituteConstants(AttributeText(a), context.stringConstants));
    for (const XmlNode* child = element->first_node(SUBMENU.c_str()); child; child = child->next_sibling(SUBMENU.c_str())) {
        const XmlAttribute* subTitle = child->first_attribute("title");
        const XmlAttribute* order = child->first_attribute("display-order");
        if (subTitle && order)
            AddSubMenu(AttributeText(subTitle), AttributeText(order));
    }
    mShowPopup = GetBoolAttribute("show-popup", element, style, mShowPopup, context);
    // The constructor set the text before the length limit and the default text were known, so it
    // is set again.
    UpdateTextValue();
}

// ---- display order --------------------------------------------------------------

std::string Combobox::OrderError(const std::string& order, const std::string& what) const
{
    return "display-order " + order + " attribute on component " + GetTitle() + " " + what;
}

// Cuts the text at underscores and drops empty pieces, so 0__2_ gives 0 and 2. A text with more
// pieces than the parameter has values is refused with an exception.
std::vector<std::string> Combobox::SplitOrder(const std::string& order)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= order.size()) {
        const size_t end = std::min(order.find('_', start), order.size());
        if (end > start)
            pieces.push_back(order.substr(start, end - start));
        start = end + 1;
    }
    if (static_cast<size_t>(std::max(ValueCount(), 0)) < pieces.size())
        throw CException(OrderError(order, "not well formed (idxVstX_idxVstY_...)"), kSetDisplayOrder, __LINE__);
    return pieces;
}

void Combobox::SetDisplayOrder(const std::string& order)
{
    // -1 marks a value without a place and a place without a value. For three values and the order
    // 2_0, mDisplayToParam becomes 2, 0, -1 and mParamToDisplay becomes 1, -1, 0, so value 1 is
    // not in the main menu.
    std::fill(mParamToDisplay.begin(), mParamToDisplay.end(), -1);
    std::fill(mDisplayToParam.begin(), mDisplayToParam.end(), -1);
    const std::vector<std::string> pieces = SplitOrder(order);
    mNbDisplayEntries = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const int v = Button::ParseDecimalInt(pieces[i]);
        // The unsigned cast turns a negative number into a huge one, so one comparison catches
        // both ends.
        if (static_cast<unsigned>(v) >= mParamToDisplay.size())
            throw CException(OrderError(order, "out of order for indexParam " + std::to_string(static_cast<unsigned>(v))),
                kSetDisplayOrder, __LINE__);
        if (i >= mParamToDisplay.size())
            throw CException(OrderError(order, "out of order for indexDisplay " + std::to_string(i)), kSetDisplayOrder,
                __LINE__);
        // For a value listed twice, both places lead to it and the later place is the one it is
        // shown at.
        mParamToDisplay[static_cast<size_t>(v)] = static_cast<int>(i);
        mDisplayToParam[i] = v;
        ++mNbDisplayEntries;
    }
    mNbMainEntries = static_cast<size_t>(mNbDisplayEntries);
    // The place of the current value may have changed with the order, so mDisplayValue is worked
    // out anew.
    UpdateViewFromModel(-1);
}

// Gives each listed value the next free place. For four values, the order 2_0 and then a submenu
// 3_1 take places 0, 1 and 2, 3, so mDisplayToParam ends as 2, 0, 3, 1. With no place left, it
// throws.
void Combobox::AddSubMenu(const std::string& title, const std::string& order)
{
    SubMenu menu{title, {}, true};
    const std::vector<std::string> pieces = SplitOrder(order);
    const int n = ValueCount();
    for (const std::string& piece : pieces) {
        const int v = Button::ParseDecimalInt(piece);
        if (mNbDisplayEntries >= n)
            throw CException(OrderError(order, "out of order for indexParam " + std::to_string(mNbDisplayEntries)),
                kAddSubMenu, __LINE__);
        if (v < 0 || v >= n || static_cast<size_t>(v) >= mParamToDisplay.size())
            throw CException(OrderError(order, "out of order for indexParam " + std::to_string(v)), kAddSubMenu, __LINE__);
        const int d = mNbDisplayEntries;
        menu.entries.push_back(d);
        mParamToDisplay[static_cast<size_t>(v)] = d;
        mDisplayToParam[static_cast<size_t>(d)] = v;
        ++mNbDisplayEntries;
    }
    mSubMenus.push_back(std::move(menu));
}

// Goes back to the identity, one place per value, all in the main menu. mSubMenus is left alone;
// its stored places now lie below mNbMainEntries or past the end, and BuildPopupMenu skips them.
void Combobox::ResetDisplayOrder()
{
    const int n = std::max(ValueCount(), 0);
    mParamToDisplay.resize(static_cast<size_t>(n));
    mDisplayToParam.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        mParamToDisplay[static_cast<size_t>(i)] = mDisplayToParam[static_cast<size_t>(i)] = i;
    mNbDisplayEntries = n;
    mNbMainEntries = static_cast<size_t>(n);
}

// ---- model to view --------------------------------------------------------------

void Combobox::UpdateViewFromModel(int32_t)
{
    constexpr const char* kMethod = "Norvak::JuceNorvakLib::Combobox::UpdateViewFromModel";
    IParameterController* controller = GetParameterController(-1);
    const int n = controller->GetNbDiscreteValues();
    // The number of values can change while the combobox exists; a custom order no longer fits
    // then and is dropped for the identity.
    if (mParamToDisplay.size() != static_cast<size_t>(std::max(n, 0))) {
        ResetDisplayOrder();
        mDisabledEntries.resize(mParamToDisplay.size(), false);
    }
    float x = controller->GetValueNormalized();
    // Written as a negated comparison so that NaN is caught here too and becomes 0.
    if (!(x >= 0.0f)) {
        NORVAK_METHOD_LOG("gui", CLog::eError, kMethod, "Combobox updated to a negative value", "\n[LOG] ## getName() = ",
            GetTitle(), "\n[LOG] ## param_value = ", x);
        x = 0.0f;
    } else if (x > 1.0f) {
        NORVAK_METHOD_LOG("gui", CLog::eError, kMethod, "Combobox updated to a > 1 value", "\n[LOG] ## getName() = ",
            GetTitle(), "\n[LOG] ## param_value = ", x);
        x = 1.0f;
    }
    int p = 0;
    // Splits 0 to 1 into n equal parts. With n 4, the value 1/3 that ApplyDisplayValue writes for
    // index 1 gives 1.33, cut to 1, and 1.0 gives 4, held at 3.
    if (n > 0)
        p = std::max(0, std::min(static_cast<int>(static_cast<float>(n) * x), n - 1));
    // May be -1, when the display order leaves the current value out.
    mDisplayValue = mParamToDisplay.empty() ? 0 : mParamToDisplay[static_cast<size_t>(p)];
    UpdateTextValue();
}

void Combobox::EmitTextChanged(const std::string& text)
{
    SignalSlotEntry entry;
    if (GetSignal(SIGNAL_TEXT_CHANGED, entry))
        if (auto* signal = boost::any_cast<SignalString*>(entry.value))
            (*signal)(text);
}

void Combobox::UpdateTextValue()
{
    IParameterController* controller = GetParameterController(-1);
    const int k = controller->GetDiscreteIndex();
    if (k != -1) {
        const std::vector<std::string> texts = controller->GetTextArray();
        if (k >= 0 && static_cast<size_t>(k) < texts.size()) {
            const std::string& whole = texts[static_cast<size_t>(k)];
            std::string shown = whole;
            if (mNbCharMax != -1 && mNbCharMax >= 0 && shown.size() > static_cast<size_t>(mNbCharMax))
                shown.resize(static_cast<size_t>(mNbCharMax));
            SetText(mDefaultText.empty() ? shown : mDefaultText);
            // Listeners get the uncut text even when mNbCharMax or the default text changes what
            // is shown: with a limit of 3, Sawtooth shows as Saw and is sent whole.
            EmitTextChanged(whole);
            mSwitchIdx(k);
        } else {
            NORVAK_METHOD_LOG("parameters", CLog::eError, "Norvak::JuceNorvakLib::Combobox::UpdateTextValue",
                "Combobox::UpdateTextValue failed", "\n[LOG] ## item_index = ", k, "\n[LOG] ## getName() = ", GetTitle(),
                "\n[LOG] ## GetParameterController().GetTextArray().size() = ", texts.size());
        }
    }
    repaint();
}

// Gives the parameter index behind the shown place, or -1 for a value outside the display order.
// With empty tables and place 0 the answer is 0; another mismatch is logged and gives -1.
int Combobox::GetParamIdxDisplayed() const
{
    if (mDisplayValue == -1)
        return -1;
    if (mDisplayValue >= 0 && static_cast<size_t>(mDisplayValue) < mDisplayToParam.size())
        return mDisplayToParam[static_cast<size_t>(mDisplayValue)];
    if (mDisplayToParam.empty() && mDisplayValue == 0)
        return 0;
    NORVAK_METHOD_LOG("parameters", CLog::eError, "Norvak::JuceNorvakLib::Combobox::GetParamIdxDisplayed",
        "Combobox::UpdateTextValue failed - invalid mDisplayValue", "\n[LOG] ## mDisplayValue = ", mDisplayValue,
        "\n[LOG] ## mDisplayToParam.size() = ", mDisplayToParam.size());
    return -1;
}

// ---- view to model --------------------------------------------------------------

void Combobox::ApplyDisplayValue()
{
    int p = 0;
    if (!mDisplayToParam.empty()) {
        if (mDisplayValue < 0 || static_cast<size_t>(mDisplayValue) >= mDisplayToParam.size())
            return;
        p = mDisplayToParam[static_cast<size_t>(mDisplayValue)];
    }
    // The early returns stand before BeginEdit, so an edit once begun reaches EndEdit.
    if (p == -1)
        return;
    IParameterController* controller = GetParameterController(-1);
    const int n = controller->GetNbDiscreteValues();
    controller->BeginEdit();
    // Spreads the indices evenly over 0 to 1: with four values index 2 becomes 0.667. A single
    // value gets 0, which avoids dividing by zero.
    const float x = n - 1 == 0 ? 0.0f : static_cast<float>(p) / static_cast<float>(n - 1);
    // An unchanged value is not written again, but the edit pair and the notification below still
    // happen.
    if (x != controller->GetValueNormalized())
        SetValueNormalizedToAll(x, true);
    controller->EndEdit();
    parameterValueChangedWithParamId(GetParamIdFromIdx(0), x);
}

// Takes the parameter's index, not a menu place, and writes straight away without setting
// mDisplayValue or opening an edit itself. With five values, index 2 writes 0.5.
void Combobox::SwitchToIdx(int valueIndex)
{
    const int n = ValueCount();
    const float x = n <= 1 ? 0.0f : static_cast<float>(valueIndex) / static_cast<float>(n - 1);
    SetValueNormalizedToAll(x, true);
    parameterValueChangedWithParamId(GetParamIdFromIdx(0), x);
}

void Combobox::SetNextItem()
{
    if (mNbDisplayEntries <= 0)
        return;
    // Steps through the main and the submenu places and wraps at the end; disabled entries are not
    // skipped. With mDisplayValue -1, the unsigned sum wraps to 0 and the first entry is chosen.
    mDisplayValue = static_cast<int>((static_cast<unsigned>(mDisplayValue) + 1u) % static_cast<unsigned>(mNbDisplayEntries));
    ApplyDisplayValue();
}

void Combobox::SetPreviousItem()
{
    if (mNbDisplayEntries <= 0)
        return;
    // The remainder of a negative number is negative in C++, so from place 0 with four entries -1
    // becomes 3.
    const int r = (mDisplayValue - 1) % mNbDisplayEntries;
    mDisplayValue = r < 0 ? r + mNbDisplayEntries : r;
    ApplyDisplayValue();
}

// Indexed by parameter value, so the flag stays with the value when the display order changes. An
// index out of range is ignored.
void Combobox::SetItemDisabled(int index, int disabled)
{
    if (index >= 0 && static_cast<size_t>(index) < mDisabledEntries.size())
        mDisabledEntries[static_cast<size_t>(index)] = disabled != 0;
}

// ---- popup ----------------------------------------------------------------------

bool Combobox::IsDisplayEntryEnabled(int d) const
{
    // The current entry stays selectable even if its value is disabled.
    if (d == mDisplayValue)
        return true;
    if (d < 0 || static_cast<size_t>(d) >= mDisplayToParam.size())
        return true;
    const int v = mDisplayToParam[static_cast<size_t>(d)];
    return v < 0 || static_cast<size_t>(v) >= mDisabledEntries.size() || !mDisabledEntries[static_cast<size_t>(v)];
}

// The item height follows the combobox's own: 20 set at a height of 40 gives a ratio of 0.5, and
// at height 80 an item is 40 high. 0 means no height was set.
int Combobox::GetPopupItemHeight() const
{
    if (mItemHeight <= 0)
        return 0;
    return static_cast<int>(static_cast<float>(getHeight()) * mItemHeightRatio);
}

juce::PopupMenu Combobox::BuildPopupMenu()
{
    IParameterController* controller = GetParameterController(-1);
    const std::vector<std::string> texts = controller->GetTextArray();
    const auto textOf = [&](int d) -> std::string {
        const int v = d >= 0 && static_cast<size_t>(d) < mDisplayToParam.size() ? mDisplayToParam[static_cast<size_t>(d)] : -1;
        return v >= 0 && static_cast<size_t>(v) < texts.size() ? texts[static_cast<size_t>(v)] : std::string();
    };
    juce::PopupMenu menu;
    // Rows of the previous menu are freed here, as a menu refers to them without owning them.
    mIconItems.clear();
    const std::string header = mHeaderName.empty() ? controller->GetName() : mHeaderName;
    if (mShowHeader)
        menu.addSectionHeader(ToJuceString(header));
    const int h = mItemHeight > 0 ? GetPopupItemHeight() : getHeight();
    for (size_t d = 0; d < mNbMainEntries && d < mDisplayToParam.size(); ++d) {
        // JUCE reports 0 for a dismissed menu, so ids are the place plus one; HandlePopupResult
        // takes the one off again.
        const int id = static_cast<int>(d) + 1;
        const std::string text = textOf(static_cast<int>(d));
        if (mUsesIcon) {
            auto item = std::make_unique<ComboboxIconItem>(text);
            item->SetText(text);
            item->SetFont(GetFont());
            item->SetTextColour(textColour);
            item->hoverColour = hoverColour;
            if (static_cast<int>(d) == mDisplayValue)
                item->backgroundColour = mBgActiveColour;
            item->setSize(getWidth(), h);
            menu.addCustomItem(id, *item, getWidth(), h, true);
            // Moving the pointer leaves the row at its address, so the reference given to the menu
            // stays valid.
            mIconItems.push_back(std::move(item));
        } else {
            const bool current = static_cast<int>(d) == mDisplayValue;
            menu.addItem(id, ToJuceString(text), IsDisplayEntryEnabled(static_cast<int>(d)), current);
        }
    }
    for (const SubMenu& sub : mSubMenus) {
        juce::PopupMenu subMenu;
        for (const int d : sub.entries) {
            // A display index that no longer exists (the parameter's values changed
            // and the order went back to the identity) is left out.
            if (d < static_cast<int>(mNbMainEntries) || d >= mNbDisplayEntries) {
                NORVAK_METHOD_LOG("gui", CLog::eWarning, "Norvak::JuceNorvakLib::Combobox::BuildPopupMenu",
                    "Submenu entry skipped: its display index no longer exists", "\n[LOG] ## getName() = ", GetTitle(),
                    "\n[LOG] ## submenu = ", sub.title, "\n[LOG] ## displayIndex = ", d);
                continue;
            }
            subMenu.addItem(d + 1, ToJuceString(textOf(d)), IsDisplayEntryEnabled(d), d == mDisplayValue);
        }
        menu.addSubMenu(ToJuceString(sub.title), subMenu, sub.enabled);
    }
    menu.setLookAndFeel(&getLookAndFeel());
    return menu;
}

juce::PopupMenu::Options Combobox::BuildPopupOptions()
{
    auto options = juce::PopupMenu::Options().withTargetComponent(this);
    if (mItemHeight > 0)
        options = options.withMaximumNumColumns(1).withStandardItemHeight(GetPopupItemHeight());
    return options;
}

void Combobox::HandlePopupResult(int result)
{
    if (result <= 0)
        return;
    mDisplayValue = result - 1;
    ApplyDisplayValue();
}

void Combobox::mouseDown(const juce::MouseEvent& event)
{
    IParameterController* controller = GetParameterController(-1);
    // The controller sees the click first and can claim it, in which case no menu opens.
    if (controller && controller->OnParamClicked(event.mods.isRightButtonDown()))
        return;
    if (!isEnabled() || !controller || controller->GetTextArray().empty()) {
        NORVAK_METHOD_LOG("parameters", CLog::eError, "Norvak::JuceNorvakLib::Combobox::mouseDown", "",
            "\n[LOG] ## isEnabled() = ", isEnabled(), "\n[LOG] ## GetParameterController().IsValid() = ",
            controller != nullptr);
        return;
    }
    SmartComponent::mouseDown(event);
    if (!mShowPopup)
        return;
    juce::PopupMenu menu = BuildPopupMenu();
    // The menu answers after mouseDown has returned, perhaps after the combobox has been deleted;
    // the SafePointer is then null. The deferred call below tests it again for the same reason.
    juce::Component::SafePointer<Combobox> self(this);
    mMenuRunner(menu, BuildPopupOptions(), [self](int result) {
        if (!self)
            return;
        self->HandlePopupResult(result);
        // The icon items go once the menu window that shows them has gone.
        juce::MessageManager::callAsync([self] {
            if (self)
                self->mIconItems.clear();
        });
    });
}

void Combobox::UpdateAfterChildrenLoading()
{
    // Takes the ratio from the height at loading, so that later resizes scale the items with the
    // combobox.
    if (mItemHeight > 0 && getHeight() > 0)
        mItemHeightRatio = static_cast<float>(mItemHeight) / static_cast<float>(getHeight());
}

void Combobox::PaintSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintSmartComponent(g);
    if (!isEnabled()) {
        g.setColour(juce::Colour(static_cast<juce::uint32>(disableColour)));
        g.fillRect(getLocalBounds());
    }
}

} // namespace Norvak::JuceNorvakLib
