/*
 * Carries a hosted processor from its library file to a running handler in one of a fixed number
 * of slots. Init takes the descriptions, LoadPlugIns or AdoptFactory supplies factories for them,
 * and CreateProcessorInSlot turns a factory into a PlugInHandler that is initialised, set up and
 * given its stored values before ReplaceHandler publishes it. The slots are atomic pointers, so a
 * reader on another thread gets either the old handler or the finished new one. Lifetimes nest:
 * handlers go first, then factories, then the libraries whose code both run.
 */
#include "NorvakProcessor/PlugInsManager.h"

#include "NorvakProcessor/ProcessorLoading.h"
#include "Params/IParametersModifier.h"
#include "Params/ProcessorParamBinding.h"

#include "Log.h"
#include "Resources.h"

#include <cstring>
#include <set>

namespace Norvak::WrapperLib {

PlugInsManager::PlugInsManager(AudioReports* reports)
    : reports_(reports)
{
    // -1 marks a slot without a processor. Zero would not do, since it is the id of the first
    // description.
    for (auto& id : slotProcessorIds_)
        id.store(-1);
}

PlugInsManager::~PlugInsManager()
{
    // The order matters: deleting a handler runs its processor's destructor, and clearing a
    // factory runs the factory's, both of which may lie in library code. The libraries are
    // therefore released last.
    for (uint32_t slot = 0; slot < kMaxSlots; ++slot)
        ReplaceHandler(slot, nullptr);
    factories_.clear();
    libraries_.clear();
}

// Returns false in every case, so that a caller can log, remember the text in lastError_ and leave
// with a single return statement.
bool PlugInsManager::Fail(const std::string& category, const std::string& text)
{
    CLog::Log(category, CLog::eError, text);
    lastError_ = text;
    return false;
}

// Empties the slots before it looks at the new list, so a refused list still leaves no processor
// running. processors_ itself is replaced only once every entry has passed.
bool PlugInsManager::Init(IParametersModifier* modifier, std::vector<ProcessorLibraryDescription> processors)
{
    modifier_ = modifier;
    loaded_ = false;
    for (uint32_t slot = 0; slot < kMaxSlots; ++slot) {
        ReplaceHandler(slot, nullptr);
        slotProcessorIds_[slot].store(-1);
    }
    // A single processor needs only slot 0. Any other number of descriptions, none included, opens
    // all kMaxSlots slots.
    slotCount_.store(processors.size() == 1 ? 1 : kMaxSlots, std::memory_order_release);
    std::set<std::string> names;
    for (size_t i = 0; i < processors.size(); ++i) {
        const ProcessorLibraryDescription& desc = processors[i];
        // An id must equal its position, because processors_ and libraries_ are indexed by it: the
        // third entry has to carry id 2.
        if (desc.mProcessorInstanceName.empty() || desc.mProcessorId != static_cast<int32_t>(i))
            return Fail("description", "one of the processor is bad");
        // insert().second is false when the name was there already. An id that still has an entry
        // in factories_ is refused as well.
        if (!names.insert(desc.mProcessorInstanceName).second || factories_.count(desc.mProcessorId))
            return Fail("description", "twice the same processor " + desc.mProcessorInstanceName);
    }
    processors_ = std::move(processors);
    return true;
}

// Loads a factory for every description but creates only the processors marked mIsMain, in slot 0.
// A failure does not stop the loop: the other libraries are still tried and the result stays
// false.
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
    // Folders set on the manager take precedence; the ones from Resources serve only when there
    // are none.
    std::vector<std::string> folders = searchFolders_;
    if (folders.empty()) {
        Resources& resources = *Resources::GetInstance();
        folders = resources.GetSearchFolders();
    }
    std::string why;
    // An empty result means that the path was refused, and `why` then holds the reason that is
    // reported.
    const std::string full = ConfineProcessorLibraryPath(relative, folders, &why);
    if (full.empty())
        return Fail("process", why);
    // LoadFactory can be called without LoadPlugIns, so the table may not have its full length
    // yet.
    if (libraries_.size() < processors_.size())
        libraries_.resize(processors_.size());
    // A processor made by the library still runs in a slot: unloading the library
    // under it would leave its code gone.
    if (const int32_t slot = SlotHosting(processorId); slot >= 0)
        return Fail("process", "processor library in use by slot " + std::to_string(slot) + ", not reloaded");
    // The old factory goes before the library it came from.
    factories_.erase(processorId);
    // Assigning the new object destroys the previous DynamicLibrary of this id, which is why no
    // slot may host its processor and its factory must be gone by now.
    libraries_[processorId] = std::make_unique<DynamicLibrary>();
    Processor::IProcessorFactory* factory = LoadProcessorFactory(*libraries_[processorId], full);
    if (!factory) {
        lastError_ = libraries_[processorId]->GetErrorString();
        // The null entry records a load that was tried and failed: CreateProcessorInSlot then
        // reports an invalid handler instead of an unknown processor id.
        factories_[processorId] = nullptr;
        return false;
    }
    factories_[processorId].reset(factory);
    return true;
}

