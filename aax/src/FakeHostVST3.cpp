/*
 * Hosts one VST3 plug-in for the AAX side. The constructor loads the module and looks for its
 * audio class, and Init hands the factory to a loader through which component, controller, buses
 * and events are reached. Process fills the loader's process context from the transport, turns
 * MIDI packets into events or parameter changes, and renders, falling back to silence. Those
 * parameter changes are also queued in notifications_, which FlushParameters drains into the
 * controller. Lifetimes are nested: the view goes before the loader, the loader before the
 * factory, and the factory before the module.
 */
#include "FakeHostVST3.h"

#include "Log.h"

#include <utf8.h>

#include <cstring>
#include <map>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Fennick {

namespace {

constexpr char kCategory[] = "fakehost";
constexpr char kAudioModuleClass[] = "Audio Module Class";

// Reads at most 128 units, the size of a VST3 String128, so a title without a terminator does not
// run past its array.
std::string ToUtf8(const TChar* text)
{
    std::u16string s;
    for (size_t i = 0; i < 128 && text[i]; ++i)
        s.push_back(static_cast<char16_t>(text[i]));
    std::string out;
    try {
        utf8::utf16to8(s.begin(), s.end(), std::back_inserter(out));
    } catch (const std::exception&) {
        // Malformed UTF-16, such as a lone surrogate, makes the conversion throw. The part already
        // converted is discarded, so the result is a whole text or an empty one.
        out.clear();
    }
    return out;
}

// Least significant byte first, whatever the byte order of the machine: 0x12345678 is stored as 78
// 56 34 12. GetU32 must read the same order, or stored states lose their part lengths.
void PutU32(uint8_t* to, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        to[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Each byte is widened to 32 bits before the shift, so a top byte of 0x80 or more does not shift
// into the sign of an int.
uint32_t GetU32(const uint8_t* from)
{
    return uint32_t(from[0]) | uint32_t(from[1]) << 8 | uint32_t(from[2]) << 16 | uint32_t(from[3]) << 24;
}

} // namespace

tresult PLUGIN_API CPlugFrame::queryInterface(const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, FUnknown_iid) || FUnknownPrivate::iidEqual(iid, IPlugFrame_iid)) {
        // The caller receives a reference of its own and has to release it.
        addRef();
        *obj = static_cast<IPlugFrame*>(this);
        return kResultOk;
    }
    // The frame is also the way an editor on Linux gets at the run loop: the query is passed on to
    // runLoop_, which hands out its own interface.
    if (runLoop_ && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop_iid))
        return runLoop_->queryInterface(iid, obj);
    *obj = nullptr;
    // The interface convention wants the out pointer null when the interface is not supported.
    return kNoInterface;
}

uint32 PLUGIN_API CPlugFrame::release()
{
    // The count is kept in a local, because the object may be gone by the time it is returned.
    const uint32 left = --refCount_;
    if (left == 0)
        delete this;
    return left;
}

// Passes the editor's wish on to the container as a size: a rectangle from left 0 to right 640
// asks for a width of 640. Without a container the request is accepted and has no effect.
tresult PLUGIN_API CPlugFrame::resizeView(IPlugView*, ViewRect* rect)
{
    if (!rect)
        return kInvalidArgument;
    const int32 width = rect->right - rect->left, height = rect->bottom - rect->top;
    CLog::Log("gui", CLog::eInfo, "Plugin ask to resize width=", width, " height=", height);
    if (container_)
        container_->SetViewSize({static_cast<float>(width), static_cast<float>(height)});
    return kResultOk;
}

