#include "NorvakProcessor/ProcessDataManager.h"

#include "NorvakProcessor/PlugInsManager.h"
#include "Params/IParametersModifier.h"
#include "Params/ShellConstants.h"

#include "Log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace Norvak::WrapperLib {

using Processor::MIDIPacket;
using Processor::ParameterDataEntry;
using Processor::ParameterPacket;
using Processor::ProcessData_V3;

namespace {
constexpr uint8_t kNoHeldNote = 255;
constexpr uint32_t kStateSyncWellKnownIndex = 8;

bool SameHelpers(const std::vector<HelperRoute>& a, const std::vector<HelperRoute>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const HelperRoute& x, const HelperRoute& y) {
        return x.helperId == y.helperId && x.targetId == y.targetId && x.lo == y.lo && x.hi == y.hi &&
            x.relative == y.relative && x.takeover == y.takeover && x.controllerIndex == y.controllerIndex;
    });
}

// Stores a float value that came from the processor side (origin 3) when the model
// holds another one; false when nothing changed.
bool StoreFromProcessor(IParametersModifier& model, uint32_t id, float value)
{
    constexpr uint32_t kFromProcessing = 3;
    if (IsInternalParamId(id)) {
        uint64_t size = 0;
        const void* bytes = nullptr;
        model.GetInternalValue(id, size, bytes);
        float current = 0.0f;
        if (size != sizeof(float) || !bytes)
            return false;
        std::memcpy(&current, bytes, sizeof(float));
        if (current == value)
            return false;
        // Stored, and forwarded to no processor: SetInternalValue answers false for
        // a value from the processing side, which still goes on to the controller.
        model.SetInternalValue(id, sizeof(float), &value, kFromProcessing);
        return true;
    }
    if (model.GetVstParameterValue(id) == value)
        return false;
    model.SetVstValue(id, value, kFromProcessing);
    return true;
}
} // namespace

struct ProcessDataManager::Slot {
    Slot()
        : params(std::make_unique<ParameterPacket[]>(kMaxParamPackets)), midi(std::make_unique<MIDIPacket[]>(kMaxMidiPackets)), linkedInput(kMaxParamPackets), midiInput(kMaxMidiPackets), valueInbox(kValueInboxSize), dataInbox(kDataBlocks), dataReturn(kDataBlocks), dataPool(std::make_unique<uint8_t[]>(size_t(kDataBlocks) * kDataBlockBytes)), messageOutput(kOutputRingSize), outputFree(kOutputBlocks), outputPool(std::make_unique<uint8_t[]>(size_t(kOutputBlocks) * kOutputBlockBytes)), paramOutput(kOutputRingSize)
    {
        for (uint32_t b = 0; b < kDataBlocks; ++b)
            dataFree.push_back(kDataBlocks - 1 - b);
        for (uint32_t b = 0; b < kOutputBlocks; ++b)
            outputFree.Push(b);
        heldNoteTargets.fill(kNoHeldNote);
        for (auto& f : feedback)
            f.store(nullptr);
    }

    std::unique_ptr<ParameterPacket[]> params;
    std::unique_ptr<MIDIPacket[]> midi;
    std::array<ParameterDataEntry, kDataBlocks> paramData{};
    SpscRing<ParameterPacket> linkedInput; // audio -> audio (another slot's next block)
    SpscRing<MIDIPacket> midiInput; // message -> audio
    SpscRing<ParameterPacket> valueInbox; // message -> audio
    SpscRing<DataRequest> dataInbox; // message -> audio
    SpscRing<uint32_t> dataReturn; // audio -> message: data blocks done with
    std::vector<uint32_t> dataFree; // message thread only
    std::unique_ptr<uint8_t[]> dataPool;
    std::array<uint32_t, kDataBlocks> dataInUse{}; // audio: blocks of the current block
    uint32_t dataInUseCount = 0;
    SpscRing<OutputMessage> messageOutput; // audio -> timer
    SpscRing<uint32_t> outputFree; // timer -> audio: output blocks sent
    std::array<uint32_t, kOutputBlocks> outputSpare{}; // audio: free output blocks in hand
    uint32_t outputSpareCount = 0;
    std::unique_ptr<uint8_t[]> outputPool;
    SpscRing<OutputParam> paramOutput; // audio -> timer
    std::deque<ParameterPacket> messageThreadOutput; // message thread only
    std::atomic<uint8_t> outputQueueFull{0};
    std::atomic<uint32_t> generation{0};
    uint32_t seenGeneration = 0; // audio
    std::array<uint8_t, 128> heldNoteTargets{};
    std::array<std::atomic<FeedbackStreamBuffer*>, kMaxFeedbackStreams> feedback;
    std::atomic<uint32_t> feedbackCount{0};
    std::array<std::unique_ptr<FeedbackStreamBuffer>, kMaxFeedbackStreams> ownedFeedback; // message thread
};

