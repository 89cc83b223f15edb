/*
 * Hosts one VST3 plug-in: the constructor creates processor and controller, connects them and
 * builds the parameter queues, bus tables and timer. Each block needs BindBuses and then
 * ProcessBlock, which feeds queued changes to the plug-in and queues its output values for onTimer
 * to give the controller. Editor edits go both to the owner and to the processor's queue. Nothing
 * is processed until setUp_ is set, by setupProcessing at the host's rate or by the timer at a
 * rate ProcessBlock asked for.
 */
#include "VST3Loader.h"

#include "Log.h"
#include "vst3/HostClasses.h"

#include "pluginterfaces/vst/ivstmessage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Fennick {

namespace {
// A successful queryInterface adds a reference, so a non-null result has to be released later; a
// null source or an unsupported interface gives null.
template <class T>
T* Query(FUnknown* from, const TUID iid)
{
    void* obj = nullptr;
    if (from && from->queryInterface(iid, &obj) == kResultOk)
        return static_cast<T*>(obj);
    return nullptr;
}
} // namespace

CVST3Loader::CVST3Loader(IPluginFactory* factory, const TUID processorClass, EffectParameters* owner) : owner_(owner)
{
    programChange_.fill(-1);
    if (factory) {
        void* obj = nullptr;
        if (factory->createInstance(processorClass, IAudioProcessor_iid, &obj) == kResultOk && obj)
            processor_ = static_cast<IAudioProcessor*>(obj);
        if (processor_) {
            // A plug-in made as one object answers for the controller itself; otherwise the
            // component names the controller's class and the factory makes a second object. If
            // neither works, controller_ stays null and the later code does without it.
            controller_ = Query<IEditController>(processor_, IEditController_iid);
            if (!controller_) {
                if (auto* component = Query<IComponent>(processor_, IComponent_iid)) {
                    TUID controllerClass{};
                    if (component->getControllerClassId(controllerClass) == kResultOk) {
                        obj = nullptr;
                        if (factory->createInstance(controllerClass, IEditController_iid, &obj) == kResultOk && obj)
                            controller_ = static_cast<IEditController*>(obj);
                    }
                    component->release();
                }
            }
        }
    }
    StartUp();
    if (factory)
        factory->release();
}

// An early return leaves the loader without parameter queues, bus tables and timer; the destructor
// goes by the pointers and flags set so far.
void CVST3Loader::StartUp()
{
    std::printf("Init\n");
    component_ = Query<IComponent>(processor_, IComponent_iid);
    unitInfo_ = Query<IUnitInfo>(controller_, IUnitInfo_iid);
    midiMapping_ = Query<IMidiMapping>(controller_, IMidiMapping_iid);
    if (!component_)
        return;
    componentInitialized_ = true;
    if (component_->initialize(static_cast<IHostApplication*>(this)) != kResultOk)
        return;
    if (controller_) {
        // When the component is its own controller, both queries give the same pointer and the
        // object must not be initialized twice. controllerInitialized_ then stays false, so the
        // destructor terminates it once, through component_.
        IEditController* same = Query<IEditController>(component_, IEditController_iid);
        if (same != controller_) {
            if (controller_->initialize(static_cast<IHostApplication*>(this)) != kResultOk) {
                if (same)
                    same->release();
                return;
            }
            controllerInitialized_ = true;
        }
        if (same)
            same->release();
        runLoopOffered_ = true; // to the controller, which asks its component handler
        controller_->setComponentHandler(static_cast<IComponentHandler*>(this));
        componentPoint_ = Query<IConnectionPoint>(component_, IConnectionPoint_iid);
        controllerPoint_ = Query<IConnectionPoint>(controller_, IConnectionPoint_iid);
        // The two points are connected to each other or not at all, and connected_ tells the
        // destructor to undo it.
        if (componentPoint_ && controllerPoint_) {
            componentPoint_->connect(controllerPoint_);
            controllerPoint_->connect(componentPoint_);
            connected_ = true;
        }
        MemoryStream state;
        if (component_->getState(&state) == kResultOk) {
            // Writing left the stream at its end; without the rewind the controller would find
            // nothing to read and miss the processor's starting values.
            state.Rewind();
            controller_->setComponentState(&state);
        }
    }
    SetUpParameters();
    SetUpBuses();
    // Comes after the parameter set-up because onTimer drains toController_, and a timer with its
    // own thread may tick before StartUp returns.
    timer_ = MakeTimer(kTimerIntervalMs, [this] { onTimer(); });
    FillMidiTables();
}

