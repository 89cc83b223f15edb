// The controller's parameter objects as the host and the editor see them: their
// making and look-up, the host's parameter information and conversions, the
// listeners, names and defaults, and the value interface of presets and actions.
#include "vst3/BaseController.h"

#include "Log.h"
#include "vst3/ControllerBytes.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace Norvak {
namespace WrapperLib {

using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;

namespace {

// Equals the VST3 restart flag kParamTitlesChanged, on which the host reads the parameter titles
// again.
constexpr int32_t kRestartTitles = 16;

} // namespace

// ---- parameters

void BaseController::CreateAndAddAllParameters(uint32_t slot, int64_t instrumentIndex,
    const std::map<std::string, float>& defaults)
{
    // Builds all parameter objects of one slot from its descriptor, replacing those already there.
    // A slot number out of range is logged and changes nothing.
    if (slot >= kSlotCount) {
        CLog::Log("internal", CLog::eError, __FILE__, ":", __LINE__,
            " [ Norvak::WrapperLib::BaseController::CreateAndAddAllParameters ] Bad slot id ", slot);
        return;
    }
    // Comes before the descriptor look-up below, which asks for this slot's description. An
    // instrument index of 0 is passed on as -1; slot 0 is never given an index here.
    if (slot > 0) Proxy().SetInstrumentIndexForSlot(slot, instrumentIndex == 0 ? -1 : static_cast<int32_t>(instrumentIndex));
    // Clearing destroys the old objects, so pointers obtained earlier from FindParamInterface for
    // this slot must not be used afterwards. Without a descriptor the slot stays empty.
    Slot& s = slots_[slot];
    s.internalParameters.clear();
    s.vstParameters.clear();
    const InstrumentParamDesc* desc = Proxy().FindSlotDesc(slot);
    if (desc) {
        // The position in the list becomes the index inside the parameter id, and
        // FindParamInterface uses that index directly. One object must therefore be added for each
        // descriptor, in order, even when its name is empty.
        for (uint32_t i = 0; i < desc->mInternalParamDescriptors.size(); ++i) {
            const ParamDescriptor& d = desc->mInternalParamDescriptors[i];
            if (d.mName.empty()) CLog::Log("internal", CLog::eError, "descriptor is not initialized");
            const std::string& title = d.mDisplayName.empty() ? d.mName : d.mDisplayName;
            s.internalParameters.push_back(std::make_unique<InternalParam>(MakeParamId(slot, i, true), d.mDiscrete != 0,
                title, d.mUnitText, d.mData, d.mItemTexts));
        }
        // Host parameters are numbered from 0 again; the last argument of MakeParamId keeps their
        // ids apart from the internal ones.
        for (uint32_t i = 0; i < desc->mVstParamDescriptors.size(); ++i) {
            const ParamDescriptor& d = desc->mVstParamDescriptors[i];
            if (d.mName.empty()) CLog::Log("internal", CLog::eError, "descriptor is not initialized");
            const std::string& title = d.mDisplayName.empty() ? d.mName : d.mDisplayName;
            float defaultValue = d.mData.IsFloat() ? d.mData.GetFloat() : 0.0f;
            // Given defaults are matched by the descriptor's mName, not by the display title, and
            // take precedence over the descriptor's own value.
            if (const auto given = defaults.find(d.mName); given != defaults.end())
                defaultValue = given->second;
            uint32_t flags = d.mVst3Flags;
            // Points either at the descriptor's texts or at the local program list, which lives
            // until the parameter below has been constructed.
            const std::vector<std::string>* items = &d.mItemTexts;
            std::vector<std::string> programs;
            // Only slot 0 can offer a program parameter. Each title is the part of the path after
            // the last slash; a path without one is kept whole, because npos + 1 wraps to 0.
            if (slot == 0 && (flags & Steinberg::Vst::ParameterInfo::kIsProgramChange)) {
                // The host's program parameter steps through the program list, named
                // after its presets; with no list it is no program parameter.
                for (const std::string& path : factoryPrograms_) programs.push_back(path.substr(path.rfind('/') + 1));
                if (programs.empty())
                    flags &= ~static_cast<uint32_t>(Steinberg::Vst::ParameterInfo::kIsProgramChange);
                else
                    items = &programs;
            }
            // A parameter with a program list is made discrete even if its descriptor does not say
            // so, since its values step through the list.
            s.vstParameters.push_back(std::make_unique<VstParam>(MakeParamId(slot, i, false),
                d.mDiscrete != 0 || !programs.empty(), title, d.mUnitText, defaultValue, flags, *items,
                static_cast<int32_t>(d.mVstUnitId), d.mMapping));
        }
    }
    ResolveReservedParamIds(slot);
}

// Splits the id into slot, kind and index and looks the object up in the matching list. The slot
// keeps ownership, and the pointer holds only until CreateAndAddAllParameters rebuilds that slot.
// An unknown id is logged and gives null, so callers have to check.
BaseParameter* BaseController::FindParamInterface(uint32_t id)
{
    const uint32_t slot = SlotOfParamId(id);
    const uint32_t index = IndexOfParamId(id);
    if (slot < kSlotCount) {
        const Slot& s = slots_[slot];
        if (IsInternalParamId(id)) {
            if (index < s.internalParameters.size() && s.internalParameters[index])
                return s.internalParameters[index].get();
        } else if (index < s.vstParameters.size() && s.vstParameters[index]) {
            return s.vstParameters[index].get();
        }
    }
    CLog::Log("internal", CLog::eError, "Error on read parameters ", LogVar("inParamId", id),
        LogVar("InternalParamIds::GetParamIndex(inParamId)", id & ~kInternalParamBit),
        LogVar("mSlots[0].mInternalParameters.size()", slots_[0].internalParameters.size()),
        LogVar("parameters.getParameterCount()", slots_[0].vstParameters.size()));
    return nullptr;
}

// Accepts host parameters of any slot, not just slot 0. An internal id is refused with a log entry
// before the look-up.
VstParam* BaseController::GetVstParam(uint32_t id)
{
    if (IsInternalParamId(id)) {
        CLog::Log("internal", CLog::eError, "assert fail  => This id is Not a vst ParamId ", LogVar("id", id));
        return nullptr;
    }
    return dynamic_cast<VstParam*>(FindParamInterface(id));
}

// Judges by the id alone; it does not say that such a parameter exists.
bool BaseController::IsSlot0Vst(uint32_t id) const
{
    return !IsInternalParamId(id) && SlotOfParamId(id) == 0;
}

// Makes the parameters of a slot tell their listeners their present values, host parameters first,
// leaving out those flagged kIgnoreOnLoad. The returned count covers only the internal parameters
// and includes the ones left out.
uint32_t BaseController::NotifyAllParameters(uint32_t slot)
{
    if (slot >= kSlotCount) return 0;
    Slot& s = slots_[slot];
    for (auto& p : s.vstParameters)
        if (!Proxy().GetDescriptor(p->GetId()).HasStorageFlag(kIgnoreOnLoad)) p->NotifyListeners(kOriginController);
    uint32_t visited = 0;
    for (auto& p : s.internalParameters) {
        ++visited;
        if (!Proxy().GetDescriptor(p->GetId()).HasStorageFlag(kIgnoreOnLoad)) p->NotifyListeners(kOriginController);
    }
    return visited;
}

// The host sees only slot 0's parameters; those of the other slots and the internal ones are not
// counted.
Steinberg::int32 PLUGIN_API BaseController::getParameterCount()
{
    return static_cast<Steinberg::int32>(slots_[0].vstParameters.size());
}

// Takes a position in slot 0's list, not a parameter id, and refuses positions out of range.
tresult PLUGIN_API BaseController::getParameterInfo(Steinberg::int32 paramIndex, Steinberg::Vst::ParameterInfo& info)
{
    if (paramIndex < 0 || static_cast<size_t>(paramIndex) >= slots_[0].vstParameters.size()) return kResultFalse;
    info = slots_[0].vstParameters[static_cast<size_t>(paramIndex)]->getInfo();
    return kResultOk;
}

// Checks the id itself instead of calling FindParamInterface, so an id the host gets wrong is
// answered with kResultFalse and leaves no log entry.
tresult PLUGIN_API BaseController::getParamStringByValue(Steinberg::Vst::ParamID id,
    Steinberg::Vst::ParamValue valueNormalized, Steinberg::Vst::String128 string)
{
    if (!string || IsInternalParamId(id) || SlotOfParamId(id) != 0 || IndexOfParamId(id) >= slots_[0].vstParameters.size())
        return kResultFalse;
    slots_[0].vstParameters[IndexOfParamId(id)]->toString(valueNormalized, string);
    return kResultOk;
}

// Gives kResultFalse both for an unknown id and for a text the parameter cannot read.
tresult PLUGIN_API BaseController::getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
    Steinberg::Vst::ParamValue& valueNormalized)
{
    if (!string || IsInternalParamId(id) || SlotOfParamId(id) != 0 || IndexOfParamId(id) >= slots_[0].vstParameters.size())
        return kResultFalse;
    return slots_[0].vstParameters[IndexOfParamId(id)]->fromString(string, valueNormalized) ? kResultOk : kResultFalse;
}

