#include "vst3/BaseProcessor.h"

#include "BundledPresets.h"
#include "InitialPreset.h"
#include "Log.h"
#include "MultiThreadLoader.h"
#include "ParamMath.h"
#include "Params/ContentLoader.h"
#include "Params/PresetManager.h"
#include "Params/ProcessorDescriptors.h"
#include "Params/ProcessorParamBinding.h"
#include "Params/ShellConstants.h"
#include "PathTools.h"
#include "Preset/IPresetManager.h"
#include "Preset/InstrumentCatalogue.h"
#include "Preset/PresetArchive.h"
#include "Preset/PresetData.h"
#include "Resources.h"
#include "midi/OutputMidiManager.h"
#include "platform/Platform.h"
#include "vst3/HostClasses.h"
#include "vst3/MessageThread.h"
#include "vst3/PluginFactory.h"
#include "vst3/WrapperLibMessage.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace Norvak {
namespace WrapperLib {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr uint32_t kKeyboardNoteIndex = 0; // in WellKnownParamNames: the first of 128 note parameters
constexpr uint32_t kSlotChoiceIndex = 2; // in WellKnownParamNames; the next id chooses slot 2
constexpr uint32_t kPresetLoadingIndex = 4;
constexpr uint32_t kEngineLoadingIndex = 7;
constexpr uint32_t kStateSyncIndex = 8;
constexpr uint32_t kVstPresetLoadingIndex = 1; // in ReservedVstParamNames
constexpr uint32_t kFromProcessor = 3; // origin: read back from a processor
constexpr uint32_t kOwnChange = 4; // origin: the processor's own setting
constexpr uint32_t kLearnModeId = kInternalParamBit | 1u; // "MIDI Assign"
constexpr uint32_t kLearnSelectionId = kInternalParamBit | 2u; // "CurrentParamIdSelectedForMidiCCAssignment"

bool CanRead(const std::string& path) { return !path.empty() && std::ifstream(path).good(); }

// True, with the slot and the note, when `id` is a key of a slot's keyboard.
bool KeyboardNoteOf(const IParametersModifier& model, uint32_t id, uint32_t& slot, uint32_t& note) noexcept
{
    for (slot = 0; slot < 3; ++slot) {
        const int32_t first = model.GetWellKnownParamId(kKeyboardNoteIndex, slot);
        if (first == -1)
            continue;
        note = id - static_cast<uint32_t>(first);
        if (id >= static_cast<uint32_t>(first) && note < kKeyboardNoteCount)
            return true;
    }
    return false;
}

// The preset manager a state transfer needs: the current preset and nothing else.

// Copies the items whose offsets fall in the piece of n samples at `start` (the
// first piece also takes negative offsets, the last any beyond the block), their
// offsets made relative to the piece.
template <class Item>
uint32_t TakePiece(const Item* items, uint32_t count, Item* out, uint32_t start, uint32_t n, bool last) noexcept
{
    uint32_t taken = 0;
    for (uint32_t i = 0; items && i < count; ++i) {
        const int64_t offset = items[i].sampleOffset;
        if ((start == 0 && offset < 0) || (offset >= start && (last || offset < int64_t{start} + n))) {
            out[taken] = items[i];
            out[taken++].sampleOffset = static_cast<int32_t>(std::max<int64_t>(0, offset - start));
        }
    }
    return taken;
}

bool DecodeId(uint32_t id, uint32_t& slot, uint32_t& index)
{
    slot = SlotOfParamId(id);
    index = IndexOfParamId(id);
    return slot < kSlotCount;
}

std::atomic<int> gLiveProcessors{0};

} // namespace

int BaseProcessor::LiveInstances() { return gLiveProcessors.load(); }

FUnknown* BaseProcessor::createInstance(void*)
{
    try {
        return static_cast<IAudioProcessor*>(new BaseProcessor());
    } catch (...) {
        CLog::Log("parameters", CLog::eError, "could not create instance of processor\n");
        return nullptr;
    }
}

BaseProcessor::BaseProcessor()
    : piecePoints_(new HostParamPoint[SdkHostData::kMaxPoints]), pieceEvents_(new HostEvent[SdkHostData::kMaxEvents])
{
    gLiveProcessors.fetch_add(1);
    CLog::Log("init", CLog::eDebug, "BaseProcessor::BaseProcessor");
    SetControllerClass(kControllerClassId);
    const std::string fileName = RemoveExtension(RemoveLibPrefix(GetFileName(GetCurrentModulePath()))) + ".xml";
    std::string folder;
    if (Resources::GetInstance()->FindFile(fileName, folder))
        contentPath_ = folder + fileName;
    else
        CLog::Log("description", CLog::eError, "fileStatus: [XML] File not found, unlock and exit. ",
            LogVar("filename", fileName), LogVar("mParamXML", contentPath_));
    vstValues_.resize(1);
    internalValues_.resize(1);
}

BaseProcessor::~BaseProcessor()
{
    gLiveProcessors.fetch_sub(1);
    CLog::Log("exit", CLog::eDebug, "BaseProcessor::~BaseProcessor");
    timer_.Disconnect();
    processDataManager_.reset();
    plugInsMixer_.reset();
    plugInsManager_.reset();
}

tresult PLUGIN_API BaseProcessor::initialize(FUnknown* context)
{
    CLog::Log("init", CLog::eDebug, "BaseProcessor::initialize");
    const bool contextStored = AudioEffect::initialize(context) == kResultOk;
    AddAudioOutput(u"Stereo Out", SpeakerArr::kStereo);
    AddEventInput(u"Midi In", 0);

    // Whichever of the processor and the controller reads the description first
    // names the hardware controllers ("MIDI Controller").
    ContentLoader loader(0,
        OutputMidiManager::ControllerItemNames(
            contentPath_.empty() ? std::string() : OutputMidiManager::DefinitionFileIn(GetParentFolder(contentPath_))));
    loader.mPath = contentPath_;
    const int32_t read = contentPath_.empty()
        ? MultiThreadLoader::kReadFailed
        : MultiThreadLoader::ReadContentOnce([&](const std::string&) { return loader.ReadContent(); }, contentPath_);
    if (read == MultiThreadLoader::kReadFailed) {
        CLog::Log("description", CLog::eError, "The description could not be read: ", contentPath_, " ",
            loader.LastError());
        return kResultFalse;
    }

    Resources& resources = *Resources::GetInstance();
    const std::string folder = GetParentFolder(contentPath_);
    CLog::Log("description", CLog::eNotice, "Processor : Set Resources Folder to : ", folder);
    resources.SetResourcesFolder(folder);
    // Scratch files of the instance live with the user's data: an installed bundle is read-only.
    const std::string userData = plat::GetKnownFolder(plat::KnownFolder::UserData);
    if (!userData.empty())
        plat::MakeDirectories(userData + "/Norvak/" + resources.GetProductName() + "/tmp");

    vstValues_.clear();
    vstValues_.resize(1);
    internalValues_.clear();
    internalValues_.resize(1);
    Proxy().SetInstrumentIndexForSlot(0, 0);
    if (!InitSlotParameterValues(0))
        return kResultFalse;

    plugInsManager_ = std::make_unique<PlugInsManager>(&reports_);
    plugInsMixer_ = std::make_unique<PlugInsMixer>(&reports_);
    processDataManager_ = std::make_unique<ProcessDataManager>(&reports_);
    processDataManager_->SetUp(this);
    processDataManager_->SetLearnedValueListener(
        [this](uint32_t id, float value) { SendLearnedValueToController(id, value, kMidiLearnedAttr); });
    processDataManager_->SetPlayedValueStore(
        [](void* self, uint32_t id, float value) noexcept { static_cast<BaseProcessor*>(self)->StoreHostValue(id, value); },
        this);
    // A mapping counts while the controller it came from is registered.
    processDataManager_->SetLiveManagerLookup(&ControllerRegistry::Lookup);

    std::vector<ProcessorLibraryDescription> processors;
    const ProcessorDescriptors& described = *ProcessorDescriptors::GetInstance();
    for (size_t i = 0; i < described.Count(); ++i) {
        const ProcessorDescriptor& d = described.GetDescriptor(i);
        processors.push_back({d.mLibraryPath, d.mProcessorInstanceName, d.mProcessorId, d.mIsMain});
    }
    const bool managerReady = plugInsManager_->Init(this, processors);
    const bool loaded = plugInsManager_->LoadPlugIns();
    if (!loaded)
        CLog::Log("init", CLog::eError, "processor libraries not loaded: ", plugInsManager_->LastError());
    plugInsMixer_->SetManagers(processDataManager_.get(), plugInsManager_.get());
    if (PlugInHandler* handler = plugInsManager_->GetHandler(0)) {
        processDataManager_->SetSlotFeedbackStreams(
            0, static_cast<uint32_t>(std::max(0, handler->GetInfo()->mNumFeedback)), 0.0f);
        if (handler->GetInfo()->mNumInputs > 0)
            AddAudioInput(u"Stereo In", SpeakerArr::kStereo);
    }
    const uint32_t slots = std::max<uint32_t>(1, plugInsManager_->GetSlotCount());
    vstValues_.resize(slots);
    internalValues_.resize(slots);
    ResolveReservedParamIds(0);
    LoadMidiAssignments(folder);
    BindSlotParameters();
    if (controllerHandle_)
        PullMapping(); // connected before this initialisation
    initialized_.store(true, std::memory_order_release);
    ApplyInitialPreset(folder);
    timer_.Connect(context, kTimerMilliseconds);
    CLog::Log("init", CLog::eDebug, "BaseProcessor::initialize done");
    return managerReady && loaded && contextStored ? kResultOk : kResultFalse;
}