CFakeHostVST3::CFakeHostVST3(EffectParameters* owner, const std::string& path) : owner_(owner)
{
    CLog::Log(kCategory, CLog::eInfo, "CFakeHostVST3::CFakeHostVST3");
    CLog::Log("bundle", CLog::eInfo, "Load Bundle ", path);
    if (module_.Load(path.c_str()))
        CLog::Log("process", CLog::eNotice, "Loaded.");
    else
        CLog::Log("process", CLog::eNotice, "Library not found - Path = ", path);
    // A Linux module is entered before its factory is asked for.
    if (auto entry = reinterpret_cast<bool (*)(void*)>(module_.GetProcAddress("ModuleEntry")))
        moduleEntered_ = entry(module_.GetHandle());
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(module_.GetProcAddress("GetPluginFactory"));
    // Without a factory the object stays usable but empty: Init creates no loader, and Process
    // writes silence.
    if (!getFactory) {
        CLog::Log("bundle", CLog::eError, "Invalid Module ", path);
        return;
    }
    factory_ = getFactory();
    if (!factory_)
        return;
    for (int32 i = 0; i < factory_->countClasses(); ++i) {
        // Cleared before each class is read, so no field of the previous class remains. The search
        // stops at the first audio class, whose cid Init uses to create the plug-in.
        classInfo_ = {};
        if (factory_->getClassInfo(i, &classInfo_) == kResultOk && std::strcmp(classInfo_.category, kAudioModuleClass) == 0)
            break;
    }
    void* obj = nullptr;
    // The older factory interface has no version field, so GetVersion depends on this newer one. A
    // plug-in without it still loads.
    if (factory_->queryInterface(IPluginFactory2_iid, &obj) != kResultOk || !obj) {
        CLog::Log(kCategory, CLog::eInfo, "VST3 cast to IPluginFactory2 failed...");
        return;
    }
    auto* factory2 = static_cast<IPluginFactory2*>(obj);
    for (int32 i = 0; i < factory2->countClasses(); ++i) {
        classInfo2_ = {};
        if (factory2->getClassInfo2(i, &classInfo2_) == kResultOk && std::strcmp(classInfo2_.category, kAudioModuleClass) == 0)
            break;
    }
    // Gives back the reference from queryInterface. The class info was copied into classInfo2_, so
    // it outlives this pointer.
    factory2->release();
}

CFakeHostVST3::~CFakeHostVST3()
{
    CLog::Log(kCategory, CLog::eInfo, "CFakeHostVST3::~CFakeHostVST3");
    // Teardown runs from the inside out. View, plug-in objects and factory all have their code in
    // the module, so they must be gone before ModuleExit runs and the library is unloaded.
    DestroyGUI();
    loader_.reset();
    if (factory_)
        factory_->release();
    factory_ = nullptr;
    // ModuleExit is called when ModuleEntry existed and succeeded, which keeps the two calls
    // paired.
    if (moduleEntered_)
        if (auto exit = reinterpret_cast<bool (*)()>(module_.GetProcAddress("ModuleExit")))
            exit();
    module_.Unload();
}

void CFakeHostVST3::Init()
{
    if (factory_) {
        factory_->addRef(); // the loader releases the one it is handed
        loader_ = std::make_unique<CVST3Loader>(factory_, classInfo_.cid, owner_);
        // Comes after the loader, which supplies the parameter count the queue is sized with.
        notifications_ = std::make_unique<ParameterTransfer>(static_cast<size_t>(loader_->ParameterCount()), kNotificationSlots, 1);
    }
    NORVAK_LOG_ASSERT("bundle", loader_ != nullptr);
}

void CFakeHostVST3::SetupProcessing()
{
    if (loader_)
        loader_->setupProcessing();
}

// Drops the plug-in but keeps module and factory, so vendor and version can still be read
// afterwards. The view goes first because the loader's controller made it.
void CFakeHostVST3::Quit()
{
    CLog::Log(kCategory, CLog::eInfo, "CFakeHostVST3::Quit");
    DestroyGUI();
    loader_.reset();
    notifications_.reset();
}

