// The exchange's audio side at the start of a slot's block: the input lists built
// from what the controller, the editor and other slots sent, the host's values
// through the helpers' takeover and the parameter mapping.
#include "NorvakProcessor/ProcessDataManager.h"

#include "NorvakProcessor/PlugInsManager.h"
#include "NorvakProcessor/ProcessDataManagerSlots.h"
#include "Params/SameValue.h"
#include "Params/ShellConstants.h"
#include "plugin/MidiAssignments.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Norvak::WrapperLib {

using Processor::MIDIPacket;
using Processor::ParameterDataEntry;
using Processor::ParameterPacket;
using Processor::ProcessData_V3;

uint32_t ProcessDataManager::ApplyPendingInput(uint32_t slot, PlugInHandler& handler)
{
    if (slot >= kSlots)
        return 0;
    Slot& s = *slots_[slot];
    if (s.generation.load(std::memory_order_acquire) != s.seenGeneration)
        return 0; // the next block drops it
    uint32_t taken = 0;
    // One bracket, as a block's values have: a load one of them asks for is made
    // after all of them, never between two.
    handler.BeginParameterChanges();
    DataRequest request;
    while (s.dataInbox.Pop(request)) {
        handler.SetParameterData(request.processorId, s.dataPool.get() + size_t(request.block) * kDataBlockBytes,
            static_cast<int32_t>(request.size));
        s.dataFree.push_back(request.block);
        ++taken;
    }
    ParameterPacket packet;
    while (s.valueInbox.Pop(packet)) {
        handler.SetParam(packet.mId, packet.mValue);
        ++taken;
    }
    handler.EndParameterChanges();
    // The audio thread takes from these again with its next block.
    s.dataInbox.Rebind();
    s.valueInbox.Rebind();
    return taken;
}

void ProcessDataManager::DiscardInput(Slot& s) noexcept
{
    ParameterPacket packet;
    while (s.valueInbox.Pop(packet)) {
    }
    while (s.linkedInput.Pop(packet)) {
    }
    MIDIPacket midi;
    while (s.midiInput.Pop(midi)) {
    }
    DataRequest request;
    while (s.dataInbox.Pop(request))
        s.dataReturn.Push(request.block);
    s.heldNoteTargets.fill(kNoHeldNote);
}

void ProcessDataManager::TakeHelperRests() noexcept
{
    const uint32_t rests = helperRests_.load(std::memory_order_acquire);
    if (rests != seenHelperRests_) {
        helperMoved_.fill(false);
        // The host's values after a restore are no copies of a controller's from
        // before it.
        echoes_.Clear();
        seenHelperRests_ = rests;
    }
}

bool ProcessDataManager::EchoesClaim(uint32_t id) noexcept
{
    TakeHelperRests();
    return echoes_.Claims(id, hostClock_);
}

bool ProcessDataManager::SetUpNorvakProcessData(
    const HostProcessData& host, ProcessData_V3& data, uint32_t slot, PlugInsManager* handlers) noexcept
{
    if (slot >= kSlots) {
        if (reports_)
            reports_->Post(AudioReportCode::kInvalidSlot, slot);
        return false;
    }
    Slot& s = *slots_[slot];
    const uint32_t resets = takeoverResets_.load(std::memory_order_acquire);
    if (resets != seenTakeoverResets_) {
        for (MidiTakeoverState& state : takeover_)
            state.Reset();
        seenTakeoverResets_ = resets;
    }
    TakeHelperRests();
    const uint32_t generation = s.generation.load(std::memory_order_acquire);
    if (generation != s.seenGeneration) {
        DiscardInput(s);
        s.seenGeneration = generation;
    }
    data.mNumMidiEvents = 0;
    data.mNumOutputMidiEvents = 0;
    data.mNumParamChanges = 0;
    data.mNumOutputParamChanges = 0;
    data.mNumOutputMessages = 0;
    data.mNumParamData = 0;

    data.mNumSamples = host.numSamples;
    data.mNumOutputs = 0;
    data.mNumInputs = 0;
    if (host.hasOutputBus) {
        const uint32_t inputs = host.hasInputBus ? host.numInputChannels : 0;
        if (inputs >= 1 && inputs <= 2 && host.inputs && host.inputs[0] && data.mInputs) {
            for (uint32_t c = 0; c < inputs; ++c)
                data.mInputs[c] = host.inputs[c];
            data.mNumInputs = inputs;
        } else {
            data.mInputs = nullptr;
        }
        const uint32_t outputs = std::min<uint32_t>(host.numOutputChannels, 2);
        if (outputs && host.outputs && data.mOutputs) {
            for (uint32_t c = 0; c < outputs; ++c)
                data.mOutputs[c] = host.outputs[c];
            data.mNumOutputs = outputs;
        }
    }

    PlugInHandler* handler = handlers && slot < handlers->GetSlotCount() ? handlers->AudioHandler(slot) : nullptr;
    data.mNumFeedback = 0;
    data.mFeedback = nullptr;
    if (handler && handler->IsInitialized() && handler->GetInfo()->mNumFeedback > 0) {
        data.mNumFeedback = static_cast<uint32_t>(handler->GetInfo()->mNumFeedback);
        data.mFeedback = handler->GetFeedbackBuffers();
    }

    // Values and data blocks from the controller and the editor apply at the start
    // of the block.
    ParameterPacket packet;
    while (data.mNumParamChanges < kMaxParamPackets && s.valueInbox.Pop(packet))
        s.params[data.mNumParamChanges++] = packet;
    DataRequest request;
    while (s.dataInUseCount < kDataBlocks && s.dataInbox.Pop(request)) {
        s.paramData[data.mNumParamData++] = ParameterDataEntry{
            request.processorId, 0, request.size, s.dataPool.get() + size_t(request.block) * kDataBlockBytes};
        s.dataInUse[s.dataInUseCount++] = request.block;
    }
    data.mParamData = s.paramData.data();
    while (data.mNumParamChanges < kMaxParamPackets && s.linkedInput.Pop(packet))
        s.params[data.mNumParamChanges++] = packet;
    data.mParamChanges = s.params.get();
    data.mMidiEvents = s.midi.get();
    MIDIPacket midi;
    while (s.midiInput.Pop(midi))
        ProcessMidiEventInSlots(slot, data, midi);

    const Snapshot* snap = CurrentSnapshot();
    if (snap && host.params)
        AddHostParams(host, data, slot, *snap);
    if (host.events)
        AddHostEvents(host, data, slot, snap);
    if (slot == 0) // the last pass of a block
        hostClock_ += host.numSamples;
    return true;
}