// With an id that is not one of slot 0's host parameters, the value comes back unconverted, since
// this interface has no way to report failure.
Steinberg::Vst::ParamValue PLUGIN_API BaseController::normalizedParamToPlain(Steinberg::Vst::ParamID id,
    Steinberg::Vst::ParamValue valueNormalized)
{
    if (IsInternalParamId(id) || SlotOfParamId(id) != 0 || IndexOfParamId(id) >= slots_[0].vstParameters.size())
        return valueNormalized;
    return slots_[0].vstParameters[IndexOfParamId(id)]->toPlain(valueNormalized);
}

// The counterpart of normalizedParamToPlain, with the same rule: for an unknown id the plain value
// is returned as it came.
Steinberg::Vst::ParamValue PLUGIN_API BaseController::plainParamToNormalized(Steinberg::Vst::ParamID id,
    Steinberg::Vst::ParamValue plainValue)
{
    if (IsInternalParamId(id) || SlotOfParamId(id) != 0 || IndexOfParamId(id) >= slots_[0].vstParameters.size())
        return plainValue;
    return slots_[0].vstParameters[IndexOfParamId(id)]->toNormalized(plainValue);
}

// The look-up depends on the calling thread: off the message thread it goes through HostVstParam,
// on it through GetVstParam, which logs when it finds nothing. An unknown id reads as 0.0 either
// way.
Steinberg::Vst::ParamValue PLUGIN_API BaseController::getParamNormalized(Steinberg::Vst::ParamID id)
{
    if (!MessageThread::Instance().IsMessageThread()) {
        VstParam* p = HostVstParam(id);
        return p ? p->CurrentNormalized() : 0.0;
    }
    VstParam* p = GetVstParam(id);
    return p ? p->CurrentNormalized() : 0.0;
}

