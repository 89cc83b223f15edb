// Owns the processor libraries of a plug-in instance, one factory per described
// processor, and the handler of each processor slot (one slot for a product with a
// single processor, else three).
//
// Release order: every handler (and with it its processor) goes before any factory,
// and every factory before any library is unloaded; processors and factories are
// deleted through their own virtual destructors.
//
// A new processor is bound to the slot's parameter descriptions before the audio
// thread can see it: each description transmitted to it is resolved to a processor
// parameter (by name, or by name and id where the processor repeats a name) and the
// processor receives the model's current value. A secondary slot's processor is told
// that a preset is loading ("PresetLoading" at 1.0) while it receives them.
//
// Threads: everything but the audio accessors runs on the message thread. The audio
// thread reads the slots through AudioHandler and GetProcessorIdOfSlot while it is
// inside an audio pass (AudioEpoch::Pass on Epoch()). A handler is published with an atomic store;
// one that is replaced or removed is terminated, then deleted only once the audio
// thread has left every pass that could have seen it: the message thread may wait
// for that, the audio thread never waits.
#pragma once

#include "NorvakProcessor/AudioEpoch.h"
#include "NorvakProcessor/AudioReports.h"
#include "NorvakProcessor/PlugInHandler.h"

#include "DynamicLibrary.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Norvak::WrapperLib {

class IParametersModifier;
class InstrumentParamDesc;

// One processor the product's description declares.
struct ProcessorLibraryDescription {
    std::string mLibraryPath; // relative to the resource folders
    std::string mProcessorInstanceName;
    int32_t mProcessorId = -1; // its index in the list
    bool mIsMain = false;
};

class PlugInsManager {
public:
    static constexpr uint32_t kMaxSlots = 3;

    explicit PlugInsManager(AudioReports* reports = nullptr);
    ~PlugInsManager();
    PlugInsManager(const PlugInsManager&) = delete;
    PlugInsManager& operator=(const PlugInsManager&) = delete;

    // Takes the parameter model and the described processors; sizes the slots (1
    // for one processor, else 3) and empties them. False for a list whose ids are
    // not their indices or whose names are empty or repeated.
    bool Init(IParametersModifier* modifier, std::vector<ProcessorLibraryDescription> processors);
    // The folders library paths are searched in, in order (default: the resource
    // folder and the search folders of Resources).
    void SetSearchFolders(std::vector<std::string> folders) { searchFolders_ = std::move(folders); }

    // Loads every factory and creates the main processor in slot 0.
    bool LoadPlugIns(int32_t productCode = 0);
    bool LoadFactory(int32_t processorId);
    // Takes a factory made in this process (a processor linked into the program) for
    // a described processor, in place of its library's. False for an unknown id, a
    // null factory, or while a slot hosts a processor of that id.
    bool AdoptFactory(int32_t processorId, std::unique_ptr<Processor::IProcessorFactory> factory);
    // Replaces the slot's processor by a new one of `processorId` (-1 empties it).
    bool CreateProcessorInSlot(int32_t processorId, uint32_t slot, int32_t productCode);
    bool SetUpProcessing(float* sampleRate);
    // Binds parameter `paramId` (description `index` of `descs`, top bit for the
    // internal list) to the slot's processor and sends it the current value. True
    // also for descriptions that are not for this processor or not transmitted.
    bool InitBindingParamId(uint32_t paramId, uint32_t slot, uint32_t index, const InstrumentParamDesc& descs);

    uint32_t GetSlotCount() const noexcept { return slotCount_.load(std::memory_order_acquire); }
    PlugInHandler* GetHandler(uint32_t slot) const;
    // The reason of the last failure of LoadFactory or CreateProcessorInSlot.
    const std::string& LastError() const { return lastError_; }

    // Audio thread, inside an audio pass only.
    PlugInHandler* AudioHandler(uint32_t slot) const noexcept
    {
        return slot < kMaxSlots ? handlers_[slot].load(std::memory_order_seq_cst) : nullptr;
    }
    int32_t GetProcessorIdOfSlot(uint32_t slot) const noexcept
    {
        return slot < GetSlotCount() ? slotProcessorIds_[slot].load(std::memory_order_relaxed) : -1;
    }

    // Marks the audio thread inside the slot path for the object's life.
    AudioEpoch& Epoch() noexcept { return epoch_; }

private:
    // Publishes `next` in the slot and disposes of the handler it replaces.
    void ReplaceHandler(uint32_t slot, PlugInHandler* next);
    bool Fail(const std::string& category, const std::string& text);
    // The slot whose handler runs a processor of `processorId`, -1 when none.
    int32_t SlotHosting(int32_t processorId) const;
    // Binds every description of the slot to `handler`, which is not yet published.
    bool BindSlot(uint32_t slot, PlugInHandler& handler);
    bool BindParam(uint32_t paramId, uint32_t slot, uint32_t index, const InstrumentParamDesc& descs,
        PlugInHandler& handler);

    AudioReports* reports_ = nullptr;
    IParametersModifier* modifier_ = nullptr;
    std::vector<ProcessorLibraryDescription> processors_;
    std::vector<std::string> searchFolders_;
    float sampleRate_ = 44100.0f;
    bool loaded_ = false;
    std::string lastError_;
    std::map<int32_t, std::unique_ptr<Processor::IProcessorFactory>> factories_;
    std::vector<std::unique_ptr<DynamicLibrary>> libraries_;
    std::array<std::atomic<PlugInHandler*>, kMaxSlots> handlers_{};
    std::array<std::atomic<int32_t>, kMaxSlots> slotProcessorIds_{};
    std::atomic<uint32_t> slotCount_{0};
    AudioEpoch epoch_;
};

} // namespace Norvak::WrapperLib