void CVST3Loader::SetUpParameters()
{
    parameterCount_ = controller_ ? std::max<int32>(0, controller_->getParameterCount()) : 0;
    const size_t n = static_cast<size_t>(parameterCount_);
    // A ring of 2n slots holds 2n - 1 waiting changes: 10 parameters give 20 slots and 19 changes.
    // Without parameters both transfers stay null, so their users test them first.
    if (n > 0) {
        toProcessor_ = std::make_unique<ParameterTransfer>(n, 2 * n);
        toController_ = std::make_unique<ParameterTransfer>(n, 2 * n, 1);
    }
    inputChanges_.Resize(n);
    outputChanges_.Resize(n);

    std::vector<ParameterInfo> programParameters;
    for (int32 i = 0; i < parameterCount_; ++i) {
        ParameterInfo info{};
        if (controller_->getParameterInfo(i, info) == kResultOk && (info.flags & ParameterInfo::kIsProgramChange))
            programParameters.push_back(info);
    }
    // Finds the unit behind each channel of event input bus 0, then the first program-change
    // parameter of that unit. If channel 3 maps to unit 5, a flagged parameter with unitId 5
    // supplies the identifier; a missing unit, program list or parameter leaves -1.
    for (int32 c = 0; c < kMidiChannels; ++c) {
        programChange_[static_cast<size_t>(c)] = -1;
        if (!unitInfo_)
            continue;
        UnitID unit = -1;
        if (unitInfo_->getUnitByBus(kEvent, kInput, 0, c, unit) != kResultOk)
            continue;
        for (int32 u = 0; u < unitInfo_->getUnitCount(); ++u) {
            UnitInfo unitInfo{};
            if (unitInfo_->getUnitInfo(u, unitInfo) != kResultOk || unitInfo.id != unit)
                continue;
            if (unitInfo.programListId == kNoProgramListId)
                break;
            for (const ParameterInfo& p : programParameters)
                if (p.unitId == unit) {
                    programChange_[static_cast<size_t>(c)] = static_cast<int32_t>(p.id);
                    break;
                }
            break;
        }
    }
}

void CVST3Loader::SetUpBuses()
{
    data_.processMode = kRealtime;
    data_.symbolicSampleSize = kSample32;
    data_.processContext = &context_;
    // restartComponent runs this again, so the masks start from zero and the tables are rebuilt to
    // the new bus counts.
    inputMask_ = outputMask_ = 0;
    for (BusDirection dir : {kInput, kOutput}) {
        const int32 count = component_->getBusCount(kAudio, dir);
        auto& buses = dir == kInput ? inputBuses_ : outputBuses_;
        uint64_t& mask = dir == kInput ? inputMask_ : outputMask_;
        buses.assign(static_cast<size_t>(std::max<int32>(0, count)), AudioBusBuffers{});
        for (int32 i = 0; i < count; ++i) {
            BusInfo info{};
            if (component_->getBusInfo(kAudio, dir, i, info) != kResultOk)
                continue;
            buses[static_cast<size_t>(i)].numChannels = info.channelCount;
            if (info.busType == kMain) {
                component_->activateBus(kAudio, dir, i, true);
                // Main buses at index 0 and 2 give the mask 5. The mask has 64 bits, so a main bus
                // past index 63 gets none and BindBuses treats it as inactive.
                if (i < 64)
                    mask |= uint64_t(1) << i;
            } else if (info.flags & BusInfo::kDefaultActive) {
                component_->activateBus(kAudio, dir, i, false);
            }
        }
    }
    size_t inputs = 0, outputs = 0;
    for (const AudioBusBuffers& bus : inputBuses_)
        inputs += static_cast<size_t>(std::max<int32>(0, bus.numChannels));
    for (const AudioBusBuffers& bus : outputBuses_)
        outputs += static_cast<size_t>(std::max<int32>(0, bus.numChannels));
    inputChannels_.assign(inputs, nullptr);
    outputChannels_.assign(outputs, nullptr);
    // Both buffers are as long as the longest piece ProcessBlock hands over, so either can serve a
    // channel for a whole piece.
    silence_.assign(kMaxSamplesPerBlock, 0.0f);
    scratch_.assign(kMaxSamplesPerBlock, 0.0f);
    data_.numInputs = static_cast<int32>(inputBuses_.size());
    data_.inputs = inputBuses_.empty() ? nullptr : inputBuses_.data();
    data_.numOutputs = static_cast<int32>(outputBuses_.size());
    data_.outputs = outputBuses_.empty() ? nullptr : outputBuses_.data();
    if (component_->getBusCount(kEvent, kInput) > 0) {
        if (!inputEvents_)
            inputEvents_ = std::make_unique<EventList>(kEventCapacity);
    } else {
        inputEvents_.reset();
    }
    if (component_->getBusCount(kEvent, kOutput) > 0) {
        if (!outputEvents_)
            outputEvents_ = std::make_unique<EventList>(kEventCapacity);
    } else {
        outputEvents_.reset();
    }
}