float ProcessDataManager::ApplyHelper(const HelperRoute& helper, float hostValue, float current) noexcept
{
    const float range = helper.hi - helper.lo;
    if (!helper.relative)
        return range * hostValue + helper.lo;
    const float x = current + (hostValue - 64.0f / 127.0f) * range;
    return x < helper.lo ? helper.lo : (x > helper.hi ? helper.hi : x);
}

bool ProcessDataManager::HelperValue(const HelperRoute& helper, float raw, float current, float* out) noexcept
{
    float c = (helper.hi - helper.lo) * raw + helper.lo;
    MidiTakeoverState& state = takeover_[helper.controllerIndex];
    if (helper.takeover == static_cast<int32_t>(MidiTakeoverMode::kLegacyRelative))
        ApplyTakeover(state, helper.takeover, c, c);
    if (helper.relative) {
        *out = ApplyHelper(helper, raw, current);
        return true;
    }
    if (helper.takeover != static_cast<int32_t>(MidiTakeoverMode::kNone) &&
        helper.takeover != static_cast<int32_t>(MidiTakeoverMode::kLegacyRelative)) {
        float p = current;
        if (!ApplyTakeover(state, helper.takeover, c, p))
            return false;
        c = p;
    }
    *out = c;
    return true;
}

bool ProcessDataManager::HeldForLearn(const Snapshot& snap, const HostParamPoint& point, const HelperRoute* helper) noexcept
{
    const uint32_t arms = learnArms_.load(std::memory_order_acquire);
    if (arms != seenLearnArms_) {
        seenLearnArms_ = arms;
        learnHeld_ = kNoController;
    }
    const int64_t learning = learnTarget_.load(std::memory_order_acquire);
    const int64_t first = snap.settings.firstMidiHelper;
    const int64_t index = static_cast<int64_t>(point.id) - first;
    if (learning < 0 || first < 0 || index < 0 || index >= static_cast<int64_t>(kControllerSlots))
        return false;
    const uint32_t slot = static_cast<uint32_t>(index);
    const uint32_t controller = slot % static_cast<uint32_t>(kMidiCcCount);
    // Bank select (0 and 32) is never learned.
    if (controller == 0 || controller == 32 || !std::isfinite(point.value))
        return false;
    const float v = static_cast<float>(point.value);
    if (!helperMoved_[slot] && v == kMidiHelperRest)
        return false; // a host's rest is no move
    if (learnHeld_ == kNoController)
        learnHeld_ = slot;
    if (learnHeld_ != slot || (helper && static_cast<int64_t>(helper->targetId) == learning))
        return false; // another controller, or the learned one on its new route
    helperMoved_[slot] = true;
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    learnMove_.store((static_cast<uint64_t>(point.id) + 1) << 32 | bits, std::memory_order_release);
    return true;
}