// The helpers form one block of consecutive ids, kMidiCcCount for each channel. If the first is
// 100, controller 7 on channel 1 is 100 + kMidiCcCount + 7. Arguments are not range checked, so
// callers must do it; -1 means the instrument has no helpers.
int32_t BaseController::MidiHelperId(int32_t controller, int32_t channel) const
{
    const InstrumentParamDesc* desc = Proxy().FindSlotDesc(0);
    if (!desc || desc->mFirstMIDIHelper == kNoIndex) return -1;
    return static_cast<int32_t>(desc->mFirstMIDIHelper) + channel * kMidiCcCount + controller;
}

// The gesture is recorded before the host is told, and also when there is no component handler.
void BaseController::BeginEdit(uint32_t, uint32_t id)
{
    gestures_.Begin(id);
    if (componentHandler_) componentHandler_->beginEdit(id);
}

// Ends the parameter's own gesture at the host first. Mirrored values and the gestures of followed
// sources are dealt with only if gestures_.End returns true.
void BaseController::EndEdit(uint32_t, uint32_t id)
{
    if (componentHandler_) componentHandler_->endEdit(id);
    if (!gestures_.End(id)) return;
    // The sources that followed: their last values, then the end of their gestures.
    TellHostOfMirroredValues();
    // The open sources are taken out of the record even when no handler is there to be told.
    for (const uint32_t source : gestures_.TakeOpenSources())
        if (componentHandler_) componentHandler_->endEdit(source);
}

// An unchanged name returns early and so avoids a needless restart request. The host is asked to
// read titles again only for host parameters, and only once the controller is initialised.
void BaseController::SetParamName(uint32_t id, const std::string& name)
{
    BaseParameter* p = FindParamInterface(id);
    if (!p || p->GetName() == name) return;
    p->SetName(name);
    if (!IsInternalParamId(id) && initialized_) RestartComponent(kRestartTitles);
}

// Changes the default only, through the parameter object; an id with no object has no effect
// beyond the log entry.
void BaseController::SetParamDefaultValue(uint32_t id, float value)
{
    if (BaseParameter* p = FindParamInterface(id)) p->SetDefaultValue(value);
}

