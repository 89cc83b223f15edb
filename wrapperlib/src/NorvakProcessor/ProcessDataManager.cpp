// The exchange's message-thread side: construction, the published settings, the
// values, data blocks and notes the controller and the editor send to the audio
// thread, and the slots' feedback streams.
#include "NorvakProcessor/ProcessDataManager.h"

#include "NorvakProcessor/ProcessDataManagerSlots.h"

#include "Log.h"

#include <algorithm>
#include <cstring>

namespace Norvak::WrapperLib {

using Processor::MIDIPacket;
using Processor::ParameterPacket;

namespace {
// Compares position by position, so both lists need the same order; Publish passes lists it has
// sorted by helper id. Lists of different length are unequal.
bool SameHelpers(const std::vector<HelperRoute>& a, const std::vector<HelperRoute>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const HelperRoute& x, const HelperRoute& y) {
        return x.helperId == y.helperId && x.targetId == y.targetId && x.lo == y.lo && x.hi == y.hi &&
            x.relative == y.relative && x.takeover == y.takeover && x.controllerIndex == y.controllerIndex;
    });
}
} // namespace

// ---------------------------------------------------------------- message thread

void ProcessDataManager::SetUp(IExchangeOwner* owner)
{
    if (owner_)
        CLog::Log("internal", CLog::eError, "second call to this function processDataManager::SetUp should not happen");
    owner_ = owner;
    // Set after owner_ is stored, so a thread that reads true through IsSetUp also sees the owner.
    setUp_.exchange(owner != nullptr, std::memory_order_acq_rel);
}

ProcessDataManager::ProcessDataManager(AudioReports* reports)
    : reports_(reports)
{
    for (auto& slot : slots_)
        slot = std::make_unique<Slot>();
    for (auto& state : noteStates_)
        state = ParameterPacket{};
    // Publishing empty settings gives the audio thread a snapshot from the start; the slots must
    // exist before any block runs.
    Publish(ExchangeSettings{});
}

ProcessDataManager::~ProcessDataManager()
{
    // A count of 0 withdraws every stream, so the address listener hears null for each while the
    // exchange still exists.
    for (uint32_t slot = 0; slot < kSlots; ++slot)
        SetSlotFeedbackStreams(slot, 0, 0.0f);
}