void BaseProcessor::ApplyInitialPreset(const std::string& resourcesFolder)
{
    // A new instance plays the product's first factory preset, as its controller
    // shows it; a state the host restores next replaces it.
    JuceNorvakLib::PresetData& initial = CurrentPresetData();
    if (!LoadInitialPreset(initial, resourcesFolder + "/" + kBundledPresetsFolder))
        return;
    CLog::Log("description", CLog::eNotice, "[Processor] Preset Initialization");
    setStateFromPresetData(initial, true);
}

bool BaseProcessor::InitSlotParameterValues(uint32_t slot)
{
    const InstrumentParamDesc* desc = Proxy().FindSlotDesc(slot);
    if (!desc || slot >= vstValues_.size() || slot >= internalValues_.size())
        return false;
    if (slot != 0)
        internalValues_[slot].Clear();
    if (!internalValues_[slot].InitFromDescriptors(*desc))
        return false;
    SlotValues& values = vstValues_[slot];
    values.count = static_cast<uint32_t>(desc->mVstParamDescriptors.size());
    values.values.reset(new std::atomic<float>[values.count]);
    for (uint32_t i = 0; i < values.count; ++i)
        values.values[i].store(desc->mVstParamDescriptors[i].mData.GetFloat(), std::memory_order_relaxed);
    return true;
}

void BaseProcessor::BindSlotParameters()
{
    routes_.clear();
    if (!plugInsManager_ || !processDataManager_)
        return;
    for (uint32_t slot = 0; slot < plugInsManager_->GetSlotCount(); ++slot) {
        PlugInHandler* handler = plugInsManager_->GetHandler(slot);
        const InstrumentParamDesc* desc = Proxy().FindSlotDesc(slot);
        if (!handler || !desc)
            continue;
        std::map<uint32_t, std::string> names;
        for (const auto& [id, info] : handler->ParamInfoById())
            names[id] = info.mName;
        auto bind = [&](const ParamDescriptor& d, uint32_t id) {
            if (!d.HasStorageFlag(kTransmittedToProcessor) || !d.mTransmittedToEngine || d.mProcessorParamName.empty())
                return;
            if (d.mProcessorInstance != plugInsManager_->GetProcessorIdOfSlot(slot))
                return; // another processor's parameter
            const ProcessorParamBinding binding = ResolveProcessorParam(names, d);
            if (binding.id < 0)
                return;
            ParamRoute route{id, slot, static_cast<uint32_t>(binding.id)};
            // A discrete value reaches the processor as its item's processor value,
            // scaled as the handler scales it; the tick scales it back (WriteBack).
            if (d.mDiscrete && !d.mItemTexts.empty()) {
                route.discrete = true;
                const size_t items = d.mItemTexts.size();
                for (size_t i = 0; i < items; ++i) {
                    Processor::ParameterPacket packet;
                    const float middle = (static_cast<float>(i) + 0.5f) / static_cast<float>(items);
                    route.itemValues.push_back(handler->CreateParameterPacket(d, middle, &packet) ? packet.mValue : -1.0f);
                }
            }
            routes_.push_back(std::move(route));
        };
        for (uint32_t i = 0; i < desc->mVstParamDescriptors.size(); ++i)
            bind(desc->mVstParamDescriptors[i], slot * kParamsPerSlot + i);
        for (uint32_t i = 0; i < desc->mInternalParamDescriptors.size(); ++i)
            bind(desc->mInternalParamDescriptors[i], (slot * kParamsPerSlot + i) | kInternalParamBit);
    }
    std::sort(routes_.begin(), routes_.end(), [](const ParamRoute& a, const ParamRoute& b) {
        return a.pluginId < b.pluginId;
    });

    PublishExchange();
    // A slot's new processor is not sent its values here: it was given them when it
    // was made (PlugInsManager::BindSlot) and has made the loads they ask for, which
    // a second sending would repeat under the first notes.
}

void BaseProcessor::PublishExchange()
{
    if (!processDataManager_)
        return;
    ExchangeSettings settings;
    if (mapping_.manager && !ControllerRegistry::Lookup(mapping_.manager))
        mapping_ = {}; // its controller has gone
    settings.mapping = mapping_;
    settings.params = routes_;
    for (uint32_t slot = 0; slot < settings.keyboardNoteId.size(); ++slot)
        settings.keyboardNoteId[slot] = GetWellKnownParamId(kKeyboardNoteIndex, slot);
    for (const ParamRoute& route : routes_)
        settings.initialValues.push_back(GetParamValueAsFloat(route.pluginId));
    // A slot-0 controller parameter (pitch bend, a pedal, "Panic") also reaches the
    // same-named parameter of each hosted instrument that takes it, scaled as that
    // slot's own. A slot's transfer switch counts as it stands when the routes are
    // published (each slot load publishes them).
    for (const ParamRoute& route : routes_) {
        if (route.slot != 0)
            continue;
        const LinkedSlotParamIds linked = GetLinkedSlotParamIds(route.pluginId);
        for (uint32_t i = 0; i < linked.count; ++i) {
            const auto target = std::lower_bound(routes_.begin(), routes_.end(), linked.ids[i],
                [](const ParamRoute& r, uint32_t id) { return r.pluginId < id; });
            if (target == routes_.end() || target->pluginId != linked.ids[i])
                continue; // the instrument's parameter reaches no processor
            ParamRoute link = *target;
            link.pluginId = route.pluginId;
            settings.linked.push_back(std::move(link));
        }
    }
    // Each controller slot that drives a parameter (the user's assignment, else the
    // hardware controller's) becomes the route of its helper parameter.
    const InstrumentParamDesc* desc = Proxy().FindSlotDesc(0);
    if (desc && desc->mFirstMIDIHelper != kNoIndex) {
        settings.firstMidiHelper = desc->mFirstMIDIHelper;
        for (int32_t channel = 0; channel < kMidiChannelCount; ++channel) {
            for (int32_t controller = 0; controller < kMidiCcCount; ++controller) {
                const MidiAssignment* e = midiAssignments_.FindAssignment(controller, channel);
                if (!e)
                    continue;
                const uint32_t index = static_cast<uint32_t>(MidiConfigManager::EntryIndex(controller, channel));
                HelperRoute helper;
                helper.helperId = desc->mFirstMIDIHelper + index;
                helper.targetId = static_cast<uint32_t>(e->paramId);
                helper.lo = static_cast<float>(e->minimum) / 127.0f;
                helper.hi = static_cast<float>(e->maximum) / 127.0f;
                helper.relative = e->relative == 1;
                helper.takeover = e->takeover;
                helper.controllerIndex = index;
                settings.helpers.push_back(helper);
            }
        }
    }
    processDataManager_->Publish(std::move(settings));
}

