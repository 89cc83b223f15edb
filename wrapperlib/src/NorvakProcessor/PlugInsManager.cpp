#include "NorvakProcessor/PlugInsManager.h"

#include "NorvakProcessor/ProcessorLoading.h"

#include "Log.h"
#include "Resources.h"

#include <set>

namespace Norvak::WrapperLib {

PlugInsManager::PlugInsManager(AudioReports* reports)
    : reports_(reports)
{
    for (auto& id : slotProcessorIds_)
        id.store(-1);
}

PlugInsManager::~PlugInsManager()
{
    for (uint32_t slot = 0; slot < kMaxSlots; ++slot)
        ReplaceHandler(slot, nullptr);
    factories_.clear();
    libraries_.clear();
}

bool PlugInsManager::Fail(const std::string& category, const std::string& text)
{
    CLog::Log(category, CLog::eError, text);
    lastError_ = text;
    return false;
}

bool PlugInsManager::Init(IParametersModifier* modifier, std::vector<ProcessorLibraryDescription> processors)
{
    modifier_ = modifier;
    loaded_ = false;
    for (uint32_t slot = 0; slot < kMaxSlots; ++slot) {
        ReplaceHandler(slot, nullptr);
        slotProcessorIds_[slot].store(-1);
    }
    slotCount_.store(processors.size() == 1 ? 1 : kMaxSlots, std::memory_order_release);
    std::set<std::string> names;
    for (size_t i = 0; i < processors.size(); ++i) {
        const ProcessorLibraryDescription& desc = processors[i];
        if (desc.mProcessorInstanceName.empty() || desc.mProcessorId != static_cast<int32_t>(i))
            return Fail("description", "one of the processor is bad");
        if (!names.insert(desc.mProcessorInstanceName).second || factories_.count(desc.mProcessorId))
            return Fail("description", "twice the same processor " + desc.mProcessorInstanceName);
    }
    processors_ = std::move(processors);
    return true;
}

bool PlugInsManager::LoadPlugIns(int32_t productCode)
{
    if (loaded_) {
        CLog::Log("internal", CLog::eError, "Plugins already loaded, no need to reload");
        return true;
    }
    libraries_.resize(processors_.size());
    bool result = true;
    for (size_t i = 0; i < processors_.size(); ++i) {
        const int32_t id = static_cast<int32_t>(i);
        if (LoadFactory(id)) {
            if (processors_[i].mIsMain)
                result = CreateProcessorInSlot(id, 0, productCode) && result;
        } else {
            CLog::Log("internal", CLog::eError, "could not load the engine ",
                LogVar("processor_name.c_str()", processors_[i].mProcessorInstanceName),
                LogVar("libPath.c_str()", processors_[i].mLibraryPath));
            result = false;
        }
    }
    loaded_ = true;
    return result;
}

bool PlugInsManager::LoadFactory(int32_t processorId)
{
    if (processorId < 0 || static_cast<size_t>(processorId) >= processors_.size())
        return Fail("process", "invalid processor id");
    const std::string& relative = processors_[processorId].mLibraryPath;
    if (relative.empty())
        return false;
    std::vector<std::string> folders = searchFolders_;
    if (folders.empty()) {
        Resources& resources = *Resources::GetInstance();
        folders = resources.GetSearchFolders();
    }
    std::string why;
    const std::string full = ConfineProcessorLibraryPath(relative, folders, &why);
    if (full.empty())
        return Fail("process", why);
    if (libraries_.size() < processors_.size())
        libraries_.resize(processors_.size());
    // A processor made by the library still runs in a slot: unloading the library
    // under it would leave its code gone.
    for (uint32_t slot = 0; slot < kMaxSlots; ++slot)
        if (handlers_[slot].load() && slotProcessorIds_[slot].load() == processorId)
            return Fail("process", "processor library in use by slot " + std::to_string(slot) + ", not reloaded");
    // The old factory goes before the library it came from.
    factories_.erase(processorId);
    libraries_[processorId] = std::make_unique<DynamicLibrary>();
    Processor::IProcessorFactory* factory = LoadProcessorFactory(*libraries_[processorId], full);
    if (!factory) {
        lastError_ = libraries_[processorId]->GetErrorString();
        factories_[processorId] = nullptr;
        return false;
    }
    factories_[processorId].reset(factory);
    return true;
}

bool PlugInsManager::CreateProcessorInSlot(int32_t processorId, uint32_t slot, int32_t productCode)
{
    if (slot >= kMaxSlots)
        return Fail("process", "invalid processor slot id:" + std::to_string(slot));
    if (slot >= GetSlotCount())
        return Fail("process",
            "invalid processor slot id:" + std::to_string(slot) + " (mSlotIdToProcessorIdCache Size:" + std::to_string(GetSlotCount()) + ")");
    slotProcessorIds_[slot].store(processorId, std::memory_order_relaxed);
    if (processorId == -1) {
        ReplaceHandler(slot, nullptr);
        return true;
    }
    const auto it = factories_.find(processorId);
    if (it == factories_.end())
        return Fail("process", "invalid processorid " + std::to_string(processorId) + " for mPlugInFactories");
    if (!it->second)
        return Fail("process", "invalid handler " + std::to_string(processorId) + " for mPlugInFactories");
    auto handler = std::make_unique<PlugInHandler>(it->second->mName, it->second.get(), reports_);
    const bool forceVersion1 = productCode == 11 || productCode == 12 || productCode == 14;
    bool result = handler->Init(forceVersion1);
    if (!result)
        Fail("internal", "could not init the engine " + handler->GetName());
    else
        result = handler->SetUpProcessing(&sampleRate_);
    // A handler that did not initialise stays in the slot and is skipped by the audio
    // thread, as an empty slot would be.
    ReplaceHandler(slot, handler.release());
    return result;
}

bool PlugInsManager::SetUpProcessing(float* sampleRate)
{
    if (!sampleRate)
        return false;
    sampleRate_ = *sampleRate;
    bool ok = true;
    for (uint32_t slot = 0; slot < GetSlotCount(); ++slot) {
        PlugInHandler* handler = handlers_[slot].load(std::memory_order_acquire);
        if (!handler)
            continue;
        if (!(ok && handler->SetUpProcessing(&sampleRate_))) {
            ok = false;
            CLog::Log("init", CLog::eError, "error when setting processor::setup on plug in handler ",
                handler->GetName(), " PlugInsManager:", __LINE__,
                " [ Norvak::WrapperLib::PlugInsManager::SetUpProcessing ] ");
        }
    }
    return ok;
}

PlugInHandler* PlugInsManager::GetHandler(uint32_t slot) const
{
    if (slot >= GetSlotCount()) {
        CLog::Log("process", CLog::eError, "invalid processor slot id");
        return nullptr;
    }
    return handlers_[slot].load(std::memory_order_acquire);
}

void PlugInsManager::ReplaceHandler(uint32_t slot, PlugInHandler* next)
{
    PlugInHandler* old = handlers_[slot].exchange(next, std::memory_order_seq_cst);
    if (!old)
        return;
    if (old->IsInitialized())
        old->Terminate();
    epoch_.WaitForPasses();
    delete old;
}

} // namespace Norvak::WrapperLib