void CVST3Loader::FillMidiTables()
{
    if (!midiMapping_)
        return;
    // Sized only once, so a refill after kMidiCCAssignmentChanged overwrites the entries in place.
    // An entry of -1 means that no parameter is assigned.
    if (midiTables_.empty())
        midiTables_.resize(kMidiChannels);
    for (int32 c = 0; c < kMidiChannels; ++c)
        for (int32 k = 0; k < kMidiControllers; ++k) {
            ParamID id = 0;
            midiTables_[static_cast<size_t>(c)][static_cast<size_t>(k)] =
                midiMapping_->getMidiControllerAssignment(0, static_cast<int16>(c), static_cast<CtrlNumber>(k), id) == kResultOk
                ? static_cast<int32_t>(id)
                : -1;
        }
}

int32_t CVST3Loader::MappedParameter(int32_t channel, int32_t controller) const
{
    if (midiTables_.empty() || channel < 0 || channel >= kMidiChannels || controller < 0 || controller >= kMidiControllers)
        return -1;
    return midiTables_[static_cast<size_t>(channel)][static_cast<size_t>(controller)];
}

int32 CVST3Loader::ProcessMode() const
{
    return owner_ && owner_->Controller() && owner_->Controller()->IsOffline() ? kOffline : kRealtime;
}

void CVST3Loader::RunSetup(double rate)
{
    data_.processMode = ProcessMode();
    ProcessSetup setup{data_.processMode, kSample32, kMaxSamplesPerBlock, rate};
    // VST3 allows setupProcessing only while the component is inactive. setUp_ is set last, with
    // release order, so a ProcessBlock that reads it as true also sees the results of the set-up
    // and activation.
    Deactivate();
    if (processor_->setupProcessing(setup) == kResultOk) {
        setupRate_ = rate;
        Activate();
        setUp_.store(true, std::memory_order_release);
    }
}

// As a VST3 host does: set up while inactive, then activated before the first
// block, which the processor readies for (what was set since it was made, the
// first preset among it, is applied and its loads made there).
void CVST3Loader::Activate()
{
    if (component_ && !active_)
        active_ = component_->setActive(true) == kResultOk;
}

void CVST3Loader::Deactivate()
{
    if (component_ && active_)
        component_->setActive(false);
    active_ = false;
}

