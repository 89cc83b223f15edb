// The exchange's own per-slot rings and pools and its published settings snapshot,
// shared by the ProcessDataManager*.cpp files only: nothing else includes this
// header (scripts/check-layers.sh holds it), so the audio side's structures stay
// private to the exchange.
#pragma once

#include "NorvakProcessor/ProcessDataManager.h"
#include "NorvakProcessor/SpscRing.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace Norvak::WrapperLib {

// A held note's entry when no note of that key is held in a secondary slot.
inline constexpr uint8_t kNoHeldNote = 255;

struct ProcessDataManager::Slot {
    Slot()
        : params(std::make_unique<Processor::ParameterPacket[]>(kMaxParamPackets)), midi(std::make_unique<Processor::MIDIPacket[]>(kMaxMidiPackets)), linkedInput(kMaxParamPackets), midiInput(kMaxMidiPackets), valueInbox(kValueInboxSize), dataInbox(kDataBlocks), dataReturn(kDataBlocks), dataPool(std::make_unique<uint8_t[]>(size_t(kDataBlocks) * kDataBlockBytes)), messageOutput(kOutputRingSize), outputFree(kOutputBlocks), outputPool(std::make_unique<uint8_t[]>(size_t(kOutputBlocks) * kOutputBlockBytes))
    {
        for (uint32_t b = 0; b < kDataBlocks; ++b)
            dataFree.push_back(kDataBlocks - 1 - b);
        for (uint32_t b = 0; b < kOutputBlocks; ++b)
            outputFree.Push(b);
        heldNoteTargets.fill(kNoHeldNote);
        for (auto& f : feedback)
            f.store(nullptr);
    }

    std::unique_ptr<Processor::ParameterPacket[]> params;
    std::unique_ptr<Processor::MIDIPacket[]> midi;
    std::array<Processor::ParameterDataEntry, kDataBlocks> paramData{};
    SpscRing<Processor::ParameterPacket> linkedInput; // audio -> audio (another slot's next block)
    SpscRing<Processor::MIDIPacket> midiInput; // message -> audio
    SpscRing<Processor::ParameterPacket> valueInbox; // message -> audio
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
    std::deque<Processor::ParameterPacket> messageThreadOutput; // message thread only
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

} // namespace Norvak::WrapperLib