std::string CFakeHostVST3::GetVendor()
{
    if (!factory_)
        return {};
    PFactoryInfo info{};
    factory_->getFactoryInfo(&info);
    // strnlen bounds the read to the array, which need not hold a terminator when the text fills
    // it.
    return std::string(info.vendor, strnlen(info.vendor, sizeof info.vendor));
}

std::string CFakeHostVST3::GetVersion()
{
    if (!factory_)
        return {};
    return std::string(classInfo2_.version, strnlen(classInfo2_.version, sizeof classInfo2_.version));
}

// -1 stands for a plug-in that is not there, as distinct from 0 for one without parameters.
int32_t CFakeHostVST3::GetParameterCount()
{
    return loader_ && loader_->Controller() ? loader_->Controller()->getParameterCount() : -1;
}

bool CFakeHostVST3::GetParameterInfo(int32_t index, std::string& name, float& value, bool& automatable)
{
    if (!loader_ || !loader_->Controller())
        return false;
    ParameterInfo info{};
    if (loader_->Controller()->getParameterInfo(index, info) != kResultOk)
        return false;
    // This is the default value of the parameter; the current one comes from GetParameterValue.
    value = static_cast<float>(info.defaultNormalizedValue);
    name = ToUtf8(info.title);
    // Other methods here pass the index on as the ParamID, so the two have to be equal. The
    // assertion reports a plug-in for which they differ.
    NORVAK_LOG_ASSERT(kCategory, static_cast<ParamID>(index) == info.id, "Bad access to parameters info",
        Norvak::LogVar("inParamIndex", index), Norvak::LogVar("info.id", info.id), Norvak::LogVar("name", name));
    automatable = (info.flags & ParameterInfo::kCanAutomate) != 0;
    // Read-only and hidden parameters return false although name, value and automatable have been
    // filled in.
    return (info.flags & (ParameterInfo::kIsReadOnly | ParameterInfo::kIsHidden)) == 0;
}

void CFakeHostVST3::Process(const AlgorithmContext& context)
{
    const int32_t n = context.bufferLength ? *context.bufferLength : 0;
    // Clears the output channels that exist, for blocks the plug-in does not render; otherwise the
    // host would get whatever was in the buffers. A negative length counts as 0.
    auto silence = [&] {
        if (context.outputs)
            for (size_t ch = 0; ch < CVST3Loader::kAaxOutputChannels; ++ch)
                if (float* out = context.outputs[ch])
                    std::memset(out, 0, sizeof(float) * static_cast<size_t>(std::max(0, n)));
    };
    if (!loader_) {
        silence();
        return;
    }
    ProcessContext& pc = loader_->Context();
    // Assigned afresh for the block, so the playing bit of an earlier block does not linger.
    pc.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid | ProcessContext::kProjectTimeMusicValid;
    const float rate = context.sampleRate ? *context.sampleRate : 0.0f;
    pc.sampleRate = rate;
    if (ITransport* transport = context.transport ? context.transport->Transport() : nullptr) {
        if (transport->IsPlaying())
            pc.state |= ProcessContext::kPlaying;
        pc.tempo = transport->CurrentTempo();
        // 4/4 stands if the transport leaves the two values untouched.
        int32_t numerator = 4, denominator = 4;
        transport->CurrentMeter(numerator, denominator);
        pc.timeSigNumerator = numerator;
        pc.timeSigDenominator = denominator;
        // Converts ticks to quarter notes: the factor is 1/960000, so 960000 ticks give 1.0 and
        // 480000 give 0.5.
        pc.projectTimeMusic = static_cast<double>(transport->CurrentTickPosition()) * 1.0416666666666667e-6;
        pc.projectTimeSamples = transport->CurrentNativeSampleLocation();
    }
    // The MIDI of this block and its buses must be in the loader before ProcessBlock, which
    // renders with them.
    PushInputMidiEvents(context.midiInput);
    loader_->BindBuses(context.inputs, context.outputs);
    if (!loader_->ProcessBlock(n, rate))
        silence();
}