struct ProcessDataManager::Snapshot {
    ExchangeSettings settings;
    std::vector<ParamRoute> byProcessor; // sorted by (slot, processorId); pluginId kept
    std::vector<uint32_t> byProcessorIndex; // index into settings.params
    std::unique_ptr<std::atomic<float>[]> values; // current value of each params entry
    std::vector<uint32_t> mappingIds; // sorted: the ids of mappingValues
    std::unique_ptr<std::atomic<float>[]> mappingValues; // current values of the ids the mapping involves

    template <typename T>
    static const T* FindById(const std::vector<T>& list, uint32_t id) noexcept
    {
        auto it = std::lower_bound(
            list.begin(), list.end(), id, [](const T& entry, uint32_t key) { return entry.id < key; });
        return it == list.end() || it->id != id ? nullptr : &*it;
    }
    const MappingSource* FindSource(uint32_t id) const noexcept { return FindById(settings.mapping.sources, id); }
    const MappingDestination* FindDestination(uint32_t id) const noexcept
    {
        return FindById(settings.mapping.destinations, id);
    }
    std::atomic<float>* MappingValue(uint32_t id) const noexcept
    {
        auto it = std::lower_bound(mappingIds.begin(), mappingIds.end(), id);
        return it == mappingIds.end() || *it != id ? nullptr : &mappingValues[static_cast<size_t>(it - mappingIds.begin())];
    }
    float MappingValueOr(int32_t id, float fallback) const noexcept
    {
        // -1 is no parameter; an internal parameter's id (top bit set) is negative here.
        const std::atomic<float>* v = id == -1 ? nullptr : MappingValue(static_cast<uint32_t>(id));
        return v ? v->load(std::memory_order_relaxed) : fallback;
    }

    const ParamRoute* FindParam(uint32_t pluginId, size_t* index) const noexcept
    {
        const auto& p = settings.params;
        auto it = std::lower_bound(
            p.begin(), p.end(), pluginId, [](const ParamRoute& r, uint32_t id) { return r.pluginId < id; });
        if (it == p.end() || it->pluginId != pluginId)
            return nullptr;
        *index = static_cast<size_t>(it - p.begin());
        return &*it;
    }
    const HelperRoute* FindHelper(uint32_t id) const noexcept
    {
        const auto& h = settings.helpers;
        auto it = std::lower_bound(
            h.begin(), h.end(), id, [](const HelperRoute& r, uint32_t key) { return r.helperId < key; });
        return it == h.end() || it->helperId != id ? nullptr : &*it;
    }
    bool FindPluginId(uint32_t slot, uint32_t processorId, uint32_t* pluginId, size_t* index) const noexcept
    {
        auto it = std::lower_bound(byProcessor.begin(), byProcessor.end(), std::make_pair(slot, processorId),
            [](const ParamRoute& r, const std::pair<uint32_t, uint32_t>& key) {
                return std::make_pair(r.slot, r.processorId) < key;
            });
        if (it == byProcessor.end() || it->slot != slot || it->processorId != processorId)
            return false;
        *pluginId = it->pluginId;
        *index = byProcessorIndex[static_cast<size_t>(it - byProcessor.begin())];
        return true;
    }
};

// ---------------------------------------------------------------- feedback streams