// Both conditions are needed, as a slot can carry an id while it has no handler. A handler whose
// Init failed still counts, since it stays in its slot.
int32_t PlugInsManager::SlotHosting(int32_t processorId) const
{
    for (uint32_t slot = 0; slot < kMaxSlots; ++slot)
        if (handlers_[slot].load() && slotProcessorIds_[slot].load() == processorId)
            return static_cast<int32_t>(slot);
    return -1;
}

// Takes over a ready-made factory in place of one loaded from a library; libraries_ is left as it
// is. Replacing the factory of a hosted processor is refused, as in LoadFactory.
bool PlugInsManager::AdoptFactory(int32_t processorId, std::unique_ptr<Processor::IProcessorFactory> factory)
{
    if (processorId < 0 || static_cast<size_t>(processorId) >= processors_.size() || !factory)
        return Fail("process", "invalid processor id");
    if (const int32_t slot = SlotHosting(processorId); slot >= 0)
        return Fail("process", "processor in use by slot " + std::to_string(slot) + ", factory not replaced");
    factories_[processorId] = std::move(factory);
    return true;
}

bool PlugInsManager::CreateProcessorInSlot(int32_t processorId, uint32_t slot, int32_t productCode)
{
    if (slot >= kMaxSlots)
        return Fail("process", "invalid processor slot id:" + std::to_string(slot));
    if (slot >= GetSlotCount())
        return Fail("process",
            "invalid processor slot id:" + std::to_string(slot) + " (mSlotIdToProcessorIdCache Size:" + std::to_string(GetSlotCount()) + ")");
    // Stored before the handler is bound, because BindParam compares this id with each description
    // to pick the parameters of this processor.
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
    if (!result) {
        Fail("internal", "could not init the engine " + handler->GetName());
    } else {
        // Up to ReplaceHandler the new handler is known only here, so set-up and binding cannot
        // meet an audio block. Binding runs even when the set-up failed, and either failure makes
        // the result false.
        result = handler->SetUpProcessing(&sampleRate_);
        result = BindSlot(slot, *handler) && result;
        // The loads the bound values ask for are made before the slot's first block.
        handler->Settle();
    }
    // A handler that did not initialise stays in the slot and is skipped by the audio
    // thread, as an empty slot would be.
    ReplaceHandler(slot, handler.release());
    return result;
}