// Notes and polyphonic pressure become events. Controllers, pitch bend, channel pressure and
// program changes become parameter changes, since VST3 has no input events for them.
void CFakeHostVST3::PushInputMidiEvents(IMidiNode* node)
{
    if (!node || !loader_)
        return;
    const MidiStream* stream = node->NodeBuffer();
    if (!stream || !stream->buffer)
        return;
    EventList* events = loader_->InputEvents();
    ParameterChanges& changes = loader_->InputChanges();
    // Finds the parameter the plug-in mapped to this channel and controller and adds a point for
    // it at the given sample offset. Unmapped messages are dropped. isController limits the
    // logging of such cases to real controller messages.
    auto point = [&](int32_t channel, int32_t controller, int32_t offset, double value, bool isController) {
        if (!loader_->HasMidiMapping()) {
            if (isController)
                CLog::Log("midi", CLog::eError, "CHandleMidi::PushInputMidiEvents Input Controller Event - channel empty");
            return;
        }
        const int32_t id = loader_->MappedParameter(channel, controller);
        if (id < 0) {
            if (isController)
                CLog::Log("midi", CLog::eWarning, "CHandleMidi::PushInputMidiEvents Param not define");
            return;
        }
        if (isController)
            CLog::Log("midi", CLog::eDebug, "CHandleMidi::PushInputMidiEvents kController AddPoint index ", id, " - value ",
                value, " timestamp ", offset);
        // The change goes two ways: into the processor's changes for this block, and through
        // Notify to the controller, which FlushParameters updates later.
        changes.Add(static_cast<ParamID>(id), offset, value);
        Notify({static_cast<uint32_t>(id), value, 0});
    };
    for (uint32_t i = 0; i < stream->bufferSize; ++i) {
        const MidiPacket& packet = stream->buffer[i];
        const uint8_t status = packet.data[0];
        // The low four bits hold the channel, 0 to 15, and the high four the message kind: 0x93 is
        // a note-on for channel 3.
        const int16 channel = status & 0x0F;
        const uint8_t d1 = packet.data[1], d2 = packet.data[2];
        const int32 offset = static_cast<int32>(packet.timestamp);
        Event e{};
        e.busIndex = 0;
        e.sampleOffset = offset;
        e.ppqPosition = 0;
        e.flags = packet.isImmediate ? Event::kIsLive : 0;
        bool isEvent = false;
        switch (status & 0xF0) {
        case 0x80:
            CLog::Log("midi", CLog::eDebug, "CHandleMidi::PushInputMidiEvents kNoteOff - pitch:", int(d1));
            e.type = Event::kNoteOffEvent;
            // A noteId of -1 means that none is assigned, so the plug-in matches the note by
            // channel and pitch.
            e.noteOff = {channel, static_cast<int16>(d1), static_cast<float>(d2) / 127.0f, -1, 0.0f};
            isEvent = true;
            break;
        case 0x90:
            CLog::Log("midi", CLog::eDebug, "CHandleMidi::PushInputMidiEvents kNoteOn - pitch:", int(d1));
            e.type = Event::kNoteOnEvent;
            // The field order differs from the note-off: tuning comes before velocity here. A
            // velocity byte of 127 becomes 1.0.
            e.noteOn = {channel, static_cast<int16>(d1), 0.0f, static_cast<float>(d2) / 127.0f, 0, -1};
            isEvent = true;
            break;
        case 0xA0:
            CLog::Log("midi", CLog::eDebug, "CHandleMidi::PushInputMidiEvents kPolyPressure");
            e.type = Event::kPolyPressureEvent;
            e.polyPressure = {channel, static_cast<int16>(d1 & 0x7F), static_cast<float>(d2 & 0x7F) / 127.0f, -1};
            isEvent = true;
            break;
        case 0xB0:
            point(channel, d1, offset, static_cast<double>(d2) / 127.0, true);
            break;
        case 0xE0:
            CLog::Log("midi", CLog::eDebug, "CHandleMidi::PushInputMidiEvents kPitchBendStatus");
            // The two data bytes form a 14-bit value, d2 on top. The centre position, d2 = 64 and
            // d1 = 0, is 8192, and 8192 / 16383 is just above 0.5. 129 is the VST3 controller
            // number for pitch bend.
            point(channel, 129, offset, static_cast<double>(((d2 << 7) | (d1 & 0x7F)) & 0x3FFF) / 16383.0, false);
            break;
        case 0xD0:
            CLog::Log("midi", CLog::eDebug, "CHandleMidi::PushInputMidiEvents kAfterTouchStatus");
            // 128 is the VST3 controller number for channel pressure, which follows the 127
            // ordinary MIDI controller numbers.
            point(channel, 128, offset, static_cast<double>(d1 & 0x7F) / 127.0, false);
            break;
        case 0xC0: {
            CLog::Log("midi", CLog::eDebug, "CHandleMidi::PushInputMidiEvents kProgramChangeStatus");
            const int32_t id = loader_->ProgramChangeParameter(channel);
            ParameterInfo info{};
            // A step count above 0 keeps the division below defined, and a program beyond the last
            // step is ignored, so the value stays between 0 and 1.
            if (id >= 0 && loader_->Controller() && loader_->Controller()->getParameterInfo(id, info) == kResultOk &&
                info.stepCount > 0 && d1 <= info.stepCount) {
                // With a step count of 127, program 127 gives 1.0; with a step count of 4, program
                // 1 gives 0.25.
                const double value = static_cast<double>(d1) / info.stepCount;
                // The audio thread is the processor's consumer: the change goes straight in.
                changes.Add(static_cast<ParamID>(id), offset, value);
                Notify({static_cast<uint32_t>(id), value, 0});
            }
            break;
        }
        default:
            break;
        }
        // The loader may have no input event list; notes are then dropped while parameter changes
        // still go through.
        if (isEvent && events)
            events->addEvent(e);
    }
}

