// The controller's MIDI side: the host's controller mapping, values of the MIDI
// controller helper parameters, MIDI learn and the announcement of assignments.
#include "vst3/BaseController.h"

#include "Params/ShellConstants.h"

#include "Log.h"

#include <algorithm>

namespace Norvak {
namespace WrapperLib {

using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;

namespace {
// Internal parameter holding the id of the parameter picked for MIDI learn.
// GetSelectedParamForMidiCC reads it back either as a float or as four raw bytes.
constexpr uint32_t kSelectedForLearnId = kInternalParamBit | 2u;
// Internal parameter that limits the MIDI channel: item 0 lets every channel pass, and item n
// passes only zero-based channel n - 1.
constexpr uint32_t kMidiChannelId = kInternalParamBit | 3u;
// Equals the VST3 restart flag kMidiCCAssignmentChanged, on which a host asks for the controller
// mapping again.
constexpr int32_t kRestartMidiCCAssignment = 32;
// Equals the VST3 flag ParameterInfo::kCanAutomate; SetLastSelectedParameterId accepts only
// parameters carrying it as mapping destinations.
constexpr uint32_t kCanAutomate = 1u;
} // namespace

// Answers in order of precedence: the channel filter, then the fixed assignments in slot 0's
// descriptor (bus 0 only), then the helper parameter for this controller and channel. A learned
// assignment is not returned as such: the host is given the helper's id, and HandleMidiHelper
// routes the value to the learned parameter.
tresult PLUGIN_API BaseController::getMidiControllerAssignment(Steinberg::int32 busIndex, Steinberg::int16 channel,
    Steinberg::Vst::CtrlNumber midiControllerNumber, Steinberg::Vst::ParamID& id)
{
    CLog::Log("midi", CLog::eInfo, "BaseController::getMidiControllerAssignment : Move a midi controller");
    if (BaseParameter* channels = FindParamInterface(kMidiChannelId)) {
        const size_t n = channels->ItemTexts().size();
        const ParamValue* v = channels->GetValue();
        // A missing or non-float value, or an empty item list, counts as item 0, so no filtering
        // takes place. With item 3 chosen, channel 2 passes and channel 0 is refused.
        const int32_t item = n > 0 && v && v->IsFloat() ? ItemIndexOf(v->GetFloat(), n) : 0;
        if (item != 0 && item - 1 != channel) {
            CLog::Log("midi", CLog::eWarning, "BaseController::getMidiControllerAssignment[", __LINE__,
                "] MidiChannel not enabled : received = ", channel, " midichannel activated : ", item);
            return kResultFalse;
        }
    }
    if (busIndex == 0) {
        uint32_t index = 0;
        const InstrumentParamDesc* desc = Proxy().FindSlotDesc(0);
        // The descriptor's own assignment is keyed by controller number alone, so it holds for
        // each channel that passed the filter and hides the helper.
        if (desc && desc->mControllerAssignments.count(midiControllerNumber) &&
            desc->GetMidiControllerAssignment(midiControllerNumber, index) == 0) {
            id = index;
            return kResultOk;
        }
    }
    // MidiHelperId does no range check of its own; a controller number of kMidiCcCount or more
    // would yield a helper belonging to the next channel.
    if (midiControllerNumber < 0 || midiControllerNumber >= kMidiCcCount || channel < 0 || channel >= kMidiChannelCount)
        return kResultFalse;
    const int32_t helper = MidiHelperId(midiControllerNumber, channel);
    if (helper == -1) return kResultFalse;
    // The id is written before the multi preset check, so it can be set although the answer is
    // kResultFalse; only the result tells whether it counts.
    id = static_cast<Steinberg::Vst::ParamID>(helper);
    // A multi preset keeps its slot-0 preset values: a controller assigned to one of
    // them is not offered to the host (unless the user is learning).
    const bool multi = presetManager_ && presetManager_->GetCurrent().preset.id.mode == 1;
    // While learning, the helper is offered regardless, because a controller the host does not
    // forward could never reach OnMidiControllerMoved.
    if (multi && !IsMidiAssignModeOn()) {
        if (const MidiAssignment* entry = FindAssignment(midiControllerNumber, channel)) {
            const uint32_t target = static_cast<uint32_t>(entry->paramId);
            const ParamDescriptor& desc = Proxy().GetDescriptor(target);
            if (SlotOfParamId(target) == 0 && !desc.mMappable && desc.HasStorageFlag(kSavedInPreset))
                return kResultFalse;
        }
    }
    return kResultOk;
}

// Takes a value arriving on a helper parameter, turns the helper's id back into controller and
// channel, and passes the scaled value to the assigned parameter. The steps are bank select,
// learning, look-up, range, then relative or takeover handling. An unassigned controller is not an
// error and gives kResultOk.
tresult BaseController::HandleMidiHelper(uint32_t id, float v)
{
    // Reverses MidiHelperId, which lays the helpers out channel by channel: an offset of 2 *
    // kMidiCcCount + 7 is controller 7 on channel 2.
    const int32_t offset = static_cast<int32_t>(id) - MidiHelperId(0, 0);
    const int32_t channel = offset / kMidiCcCount;
    const int32_t controller = offset % kMidiCcCount;
    // Until its controller first moves, a helper's rest (which a host may send as
    // the helper's default) changes nothing; while learning, any message is a move.
    if (offset >= 0 && offset < static_cast<int32_t>(helpersMoved_.size()) && !helpersMoved_[size_t(offset)]) {
        // Returns without marking the helper as moved, so repeated rest values stay ignored. Once
        // the helper has moved, the same rest value is handled as an ordinary move.
        if (v == kMidiHelperRest && !IsMidiAssignModeOn()) return kResultOk;
        helpersMoved_[size_t(offset)] = true;
    }
    CLog::Log("midi", CLog::eInfo, "Norvak::WrapperLib::BaseController::setParamNormalized[", __LINE__,
        "] MidiAssignment Parameter: midi cc ", controller, " chan ", channel, " val ", v);
    // Controller 0 is MIDI bank select. It goes to the hardware browser and returns here, so it
    // can be neither learned nor assigned to a parameter through this path.
    if (controller == 0) {
        // Scales the normalised value back to the MIDI range, so 1.0 asks for bank 127.
        const int32_t bank = RoundHalfAway(v * 127.0);
        CLog::Log("midi", CLog::eNotice, " Midi message catch to select a bank ", controller, " ", channel, " ", v);
        // The helper takes over the new value only if the browser accepted the bank; otherwise it
        // keeps its old one.
        if (!hardwareBrowser_ || !hardwareBrowser_->SelectBank(bank)) return kResultFalse;
        if (VstParam* helper = GetVstParam(id)) helper->setNormalized(v);
        return kResultOk;
    }
    // Controller 32 is the low byte of MIDI bank select; it is swallowed so that it does not get
    // learned or drive a parameter.
    if (controller == 32) return kResultOk;
    // Learning comes before the look-up, so the very move that teaches an assignment already
    // drives the parameter.
    OnMidiControllerMoved(controller, channel);
    const MidiAssignment* entry = FindAssignment(controller, channel);
    if (!entry) {
        CLog::Log("midi", CLog::eInfo, " Param midi ", id, " not assigned");
        return kResultOk;
    }
    // Works on a copy, so the steps below do not depend on the table entry staying as it is while
    // notifications run.
    const MidiAssignment e = *entry;
    const float minimum = static_cast<float>(e.minimum) / 127.0f;
    const float maximum = static_cast<float>(e.maximum) / 127.0f;
    // Maps 0..1 onto the entry's range. With limits 32 and 96, a value of 0.5 gives 0.252 + 0.5 *
    // 0.504 = 0.504. A minimum above the maximum reverses the direction: limits 127 and 0 turn
    // 0.25 into 0.75.
    float target = minimum + v * (maximum - minimum);
    const uint32_t paramId = static_cast<uint32_t>(e.paramId);
    // Fails when the parameter is missing or does not hold a float. Relative and takeover handling
    // need a starting value and then give up with kResultFalse.
    auto currentFloat = [this, paramId](float& out) {
        BaseParameter* p = FindParamInterface(paramId);
        const ParamValue* value = p ? p->GetValue() : nullptr;
        if (!value || !value->IsFloat()) return false;
        out = value->GetFloat();
        return true;
    };
    // The return value is not consulted for mode 3: the move goes on to the parameter whatever the
    // call answers.
    if (e.takeover == 3) {
        ApplyTakeover(controller, channel, 3, target, target);
    }
    // In relative mode 64/127 means no change and the distance from it is the step: 65/127 over
    // the full range adds 1/127. The limits are sorted because std::clamp requires the lower bound
    // first, which a reversed range would violate.
    if (e.relative) {
        float current = 0.0f;
        if (!currentFloat(current)) return kResultFalse;
        target = std::clamp(current + (v - 64.0f / 127.0f) * (maximum - minimum), std::min(minimum, maximum),
            std::max(minimum, maximum));
    } else if (e.takeover != 0 && e.takeover != 3) {
        // The wanted value is announced under its own origin before the takeover is decided, so it
        // goes out even when the parameter is held back. ApplyTakeover starts from the current
        // value; if it returns false the parameter is left alone, otherwise the parameter gets the
        // value in follow.
        float current = 0.0f;
        if (!currentFloat(current)) return kResultFalse;
        NotifyGuiParamChanged(kSetValue, kOriginTakeoverTarget, paramId, ParamValue(target));
        float follow = current;
        if (!ApplyTakeover(controller, channel, e.takeover, target, follow)) return kResultOk;
        target = follow;
    }
    NotifyGuiParamChanged(kSetValue, kOriginMidiLearned, paramId, ParamValue(target));
    ShowMovedOnHardwareDisplay(paramId, target);
    return kResultOk;
}

// Handles a click on a parameter, depending on the mode: mapping modes come first and end the
// call, so a click never both maps and learns. Otherwise the click selects the parameter for MIDI
// learn or, with unassign set, releases its controller.
void BaseController::SetLastSelectedParameterId(int32_t id, bool unassign, int32_t)
{
    const uint32_t uid = static_cast<uint32_t>(id);
    const ParamDescriptor& desc = Proxy().GetDescriptor(uid);
    // In map-assign mode a click picks a source, then a destination; in macro-assign
    // mode it gives the edited macro's mapping a destination.
    if (paramMapping_.IsMapAssignMode() || paramMapping_.IsMacroAssignMode()) {
        const BaseParameter* mapAssign = GetWellKnownParam(ParamMappingMgr::kWellKnownMapAssignModeOn);
        // The click that hits the map-assign switch itself must not be taken as a source or a
        // destination.
        if (mapAssign && mapAssign->GetId() == uid) return;
        // In map-assign mode a mappable parameter becomes the source, and its id is shown through
        // the learn selection parameter. In macro-assign mode the source is already given, so the
        // same parameter falls through to the destination branch, which takes only automatable
        // host parameters.
        if (desc.mMappable && !paramMapping_.IsMacroAssignMode()) {
            const int32_t source = paramMapping_.SelectMapSource(id, true);
            if (source != -1)
                NotifyGuiParamChanged(kSetObject, kOriginController, kSelectedForLearnId,
                    ParamValue(static_cast<float>(source)));
        } else if (!IsInternalParamId(uid) && (desc.mVst3Flags & kCanAutomate) != 0) {
            paramMapping_.AssignToCurrentSource(id);
        }
        return;
    }
    // Mappable parameters are learned through their macro's single destination; with
    // no mapping configuration there is none.
    if (desc.mMappable) return;
    if (IsInternalParamId(uid)) {
        CLog::Log("midi", CLog::eError,
            "SetLastSelectedParameterId::Framework does not allow to perform MIDI assignement on a internal parameter ",
            desc.mName);
        return;
    }
    // An instrument hosted in a secondary slot is reached through slot 0's links.
    if (!desc.mMidiAssignable || SlotOfParamId(uid) > 0 || !IsMidiAssignModeOn()) return;
    // Releasing works only while MIDI assign mode is on, as the check above has already returned
    // otherwise. It leaves the current learn selection untouched.
    if (unassign) {
        SetMIDICCAssigned(id, -1, -1);
        KeepUserAssignments();
        return;
    }
    // Each selection is a learn of its own, the same parameter's again too: the
    // processor hears it even when the selection stays.
    learnTaken_ = -1;
    // Has to be read before the notification below, which sets the selection to this id.
    const bool same = GetSelectedParamForMidiCC() == id;
    NotifyGuiParamChanged(kSetObject, kOriginController, kSelectedForLearnId, ParamValue(static_cast<float>(id)));
    const float selected = static_cast<float>(id);
    if (same) SendParamToProcessor(&selected, sizeof selected, kSelectedForLearnId);
}

// The selection can be stored in two forms: a float whose number is the id, or four bytes that are
// the integer itself and must be copied, not converted. Any other content is logged and gives -1,
// meaning nothing is selected.
int32_t BaseController::GetSelectedParamForMidiCC()
{
    BaseParameter* p = FindParamInterface(kSelectedForLearnId);
    const ParamValue* v = p ? p->GetValue() : nullptr;
    if (v && v->IsFloat()) return static_cast<int32_t>(v->GetFloat());
    if (v && v->IsData() && v->GetDataSize() == 4) {
        int32_t id = -1;
        v->CopyDataTo(&id, sizeof id);
        return id;
    }
    CLog::Log("midi", CLog::eDebug, "MIDICCAssignmentParamChanged - current id selected has a size which is different of 4");
    return -1;
}

// The learning step, called by HandleMidiHelper on a controller move. It keeps the relation one to
// one: the parameter that held this controller and the selected parameter's former controller are
// both released before the new pair is set. If parameter 9 on controller 10 learns controller 7
// held by parameter 5, 5 is let go, 9 leaves 10 and then takes 7.
void BaseController::OnMidiControllerMoved(int32_t controller, int32_t channel)
{
    const int32_t selected = GetSelectedParamForMidiCC();
    if (selected == -1 || !IsMidiAssignModeOn() || !InRange(controller, channel)) return;
    // A learn takes the first controller that moves; the others go on playing.
    const int32_t entry = EntryIndex(controller, channel);
    // The first entry that moves claims the learn until SetLastSelectedParameterId resets
    // learnTaken_ to -1.
    if (learnTaken_ != -1 && learnTaken_ != entry) return;
    learnTaken_ = entry;
    int32_t oldController = -1, oldChannel = -1;
    GetMidiCCAssignedToParam(selected, oldController, oldChannel);
    // The pair is already in place, so nothing is announced, no host restart is asked for and no
    // file is written.
    if (oldController == controller && oldChannel == channel) return;
    const int32_t other = GetAssignedParamId(controller, channel);
    if (other != -1 && other != selected) SetMIDICCAssigned(other, -1, -1);
    if (oldController != -1 && (oldController != controller || oldChannel != channel))
        SetMIDICCAssigned(selected, -1, -1);
    SetMIDICCAssigned(selected, controller, channel);
    KeepUserAssignments();
}

// Does nothing before initialisation or when there is no preferences path. A failed write is only
// logged; the assignments in memory stay in force.
void BaseController::KeepUserAssignments()
{
    // What the user taught or let go is theirs from now on: another instance opened
    // meanwhile, or the next session after a host that ended without closing the
    // plug-in, reads it (terminate writes it again).
    if (initialized_ && !UserMidiPrefsFile().empty() && !SaveMIDIConfigs(UserMidiPrefsFile()))
        CLog::Log("midi", CLog::eError, "the MIDI assignments could not be written to ", UserMidiPrefsFile());
}

// Gives -1 both for a pair out of range and for an entry that is not assigned.
int32_t BaseController::GetAssignedParamId(int32_t controller, int32_t channel)
{
    if (!InRange(controller, channel)) return -1;
    const MidiAssignment& e = GetCurrentMidiConfig(0).entries[EntryIndex(controller, channel)];
    return e.assigned ? e.paramId : -1;
}

// A missing or non-float parameter counts as off.
bool BaseController::IsMidiAssignModeOn()
{
    BaseParameter* p = FindParamInterface(kMidiAssignId);
    const ParamValue* v = p ? p->GetValue() : nullptr;
    return v && v->IsFloat() && v->GetFloat() > 0.0f;
}

// Everything the decision needs is gathered first, because the releases below change the table it
// is read from. If the product assigns controller 1 and the user taught 74, then 74 is released
// and 1 comes back; if the parameter is already on 1, it ends with no controller.
void BaseController::ForgetMidiCCs(int32_t id)
{
    int32_t controller = -1, channel = -1;
    const MidiAssignment* product = ProductAssignment(id, controller, channel);
    int32_t now = -1, nowChannel = -1;
    GetMidiCCAssignedToParam(id, now, nowChannel);
    // A parameter on its product controller alone lets it go too; one that learned
    // another gets the product's back, unless another parameter took it since. The
    // controllers let go drive nothing (not a hardware controller's default).
    const bool back = product && !(now == controller && nowChannel == channel) &&
        GetAssignedParamId(controller, channel) == -1;
    const MidiAssignment restore = product ? *product : MidiAssignment{};
    // Repeats until a release reports failure, so a parameter held by several entries loses them
    // all; the bound is the number of controller and channel pairs.
    for (int32_t n = 0; n < kMidiCcCount * kMidiChannelCount; ++n)
        if (!SetMIDICCAssigned(id, -1, -1)) break;
    // Range and relative mode follow the assignment, since their announcements take the parameter
    // id from the entry. The plain range 0..127 needs no extra call.
    if (back && SetMIDICCAssigned(id, controller, channel)) {
        if (restore.minimum != 0 || restore.maximum != 127) SetMIDICCRange(restore.minimum, restore.maximum, controller, channel);
        if (restore.relative == 1) SetMIDICCRelative(true, controller, channel);
    }
    KeepUserAssignments();
}

// Switching off goes through the parameter, so its listeners hear it; when learning is already off
// nothing is sent.
void BaseController::EndMidiLearn()
{
    if (IsMidiAssignModeOn()) NotifyGuiParamChanged(kSetValue, kOriginController, kMidiAssignId, ParamValue(0.0f));
}

// Packs one change into a struct and sends its raw bytes as the value of the assignment-changed
// parameter, so a reader must use the same struct layout. The limits are expected normalised to
// 0..1, not as 0..127.
void BaseController::AnnounceAssignment(int32_t id, int32_t controller, int32_t channel, float minimum, float maximum,
    bool relative)
{
    MidiAssignmentChange change{id, controller, channel, minimum, maximum, static_cast<uint8_t>(relative ? 1 : 0)};
    if (InRange(controller, channel)) {
        const MidiAssignment& e = GetCurrentMidiConfig(0).entries[EntryIndex(controller, channel)];
        // Sent one higher than the stored mode: mode 0 goes out as 1 and mode 3 as 4. For a pair
        // out of range, such as a release with -1, the field keeps the struct's default.
        change.takeover = static_cast<uint8_t>(e.takeover + 1);
    }
    ParamValue value;
    value.SetData(&change, sizeof change);
    NotifyGuiParamChanged(kSetValue, kOriginController, GetMidiAssignmentChangedParamId(), value);
}

// Stores first, then announces from the stored entry. An unassigned controller is announced with
// parameter id -1. The host is not asked to read the mapping again, as the helper ids do not
// depend on this setting.
void BaseController::SetMIDICCRelative(bool relative, int32_t controller, int32_t channel)
{
    SetRelativeEntry(relative, controller, channel);
    if (!InRange(controller, channel)) return;
    const MidiAssignment& e = GetCurrentMidiConfig(0).entries[EntryIndex(controller, channel)];
    AnnounceAssignment(e.assigned ? e.paramId : -1, controller, channel, e.minimum / 127.0f, e.maximum / 127.0f,
        relative);
}

// Works like SetMIDICCRelative. The limits are stored as 0..127 and announced normalised, so 0 and
// 64 go out as 0.0 and about 0.504.
void BaseController::SetMIDICCRange(uint8_t minimum, uint8_t maximum, int32_t controller, int32_t channel)
{
    SetRangeEntry(minimum, maximum, controller, channel);
    if (!InRange(controller, channel)) return;
    const MidiAssignment& e = GetCurrentMidiConfig(0).entries[EntryIndex(controller, channel)];
    AnnounceAssignment(e.assigned ? e.paramId : -1, controller, channel, e.minimum / 127.0f, e.maximum / 127.0f,
        e.relative != 0);
}

// A refused change returns false before anything is announced. Controller and channel -1 release
// the parameter; that pair has no entry, so it is announced with the full range 0..1 and not
// relative.
bool BaseController::SetMIDICCAssigned(int32_t id, int32_t controller, int32_t channel)
{
    if (!AssignEntry(id, controller, channel)) return false;
    float minimum = 0.0f, maximum = 1.0f;
    bool relative = false;
    if (InRange(controller, channel)) {
        const MidiAssignment& e = GetCurrentMidiConfig(0).entries[EntryIndex(controller, channel)];
        minimum = e.minimum / 127.0f;
        maximum = e.maximum / 127.0f;
        relative = e.relative != 0;
    }
    AnnounceAssignment(id, controller, channel, minimum, maximum, relative);
    // Needed because getMidiControllerAssignment's answer can depend on the assignments when a
    // multi preset is loaded.
    RestartComponent(kRestartMidiCCAssignment);
    return true;
}

} // namespace WrapperLib
} // namespace Norvak
