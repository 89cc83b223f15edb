/*
 * Ties one GUI widget to one parameter of the manager. Edits leave through BeginEdit,
 * SetValueNormalized or SetData, and EndEdit, carrying the originTag that registration returned;
 * changes come back through OnParamChanged, which uses the same tag to ignore the widget's own
 * edits. The current value is fetched from the manager at each read, while texts, units and flags
 * come from the descriptor. Manager, view and descriptor may each be null, and the getters then
 * answer with neutral defaults.
 */
#include "GUI/JucedGuiParamController.h"

#include "Log.h"
#include "Params/IParamManager.h"
#include "Params/ParameterDescriptors.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace Norvak {
namespace WrapperLib {

using JuceNorvakLib::DeclarativeUI::IViewControlled;
using JuceNorvakLib::DeclarativeUI::ParamData;

JucedGuiParamController::JucedGuiParamController(IParamManager* manager, uint32_t id, void* widget,
    IViewControlled* view, const ParamDescriptor* descriptor)
    : IParameterController(static_cast<int32_t>(id)), manager(manager), id(id), widget(widget), view(view),
      descriptor(descriptor)
{
    if (manager) originTag = manager->AddListener(id, this);
}

JucedGuiParamController::~JucedGuiParamController()
{
    // The id here is the one last set by Rebind, not necessarily the one given to the constructor.
    if (manager) manager->RemoveListener(id, this);
}

BaseParameter* JucedGuiParamController::Parameter() const
{
    // Looked up at each call instead of being kept, so a Rebind takes effect at the very next
    // read.
    return manager ? manager->GetParamInterface(id) : nullptr;
}

float JucedGuiParamController::GetValueNormalized() const
{
    BaseParameter* p = Parameter();
    const ParamValue* v = p ? p->GetValue() : nullptr;
    return v ? v->GetFloat() : 0.0f;
}

ParamData JucedGuiParamController::GetData() const
{
    BaseParameter* p = Parameter();
    const ParamValue* v = p ? p->GetValue() : nullptr;
    if (!v) return {};
    const void* bytes = nullptr;
    uint64_t size = 0;
    v->GetData(bytes, size);
    // Nothing is copied here: the caller receives the pointer that the value handed out, so it
    // should be used at once and not stored. The size is narrowed from 64 to 32 bits.
    return {bytes, static_cast<uint32_t>(size)};
}

std::string JucedGuiParamController::GetDataAsString() const
{
    const ParamData data = GetData();
    if (!data.data || data.size == 0) return {};
    const char* bytes = static_cast<const char*>(data.data);
    // The text ends at the first zero byte, or at the data size when there is none, so
    // unterminated data is not read past its end. The four bytes 'a', 'b', 0, 'c' give "ab".
    return std::string(bytes, strnlen(bytes, data.size));
}

bool JucedGuiParamController::IsDiscrete() const
{
    return descriptor && descriptor->mDiscrete;
}

int JucedGuiParamController::GetNbDiscreteValues() const
{
    return descriptor ? static_cast<int>(descriptor->mItemTexts.size()) : 0;
}

float JucedGuiParamController::GetDefaultValueNormalized() const
{
    BaseParameter* p = Parameter();
    return p ? p->GetDefaultValue() : 0.0f;
}

int JucedGuiParamController::GetProcessorParamIndex() const
{
    return descriptor ? static_cast<int>(descriptor->mProcessorParamId) : -1;
}

std::string JucedGuiParamController::GetName() const
{
    return descriptor ? descriptor->mName : std::string();
}

std::string JucedGuiParamController::GetDisplayName() const
{
    return descriptor ? descriptor->mDisplayName : std::string();
}

std::string JucedGuiParamController::GetCurrentName() const
{
    BaseParameter* p = Parameter();
    return p ? p->GetName() : std::string();
}

std::vector<std::string> JucedGuiParamController::GetTextArray() const
{
    return descriptor ? descriptor->mItemTexts : std::vector<std::string>();
}

bool JucedGuiParamController::IsData() const
{
    return descriptor && descriptor->mData.IsData();
}

bool JucedGuiParamController::IsValid() const
{
    return descriptor && !descriptor->mName.empty();
}

bool JucedGuiParamController::IsResetable() const
{
    return descriptor && descriptor->mResetable;
}

std::string JucedGuiParamController::GetUnit() const
{
    return descriptor ? descriptor->mUnitText : std::string();
}

MappingTools::Mapping JucedGuiParamController::GetMapping() const
{
    return descriptor ? descriptor->mMapping : MappingTools::Mapping();
}

std::string JucedGuiParamController::UnitText(const std::string& viewText) const
{
    if (!descriptor || descriptor->mUnit != kUnitSecondsMilliseconds) {
        const std::string unit = GetUnit();
        // The rfind call with position 0 only tests whether the unit starts with ':'; "3" with the
        // unit "dB" becomes "3 dB".
        return viewText + (unit.rfind(':', 0) == 0 ? "" : " ") + unit; // a ratio reads "4:1"
    }
    float x = 0.0f;
    try {
        // stof reads the leading number and ignores what follows, so "0.5 s" is taken as 0.5.
        x = std::stof(viewText);
    } catch (const std::exception&) {
        return viewText; // not a number (or out of range): shown as it is
    }
    const bool seconds = x >= 1.0f;
    char buffer[64];
    // The view's number is in seconds: 0.25 gives "250 ms" and 1.5 gives "1.500 s". The choice is
    // made before rounding, so 0.9996 still reads "1000 ms".
    std::snprintf(buffer, sizeof buffer, seconds ? "%.3f s" : "%.0f ms", seconds ? x : x * 1000.0f);
    return buffer;
}

std::string JucedGuiParamController::GetValueText() const
{
    const int n = GetNbDiscreteValues();
    if (n > 0) {
        const int index = GetDiscreteIndex();
        // A count above 0 implies a descriptor, hence no second null test. An index past the last
        // text falls through to the view's own text.
        if (index < n) return descriptor->mItemTexts[static_cast<size_t>(index)];
    }
    if (!view) return {};
    return UnitText(view->GetParamValueString(static_cast<int32_t>(id)));
}

void JucedGuiParamController::BeginEdit()
{
    if (manager) manager->BeginEdit(originTag, id);
}

void JucedGuiParamController::EndEdit()
{
    if (manager) manager->EndEdit(originTag, id);
}

void JucedGuiParamController::SetValueNormalized(float value, bool notify)
{
    CLog::Log("gui", CLog::eInfo, "Gui change to ", value, " - update value for parameter ", GetName(), " id:", id);
    if (manager) manager->SetValue(originTag, id, ParamValue(value));
    // OnParamChanged drops changes bearing this controller's tag, so this call is what refreshes
    // the view after its own edit.
    if (notify && view) view->UpdateViewFromModel(static_cast<int32_t>(id));
}

void JucedGuiParamController::SetData(ParamData data, bool notify)
{
    ParamValue value;
    value.SetData(data.data, data.size);
    if (manager) manager->SetValue(originTag, id, value);
    if (notify && view) view->UpdateViewFromModel(static_cast<int32_t>(id));
}

bool JucedGuiParamController::AssignmentRecordParam(const ParamValue& value, int32_t& outParam)
{
    const void* bytes = nullptr;
    uint64_t size = 0;
    value.GetData(bytes, size);
    if (!value.IsData() || !bytes || size < sizeof(int32_t)) return false;
    // Copied bytewise because the data buffer need not be aligned for an int32_t. On failure
    // outParam keeps the caller's value.
    std::memcpy(&outParam, bytes, sizeof outParam);
    return true;
}

void JucedGuiParamController::OnParamChanged(uint32_t changed, const ParamValue* value, uint32_t origin)
{
    // This notice arrives under its own id, so it must be handled before the test below that drops
    // foreign ids.
    if (changed == kAssignmentChangedId && value && value->IsData() && view && origin != kOriginTakeover) {
        // A wrong size is only logged; the record is still used if it holds at least the leading
        // four bytes.
        if (value->GetDataSize() != kAssignmentRecordBytes)
            CLog::Log("gui", CLog::eError, "ParamIdMidiAssignmentChanged data value size is wrong for param :", id,
                ", is ", value->GetDataSize(), " should be :", kAssignmentRecordBytes);
        int32_t m = -1;
        if (AssignmentRecordParam(*value, m)) {
            // A recorded -1 addresses whichever controller receives it. With id 7, records naming
            // -1 or 7 reset the feedback value, and one naming 8 does not.
            if (m == -1) m = static_cast<int32_t>(id);
            if (m == static_cast<int32_t>(id)) view->SetFeedbackValue(static_cast<int32_t>(id), -1.0f);
        }
    }
    if (origin == originTag || changed != id) return;
    // A takeover change moves only the feedback value; the view is not refreshed from the model
    // and viewUpdates does not count it.
    if (origin == kOriginTakeover) {
        if (view && value && value->IsFloat()) view->SetFeedbackValue(static_cast<int32_t>(id), value->GetFloat());
        return;
    }
    ++viewUpdates;
    if (view) view->UpdateViewFromModel(static_cast<int32_t>(id));
}

void JucedGuiParamController::Rebind(uint32_t newId, const ParamDescriptor* newDescriptor)
{
    const uint32_t old = id;
    // All the fields change before the manager is told, so a call back into this object during
    // re-registration already sees the new parameter. With an unchanged id only the descriptor is
    // replaced. The view is not refreshed here.
    id = newId;
    paramId = static_cast<int32_t>(newId);
    descriptor = newDescriptor;
    if (old != newId && manager) manager->ChangeRegisteredController(this, old, newId);
}

} // namespace WrapperLib
} // namespace Norvak