// Builds a complete new snapshot aside, sorted for lookup, and swaps it in with one store, so an
// audio pass sees either the old settings or the new ones, never a mixture. It may wait for
// running passes and so must not be called from inside one.
void ProcessDataManager::Publish(ExchangeSettings settings)
{
    auto snap = std::make_unique<Snapshot>();
    std::vector<size_t> order(settings.params.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
        [&](size_t a, size_t b) { return settings.params[a].pluginId < settings.params[b].pluginId; });
    snap->values = std::make_unique<std::atomic<float>[]>(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        snap->settings.params.push_back(settings.params[order[i]]);
        // The value is fetched by the parameter's position before sorting, so it stays with its
        // parameter; one without an initial value starts at 0.
        snap->values[i].store(order[i] < settings.initialValues.size() ? settings.initialValues[order[i]] : 0.0f);
    }
    std::vector<size_t> byProc(snap->settings.params.size());
    for (size_t i = 0; i < byProc.size(); ++i)
        byProc[i] = i;
    const auto& params = snap->settings.params;
    // A second view of the same parameters, ordered by slot and processor id; byProcessorIndex
    // leads back to the place in params and values. If plug-in id 3 is in slot 1 and id 7 in slot
    // 0, the view is 7, 3 and its indices are 1, 0.
    std::stable_sort(byProc.begin(), byProc.end(), [&](size_t a, size_t b) {
        return std::make_pair(params[a].slot, params[a].processorId) < std::make_pair(params[b].slot, params[b].processorId);
    });
    for (size_t i : byProc) {
        snap->byProcessor.push_back(params[i]);
        snap->byProcessorIndex.push_back(static_cast<uint32_t>(i));
    }
    snap->settings.midiChannel = settings.midiChannel;
    snap->settings.zones = settings.zones;
    snap->settings.slotHasInstrument = settings.slotHasInstrument;
    snap->settings.programChangeId = settings.programChangeId;
    snap->settings.keyboardNoteId = settings.keyboardNoteId;
    snap->settings.firstMidiHelper = settings.firstMidiHelper;
    for (const HelperRoute& helper : settings.helpers) {
        // The takeover memory has one entry per controller slot, 2080 in all, so a helper with a
        // larger index has no place in it and is left out; the other helpers are still published.
        if (helper.controllerIndex < kControllerSlots)
            snap->settings.helpers.push_back(helper);
        else
            CLog::Log("parameters", CLog::eError, "MIDI controller helper ", helper.helperId,
                " refused: controller slot ", helper.controllerIndex, " out of range");
    }
    std::sort(snap->settings.helpers.begin(), snap->settings.helpers.end(),
        [](const HelperRoute& a, const HelperRoute& b) { return a.helperId < b.helperId; });
    snap->settings.linked = std::move(settings.linked);
    std::stable_sort(snap->settings.linked.begin(), snap->settings.linked.end(),
        [](const ParamRoute& a, const ParamRoute& b) { return a.pluginId < b.pluginId; });

    MappingSettings& mapping = settings.mapping;
    // Needs a lookup function, a nonzero handle and a manager the lookup still finds; otherwise
    // the snapshot carries no mapping.
    const bool mappingLive = liveManagers_ && mapping.manager && liveManagers_(mapping.manager);
    if (mappingLive) {
        auto byId = [](const auto& a, const auto& b) { return a.id < b.id; };
        std::sort(mapping.sources.begin(), mapping.sources.end(), byId);
        std::sort(mapping.destinations.begin(), mapping.destinations.end(), byId);
        // Pairs sort by id, then by value, so of a repeated id the loop below keeps the smallest
        // value: (5, 0.2), (5, 0.7), (8, 0.1) become ids 5 and 8 with 0.2 and 0.1. The array is
        // sized for all pairs, and cells past the last distinct id stay unused.
        std::sort(mapping.values.begin(), mapping.values.end());
        snap->mappingValues = std::make_unique<std::atomic<float>[]>(mapping.values.size());
        for (const auto& [id, value] : mapping.values) {
            if (!snap->mappingIds.empty() && snap->mappingIds.back() == id)
                continue;
            snap->mappingValues[snap->mappingIds.size()].store(value);
            snap->mappingIds.push_back(id);
        }
        snap->settings.mapping = std::move(mapping);
    } else if (!mapping.sources.empty()) {
        CLog::Log("parameters", CLog::eError, "parameter mapping refused: its manager ", mapping.manager,
            " is not a live mapping manager");
    }

    // Publishing for another reason, such as a new zone, leaves the helpers equal and lets
    // controllers that have already taken over keep their targets.
    if (!ownedSnapshot_ || !SameHelpers(ownedSnapshot_->settings.helpers, snap->settings.helpers))
        ResetTakeover();

    std::unique_ptr<const Snapshot> fresh(snap.release());
    // The order matters: the new pointer is stored, passes that may hold the old one end, and only
    // then does the assignment free the old snapshot. Assigning before the wait would free it
    // under a running block.
    snapshot_.store(fresh.get(), std::memory_order_seq_cst);
    epoch_.WaitForPasses();
    ownedSnapshot_ = std::move(fresh);
}

void ProcessDataManager::SetLearnTarget(int64_t pluginId)
{
    // The target is stored before the count is raised, so a reader that sees the new count through
    // an acquire load also sees its target. The count is what tells a repeated learn of the same
    // parameter from the one before.
    learnTarget_.store(pluginId, std::memory_order_release);
    learnArms_.fetch_add(1, std::memory_order_acq_rel);
}