void BaseProcessor::PullMapping()
{
    MappingSettings mapping;
    if (auto* provider = static_cast<IMappingProvider*>(ControllerRegistry::Lookup(controllerHandle_)))
        provider->FillMappingSettings(mapping);
    const bool sameShape = processDataManager_ && processDataManager_->RefreshMappingValues(mapping);
    mapping_ = std::move(mapping);
    if (!sameShape)
        PublishExchange();
}

void BaseProcessor::LoadMidiAssignments(const std::string& resourcesFolder)
{
    midiAssignments_ = MidiConfigManager();
    // The product's assignments, then the user's (which the controller writes).
    const std::string userFolder = ScratchFolderFor(Resources::GetInstance()->GetProductName());
    for (const std::string& file : {resourcesFolder + "/" + kMidiPrefsFileName, UserMidiPrefsToRead(resourcesFolder, userFolder)})
        if (!file.empty() && CanRead(file))
            midiAssignments_.LoadMIDIConfigs(file);
    hardwareDefinitions_ = resourcesFolder + "/controllers/controllers.prefmidi.xml";
    if (!CanRead(hardwareDefinitions_))
        hardwareDefinitions_ = resourcesFolder + "/controllers/controllers-common.prefmidi.xml";
    if (!CanRead(hardwareDefinitions_)) {
        hardwareDefinitions_.clear();
        return;
    }
    midiAssignments_.LoadMIDIConfigs(hardwareDefinitions_, true, [this](const std::string& name) {
        uint32_t index = 0;
        return Proxy().FindParamIndexByName(0, name, index) ? static_cast<int32_t>(index) : -1;
    });
}

int64_t BaseProcessor::LearnTarget()
{
    const auto value = [this](uint32_t id, float& out) {
        uint64_t size = 0;
        const void* bytes = nullptr;
        GetInternalValue(id, size, bytes);
        if (size != sizeof(float) || !bytes)
            return false;
        std::memcpy(&out, bytes, sizeof out);
        return std::isfinite(out);
    };
    float mode = 0.0f, selected = -1.0f;
    if (!value(kLearnModeId, mode) || !(mode > 0.0f) || !value(kLearnSelectionId, selected) || selected < 0.0f)
        return -1;
    return static_cast<int64_t>(selected);
}

void BaseProcessor::ApplyMidiAssignmentChange(const void* bytes, uint64_t size)
{
    if (size != sizeof(MidiAssignmentChange))
        return;
    MidiAssignmentChange change;
    std::memcpy(&change, bytes, sizeof change);
    // Every assignment may have changed (another configuration was chosen, saved,
    // deleted or imported): this copy takes the controller's current one.
    if (change.paramId == -1 && change.controller == -1) {
        auto* provider = static_cast<IMappingProvider*>(ControllerRegistry::Lookup(controllerHandle_));
        auto* source = dynamic_cast<IMidiAssignmentSource*>(provider);
        MidiAssignmentConfig config;
        if (!source || !source->FillCurrentUserConfig(config))
            return;
        midiAssignments_.UseUserConfig(std::move(config));
        PublishExchange();
        return;
    }
    if (!midiAssignments_.AssignEntry(change.paramId, change.controller, change.channel))
        return;
    if (change.controller != -1) {
        auto byte = [](float v) {
            return static_cast<uint8_t>(!(v > 0.0f) ? 0 : (v >= 1.0f ? 127 : std::lround(v * 127.0f)));
        };
        midiAssignments_.SetRelativeEntry(change.relative != 0, change.controller, change.channel);
        midiAssignments_.SetRangeEntry(byte(change.minimum), byte(change.maximum), change.controller, change.channel);
        if (change.takeover != 0)
            midiAssignments_.SetTakeoverEntry(change.takeover - 1, change.controller, change.channel);
    }
    PublishExchange();
}

bool BaseProcessor::PushToProcessor(uint32_t id, const void* bytes, uint64_t size)
{
    if (!processDataManager_ || !bytes)
        return false;
    const auto it = std::lower_bound(
        routes_.begin(), routes_.end(), id, [](const ParamRoute& r, uint32_t v) { return r.pluginId < v; });
    if (it == routes_.end() || it->pluginId != id) {
        // A key of the editor's keyboard plays its note; any other value no
        // processor takes goes nowhere.
        uint32_t slot = 0, note = 0;
        if (size == sizeof(float) && KeyboardNoteOf(*this, id, slot, note)) {
            float value = 0.0f;
            std::memcpy(&value, bytes, sizeof(value));
            processDataManager_->PushKeyboardNote(slot, note, value);
        }
        return true;
    }
    if (size == sizeof(float)) {
        float value = 0.0f;
        std::memcpy(&value, bytes, sizeof(value));
        return processDataManager_->PushParamValue(it->slot, it->processorId, it->ToProcessor(value));
    }
    return size <= UINT32_MAX && processDataManager_->PushParamData(it->slot, it->processorId, bytes, static_cast<uint32_t>(size));
}

tresult PLUGIN_API BaseProcessor::terminate()
{
    CLog::Log("exit", CLog::eDebug, "BaseProcessor::terminate");
    try {
        initialized_.store(false, std::memory_order_release);
        timer_.Disconnect();
        pendingSlotLoads_.clear();
        slotChange_.store(false, std::memory_order_seq_cst);
        internalValues_.clear();
        vstValues_.clear();
        routes_.clear();
        mapping_ = {};
        processDataManager_.reset();
        plugInsMixer_.reset();
        plugInsManager_.reset();
        return AudioEffect::terminate();
    } catch (const std::exception& e) {
        CLog::Log("exit", CLog::eError, "exception caught in BaseProcessor::terminate what : ", e.what());
    } catch (...) {
        CLog::Log("exit", CLog::eError, "unknown exception caught in BaseProcessor::terminate");
    }
    return kResultFalse;
}

tresult PLUGIN_API BaseProcessor::setBusArrangements(
    SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs, int32 numOuts)
{
    if (numIns < 0 || numOuts < 0 || (numIns > 0 && !inputs) || (numOuts > 0 && !outputs))
        return kResultFalse;
    if (numIns != 0 && SpeakerArr::getChannelCount(inputs[0]) != 2)
        return kResultFalse;
    if (numOuts != 0 && SpeakerArr::getChannelCount(outputs[0]) != 2)
        return kResultFalse;
    return kResultTrue;
}

tresult PLUGIN_API BaseProcessor::setupProcessing(ProcessSetup& setup)
{
    CLog::Log("init", CLog::eNotice, "BaseProcessor::setupProcessing ", setup.sampleRate);
    tresult result = AudioEffect::setupProcessing(setup);
    if (result != kResultOk)
        CLog::Log("init", CLog::eError, "AudioEffect::setupProcessing failed ");
    if (!plugInsMixer_) {
        CLog::Log("init", CLog::eError, "No plugin mixer at this stage ");
        return result;
    }
    // A rate the slots refuse is a failed set-up, whatever the base stored.
    if (result == kResultOk && !plugInsMixer_->SetSampleRate(static_cast<float>(setup.sampleRate)))
        result = kResultFalse;
    const PlugInHandler* handler = plugInsManager_ ? plugInsManager_->GetHandler(0) : nullptr;
    // The re-buffering's engine block, then what the processor itself delays by.
    const uint32_t latency = handler ? handler->GetRebufferizer().BlockSize() + handler->OutputDelay() : 0;
    if (latency_.exchange(latency, std::memory_order_acq_rel) != latency)
        TellLatencyChanged();
    if (processDataManager_) {
        for (uint32_t slot = 0; slot < ProcessDataManager::kSlots; ++slot)
            for (uint32_t i = 0; i < ProcessDataManager::kMaxFeedbackStreams; ++i)
                if (FeedbackStreamBuffer* stream = processDataManager_->FeedbackStream(slot, i))
                    stream->SetSampleRate(static_cast<float>(setup.sampleRate));
    }
    return result;
}

