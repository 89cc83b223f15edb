// How values travel between the editor, the controller and the host: the hand-over
// to the message thread, the controller's edits and restarts as the host hears them
// (held back from inside the host's own calls), a change applied with its
// consequences, the host's values from any thread, and the run loop's tick.
#include "vst3/BaseController.h"

#include "Log.h"
#include "Params/SameValue.h"
#include "Preset/PresetLoader.h"
#include "vst3/HostClasses.h"
#include "vst3/WrapperLibMessage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

namespace Norvak {
namespace WrapperLib {

using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;

namespace {

std::atomic<uint32_t>& ThrottleCounter()
{
    static std::atomic<uint32_t> counter{0};
    return counter;
}

// True when a host value is the parameter's current one (SameValue), or as a host
// keeps it in plain units: made plain (normalizedParamToPlain), stored in single
// precision and made normalised again (plainParamToNormalized), as Ardour hands
// back every value the controller reported.
bool IsCopyOf(const VstParam& p, double told, double host)
{
    if (SameValue(host, told)) return true;
    const auto plain = static_cast<float>(p.toPlain(static_cast<float>(told)));
    return static_cast<float>(p.toNormalized(plain)) == static_cast<float>(host);
}

bool IsCopyOfCurrent(const VstParam& p, double host)
{
    return IsCopyOf(p, p.CurrentNormalized(), host);
}

// The clock of the values told to the host, and how long one waits for its copy.
constexpr uint64_t kToldLifeMs = 1000;

uint64_t ToldClockMs()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace

// ---- the message-thread hand-over

void BaseController::OnMessageThread(std::function<void()> task)
{
    if (!receiver_) return;
    MessageThread& thread = MessageThread::Instance();
    if (thread.IsMessageThread())
        task();
    else
        thread.Post(receiver_, std::move(task));
}

void BaseController::NotifyGuiParamChanged(uint32_t kind, uint32_t origin, uint32_t id, const ParamValue& value)
{
    if (!receiver_) return;
    if (MessageThread::Instance().IsMessageThread()) {
        HandleChange(kind, origin, id, value);
        return;
    }
    OnMessageThread([this, kind, origin, id, copy = ParamValue(value)] { HandleChange(kind, origin, id, copy); });
}

void BaseController::HandleChange(uint32_t kind, uint32_t origin, uint32_t id, const ParamValue& value)
{
    switch (kind) {
    case kSetValue:
        SetValue(origin, id, value);
        break;
    case kSetObject:
        if (BaseParameter* p = FindParamInterface(id)) p->SetValueAndNotify(value, origin);
        break;
    default:
        break;
    }
}

void BaseController::RestartComponent(int32_t flags)
{
    if (InsideHostCall()) {
        CLog::Log("parameters", CLog::eDebug, "restart held for the next tick ", LogVar("flags", flags));
        heldRestartFlags_ |= flags;
    } else if (componentHandler_) {
        CLog::Log("parameters", CLog::eDebug, "restart sent to host ", LogVar("flags", flags));
        componentHandler_->restartComponent(flags);
    }
}

void BaseController::TellHostOfMirroredValues()
{
    if (!InsideHostCall()) TellHostOfMirroredValuesNow();
}

void BaseController::TellHostOfMirroredValuesNow()
{
    // Each source that followed its destination, once, with its value now, wrapped
    // as its gestures stand.
    gestures_.StartRound();
    for (const uint32_t id : std::exchange(mirroredIds_, {}))
        if (const VstParam* p = GetVstParam(id); p && componentHandler_) {
            const GestureSet::Wrap wrap = gestures_.Tell(id);
            const bool begins = wrap == GestureSet::Wrap::kShort || wrap == GestureSet::Wrap::kOpen;
            if (begins) componentHandler_->beginEdit(id);
            TellHost(id, p->CurrentNormalized());
            if (wrap == GestureSet::Wrap::kShort) componentHandler_->endEdit(id);
        }
}

bool BaseController::PerformEdit(uint32_t id, float value)
{
    const auto held = std::find(heldEdits_.begin(), heldEdits_.end(), id);
    if (!InsideHostCall()) {
        if (held != heldEdits_.end()) heldEdits_.erase(held); // told now, newer
        return TellHost(id, value) == kResultOk;
    }
    if (held == heldEdits_.end()) heldEdits_.push_back(id);
    return true;
}

void BaseController::TellHostOfHeldEdits()
{
    // Each with its value now: a later change may have come since.
    for (const uint32_t id : std::exchange(heldEdits_, {}))
        if (const VstParam* p = GetVstParam(id); p && componentHandler_) {
            CLog::Log("parameters", CLog::eDebug, "send held vst ", id, " to host ", p->CurrentNormalized());
            TellHost(id, p->CurrentNormalized());
        }
}

void BaseController::TellHostOfProgramValues()
{
    TellHostOfHeldEdits();
    TellHostOfMirroredValuesNow();
}

tresult BaseController::TellHost(uint32_t id, double value)
{
    if (!componentHandler_) return kResultFalse;
    if (const auto set = std::find(hostSetIds_.begin(), hostSetIds_.end(), id); set != hostSetIds_.end())
        hostSetIds_.erase(set);
    // Kept before the host hears it: a host may hand it back from inside the call.
    toldValues_.Told(id, value, ToldClockMs(), ++tellsToHost_);
    return componentHandler_->performEdit(id, value);
}

bool BaseController::IsToldValueBack(const VstParam& p, double value)
{
    const uint32_t id = p.GetId();
    // The host's own value wins, and what the host was told before is its past.
    const HostEchoes::Back back = toldValues_.CameBack(id, p.CurrentNormalized(), ToldClockMs(), kToldLifeMs,
        [&](double told) { return IsCopyOf(p, told, value); });
    if (back == HostEchoes::Back::kNotTold) return false;
    return back == HostEchoes::Back::kOlder || std::find(mirroredIds_.begin(), mirroredIds_.end(), id) != mirroredIds_.end() ||
        std::find(heldEdits_.begin(), heldEdits_.end(), id) != heldEdits_.end();
}

void BaseController::TellHostOfHeldChanges()
{
    if (InsideHostCall()) return;
    TellHostOfHeldEdits();
    TellHostOfMirroredValues();
    if (const int32_t flags = std::exchange(heldRestartFlags_, 0)) RestartComponent(flags);
}

// ---- values from the editor and the host

bool BaseController::SetValue(uint32_t origin, uint32_t id, const ParamValue& value)
{
    MessageThread& thread = MessageThread::Instance();
    if (thread.Users() > 0 && !thread.IsMessageThread()) {
        // Parameter objects belong to the message thread: the change goes there.
        CLog::Log("message", CLog::eWarning, "SetValue off the message thread: handed over ", LogVar("id", id));
        NotifyGuiParamChanged(kSetValue, origin, id, value);
        return true;
    }
    // The processor hears of a mapping change once the outermost change is done.
    struct Depth {
        BaseController& c;
        explicit Depth(BaseController& owner) : c(owner) { ++c.setValueDepth_; }
        ~Depth()
        {
            if (--c.setValueDepth_ != 0) return;
            if (!c.timer_.Connected() && !c.InsideHostCall()) c.TellHostOfMirroredValues();
            if (!c.mappingTouched_) return;
            c.mappingTouched_ = false;
            c.SyncMappingWithProcessor();
        }
    } depth(*this);
    return SetValueNow(origin, id, value);
}

bool BaseController::SetValueNow(uint32_t origin, uint32_t id, const ParamValue& value)
{
    const ParamDescriptor& desc = Proxy().GetDescriptor(id);
    if (value.GetType() != desc.mData.GetType()) return false;
    if (!desc.HasStorageFlag(kVariableSize) && value.GetDataSize() > desc.mData.GetDataSize()) return false;
    BaseParameter* p = FindParamInterface(id);
    if (!p) return false;
    const uint32_t slot = SlotOfParamId(id);
    const bool validSlot = slot < kSlotCount;

    const ParamValue* current = p->GetValue();
    const bool changed = !(current && *current == value);
    if (origin == kOriginHost || origin == kOriginMidiLearned || origin >= 7) {
        const bool saved = desc.HasStorageFlag(kSavedInState) || desc.HasStorageFlag(kSavedInPreset) ||
            desc.HasStorageFlag(kSavedInPrefFile);
        if (saved && !desc.HasStorageFlag(kNotSetModified) && presetManager_ && !presetManager_->IsPresetLoading() &&
            changed)
            presetManager_->OnParameterEdited(validSlot ? static_cast<int32_t>(slot) : 0,
                desc.mSingleId == kNoIndex ? -1 : static_cast<int32_t>(desc.mSingleId));
    }
    if (paramMapping_.HasSources() &&
        (desc.mMappable || desc.mIsMappingParam || desc.mIsMappingAmountParam || paramMapping_.HasBaseValue(id)))
        mappingTouched_ = true;
    if (origin == kOriginTakeoverTarget)
        p->NotifyListenersWith(value, origin);
    else
        p->SetValueAndNotify(value, origin);

    const LinkedSlotParamIds linked = GetLinkedSlotParamIds(id);
    for (uint32_t i = 0; i < linked.count; ++i) SetValue(origin, linked.ids[i], value);
    // A mapping source drives its destinations (a final value does not go further).
    // A state or preset being applied holds the destinations' own values: the
    // mapping takes their bases from them once it is applied.
    if (desc.mMappable && origin != ParamMappingMgr::kOriginFinal && origin != ParamMappingMgr::kOriginMirrored &&
        value.IsFloat() &&
        !(presetManager_ && presetManager_->IsPresetLoading()))
        paramMapping_.Propagate(static_cast<int32_t>(id), value.GetFloat(), origin);

    const int32_t programChange = MidiHelperId(0, 0) - 14;
    if (origin == kOriginHost && static_cast<int32_t>(id) == ProgramParamId() && value.IsFloat() &&
        !factoryPrograms_.empty()) {
        // The host chose a program of its list: that factory preset loads as a
        // click on its row in the browser loads it. The program is the step the
        // parameter names for the value (a discrete list's plain value), so the
        // host's menu, the parameter's text and the load agree.
        const VstParam* program = GetVstParam(id);
        const double step = program ? program->toPlain(std::clamp(static_cast<double>(value.GetFloat()), 0.0, 1.0)) : 0.0;
        return LoadFactoryProgram(static_cast<int32_t>(step));
    }
    if (MidiHelperId(0, 0) != -1 && static_cast<int32_t>(id) == programChange && value.IsFloat()) {
        const int32_t program = RoundHalfAway(value.GetFloat() * 127.0);
        CLog::Log("midi", CLog::eNotice, " Program Change message catch to select a preset ", program);
        if (program < 0 || program > 127 || !hardwareBrowser_ || !hardwareBrowser_->SelectProgram(program))
            return false;
    }
    if (origin == kOriginTakeoverTarget) return false;
    if (desc.HasStorageFlag(kSavedInPrefFile) && initialized_ && origin != kOriginPresetBrowse)
        SavePreferences(static_cast<int64_t>(id));
    const auto hostSet = std::find(hostSetIds_.begin(), hostSetIds_.end(), id);
    if (origin == kOriginMidiLearned) {
        // The processor made the same value from the same controller message. The
        // host hears it as a change of the plug-in's own, once per tick with the
        // value then, in a short gesture: what it reads, records and saves is what
        // plays, and the copy it hands back changes nothing. A value the host handed
        // over already, from the block's list of the processor's own changes, is
        // told all the same: the host recorded no edit of it.
        if ((changed || hostSet != hostSetIds_.end()) && initialized_ && IsSlot0Vst(id) &&
            !(UnderAaxWrapper() && IsStateLoadingPending()) &&
            std::find(mirroredIds_.begin(), mirroredIds_.end(), id) == mirroredIds_.end())
            mirroredIds_.push_back(id);
        return true;
    }
    if (origin == kOriginHost && hostSet == hostSetIds_.end() && IsSlot0Vst(id)) hostSetIds_.push_back(id);
    const bool forwarded = origin == kOriginModifier || origin == kOriginController || origin == kOriginPresetBrowse ||
        origin >= 7;
    if (!forwarded || !initialized_) return true;

    if (IsSlot0Vst(id)) {
        if (UnderAaxWrapper() && IsStateLoadingPending()) {
            CLog::Log("message", CLog::eNotice, "do not process any vst parameter during the state loading");
            return true;
        }
        // A source that follows its destination, and a destination that follows its
        // source, change without an edit of their own: the host hears them once per
        // tick in a gesture (a perform outside one is misplaced by a host recording
        // in Touch mode), however the source moved (the host's value of a knob, the
        // editor, a MIDI controller).
        if (origin == ParamMappingMgr::kOriginMirrored || origin == ParamMappingMgr::kOriginPropagated) {
            if (!changed) return true;
            if (std::find(mirroredIds_.begin(), mirroredIds_.end(), id) == mirroredIds_.end()) mirroredIds_.push_back(id);
            gestures_.Followed(id, hostProgram_.IsApplying());
            return true;
        }
        const float v = value.IsFloat() ? value.GetFloat() : 0.0f;
        CLog::Log("parameters", CLog::eInfo, "send vst ", id, " (", p->GetName(), ") to host ", v);
        if (!PerformEdit(id, v)) {
            CLog::Log("message", CLog::eWarning, "could not send vst param perform edit : id ", id, " name ", p->GetName());
            return false;
        }
        if (origin == kOriginPresetBrowse) {
            if (ThrottleCounter().fetch_add(1) >= kThrottleEdits) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                ThrottleCounter() = 0;
            }
        }
        return true;
    }
    if (!desc.HasStorageFlag(kTransmittedToProcessor)) return true;
    if (IsStateLoadingPending()) {
        const int32_t sync = GetWellKnownParamId(kStateSynchronisation, 0);
        if (slot != 0 || sync == -1 || static_cast<int32_t>(id) != sync) return true;
    }
    const void* bytes = nullptr;
    uint64_t size = 0;
    value.GetData(bytes, size);
    CLog::Log("parameters", CLog::eInfo, "send internal ", id, " to processor - val = ",
        value.IsFloat() ? std::to_string(value.GetFloat()) : std::string("Data"));
    return SendParamToProcessor(bytes, static_cast<uint32_t>(size), id);
}

tresult PLUGIN_API BaseController::setParamNormalized(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value)
{
    MessageThread& thread = MessageThread::Instance();
    const bool onMessageThread = thread.IsMessageThread();
    if (engineLoading_.load()) {
        if (onMessageThread)
            CLog::Log("parameters", CLog::eWarning, "Engine is loading : do not process host event. [State status:",
                static_cast<int32_t>(stateSyncStep_.load()), "]");
        return kResultFalse;
    }
    if (!onMessageThread) {
        // Possibly the host's audio thread: no log, no lock, no allocation. A slot-0
        // value is held in its parameter, where getState finds it.
        if (value == -1.0) return kResultOk;
        if (!std::isfinite(value)) return kResultFalse;
        value = std::clamp(value, 0.0, 1.0);
        if (VstParam* p = HostVstParam(id)) {
            p->HoldHostValue(value);
            hostValuesHeld_.store(true, std::memory_order_release);
            return kResultOk;
        }
        if (receiver_) thread.Post(receiver_, [this, id, value] { HandleParamNormalized(id, value); });
        return kResultOk;
    }
    CLog::Log("parameters", CLog::eInfo, "Norvak::WrapperLib::BaseController::setParamNormalized[", __LINE__,
        "] receive id : ", id, " - value : ", value);
    const HostCall call(*this);
    if (value == -1.0) return kResultOk;
    if (!std::isfinite(value)) return kResultFalse;
    value = std::clamp(value, 0.0, 1.0); // a host value is normalised
    TakeHostValues(); // values held earlier go first
    return HandleParamNormalized(id, value);
}

VstParam* BaseController::HostVstParam(uint32_t id) const noexcept
{
    // Slot 0's host parameters are made at initialize and kept until terminate.
    if (IsInternalParamId(id) || SlotOfParamId(id) != 0) return nullptr;
    const auto& params = slots_[0].vstParameters;
    const uint32_t index = IndexOfParamId(id);
    return index < params.size() ? params[index].get() : nullptr;
}

void BaseController::TakeHostValues()
{
    if (!hostValuesHeld_.exchange(false, std::memory_order_acq_rel)) return;
    for (const auto& p : slots_[0].vstParameters) {
        Steinberg::Vst::ParamValue value = 0.0;
        if (p && p->TakeHostValue(value)) HandleParamNormalized(p->GetId(), value);
    }
}

void BaseController::OnTimer()
{
    MessageThread& thread = MessageThread::Instance();
    if (!thread.IsMessageThread()) return;
    hostProgram_.Ticked();
    if (!timer_.Connected() && !handlerLoopAsked_) {
        handlerLoopAsked_ = true;
        ConnectTimer();
    }
    TakeHostValues();
    thread.Pump();
    if (peer_) {
        // A processor that the host gave no run loop of its own runs its tick on this one.
        HostMessage tick;
        tick.setMessageID(kTickMessageId);
        peer_->notify(&tick);
    }
    TellHostOfHeldChanges();
    if (hardwareDisplay_) hardwareDisplay_->Tick();
    paramMapping_.TabHandler().Tick(HandlerHWControllerTab::Clock::now());
    PollMappingForProcessor();
    // An open view's toolbar polls a preset load of its own; without one, and for a
    // program the host chose, the load is polled here.
    JuceNorvakLib::PresetLoader* loader = presetManager_ ? &presetManager_->GetPresetLoader() : nullptr;
    const bool programWaits = hostProgram_.Settle(loader && loader->HoldsPreset() ? &loader->GetPath() : nullptr);
    const bool pollLoader = !(editor_ && editor_->RunsTimers()) || programWaits;
    const HostProgramLoad::Applying applying(hostProgram_, programWaits);
    if (presetDatabase_) {
        presetDatabase_->Tick(pollLoader);
    } else if (pollLoader && presetManager_ && presetManager_->GetPresetLoader().HoldsPreset()) {
        presetManager_->GetPresetLoader().Poll(); // a program the host chose, without a database
    }
    TellHostOfInitialProgram();
}

tresult BaseController::HandleParamNormalized(uint32_t id, double value)
{
    try {
        const int32_t first = MidiHelperId(0, 0);
        if (first != -1 && !IsInternalParamId(id) && IsMidiCCHelperIndex(static_cast<uint32_t>(first), id))
            return HandleMidiHelper(id, static_cast<float>(value));
        // A host hands the controller's own values back (Ardour every one it was
        // told, through its plain units): no change, nothing reacts to it (a choice's
        // actions would set their targets again over a loaded preset's values). A
        // MIDI helper's value is a controller's message: each one counts.
        // A value told earlier and handed back after a newer one (the host hands back
        // with its next blocks, a MIDI controller may move again first) is older than
        // the controller's: it changes nothing either.
        if (const VstParam* p = HostVstParam(id); p && (IsToldValueBack(*p, value) || IsCopyOfCurrent(*p, value)))
            return kResultOk;
        int32_t controller = -1, channel = -1;
        GetMidiCCAssignedToParam(static_cast<int32_t>(id), controller, channel);
        if (controller >= 0) {
            CLog::Log("midi", CLog::eInfo, "Norvak::WrapperLib::BaseController::setParamNormalized[", __LINE__,
                "] Unassigned param id ", id, " cc ", controller, " chan ", channel);
            NotifyGuiParamChanged(kSetObject, kOriginController,
                static_cast<uint32_t>(MidiHelperId(controller, channel)), ParamValue(-1.0f));
        }
        // SetValue stores the value in the host parameter (origin 0 stores it as it
        // is), after comparing it with the one it replaces.
        if (!GetVstParam(id)) return kResultFalse;
        NotifyGuiParamChanged(kSetValue, kOriginHost, id, ParamValue(static_cast<float>(value)));
        return kResultOk;
    } catch (...) {
        CLog::Log("internal", CLog::eError, "assert fail  => false ", __FILE__, ":", __LINE__);
        return kResultFalse;
    }
}

} // namespace WrapperLib
} // namespace Norvak
