/*
 * Turns incoming MIDI messages into parameter changes or piano events. A message waits in pending_
 * until its successor arrives or flushPending releases it, because some messages have to be read
 * as a pair. handle joins such pairs, fire tries the mappings, and postEvent passes what no
 * mapping took to the piano. update copies the mapping set and rebuild binds it to the registered
 * actions. lock_ guards the pending message, the mappings and the queues; flushPending merely
 * tries it and leaves immediate actions in controlQueue_ for runQueuedActions.
 */
#include "eng/midi/midi_filter.h"

#include <algorithm>
#include <cmath>

#include "bas/error.h"
#include "eng/params/all_user_params.h"
#include "eng/params/param_setter.h"

namespace kelm {

namespace {

constexpr int32_t kAnyChannel = 0xfffe;

bool isController(const MidiMsg& m, int number) { return m.kind == MidiMsg::Controller && m.number == number; }

// 0 nothing to say, 1 seen on the audio thread and not yet reported, 2 reported.
std::atomic<int> orderBugState{0};

} // namespace

// ---- Parameter actions ------------------------------------------------------------

const char* ParameterChangeAction::name() const
{
    // These strings are the keys of actions_ and are matched against the action named by a
    // mapping, so changing one drops the mappings that use it.
    switch (kind_) {
    case SetParameter: return "SetParameter";
    case ToggleParameter: return "ToggleParameter";
    case SetParameterSoft: return "SetParameterSoft";
    case IncParameter: return "IncParameter";
    case DecParameter: return "DecParameter";
    default: return "???";
    }
}

float rangedValue(const MidiRange& range, const MidiMsg& msg)
{
    const float v = msg.normalized();
    // Stretches the range over the full travel: with 32..96, a value of 64 gives (64 - 32) / (96 -
    // 32) = 0.5. An empty span gives 1 rather than a division by zero. fire has already turned
    // away values outside the range.
    if (range.isNone() || (msg.kind != MidiMsg::Controller && msg.kind != MidiMsg::NoteOn)) return v;
    const float hi = float(range.max) * (1.0f / 127.0f);
    const float lo = float(range.min) * (1.0f / 127.0f);
    if (v >= hi || hi <= lo) return 1.0f;
    return (v - lo) / (hi - lo);
}

void ParameterChangeAction::execute(const MidiMsg& msg, const MidiRange& range, const MidiMappingEntry& entry,
    int32_t time, MidiActionState* state)
{
    const float low = entry.low, high = entry.high;
    const ParamPath& path = entry.path;
    // A mapping file may name a parameter action without a parameter.
    if (!(entry.argFlags & MidiMappingEntry::kPath) || path.empty()) return;
    const float b = rangedValue(range, msg);
    // The size of one controller step: 1 / 127 for 7 bits, 1 / 16383 for 14.
    float step = msg.bits == 0 ? 1.0f : float(1.0 / double((uint64_t(1) << msg.bits) - 1));
    float target = low + (high - low) * b;
    if (kind_ == IncParameter || kind_ == DecParameter) {
        const float current = setter_.getNormalized(path);
        // An on/off parameter crosses its whole travel in one press.
        const float by = ParamPath::isOnOff(path) ? 1.0f : 1.0f / 127.0f;
        // Taking min and max lets a mapping run backwards, with low above high.
        target = std::clamp(kind_ == IncParameter ? current + by : current - by, std::min(low, high),
            std::max(low, high));
    }
    // The two halves are scaled apart, so low limits the downward bend and high the upward one:
    // with high = 0.75, b = 1 gives 0.5 + 0.5 * 0.5 = 0.75.
    if (path == ParamPath{pid::PBend}) {
        // The middle of the controller's travel is the middle of the parameter.
        if (std::fabs(b - 0.5f) < 0.0001f)
            target = 0.5f;
        else if (b < 0.5f)
            target = 0.5f + (2.0f * low - 1.0f) * (0.5f - b);
        else
            target = 0.5f + (2.0f * high - 1.0f) * (b - 0.5f);
    }
    const bool pressLike = msg.kind == MidiMsg::NoteOn || msg.kind == MidiMsg::ProgramChange;
    // A key press or program change has no position to follow, so a plain set acts as a toggle for
    // it. A parameter at neither end goes to high first.
    if (kind_ == ToggleParameter || ((kind_ == SetParameter || kind_ == SetParameterSoft) && pressLike)) {
        const float current = setter_.getNormalized(path);
        target = std::fabs(current - high) > 0.001f ? high : low;
        step = 0.0f;
    }
    if (kind_ == SetParameterSoft) {
        auto* soft = static_cast<SoftState*>(state);
        if (!KELM_CHECK(soft != nullptr)) return;
        const float current = setter_.getNormalized(path);
        const float tol = step * 1.2f;
        // The controller takes hold once it reaches or crosses the parameter's present value: with
        // that at 0.5, a move from 0.3 to 0.4 is ignored and one from 0.4 to 0.55 passes.
        const bool passes = std::min(target, soft->last) - tol <= current && current <= std::max(target, soft->last) + tol;
        // Stored for refused moves too, as the next move is measured from here.
        soft->last = target;
        if (!passes) return;
    }
    setter_.setValue(path, target, msg.channel < 0 ? kAnyChannel : msg.channel, time, true, step * std::fabs(high - low));
}

// ---- The filter ---------------------------------------------------------------------

MidiFilter::MidiFilter(ParamSetter& setter) : params_(setter.settings()), piano_(setter.piano())
{
    // Reserved in full, so that the push_back calls in fire, which check these capacities first,
    // do not allocate on the audio thread.
    deferred_.reserve(kDeferredCapacity);
    controlQueue_.reserve(kControlQueueCapacity);
    for (int32_t kind = ParameterChangeAction::SetParameter; kind <= ParameterChangeAction::DecParameter; ++kind)
        registerAction(std::make_unique<ParameterChangeAction>(setter, kind));
}

MidiFilter::~MidiFilter()
{
    MutexLocker hold(lock_);
    messageSignal.disconnectAll();
    deferred_.clear();
    controlQueue_.clear();
    // Mappings hold raw pointers to the actions, so they go before the actions do.
    active_.clear();
    actions_.clear();
}

void MidiFilter::registerAction(std::unique_ptr<IMidiMappingAction> action)
{
    if (!KELM_CHECK(action != nullptr)) return;
    MutexLocker hold(lock_);
    // Queued entries name their mapping by index, and the erase below shifts the indices, so the
    // queues are emptied first.
    deferred_.clear();
    controlQueue_.clear();
    auto& slot = actions_[action->name()];
    if (slot) {
        // Mappings bound to the old action must not outlive it.
        const IMidiMappingAction* old = slot.get();
        std::erase_if(active_, [old](const ActiveMapping& m) { return m.action == old; });
    }
    slot = std::move(action);
    // Makes the next update rebuild even for an unchanged set, which binds mappings that name this
    // action.
    actionsChanged_.store(true);
}

void MidiFilter::update()
{
    bool copied = false;
    {
        // The read lock ends before rebuild takes lock_, so the two are not held together here.
        // set_ is written outside lock_, so calls to update must not overlap.
        ReadLock read(params_, kPartMappings);
        const MidiMappingSet& current = params_.midiMappings();
        if (actionsChanged_.load() || !current.sameAs(set_)) {
            set_ = current;
            copied = true;
        }
    }
    if (copied) rebuild();
}

void MidiFilter::rebuild()
{
    MutexLocker hold(lock_);
    // registerAction raises this flag under the same lock, so an action registered after the
    // rebuild raises it again and is not missed.
    actionsChanged_.store(false);
    channel_ = set_.channel;
    transpose_ = set_.transpose;
    hiResMode_ = set_.hiResMode;
    pending_.setNone();
    pendingTime_ = 0;
    hasPending_.store(false, std::memory_order_release);
    deferred_.clear();
    controlQueue_.clear();
    active_.clear();
    for (const MidiMapping& m : set_.mappings) {
        auto it = actions_.find(m.entry.action);
        // A mapping with an unknown action is left out; registering that action later brings it in
        // at the next update.
        if (it == actions_.end()) continue;
        if (!KELM_CHECK(it->second != nullptr)) continue;
        ActiveMapping a;
        a.message = m.message;
        a.range = m.range;
        a.entry = m.entry;
        a.fromText = m.fromText;
        a.action = it->second.get();
        // Action states start afresh, so a soft controller loses its last position on a rebuild.
        a.state = a.action->newState();
        active_.push_back(std::move(a));
    }
}

void MidiFilter::processMessage(const MidiMsg& msg, int32_t time)
{
    if (!msg.isWellFormed()) return;
    MutexLocker hold(lock_);
    passOnOrderBug();
    handOver(msg, time, false);
}

void MidiFilter::flushPending()
{
    if (!hasPending_.load(std::memory_order_acquire)) return;
    // Does not wait: if the lock is taken, the message stays pending for a later call.
    if (!lock_.tryLock()) return;
    // The empty message says that nothing follows, so the pending one is handled alone and with
    // its own time.
    handOver(MidiMsg(), pendingTime_, true);
    lock_.unlock();
}

void MidiFilter::runQueuedActions()
{
    MutexLocker hold(lock_);
    passOnOrderBug();
    for (const QueuedAction& q : controlQueue_) {
        // The index holds because rebuild and registerAction empty this queue when they change
        // active_.
        ActiveMapping& a = active_[q.mapping];
        a.action->execute(q.message, a.range, a.entry, q.time, a.state.get());
    }
    controlQueue_.clear();
}

size_t MidiFilter::queuedActionCount()
{
    MutexLocker hold(lock_);
    return controlQueue_.size();
}

size_t MidiFilter::deferredCount()
{
    MutexLocker hold(lock_);
    return deferred_.size();
}

void MidiFilter::handOver(const MidiMsg& given, int32_t time, bool onAudioThread)
{
    MidiMsg next = given;
    // The result tells whether the new message still has to be dealt with. For two plain notes,
    // the first is stored, and the second sends it out and takes its place; a message merged into
    // the pending one leaves the place empty.
    if (handle(pending_, pendingTime_, next, onAudioThread)) {
        pending_ = given;
        pendingTime_ = time;
    } else {
        pending_.setNone();
        pendingTime_ = 0;
    }
    hasPending_.store(!pending_.isNone(), std::memory_order_release);
}

int32_t MidiFilter::effectiveMode(const MidiMsg& msg, const MidiMsg& next)
{
    if (hiResMode_ != MidiMappingSet::AutoDetect) return hiResMode_;
    bool moved = true;
    if (isController(next, 16) && msg.kind == MidiMsg::NoteOn)
        cc16Score_ += 2;
    else if (isController(msg, 88) && next.kind == MidiMsg::NoteOn && msg.channel == next.channel)
        cc88Score_ += 3;
    else if (msg.kind == MidiMsg::NoteOn)
        plainScore_ += 2;
    else
        moved = false;
    // An observation costs the three scores 1 apiece, so old evidence fades, and the cap of 4
    // bounds how long a change takes. From plainScore_ 4 and cc88Score_ 0, with CC 88 and note-on
    // alternating, the third CC 88 brings 4 against 3 and switches the mode.
    if (moved) {
        plainScore_ = std::clamp(plainScore_ - 1, 0, 4);
        cc16Score_ = std::clamp(cc16Score_ - 1, 0, 4);
        cc88Score_ = std::clamp(cc88Score_ - 1, 0, 4);
        if (cc16Score_ > plainScore_ && cc16Score_ >= cc88Score_)
            detectedMode_ = MidiMappingSet::Cc16Extension;
        else if (cc88Score_ > plainScore_ && cc88Score_ >= cc16Score_)
            detectedMode_ = MidiMappingSet::VelocityPrefix;
        else
            detectedMode_ = MidiMappingSet::NoHiRes;
    }
    return detectedMode_;
}

bool MidiFilter::handle(MidiMsg msg, int32_t time, MidiMsg& next, bool onAudioThread)
{
    if (msg.isNone()) return true;

    // The two halves of a bank select, in either order.
    if (msg.kind == MidiMsg::Controller && next.kind == MidiMsg::Controller && msg.bits == 7 && next.bits == 7 &&
        std::abs(msg.number - next.number) == 32 && (msg.number == 0 || next.number == 0)) {
        // Controller 0 holds the upper half whichever came first.
        MidiMsg high = msg.number == 0 ? msg : next;
        const MidiMsg low = msg.number == 0 ? next : msg;
        high.appendBits(low.value, 7);
        msg = high;
        next.setNone();
    }
    if (isController(msg, 0)) {
        msg.kind = MidiMsg::BankSelect;
        // A lone upper half is moved up to its place, so value 1 becomes bank 128; a joined pair
        // already has both halves.
        msg.number = msg.bits == 7 ? msg.value * 128 : msg.value;
        msg.value = 0;
        msg.bits = 14;
    }

    switch (effectiveMode(msg, next)) {
    case MidiMappingSet::Cc16Extension:
        if (isController(next, 16)) {
            // Adds three low bits to the velocity: a CC 16 value of 48 contributes 48 / 16 = 3.
            if ((msg.kind == MidiMsg::NoteOn || msg.kind == MidiMsg::NoteOff) && next.value % 16 == 0)
                msg.appendBits(next.value / 16, 3);
            else if (isController(msg, 64) && (next.value == 0 || next.value == 1))
                msg.appendBits(next.value, 1);
            // The extension is used up even if its value did not fit, so it does not go out as a
            // controller.
            next.setNone();
        }
        if (msg.kind == MidiMsg::NoteAftertouch) {
            if (msg.value == 28 && isController(next, 81)) {
                msg = MidiMsg(MidiMsg::DamperVel, msg.number, next.value, 7, msg.channel);
                next.setNone();
            } else {
                msg = MidiMsg(MidiMsg::DamperPos, msg.number, msg.value, 7, msg.channel);
            }
        }
        if (isController(msg, 16)) msg.setNone();
        break;
    case MidiMappingSet::VelocityPrefix:
        if (isController(msg, 88)) {
            // The note's own 7 bits stay on top and the prefix supplies the 7 below. The joined
            // note goes out with the time of the prefix.
            if ((next.kind == MidiMsg::NoteOn || next.kind == MidiMsg::NoteOff) && next.channel == msg.channel &&
                msg.bits == 7)
                next.appendBits(msg.value, 7);
            msg = next;
            next.setNone();
        }
        break;
    default: break;
    }
    // The pending message was dropped, so the new one is kept to wait for its own successor.
    if (msg.isNone()) return true;

    // Listeners run with lock_ held, and on the audio thread when flushPending led here.
    messageSignal.emit(msg, uint32_t(time));
    if (!fire(msg, time, onAudioThread)) postEvent(msg, time);
    return !next.isNone();
}

bool MidiFilter::fire(const MidiMsg& msg, int32_t time, bool onAudioThread)
{
    const bool ranged = msg.kind == MidiMsg::Controller || msg.kind == MidiMsg::NoteOn;
    // Ranges are in 7-bit units, so finer values are cut down first: 8200 of 14 bits becomes 64.
    const int32_t v = msg.bits > 7 ? msg.value >> (msg.bits - 7) : msg.value;
    int matchClass = 0; // 1: the first match came from a text, 2: from the set itself
    bool fired = false;
    for (uint32_t i = 0; i < active_.size(); ++i) {
        ActiveMapping& a = active_[i];
        const MidiMsg& m = a.message;
        if (m.kind != msg.kind || (m.channel != -1 && m.channel != msg.channel) || (m.aux != 255 && m.aux != msg.aux) ||
            (m.number != -1 && m.number != msg.number))
            continue;
        if (ranged && !a.range.isNone() && (v < a.range.min || v > a.range.max)) continue;
        const int cls = a.fromText ? 1 : 2;
        // The first match decides. After a text mapping, matches from the set itself are passed
        // over, so text mappings replace them. This needs the text mappings to come first in the
        // list; the other order is reported, and both kinds run.
        if (matchClass == 0)
            matchClass = cls;
        else if (cls != matchClass) {
            if (matchClass == 1) continue;
            reportOrderBug(onAudioThread);
        }
        // Set even if a full queue drops the entry below, so a mapped message does not reach the
        // piano.
        fired = true;
        if (!a.action->immediate) {
            if (deferred_.size() < kDeferredCapacity) deferred_.push_back({msg, i, time});
        } else if (onAudioThread) {
            if (controlQueue_.size() < kControlQueueCapacity) controlQueue_.push_back({msg, i, time});
        } else {
            a.action->execute(msg, a.range, a.entry, time, a.state.get());
        }
    }
    return fired;
}

void MidiFilter::postEvent(const MidiMsg& msg, int32_t time)
{
    EngineEvent ev;
    // Relies on the order of the enum: kinds from NoteOn upwards are treated as carrying a key,
    // which is transposed and held within 0..127, so 120 + 12 gives 127.
    const bool noteKind = msg.kind >= MidiMsg::NoteOn;
    ev.engineId = msg.channel >= 0 ? msg.channel : (noteKind ? 0 : kAnyChannel);
    ev.number = noteKind ? std::clamp(msg.number + transpose_, 0, 127) : 0;
    ev.value = 0.0f;
    ev.time = time;
    bool checkChannel = false;
    switch (msg.kind) {
    case MidiMsg::NoteOn:
        ev.kind = EngineEvent::kNoteOn;
        ev.value = msg.normalized();
        checkChannel = true;
        break;
    case MidiMsg::NoteOff:
        ev.kind = EngineEvent::kNoteOff;
        ev.value = msg.normalized();
        checkChannel = true;
        break;
    case MidiMsg::Aftertouch:
        ev.kind = EngineEvent::kAftertouch;
        // Marks pressure that belongs to no single key.
        ev.number = -1;
        ev.value = msg.normalized();
        break;
    case MidiMsg::NoteAftertouch:
        ev.kind = EngineEvent::kAftertouch;
        ev.value = msg.normalized();
        break;
    case MidiMsg::AllNotesOff: ev.kind = EngineEvent::kChannelNotesOff; break;
    case MidiMsg::AllSoundsOff: ev.kind = EngineEvent::kAllNotesOff; break;
    case MidiMsg::AllControllersOff: ev.kind = EngineEvent::kResetControllers; break;
    case MidiMsg::NoteTuning:
        ev.kind = EngineEvent::kKeyRemap;
        ev.value = msg.tuningValue();
        break;
    case MidiMsg::DamperPos:
        // Position 0 ends the note; another position starts one with the value 0 set above.
        if (msg.normalized() == 0.0f) {
            ev.kind = EngineEvent::kNoteOff;
            ev.value = 0.25f;
        } else {
            ev.kind = EngineEvent::kNoteOn;
        }
        checkChannel = true;
        break;
    case MidiMsg::DamperVel:
        ev.kind = EngineEvent::kNoteOn;
        checkChannel = true;
        break;
    // Unmapped controllers, program changes and bank selects end here without an event.
    default: return;
    }
    // The channel setting restricts just the kinds that asked for the check; -1 on either side
    // lets the event through.
    if (checkChannel && msg.channel != -1 && channel_ != -1 && msg.channel != channel_) return;
    piano_.postEvent(ev);
}

void MidiFilter::reportOrderBug(bool onAudioThread)
{
    // Reported once per process; the audio thread only leaves a note that the
    // control side reports (passOnOrderBug).
    int expected = 0;
    if (onAudioThread) {
        orderBugState.compare_exchange_strong(expected, 1);
        return;
    }
    // The exchange also covers a note left by the audio thread, so passOnOrderBug finds 2 and
    // stays quiet.
    if (orderBugState.exchange(2) != 2) warning("kjld", "You just found a bug in midifilter, please contact support");
}

void MidiFilter::passOnOrderBug()
{
    int expected = 1;
    // Of several threads that see state 1, one wins the exchange and gives the warning.
    if (orderBugState.compare_exchange_strong(expected, 2))
        warning("kjld", "You just found a bug in midifilter, please contact support");
}

} // namespace kelm