bool CVST3Loader::setupProcessing()
{
    if (!processor_)
        return false;
    float rate = 0.0f;
    // A rate of 0 or less counts as unknown. The method then still answers true, because set-up is
    // only postponed: ProcessBlock leaves its rate in wantedRate_ and onTimer picks it up.
    if (owner_ && owner_->Controller() && owner_->Controller()->SampleRate(rate) == kSuccess && rate > 0.0f) {
        data_.processMode = ProcessMode();
        ProcessSetup setup{data_.processMode, kSample32, kMaxSamplesPerBlock, static_cast<double>(rate)};
        Deactivate();
        const bool ok = processor_->setupProcessing(setup) == kResultOk;
        if (ok) {
            setupRate_ = rate;
            Activate();
            setUp_.store(true, std::memory_order_release);
        }
        return ok;
    }
    // Without the host's rate the first block tells it; the timer sets up then.
    CLog::Log("warning", CLog::eNotice, "CVST3Loader::setupProcessing: no host rate yet, set up at the first block's rate");
    return true;
}

void CVST3Loader::BindBuses(float* const* inputs, float* const* outputs)
{
    // next counts AAX channels and own counts places in the flat pointer array. With two stereo
    // inputs of which only the second is active, the first fills places 0 and 1 with silence and
    // the second fills 2 and 3 from AAX channels 0 and 1. ProcessBlock moves these pointers when
    // it splits a block, so they must be bound anew before the next one.
    size_t next = 0, own = 0;
    for (size_t i = 0; i < inputBuses_.size(); ++i) {
        AudioBusBuffers& bus = inputBuses_[i];
        const size_t channels = static_cast<size_t>(std::max<int32>(0, bus.numChannels));
        bus.channelBuffers32 = inputChannels_.data() + own;
        if (i < 64 && (inputMask_ >> i & 1) && inputs) {
            bus.silenceFlags = 0;
            for (size_t ch = 0; ch < channels; ++ch, ++next)
                inputChannels_[own + ch] = next < kAaxInputChannels && inputs[next] ? inputs[next] : silence_.data();
        } else {
            bus.silenceFlags = ~uint64(0);
            for (size_t ch = 0; ch < channels; ++ch)
                inputChannels_[own + ch] = silence_.data();
        }
        own += channels;
    }
    next = own = 0;
    for (size_t j = 0; j < outputBuses_.size(); ++j) {
        AudioBusBuffers& bus = outputBuses_[j];
        const size_t channels = static_cast<size_t>(std::max<int32>(0, bus.numChannels));
        bus.silenceFlags = 0;
        bus.channelBuffers32 = outputChannels_.data() + own;
        const bool active = j < 64 && (outputMask_ >> j & 1) && outputs;
        for (size_t ch = 0; ch < channels; ++ch) {
            // A channel without an AAX buffer still needs memory to write to, so such channels
            // share scratch. next advances even past a null AAX pointer, which keeps the later
            // channels in their places.
            float* channel = scratch_.data();
            if (active) {
                if (next < kAaxOutputChannels && outputs[next])
                    channel = outputs[next];
                ++next;
            }
            outputChannels_[own + ch] = channel;
        }
        own += channels;
    }
}

bool CVST3Loader::PushToProcessor(ParameterTransfer::Producer producer, const ParameterChange& change)
{
    return toProcessor_ && toProcessor_->Push(producer, change);
}

