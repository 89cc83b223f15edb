#include "vst2/Vst2Effect.h"

#include "vst2/ControllerWorkLock.h"
#include "vst2/NKSHostNotifier.h"
#include "vst2/Vst2Chunk.h"
#include "vst2/Vst2Editor.h"
#include "vst3/BaseController.h"
#include "vst3/ControllerEditorHook.h"
#include "vst3/HostClasses.h"
#include "vst3/HostObjects.h"
#include "vst3/LentUnknown.h"
#include "vst3/PluginFactory.h"
#include "vst3/WrapperLibMessage.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Norvak {
namespace WrapperLib {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr int32 kMaxQueues = 256;
constexpr int32 kMidiControllers = 130; // 128 controllers, channel pressure, pitch bend
constexpr uint32_t kUnmapped = 0xFFFFFFFFu;

void CopyText(void* ptr, size_t capacity, const char* text)
{
    if (!ptr || capacity == 0)
        return;
    char* out = static_cast<char*>(ptr);
    const size_t n = std::min(std::strlen(text), capacity - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// UTF-16 text as the host's 8-bit text: ASCII as it stands, anything else as '?'.
void CopyText16(void* ptr, size_t capacity, const TChar* text)
{
    if (!ptr || capacity == 0)
        return;
    char* out = static_cast<char*>(ptr);
    size_t n = 0;
    for (; text && text[n] && n + 1 < capacity; ++n)
        out[n] = text[n] < 0x80 ? static_cast<char>(text[n]) : '?';
    out[n] = '\0';
}

} // namespace

// The controller's edits reach the host as automation; a latency change as an
// input/output change with the new initial delay.
class Vst2ComponentHandler : public IComponentHandler {
public:
    explicit Vst2ComponentHandler(Vst2Effect::Impl& impl) : impl_(impl) {}
    NORVAK_LENT_UNKNOWN(IComponentHandler)
    tresult PLUGIN_API beginEdit(ParamID id) override;
    tresult PLUGIN_API performEdit(ParamID id, Vst::ParamValue valueNormalized) override;
    tresult PLUGIN_API endEdit(ParamID id) override;
    tresult PLUGIN_API restartComponent(int32 flags) override;

private:
    Vst2Effect::Impl& impl_;
};

struct Vst2Effect::Impl {
    explicit Impl(Vst2Effect& owner) : self(owner), handler(*this) {}

    Vst2Effect& self;
    Vst2ComponentHandler handler;

    vst2::Effect& Record() { return self.effect_; }
    // Told once the thread lets the controllers' work lock go (see ControllerWorkLock).
    void CallHost(int32_t opcode, int32_t index, float opt)
    {
        if (self.host_)
            ControllerWorkLock::AfterUnlock([host = self.host_, effect = &self.effect_, opcode, index, opt] {
                host(effect, opcode, index, 0, nullptr, opt);
            });
    }
    IPluginFactory* factory = nullptr;
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;
    IConnectionPoint* componentPoint = nullptr;
    IConnectionPoint* controllerPoint = nullptr;
    bool componentReady = false;
    bool controllerReady = false;
    bool connected = false;

    std::vector<ParamID> ids;
    int32 programIndex = -1; // the program parameter's position in `ids`, -1 when none
    std::unique_ptr<std::atomic<float>[]> values;
    std::unique_ptr<std::atomic<bool>[]> pendingForProcessor;
    std::unique_ptr<std::atomic<bool>[]> pendingForController;
    std::unique_ptr<std::atomic<uint32_t>[]> midiMap; // [channel][controller] -> parameter id

    EventList events{Vst2Effect::kMaxEventsPerBlock};
    ParameterChanges changes{kMaxQueues};
    ParameterChanges ownChanges{kMaxQueues}; // what a block set of its own accord
    ProcessContext context{};
    double sampleRate = 44100.0;
    int32 blockSize = 1024;
    std::atomic<bool> processing{false};
    int32 inputChannels = 0;
    std::vector<uint8_t> chunk;

    int32 IndexOf(ParamID id) const
    {
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == id)
                return static_cast<int32>(i);
        return -1;
    }

    void RefreshMidiMap()
    {
        IMidiMapping* mapping = nullptr;
        if (controller)
            controller->queryInterface(IMidiMapping_iid, reinterpret_cast<void**>(&mapping));
        for (int16 channel = 0; channel < 16; ++channel)
            for (int32 cc = 0; cc < kMidiControllers; ++cc) {
                ParamID id = kUnmapped;
                if (!mapping || mapping->getMidiControllerAssignment(0, channel, static_cast<CtrlNumber>(cc), id) != kResultOk)
                    id = kUnmapped;
                midiMap[channel * kMidiControllers + cc].store(id, std::memory_order_relaxed);
            }
        if (mapping)
            mapping->release();
    }

    // The component takes the values the host set that no block has carried to it
    // yet (the next block still carries them). Its part of a chunk is the one that
    // wins on restore, so a host that saves right after setting a value, before its
    // next block runs, must find the value there too.
    void SyncComponent()
    {
        if (!componentPoint)
            return;
        for (size_t i = 0; i < ids.size(); ++i) {
            if (!pendingForProcessor[i].load(std::memory_order_acquire))
                continue;
            const float value = values[i].load(std::memory_order_relaxed);
            auto* message = new HostMessage();
            if (SendInternalParamMessage(ids[i], &value, sizeof(value), message))
                componentPoint->notify(message);
            message->release();
        }
    }

    // The controller takes the values the host set since the last call.
    void SyncController()
    {
        if (!controllerReady)
            return;
        for (size_t i = 0; i < ids.size(); ++i)
            if (pendingForController[i].exchange(false, std::memory_order_acq_rel))
                controller->setParamNormalized(ids[i], values[i].load(std::memory_order_relaxed));
    }
};

tresult PLUGIN_API Vst2ComponentHandler::beginEdit(ParamID id)
{
    const int32 index = impl_.IndexOf(id);
    if (index >= 0)
        impl_.CallHost(vst2::host::kBeginEdit, index, 0.0f);
    return kResultOk;
}

tresult PLUGIN_API Vst2ComponentHandler::performEdit(ParamID id, Vst::ParamValue valueNormalized)
{
    const int32 index = impl_.IndexOf(id);
    if (index < 0)
        return kInvalidArgument;
    const float value = static_cast<float>(std::clamp(valueNormalized, 0.0, 1.0));
    impl_.values[index].store(value, std::memory_order_relaxed);
    impl_.pendingForProcessor[index].store(true, std::memory_order_release);
    impl_.CallHost(vst2::host::kAutomate, index, value);
    return kResultOk;
}

tresult PLUGIN_API Vst2ComponentHandler::endEdit(ParamID id)
{
    const int32 index = impl_.IndexOf(id);
    if (index >= 0)
        impl_.CallHost(vst2::host::kEndEdit, index, 0.0f);
    return kResultOk;
}

tresult PLUGIN_API Vst2ComponentHandler::restartComponent(int32 flags)
{
    if (flags & kMidiCCAssignmentChanged)
        impl_.RefreshMidiMap();
    if ((flags & kLatencyChanged) && impl_.processor) {
        const int32_t delay = static_cast<int32_t>(impl_.processor->getLatencySamples());
        if (delay != impl_.Record().initialDelay) {
            impl_.Record().initialDelay = delay;
            impl_.CallHost(vst2::host::kIoChanged, 0, 0.0f);
        }
    }
    return kResultOk;
}

vst2::Effect* Vst2Effect::Create(vst2::HostCallback host)
{
    if (!host || host(nullptr, vst2::host::kVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    try {
        std::unique_ptr<Vst2Effect> self(new Vst2Effect(host));
        if (!self->Open())
            return nullptr;
        return &self.release()->effect_;
    } catch (...) {
        return nullptr;
    }
}

Vst2Effect::Vst2Effect(vst2::HostCallback host)
    : host_(host), impl_(std::make_unique<Impl>(*this)), notifier_(std::make_unique<NKSHostNotifier>(&effect_, host))
{
    effect_.magic = vst2::kEffectMagic;
    effect_.dispatcher = &Vst2Effect::Dispatch;
    effect_.setParameter = &Vst2Effect::SetParameter;
    effect_.getParameter = &Vst2Effect::GetParameter;
    effect_.processReplacing = &Vst2Effect::ProcessReplacing;
    effect_.numPrograms = 1;
    effect_.numOutputs = 2;
    effect_.flags = vst2::kFlagCanReplacing | vst2::kFlagProgramChunks | vst2::kFlagIsSynth;
    effect_.ioRatio = 1.0f;
    effect_.object = this;
    effect_.uniqueId = kUniqueId;
    effect_.version = 2000;
}

Vst2Effect::~Vst2Effect()
{
    Impl& m = *impl_;
    editor_.reset(); // a host that closes the effect with its editor open
    Suspend();
    if (m.connected) {
        m.componentPoint->disconnect(m.controllerPoint);
        m.controllerPoint->disconnect(m.componentPoint);
    }
    if (m.componentPoint)
        m.componentPoint->release();
    if (m.controllerPoint)
        m.controllerPoint->release();
    if (m.controller) {
        if (auto* base = dynamic_cast<BaseController*>(m.controller))
            base->SetKeyboardNotifier(nullptr);
        if (m.controllerReady)
            m.controller->terminate();
        m.controller->release();
    }
    if (m.processor)
        m.processor->release();
    if (m.component) {
        if (m.componentReady)
            m.component->terminate();
        m.component->release();
    }
    if (m.factory)
        m.factory->release();
}

bool Vst2Effect::Open()
{
    Impl& m = *impl_;
    m.factory = PluginFactory::Get();
    void* obj = nullptr;
    if (m.factory->createInstance(reinterpret_cast<FIDString>(kProcessorClassId), IComponent_iid, &obj) != kResultOk || !obj)
        return false;
    m.component = static_cast<IComponent*>(obj);
    if (m.component->queryInterface(IAudioProcessor_iid, reinterpret_cast<void**>(&m.processor)) != kResultOk)
        return false;
    m.componentReady = m.component->initialize(nullptr) == kResultOk;
    if (!m.componentReady)
        return false;
    // Stereo out, and the component's stereo input when it has one.
    BusInfo bus{};
    if (m.component->getBusCount(kAudio, kInput) > 0 && m.component->getBusInfo(kAudio, kInput, 0, bus) == kResultOk)
        m.inputChannels = bus.channelCount;
    effect_.numInputs = m.inputChannels;

    // Asked once, here: the controller's work later sends under the lock.
    notifier_->AskHost();

    // The opening's controller work (the controller's start, the component's state
    // handed to it) is done here, also while another effect's editor makes another
    // thread the message thread: queued for that thread, it would land after a chunk
    // the host restores next from this one. The component is made before: no
    // controller's work waits for it.
    const MessageThreadLease lease;
    TUID controllerId{};
    obj = nullptr;
    if (m.component->getControllerClassId(controllerId) == kResultOk &&
        m.factory->createInstance(reinterpret_cast<FIDString>(controllerId), IEditController_iid, &obj) == kResultOk && obj) {
        m.controller = static_cast<IEditController*>(obj);
        m.controllerReady = m.controller->initialize(nullptr) == kResultOk;
        // Key colours and key states go to hosts that show them on their keyboards.
        if (auto* base = dynamic_cast<BaseController*>(m.controller))
            base->SetKeyboardNotifier(notifier_.get());
    }
    if (m.controllerReady) {
        // The editor, when the module carries one.
        if (GetControllerEditorFactory()) {
            editor_ = std::make_unique<Vst2Editor>(&effect_, host_, m.controller);
            effect_.flags |= vst2::kFlagHasEditor;
        }
        m.controller->setComponentHandler(&m.handler);
        m.component->queryInterface(IConnectionPoint_iid, reinterpret_cast<void**>(&m.componentPoint));
        m.controller->queryInterface(IConnectionPoint_iid, reinterpret_cast<void**>(&m.controllerPoint));
        m.connected = m.componentPoint && m.controllerPoint && m.componentPoint->connect(m.controllerPoint) == kResultOk &&
            m.controllerPoint->connect(m.componentPoint) == kResultOk;
        MemoryStream state;
        if (m.component->getState(&state) == kResultOk) {
            state.Rewind();
            m.controller->setComponentState(&state);
        }
        const int32 count = std::max(0, m.controller->getParameterCount());
        for (int32 i = 0; i < count; ++i) {
            ParameterInfo info{};
            if (m.controller->getParameterInfo(i, info) == kResultOk) {
                if ((info.flags & ParameterInfo::kIsProgramChange) && m.programIndex < 0)
                    m.programIndex = static_cast<int32>(m.ids.size());
                m.ids.push_back(info.id);
            }
        }
    }
    const size_t n = m.ids.size();
    m.values.reset(new std::atomic<float>[n]);
    m.pendingForProcessor.reset(new std::atomic<bool>[n]);
    m.pendingForController.reset(new std::atomic<bool>[n]);
    for (size_t i = 0; i < n; ++i) {
        m.values[i].store(static_cast<float>(m.controller->getParamNormalized(m.ids[i])), std::memory_order_relaxed);
        m.pendingForProcessor[i].store(false, std::memory_order_relaxed);
        m.pendingForController[i].store(false, std::memory_order_relaxed);
    }
    effect_.numParams = static_cast<int32_t>(n);
    if (auto* base = dynamic_cast<BaseController*>(m.controller); base && m.controllerReady)
        effect_.numPrograms = std::max(1, static_cast<int32_t>(base->FactoryPrograms().size()));
    m.midiMap.reset(new std::atomic<uint32_t>[16 * kMidiControllers]);
    m.RefreshMidiMap();
    return true;
}

Vst2Effect* Vst2Effect::From(vst2::Effect* effect)
{
    return effect && effect->magic == vst2::kEffectMagic ? static_cast<Vst2Effect*>(effect->object) : nullptr;
}

vst2::IntPtr Vst2Effect::Dispatch(vst2::Effect* e, int32_t opcode, int32_t index, vst2::IntPtr value, void* ptr, float opt)
{
    Vst2Effect* self = From(e);
    if (!self)
        return 0;
    if (opcode == vst2::request::kClose) {
        delete self;
        return 1;
    }
    return self->Request(opcode, index, value, ptr, opt);
}

vst2::IntPtr Vst2Effect::Request(int32_t opcode, int32_t index, vst2::IntPtr value, void* ptr, float opt)
{
    using namespace vst2::request;
    Impl& m = *impl_;
    const bool validParam = index >= 0 && static_cast<size_t>(index) < m.ids.size();
    switch (opcode) {
    case kOpen:
        return 0;
    case kSetProgram:
        SetProgram(value);
        return 0;
    case kGetProgram:
        return Program();
    case kGetProgramName:
        ProgramName(Program(), ptr);
        return 0;
    case kGetProgramNameIndexed:
        return ProgramName(index, ptr) ? 1 : 0;
    case kGetParamName:
    case kGetParamLabel: {
        ParameterInfo info{};
        if (!validParam || !m.controllerReady || m.controller->getParameterInfo(index, info) != kResultOk)
            CopyText(ptr, vst2::kMaxParamTextLength, "");
        else
            CopyText16(ptr, vst2::kMaxParamTextLength, opcode == kGetParamName ? info.title : info.units);
        return 0;
    }
    case kGetParamDisplay: {
        String128 text{};
        if (!validParam || !m.controllerReady ||
            m.controller->getParamStringByValue(m.ids[index], m.values[index].load(std::memory_order_relaxed), text) != kResultOk)
            text[0] = 0;
        CopyText16(ptr, vst2::kMaxParamTextLength, text);
        return 0;
    }
    case kCanBeAutomated:
        return validParam ? 1 : 0;
    case kSetSampleRate:
        if (!(opt > 0.0f))
            return 0;
        m.sampleRate = opt;
        if (m.processing.load()) {
            Suspend();
            Resume();
        }
        return 0;
    case kSetBlockSize:
        if (value <= 0 || value > (1 << 20))
            return 0;
        m.blockSize = static_cast<int32>(value);
        return 0;
    case kMainsChanged:
        if (value)
            Resume();
        else
            Suspend();
        return 0;
    case kEditorGetRect:
        return editor_ && editor_->GetRect(static_cast<vst2::Rect**>(ptr)) ? 1 : 0;
    case kEditorOpen:
        return editor_ && editor_->Open(ptr) ? 1 : 0;
    case kEditorClose:
        if (!editor_)
            return 0;
        editor_->Close();
        return 1;
    case kEditorIdle: {
        // Passes while another thread's request is at the controllers' work (a
        // chunk or a program taken there): the values wait for the next idle.
        const ControllerWorkLock lock(ControllerWorkLock::kTryLock);
        if (!lock.Held())
            return 0;
        programAfterChunk_.store(-1, std::memory_order_relaxed);
        if (editor_)
            editor_->TakeHostThread(); // before the values go to the controller
        m.SyncController();
        if (editor_)
            editor_->Idle();
        return 0;
    }
    case kGetChunk:
        return GetChunk(static_cast<void**>(ptr));
    case kSetChunk:
        return SetChunk(ptr, value) ? 1 : 0;
    case kProcessEvents:
        QueueEvents(static_cast<const vst2::Events*>(ptr));
        return 1;
    case kGetPlugCategory:
        return vst2::kPlugCategorySynth;
    case kGetEffectName:
        CopyText(ptr, vst2::kMaxEffectNameLength, "Ostinel");
        return 1;
    case kGetVendorString:
        CopyText(ptr, vst2::kMaxVendorTextLength, "Norvak");
        return 1;
    case kGetProductString:
        CopyText(ptr, vst2::kMaxVendorTextLength, "Ostinel");
        return 1;
    case kGetVendorVersion:
        return effect_.version;
    case kCanDo: {
        const char* what = static_cast<const char*>(ptr);
        if (!what)
            return 0;
        return std::strcmp(what, "receiveVstEvents") == 0 || std::strcmp(what, "receiveVstMidiEvent") == 0 ||
                std::strcmp(what, "NKSCallbacks") == 0
            ? 1
            : 0;
    }
    case kVendorSpecific:
        return NKSHostNotifier::HandleVendorSpecific(index, value, ptr, opt);
    case kGetInterfaceVersion:
        return vst2::kVersion;
    default:
        return 0;
    }
}

void Vst2Effect::Resume()
{
    Impl& m = *impl_;
    if (m.processing.load())
        return;
    m.SyncController();
    ProcessSetup setup{kRealtime, kSample32, m.blockSize, m.sampleRate};
    if (m.processor->setupProcessing(setup) != kResultOk)
        return; // refused: the effect stays suspended and outputs silence
    m.component->setActive(true);
    m.processor->setProcessing(true);
    effect_.initialDelay = static_cast<int32_t>(m.processor->getLatencySamples());
    m.RefreshMidiMap();
    m.context = ProcessContext{};
    m.context.sampleRate = m.sampleRate;
    m.events.Clear();
    m.changes.Clear();
    m.processing.store(true, std::memory_order_release);
}

void Vst2Effect::Suspend()
{
    Impl& m = *impl_;
    if (!m.processing.exchange(false))
        return;
    m.processor->setProcessing(false);
    m.component->setActive(false);
}

void Vst2Effect::QueueEvents(const vst2::Events* list)
{
    Impl& m = *impl_;
    if (!list || !m.processing.load(std::memory_order_acquire))
        return;
    for (int32_t i = 0; i < list->numEvents; ++i) {
        const vst2::Event* raw = list->events[i];
        if (!raw || raw->type != vst2::kMidiEventType)
            continue;
        const auto& midi = *reinterpret_cast<const vst2::MidiEvent*>(raw);
        const int32 offset = std::max(0, midi.deltaFrames);
        const uint8_t status = midi.midiData[0] & 0xF0;
        const int16 channel = midi.midiData[0] & 0x0F;
        const uint8_t data1 = midi.midiData[1] & 0x7F;
        const uint8_t data2 = midi.midiData[2] & 0x7F;
        Event e{};
        e.sampleOffset = offset;
        if (status == 0x90 && data2 > 0) {
            e.type = Event::kNoteOnEvent;
            e.noteOn = {channel, static_cast<int16>(data1), 0.0f, data2 / 127.0f, 0, -1};
            m.events.addEvent(e);
        } else if (status == 0x80 || status == 0x90) {
            e.type = Event::kNoteOffEvent;
            e.noteOff = {channel, static_cast<int16>(data1), (status == 0x80 ? data2 : midi.noteOffVelocity & 0x7F) / 127.0f, -1, 0.0f};
            m.events.addEvent(e);
        } else if (status == 0xA0) {
            e.type = Event::kPolyPressureEvent;
            e.polyPressure = {channel, static_cast<int16>(data1), data2 / 127.0f, -1};
            m.events.addEvent(e);
        } else if (status == 0xB0 || status == 0xD0 || status == 0xE0) {
            const int32 controller = status == 0xB0 ? int32{data1} : status == 0xD0 ? int32{kAfterTouch}
                                                                                    : int32{kPitchBend};
            const double value = status == 0xB0 ? data2 / 127.0 : status == 0xD0 ? data1 / 127.0
                                                                                 : ((data2 << 7) | data1) / 16383.0;
            const uint32_t id = m.midiMap[channel * kMidiControllers + controller].load(std::memory_order_relaxed);
            if (id != kUnmapped)
                m.changes.Add(id, offset, value);
        }
    }
}

void Vst2Effect::Process(float** inputs, float** outputs, int32_t frames)
{
    Impl& m = *impl_;
    if (frames <= 0 || !outputs)
        return;
    if (!m.processing.load(std::memory_order_acquire)) {
        for (int32_t c = 0; c < effect_.numOutputs; ++c)
            if (outputs[c])
                std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(frames));
        return;
    }
    for (size_t i = 0; i < m.ids.size(); ++i)
        if (m.pendingForProcessor[i].exchange(false, std::memory_order_acq_rel))
            m.changes.Add(m.ids[i], 0, m.values[i].load(std::memory_order_relaxed));
    programAfterChunk_.store(-1, std::memory_order_relaxed);

    AudioBusBuffers out{};
    out.numChannels = effect_.numOutputs;
    out.channelBuffers32 = outputs;
    AudioBusBuffers in{};
    in.numChannels = m.inputChannels;
    in.channelBuffers32 = inputs;
    // A host that renders to a file (a freewheeling export) answers offline; such a
    // block makes the loads asked for before it, on this thread, so that the render
    // does not depend on the machine's load. Asked every block: hosts answer it from
    // their audio thread without waiting.
    const bool offline = host_ && host_(&effect_, vst2::host::kGetProcessLevel, 0, 0, nullptr, 0.0f) == vst2::host::kProcessLevelOffline;
    ProcessData data{};
    data.processMode = offline ? kOffline : kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = m.inputChannels > 0 && inputs ? 1 : 0;
    data.inputs = data.numInputs ? &in : nullptr;
    data.numOutputs = 1;
    data.outputs = &out;
    data.inputParameterChanges = &m.changes;
    data.outputParameterChanges = &m.ownChanges;
    data.inputEvents = &m.events;
    data.processContext = &m.context;
    m.processor->process(data);
    // What the block set of its own accord (a MIDI controller's target) is the value
    // the host reads from now on, with no editor to tick the controller; the
    // controller hears it with its tick, and the processor already plays it.
    for (size_t q = 0; q < m.ownChanges.Used(); ++q) {
        ParamQueue& queue = m.ownChanges.QueueAt(q);
        const int32 index = queue.Count() ? m.IndexOf(queue.getParameterId()) : -1;
        if (index >= 0)
            m.values[static_cast<size_t>(index)].store(
                static_cast<float>(std::clamp(queue.ValueAt(queue.Count() - 1), 0.0, 1.0)), std::memory_order_relaxed);
    }
    m.ownChanges.Clear();
    m.context.projectTimeSamples += frames;
    m.context.continousTimeSamples += frames;
    m.events.Clear();
    m.changes.Clear();
}

void Vst2Effect::ProcessReplacing(vst2::Effect* e, float** inputs, float** outputs, int32_t frames)
{
    if (Vst2Effect* self = From(e))
        self->Process(inputs, outputs, frames);
}

void Vst2Effect::SetParameter(vst2::Effect* e, int32_t index, float value)
{
    Vst2Effect* self = From(e);
    if (!self || index < 0 || static_cast<size_t>(index) >= self->impl_->ids.size() || !(value == value))
        return;
    Impl& m = *self->impl_;
    m.values[index].store(std::clamp(value, 0.0f, 1.0f), std::memory_order_relaxed);
    m.pendingForProcessor[index].store(true, std::memory_order_release);
    m.pendingForController[index].store(true, std::memory_order_release);
}

float Vst2Effect::GetParameter(vst2::Effect* e, int32_t index)
{
    Vst2Effect* self = From(e);
    if (!self || index < 0 || static_cast<size_t>(index) >= self->impl_->ids.size())
        return 0.0f;
    return self->impl_->values[index].load(std::memory_order_relaxed);
}

vst2::IntPtr Vst2Effect::GetChunk(void** data)
{
    Impl& m = *impl_;
    if (!data)
        return 0;
    *data = nullptr;
    MemoryStream component;
    MemoryStream controller;
    {
        // The controller's work of a chunk is done before the request answers, on
        // whichever thread the host asks from (see MessageThreadLease).
        const MessageThreadLease lease;
        m.SyncController();
        // Without an editor nothing else ticks the controller: after the host's values,
        // what the blocks played since (a MIDI controller's values) reaches it, and the
        // host is told, before the save.
        if (auto* base = m.controllerReady ? dynamic_cast<BaseController*>(m.controller) : nullptr)
            base->OnTimer();
        m.SyncComponent();
        if (m.component->getState(&component) != kResultOk)
            return 0;
        if (m.controllerReady && m.controller->getState(&controller) != kResultOk)
            return 0;
    }
    if (!vst2chunk::Join(component.Bytes(), controller.Bytes(), m.chunk))
        return 0;
    *data = m.chunk.data();
    return static_cast<vst2::IntPtr>(m.chunk.size());
}

bool Vst2Effect::ProgramName(int32_t index, void* text)
{
    Impl& m = *impl_;
    if (!text || index < 0 || index >= effect_.numPrograms)
        return false;
    IUnitInfo* units = nullptr;
    String128 name{};
    if (m.controllerReady)
        m.controller->queryInterface(IUnitInfo_iid, reinterpret_cast<void**>(&units));
    const bool listed = units && units->getProgramName(BaseController::kFactoryProgramList, index, name) == kResultOk;
    if (units)
        units->release();
    if (listed)
        CopyText16(text, vst2::kMaxProgramNameLength, name);
    else
        CopyText(text, vst2::kMaxProgramNameLength, "Default");
    return true;
}

int32_t Vst2Effect::Program() const
{
    const Impl& m = *impl_;
    if (m.programIndex < 0 || effect_.numPrograms < 2)
        return 0;
    const float value = m.values[static_cast<size_t>(m.programIndex)].load(std::memory_order_relaxed);
    return std::clamp(static_cast<int32_t>(std::lround(value * static_cast<float>(effect_.numPrograms - 1))), 0,
        effect_.numPrograms - 1);
}

void Vst2Effect::SetProgram(vst2::IntPtr value)
{
    Impl& m = *impl_;
    auto* base = m.controllerReady ? dynamic_cast<BaseController*>(m.controller) : nullptr;
    // The host's whole value is checked: its low 32 bits alone may name a program.
    if (!base || value < 0 || static_cast<uint64_t>(value) >= base->FactoryPrograms().size())
        return;
    const auto index = static_cast<int32_t>(value);
    // A host sets the program it saved again right after the session's chunk: the
    // restored values stay. Any other choice loads its program, the current one too
    // (a user drops the edits made on it).
    if (programAfterChunk_.exchange(-1, std::memory_order_relaxed) == index)
        return;
    const MessageThreadLease lease;
    m.SyncController(); // the host's values before the program's
    base->LoadFactoryProgramNow(index);
}

bool Vst2Effect::SetChunk(const void* data, vst2::IntPtr size)
{
    Impl& m = *impl_;
    vst2chunk::Parts parts;
    if (size < 0 || !vst2chunk::Split(data, static_cast<uint64_t>(size), parts))
        return false;
    const MessageThreadLease lease;
    // The parts are taken one after the other: when the controller refuses its
    // part, the states held before are given back, so that a refused chunk
    // changes nothing.
    MemoryStream previousComponent, previousController;
    const bool previous = m.component->getState(&previousComponent) == kResultOk &&
        (!m.controllerReady || m.controller->getState(&previousController) == kResultOk);
    MemoryStream component(parts.component, parts.componentSize);
    if (m.component->setState(&component) != kResultOk)
        return false;
    if (!m.controllerReady)
        return true;
    // A chunk made here holds the same values in both parts. One whose parts
    // disagree (edited, or made by another build) plays the component's values: the
    // controller takes its own state first and the component's last.
    MemoryStream controller(parts.controller, parts.controllerSize);
    const bool taken = m.controller->setState(&controller) == kResultOk;
    if (taken) {
        component.Rewind();
        m.controller->setComponentState(&component);
    } else if (previous) {
        previousComponent.Rewind();
        m.component->setState(&previousComponent);
        previousComponent.Rewind();
        m.controller->setComponentState(&previousComponent);
        previousController.Rewind();
        m.controller->setState(&previousController);
    }
    for (size_t i = 0; i < m.ids.size(); ++i)
        m.values[i].store(static_cast<float>(m.controller->getParamNormalized(m.ids[i])), std::memory_order_relaxed);
    // The program parameter names the restored preset's program when it is a
    // factory program; a host's set of that program before the next block or idle
    // is its own restore of the session, not a choice.
    if (taken)
        programAfterChunk_.store(Program(), std::memory_order_relaxed);
    return taken;
}

} // namespace WrapperLib
} // namespace Norvak