tresult PLUGIN_API BaseProcessor::setActive(TBool state)
{
    if (!state) {
        deactivated_ = true;
        return kResultOk;
    }
    if (plugInsManager_) {
        // No block runs before setActive(true) returns. What the first block would
        // hand the processors (values set since they were made, a restored state) is
        // applied here, and the loads it asks for are made, so that the first block
        // plays on the final values also in real time.
        for (uint32_t slot = 0; slot < plugInsManager_->GetSlotCount(); ++slot) {
            PlugInHandler* handler = plugInsManager_->GetHandler(slot);
            if (!handler)
                continue;
            if (deactivated_)
                handler->Reset();
            // The end of a state's load set while no block ran comes with its values.
            if (slot == 0 && !vstPresetLoading_.load() && presetEndHeld_.exchange(false))
                PassPresetEnd();
            if (processDataManager_)
                processDataManager_->ApplyPendingInput(slot, *handler);
            handler->Settle();
        }
    }
    deactivated_ = false;
    blockSinceActive_.store(false);
    return kResultOk;
}

uint32 PLUGIN_API BaseProcessor::getLatencySamples() { return latency_.load(std::memory_order_acquire); }

// ---- audio thread

tresult PLUGIN_API BaseProcessor::process(ProcessData& data)
{
    // Marked before any flag is read: a slot change raises its flag, then waits for
    // the marked call, so a call either sees the flag or is waited for.
    AudioEpoch::Pass pass(blocks_);
    const HostProcessData& host = sdkData_.Read(data);
    if (const SdkHostData::Refused& refused = sdkData_.RefusedInBlock(); refused.values || refused.events) {
        if (refused.values)
            reports_.Post(AudioReportCode::kHostValuesRefused, refused.values, refused.firstParamId);
        if (refused.events)
            reports_.Post(AudioReportCode::kHostNotesRefused, refused.events, refused.firstEventPitch);
    }
    const bool slotChange = slotChange_.load(std::memory_order_seq_cst);
    // A value the echo memory claims is stored by its slot's pass once it is known
    // for the host's own or for a copy of an older one: a state saved meanwhile (on
    // another thread, while the block's first pieces render) holds what plays.
    bool claimed = false;
    for (uint32_t i = 0; i < host.numParams; ++i) {
        const HostParamPoint& point = host.params[i];
        if (slotChange && SlotOfParamId(point.id) != 0)
            continue;
        if (processDataManager_ && processDataManager_->EchoesClaim(point.id))
            claimed = true;
        else
            StoreHostValue(point.id, static_cast<float>(point.value));
    }
    const uint64_t clock = processDataManager_ ? processDataManager_->HostClock() : 0;
    // The end of a preset load that came before this block, once the host's own
    // load has ended too: the values of the load ride in this block.
    const bool presetEnd = !vstPresetLoading_.load() && presetEndHeld_.exchange(false);
    // A state set after setActive, before any block ran, plays from this first block:
    // nothing sounded that its values would cut into, and its end comes with them, as
    // setActive passes the end of one set before it.
    const bool firstBlock = !blockSinceActive_.exchange(true);
    if (presetEnd && firstBlock)
        PassPresetEnd();
    ProcessAudio(data, host, slotChange);
    // No slot took the block's values (a load or a slot change holds them): the
    // claimed ones are stored as they come, like the others.
    if (claimed && processDataManager_->HostClock() == clock)
        for (uint32_t i = 0; i < host.numParams; ++i)
            if ((!slotChange || SlotOfParamId(host.params[i].id) == 0) && processDataManager_->EchoesClaim(host.params[i].id))
                StoreHostValue(host.params[i].id, static_cast<float>(host.params[i].value));
    if (presetEnd && !firstBlock)
        PassPresetEnd();
    if (processDataManager_)
        TellHostOwnChanges(data, clock);
    return kResultOk;
}

void BaseProcessor::TellHostOwnChanges(ProcessData& data, uint64_t blockStart) noexcept
{
    // What the block set of its own accord is the host's value from this block on: a
    // host reads it with its next one, whether or not the controller ever ticks.
    IParameterChanges* out = data.outputParameterChanges;
    processDataManager_->TakeHostOutputs(blockStart, static_cast<uint32_t>(std::max(data.numSamples, 0)),
        [out](uint32_t id, int32_t offset, float value) noexcept {
            int32 index = 0;
            if (IParamValueQueue* queue = out ? out->addParameterData(id, index) : nullptr)
                queue->addPoint(offset, value, index);
        });
}

void BaseProcessor::PassPresetEnd() noexcept
{
    // Queued for the processor's next block, after the values of this one.
    const int32_t presetLoading = GetWellKnownParamId(kPresetLoadingIndex, 0);
    if (presetLoading == -1 || !processDataManager_ ||
        processDataManager_->PushFromAudio(static_cast<uint32_t>(presetLoading), 0.0f))
        return;
    presetEndHeld_.store(true); // tried again after the next block
    reports_.Post(AudioReportCode::kParamOverflow, static_cast<uint32_t>(presetLoading));
}

void BaseProcessor::StoreHostValue(uint32_t id, float value) noexcept
{
    if (id & kInternalParamBit)
        return;
    const uint32_t slot = SlotOfParamId(id);
    const uint32_t index = IndexOfParamId(id);
    if (!initialized_.load(std::memory_order_acquire) || slot >= vstValues_.size() || index >= vstValues_[slot].count)
        return;
    vstValues_[slot].values[index].store(value, std::memory_order_relaxed);
    if (IsReservedVst(id, kVstPresetLoadingIndex))
        OnVstPresetLoading(value);
}

void BaseProcessor::OnVstPresetLoading(float value) noexcept
{
    vstPresetLoading_.store(value > 0.0f);
    if (value == 0.0f)
        presetLoading_.store(false, std::memory_order_release); // the end held back reaches the processor after this block
}

bool BaseProcessor::OnPresetLoading(float value) noexcept
{
    if (value > 0.0f) {
        presetEndHeld_.store(false);
        presetLoading_.store(true, std::memory_order_release);
        return true;
    }
    // The processor hears the end after the host's next block, which carries the
    // values of the load (a host hands the controller's edits to the processor with
    // its next block): it keeps the preset's values over what the loads they ask for
    // would set. While the host's own preset load runs, the end waits for the host's
    // end, which clears the outputs' flag. Only what the host delivers counts as its
    // load: a host that passes on only the parameters it lists never delivers the
    // host-side flag, and waiting for its end there would keep the instrument silent
    // for good.
    presetEndHeld_.store(true);
    if (!vstPresetLoading_.load())
        presetLoading_.store(false, std::memory_order_release);
    return false;
}

bool BaseProcessor::IsWellKnown(uint32_t id, uint32_t index) const noexcept
{
    // An internal id has the top bit, so it reads negative as an int32; -1 is "none".
    const int32_t known = GetWellKnownParamId(index, 0);
    return known != -1 && static_cast<uint32_t>(known) == id;
}

bool BaseProcessor::IsReservedVst(uint32_t id, uint32_t index) const noexcept
{
    int32_t known = -1;
    return GetReservedVstParamId(index, known, 0) && known != -1 && static_cast<uint32_t>(known) == id;
}

void BaseProcessor::ProcessAudio(ProcessData& data, const HostProcessData& host, bool slotChange) noexcept
{
    processing_.store(true, std::memory_order_seq_cst);
    bool ok = true;
    // A restored state whose processor half is applied (kApplied) waits only for the
    // controller's word, which a tick carries and which changes nothing that plays.
    // Offline, the block plays it: what was asked before it is made before it, also
    // when the host exports before its run loop came round.
    const bool stateHeld = stateLoading_.load(std::memory_order_seq_cst) &&
        !(host.offline && stateSyncStep_.load(std::memory_order_acquire) == StateSync::kApplied);
    if (!slotChange && enginesToLoad_.load(std::memory_order_acquire) == 0 && !stateHeld)
        ok = plugInsMixer_ ? RunSlots(host) : true;
    else
        ok = false;
    bool slotsHold = true;
    if (plugInsManager_ && plugInsManager_->GetSlotCount() > 1) {
        slotsHold = false;
        for (uint32_t slot = 1; slot < plugInsManager_->GetSlotCount(); ++slot)
            slotsHold = slotsHold || plugInsManager_->GetProcessorIdOfSlot(slot) != -1;
    }
    if (!ok || presetLoading_.load(std::memory_order_acquire) || !initialized_.load(std::memory_order_acquire) || !slotsHold) {
        for (int32 b = 0; b < data.numOutputs && data.outputs; ++b) {
            AudioBusBuffers& bus = data.outputs[b];
            for (int32 c = 0; c < bus.numChannels && bus.channelBuffers32; ++c)
                if (bus.channelBuffers32[c])
                    std::memset(bus.channelBuffers32[c], 0, sizeof(float) * static_cast<size_t>(data.numSamples));
        }
    }
    processing_.store(false, std::memory_order_release);
}