bool ProcessDataManager::TakeLearnMove(uint32_t& helperId, float& value)
{
    // Id and value share one 64-bit word, so a single exchange takes a matching pair and empties
    // the cell. The id is stored plus one, which keeps helper 0 with value 0.0 distinct from the
    // empty cell: a high half of 6 means helper 5.
    const uint64_t move = learnMove_.exchange(0, std::memory_order_acq_rel);
    if (move == 0)
        return false;
    helperId = static_cast<uint32_t>(move >> 32) - 1;
    const uint32_t bits = static_cast<uint32_t>(move);
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

// Checks every id before writing any value, so a false return leaves the published values
// untouched. The values are stored one by one into the live snapshot, and an audio pass may meet
// some new ones beside old ones. Ids absent from the list keep their value.
bool ProcessDataManager::RefreshMappingValues(const MappingSettings& mapping)
{
    if (!ownedSnapshot_ || !SameMappingShape(ownedSnapshot_->settings.mapping, mapping))
        return false;
    // The ids are those of the published values: a value the snapshot lacks means
    // another shape.
    for (const auto& [id, value] : mapping.values)
        if (!ownedSnapshot_->MappingValue(id))
            return false;
    for (const auto& [id, value] : mapping.values)
        ownedSnapshot_->MappingValue(id)->store(value, std::memory_order_relaxed);
    return true;
}

bool ProcessDataManager::HasMapping() const
{
    return ownedSnapshot_ && !ownedSnapshot_->settings.mapping.sources.empty();
}

bool ProcessDataManager::PushParamValue(uint32_t slot, uint32_t processorId, float value)
{
    if (slot >= kSlots)
        return false;
    return slots_[slot]->valueInbox.Push(ParameterPacket{processorId, 0, value});
}

bool ProcessDataManager::PushFromAudio(uint32_t pluginId, float value) noexcept
{
    // The route points into the snapshot, so the pass must stay open until the route's last use;
    // without it Publish could free the snapshot in between.
    AudioEpoch::Pass pass(epoch_);
    const Snapshot* snap = CurrentSnapshot();
    size_t index = 0;
    const ParamRoute* route = snap ? snap->FindParam(pluginId, &index) : nullptr;
    if (!route || route->slot >= kSlots)
        return true; // not a parameter of a processor: nothing to send
    return slots_[route->slot]->linkedInput.Push(ParameterPacket{route->processorId, 0, route->ToProcessor(value)});
}

bool ProcessDataManager::PushParamData(uint32_t slot, uint32_t processorId, const void* data, uint32_t size)
{
    if (slot >= kSlots || size > kDataBlockBytes || (size && !data)) {
        CLog::Log("message", CLog::eError, "parameter data of ", size, " bytes refused for slot ", slot);
        return false;
    }
    Slot& s = *slots_[slot];
    uint32_t back = 0;
    // Blocks the audio thread has finished with come back through a ring, because the free list
    // itself belongs to the message thread.
    while (s.dataReturn.Pop(back))
        s.dataFree.push_back(back);
    if (s.dataFree.empty()) {
        CLog::Log("message", CLog::eError, "no free parameter data block for slot ", slot);
        return false;
    }
    const uint32_t block = s.dataFree.back();
    if (size)
        std::memcpy(s.dataPool.get() + size_t(block) * kDataBlockBytes, data, size);
    // The bytes are copied before the push, which hands the block to the audio thread. The block
    // leaves the free list only after the push succeeds, so a full ring costs no block.
    if (!s.dataInbox.Push(DataRequest{processorId, size, block}))
        return false;
    s.dataFree.pop_back();
    return true;
}

bool ProcessDataManager::PushKeyboardNote(uint32_t slot, uint32_t note, float value)
{
    if (slot >= 3 || note >= 128)
        return false;
    // Truncates to a velocity: 0.5 gives 63 and 1.0 gives 127. A value below 1/127, such as 0.005,
    // gives 0 and so becomes a note-off.
    const uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(value * 127.0f)) & 0xFFu;
    const MIDIPacket packet{Processor::PackMidi(v ? Processor::kMidiNoteOn : Processor::kMidiNoteOff, note, v & 0x7Fu),
        0, 3};
    if (slot == 0)
        for (auto& s : slots_)
            s->midiInput.Push(packet);
    else
        slots_[slot]->midiInput.Push(packet);
    return true;
}