bool CVST3Loader::ProcessBlock(int32_t n, float rate)
{
    if (!processor_)
        return false;
    if (!setUp_.load(std::memory_order_acquire)) {
        // Ask the timer to set the processor up at this rate; nothing is processed.
        wantedRate_.store(rate, std::memory_order_release);
        // Events and points gathered for the skipped block are dropped, so they neither pile up
        // nor play late.
        if (inputEvents_)
            inputEvents_->Clear();
        inputChanges_.Clear();
        return false;
    }
    if (!processing_) {
        processor_->setProcessing(true);
        processing_ = true;
    }
    data_.inputEvents = inputEvents_.get();
    data_.outputEvents = outputEvents_.get();
    if (toProcessor_)
        toProcessor_->Drain([this](const ParameterChange& c) {
            int32 index = 0;
            IParamValueQueue* queue = inputChanges_.addParameterData(c.id, index);
            if (!queue)
                return;
            int32 offset = c.offset;
            // An overflow value has no offset of its own, so it takes that of the last point:
            // after points at 0 and 64 it lands at 64, with no points at 0. The block thus ends on
            // the latest value.
            if (offset == kAfterLastPoint) {
                const int32 points = queue->getPointCount();
                ParamValue last = 0.0;
                offset = 0;
                if (points > 0)
                    queue->getPoint(points - 1, offset, last);
            }
            queue->addPoint(offset, c.value, index);
        });
    data_.inputParameterChanges = &inputChanges_;
    data_.outputParameterChanges = &outputChanges_;
    int32_t from = 0;
    // Runs at least once, so a block of 0 samples still delivers parameter changes. A longer block
    // is cut: if the limit were 1024, 2500 samples would become pieces of 1024, 1024 and 452
    // starting at 0, 1024 and 2048, each with its own window on events and points.
    do {
        const int32_t length = std::min(kMaxSamplesPerBlock, std::max(0, n - from));
        const bool whole = from == 0 && length == n;
        inputChanges_.SetWindow(whole ? 0 : from, whole ? INT32_MAX : length);
        if (inputEvents_)
            inputEvents_->SetWindow(whole ? 0 : from, whole ? INT32_MAX : length);
        outputChanges_.Clear();
        if (outputEvents_)
            outputEvents_->Clear();
        data_.numSamples = length;
        processor_->process(data_);
        // Output points are taken after every piece, because the lists are cleared before the
        // next. Their offsets count from the piece's start, so offset 10 in a piece starting at
        // 1024 becomes 1034. For an identifier with a slot, a refused push loses only intermediate
        // values.
        for (size_t q = 0; q < outputChanges_.Used(); ++q) {
            ParamQueue& queue = outputChanges_.QueueAt(q);
            for (size_t p = 0; p < queue.Count(); ++p)
                if (toController_)
                    toController_->Push(0, {queue.getParameterId(), queue.ValueAt(p), queue.OffsetAt(p) + from});
        }
        from += length;
        if (from < n) {
            // The next piece: the AAX channels move on, silence and scratch stay.
            for (float*& channel : inputChannels_)
                if (channel != silence_.data())
                    channel += length;
            for (float*& channel : outputChannels_)
                if (channel != scratch_.data())
                    channel += length;
        }
    } while (from < n);
    inputChanges_.Clear();
    if (inputEvents_) {
        inputEvents_->Clear();
        inputEvents_->SetWindow(0, INT32_MAX);
    }
    return true;
}

void CVST3Loader::onTimer()
{
    // Taking the rate also clears it, so one request gives one attempt; if that fails, the next
    // block asks again.
    const float wanted = wantedRate_.exchange(0.0f, std::memory_order_acq_rel);
    if (processor_ && wanted > 0.0f && !setUp_.load(std::memory_order_acquire))
        RunSetup(wanted);
    if (!controller_)
        return;
    if (toController_)
        toController_->Drain([this](const ParameterChange& c) { controller_->setParamNormalized(c.id, c.value); });
    // After the host's values, so that the controller's tick sees them; never off
    // the user-interface thread, where the controller's tick would do nothing.
    if (std::this_thread::get_id() == uiThread_)
        runLoop_.Pump();
}

std::string CVST3Loader::IdText(ParamID id)
{
    // The identifier is written as a signed number: 5 gives "5", but 4294967295 gives "-1". The
    // owner has to know its parameters by the same text.
    return std::to_string(static_cast<int32_t>(id));
}

tresult PLUGIN_API CVST3Loader::getName(String128 name)
{
    static const char kName[] = "Norvak AAX Wrapper";
    size_t i = 0;
    for (; kName[i] && i < 127; ++i)
        name[i] = static_cast<char16>(kName[i]);
    name[i] = 0;
    return kResultOk;
}

tresult PLUGIN_API CVST3Loader::createInstance(TUID cid, TUID iid, void** obj)
{
    using Norvak::WrapperLib::HostAttributeList;
    using Norvak::WrapperLib::HostMessage;
    if (FUnknownPrivate::iidEqual(cid, IMessage_iid) && FUnknownPrivate::iidEqual(iid, IMessage_iid)) {
        *obj = static_cast<IMessage*>(new HostMessage);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(cid, IAttributeList_iid) && FUnknownPrivate::iidEqual(iid, IAttributeList_iid)) {
        *obj = static_cast<IAttributeList*>(new HostAttributeList);
        return kResultOk;
    }
    *obj = nullptr;
    return kResultFalse;
}