bool CFakeHostVST3::GetParameterValue(int32_t index, double& value)
{
    if (!loader_ || !loader_->Controller())
        return false;
    value = loader_->Controller()->getParamNormalized(static_cast<ParamID>(index));
    return true;
}

// Queues a change for the controller without touching the controller here. Before Init and after
// Quit there is no queue and the change is dropped.
void CFakeHostVST3::Notify(const ParameterChange& change)
{
    if (notifications_)
        notifications_->Push(0, change);
}

// Reaches the processor side; the controller's copy of the value is set separately through
// SetControllerParameter.
void CFakeHostVST3::SetParameter(int32_t index, double value)
{
    if (loader_ && index >= 0)
        loader_->PushToProcessor(ParameterTransfer::kHost, {static_cast<uint32_t>(index), value, 0});
}

void CFakeHostVST3::SetControllerParameter(int32_t index, double value)
{
    if (loader_ && loader_->Controller())
        loader_->Controller()->setParamNormalized(static_cast<ParamID>(index), value);
}

void CFakeHostVST3::PumpGUI()
{
    if (loader_)
        loader_->RunLoop().Pump();
}

int32_t CFakeHostVST3::FlushParameters()
{
    // Keeps the last value for a parameter, so a fast controller movement costs one controller
    // call: 0.2, 0.5 and 0.7 for the same id set 0.7 once.
    std::map<uint32_t, double> latest;
    if (notifications_)
        notifications_->Drain([&](const ParameterChange& c) { latest[c.id] = c.value; });
    if (loader_ && loader_->Controller())
        for (const auto& [id, value] : latest)
            loader_->Controller()->setParamNormalized(id, value);
    return 0;
}

