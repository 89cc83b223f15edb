/*
 * Keeps the shown page of a tabbed group and one discrete parameter in step. A click first goes
 * through the base group, then the resulting button states are written to the parameter. In the
 * other direction, a changed value is turned into a page index and handed to the base SetActive.
 * The base version is called by its qualified name throughout, because the override here drops its
 * index and shows the parameter's page instead.
 */
#include "TabbedGroupControlled.h"

#include "Exception.h"
#include "MethodLog.h"
#include "widgets/buttons/Button.h"

#include <algorithm>

namespace Norvak::JuceNorvakLib {

namespace {
constexpr const char* kSource = "widgets/TabbedGroup";
}

TabbedGroupControlled::TabbedGroupControlled(const std::string& name,
    DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId)
    : TabbedGroup(name), IViewControlled(generator, paramId, nullptr)
{
    // An index outside the pages is not written to the parameter, but it is still passed to the
    // base SetActive.
    RegisterSlot<void(int)>("ActivateParameter", [this](int index) {
        if (index >= 0 && index < static_cast<int>(pages.size()))
            WriteIndex(index);
        TabbedGroup::SetActive(index, false);
    });
    RegisterSlot<void()>("ResetParameter", [this] {
        DeclarativeUI::IParameterController* controller = GetParameterController(-1);
        controller->BeginEdit();
        SetValueNormalizedToAll(controller->GetDefaultValueNormalized(), true);
        controller->EndEdit();
        // The page comes from the value read back after the edit, so the default value is
        // converted to an index like any other.
        TabbedGroup::SetActive(GetParameterIndex(), false);
    });
    RegisterSlot<void()>("RefreshParameter", [this] { TabbedGroup::SetActive(GetParameterIndex(), false); });
}

int TabbedGroupControlled::GetParameterIndex()
{
    DeclarativeUI::IParameterController* controller = GetParameterController(-1);
    const int n = controller->GetNbDiscreteValues();
    if (n < 1)
        return 0;
    // With 4 values, 1/3 gives int(1.33) = 1, and 1.0 gives 4, which the upper limit brings back
    // to 3.
    return std::max(0, std::min(static_cast<int>(n * controller->GetValueNormalized()), n - 1));
}

void TabbedGroupControlled::WriteIndex(int index)
{
    DeclarativeUI::IParameterController* controller = GetParameterController(-1);
    const int steps = controller->GetNbDiscreteValues() - 1;
    controller->BeginEdit();
    // Index 2 of 4 values is written as 2/3 and read back as int(2.67) = 2. A parameter with one
    // value has no steps, so 0 is written instead of dividing by zero.
    SetValueNormalizedToAll(steps == 0 ? 0.0f : static_cast<float>(index) / static_cast<float>(steps), true);
    controller->EndEdit();
}

void TabbedGroupControlled::InitAfterAllGUILoaded() { switchVisible(GetParameterIndex()); }

void TabbedGroupControlled::CheckParameters()
{
    const size_t texts = GetParameterController(-1)->GetTextArray().size();
    if (IsOneToggle()) {
        // The single toggle has two states, off page and page, so it needs two values although the
        // group holds one connection.
        if (texts != 2)
            throw CException("Parameter used for tabbed group '" + mName + "' with 2 elements should have 2 items instead of " + std::to_string(texts),
                kSource, __LINE__);
    } else if (texts != pages.size()) {
        throw CException("There is not as many parameter id as buttons in the tabbed group '" + mName + "'. comp: " + std::to_string(pages.size()) + " param: " + std::to_string(texts),
            kSource, __LINE__);
    }
}

void TabbedGroupControlled::SetActive(int, bool) { TabbedGroup::SetActive(GetParameterIndex(), false); }

void TabbedGroupControlled::UpdateViewFromModel(int32_t)
{
    // A value without a page is refused here rather than thrown into the parameter
    // layer, which tells every change, from the host as well.
    const int index = GetParameterIndex();
    // A single toggle is exempt: its index 1 is valid although its only page has index 0.
    if (!IsOneToggle() && (index < 0 || index >= static_cast<int>(pages.size()))) {
        NORVAK_METHOD_LOG("gui", CLog::eError, "Norvak::JuceNorvakLib::TabbedGroupControlled::UpdateViewFromModel",
            "No page for the parameter's value", "\n[LOG] ## index = ", index, "\n[LOG] ## mName = ", mName);
        return;
    }
    TabbedGroup::SetActive(index, false);
}

void TabbedGroupControlled::OnButtonClicked(DeclarativeUI::SmartComponent* component)
{
    // The base must run first, since the code below reads the toggle states it leaves behind.
    TabbedGroup::OnButtonClicked(component);
    if (IsOneToggle()) {
        if (Button* button = pages.front().button) {
            DeclarativeUI::IParameterController* controller = GetParameterController(-1);
            controller->BeginEdit();
            // With the two values CheckParameters asks for, 1.0 reads back as index 1 (page shown)
            // and 0.0 as index 0 (off page).
            SetValueNormalizedToAll(button->GetToggleState() ? 1.0f : 0.0f, true);
            controller->EndEdit();
        }
        return;
    }
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i].button && pages[i].button->GetToggleState())
            WriteIndex(static_cast<int>(i));
}

} // namespace Norvak::JuceNorvakLib