void ProcessDataManager::AddHostParams(
    const HostProcessData& host, ProcessData_V3& data, uint32_t slot, const Snapshot& snap) noexcept
{
    Slot& s = *slots_[slot];
    const bool mapping = !snap.settings.mapping.sources.empty();
    const double rate = host.context ? host.context->sampleRate : 0.0;
    const uint64_t second = static_cast<uint64_t>(rate >= 1.0 && rate < 1e7 ? rate : 44100.0);
    for (uint32_t i = 0; i < host.numParams; ++i) {
        const HostParamPoint& point = host.params[i];
        const HelperRoute* helper = snap.FindHelper(point.id);
        const uint32_t target = helper ? helper->targetId : point.id;
        size_t index = 0;
        const ParamRoute* route = snap.FindParam(target, &index);
        const bool source = mapping && snap.FindSource(target);
        // A change is handled once, in the pass of its own slot (slot 0 for a mapping
        // source that no processor receives).
        if ((route ? route->slot : 0) != slot)
            continue;
        if (HeldForLearn(snap, point, helper))
            continue; // the controller being learned: the controller learns it first
        if (!route && !source)
            continue;
        // A host value that is not a number changes nothing, before a helper makes a
        // step or a takeover of it.
        if (!std::isfinite(point.value))
            continue;
        float v = static_cast<float>(point.value);
        // A helper that has not moved yet takes its rest for no change (a host may
        // send every parameter its default).
        if (helper && !helperMoved_[helper->controllerIndex]) {
            if (v == kMidiHelperRest)
                continue;
            helperMoved_[helper->controllerIndex] = true;
        }
        const float current =
            route ? snap.values[index].load(std::memory_order_relaxed) : snap.MappingValueOr(static_cast<int32_t>(target), 0.0f);
        const uint64_t at = hostClock_ + static_cast<uint64_t>(std::max(point.sampleOffset, 0));
        // The host's copy of a value the controller told it, come back after newer
        // ones of a MIDI controller, changes nothing: neither what plays nor what the
        // state saves (the block's store left what waits to this pass: EchoesClaim).
        const bool claimed = !helper && echoes_.Waits(target);
        const auto copies = [v](double told) noexcept { return SameValue(told, v); };
        const HostEchoes::Back back =
            claimed ? echoes_.CameBack(target, current, at, second, copies) : HostEchoes::Back::kNotTold;
        if (back == HostEchoes::Back::kOlder) {
            if (playedStore_)
                playedStore_(playedContext_, target, current);
            continue;
        }
        if (helper && !HelperValue(*helper, v, current, &v))
            continue; // the takeover holds the target where it is
        // A learned range may be anything the assignment carried: what it gives is held
        // to the normalised range, and a value that is not a number changes nothing.
        if (!std::isfinite(v))
            continue;
        v = std::clamp(v, 0.0f, 1.0f);
        // Every value the mapping reads follows the host (a destination's too).
        if (std::atomic<float>* stored = mapping ? snap.MappingValue(target) : nullptr)
            stored->store(v, std::memory_order_relaxed);
        if (source)
            AddMappedValues(snap, data, slot, target, v, point.sampleOffset);
        // What a MIDI controller set plays from here: it is the parameter's own value
        // at once (a state saved before any tick holds it), and the controller hears
        // it, to make it the host's value too.
        if (helper) {
            GiveOfItsOwn(target, v, at);
            // The sources that mirror the target (a hardware knob that stands for it)
            // take its value in the controller, which tells the host them too.
            if (const MappingDestination* mirrored = mapping ? snap.FindDestination(target) : nullptr)
                for (const MappingPair& p : mirrored->pairs)
                    if (p.source != -1 && p.amount == -1)
                        GiveOfItsOwn(static_cast<uint32_t>(p.source), v, at);
            // So do the destinations it drives as a mapping source, and the sources
            // that mirror those.
            for (uint32_t i = 0; source && i < mappedCount_; ++i)
                GiveOfItsOwn(mapped_[i].first, mapped_[i].second, at);
            Report(target, LatestValues::Kind::kLearned, slot, v);
        } else {
            // The host's own value is newer than anything reported of the parameter
            // before it (a model's values, a helper's): none of those reaches the
            // controller over it.
            latest_.Withdraw(target);
        }
        if ((helper || claimed) && playedStore_)
            playedStore_(playedContext_, target, v);
        if (!route)
            continue;
        snap.values[index].store(v, std::memory_order_relaxed);
        if (data.mNumParamChanges >= kMaxParamPackets) {
            if (reports_)
                reports_->Post(AudioReportCode::kParamOverflow, target);
            continue;
        }
        s.params[data.mNumParamChanges++] = ParameterPacket{route->processorId, point.sampleOffset, route->ToProcessor(v)};
        // The same-named parameters of the other slots follow with their next block.
        const auto& linked = snap.settings.linked;
        auto it = std::lower_bound(
            linked.begin(), linked.end(), target, [](const ParamRoute& r, uint32_t id) { return r.pluginId < id; });
        for (; it != linked.end() && it->pluginId == target; ++it)
            if (it->slot < kSlots)
                slots_[it->slot]->linkedInput.Push(ParameterPacket{it->processorId, point.sampleOffset, it->ToProcessor(v)});
    }
}