tresult PLUGIN_API CVST3Loader::beginEdit(ParamID id)
{
    if (owner_)
        owner_->TouchParameter(IdText(id));
    return kResultOk;
}

tresult PLUGIN_API CVST3Loader::performEdit(ParamID id, ParamValue value)
{
    if (owner_)
        owner_->SetParameterFromEditor(IdText(id), value);
    // The edit also goes straight to the processor, through the editor's own ring because a ring
    // admits one producing thread. Offset 0 puts it at the start of the block that drains it.
    PushToProcessor(ParameterTransfer::kEditor, {id, value, 0});
    return kResultOk;
}

tresult PLUGIN_API CVST3Loader::endEdit(ParamID id)
{
    if (owner_)
        owner_->ReleaseParameter(IdText(id));
    return kResultOk;
}

tresult PLUGIN_API CVST3Loader::restartComponent(int32 flags)
{
    tresult result = kResultFalse;
    if ((flags & kIoChanged) && component_) {
        SetUpBuses();
        result = kResultOk;
    }
    if (flags & (kParamValuesChanged | kParamTitlesChanged))
        result = kResultOk;
    if ((flags & kLatencyChanged) && processor_)
        result = kResultOk;
    if (flags & kMidiCCAssignmentChanged) {
        FillMidiTables();
        result = kResultOk;
    }
    return result;
}

tresult PLUGIN_API CVST3Loader::notifyUnitSelection(UnitID) { return kResultOk; }
tresult PLUGIN_API CVST3Loader::notifyProgramListChange(ProgramListID, int32) { return kResultOk; }

tresult PLUGIN_API CVST3Loader::queryInterface(const TUID iid, void** obj)
{
    // Several interfaces share this object, so each answer needs its own cast; FUnknown resolves
    // to the IHostApplication part, which gives the object one identity.
    if (FUnknownPrivate::iidEqual(iid, FUnknown_iid) || FUnknownPrivate::iidEqual(iid, IHostApplication_iid)) {
        *obj = static_cast<IHostApplication*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, IComponentHandler_iid)) {
        *obj = static_cast<IComponentHandler*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, IUnitHandler_iid)) {
        *obj = static_cast<IUnitHandler*>(this);
        return kResultOk;
    }
    if (runLoopOffered_ && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop_iid))
        return runLoop_.queryInterface(iid, obj);
    *obj = nullptr;
    return kNoInterface;
}

CVST3Loader::~CVST3Loader()
{
    if (processor_)
        processor_->setProcessing(false);
    Deactivate();
    std::printf("Delete\n");
    // No tick runs after this, so onTimer cannot reach the controller or the queues that go below.
    timer_.reset();
    inputBuses_.clear();
    outputBuses_.clear();
    processing_ = false;
    // The two halves are disconnected while both still exist, before either is terminated.
    if (connected_) {
        componentPoint_->disconnect(controllerPoint_);
        controllerPoint_->disconnect(componentPoint_);
    }
    if (componentPoint_)
        componentPoint_->release();
    if (controllerPoint_)
        controllerPoint_->release();
    if (controller_)
        controller_->setComponentHandler(nullptr);
    if (controller_ && controllerInitialized_)
        controller_->terminate();
    if (component_ && componentInitialized_)
        component_->terminate();
    if (unitInfo_)
        unitInfo_->release();
    if (midiMapping_)
        midiMapping_->release();
    midiTables_.clear();
    // Each of these pointers holds a reference of its own, so each is released even when several
    // lead to the same object.
    if (controller_)
        controller_->release();
    if (component_)
        component_->release();
    if (processor_)
        processor_->release();
    inputEvents_.reset();
    outputEvents_.reset();
    toProcessor_.reset();
    toController_.reset();
}

} // namespace Fennick
