// The exchange's tick on the message thread: what the audio thread produced goes to
// the controller, processor values back into the parameter model first, and the
// engine-listened parameters are read back.
#include "NorvakProcessor/ProcessDataManager.h"

#include "NorvakProcessor/PlugInsManager.h"
#include "NorvakProcessor/ProcessDataManagerSlots.h"
#include "Params/IParametersModifier.h"
#include "Params/ShellConstants.h"

#include "Log.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

namespace Norvak::WrapperLib {

using Processor::ParameterPacket;

namespace {
constexpr uint32_t kStateSyncWellKnownIndex = 8;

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
    // The newest value of each parameter reported since the last tick, in the order
    // the blocks reported them.
    // (A list of its own: what the controller does with a value may tick again.)
    std::vector<LatestValues::Taken> values;
    latest_.Take(values);
    for (const LatestValues::Taken& value : values) {
        if (value.slot >= 3)
            continue;
        ParameterPacket packet{value.id, 0, value.value};
        if (value.kind == LatestValues::Kind::kLearned) {
            if (learnedListener_)
                learnedListener_(packet.mId, packet.mValue);
            ++sent.params;
            continue;
        }
        // A processor value joins the parameter model first; an unchanged one is not sent.
        if (value.kind == LatestValues::Kind::kProcessor && owner_ && !WriteBack(value.slot, packet))
            continue;
        if (send)
            send(packet.mId, &packet.mValue, sizeof(float));
        ++sent.params;
    }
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
        while (!s.messageThreadOutput.empty()) {
            const ParameterPacket own = s.messageThreadOutput.front();
            s.messageThreadOutput.pop_front();
            if (send)
                send(own.mId, &own.mValue, sizeof(float));
            ++sent.params;
        }
    }
    if (reports_)
        reports_->Drain();
    return sent;
}

uint32_t ProcessDataManager::TakePendingReports(const ControllerSend& send)
{
    PlugInsManager* plugins = owner_ ? owner_->GetPlugInsManager() : nullptr;
    const Snapshot* snap = CurrentSnapshot();
    if (!plugins || !snap)
        return 0;
    // Every value is found a plug-in id first: what the controller does with one it
    // is sent may publish new settings.
    std::vector<std::pair<uint32_t, ParameterPacket>> values;
    std::vector<ParameterPacket> list(kMaxPendingReports);
    for (uint32_t slot = 0; slot < 3 && slot < plugins->GetSlotCount(); ++slot) {
        PlugInHandler* handler = plugins->GetHandler(slot);
        if (!handler)
            continue;
        std::fill(list.begin(), list.end(), ParameterPacket{});
        // A processor that does not know the request answers as it likes: only the
        // list counts (the processor logs work that did not end in time).
        handler->GetParameterData(
            Processor::kPendingReportsDataId, list.data(), static_cast<int32_t>(list.size() * sizeof(ParameterPacket)));
        for (const ParameterPacket& reported : list) {
            if (reported.mId == ParameterPacket{}.mId)
                break;
            uint32_t pluginId = 0;
            size_t index = 0;
            if (snap->FindPluginId(slot, reported.mId, &pluginId, &index))
                values.emplace_back(slot, ParameterPacket{pluginId, 0, reported.mValue});
        }
    }
    uint32_t sent = 0;
    for (auto& [slot, packet] : values) {
        if (!WriteBack(slot, packet))
            continue;
        if (send)
            send(packet.mId, &packet.mValue, sizeof(float));
        ++sent;
    }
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
            if (owner_->GetStateSyncStep() == StateSync::kApplied) {
                CLog::Log("state", CLog::eNotice, "[SYNCHRO] P->C : Processor state loaded");
                const float value = StateSyncValue(StateSync::kApplied);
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

} // namespace Norvak::WrapperLib