bool BaseProcessor::RunSlots(const HostProcessData& host) noexcept
{
    if (host.numSamples <= kMaxPiece)
        return plugInsMixer_->Process(host);
    if (host.numOutputChannels > kMaxChannels || host.numInputChannels > kMaxChannels)
        return false;
    // Pieces of at most kMaxPiece samples; each takes the changes and events whose
    // offsets fall inside it (the last one also any beyond the block), shifted.
    bool ok = true;
    HostProcessData piece = host;
    piece.outputs = host.outputs ? pieceOutputs_ : nullptr;
    piece.inputs = host.inputs ? pieceInputs_ : nullptr;
    if (host.context) {
        pieceContext_ = *host.context;
        piece.context = &pieceContext_;
    }
    for (uint32_t start = 0; start < host.numSamples; start += kMaxPiece) {
        const uint32_t n = std::min(kMaxPiece, host.numSamples - start);
        const bool last = start + n >= host.numSamples;
        piece.numSamples = n;
        for (uint32_t c = 0; host.outputs && c < host.numOutputChannels; ++c)
            pieceOutputs_[c] = host.outputs[c] ? host.outputs[c] + start : nullptr;
        for (uint32_t c = 0; host.inputs && c < host.numInputChannels; ++c)
            pieceInputs_[c] = host.inputs[c] ? host.inputs[c] + start : nullptr;
        piece.numParams = TakePiece(host.params, host.numParams, piecePoints_.get(), start, n, last);
        piece.params = host.params ? piecePoints_.get() : nullptr;
        piece.numEvents = TakePiece(host.events, host.numEvents, pieceEvents_.get(), start, n, last);
        piece.events = host.events ? pieceEvents_.get() : nullptr;
        if (host.context && host.context->tempoValid && host.context->sampleRate > 0.0)
            pieceContext_.projectTimeMusic = host.context->projectTimeMusic + start * host.context->tempo / 60.0 / host.context->sampleRate;
        ok = plugInsMixer_->Process(piece) && ok;
    }
    return ok;
}

void BaseProcessor::UpdateSilenceFlags(ProcessData& data) const noexcept
{
    auto& self = const_cast<BaseProcessor&>(*this);
    const std::vector<Bus>* buses = self.Buses(kAudio, kOutput);
    for (int32 b = 0; b < data.numOutputs && data.outputs; ++b) {
        AudioBusBuffers& bus = data.outputs[b];
        bus.silenceFlags = 0;
        if (!buses || b >= static_cast<int32>(buses->size()) || !(*buses)[static_cast<size_t>(b)].active)
            continue;
        for (int32 c = 0; c < bus.numChannels && c < 64 && bus.channelBuffers32; ++c) {
            bool silent = true;
            const float* samples = bus.channelBuffers32[c];
            for (int32 i = 0; samples && silent && i < data.numSamples; i += 10)
                silent = !(std::fabs(static_cast<double>(samples[i])) > 0.000132184039);
            if (silent)
                bus.silenceFlags |= uint64{1} << c;
        }
    }
}

// ---- parameter access (message thread)

float BaseProcessor::GetVstParameterValue(uint32_t id)
{
    uint32_t slot = 0, index = 0;
    if ((id & kInternalParamBit) || !DecodeId(id, slot, index) || slot >= vstValues_.size() || index >= vstValues_[slot].count) {
        CLog::Log("parameters", CLog::eError, "GetVstParameterValue: bad param id: ", id);
        return -1.0f;
    }
    return vstValues_[slot].values[index].load(std::memory_order_relaxed);
}

void BaseProcessor::SetVstValue(uint32_t id, float value, uint32_t origin)
{
    uint32_t slot = 0, index = 0;
    if ((id & kInternalParamBit) || !DecodeId(id, slot, index) || slot >= vstValues_.size() || index >= vstValues_[slot].count) {
        CLog::Log("parameters", CLog::eError, "BaseProcessor: vst param id does not exist: ", LogVar("slot_id", slot),
            LogVar("slot_param_idx", index));
        return;
    }
    if (!std::isfinite(value)) {
        CLog::Log("parameters", CLog::eError, "BaseProcessor: value refused for ", id);
        return;
    }
    value = std::clamp(value, 0.0f, 1.0f); // a host value is normalised
    vstValues_[slot].values[index].store(value, std::memory_order_relaxed);
    if (IsReservedVst(id, kVstPresetLoadingIndex)) {
        const bool wasLoading = presetLoading_.load(std::memory_order_acquire);
        vstPresetLoading_.store(value > 0.0f, std::memory_order_release);
        CLog::Log("audio_engine", CLog::eNotice, "[Processor] set VstPresetLoading status to ", value > 0.0f);
        const int32_t presetLoading = GetWellKnownParamId(kPresetLoadingIndex, 0);
        if (wasLoading && value == 0.0f && presetLoading != -1) {
            const float zero = 0.0f;
            SetInternalValue(static_cast<uint32_t>(presetLoading), sizeof(zero), &zero, kOwnChange);
        }
    }
    if (origin == kFromProcessor || !initialized_.load(std::memory_order_acquire))
        return;
    if (!PushToProcessor(id, &value, sizeof(value)))
        CLog::Log("parameters", CLog::eError, "Processor: could not process vst paramdata (id:", id, ")");
}

void BaseProcessor::GetInternalValue(uint32_t id, uint64_t& outSize, const void*& outBytes)
{
    outSize = 0;
    outBytes = nullptr;
    uint32_t slot = 0, index = 0;
    if (!(id & kInternalParamBit) || !DecodeId(id, slot, index) || slot >= internalValues_.size()) {
        CLog::Log("parameters", CLog::eError, "BaseProcessor: internal param id does not exist: ", LogVar("inParamId", id));
        return;
    }
    // A slot's store is keyed by the index within the slot.
    if (const ParamValue* value = internalValues_[slot].GetValue(kInternalParamBit | index))
        value->GetData(outBytes, outSize);
}

bool BaseProcessor::SetInternalValue(uint32_t id, uint64_t size, const void* bytes, uint32_t origin)
{
    if (!(id & kInternalParamBit)) {
        CLog::Log("parameters", CLog::eError, "Not an internal param : id=", id);
        return false;
    }
    uint32_t slot = 0, index = 0;
    if (!DecodeId(id, slot, index) || slot >= internalValues_.size() || !Proxy().IsSlotMapped(slot) || Proxy().IsOutOfRange(slot, index, false) || !bytes) {
        CLog::Log("parameters", CLog::eError, "BaseProcessor: internal param id does not exist: ", LogVar("slot_id", slot),
            LogVar("param_idx", index));
        return false;
    }
    const ParamDescriptor& desc = Proxy().GetDescriptor(id);
    if (desc.mName.empty()) {
        CLog::Log("parameters", CLog::eError, "descriptor is not initialized");
        return false;
    }
    if (size > desc.mData.GetDataSize()) {
        CLog::Log("parameters", CLog::eError, " desc size shorter than param size received ", LogVar("inByteSize", size),
            LogVar("desc.mData.GetDataSize()", desc.mData.GetDataSize()), LogVar("inParamId", id));
        return false;
    }
    if (size >= sizeof(float)) {
        float f = 0.0f;
        std::memcpy(&f, bytes, sizeof(f));
        const int32_t slotChoice = GetWellKnownParamId(kSlotChoiceIndex, 0);
        // A held end is kept as the value, and reaches the processor later.
        if (IsWellKnown(id, kPresetLoadingIndex) && !OnPresetLoading(f)) {
            internalValues_[slot].SetValue(kInternalParamBit | index, static_cast<int32_t>(size), bytes);
            return true;
        }
        if (IsWellKnown(id, kEngineLoadingIndex))
            OnEngineLoading(f);
        if (slotChoice != -1 && (id == static_cast<uint32_t>(slotChoice) || id == static_cast<uint32_t>(slotChoice) + 1))
            OnSlotChoice(id - static_cast<uint32_t>(slotChoice) + 1, f);
        if (IsWellKnown(id, kStateSyncIndex))
            OnStateSynchronisation(f);
    }
    if (!internalValues_[slot].SetValue(kInternalParamBit | index, static_cast<int32_t>(size), bytes))
        return false;
    if (origin == kFromProcessor)
        return false;
    if (id == kAssignmentChangedId && initialized_.load(std::memory_order_acquire))
        ApplyMidiAssignmentChange(bytes, size);
    if ((id == kLearnModeId || id == kLearnSelectionId) && processDataManager_)
        processDataManager_->SetLearnTarget(LearnTarget());
    if (initialized_.load(std::memory_order_acquire) && !PushToProcessor(id, bytes, size))
        CLog::Log("parameters", CLog::eError, "Processor: could not process internal paramdata (id:", id, ")");
    return true;
}