void FeedbackStreamBuffer::Lock()
{
    while (!TryLock())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FeedbackStreamBuffer::SetSampleRate(float rate)
{
    if (rate == rate_ || rate != rate)
        return;
    rate_ = rate;
    const size_t capacity = rate > 0.0f ? static_cast<size_t>(rate * 0.08f) : 0;
    std::unique_ptr<SpscRing<float>> fresh = capacity ? std::make_unique<SpscRing<float>>(capacity) : nullptr;
    Lock();
    ring_.swap(fresh);
    Unlock();
}

bool FeedbackStreamBuffer::Write(const float* samples, uint32_t count) noexcept
{
    if (!TryLock())
        return false;
    if (ring_)
        for (uint32_t i = 0; i < count && ring_->Push(samples[i]); ++i) {
        }
    Unlock();
    return true;
}

size_t FeedbackStreamBuffer::Read(float* out, size_t max)
{
    Lock();
    size_t n = 0;
    if (ring_)
        while (n < max && ring_->Pop(out[n]))
            ++n;
    Unlock();
    return n;
}

// ---------------------------------------------------------------- message thread

void ProcessDataManager::SetUp(IExchangeOwner* owner)
{
    if (owner_)
        CLog::Log("internal", CLog::eError, "second call to this function processDataManager::SetUp should not happen");
    owner_ = owner;
    setUp_.exchange(owner != nullptr, std::memory_order_acq_rel);
}

ProcessDataManager::ProcessDataManager(AudioReports* reports)
    : reports_(reports)
{
    for (auto& slot : slots_)
        slot = std::make_unique<Slot>();
    for (auto& state : noteStates_)
        state = ParameterPacket{};
    Publish(ExchangeSettings{});
}

ProcessDataManager::~ProcessDataManager()
{
    for (uint32_t slot = 0; slot < kSlots; ++slot)
        SetSlotFeedbackStreams(slot, 0, 0.0f);
}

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
        snap->values[i].store(order[i] < settings.initialValues.size() ? settings.initialValues[order[i]] : 0.0f);
    }
    std::vector<size_t> byProc(snap->settings.params.size());
    for (size_t i = 0; i < byProc.size(); ++i)
        byProc[i] = i;
    const auto& params = snap->settings.params;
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
    for (const HelperRoute& helper : settings.helpers) {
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
    const bool mappingLive = liveManagers_ && mapping.manager && liveManagers_(mapping.manager);
    if (mappingLive) {
        auto byId = [](const auto& a, const auto& b) { return a.id < b.id; };
        std::sort(mapping.sources.begin(), mapping.sources.end(), byId);
        std::sort(mapping.destinations.begin(), mapping.destinations.end(), byId);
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

    if (!ownedSnapshot_ || !SameHelpers(ownedSnapshot_->settings.helpers, snap->settings.helpers))
        ResetTakeover();

    std::unique_ptr<const Snapshot> fresh(snap.release());
    snapshot_.store(fresh.get(), std::memory_order_seq_cst);
    epoch_.WaitForPasses();
    ownedSnapshot_ = std::move(fresh);
}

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
    while (s.dataReturn.Pop(back))
        s.dataFree.push_back(back);
    if (s.dataFree.empty()) {
        CLog::Log("message", CLog::eError, "no free parameter data block for slot ", slot);
        return false;
    }
    const uint32_t block = s.dataFree.back();
    if (size)
        std::memcpy(s.dataPool.get() + size_t(block) * kDataBlockBytes, data, size);
    if (!s.dataInbox.Push(DataRequest{processorId, size, block}))
        return false;
    s.dataFree.pop_back();
    return true;
}

bool ProcessDataManager::PushKeyboardNote(uint32_t slot, uint32_t note, float value)
{
    if (slot >= 3 || note >= 128)
        return false;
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
    s.generation.fetch_add(1, std::memory_order_release);
    OutputMessage message;
    while (s.messageOutput.Pop(message))
        s.outputFree.Push(message.block);
    OutputParam out;
    while (s.paramOutput.Pop(out)) {
    }
    s.messageThreadOutput.clear();
}