// A token is handed out even if the parameter does not exist and no listener was added.
// RemoveListener works with the listener pointer, not with this token.
uint32_t BaseController::AddListener(uint32_t id, IParamListener* listener)
{
    if (BaseParameter* p = FindParamInterface(id)) p->AddListener(listener);
    const uint32_t token = nextListenerToken_;
    // Moves on by two: 11 becomes (11 - 7) + 9 = 13. At the top of the 32-bit range the remainder
    // brings it round, 4294967294 giving 9, so the next token is always 9 or more and never 0.
    nextListenerToken_ = ((nextListenerToken_ - 7u) % 4294967287u) + 9u;
    return token;
}

// The id must be the one the listener was added under, as only that parameter's list is searched.
void BaseController::RemoveListener(uint32_t id, IParamListener* listener)
{
    BaseParameter* p = FindParamInterface(id);
    if (!p) {
        CLog::Log("internal", CLog::eError, "assert fail  => param != nullptr ", LogVar("id", id),
            LogVar("index", IndexOfParamId(id)));
        return;
    }
    p->RemoveListener(listener);
}

// Moves a listener from one parameter to another. Trouble on the old side is only logged and the
// listener is still added to the new one; if the new parameter is missing, the listener ends up on
// neither.
void BaseController::ChangeRegisteredController(IParamListener* listener, uint32_t oldId, uint32_t newId)
{
    BaseParameter* oldParam = FindParamInterface(oldId);
    if (!oldParam)
        CLog::Log("internal", CLog::eError, "assert fail  => oldparam != nullptr ", LogVar("oldId", oldId));
    else if (!oldParam->RemoveListener(listener))
        CLog::Log("internal", CLog::eError, "assert fail  => was_registered ",
            "ChangeRegisteredController: must be registered previously", LogVar("oldId", oldId), LogVar("newId", newId));
    BaseParameter* newParam = FindParamInterface(newId);
    if (!newParam) {
        CLog::Log("internal", CLog::eError, "assert fail  => newparam != nullptr ", LogVar("newId", newId));
        return;
    }
    newParam->AddListener(listener);
}

// The strict form of FindParamInterface: it throws std::out_of_range where that returns null, so
// the result needs no null check.
BaseParameter* BaseController::GetParamInterface(uint32_t id)
{
    BaseParameter* p = FindParamInterface(id);
    if (p) return p;
    CLog::Log("internal", CLog::eError, "paraminterface is null ", LogVar("inParamId", id),
        LogVar("InternalParamIds::IsInternalParam(inParamId)", IsInternalParamId(id) ? 1 : 0));
    throw std::out_of_range("ParamInterface " + std::to_string(id) + " not found");
}

// Looks in slot 0 only. An index out of range or a parameter the instrument does not have gives
// null, not an exception, so callers must check.
BaseParameter* BaseController::GetWellKnownParam(uint32_t index)
{
    if (index >= kWellKnownParamCount) return nullptr;
    const int32_t id = GetWellKnownParamId(index, 0);
    return id == -1 ? nullptr : FindParamInterface(static_cast<uint32_t>(id));
}

// Throws if the index is out of range or the instrument has no such parameter in slot 0. The
// result can still be null when the id is known but no object has been made for it.
BaseParameter* BaseController::GetReservedVstParam(uint32_t index)
{
    int32_t id = -1;
    if (index >= kReservedVstParamCount || !GetReservedVstParamId(index, id, 0))
        throw std::out_of_range(std::string("ParamInterface for reserved vst ") +
            (index < kReservedVstParamCount && ReservedVstParamNames[index] ? ReservedVstParamNames[index] : "") +
            " not found");
    return FindParamInterface(static_cast<uint32_t>(id));
}

// Same contract as GetReservedVstParam, except that the look-up reports a missing parameter by the
// id -1.
BaseParameter* BaseController::GetReservedInternalParam(uint32_t index)
{
    const int32_t id = index < kReservedInternalParamCount ? GetReservedInternalParamId(index, 0) : -1;
    if (id == -1)
        throw std::out_of_range(std::string("ParamInterface for reserved internal ") +
            (index < kReservedInternalParamCount && ReservedInternalParamNames[index] ? ReservedInternalParamNames[index]
                                                                                      : "") +
            " not found");
    return FindParamInterface(static_cast<uint32_t>(id));
}

// Read from the descriptor, not from the parameter object that SetParamName renames.
std::string BaseController::GetParamName(uint32_t id)
{
    return Proxy().GetDescriptor(id).mName;
}

// Reads a parameter whose id may be -1 for none. A missing or non-float value gives 0, which
// cannot be told from a real 0; GetVstParameterValue returns -1 for that case.
float BaseController::FloatOf(int32_t id)
{
    if (id == -1) return 0.0f;
    BaseParameter* p = FindParamInterface(static_cast<uint32_t>(id));
    const ParamValue* v = p ? p->GetValue() : nullptr;
    return v && v->IsFloat() ? v->GetFloat() : 0.0f;
}