// ---- state

tresult BaseProcessor::setStateFromPresetData(const JuceNorvakLib::PresetData& preset, bool clearStateLoading)
{
    CLog::Log("state", CLog::eDebug, "BaseProcessor::setStateFromPresetData");
    if (processing_.load(std::memory_order_acquire))
        CLog::Log("audio_engine", CLog::eNotice, "[Processor] a block is running while the state is set");
    // What the processors reported before the state (a model's own values after
    // the host chose it, say) is older than the state: it is delivered first, as
    // the tick would have delivered it, so that it cannot land on the state's values.
    if (processDataManager_ && !syncWaiting_ && MessageThread::Instance().IsMessageThread())
        processDataManager_->TimerTick([this](uint32_t id, const void* data, uint32_t size) { SendToController(data, size, id); });
    stateLoading_.store(true, std::memory_order_seq_cst);
    bool failed = false;
    const uint32_t slots = plugInsManager_ ? plugInsManager_->GetSlotCount() : 0;
    for (uint32_t slot = 1; slot < slots && slot <= preset.children.size(); ++slot) {
        const int32_t instrument = preset.children[slot - 1].instrumentId;
        CLog::Log("process", CLog::eNotice, "Loading Params and Engine on slot ", slot, " instrument id = ",
            JuceNorvakLib::GetInstrumentDisplayName(static_cast<unsigned>(std::max(0, instrument))));
        const bool loaded = instrument >= 0 && LoadInstrumentInSlot(static_cast<uint32_t>(instrument), slot);
        CLog::Log("process", loaded ? CLog::eNotice : CLog::eError, loaded ? "Loading OK on slot " : "Loading FAILED on slot ", slot);
        failed = failed || !loaded;
    }
    if (clearStateLoading)
        stateLoading_.store(false, std::memory_order_seq_cst);
    if (failed)
        return kResultFalse;
    // The processor takes a host's state as a preset load: a model or a set-up the
    // state holds keeps the state's values, whatever the instance played before.
    const int32_t presetLoading = GetWellKnownParamId(kPresetLoadingIndex, 0);
    const auto mark = [&](float value) {
        if (presetLoading != -1)
            SetInternalValue(static_cast<uint32_t>(presetLoading), sizeof(value), &value, kOwnChange);
    };
    mark(1.0f);
    PresetManager(*this, nullptr).ApplyProcessorState(preset);
    mark(0.0f);
    // The MIDI helpers carry controller messages, not values of the state: a
    // helper's rest that the host sends after the restore is no move.
    if (processDataManager_)
        processDataManager_->RestHelpers();
    return kResultOk;
}

tresult PLUGIN_API BaseProcessor::setState(IBStream* state)
{
    CLog::Log("state", CLog::eDebug, "BaseProcessor::setState");
    if (!state) {
        CLog::Log("state", CLog::eNotice, "Empty state");
        return kResultOk;
    }
    try {
        // Read at most one byte past the cap: a longer state is refused unread. A read
        // that fails ends the data; what came before must then be a whole state.
        std::string bytes;
        char buffer[64 * 1024];
        while (bytes.size() <= kMaxStateBytes) {
            int32 got = 0;
            const int32 want = static_cast<int32>(std::min<uint64_t>(sizeof(buffer), kMaxStateBytes + 1 - bytes.size()));
            if (state->read(buffer, want, &got) != kResultOk || got <= 0)
                break;
            bytes.append(buffer, static_cast<size_t>(std::min(got, want)));
        }
        // Nothing was restored: the host must not be told it was.
        if (bytes.empty()) {
            CLog::Log("state", CLog::eNotice, "Size null");
            return kResultFalse;
        }
        if (bytes.size() > kMaxStateBytes) {
            CLog::Log("state", CLog::eError, "state refused: larger than ", kMaxStateBytes, " bytes");
            return kResultFalse;
        }
        JuceNorvakLib::PresetData preset;
        JuceNorvakLib::DeserializeWholePresetData(preset, bytes);
        preset.id.UpdateLegacyFields(true);
        for (auto& child : preset.children)
            child.UpdateLegacyFields(true);
        if (!CanSynchronise()) {
            const tresult applied = setStateFromPresetData(preset, true);
            if (applied == kResultOk)
                restoredUntold_.store(true, std::memory_order_release);
            return applied;
        }
        // The controller restores its half next: the outputs stay silent until it
        // says it is done ("StateSynchronisation" 0.2 at kApplied).
        CLog::Log("state", CLog::eNotice, "[SYNCHRO] Processor state received");
        stateLoading_.store(true, std::memory_order_seq_cst);
        stateSyncStep_.store(StateSync::kReceived, std::memory_order_release);
        if (setStateFromPresetData(preset, false) != kResultOk) {
            // Nothing was applied: the last good state plays on, nothing waits.
            stateSyncStep_.store(StateSync::kIdle, std::memory_order_release);
            stateLoading_.store(false, std::memory_order_seq_cst);
            return kResultFalse;
        }
        syncTicks_ = 0;
        syncWaiting_ = true;
        stateSyncStep_.store(StateSync::kApplied, std::memory_order_release);
        return kResultOk;
    } catch (const std::exception& e) {
        CLog::Log("state", CLog::eError, "state refused: ", e.what());
    } catch (...) {
        CLog::Log("state", CLog::eError, "state refused");
    }
    return kResultFalse;
}

tresult PLUGIN_API BaseProcessor::getState(IBStream* state)
{
    CLog::Log("state", CLog::eDebug, "BaseProcessor::getState");
    if (!state)
        return kResultFalse;
    try {
        // The tick's delivery runs where the tick runs, and with it the loads the
        // last blocks asked for: a host saving from another thread gets what the
        // last tick delivered. A restored state's two halves are told of each other
        // first, as a tick would: a host that never ticks (Ardour's session tool)
        // saves what played since the restore.
        if (MessageThread::Instance().IsMessageThread()) {
            StepStateSynchronisationForSave();
            DeliverReports();
        }
        const JuceNorvakLib::PresetData preset = PresetManager(*this, nullptr).GetProcessorState();
        std::ostringstream out;
        JuceNorvakLib::SerializePresetData(out, preset);
        const std::string bytes = out.str();
        int32 written = 0;
        if (bytes.size() > kMaxStateBytes || state->write(const_cast<char*>(bytes.data()), static_cast<int32>(bytes.size()), &written) != kResultOk || written != static_cast<int32>(bytes.size()))
            return kResultFalse;
        return kResultOk;
    } catch (const std::exception& e) {
        CLog::Log("state", CLog::eError, "getState failed: ", e.what());
    } catch (...) {
        CLog::Log("state", CLog::eError, "getState failed");
    }
    return kResultFalse;
}

// ---- instrument slots (message thread)

