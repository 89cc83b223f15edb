// The controller's state as the host saves and restores it, and the user's
// preferences file.
#include "vst3/BaseController.h"

#include "Log.h"
#include "Params/SameValue.h"
#include "Preset/PresetArchive.h"
#include "vst3/HostClasses.h"
#include "vst3/WrapperLibMessage.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>

namespace Norvak {
namespace WrapperLib {

using JuceNorvakLib::PresetData;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;

// ---- state

bool BaseController::IsStateLoadingPending()
{
    if (stateLoadingPending_.load(std::memory_order_acquire)) {
        const auto now = Now();
        if (now - pendingSince_.load(std::memory_order_acquire) >= kStateLoadingTimeout &&
            stateLoadingPending_.exchange(false, std::memory_order_acq_rel))
            CLog::Log("state", CLog::eWarning, "[SYNCHRO] state loading not confirmed by the processor in time: released",
                LogVar("mStateSyncStep", static_cast<int32_t>(stateSyncStep_.load())));
    }
    return stateLoadingPending_.load(std::memory_order_acquire);
}

void BaseController::SetStateLoadingPending(bool pending)
{
    // The time goes first: whoever sees the flag set sees when it was set.
    if (pending) pendingSince_.store(Now(), std::memory_order_release);
    stateLoadingPending_.store(pending, std::memory_order_release);
}

bool BaseController::WritePresetDataToStream(Steinberg::IBStream* stream, const PresetData& preset)
{
    std::ostringstream text;
    JuceNorvakLib::SerializePresetData(text, preset);
    std::string bytes = text.str();
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return false;
    Steinberg::int32 written = 0;
    const tresult r = stream->write(bytes.data(), static_cast<Steinberg::int32>(bytes.size()), &written);
    if (r != kResultOk || written != static_cast<Steinberg::int32>(bytes.size())) {
        CLog::Log("preset", CLog::eError, "error while writing in IBstream");
        return false;
    }
    return true;
}

bool BaseController::ReadPresetDataFromStream(PresetData& preset, Steinberg::IBStream* stream)
{
    Steinberg::int64 p = 0, e = 0;
    if (stream->tell(&p) != kResultOk || stream->seek(0, Steinberg::IBStream::kIBSeekEnd, nullptr) != kResultOk ||
        stream->tell(&e) != kResultOk || stream->seek(p, Steinberg::IBStream::kIBSeekSet, nullptr) != kResultOk ||
        p < 0 || e < p) {
        CLog::Log("preset", CLog::eError, "state stream refused: its size is unknown");
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(e - p);
    if (size > kMaxStateBytes) {
        CLog::Log("preset", CLog::eError, "state stream refused: too large ", LogVar("size", size),
            LogVar("limit", kMaxStateBytes));
        return false;
    }
    std::string buffer(size, '\0');
    Steinberg::int32 got = 0;
    if (stream->read(buffer.data(), static_cast<Steinberg::int32>(size), &got) != kResultOk ||
        got != static_cast<Steinberg::int32>(size)) {
        CLog::Log("preset", CLog::eError, "error while reading in IBstream", LogVar("expected", size), LogVar("read", got));
        return false;
    }
    JuceNorvakLib::DeserializeWholePresetData(preset, buffer);
    return true;
}

bool BaseController::HasStateToRead(Steinberg::IBStream* stream)
{
    if (!stream) {
        CLog::Log("state", CLog::eNotice, "Empty state");
        return false;
    }
    Steinberg::int64 position = 0;
    char byte = 0;
    Steinberg::int32 got = 0;
    if (stream->tell(&position) != kResultOk || stream->read(&byte, 1, &got) != kResultOk || got != 1) {
        CLog::Log("state", CLog::eNotice, "Size null");
        return false;
    }
    return stream->seek(position, Steinberg::IBStream::kIBSeekSet, nullptr) == kResultOk;
}

tresult PLUGIN_API BaseController::getState(Steinberg::IBStream* state)
{
    CLog::Log("state", CLog::eInfo, "In : [ Norvak::WrapperLib::BaseController::getState ] ");
    if (!state || !presetManager_) return kResultFalse;
    // The state holds every value the host has set, also from other threads, and
    // what the processor reported since its last tick (a model's own values after
    // the host chose it).
    if (MessageThread::Instance().IsMessageThread()) {
        TakeHostValues();
        if (peer_) {
            HostMessage deliver;
            deliver.setMessageID(kDeliverReportsMessageId);
            peer_->notify(&deliver);
        }
    }
    try {
        const PresetData preset = presetManager_->GetControllerState();
        if (!WritePresetDataToStream(state, preset)) return kResultFalse;
        DumpStateToFile(preset, "debug_getStateController.bin");
        return kResultOk;
    } catch (const std::exception& e) {
        CLog::Log("state", CLog::eError, "assert fail  => false ", __FILE__, ":", __LINE__, " ", e.what());
        return kResultFalse;
    }
}

tresult BaseController::RestoreFromHost(Steinberg::IBStream* state, const std::function<tresult(PresetData&)>& apply)
{
    const HostCall call(*this);
    // An empty stream restores nothing: the host must not be told it did.
    if (!HasStateToRead(state)) return state ? kResultFalse : kResultOk;
    if (MessageThread::Instance().IsMessageThread()) TakeHostValues(); // older than the state
    try {
        PresetData preset;
        if (!ReadPresetDataFromStream(preset, state)) return kResultFalse;
        // Read as the processor reads its half.
        preset.id.UpdateLegacyFields(true);
        for (auto& child : preset.children) child.UpdateLegacyFields(true);
        const tresult result = apply(preset);
        // The helpers carry controller messages, not values of the state: as on a
        // new instance, none has moved, and a host that sends one its rest after the
        // restore changes nothing (HandleMidiHelper).
        if (result == kResultOk) OnMessageThread([this] { helpersMoved_.fill(false); });
        // The host heard a program's values inside an earlier call of its own, with
        // no tick since (Ardour sets a session's last program before restoring the
        // state, and that program loads there). The restored values are told the
        // same way, now, or the program's would be the last the host heard, and a
        // host that hands what it heard to the processor with its next block would
        // play them over the state. So is the restored preset's program when no
        // run loop drives the controller: a host with none (JUCE's without an
        // editor) reads its program from what it was told, right after the call.
        const int32_t program = ProgramParamId();
        const bool programHeld = program >= 0 &&
            std::find(heldEdits_.begin(), heldEdits_.end(), static_cast<uint32_t>(program)) != heldEdits_.end();
        const bool noLoop = !timer_.Connected() && !(editor_ && editor_->RunsTimers());
        if (result == kResultOk && (hostProgram_.WasToldInCall() || (programHeld && noLoop)) &&
            MessageThread::Instance().IsMessageThread())
            TellHostOfHeldEdits();
        return result;
    } catch (const std::exception& e) {
        CLog::Log("state", CLog::eError, "assert fail  => false ", __FILE__, ":", __LINE__, " ", e.what());
        return kResultFalse;
    }
}

tresult PLUGIN_API BaseController::setComponentState(Steinberg::IBStream* state)
{
    CLog::Log("state", CLog::eInfo, "In : [ Norvak::WrapperLib::BaseController::setComponentState ] ");
    return RestoreFromHost(state, [this](const PresetData& preset) -> tresult {
        DumpStateToFile(preset, "debug_setComponentStateController.bin");
        if (UnderAaxWrapper() || !presetManager_) return kResultOk;
        // The controller shows, tells and saves what the processor plays from now
        // on, whether or not the controller's own state follows (which then wins):
        // a host's preset file may hold no controller part, and a host reads the
        // values right after this call.
        // Off the message thread the state is taken there: the load stays pending,
        // and the controller's step unchanged, until it is.
        SetStateLoadingPending(true);
        OnMessageThread([this, preset] {
            TakeComponentState(preset);
            SetStateLoadingPending(false);
            // The controller's half is then restored: a processor that waits for it
            // plays on at its next tick, and a controller state that comes next
            // starts the wait over and ends it as before.
            StateSync idle = StateSync::kIdle, done = StateSync::kDone;
            if (GetWellKnownParamId(kStateSynchronisation, 0) != -1 &&
                !stateSyncStep_.compare_exchange_strong(idle, StateSync::kControllerDone, std::memory_order_acq_rel))
                stateSyncStep_.compare_exchange_strong(done, StateSync::kControllerDone, std::memory_order_acq_rel);
        });
        return kResultOk;
    });
}

void BaseController::TakeComponentState(const PresetData& preset)
{
    if (!presetManager_) return;
    // A state that plays other values than the controller shows is not the current
    // preset's (the processor's state names none): its values are taken and the
    // preset is forgotten, as one whose file is gone. One that plays what is shown
    // (the host handing a new instance's own state back) changes nothing.
    const PresetData shown = presetManager_->GetProcessorState();
    bool other = false;
    for (const auto& [name, value] : preset.values) {
        const auto it = shown.values.find(name);
        if (it != shown.values.end() && !SameValue(it->second, value)) {
            other = true;
            break;
        }
    }
    if (!other) return;
    TakePresetData(preset, true, false);
    presetManager_->ForgetCurrentPresetFile();
}

tresult PLUGIN_API BaseController::setState(Steinberg::IBStream* state)
{
    CLog::Log("state", CLog::eInfo, "In : [ Norvak::WrapperLib::BaseController::setState ] ");
    return RestoreFromHost(state, [this](const PresetData& preset) -> tresult {
        initialProgramUntold_.store(-1, std::memory_order_release); // the host names what it restores
        static std::atomic<int> dumps{0};
        DumpStateToFile(preset, "debug_setStateController" + std::to_string(dumps++) + ".bin");
        const int32_t sync = GetWellKnownParamId(kStateSynchronisation, 0);
        if (sync == -1) return setStateFromPresetData(preset, true, true);
        CLog::Log("state", CLog::eNotice, "[SYNCHRO] Controller state received host= ", HostName());
        stateSyncStep_.store(StateSync::kControllerLoading, std::memory_order_release);
        const float opening = StateSyncValue(StateSync::kControllerLoading);
        SendParamToProcessor(&opening, sizeof opening, static_cast<uint32_t>(sync));
        const tresult result = setStateFromPresetData(preset, false, true);
        stateSyncStep_.store(StateSync::kControllerDone, std::memory_order_release);
        return result;
    });
}

tresult BaseController::setStateFromPresetData(const PresetData& preset, bool clearPending, bool acceptModified,
    bool makeCurrent)
{
    CLog::Log("state", CLog::eInfo, "In : [ Norvak::WrapperLib::BaseController::setStateFromPresetData ] ");
    if (!presetManager_) return kResultFalse;
    SetStateLoadingPending(true);
    // The manager's fields belong to the message thread: the state travels in the task.
    OnMessageThread([this, preset, acceptModified, makeCurrent] { TakePresetData(preset, acceptModified, makeCurrent); });
    if (clearPending) SetStateLoadingPending(false);
    return kResultOk;
}

void BaseController::TakePresetData(const PresetData& preset, bool acceptModified, bool makeCurrent)
{
    if (!presetManager_) return;
    DropHostProgramLoad();
    // The host's values after a restore are no copies of what it was told before.
    toldValues_.Clear();
    if (UnderAaxWrapper()) {
        presetManager_->ResetEngineLoading();
        presetManager_->SetPresetLoading(false, 0);
    }
    presetManager_->ReceiveHostState(preset, makeCurrent, acceptModified);
    // The host's preset menu names the restored preset when it is a factory program.
    if (makeCurrent) ShowProgram(FactoryProgramOfCurrentPreset());
    // The restored destinations hold their own values: the mapping takes its
    // bases (and the destinations of the restored sources) from them.
    if (paramMapping_.HasSources()) {
        paramMapping_.OnCurrentPresetChanged();
        SyncMappingWithProcessor();
    }
}

// ---- preferences

bool BaseController::LoadPreferences()
{
    if (!preferences_.Load()) return false;
    auto apply = [this](const std::string& name, const ParamValue& value) {
        uint32_t index = 0;
        if (!Proxy().FindParamIndexByName(0, name, index)) return;
        NotifyGuiParamChanged(kSetValue, kOriginController,
            MakeParamId(0, index & ~kInternalParamBit, IsInternalParamId(index)), value);
    };
    for (const Preferences::ParamValue& entry : preferences_.paramValues) apply(entry.name, ParamValue(entry.value));
    for (const Preferences::ParamData& entry : preferences_.paramData) {
        ParamValue value;
        value.SetData(entry.data.data(), entry.data.size());
        apply(entry.name, value);
    }
    return true;
}

bool BaseController::GetGuiPreference(const std::string& name, float& value)
{
    return preferences_.GetGuiValue(name, value);
}

void BaseController::SetGuiPreference(const std::string& name, float value)
{
    preferences_.guiValues[name] = value;
    preferences_.Save();
}

bool BaseController::SavePreferences(int64_t id)
{
    // Stores one parameter: a float as its float (-1 without an object), data as is.
    auto store = [this](uint32_t paramId, bool onlyFourBytes) {
        const ParamDescriptor& desc = Proxy().GetDescriptor(paramId);
        BaseParameter* p = FindParamInterface(paramId);
        const ParamValue* value = p ? p->GetValue() : nullptr;
        if (onlyFourBytes && (!value || value->GetDataSize() != 4)) return;
        if (desc.mData.IsFloat() || (value && value->IsFloat())) {
            preferences_.SetParamValue(desc.mName, value && value->IsFloat() ? value->GetFloat() : -1.0f);
        } else if (value) {
            const void* bytes = nullptr;
            uint64_t size = 0;
            value->GetData(bytes, size);
            preferences_.SetParamData(desc.mName, bytes, static_cast<size_t>(size));
        }
    };
    if (id >= 0) {
        store(static_cast<uint32_t>(id), false);
    } else {
        const InstrumentParamDesc* desc = Proxy().FindSlotDesc(0);
        for (uint32_t i = 0; desc && i < desc->mInternalParamDescriptors.size(); ++i)
            if (desc->mInternalParamDescriptors[i].HasStorageFlag(kSavedInPrefFile)) store(MakeParamId(0, i, true), true);
        for (uint32_t i = 0; desc && i < desc->mVstParamDescriptors.size(); ++i)
            if (desc->mVstParamDescriptors[i].HasStorageFlag(kSavedInPrefFile)) store(MakeParamId(0, i, false), false);
    }
    return preferences_.Save();
}

} // namespace WrapperLib
} // namespace Norvak