void ProcessDataManager::GiveOfItsOwn(uint32_t id, float value, uint64_t at) noexcept
{
    echoes_.Told(id, value, at, hostClock_);
    if (id & kInternalParamBit)
        return; // no parameter of the host's
    for (uint32_t i = 0; i < hostOutputCount_; ++i)
        if (hostOutputs_[i].id == id) {
            hostOutputs_[i].value = value;
            hostOutputs_[i].at = at;
            return;
        }
    if (hostOutputCount_ < kMaxHostOutputs) {
        hostOutputs_[hostOutputCount_++] = HostOutput{id, value, at};
        return;
    }
    // The controller still hears it with its tick.
    if (reports_)
        reports_->Post(AudioReportCode::kParamOverflow, id);
}

void ProcessDataManager::Propagate(const Snapshot& snap, uint32_t source, float value, uint32_t depth) noexcept
{
    auto emit = [this](uint32_t id, float v) {
        if (mappedCount_ < kMaxMappedValues)
            mapped_[mappedCount_++] = {id, v};
        else
            droppedMappedValues_.fetch_add(1, std::memory_order_relaxed);
    };
    // A chain of destinations that are sources again ends at a fixed depth.
    const MappingSource* from = snap.FindSource(source);
    if (!from)
        return;
    if (depth >= kMaxMappingDepth) {
        droppedMappedValues_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    for (uint32_t destinationId : from->destinations) {
        const MappingDestination* d = snap.FindDestination(destinationId);
        if (!d)
            continue;
        const auto direct = std::find_if(d->pairs.begin(), d->pairs.end(),
            [&](const MappingPair& p) { return p.source == static_cast<int32_t>(source); });
        // Each destination moves once per change: one reached again (through another
        // source, or a source that names it several times) is passed over, so the work
        // of a change is bounded by the destinations, whatever shape the mapping has.
        // The bases of this change: the manager's, else the destination's current value;
        // a direct source sets its destination's base.
        const bool visited = std::any_of(mappingBases_.begin(), mappingBases_.begin() + mappingBaseCount_,
            [destinationId](const std::pair<uint32_t, float>& b) { return b.first == destinationId; });
        if (visited)
            continue;
        if (mappingBaseCount_ >= kMaxMappedValues) {
            droppedMappedValues_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        mappingBases_[mappingBaseCount_] = {
            destinationId, d->hasBase ? d->base : snap.MappingValueOr(static_cast<int32_t>(destinationId), 0.0f)};
        float* base = &mappingBases_[mappingBaseCount_++].second;
        if (direct != d->pairs.end() && direct->amount == -1)
            *base = value;
        float sum = 0.0f;
        for (const MappingPair& p : d->pairs)
            if (p.source != -1 && p.amount != -1)
                sum += (snap.MappingValueOr(p.amount, 0.5f) - 0.5f) * 2.0f * snap.MappingValueOr(p.source, 0.0f);
        const float v = std::clamp(*base + sum, 0.0f, 1.0f);
        emit(destinationId, v);
        for (const MappingPair& p : d->pairs)
            if (p.source != -1 && p.amount == -1)
                emit(static_cast<uint32_t>(p.source), *base);
        if (d->mappable)
            Propagate(snap, destinationId, v, depth + 1);
    }
}

void ProcessDataManager::AddMappedValues(const Snapshot& snap, ProcessData_V3& data, uint32_t slot, uint32_t source,
    float value, int32_t offset) noexcept
{
    mappedCount_ = 0;
    mappingBaseCount_ = 0;
    Propagate(snap, source, value, 0);
    Slot& s = *slots_[slot];
    for (uint32_t i = 0; i < mappedCount_; ++i) {
        size_t index = 0;
        const ParamRoute* route = snap.FindParam(mapped_[i].first, &index);
        if (!route || route->slot >= kSlots)
            continue;
        const ParameterPacket packet{route->processorId, offset, route->ToProcessor(mapped_[i].second)};
        if (route->slot != slot)
            slots_[route->slot]->linkedInput.Push(packet); // that slot's next block
        else if (data.mNumParamChanges < kMaxParamPackets)
            s.params[data.mNumParamChanges++] = packet;
        else if (reports_)
            reports_->Post(AudioReportCode::kParamOverflow, mapped_[i].first);
    }
}

} // namespace Norvak::WrapperLib
