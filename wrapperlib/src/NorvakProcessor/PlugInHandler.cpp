/*
 * Owns one processor from its creation by the factory to its deletion, and keeps its exceptions
 * away from the host while it is created, initialised, run and terminated. Init reads the
 * processor's description and opens the gate (`initialized_`) that the calls reaching the
 * processor check first; SetUpProcessing then gives it the sample rate, and Process runs the
 * blocks. Version 2 processors get their blocks through the rebufferizer, older ones directly.
 * Process, SetUpProcessing, Reset, Settle and Terminate exclude one another by `mutex_`. The
 * scaling methods turn plug-in values into processor values and back.
 */
#include "NorvakProcessor/PlugInHandler.h"

#include "Log.h"
#include "Params/ParameterDescriptors.h"
#include "platform/Platform.h"

#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

namespace Norvak::WrapperLib {

using Processor::IProcessor;
using Processor::IProcessor_V2;
using Processor::ProcessorInfo;

// A missing factory or a throwing one leaves `processor_` null; the handler still exists, and Init
// is what refuses it.
PlugInHandler::PlugInHandler(const std::string& name, Processor::IProcessorFactory* factory, AudioReports* reports)
    : reports_(reports), name_(name)
{
    if (factory) {
        try {
            processor_ = factory->CreateProcessor();
        } catch (...) {
            CLog::Log("process", CLog::eError, "ERROR : exception caught while creating processor ", name_);
            processor_ = nullptr;
        }
    }
}

// Terminate comes first because it still calls the processor. The processor is deleted whatever
// Terminate answered, and also when Init never succeeded.
PlugInHandler::~PlugInHandler()
{
    if (IsInitialized()) {
        Terminate();
        CLog::Log("process", CLog::eInfo, "Dtor (call terminate) for plugins ", name_, "...");
    }
    rebufferizer_.Terminate();
    feedbackTable_.clear();
    feedbackBlocks_.clear();
    delete processor_;
}

// Answers 0 for no processor and 1 for one without the IProcessor_V2 interface or one that throws
// while asked; otherwise the version the processor itself states.
int32_t PlugInHandler::GetProcessorVersion(IProcessor* processor)
{
    if (!processor)
        return 0;
    try {
        auto* v2 = dynamic_cast<IProcessor_V2*>(processor);
        if (!v2)
            return 1;
        return v2->GetInfo()->mVersion;
    } catch (...) {
        return 1;
    }
}

ProcessorInfo PlugInHandler::CopyProcessorInfo(IProcessor* processor, bool forceVersion1)
{
    ProcessorInfo out{};
    if (!processor)
        return out;
    const ProcessorInfo* info = processor->GetInfo();
    if (!info)
        return out;
    // For an older or forced version 1 processor just these three counts are taken over. The other
    // fields, `mVersion` and `mNumFeedback` among them, keep their defaults, and the rest of the
    // class chooses its path by the copied `mVersion`.
    if (forceVersion1 || GetProcessorVersion(processor) < 2) {
        out.mParameterNumber = info->mParameterNumber;
        out.mNumOutputs = info->mNumOutputs;
        out.mNumInputs = info->mNumInputs;
        return out;
    }
    return *info;
}

// Each failure returns before `initialized_` is set, so a handler whose Init failed goes on
// refusing the calls that check it.
bool PlugInHandler::Init(bool forceVersion1)
{
    if (!processor_) {
        CLog::Log("process", CLog::eError, "Processor has not been initialized");
        return false;
    }
    bool ok = false;
    try {
        ok = processor_->Init(this, forceVersion1);
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        CLog::Log("process", CLog::eError, "Processor init failed");
        return false;
    }
    paramInfoById_.clear();
    paramIdByName_.clear();
    for (int32_t i = 0; processor_->GetInfo() && i < processor_->GetInfo()->mParameterNumber; ++i) {
        Processor::ParamInfo info;
        uint32_t id = 0xFFFFFFFFu;
        if (!processor_->GetParameterInfo(i, &id, &info)) {
            CLog::Log("process", CLog::eError, "ERROR : Processor Parameters info can not be accessed for idx ", i);
            return false;
        }
        // The name is used as a C string from here on, so it is ended even if the processor filled
        // the whole array.
        info.mName[sizeof(info.mName) - 1] = '\0';
        // Of two parameters with the same name, the later one is found by FindParamId; both stay
        // in the table by id.
        paramIdByName_[info.mName] = static_cast<int32_t>(id);
        paramInfoById_[id] = info;
    }
    // A processor without parameters is logged but not refused.
    if (!processor_->GetInfo() || processor_->GetInfo()->mParameterNumber == 0)
        CLog::Log("process", CLog::eError, "assert fail  => ", "mProcessor->GetInfo().mParameterNumber!=0", "\n",
            "at file : ", "PlugInHandler", " +", __LINE__, "\n", "ERROR : mProcessor->GetInfo().mParameterNumber empty !");
    info_ = CopyProcessorInfo(processor_, forceVersion1);
    // A negative count would become a huge size in the conversions to size_t below.
    if (info_.mNumOutputs < 0 || info_.mNumInputs < 0 || info_.mNumFeedback < 0) {
        CLog::Log("process", CLog::eError, "Processor reports a negative channel count");
        return false;
    }
    // One buffer holds all feedback streams end to end, `kMaxBlockSize` samples each: stream 2
    // starts at sample 2 * kMaxBlockSize. The pointers are taken after `assign`, which may move
    // the storage.
    feedbackBlocks_.assign(size_t(info_.mNumFeedback) * kMaxBlockSize, 0.0f);
    feedbackTable_.resize(size_t(info_.mNumFeedback));
    for (size_t c = 0; c < feedbackTable_.size(); ++c)
        feedbackTable_[c] = feedbackBlocks_.data() + c * kMaxBlockSize;
    // Stays null for version 1, which BeginParameterChanges and EndParameterChanges read as
    // nothing to do.
    processorV2_ = nullptr;
    if (info_.mVersion >= 2) {
        processorV2_ = dynamic_cast<IProcessor_V2*>(processor_);
        if (!processorV2_ || !rebufferizer_.Init(info_, reports_)) {
            CLog::Log("process", CLog::eError, "Rebufferizer init failed");
            return false;
        }
    }
    // Set last, when the tables and the rebufferizer are ready; the release order keeps those
    // writes ahead of the flag.
    initialized_.store(true, std::memory_order_release);
    return true;
}

bool PlugInHandler::Terminate()
{
    // Waits for a block in progress to end. The flag is tested under the lock, so the second of
    // two concurrent calls finds it cleared and is refused.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!IsInitialized()) {
        CLog::Log("process", CLog::eError, "ERROR : Handler is not initialized, always call initialize first");
        return false;
    }
    if (info_.mVersion >= 2 && !rebufferizer_.Terminate())
        CLog::Log("process", CLog::eError, "Rebufferizer Terminate failed");
    bool terminated = true;
    if (processor_) {
        try {
            terminated = processor_->Terminate();
        } catch (...) {
            terminated = false;
        }
    }
    // When the processor refuses or throws, the flag and the parameter tables stay, so the handler
    // still counts as initialised and Terminate can be called again.
    if (!terminated)
        return false;
    paramInfoById_.clear();
    paramIdByName_.clear();
    initialized_.store(false, std::memory_order_release);
    return true;
}