bool ProcessDataManager::AddMessageThreadOutput(const ParameterPacket& packet, uint32_t slot)
{
    if (slot >= kSlots)
        return false;
    auto& queue = slots_[slot]->messageThreadOutput;
    // A plain container without a ring's fixed size, so the limit is checked here to keep it from
    // growing while nothing drains it.
    if (queue.size() >= kOutputRingSize) {
        CLog::Log("parameters", CLog::eError, "No more space available in the parameter output queue");
        return false;
    }
    queue.push_back(packet);
    return true;
}

void ProcessDataManager::ClearSlotQueues(uint32_t slot)
{
    if (slot >= kSlots)
        return;
    Slot& s = *slots_[slot];
    // The audio thread is the consumer of the input rings, so they cannot be emptied from here.
    // The output ring's consumer is the message thread, which may pop it at once; each popped
    // block returns to the pool, or the pool would shrink with every clear.
    s.generation.fetch_add(1, std::memory_order_release);
    OutputMessage message;
    while (s.messageOutput.Pop(message))
        s.outputFree.Push(message.block);
    latest_.Drop(slot);
    s.messageThreadOutput.clear();
}

// Shrinks first, then grows, and the audio side's count never covers a stream that is leaving or
// not yet there. Streams below the new count keep their buffer and take the new rate. Waits for
// running audio passes even when no stream is removed.
void ProcessDataManager::SetSlotFeedbackStreams(uint32_t slot, uint32_t count, float sampleRate)
{
    if (slot >= kSlots)
        return;
    Slot& s = *slots_[slot];
    count = std::min(count, kMaxFeedbackStreams);
    // Going from 5 streams to 2 lowers the count at once; going from 2 to 5 leaves it at 2 until
    // the last line, when the three new buffers exist.
    s.feedbackCount.store(std::min(count, s.feedbackCount.load()), std::memory_order_seq_cst);
    for (uint32_t i = count; i < kMaxFeedbackStreams; ++i) {
        if (!s.ownedFeedback[i])
            continue;
        if (feedbackListener_)
            feedbackListener_(slot, i, nullptr);
        s.feedback[i].store(nullptr, std::memory_order_seq_cst);
    }
    // A pass begun earlier may still hold an address cleared above, so the buffers are freed only
    // after it ends.
    epoch_.WaitForPasses();
    for (uint32_t i = count; i < kMaxFeedbackStreams; ++i)
        s.ownedFeedback[i].reset();
    for (uint32_t i = 0; i < count; ++i) {
        if (!s.ownedFeedback[i]) {
            s.ownedFeedback[i] = std::make_unique<FeedbackStreamBuffer>();
            s.feedback[i].store(s.ownedFeedback[i].get(), std::memory_order_seq_cst);
            if (feedbackListener_)
                feedbackListener_(slot, i, s.ownedFeedback[i].get());
        }
        s.ownedFeedback[i]->SetSampleRate(sampleRate);
    }
    s.feedbackCount.store(count, std::memory_order_seq_cst);
}

// Returns null for an index out of range or a stream that does not exist. The exchange keeps
// ownership, so the pointer is good only until the stream is removed.
FeedbackStreamBuffer* ProcessDataManager::FeedbackStream(uint32_t slot, uint32_t index) const
{
    return slot < kSlots && index < kMaxFeedbackStreams ? slots_[slot]->ownedFeedback[index].get() : nullptr;
}

} // namespace Norvak::WrapperLib