void ProcessDataManager::SetSlotFeedbackStreams(uint32_t slot, uint32_t count, float sampleRate)
{
    if (slot >= kSlots)
        return;
    Slot& s = *slots_[slot];
    count = std::min(count, kMaxFeedbackStreams);
    s.feedbackCount.store(std::min(count, s.feedbackCount.load()), std::memory_order_seq_cst);
    for (uint32_t i = count; i < kMaxFeedbackStreams; ++i) {
        if (!s.ownedFeedback[i])
            continue;
        if (feedbackListener_)
            feedbackListener_(slot, i, nullptr);
        s.feedback[i].store(nullptr, std::memory_order_seq_cst);
    }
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

FeedbackStreamBuffer* ProcessDataManager::FeedbackStream(uint32_t slot, uint32_t index) const
{
    return slot < kSlots && index < kMaxFeedbackStreams ? slots_[slot]->ownedFeedback[index].get() : nullptr;
}

ProcessDataManager::Sent ProcessDataManager::TimerTick(const ControllerSend& send)
{
    // A mapping manager that has gone takes its mapping with it; the values the audio
    // thread holds stay as they are.
    if (HasMapping() && !(liveManagers_ && liveManagers_(ownedSnapshot_->settings.mapping.manager))) {
        CLog::Log("parameters", CLog::eNotice, "parameter mapping dropped: its manager is gone");
        const Snapshot& old = *ownedSnapshot_;
        ExchangeSettings kept = old.settings;
        kept.mapping = {};
        kept.initialValues.clear();
        for (size_t i = 0; i < kept.params.size(); ++i)
            kept.initialValues.push_back(old.values[i].load(std::memory_order_relaxed));
        Publish(std::move(kept));
    }
    Sent sent;
    for (uint32_t slot = 0; slot < 3; ++slot) {
        Slot& s = *slots_[slot];
        // Bounded per tick, so that a flood from the audio thread cannot stall this thread.
        int budget = static_cast<int>(kOutputRingSize);
        OutputMessage message;
        while (budget >= 0 && s.messageOutput.Pop(message)) {
            if (send)
                send(message.id, s.outputPool.get() + size_t(message.block) * kOutputBlockBytes, message.size);
            s.outputFree.Push(message.block);
            ++sent.messages;
            --budget;
        }
        budget = static_cast<int>(kOutputRingSize);
        OutputParam out;
        while (budget >= 0 && s.paramOutput.Pop(out)) {
            --budget;
            ParameterPacket& packet = out.packet;
            // A processor value joins the parameter model first; an unchanged one is not sent.
            if (out.fromProcessor && owner_ && !WriteBack(slot, packet))
                continue;
            if (send)
                send(packet.mId, &packet.mValue, sizeof(float));
            ++sent.params;
        }
        while (!s.messageThreadOutput.empty()) {
            const ParameterPacket own = s.messageThreadOutput.front();
            s.messageThreadOutput.pop_front();
            if (send)
                send(own.mId, &own.mValue, sizeof(float));
            ++sent.params;
        }
        s.outputQueueFull.store(0, std::memory_order_relaxed);
    }
    if (reports_)
        reports_->Drain();
    return sent;
}

bool ProcessDataManager::WriteBack(uint32_t slot, ParameterPacket& packet)
{
    IParametersModifier* model = owner_->GetParametersModifier();
    if (!model)
        return true;
    PlugInsManager* plugins = owner_->GetPlugInsManager();
    PlugInHandler* handler = plugins && slot < plugins->GetSlotCount() ? plugins->GetHandler(slot) : nullptr;
    float value = packet.mValue;
    if (handler)
        value = handler->ScaleIProcessorValueToParam(model->Proxy().GetDescriptor(packet.mId), value);
    else
        CLog::Log("process", CLog::eError, "invalid processor slot id");
    if (!StoreFromProcessor(*model, packet.mId, value))
        return false;
    packet.mValue = value;
    return true;
}

ProcessDataManager::Sent ProcessDataManager::TimerCallback()
{
    if (!IsSetUp() || !owner_) {
        CLog::Log("message", CLog::eError, "you need to call setup first");
        return {};
    }
    CLog::Log("message", CLog::eDebug, "run ProcessDataManager::timerCallback");
    IParametersModifier* model = owner_->GetParametersModifier();
    const bool connected = owner_->HasControllerConnection();
    if (model && connected) {
        const int32_t syncId = model->GetWellKnownParamId(kStateSyncWellKnownIndex, 0);
        if (syncId != -1) { // an internal id reads as negative
            if (owner_->GetStateSyncStep() == 4) {
                CLog::Log("state", CLog::eNotice, "[SYNCHRO] P->C : Processor state loaded");
                const float value = StateSyncStepToValue(4);
                owner_->SendToController(&value, sizeof(value), static_cast<uint32_t>(syncId));
            }
            // While a preset or a state is applied, what the rings hold waits.
            if (owner_->IsLoadingPresetOrState())
                return {};
        }
    }
    if (!model) {
        CLog::Log("parameters", CLog::eDebug, "No Parameter Descriptors, can't run the ProcessDataManager timerCallback!");
        return {};
    }
    const Sent sent = TimerTick([this](uint32_t id, const void* data, uint32_t size) {
        owner_->SendToController(data, size, id);
    });
    if (connected)
        RefreshListenedParams();
    return sent;
}

void ProcessDataManager::RefreshListenedParams()
{
    IParametersModifier* model = owner_ ? owner_->GetParametersModifier() : nullptr;
    if (!model)
        return;
    for (uint32_t slot = 0; slot < 3; ++slot) {
        const InstrumentParamDesc* desc = model->Proxy().FindSlotDesc(slot);
        if (!desc)
            continue;
        try {
            for (uint32_t param : desc->mEngineListenedParams)
                RefreshProcessorParam(slot, param);
        } catch (const std::exception&) {
            CLog::Log("message", CLog::eError, "ProcessDataManager::timerCallback working quit unexpectedly");
        }
    }
}

void ProcessDataManager::RefreshProcessorParam(uint32_t slot, uint32_t param)
{
    IParametersModifier* model = owner_ ? owner_->GetParametersModifier() : nullptr;
    PlugInsManager* plugins = owner_ ? owner_->GetPlugInsManager() : nullptr;
    if (!model || !plugins)
        return;
    if (slot >= plugins->GetSlotCount()) {
        CLog::Log("process", CLog::eError, "invalid processor slot id");
        return;
    }
    PlugInHandler* handler = plugins->GetHandler(slot);
    if (!handler)
        return;
    const bool internal = IsInternalParamId(param);
    const uint32_t index = param & ~kInternalParamBit;
    if (model->Proxy().IsOutOfRange(slot, index, !internal)) {
        CLog::Log("parameters", CLog::eError, "Can't send engine value to controller: param ", param,
            " doesn't exist in slot ", slot);
        return;
    }
    const uint32_t id = MakeParamId(slot, index, internal);
    const ParamDescriptor& desc = model->Proxy().GetDescriptor(id);
    if (desc.mData.IsFloat()) {
        float value = 0.0f;
        if (!handler->GetParam(desc.mProcessorParamId, &value))
            return;
        value = handler->ScaleIProcessorValueToParam(desc, value);
        if (StoreFromProcessor(*model, id, value))
            owner_->SendToController(&value, sizeof(value), id);
        return;
    }
    // A data block: the processor writes into a block of the stored size, which then
    // replaces the stored value (never written through the model's own storage).
    uint64_t size = 0;
    const void* bytes = nullptr;
    model->GetInternalValue(id, size, bytes);
    if (!internal || size == 0 || size > static_cast<uint64_t>(INT32_MAX))
        return;
    std::vector<uint8_t> block(static_cast<size_t>(size));
    if (!handler->GetParameterData(desc.mProcessorParamId, block.data(), static_cast<int32_t>(size)))
        return;
    if (model->SetInternalValue(id, size, block.data(), 3))
        owner_->SendToController(block.data(), static_cast<uint32_t>(size), id);
}

// ---------------------------------------------------------------- audio thread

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

void ProcessDataManager::AddHostParams(
    const HostProcessData& host, ProcessData_V3& data, uint32_t slot, const Snapshot& snap) noexcept
{
    Slot& s = *slots_[slot];
    const bool mapping = !snap.settings.mapping.sources.empty();
    for (uint32_t i = 0; i < host.numParams; ++i) {
        const HostParamPoint& point = host.params[i];
        const HelperRoute* helper = snap.FindHelper(point.id);
        const uint32_t target = helper ? helper->targetId : point.id;
        size_t index = 0;
        const ParamRoute* route = snap.FindParam(target, &index);
        const bool source = mapping && snap.FindSource(target);
        // A change is handled once, in the pass of its own slot (slot 0 for a mapping
        // source that no processor receives).
        if ((route ? route->slot : 0) != slot || (!route && !source))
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

bool ProcessDataManager::HostEventToMidiPacket(const HostEvent& event, MIDIPacket& out) noexcept
{
    out = MIDIPacket{};
    out.mSampleOffset = event.sampleOffset;
    const uint32_t channel = static_cast<uint32_t>(event.channel) & 0x0Fu;
    const bool note = event.kind == HostEventKind::kNoteOn || event.kind == HostEventKind::kNoteOff ||
        event.kind == HostEventKind::kPolyPressure;
    // A pitch no key has plays nothing, nor a note-on or pressure whose velocity is
    // not a number or below 0 (a note-off with one still ends its note).
    const bool badVelocity = !(event.velocity >= 0.0f);
    if (note && (event.pitch < 0 || event.pitch > 127 || (badVelocity && event.kind != HostEventKind::kNoteOff)))
        return false;
    const uint32_t pitch = static_cast<uint32_t>(event.pitch) & 0x7Fu;
    const uint32_t velocity = note && !badVelocity ? static_cast<uint32_t>(std::min(event.velocity, 1.0f) * 127.0f) : 0u;
    switch (event.kind) {
    case HostEventKind::kNoteOn:
        out.mMessage = Processor::PackMidi(Processor::kMidiNoteOn + channel, pitch, velocity);
        out.mSize = 3;
        return true;
    case HostEventKind::kNoteOff:
        out.mMessage = Processor::PackMidi(Processor::kMidiNoteOff + channel, pitch, velocity);
        out.mSize = 3;
        return true;
    case HostEventKind::kPolyPressure:
        out.mMessage = Processor::PackMidi(Processor::kMidiPolyPressure + channel, pitch, velocity);
        out.mSize = 3;
        return true;
    case HostEventKind::kData: {
        const uint32_t high = event.bytes[0] & 0xF0u;
        if (event.sysEx || high == 0xF0u) {
            out.mMessage = Processor::kMidiSysEx;
            out.mSize = event.size;
            return true;
        }
        if (high >= 0xA0u && high <= 0xE0u)
            return false; // aftertouch, controllers, program changes, pitch bend: not for the processor
        out.mMessage = 0;
        out.mSize = 0;
        return true;
    }
    case HostEventKind::kOther:
        break;
    }
    return false;
}

void ProcessDataManager::AddHostEvents(
    const HostProcessData& host, ProcessData_V3& data, uint32_t slot, const Snapshot* snap) noexcept
{
    uint32_t count = host.numEvents;
    const uint32_t room = kMaxMidiPackets - std::min(data.mNumMidiEvents, kMaxMidiPackets);
    if (count > room) {
        if (reports_)
            reports_->Post(AudioReportCode::kMidiOverflow, count - room);
        count = room;
    }
    const uint32_t selected = snap ? static_cast<uint32_t>(snap->settings.midiChannel * 16.0f) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const HostEvent& event = host.events[i];
        if (event.kind == HostEventKind::kData && !event.sysEx && (event.bytes[0] & 0xF0u) == 0xC0u) {
            // A program change goes to the controller (once, from slot 0's set-up), not to
            // the processor.
            if (slot == 0 && snap && snap->settings.programChangeId >= 0)
                AddParameterPacketOnOutputQueue(
                    ParameterPacket{static_cast<uint32_t>(snap->settings.programChangeId), 0, event.bytes[1] / 127.0f},
                    0);
            continue;
        }
        MIDIPacket packet;
        if (!HostEventToMidiPacket(event, packet))
            continue;
        const uint32_t channel = packet.mMessage & 0x0Fu;
        if (selected == 0 || selected == channel + 1)
            ProcessMidiEventInSlots(slot, data, packet);
    }
}

void ProcessDataManager::ProcessMidiEventInSlots(uint32_t slot, ProcessData_V3& data, const MIDIPacket& packet) noexcept
{
    if (slot >= kSlots || data.mNumMidiEvents >= kMaxMidiPackets)
        return;
    Slot& s = *slots_[slot];
    if (slot == 0) {
        s.midi[data.mNumMidiEvents++] = packet;
        return;
    }
    const Snapshot* snap = CurrentSnapshot();
    if (snap && !snap->settings.slotHasInstrument[slot])
        return;
    const MidiZone zone = snap ? snap->settings.zones[slot] : MidiZone{};
    const uint32_t message = packet.mMessage;
    const uint32_t status = message & 0xF0u;
    const uint32_t channel = message & 0x0Fu;
    const uint32_t data1 = Processor::MidiData1(message);
    const uint32_t data2 = Processor::MidiData2(message);
    // The held-note table has one entry per MIDI note.
    if (data1 >= 128)
        return;
    const bool noteOn = Processor::IsMidiNoteOn(message);
    if (noteOn && (data1 < zone.lowNote || data1 > zone.highNote))
        return;
    if (zone.channel != 0 && channel != static_cast<uint32_t>(zone.channel - 1))
        return;
    uint32_t target = static_cast<uint32_t>((zone.octave * 12 + zone.transpose + static_cast<int32_t>(data1)) & 0xFF);
    uint8_t& held = s.heldNoteTargets[data1];
    if (noteOn) {
        held = static_cast<uint8_t>(target);
    } else if (held != kNoHeldNote && held != target) {
        target = held;
        held = kNoHeldNote;
    }
    if (target > 127)
        return;
    MIDIPacket out = packet;
    if (status == Processor::kMidiPolyPressure)
        out.mMessage = (message & ~0xFF00u) | (target << 8);
    else
        out.mMessage = Processor::PackMidi(
            (noteOn ? Processor::kMidiNoteOn : Processor::kMidiNoteOff) | channel, target, data2 & 0x7Fu);
    s.midi[data.mNumMidiEvents++] = out;
}

bool ProcessDataManager::AddParameterPacketOnOutputQueue(const ParameterPacket& packet, uint32_t slot) noexcept
{
    return PushOutputParam(OutputParam{packet, 0}, slot);
}

bool ProcessDataManager::PushOutputParam(const OutputParam& out, uint32_t slot) noexcept
{
    if (slot >= kSlots)
        return false;
    if (slots_[slot]->paramOutput.Push(out))
        return true;
    slots_[slot]->outputQueueFull.store(1, std::memory_order_relaxed);
    if (reports_)
        reports_->Post(AudioReportCode::kOutputParamsFull, slot);
    return false;
}

void ProcessDataManager::TakeOutputMessages(ProcessData_V3& data, uint32_t slot, const Snapshot* snap) noexcept
{
    Slot& s = *slots_[slot];
    uint64_t dropped = 0;
    for (uint32_t i = 0; data.mOutputMessages && i < data.mNumOutputMessages; ++i) {
        const ParameterDataEntry& entry = data.mOutputMessages[i];
        uint32_t pluginId = 0;
        size_t index = 0;
        if (!snap || !snap->FindPluginId(slot, entry.mId, &pluginId, &index)) {
            if (reports_)
                reports_->Post(AudioReportCode::kUnknownOutputParam, entry.mId);
            continue;
        }
        if (s.outputSpareCount == 0) {
            uint32_t block = 0;
            if (s.outputFree.Pop(block))
                s.outputSpare[s.outputSpareCount++] = block;
        }
        if (entry.mSize > kOutputBlockBytes || (entry.mSize && !entry.mBuffer) || s.outputSpareCount == 0) {
            ++dropped;
            continue;
        }
        const uint32_t block = s.outputSpare[--s.outputSpareCount];
        if (entry.mSize)
            std::memcpy(s.outputPool.get() + size_t(block) * kOutputBlockBytes, entry.mBuffer, entry.mSize);
        if (!s.messageOutput.Push(OutputMessage{pluginId, static_cast<uint32_t>(entry.mSize), block})) {
            s.outputSpare[s.outputSpareCount++] = block;
            ++dropped;
        }
    }
    if (dropped) {
        droppedOutputMessages_.fetch_add(dropped, std::memory_order_relaxed);
        if (reports_)
            reports_->Post(AudioReportCode::kOutputMessagesDropped, static_cast<int64_t>(dropped));
    }
    data.mNumOutputMessages = 0;
}

void ProcessDataManager::TakeOutputParams(ProcessData_V3& data, uint32_t slot, const Snapshot* snap) noexcept
{
    Slot& s = *slots_[slot];
    if (s.outputQueueFull.load(std::memory_order_relaxed))
        return;
    for (uint32_t i = 0; snap && data.mOutputParamChanges && i < data.mNumOutputParamChanges; ++i) {
        const ParameterPacket& out = data.mOutputParamChanges[i];
        uint32_t pluginId = 0;
        size_t index = 0;
        if (!snap->FindPluginId(slot, out.mId, &pluginId, &index)) {
            if (reports_)
                reports_->Post(AudioReportCode::kUnknownOutputParam, out.mId);
            continue;
        }
        // A discrete value is the processor's, not comparable with the plug-in's: the
        // tick compares it once scaled back.
        if (!snap->settings.params[index].discrete && snap->values[index].load(std::memory_order_relaxed) == out.mValue)
            continue;
        // A value that finds no room is neither reported nor stored.
        if (!PushOutputParam(OutputParam{ParameterPacket{pluginId, out.mSampleOffset, out.mValue}, 1}, slot))
            break;
        snap->values[index].store(out.mValue, std::memory_order_relaxed);
    }
    data.mNumOutputParamChanges = 0;
}

void ProcessDataManager::ReportSoundingNotes(const ProcessData_V3& data, uint32_t slot, const Snapshot* snap) noexcept
{
    // An internal id reads as negative: only -1 means none.
    if (slot >= 3 || !snap || snap->settings.keyboardNoteId[slot] == -1)
        return;
    const uint32_t first = static_cast<uint32_t>(snap->settings.keyboardNoteId[slot]);
    const int32_t firstOfSlot0 = snap->settings.keyboardNoteId[0];
    for (auto& state : noteStates_)
        state.mId = 0xFFFFFFFFu;
    auto scan = [&](const MIDIPacket* list, uint32_t count) {
        for (uint32_t i = 0; list && i < count; ++i) {
            const uint32_t message = list[i].mMessage;
            if (!Processor::IsMidiNoteOnOrOff(message))
                continue;
            const uint32_t note = Processor::MidiData1(message);
            if (note >= 128) {
                if (reports_)
                    reports_->Post(AudioReportCode::kOutputNoteOutOfRange, note);
                continue;
            }
            noteStates_[note] = ParameterPacket{first + note, 0,
                Processor::IsMidiNoteOn(message) ? Processor::MidiData2(message) / 127.0f : 0.0f};
        }
    };
    scan(data.mOutputMidiEvents, data.mNumOutputMidiEvents);
    scan(data.mMidiEvents, data.mNumMidiEvents);
    for (uint32_t note = 0; note < 128; ++note) {
        if (noteStates_[note].mId == 0xFFFFFFFFu)
            continue;
        AddParameterPacketOnOutputQueue(noteStates_[note], slot);
        if (slot != 0 && firstOfSlot0 != -1)
            AddParameterPacketOnOutputQueue(
                ParameterPacket{static_cast<uint32_t>(firstOfSlot0) + note, 0, noteStates_[note].mValue}, slot);
    }
}

bool ProcessDataManager::TearDownNorvakProcessData(ProcessData_V3& data, uint32_t slot, PlugInsManager*) noexcept
{
    if (slot >= kSlots)
        return true;
    Slot& s = *slots_[slot];
    for (uint32_t i = 0; i < s.dataInUseCount; ++i)
        s.dataReturn.Push(s.dataInUse[i]);
    s.dataInUseCount = 0;
    data.mNumParamData = 0;
    const Snapshot* snap = CurrentSnapshot();
    TakeOutputMessages(data, slot, snap);
    TakeOutputParams(data, slot, snap);
    const uint32_t streams = s.feedbackCount.load(std::memory_order_seq_cst);
    if (data.mNumFeedback > streams) {
        if (reports_)
            reports_->Post(AudioReportCode::kFeedbackTooMany, data.mNumFeedback, streams);
    } else {
        for (uint32_t i = 0; data.mFeedback && i < data.mNumFeedback; ++i) {
            FeedbackStreamBuffer* stream = s.feedback[i].load(std::memory_order_seq_cst);
            if (stream && data.mFeedback[i])
                stream->Write(data.mFeedback[i], data.mNumSamples);
        }
    }
    ReportSoundingNotes(data, slot, snap);
    return true;
}

} // namespace Norvak::WrapperLib