bool BaseProcessor::BeginSlotChange()
{
    slotChange_.store(true, std::memory_order_seq_cst);
    if (blocks_.WaitForPasses(std::chrono::duration_cast<std::chrono::microseconds>(kSlotChangeWait)))
        return true;
    CLog::Log("audio_engine", CLog::eError, "[Processor] a block is still running: the slot change waits");
    return false;
}

void BaseProcessor::EndSlotChange()
{
    if (pendingSlotLoads_.empty())
        slotChange_.store(false, std::memory_order_seq_cst);
}

bool BaseProcessor::LoadInstrumentInSlot(uint32_t catalogueIndex, uint32_t slot)
{
    const SlotChange result = ChangeSlot(catalogueIndex, slot);
    EndSlotChange();
    return result == SlotChange::Done;
}

BaseProcessor::SlotChange BaseProcessor::ChangeSlot(uint32_t catalogueIndex, uint32_t slot)
{
    if (!plugInsManager_ || !processDataManager_)
        return SlotChange::Done;
    if (slot == 0 || slot >= plugInsManager_->GetSlotCount() || slot >= internalValues_.size() ||
        catalogueIndex >= JuceNorvakLib::kInstrumentCount) {
        CLog::Log("audio_engine", CLog::eError, "[Processor] no instrument ", catalogueIndex, " for slot ", slot);
        return SlotChange::Failed;
    }
    const std::string name = JuceNorvakLib::GetInstrumentDisplayName(catalogueIndex);
    const int32_t target = catalogueIndex == 0 ? -1 : ProcessorDescriptors::GetInstance()->FindByFullName(name).mProcessorId;
    if (plugInsManager_->GetProcessorIdOfSlot(slot) == target) {
        CLog::Log("audio_engine", CLog::eNotice, "[Processor] ", name, " already loaded on slot ", slot);
        return SlotChange::Done;
    }
    if (!BeginSlotChange())
        return SlotChange::Deferred;
    CLog::Log("audio_engine", CLog::eNotice, "[Processor] Loading Params and Engine on slot ", slot, " instrument id = ", name);
    processDataManager_->ClearSlotQueues(slot);
    plugInsManager_->CreateProcessorInSlot(-1, slot, 0);
    Proxy().SetInstrumentIndexForSlot(slot, -1);
    bool ok = true;
    if (catalogueIndex != 0) {
        std::string folder;
        if (Resources::GetInstance()->FindFile(name + ".xml", folder)) {
            const std::string path = folder + name + ".xml";
            ContentLoader loader(catalogueIndex, {});
            loader.mPath = path;
            if (MultiThreadLoader::ReadContentOnce([&](const std::string&) { return loader.ReadContent(); }, path) ==
                MultiThreadLoader::kReadFailed) {
                CLog::Log("parameters", CLog::eError, "The parameter file '", path, "' has not been parsed correctly");
                ok = false;
            }
        }
        if (ok) {
            processDataManager_->ClearSlotQueues(slot);
            Proxy().SetInstrumentIndexForSlot(slot, static_cast<int32_t>(catalogueIndex));
            const bool values = InitSlotParameterValues(slot);
            ResolveReservedParamIds(slot);
            const bool created = plugInsManager_->CreateProcessorInSlot(target, slot, static_cast<int32_t>(catalogueIndex));
            SetupSlotMidiAssignments(slot, Resources::GetInstance()->GetProductName());
            if (PlugInHandler* handler = plugInsManager_->GetHandler(slot)) {
                processDataManager_->SetSlotFeedbackStreams(slot,
                    static_cast<uint32_t>(std::max(0, handler->GetInfo()->mNumFeedback)),
                    plugInsMixer_ ? plugInsMixer_->SampleRate() : 0.0f);
                SendFeedbackStreamPointers(slot);
            }
            ok = values && created;
        }
    }
    BindSlotParameters();
    return ok ? SlotChange::Done : SlotChange::Failed;
}

void BaseProcessor::OnEngineLoading(float value)
{
    const int32_t count = std::isfinite(value) ? static_cast<int32_t>(std::clamp(value, -1e6f, 1e6f)) : 0;
    enginesToLoad_.store(count, std::memory_order_release);
    if (count != 0 && GetWellKnownParamId(kPresetLoadingIndex, 0) != -1)
        presetLoading_.store(true, std::memory_order_release);
    CLog::Log("audio_engine", CLog::eNotice, "[Processor] receive nb engine to load from controller ", count);
}

void BaseProcessor::OnSlotChoice(uint32_t slot, float value)
{
    const int32_t id = GetWellKnownParamId(kSlotChoiceIndex, 0) + static_cast<int32_t>(slot - 1);
    const ParamDescriptor& desc = Proxy().GetDescriptor(static_cast<uint32_t>(id));
    if (desc.mDiscreteProcessorValues.empty()) {
        CLog::Log("parameters", CLog::eError, "[Processor] ", desc.mName, " has no instruments to choose from");
        return;
    }
    const int index = ParamMath::NormalizedToIndex(value, static_cast<int>(desc.mDiscreteProcessorValues.size()));
    const int32_t instrument = desc.mDiscreteProcessorValues[static_cast<size_t>(
        std::clamp(index, 0, static_cast<int>(desc.mDiscreteProcessorValues.size()) - 1))];
    if (instrument < 0) {
        CLog::Log("parameters", CLog::eError, "[Processor] no such instrument: ", instrument);
        return;
    }
    // Loads wait behind earlier ones, in the order they were chosen.
    const PendingSlotLoad load{static_cast<uint32_t>(instrument), slot};
    if (!pendingSlotLoads_.empty()) {
        pendingSlotLoads_.push_back(load);
        return;
    }
    const SlotChange result = ChangeSlot(load.catalogueIndex, load.slot);
    if (result == SlotChange::Deferred)
        pendingSlotLoads_.push_back(load);
    else
        CountEngineLoaded();
    EndSlotChange();
}

void BaseProcessor::RunPendingSlotLoads()
{
    if (pendingSlotLoads_.empty())
        return;
    std::vector<PendingSlotLoad> waiting;
    waiting.swap(pendingSlotLoads_);
    for (size_t i = 0; i < waiting.size(); ++i) {
        if (ChangeSlot(waiting[i].catalogueIndex, waiting[i].slot) == SlotChange::Deferred) {
            pendingSlotLoads_.assign(waiting.begin() + static_cast<std::ptrdiff_t>(i), waiting.end());
            return; // the flag stays up; the next tick tries again
        }
        CountEngineLoaded();
    }
    EndSlotChange();
}

void BaseProcessor::CountEngineLoaded()
{
    const int32_t engineLoading = GetWellKnownParamId(kEngineLoadingIndex, 0);
    if (engineLoading == -1)
        return;
    const int32_t left = std::max(0, enginesToLoad_.load(std::memory_order_acquire) - 1);
    enginesToLoad_.store(left, std::memory_order_release);
    CLog::Log("audio_engine", CLog::eNotice, "[Processor] set param EngineLoading to ", left);
    if (left != 0 || !processDataManager_)
        return;
    CLog::Log("audio_engine", CLog::eNotice, "[Processor] EngineLoading Done - send it to the controller");
    const Processor::ParameterPacket done{static_cast<uint32_t>(engineLoading), 0, 0.0f};
    if (!processDataManager_->AddMessageThreadOutput(done, 0)) {
        processDataManager_->ClearSlotQueues(0);
        processDataManager_->AddMessageThreadOutput(done, 0);
    }
}

// ---- messages

void BaseProcessor::TellLatencyChanged()
{
    IConnectionPoint* peer = GetPeer();
    if (!peer)
        return;
    auto* message = new HostMessage();
    message->setMessageID(kLatencyChangedMessageId);
    if (peer->notify(message) != kResultOk)
        CLog::Log("message", CLog::eError, "BP::the controller did not take the latency change");
    message->release();
}

bool BaseProcessor::SendToController(const void* data, uint32_t size, uint32_t id)
{
    IConnectionPoint* peer = GetPeer();
    if (!peer)
        return false;
    auto* message = new HostMessage();
    bool sent = SendInternalParamMessage(id, data, size, message) && peer->notify(message) == kResultOk;
    message->release();
    if (!sent)
        CLog::Log("message", CLog::eError, "BP::could not send message to the controller - idx = ",
            id & ~kInternalParamBit, " internal = ", (id & kInternalParamBit) != 0);
    return sent;
}