// Writes the component's length, its bytes, the controller's length and its bytes. On entry size
// is the capacity, on return the space to provide; null data makes this a size query.
void CFakeHostVST3::GetState(uint32_t& size, void* data)
{
    const uint32_t capacity = size;
    if (!loader_ || !loader_->Component() || !loader_->Controller()) {
        // Without a plug-in the reported size is the extra alone, and data is not written.
        size = kStateSizeExtra;
        return;
    }
    CLog::Log(kCategory, CLog::eDebug, "GetState data ", data);
    MemoryStream component, controller;
    loader_->Component()->getState(&component);
    loader_->Controller()->getState(&controller);
    const uint32_t c = static_cast<uint32_t>(component.Bytes().size());
    const uint32_t k = static_cast<uint32_t>(controller.Bytes().size());
    // The sum is formed in 64 bits so that it cannot wrap. With c = 100 and k = 20 the parts need
    // 128 bytes: the second length sits at offset 104 and the controller's bytes at 108. A smaller
    // buffer is left untouched.
    if (data && uint64_t(c) + k + 8 <= capacity) {
        auto* out = static_cast<uint8_t*>(data);
        PutU32(out, c);
        if (c)
            std::memcpy(out + 4, component.Bytes().data(), c);
        PutU32(out + 4 + c, k);
        if (k)
            std::memcpy(out + 8 + c, controller.Bytes().data(), k);
    }
    CLog::Log(kCategory, CLog::eDebug, "GetState C = ", c, " K = ", k);
    size = c + k + kStateSizeExtra;
}

// Reads the layout GetState writes. Both lengths are checked before the plug-in is touched, and
// bytes after the second part are ignored, so the full size reported by GetState is accepted.
bool CFakeHostVST3::SetState(uint32_t size, const void* data)
{
    CLog::Log(kCategory, CLog::eDebug, "SetState size ", size, " data ", data);
    if (!loader_ || !loader_->Component() || !loader_->Controller())
        return false;
    // The data area holds `size` bytes; both parts and their lengths must lie in it.
    const auto* in = static_cast<const uint8_t*>(data);
    if (!in || size < 8) {
        CLog::Log(kCategory, CLog::eError, "SetState refused: ", size, " bytes hold no state");
        return false;
    }
    const uint64_t c = GetU32(in);
    // Leaves room for both length fields: with a size of 180, c may be at most 172. This keeps the
    // four bytes read for k below inside the data.
    if (c > uint64_t(size) - 8) {
        CLog::Log(kCategory, CLog::eError, "SetState refused: component state of ", c, " bytes in ", size);
        return false;
    }
    const uint64_t k = GetU32(in + 4 + c);
    // k has to fit in what remains: with a size of 180 and c = 100, at most 72. The check on c
    // keeps this subtraction from going below zero.
    if (k > uint64_t(size) - 8 - c) {
        CLog::Log(kCategory, CLog::eError, "SetState refused: controller state of ", k, " bytes in ", size);
        return false;
    }
    // The plug-in takes the parts one after the other and cannot be asked whether it
    // would take the second: when it refuses the controller's part, the states it
    // held before are given back, so that a refused state changes nothing.
    MemoryStream previousComponent, previousController;
    // Taken before the first setState, since afterwards the component no longer holds the old
    // state.
    loader_->Component()->getState(&previousComponent);
    loader_->Controller()->getState(&previousController);
    MemoryStream component(in + 4, c);
    if (loader_->Component()->setState(&component) != Steinberg::kResultOk) {
        CLog::Log(kCategory, CLog::eError, "SetState refused: the plug-in refused its component state of ", c, " bytes");
        return false;
    }
    // The component has read the stream forward, so it is set back for the controller, which reads
    // the same bytes.
    component.Rewind();
    // The controller first learns the component's state and then gets its own, which may build on
    // it. The result is not checked; the outcome depends on the two setState calls.
    loader_->Controller()->setComponentState(&component);
    MemoryStream controller(in + 8 + c, k);
    if (loader_->Controller()->setState(&controller) != Steinberg::kResultOk) {
        // The streams still stand at their end after being written by getState, so each is rewound
        // before it is read. The order of the calls mirrors the one above.
        previousComponent.Rewind();
        loader_->Component()->setState(&previousComponent);
        previousComponent.Rewind();
        loader_->Controller()->setComponentState(&previousComponent);
        previousController.Rewind();
        loader_->Controller()->setState(&previousController);
        CLog::Log(kCategory, CLog::eError, "SetState refused: the plug-in refused its controller state of ", k,
            " bytes; its previous state is back");
        return false;
    }
    CLog::Log(kCategory, CLog::eDebug, "SetState C = ", c, " K = ", k);
    return true;
}