// `lock` must come in not yet held. Offline, the first retry follows a sleep and the deadline is
// tested after each try, so at least one retry is made and the wait may pass the deadline by about
// one sleep.
bool PlugInHandler::LockForBlock(std::unique_lock<std::mutex>& lock, bool offline)
{
    if (lock.try_lock())
        return true;
    if (!offline)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + kOfflineLockWait;
    do {
        std::this_thread::sleep_for(kOfflineLockRetry);
        if (lock.try_lock())
            return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool PlugInHandler::Process(Processor::ProcessData_V3* data)
{
    if (!IsInitialized() || !processor_ || !data)
        return false;
    // A real-time block never waits: one that finds the slot held (a set-up, a reset,
    // a settle or a terminate on another thread) is given up. An offline block waits
    // for it, up to kOfflineLockWait: a render plays every block, at any load.
    const bool offline = data->mTimeInfo.mOffline != 0 || data->mTimeInfoV3.mOffline != 0;
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    if (!LockForBlock(lock, offline)) {
        // The code posted is the same whatever held the slot, so it does not prove that a
        // terminate was running.
        if (reports_)
            reports_->Post(AudioReportCode::kProcessWhileTerminating);
        return false;
    }
    // Terminate may have run between the first check and the lock.
    if (!IsInitialized())
        return false;
    // While this lives, the processor's own Log and DumpData calls take their audio-thread branch:
    // text goes to the ring and no file is written.
    AudioThreadScope audio;
    try {
        if (info_.mVersion < 2)
            return processor_->Process(data);
        return rebufferizer_.Process(*data, processorV2_);
    } catch (...) {
        // Stopped here, the exception costs this one block; the slot stays initialised and the
        // next block is tried as usual.
        if (reports_)
            reports_->Post(AudioReportCode::kProcessorThrew);
        return false;
    }
}

// `sampleRate` goes both ways: the processor gets the pointer and may change the rate. The lock is
// held throughout, so a real-time block that arrives meanwhile is given up.
bool PlugInHandler::SetUpProcessing(float* sampleRate)
{
    if (!IsInitialized() || !sampleRate) {
        CLog::Log("init", CLog::eError, "PlugInHandler : audio engine not yet initialized");
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (info_.mVersion >= 2) {
        const int32_t n = processorV2_->GetBlockSize(*sampleRate);
        if (n <= 0) {
            CLog::Log("process", CLog::eError, "New buffer size (", n, ") is not a positive number of samples");
            return false;
        }
        // The limit itself is refused too: the largest size accepted is kMaxBlockSize - 1.
        if (static_cast<uint32_t>(n) >= kMaxBlockSize) {
            CLog::Log("process", CLog::eError, "New buffer size (", n, ") is bigger than max allowed (", kMaxBlockSize,
                ")");
            return false;
        }
        rebufferizer_.SetBlockSize(static_cast<uint32_t>(n));
        CLog::Log("process", CLog::eNotice, "Changed rebufferized buffer size to ", n, " samples");
    }
    CLog::Log("process", CLog::eNotice, "SetUpProcessing to audio engine, samplerate=", *sampleRate);
    const bool prepared = processor_->SetSampleRate(sampleRate);
    // Read back after the call, to keep the rate the processor settled on; Settle uses it later.
    sampleRate_ = *sampleRate;
    // A processor that does not know the query leaves the zero.
    int32_t delay = 0;
    // The delay is asked for only once the rate was accepted. A failed query, a negative delay or
    // one above kMaxOutputDelay becomes 0, so the delay of an earlier rate is not kept.
    if (!prepared || !processor_->GetParameterData(Processor::kOutputDelayDataId, &delay, sizeof delay) || delay < 0 ||
        delay > kMaxOutputDelay)
        delay = 0;
    outputDelay_.store(static_cast<uint32_t>(delay), std::memory_order_release);
    return prepared;
}

bool PlugInHandler::Reset()
{
    if (!IsInitialized())
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // A version 1 processor is not asked anything and counts as reset.
    if (info_.mVersion < 2)
        return true;
    rebufferizer_.SetBlockSize(rebufferizer_.BlockSize());
    return processorV2_->ResetEffects();
}

// Runs one block of no samples, marked offline, straight through the processor and past the
// rebufferizer, whose state is left alone. No AudioThreadScope is opened, so what the processor
// logs meanwhile goes directly to the log.
bool PlugInHandler::Settle()
{
    if (!IsInitialized())
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (info_.mVersion < 2 || !processorV2_)
        return true;
    Processor::ProcessData_V3 block{};
    block.mNumSamples = 0;
    block.mTimeInfoV3.mOffline = 1;
    block.mTimeInfoV3.mSampleRate = sampleRate_;
    try {
        return processorV2_->Process(block);
    } catch (...) {
        CLog::Log("process", CLog::eError, "the processor ", name_, " threw while it settled");
        return false;
    }
}

// The state and parameter calls from here to EndParameterChanges do not take `mutex_`: they
// neither wait for a block nor cause one to be given up.
bool PlugInHandler::SetState(const void* data, int32_t size)
{
    if (!IsInitialized()) {
        CLog::Log("state", CLog::eError, "call SetState before plug engine initialization");
        return false;
    }
    // The processor only reads the state it is given.
    return processor_->SetState(const_cast<void*>(data), size);
}

bool PlugInHandler::GetState(void** data, int32_t size)
{
    if (!IsInitialized() || !data) {
        CLog::Log("state", CLog::eError, "call GetState before plug engine initialization");
        return false;
    }
    return processor_->GetState(*data, size);
}

bool PlugInHandler::SetParam(uint32_t id, float value)
{
    return IsInitialized() && processor_ && processor_->SetParam(id, value);
}

bool PlugInHandler::GetParam(uint32_t id, float* value)
{
    return IsInitialized() && processor_ && processor_->GetParam(id, value);
}

bool PlugInHandler::SetParameterData(uint32_t id, const void* data, int32_t size)
{
    return IsInitialized() && processor_ && processor_->SetParameterData(id, data, size);
}

bool PlugInHandler::GetParameterData(uint32_t id, void* data, int32_t size)
{
    return IsInitialized() && processor_ && processor_->GetParameterData(id, data, size);
}

bool PlugInHandler::BeginParameterChanges()
{
    return IsInitialized() && (!processorV2_ || processorV2_->BeginParameterChanges());
}

bool PlugInHandler::EndParameterChanges()
{
    return IsInitialized() && (!processorV2_ || processorV2_->EndParameterChanges());
}

// Returns a copy, empty before Init and after a successful Terminate, which clears the table.
std::map<uint32_t, std::string> PlugInHandler::ParamNamesById() const
{
    std::map<uint32_t, std::string> names;
    for (const auto& [id, info] : paramInfoById_)
        names.emplace(id, info.mName);
    return names;
}

// The name must match exactly; -1 means there is no such parameter.
int32_t PlugInHandler::FindParamId(const std::string& processorName) const
{
    const auto it = paramIdByName_.find(processorName);
    return it == paramIdByName_.end() ? -1 : it->second;
}

// Id and offset are filled in before the checks, so after a false answer the packet is partly
// written and its `mValue` is untouched.
bool PlugInHandler::CreateParameterPacket(const ParamDescriptor& desc, float value, Processor::ParameterPacket* packet)
{
    if (!packet)
        return false;
    packet->mId = desc.mProcessorParamId;
    packet->mSampleOffset = 0;
    if (!IsInitialized()) {
        CLog::Log("internal", CLog::eError, " The Pluginhandler is not initialized ", "PlugInHandler:", __LINE__,
            " [ Norvak::WrapperLib::PlugInHandler::CreateParameterPacket ] ");
        return false;
    }
    const auto it = paramInfoById_.find(desc.mProcessorParamId);
    if (it == paramInfoById_.end()) {
        CLog::Log("internal", CLog::eError, "processor param id ", desc.mProcessorParamId, " not found on audio engine");
        return false;
    }
    if (it->second.mName[0] == '\0') {
        CLog::Log("process", CLog::eError, "error paramid unknown");
        return false;
    }
    float processorValue = value;
    if (desc.mDiscrete) {
        // An item that cannot be mapped still yields a packet and a true answer, with -1, outside
        // the normalised range, as its value.
        processorValue = -1.0f;
        float scaled = 0.0f;
        if (ScaleParamValueToIProcessor(desc, value, it->second, &scaled))
            processorValue = scaled;
        else
            CLog::Log("parameters", CLog::eError, "couldnot map");
    }
    packet->mValue = processorValue;
    return true;
}

// Goes from the plug-in's normalised value to an item, from the item to the processor's integer,
// and from there to the processor's normalised value. With 4 items, x = 0.5 gives item 2; if its
// listed value is 5 and the processor has 8 values, the result is 5 / 7, about 0.714.
bool PlugInHandler::ScaleParamValueToIProcessor(const ParamDescriptor& desc, float x, const Processor::ParamInfo& info, float* out)
{
    const int64_t items = static_cast<int64_t>(desc.mItemTexts.size());
    int64_t index = 0;
    if (items > 0) {
        const double scaled = double(items) * double(x);
        index = scaled >= double(items) ? items : (scaled <= 0.0 ? 0 : static_cast<int64_t>(scaled));
        // x = 1 gives an index equal to the item count, one too far, and belongs to the last item.
        index = std::min(index, items - 1);
        index = std::max<int64_t>(index, 0);
    }
    if (index >= static_cast<int64_t>(desc.mDiscreteProcessorValues.size())) {
        CLog::Log("parameters", CLog::eError, "wrong value to map", LogVar("_tmp", index),
            LogVar("desc.mDiscreteProcessorValues.size()", desc.mDiscreteProcessorValues.size()));
        return false;
    }
    const int64_t n = info.mValuesNb != 0 ? info.mValuesNb : items;
    const int32_t v = desc.mDiscreteProcessorValues[static_cast<size_t>(index)];
    // As an unsigned number a negative value becomes very large, so this one comparison refuses
    // both ends of the range.
    if (static_cast<uint64_t>(static_cast<uint32_t>(v)) >= static_cast<uint64_t>(n)) {
        CLog::Log("parameters", CLog::eError, "wrong value to map", LogVar("desc.mName", desc.mName),
            LogVar("desc.mDiscreteProcessorValues.size()", desc.mDiscreteProcessorValues.size()),
            LogVar("_desc_value_mapped", v), LogVar("paraminfo.mValuesNb", info.mValuesNb));
        return false;
    }
    // A parameter with a single value has no range to divide by and is 0.
    if (out)
        *out = n - 1 == 0 ? 0.0f : static_cast<float>(v) / static_cast<float>(n - 1);
    return true;
}

// The inverse of ScaleParamValueToIProcessor, searching the list for the processor's integer. In
// the same example 0.714 * 8 is cut to 5, found as item 2 of 4, and the result is 2 / 3; scaled
// forward again, that gives item 2.
float PlugInHandler::ScaleIProcessorValueToParam(const ParamDescriptor& desc, float x) const
{
    if (!desc.mDiscrete)
        return x;
    const auto it = paramInfoById_.find(desc.mProcessorParamId);
    if (it == paramInfoById_.end()) {
        CLog::Log("internal", CLog::eError, "processor param id ", desc.mProcessorParamId, " not found on audio engine");
        return 0.0f;
    }
    const int64_t items = static_cast<int64_t>(desc.mItemTexts.size());
    const int64_t n = it->second.mValuesNb != 0 ? it->second.mValuesNb : items;
    int64_t d = 0;
    if (n > 0) {
        // Multiplying by n, not n - 1, makes truncation safe against rounding: v / (n - 1) * n
        // lies a little above v, and the top value, which reaches n, is brought back to n - 1.
        const double scaled = double(n) * double(x);
        d = scaled >= double(n) ? n : (scaled <= 0.0 ? 0 : static_cast<int64_t>(scaled));
        d = std::max<int64_t>(std::min(d, n - 1), 0);
    }
    // If several items share a processor value, the first one is returned.
    for (size_t i = 0; i < desc.mDiscreteProcessorValues.size(); ++i)
        if (desc.mDiscreteProcessorValues[i] == d)
            return items - 1 == 0 ? 0.0f : static_cast<float>(i) / static_cast<float>(items - 1);
    CLog::Log("parameters", CLog::eError, "wrong value to map", LogVar("inDesc.mName", desc.mName),
        LogVar("inDesc.mDiscreteProcessorValues.size()", desc.mDiscreteProcessorValues.size()),
        LogVar("processor_int", d), LogVar("info.mValuesNb", it->second.mValuesNb), LogVar("nb_processor_values", n));
    return 0.0f;
}

void PlugInHandler::Log(const char* text, int32_t type)
{
    // On the audio thread the text goes to the ring, or is dropped when the handler was given no
    // reports.
    if (AudioThreadScope::Active()) {
        if (reports_)
            reports_->PostText(text, type);
        return;
    }
    const CLog::eLevel level = type == 1 ? CLog::eWarning : type == 2 ? CLog::eError
                                                                      : CLog::eNotice;
    CLog::Log("external", level, text ? text : "");
}

void PlugInHandler::DumpData(const void* data, size_t size)
{
    // Cleared first and set again only after a complete write, so a name found here belongs to the
    // latest dump and that dump succeeded.
    lastDumpFile_.clear();
    // File access has no place on the audio thread: the block is not written.
    if (AudioThreadScope::Active()) {
        if (reports_)
            reports_->PostText("DumpData refused on the audio thread", 2);
        return;
    }
    const std::string folder = CLog::LogFolder();
    if (folder.empty() || !plat::MakeDirectories(folder)) {
        CLog::Log("external", CLog::eError, "File failed to open: no log folder");
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64] = {};
    std::strftime(stamp, sizeof(stamp), "%a%b%e%H:%M:%S%Y", &local);
    std::string name;
    // The day is padded with a space when it has one digit; spaces are left out of the file name.
    // The stamp counts whole seconds, so a second dump within the same second overwrites the
    // first.
    for (const char* c = stamp; *c; ++c)
        if (*c != ' ' && *c != '\n')
            name += *c;
    name += ".dumplog";
    const std::string path = folder + "/" + name;
    CLog::Log("external", CLog::eNotice, "Dump data in file ", path);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        CLog::Log("external", CLog::eError, "File failed to open", path);
        return;
    }
    // Without data the file is still created, empty, and counts as written.
    if (data && size)
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes what is still buffered, so the stream is tested afterwards to catch a write
    // that fails only then.
    out.close();
    if (out)
        lastDumpFile_ = path;
}

} // namespace Norvak::WrapperLib