bool BaseProcessor::SendLearnedValueToController(uint32_t id, float value, const char* mark)
{
    IConnectionPoint* peer = GetPeer();
    if (!peer)
        return false;
    auto* message = new HostMessage();
    bool sent = SendInternalParamMessage(id, &value, sizeof value, message) && message->getAttributes() &&
        message->getAttributes()->setInt(mark, 1) == kResultOk && peer->notify(message) == kResultOk;
    message->release();
    if (!sent)
        CLog::Log("message", CLog::eError, "BP::could not send a MIDI controller's value to the controller - id = ", id);
    return sent;
}

bool BaseProcessor::CanSynchronise() const
{
    // Only a tick can tell the controller that this half is done and give up on a
    // controller that never answers: without one, nothing waits.
    return GetWellKnownParamId(kStateSyncIndex, 0) != -1 && timer_.Connected();
}

void BaseProcessor::OnStateSynchronisation(float value)
{
    if (value == StateSyncValue(StateSync::kControllerLoading)) {
        if (!CanSynchronise()) {
            CLog::Log("state", CLog::eNotice, "[SYNCHRO] P<-C : Controller state loading; no timer, nothing waits");
            return;
        }
        CLog::Log("state", CLog::eNotice, "[SYNCHRO] P<-C : Controller state loading");
        stateLoading_.store(true, std::memory_order_seq_cst);
        syncTicks_ = 0;
        syncWaiting_ = true;
    }
    if (stateSyncStep_.load(std::memory_order_acquire) == StateSync::kApplied && value == StateSyncValue(StateSync::kControllerDone)) {
        CLog::Log("state", CLog::eNotice, "[SYNCHRO] P<-C : Controller state done and processor state done - process");
        FinishStateSynchronisation();
    }
}

void BaseProcessor::FinishStateSynchronisation()
{
    syncWaiting_ = false;
    stateLoading_.store(false, std::memory_order_seq_cst);
    StateSync applied = StateSync::kApplied;
    stateSyncStep_.compare_exchange_strong(applied, StateSync::kDone, std::memory_order_acq_rel);
    const uint32_t slots = plugInsManager_ ? plugInsManager_->GetSlotCount() : 0;
    for (uint32_t slot = 1; slot < slots; ++slot)
        if (plugInsManager_->GetProcessorIdOfSlot(slot) != -1)
            SendFeedbackStreamPointers(slot);
}

void BaseProcessor::SendFeedbackStreamPointers(uint32_t slot)
{
    const InstrumentParamDesc* desc = Proxy().FindSlotDesc(slot);
    if (!processDataManager_ || !desc || slot >= internalValues_.size())
        return;
    for (uint32_t index = 0; index < desc->mInternalParamDescriptors.size(); ++index) {
        const ParamDescriptor& d = desc->mInternalParamDescriptors[index];
        FeedbackStreamBuffer* buffer = d.mHasStream ? processDataManager_->FeedbackStream(slot, d.mStream) : nullptr;
        if (!buffer)
            continue;
        const uint32_t id = MakeParamId(slot, index, true);
        const uint64_t address = reinterpret_cast<uintptr_t>(buffer);
        if (d.mData.GetDataSize() < sizeof address ||
            !internalValues_[slot].SetValue(kInternalParamBit | index, sizeof address, &address)) {
            CLog::Log("parameters", CLog::eError, "[Processor] ", d.mName, " cannot hold the address of its feedback stream");
            continue;
        }
        // Both halves live in one process: the controller reads the buffer directly.
        SendToController(&address, sizeof address, id);
    }
}

bool BaseProcessor::TickStateSynchronisation()
{
    const int32_t sync = GetWellKnownParamId(kStateSyncIndex, 0);
    if (sync == -1 || !syncWaiting_)
        return false;
    if (++syncTicks_ > kStateSyncTicks) {
        CLog::Log("state", CLog::eWarning, "[SYNCHRO] the restored state was not confirmed in time: processing resumes");
        FinishStateSynchronisation();
        return false;
    }
    if (!GetPeer() || stateSyncStep_.load(std::memory_order_acquire) != StateSync::kApplied)
        return true;
    CLog::Log("state", CLog::eNotice, "[SYNCHRO] P->C : Processor state loaded");
    const float loaded = StateSyncValue(StateSync::kApplied);
    SendToController(&loaded, sizeof loaded, static_cast<uint32_t>(sync));
    return true;
}

void BaseProcessor::StepStateSynchronisationForSave()
{
    if (TickStateSynchronisation() || !restoredUntold_.exchange(false, std::memory_order_acq_rel))
        return;
    const int32_t sync = GetWellKnownParamId(kStateSyncIndex, 0);
    if (sync == -1 || !GetPeer())
        return;
    // The controller restored after this half waits for it (until its time-out)
    // and takes no value the processor played meanwhile.
    const float applied = StateSyncValue(StateSync::kApplied);
    SendToController(&applied, sizeof applied, static_cast<uint32_t>(sync));
}

uint32_t BaseProcessor::OnTimer()
{
    RunPendingSlotLoads();
    // While the two halves of a restored state wait for each other, what the audio
    // thread reported waits too.
    if (TickStateSynchronisation() || !processDataManager_) {
        reports_.Drain();
        return 0;
    }
    const ProcessDataManager::Sent sent = processDataManager_->TimerTick(
        [this](uint32_t id, const void* data, uint32_t size) { SendToController(data, size, id); });
    // The controller being learned moved, and the host handed it to the processor
    // alone: the controller learns it.
    uint32_t helper = 0;
    float moved = 0.0f;
    if (processDataManager_->TakeLearnMove(helper, moved))
        SendLearnedValueToController(helper, moved, kMidiLearnMoveAttr);
    // The values the editor reads back from the processors (the meters among them):
    // each changed one goes to the controller.
    if (GetPeer())
        processDataManager_->RefreshListenedParams();
    return sent.params + sent.messages;
}

void BaseProcessor::DeliverReports()
{
    if (syncWaiting_ || !processDataManager_)
        return;
    const ProcessDataManager::ControllerSend send = [this](uint32_t id, const void* data, uint32_t size) {
        SendToController(data, size, id);
    };
    processDataManager_->TimerTick(send);
    // The values of a load asked for in the last block, which its next block would
    // report: the state holds what the instance plays from then on.
    processDataManager_->TakePendingReports(send);
}

tresult PLUGIN_API BaseProcessor::notify(IMessage* message)
{
    if (!message) {
        CLog::Log("message", CLog::eError, "input message ptr is null");
        return kResultFalse;
    }
    try {
        if (message->getMessageID() && std::strcmp(message->getMessageID(), kTickMessageId) == 0) {
            if (!timer_.Connected())
                OnTimer();
            return kResultOk;
        }
        if (message->getMessageID() && std::strcmp(message->getMessageID(), kDeliverReportsMessageId) == 0) {
            DeliverReports();
            return kResultOk;
        }
        ReceivedParam received;
        switch (ReadInternalParamMessage(message, received)) {
        case ReceiveResult::Ok:
            return ApplyReceivedParam(received, *this) ? kResultOk : kResultFalse;
        case ReceiveResult::BadSize:
            return kResultFalse;
        case ReceiveResult::NoAttribute: {
            // The controller's handle, sent when the two connect and again whenever
            // its parameter mapping changed: the mapping is read through it.
            uint64_t handle = 0;
            if (!ReadControllerHandle(message, handle))
                return kResultFalse;
            controllerHandle_ = handle;
            PullMapping();
            return kResultOk;
        }
        case ReceiveResult::NotOurs:
            break;
        }
        return AudioEffect::notify(message);
    } catch (const std::exception& e) {
        CLog::Log("message", CLog::eError, "exception in notify : ", e.what());
    } catch (...) {
        CLog::Log("message", CLog::eError, "exception in notify");
    }
    return kResultFalse;
}

} // namespace WrapperLib
} // namespace Norvak