void CFakeHostVST3::CreateGUI(IViewContainer* container)
{
    const int32_t type = container ? container->Type() : kViewTypeNone;
    const char* platform = nullptr;
    // Translates the container's view type into the platform name an editor expects in attached.
    switch (type) {
    case kViewTypeX11:
        platform = kPlatformTypeX11EmbedWindowID;
        break;
    case kViewTypeHWND:
        platform = kPlatformTypeHWND;
        break;
    case kViewTypeNSView:
        platform = kPlatformTypeNSView;
        break;
    case kViewTypeHIView:
        platform = kPlatformTypeHIView;
        CLog::Log(kCategory, CLog::eError, "[CFakeHostVST3::CreateGUI]");
        break;
    case kViewTypeNone:
        CLog::Log("gui", CLog::eError, "CFakeHostVST3::CreateGUI: container without type");
        break;
    default:
        CLog::Log(kCategory, CLog::eError, "[CFakeHostVST3::CreateGUI]");
        break;
    }
    // A view left from an earlier attempt is used again. Its presence also means loader_ exists,
    // because the view is destroyed before the loader is reset.
    if (!view_) {
        if (loader_ && loader_->Controller())
            view_ = loader_->Controller()->createView(ViewType::kEditor);
        if (!view_) {
            CLog::Log("gui", CLog::eError, "Standard View not created by Controller");
            return;
        }
    }
    void* native = container ? container->NativeView() : nullptr;
    // The view is kept, so a later call with a usable container can go on from here.
    if (!native) {
        CLog::Log("gui", CLog::eError, "Standard View not created by Controller");
        return;
    }
    // The frame first: an editor looks for the run loop through it when attached.
    if (!frame_) {
        frame_ = new CPlugFrame(container, &loader_->RunLoop());
        view_->setFrame(frame_);
    }
    if (view_->attached(native, platform) != kResultOk) {
        CLog::Log("gui", CLog::eError, "The plug-in's view could not be attached to the container");
        // Drops view and frame, so the next call starts with new ones.
        DestroyGUI();
    }
}

// May be called repeatedly, with or without an editor; the destructor, Quit and a failed CreateGUI
// rely on that.
void CFakeHostVST3::DestroyGUI()
{
    if (view_) {
        // The view must let go of the frame before the frame is deleted, or it would keep a
        // pointer to freed memory.
        view_->setFrame(nullptr);
        delete frame_;
        view_->removed();
        // A count other than 0 means someone still holds the view, which would then outlive the
        // loader; the assertion reports it.
        const uint32 ret = view_->release();
        NORVAK_LOG_ASSERT(kCategory, ret == 0, " mView not released");
    }
    view_ = nullptr;
    frame_ = nullptr;
}

void CFakeHostVST3::GetGUISize(float& width, float& height)
{
    // Without a view, or when the view gives no size, the caller's width and height stay as they
    // were.
    if (!view_)
        return;
    ViewRect rect{};
    if (view_->getSize(&rect) != kResultOk)
        return;
    width = static_cast<float>(rect.right - rect.left);
    height = static_cast<float>(rect.bottom - rect.top);
}

} // namespace Fennick