bool PlugInsManager::SetUpProcessing(float* sampleRate)
{
    if (!sampleRate)
        return false;
    // The rate is kept for processors created later, which CreateProcessorInSlot sets up with it.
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

namespace {
constexpr uint32_t kPresetLoadingWellKnownIndex = 4;
const char* const kNotTransmitted = "DONT_TRANSMIT_TO_ENGINE";
} // namespace

// Sends the stored values of a slot's parameters to its processor. The order is: preset-loading
// flag to 1, open the batch, public then internal parameters, close the batch, flag to 0. The flag
// stays outside the batch, so it is up before the first value and drops only after the last.
// Without a modifier or a description of the slot there is nothing to bind, which counts as
// success.
bool PlugInsManager::BindSlot(uint32_t slot, PlugInHandler& handler)
{
    const InstrumentParamDesc* descs = modifier_ ? modifier_->Proxy().FindSlotDesc(slot) : nullptr;
    if (!descs)
        return true;
    // A hosted instrument hears that a preset is loading while its values arrive.
    int32_t presetLoading = -1;
    if (slot == 1 || slot == 2) {
        const int32_t id = modifier_->GetWellKnownParamId(kPresetLoadingWellKnownIndex, slot);
        if (id != -1) {
            const ParamDescriptor& desc = modifier_->Proxy().GetDescriptor(static_cast<uint32_t>(id));
            presetLoading = handler.FindParamId(desc.mProcessorParamName);
            if (presetLoading >= 0)
                handler.SetParam(static_cast<uint32_t>(presetLoading), 1.0f);
        }
    }
    // The stored values reach the processor as one batch, as a block's do: a model
    // load one of them asks for is made only once the others have arrived.
    handler.BeginParameterChanges();
    bool result = true;
    // BindParam stands left of && so that it runs for every parameter, even after one has failed.
    // With the operands swapped, the first failure would leave the remaining values unsent.
    for (uint32_t i = 0; i < descs->mVstParamDescriptors.size(); ++i)
        result = BindParam(MakeParamId(slot, i, false), slot, i, *descs, handler) && result;
    // Internal parameters are numbered from 0 again, so kInternalParamBit in the index tells
    // GetDescriptor which of the two lists is meant.
    for (uint32_t i = 0; i < descs->mInternalParamDescriptors.size(); ++i)
        result = BindParam(MakeParamId(slot, i, true), slot, i | kInternalParamBit, *descs, handler) && result;
    handler.EndParameterChanges();
    if (presetLoading >= 0)
        handler.SetParam(static_cast<uint32_t>(presetLoading), 0.0f);
    CLog::Log("parameters", CLog::eNotice,
        result ? "[XML] Binding between vst3 and engine parameters OK"
               : "[XML] Binding between vst3 and engine parameters FAILED");
    return result;
}

bool PlugInsManager::InitBindingParamId(uint32_t paramId, uint32_t slot, uint32_t index, const InstrumentParamDesc& descs)
{
    if (slot >= GetSlotCount()) {
        CLog::Log("parameters", CLog::eError, "InitBindingParamId: slot id out of range: ", slot);
        return false;
    }
    PlugInHandler* handler = handlers_[slot].load(std::memory_order_acquire);
    // An empty slot is no error: CreateProcessorInSlot binds the slot's parameters when a
    // processor arrives.
    return handler ? BindParam(paramId, slot, index, descs, *handler) : true;
}

// Finds the processor's id for one description, records it there and sends the current value. True
// also covers parameters that are deliberately skipped; false means that the name could not be
// resolved, the id not recorded or the value not accepted.
bool PlugInsManager::BindParam(
    uint32_t paramId, uint32_t slot, uint32_t index, const InstrumentParamDesc& descs, PlugInHandler& handler)
{
    const ParamDescriptor& desc = descs.GetDescriptor(index);
    if (desc.mProcessorInstance != slotProcessorIds_[slot].load(std::memory_order_relaxed))
        return true; // another processor's parameter
    if (!desc.HasStorageFlag(kTransmittedToProcessor) || !desc.mTransmittedToEngine ||
        desc.mProcessorParamName == kNotTransmitted)
        return true;
    if (desc.mProcessorParamName.empty()) {
        CLog::Log("parameters", CLog::eError, "the parameter ", desc.mName,
            " did not provide processor_paramname informations and can't be connected");
        return true;
    }
    const ProcessorParamBinding binding = ResolveProcessorParam(handler.ParamNamesById(), desc);
    if (binding.id < 0) {
        CLog::Log("parameters", CLog::eError, binding.error, " (engine ", handler.GetName(), ")");
        return false;
    }
    // The published descriptions are shared with every instance and read without a
    // lock: a binding is written only the first time, when nothing reads it yet; a
    // processor of the same library always answers the same id afterwards.
    if (desc.mProcessorParamId != static_cast<uint32_t>(binding.id) &&
        !const_cast<InstrumentParamDesc&>(descs).SetDescriptorPlugInsBinding(index, static_cast<uint32_t>(binding.id))) {
        CLog::Log("internal", CLog::eError, "could not set bindinginfo of the descriptor ", desc.mName);
        return false;
    }
    // Such a parameter keeps its binding for later changes, but its stored value is not sent.
    if (desc.HasStorageFlag(kIgnoreOnLoad))
        return true;
    if (desc.mData.IsFloat()) {
        float value = desc.mData.GetFloat();
        // An internal value arrives as raw bytes and is used only when it is exactly one float
        // long: 4 bytes are copied, while 8 bytes or a null pointer give 0.0. Without a modifier
        // the description's own value is sent.
        if (modifier_ && IsInternalParamId(paramId)) {
            uint64_t size = 0;
            const void* bytes = nullptr;
            modifier_->GetInternalValue(paramId, size, bytes);
            value = 0.0f;
            if (size == sizeof(float) && bytes)
                std::memcpy(&value, bytes, sizeof(float));
        } else if (modifier_) {
            value = modifier_->GetVstParameterValue(paramId);
        }
        Processor::ParameterPacket packet{};
        if (handler.CreateParameterPacket(desc, value, &packet) && handler.SetParam(packet.mId, packet.mValue))
            return true;
        CLog::Log("parameters", CLog::eWarning, "set parameter failed for param ", desc.mName, " param id ", paramId);
        return false;
    }
    // The description's own data is the starting point; the modifier, when there is one, may put
    // its current size and bytes in its place.
    uint64_t size = desc.mData.GetDataSize();
    const void* bytes = desc.mData.Bytes();
    if (modifier_)
        modifier_->GetInternalValue(paramId, size, bytes);
    // SetParameterData takes a signed 32-bit size. The check comes before the cast, since
    // 2147483648 bytes would otherwise arrive as a negative size.
    if (size <= static_cast<uint64_t>(INT32_MAX) &&
        handler.SetParameterData(static_cast<uint32_t>(binding.id), bytes, static_cast<int32_t>(size)))
        return true;
    CLog::Log("parameters", CLog::eWarning, "set parameter data failed for param ", desc.mName, " param id ", paramId);
    return false;
}

// Null means an empty slot or one out of range; only the latter is logged. The manager keeps
// ownership, and the pointer is good only until the slot is replaced.
PlugInHandler* PlugInsManager::GetHandler(uint32_t slot) const
{
    if (slot >= GetSlotCount()) {
        CLog::Log("process", CLog::eError, "invalid processor slot id");
        return nullptr;
    }
    return handlers_[slot].load(std::memory_order_acquire);
}

// Takes ownership of `next`, which may be null to empty the slot. The exchange comes first, so
// that later loads no longer find the old handler. A block that fetched it earlier may still be
// using it, so the deletion waits until epoch_ reports those passes done.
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
