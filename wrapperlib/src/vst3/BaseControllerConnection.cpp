// The controller's connection to the processor: the mapping it is told of, the
// internal values sent to it and the values and messages it sends back.
#include "vst3/BaseController.h"

#include "Log.h"
#include "NorvakProcessor/ProcessDataManager.h"
#include "vst3/ControllerBytes.h"
#include "vst3/HostClasses.h"
#include "vst3/WrapperLibMessage.h"

#include <cmath>
#include <cstring>

namespace Norvak {
namespace WrapperLib {

using Steinberg::kInvalidArgument;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;

// ---- the connection to the processor

tresult PLUGIN_API BaseController::connect(Steinberg::Vst::IConnectionPoint* other)
{
    CLog::Log("init", CLog::eDebug, "Norvak::WrapperLib::BaseController::connect", "BaseController connect()\n");
    if (!other) return kInvalidArgument;
    // One processor at a time: a second connection is refused until disconnect has cleared the
    // first.
    if (peer_) return kResultFalse;
    peer_ = other;
    // This reference is given back in disconnect.
    peer_->addRef();
    // A newly connected processor knows no mapping, so forgetting the last one told makes the sync
    // below send even if the mapping is the same as before.
    toldMapping_.reset();
    SyncMappingWithProcessor();
    return kResultOk;
}

// Meant to be called once per tick; it decides cheaply whether SyncMappingWithProcessor is worth
// running.
void BaseController::PollMappingForProcessor()
{
    // The mapping is built from parameter values: while none changed it is the one
    // told (building it walks every mapping and costs the idle editor most of its
    // time). Changes through SetValue are told at once; this catches the others.
    const uint64_t generation = ParamValueGeneration();
    // The tick counter advances only while the generation stands still. After a sync,
    // kMappingPollTicks - 1 quiet calls return here and the next one syncs anyway.
    if (generation == polledGeneration_ && ++ticksSincePoll_ < kMappingPollTicks) return;
    polledGeneration_ = generation;
    ticksSincePoll_ = 0;
    SyncMappingWithProcessor();
}

// Builds the current mapping and notifies the processor only if it differs from the one last told.
// The message carries the controller's handle, not the settings themselves. Without a peer, a
// handle or a mapping provider it does nothing.
void BaseController::SyncMappingWithProcessor()
{
    if (!peer_ || !handle_ || !mappingProvider_) return;
    auto now = std::make_unique<MappingSettings>();
    mappingProvider_->FillMappingSettings(*now);
    if (toldMapping_ && SameMapping(*toldMapping_, *now)) return;
    toldMapping_ = std::move(now);
    HostMessage message;
    if (!SendControllerHandleMessage(handle_, &message) || peer_->notify(&message) != kResultOk)
        CLog::Log("message", CLog::eError, "could not send the controller's handle to the processor");
}

tresult PLUGIN_API BaseController::disconnect(Steinberg::Vst::IConnectionPoint* other)
{
    CLog::Log("exit", CLog::eDebug, "Norvak::WrapperLib::BaseController::disconnect", "BaseController::disconnect()\n");
    // Only the peer accepted by connect can be disconnected; any other pointer leaves the
    // connection alone.
    if (!peer_ || other != peer_) return kResultFalse;
    peer_->release();
    peer_ = nullptr;
    // The processor's answer that would end the state loading can no longer arrive, so the pending
    // flag is cleared here. Otherwise it would go on blocking parameter values after a reconnect.
    if (stateLoadingPending_.load(std::memory_order_acquire)) {
        CLog::Log("state", CLog::eWarning, "[SYNCHRO] processor disconnected during state loading: released");
        SetStateLoadingPending(false);
    }
    return kResultOk;
}

// Sorts incoming messages: parameter messages first, split by their attributes into learned
// values, learn moves and plain feedback, then the latency notice. For parameter messages the
// result tells only that the message was understood; whether the value was taken is not passed
// back.
tresult PLUGIN_API BaseController::notify(Steinberg::Vst::IMessage* message)
{
    if (!message) {
        CLog::Log("message", CLog::eError, "input message ptr is null");
        return kResultFalse;
    }
    const HostCall call(*this);
    try {
        ReceivedParam received;
        if (ReadInternalParamMessage(message, received) == ReceiveResult::Ok) {
            Steinberg::int64 learned = 0;
            // The attribute must be both present and 1; a plain parameter message falls through to
            // the last case.
            if (message->getAttributes()->getInt(kMidiLearnedAttr, learned) == kResultOk && learned == 1) {
                ApplyLearnedValueFromProcessor(received.payload, received.size, received.id);
                return kResultOk;
            }
            Steinberg::int64 moved = 0;
            if (message->getAttributes()->getInt(kMidiLearnMoveAttr, moved) == kResultOk && moved == 1) {
                ApplyLearnMoveFromProcessor(received.payload, received.size, received.id);
                return kResultOk;
            }
            ApplyParameterFromProcessor(received.payload, received.size, received.id);
            return kResultOk;
        }
        // The id may be null, which strcmp must not be given.
        if (message->getMessageID() && std::strcmp(message->getMessageID(), kLatencyChangedMessageId) == 0) {
            RestartComponent(Steinberg::Vst::kLatencyChanged);
            return kResultOk;
        }
        CLog::Log("message", CLog::eError, "could not convert message");
        // Exceptions must not cross the plug-in interface into the caller, so they all become
        // kResultFalse.
        return kResultFalse;
    } catch (...) {
        CLog::Log("message", CLog::eError, "exception when sending message");
        return kResultFalse;
    }
}

// Sends one value of a parameter, checking in turn that the descriptor exists, the data fits, the
// parameter is meant for the processor, and the message can be built and delivered. True means the
// processor accepted the message; each failure is logged with its own text.
bool BaseController::SendParamToProcessor(const void* data, uint32_t size, uint32_t id)
{
    const ParamDescriptor& desc = Proxy().GetDescriptor(id);
    // Used for the log only; the message carries the full id with its internal bit.
    const uint32_t index = id & ~kInternalParamBit;
    // An empty name marks a descriptor that was not found.
    if (desc.mName.empty()) {
        CLog::Log("description", CLog::eError, "BC::paramid descriptor not found - idx = ", index, " name : ", desc.mName);
        return false;
    }
    // Fewer bytes than the descriptor holds are accepted, more are not.
    if (!data || desc.mData.GetDataSize() < size) {
        CLog::Log("description", CLog::eError, "BC::incoherent datasizeof no data - idx = ", index, " name : ", desc.mName);
        return false;
    }
    if (!desc.HasStorageFlag(kTransmittedToProcessor)) {
        CLog::Log("message", CLog::eError, "BC::this message should not be send to the processor - idx = ", index,
            " name : ", desc.mName);
        return false;
    }
    HostMessage message;
    if (!SendInternalParamMessage(id, data, size, &message)) {
        CLog::Log("message", CLog::eError, "BC::could not convert data to steinberg msg - idx = ", index, " name : ",
            desc.mName);
        return false;
    }
    if (!peer_ || peer_->notify(&message) != kResultOk) {
        CLog::Log("message", CLog::eError, "BC::could not send steinberg msg - idx = ", index, " name : ", desc.mName);
        return false;
    }
    return true;
}

// Takes the move of a MIDI controller, given as the id of its helper parameter, and hands it to
// HandleMidiHelper. It then sends the processor the resulting value of the parameter that the
// controller drives. False means the move was not applied or the answer could not be sent.
bool BaseController::ApplyLearnMoveFromProcessor(const void* data, uint32_t size, uint32_t id)
{
    // A result of -1 means that there are no helper parameters.
    const int32_t first = MidiHelperId(0, 0);
    if (!data || size != sizeof(float) || !initialized_ || first == -1 || IsInternalParamId(id) ||
        !IsMidiCCHelperIndex(static_cast<uint32_t>(first), id))
        return false;
    float value = 0.0f;
    // Copied byte by byte because the payload need not be aligned for a float.
    std::memcpy(&value, data, sizeof value);
    if (HandleMidiHelper(id, value) != kResultOk) return false;
    // The processor held the message back: the value the controller gave the
    // parameter the controller now drives plays there too.
    const int32_t offset = static_cast<int32_t>(id) - first;
    // Helper ids run in blocks of kMidiCcCount: an id 2 * kMidiCcCount + 7 above the first is
    // entry 7 of block 2.
    const MidiAssignment* entry = FindAssignment(offset % kMidiCcCount, offset / kMidiCcCount);
    // The 0 is a filler; target is used only when there is an entry.
    const uint32_t target = entry ? static_cast<uint32_t>(entry->paramId) : 0;
    BaseParameter* p = entry && IsSlot0Vst(target) ? FindParamInterface(target) : nullptr;
    const ParamValue* now = p ? p->GetValue() : nullptr;
    // The move itself has been applied by now, so having nothing to send back still counts as
    // success.
    if (!now || !now->IsFloat() || !peer_) return true;
    // Read after HandleMidiHelper, so it is the parameter's resulting value and not the raw
    // controller value.
    const float played = now->GetFloat();
    HostMessage message;
    // Sent directly, so the kTransmittedToProcessor test of SendParamToProcessor does not apply
    // here.
    return SendInternalParamMessage(target, &played, sizeof played, &message) && peer_->notify(&message) == kResultOk;
}

bool BaseController::ApplyLearnedValueFromProcessor(const void* data, uint32_t size, uint32_t id)
{
    // A MIDI controller's value as the processor played it: the same change as one
    // the host hands the controller through the controller's helper (set once, told
    // to the host once per tick). What a restored state or a loading engine holds
    // comes first.
    if (!data || size != sizeof(float) || !initialized_ || IsStateLoadingPending() || !IsSlot0Vst(id) ||
        !FindParamInterface(id)) {
        CLog::Log("message", CLog::eNotice, "[P->C] MIDI controller value not taken [Id:", id, "]");
        return false;
    }
    const float value = FloatFromBytes(data);
    // The finite test is needed because NaN compares false with both bounds and would pass them. 0
    // and 1 themselves are valid.
    if (!std::isfinite(value) || value < 0.0f || value > 1.0f) {
        CLog::Log("message", CLog::eError, "[P->C] MIDI controller value refused: out of range [Id:", id, "]");
        return false;
    }
    // The learned origin sets this change apart from ordinary feedback, which
    // ApplyParameterFromProcessor reports as kOriginController.
    NotifyGuiParamChanged(kSetValue, kOriginMidiLearned, id, ParamValue(value));
    return true;
}

// Applies a value the processor sent, after the checks that may hold it back. False stands for a
// message that is refused, such as one with null data, an unknown slot or a wrong size. True also
// covers values dropped on purpose while the controller is not ready, and an unknown parameter.
bool BaseController::ApplyParameterFromProcessor(const void* data, uint32_t size, uint32_t id)
{
    if (!data) {
        CLog::Log("internal", CLog::eError, "feedback data parameter of applyprocessing feedback is null");
        return false;
    }
    if (!initialized_) {
        CLog::Log("internal", CLog::eError, "[P->C] do not process as Controller not yet initialized [Id:", id, "]");
        return true;
    }
    const int32_t sync = GetWellKnownParamId(kStateSynchronisation, 0);
    StateSync restored = StateSync::kControllerDone;
    // End of the state handshake. The size is tested before the bytes are read, and the exchange
    // succeeds only from kControllerDone, so a repeated kApplied message does not trigger the
    // answer again.
    if (sync != -1 && static_cast<int32_t>(id) == sync && size >= sizeof(float) &&
        FloatFromBytes(data) == StateSyncValue(StateSync::kApplied) &&
        stateSyncStep_.compare_exchange_strong(restored, StateSync::kDone, std::memory_order_acq_rel)) {
        CLog::Log("state", CLog::eNotice, "[SYNCHRO] C<-P : Processor done");
        // Cleared before the pending test further down, so that this same message can still go on
        // to be applied.
        SetStateLoadingPending(false);
        const float done = StateSyncValue(StateSync::kControllerDone);
        SendParamToProcessor(&done, sizeof done, id);
    }
    const uint32_t slot = SlotOfParamId(id);
    if (slot >= kSlotCount) {
        CLog::Log("internal", CLog::eError, "[P->C] cannot find slot id associated to parameter [Id:", id, "]");
        return false;
    }
    const ParamDescriptor& desc = Proxy().GetDescriptor(id);
    const bool stream = desc.mHasStream != 0;
    // While a state is loading, late feedback would overwrite restored values. Stream parameters
    // are exempt from this and from the engine test below.
    if (IsStateLoadingPending() && !stream) {
        CLog::Log("internal", CLog::eNotice, "[P->C] do not process as Controller is loading its state [Id:", id,
            "][State Status ", static_cast<int32_t>(stateSyncStep_.load()), "]");
        return true;
    }
    // During engine loading only the slots above 0 are held back; slot 0 stays live.
    if (engineLoading_.load() && slot != 0 && !stream) {
        CLog::Log("internal", CLog::eNotice,
            "[P->C] do not process other parameter than slot 0 during engine loading [Id:", id, "][SlotId:", slot, "]");
        return true;
    }
    BaseParameter* p = FindParamInterface(id);
    if (!p) {
        CLog::Log("process", CLog::eError, "Norvak::WrapperLib::BaseController::ApplyParameterFromProcessor",
            "can' t apply param ", LogVar("inId", id), " as parameter is not found ");
        return true;
    }
    // Must come before the payload is read, since the conversion below relies on the size matching
    // the descriptor.
    if (!PayloadFitsDescriptor(desc, size)) {
        CLog::Log("message", CLog::eError, "[P->C] value refused: its size does not fit the parameter ", LogVar("inId", id),
            LogVar("size", size));
        return false;
    }
    CLog::Log("parameters", CLog::eDebug, "BaseController::Apply internal parameter (Proc->Cont) ", id, " name:",
        p->GetName());
    ParamValue value;
    if (desc.mData.IsFloat())
        value.SetFloat(FloatFromBytes(data));
    else
        value.SetData(data, size);
    // Feedback is reported as kSetObject, where learned values use kSetValue.
    NotifyGuiParamChanged(kSetObject, kOriginController, id, value);
    const int32_t first = MidiHelperId(0, 0);
    // The parameter 14 ids below the first MIDI helper is reported a second time, as kSetValue, if
    // it holds a float. With the first helper at 1000, that is id 986.
    if (first != -1 && static_cast<int32_t>(id) == first - 14 && value.IsFloat())
        NotifyGuiParamChanged(kSetValue, kOriginController, id, value);
    return true;
}

} // namespace WrapperLib
} // namespace Norvak