// ---- the value interface of presets and actions

float BaseController::GetVstParameterValue(uint32_t id)
{
    // The -1 returned for a missing or non-float value lies outside the normalised range, so
    // callers can tell it from a real value.
    BaseParameter* p = FindParamInterface(id);
    const ParamValue* v = p ? p->GetValue() : nullptr;
    return v && v->IsFloat() ? v->GetFloat() : -1.0f;
}

// Both the descriptor and the parameter object must exist before a value is taken; each refusal is
// logged and leaves the parameter as it was. Accepted values go out through NotifyGuiParamChanged
// with the caller's origin.
void BaseController::SetVstValue(uint32_t id, float value, uint32_t origin)
{
    if (Proxy().GetDescriptor(id).mName.empty()) {
        CLog::Log("internal", CLog::eError,
            "[ Norvak::WrapperLib::BaseController::SetVstValue ] descriptor is not initialized");
        return;
    }
    if (!FindParamInterface(id)) {
        CLog::Log("internal", CLog::eError, "[ Norvak::WrapperLib::BaseController::SetVstValue ] local value not initialized");
        return;
    }
    // A host value is normalised; one that is not a number (a damaged state) changes nothing.
    if (!std::isfinite(value)) {
        CLog::Log("parameters", CLog::eError, "BaseController: value refused for ", id);
        return;
    }
    // A state's program parameter names the program that plays: it is shown, and
    // loads nothing (the host's value of it loads one, any other is a MIDI program
    // change for the hardware browser).
    if (static_cast<int32_t>(id) == ProgramParamId()) {
        // The value is clamped and captured by value, because the work is handed to the message
        // thread and this call's arguments may be gone by then.
        OnMessageThread([this, shown = std::clamp(value, 0.0f, 1.0f)] { ShowProgramValue(shown); });
        return;
    }
    // Finite values outside the range are pulled to the nearest limit, 1.2 becoming 1.0. This
    // relies on the check above, as std::clamp would return a NaN unchanged.
    NotifyGuiParamChanged(kSetValue, origin, id, ParamValue(std::clamp(value, 0.0f, 1.0f)));
}

// Both outputs are cleared first, so size 0 and a null pointer are what the caller sees when the
// parameter or its value is missing.
void BaseController::GetInternalValue(uint32_t id, uint64_t& outSize, const void*& outBytes)
{
    outSize = 0;
    outBytes = nullptr;
    BaseParameter* p = FindParamInterface(id);
    if (const ParamValue* v = p ? p->GetValue() : nullptr) v->GetData(outBytes, outSize);
}

// Takes raw bytes for an internal parameter. The descriptor, not the sender, decides whether they
// are read as a float or kept as data. A true result means the value was passed on; each refusal
// is logged and changes nothing.
bool BaseController::SetInternalValue(uint32_t id, uint64_t size, const void* bytes, uint32_t origin)
{
    const ParamDescriptor& desc = Proxy().GetDescriptor(id);
    if (desc.mName.empty()) {
        CLog::Log("internal", CLog::eError,
            "[ Norvak::WrapperLib::BaseController::SetInternalValue ] descriptor is not initialized");
        return false;
    }
    // Without kVariableSize the descriptor's data size is an upper limit only: a 16-byte
    // descriptor refuses 20 bytes but lets 12 through.
    if (!desc.HasStorageFlag(kVariableSize) && desc.mData.GetDataSize() < size) {
        CLog::Log("state", CLog::eError, " desc size shorter than param size received ", LogVar("inByteSize", size),
            LogVar("desc.mData.GetDataSize()", desc.mData.GetDataSize()), LogVar("inParamId", id));
        return false;
    }
    ParamValue value;
    if (desc.mData.IsFloat()) {
        // Reading a float needs its full four bytes, so a shorter buffer is refused here although
        // it passed the upper limit. A null pointer is not an error and sets 0.
        if (bytes && size < sizeof(float)) {
            CLog::Log("state", CLog::eError, "float value of fewer than 4 bytes refused ", LogVar("inByteSize", size),
                LogVar("inParamId", id));
            return false;
        }
        value.SetFloat(bytes ? FloatFromBytes(bytes) : 0.0f);
    } else {
        value.SetData(bytes, size);
    }
    NotifyGuiParamChanged(kSetValue, origin, id, value);
    return true;
}

} // namespace WrapperLib
} // namespace Norvak
