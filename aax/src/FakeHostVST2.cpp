/*
 * Drives one VST2 effect through its dispatcher and function pointers, so that audio blocks,
 * parameters, state and editor calls reach it. The constructor loads the library and creates the
 * effect, Init opens it and stores this object in its user field, Process renders a block at a
 * time, and Quit closes it. Requests from the effect enter a static callback that finds the object
 * through the user field and answers from timeInfo_, context_ and container_. When creation fails
 * effect_ stays null and the methods check for that. Quit must run before the destructor, while
 * the library is still loaded.
 */
#include "FakeHostVST2.h"

#include "Log.h"

#include <cstring>
#include <vector>

namespace Fennick {

namespace {
// These bits tell the effect which fields of timeInfo_ it may read. Process starts from the three
// valid bits, 0x200 + 0x400 + 0x2000 = 0x2600, and arrives at 0x2602 while the transport plays.
constexpr int32_t kFlagTransportPlaying = 0x2;
constexpr int32_t kFlagPpqPosValid = 0x200;
constexpr int32_t kFlagTempoValid = 0x400;
constexpr int32_t kFlagTimeSigValid = 0x2000;
// Room for one text answer. The text requests made here carry no buffer length, so the effect
// cannot be told this limit.
constexpr size_t kTextSize = 256;

// Requests of the effect beyond the ones the interface header names.
constexpr int32_t kHostIdle = 3;
// The time, event and sample rate requests need an object and are handled in Answer; the idle,
// vendor and product requests are answered in HostCallback without one.
constexpr int32_t kHostGetTime = 7;
constexpr int32_t kHostProcessEvents = 8;
constexpr int32_t kHostGetSampleRate = 16;
constexpr int32_t kHostGetVendorString = 32;
constexpr int32_t kHostGetProductString = 33;

using Rect = vst2::Rect;
} // namespace

// Failures are logged and not thrown: effect_ stays null, and the object remains usable as a host
// without an effect, with a parameter count of -1.
CFakeHostVST2::CFakeHostVST2(EffectParameters* owner, const std::string& path) : owner_(owner)
{
    CLog::Log("bundle", CLog::eInfo, "HOST> Load library...");
    if (library_.Load(path.c_str()))
        CLog::Log("process", CLog::eNotice, "Loaded.");
    else
        CLog::Log("process", CLog::eNotice, "Library not found - Path = ", path);
    using Entry = vst2::Effect* (*)(vst2::HostCallback);
    Entry entry = nullptr;
    // VSTPluginMain is the VST 2.4 entry name and the other two are names older plug-ins export.
    // The first one found wins, so a library that has both VSTPluginMain and main is entered
    // through the former.
    for (const char* name : {"VSTPluginMain", "main", "main_macho"})
        if ((entry = reinterpret_cast<Entry>(library_.GetProcAddress(name))))
            break;
    if (!entry) {
        CLog::Log("bundle", CLog::eError, "VST Plugin main entry not found (", path, ")");
        return;
    }
    CLog::Log("bundle", CLog::eDebug, "HOST> Create effect in progress...");
    // The effect may call HostCallback from inside its entry, before effect_ and the user field
    // are set. The callback must therefore answer the version request without an object.
    effect_ = entry(&HostCallback);
    if (effect_)
        CLog::Log("bundle", CLog::eNotice, "Audio Effect ok");
    else
        CLog::Log("bundle", CLog::eError, "Failed to create effect instance (", path, ")");
}

CFakeHostVST2::~CFakeHostVST2()
{
    CLog::Log("bundle", CLog::eInfo, "HOST> Unload library...");
    delete midiEvent_;
    midiEvent_ = nullptr;
    // The pointer is dropped before the library goes, because the effect's code lives there. No
    // close request is sent here; that is done by Quit.
    effect_ = nullptr;
    library_.Unload();
}

// Without an effect the answer is 0, which is also the usual answer for a request an effect does
// not handle. Direct function pointers such as getParameter have no such guard, so their callers
// check effect_ themselves.
vst2::IntPtr CFakeHostVST2::Call(int32_t opcode, int32_t index, vst2::IntPtr value, void* ptr, float opt)
{
    return effect_ ? effect_->dispatcher(effect_, opcode, index, value, ptr, opt) : 0;
}

std::string CFakeHostVST2::Text(int32_t opcode, int32_t index)
{
    // Zero-filled, so that an effect which ignores the request yields an empty string.
    char text[kTextSize] = {};
    Call(opcode, index, 0, text);
    // Ends the text inside the buffer even if the effect filled it to the last byte.
    text[kTextSize - 1] = 0;
    return text;
}

void CFakeHostVST2::Init()
{
    if (!effect_)
        return;
    CLog::Log("bundle", CLog::eDebug, "HOST> Create effect done");
    // Comes before kOpen: the effect may ask for time or sample rate while it opens, and
    // HostCallback finds this object through the user field.
    effect_->user = this;
    Call(vst2::request::kOpen);
    Call(vst2::request::kMainsChanged, 0, 1);
    if (CLog::IsEnabled("bundle", CLog::eDebug))
        CheckSequence();
    // Selects program 0 again, as the check sequence may have left another program current.
    Call(vst2::request::kSetProgram, 0, 0);
    // Process reuses this one event for its MIDI input, and skips the input while the pointer is
    // null.
    if (!midiEvent_)
        midiEvent_ = new vst2::MidiEvent{};
}

// Exercises the effect and writes what it answers to the log. Nothing is returned, but the current
// program and the on/off state are changed, so it belongs inside Init and not between audio
// blocks.
void CFakeHostVST2::CheckSequence()
{
    const char* c = "init";
    CLog::Log(c, CLog::eDebug, "*** This is a 64 Bit Build! ***");
    CLog::Log(c, CLog::eDebug, "VstIntPtr = ", sizeof(vst2::IntPtr), " Bytes, VstInt32 = ", sizeof(int32_t),
        " Bytes, Pointer = ", sizeof(void*), " Bytes, AEffect = ", sizeof(vst2::Effect), " Bytes");
    if (sizeof(vst2::IntPtr) != sizeof(void*))
        CLog::Log("fakehost", CLog::eError, "Platform verification failed! Please check your Compiler Settings!");
    CLog::Log(c, CLog::eDebug, "HOST> Init check sequence...");
    CLog::Log(c, CLog::eDebug, "HOST> Gathering properties...");
    CLog::Log(c, CLog::eDebug, "Name = ", Text(vst2::request::kGetEffectName));
    CLog::Log(c, CLog::eDebug, "Vendor = ", Text(vst2::request::kGetVendorString));
    CLog::Log(c, CLog::eDebug, "Product = ", Text(vst2::request::kGetProductString));
    CLog::Log(c, CLog::eDebug, "numPrograms = ", effect_->numPrograms);
    CLog::Log(c, CLog::eDebug, "numParams = ", effect_->numParams);
    CLog::Log(c, CLog::eDebug, "numInputs = ", effect_->numInputs);
    CLog::Log(c, CLog::eDebug, "numOutputs = ", effect_->numOutputs);
    for (int32_t i = 0; i < effect_->numPrograms; ++i) {
        char name[kTextSize] = {};
        // An answer of 0 is taken to mean that the effect cannot name a program by index. The
        // program is then selected and asked for its name as the current one.
        if (Call(vst2::request::kGetProgramNameIndexed, i, 0, name) == 0) {
            Call(vst2::request::kSetProgram, 0, i);
            Call(vst2::request::kGetProgramName, 0, 0, name);
        }
        name[kTextSize - 1] = 0;
        CLog::Log(c, CLog::eDebug, "Program ", i, ": ", name);
    }
    CLog::Log(c, CLog::eDebug, "Iterate Program OK");
    for (int32_t i = 0; i < effect_->numParams; ++i)
        CLog::Log(c, CLog::eDebug, "Param ", i, ": ", Text(vst2::request::kGetParamName, i), "[",
            Text(vst2::request::kGetParamDisplay, i), ", ", Text(vst2::request::kGetParamLabel, i),
            "] normalized = ", effect_->getParameter(effect_, i));
    CLog::Log(c, CLog::eDebug, "Iterate parameters OK");
    for (const char* canDo : {"receiveVstEvents", "receiveVstMidiEvent", "midiProgramNames"}) {
        CLog::Log(c, CLog::eDebug, "Can do ", canDo);
        const vst2::IntPtr answer = Call(vst2::request::kCanDo, 0, 0, const_cast<char*>(canDo));
        CLog::Log(c, CLog::eDebug, answer == -1 ? "definitely not!" : answer == 0 ? "don't know"
                : answer == 1                                                     ? "yes"
                                                                                  : "?????");
    }
    CLog::Log(c, CLog::eDebug, "Can-Do OK");
    // A negative channel count is taken as 0, because converted to size_t it would ask for an
    // enormous vector. The 512 zero samples per channel match the frame count given to
    // processReplacing below.
    std::vector<std::vector<float>> in(static_cast<size_t>(std::max(0, effect_->numInputs)), std::vector<float>(512));
    std::vector<std::vector<float>> out(static_cast<size_t>(std::max(0, effect_->numOutputs)), std::vector<float>(512));
    std::vector<float*> inPtr, outPtr;
    for (auto& b : in)
        inPtr.push_back(b.data());
    for (auto& b : out)
        outPtr.push_back(b.data());
    CLog::Log(c, CLog::eDebug, "HOST> Resume effect...");
    Call(vst2::request::kMainsChanged, 0, 1);
    for (int i = 0; i < 5; ++i) {
        CLog::Log(c, CLog::eDebug, "HOST> Process Replacing...");
        effect_->processReplacing(effect_, inPtr.data(), outPtr.data(), 512);
    }
    CLog::Log(c, CLog::eDebug, "HOST> Suspend effect...");
    // Leaves the effect switched off. The first Process call with a non-zero rate switches it on
    // again, since timeInfo_.sampleRate is still 0 at that point.
    Call(vst2::request::kMainsChanged, 0, 0);
    CLog::Log(c, CLog::eDebug, "HOST> Done...");
}

void CFakeHostVST2::Quit()
{
    // Also makes a second call harmless, as the first one leaves effect_ null.
    if (!effect_)
        return;
    delete midiEvent_;
    midiEvent_ = nullptr;
    CLog::Log("fakehost", CLog::eInfo, "CFakeHostVST2::Quit");
    // Processing is switched off first, because no request may follow the close.
    Call(vst2::request::kMainsChanged, 0, 0);
    Call(vst2::request::kClose);
    effect_ = nullptr; // closing released it
}

std::string CFakeHostVST2::GetVendor()
{
    return effect_ ? Text(vst2::request::kGetVendorString) : std::string();
}

std::string CFakeHostVST2::VersionText(int32_t version)
{
    // Unsigned, so that shifting a version with its top bit set brings in zeros and not copies of
    // the sign.
    const uint32_t v = static_cast<uint32_t>(version);
    if (v == 0)
        return {};
    int top = 3;
    // Stops at byte 0 at the latest, so a one-byte version such as 7 gives "V7".
    while (top > 0 && ((v >> (8 * top)) & 0xFF) == 0)
        --top;
    std::string text = "V";
    for (int b = top; b >= 0; --b) {
        text += std::to_string((v >> (8 * b)) & 0xFF);
        if (b)
            text += '.';
    }
    return text;
}

std::string CFakeHostVST2::GetVersion()
{
    if (!effect_)
        return {};
    const int32_t v = static_cast<int32_t>(Call(vst2::request::kGetVendorVersion));
    CLog::Log("fakehost", CLog::eDebug, "Vendor version = _", v, "_");
    return VersionText(v);
}

bool CFakeHostVST2::GetParameterInfo(int32_t index, std::string& name, float& value, bool& automatable)
{
    // Without an effect the count is -1 and no index passes, so effect_ is known to be set after
    // the range check.
    const bool inRange = 0 <= index && index < GetParameterCount();
    NORVAK_LOG_ASSERT("fakehost", inRange, "Bad access to parameters info", Norvak::LogVar("inID", index),
        Norvak::LogVar("count", GetParameterCount()));
    if (!inRange)
        return false;
    name = Text(vst2::request::kGetParamName, index);
    // The current value, normalized from 0 to 1 as VST2 parameters are.
    value = effect_->getParameter(effect_, index);
    automatable = true;
    return true;
}

bool CFakeHostVST2::GetParameterValue(int32_t index, double& value)
{
    if (!effect_ || index < 0 || index >= effect_->numParams)
        return false;
    value = effect_->getParameter(effect_, index);
    return true;
}

void CFakeHostVST2::SetParameter(int32_t index, double value)
{
    CLog::Log("process", CLog::eDebug, "VST2> AddInputChangeForProcessing... ", index, " ", value);
    // The index goes straight into the effect's own function, so a change outside its parameter
    // range is dropped here.
    if (effect_ && index >= 0 && index < effect_->numParams)
        effect_->setParameter(effect_, index, static_cast<float>(value));
}

void CFakeHostVST2::Process(const AlgorithmContext& context)
{
    if (!effect_)
        return;
    // Stored before the effect is called, so that MIDI it sends while rendering reaches this
    // block's midiOutput through Answer.
    context_ = &context;
    CLog::Log("process", CLog::eDebug, "VST2> Process Replacing...");
    int32_t flags = kFlagTempoValid | kFlagTimeSigValid | kFlagPpqPosValid;
    const double rate = context.sampleRate ? *context.sampleRate : 0.0;
    // The effect is switched off around a rate change and on again after it. The stored rate
    // starts at 0, so the first block with a real rate comes through here; later blocks skip it
    // until the rate differs, for example from 44100 to 48000.
    if (rate != timeInfo_.sampleRate) {
        timeInfo_.sampleRate = rate;
        Call(vst2::request::kMainsChanged, 0, 0);
        Call(vst2::request::kSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        Call(vst2::request::kMainsChanged, 0, 1);
    }
    // Without a transport the position, tempo and meter in timeInfo_ keep the values they had
    // before this block.
    if (ITransport* transport = context.transport ? context.transport->Transport() : nullptr) {
        if (transport->IsPlaying())
            flags |= kFlagTransportPlaying;
        timeInfo_.samplePos = static_cast<double>(transport->CurrentNativeSampleLocation());
        timeInfo_.tempo = transport->CurrentTempo();
        // 4/4 stands if the transport leaves the two values untouched.
        int32_t numerator = 4, denominator = 4;
        transport->CurrentMeter(numerator, denominator);
        timeInfo_.timeSigNumerator = numerator;
        timeInfo_.timeSigDenominator = denominator;
        // The cast comes before the division, so the position keeps its fraction of a quarter
        // note.
        timeInfo_.ppqPos = static_cast<double>(transport->CurrentTickPosition()) / kTicksPerQuarterNote;
    }
    // Assigned as a whole after the transport was read, so a stopped transport clears the playing
    // bit of an earlier block.
    timeInfo_.flags = flags;
    // MIDI is delivered before processReplacing, as deltaFrames counts from the start of the block
    // about to be rendered.
    if (midiEvent_ && context.midiInput)
        if (const MidiStream* stream = context.midiInput->NodeBuffer(); stream && stream->buffer)
            for (uint32_t i = 0; i < stream->bufferSize; ++i) {
                const MidiPacket& packet = stream->buffer[i];
                CLog::Log("midi", CLog::eDebug, "VST2 > Push Input Event... NdNode = ", stream->bufferSize);
                *midiEvent_ = vst2::MidiEvent{};
                midiEvent_->type = vst2::kMidiEventType;
                midiEvent_->byteSize = static_cast<int32_t>(packet.length);
                midiEvent_->deltaFrames = static_cast<int32_t>(packet.timestamp);
                midiEvent_->flags = packet.isImmediate ? 1 : 0;
                std::memcpy(midiEvent_->midiData, packet.data, 4);
                // The list has room for one pointer, so three packets in a block make three
                // kProcessEvents calls.
                eventList_.numEvents = 1;
                eventList_.events[0] = reinterpret_cast<vst2::Event*>(midiEvent_);
                Call(vst2::request::kProcessEvents, 0, 0, &eventList_);
            }
    const int32_t n = context.bufferLength ? *context.bufferLength : 0;
    effect_->processReplacing(effect_, const_cast<float**>(context.inputs), const_cast<float**>(context.outputs), n);
}

// On entry size is the capacity of data, on return the chunk length plus kStateSizeExtra: with an
// extra of 60, a chunk of 1000 bytes is reported as 1060. Null data makes the call a size query.
void CFakeHostVST2::GetState(uint32_t& size, void* data)
{
    const uint32_t capacity = size;
    size = 0;
    if (!effect_)
        return;
    void* chunk = nullptr;
    // The effect points chunk at memory of its own, which is copied below and not freed here.
    const vst2::IntPtr n = Call(vst2::request::kGetChunk, 0, 0, &chunk);
    const uint32_t length = n > 0 && chunk ? static_cast<uint32_t>(n) : 0;
    size = length + kStateSizeExtra;
    // The capacity has to cover the chunk itself and not the extra. A smaller buffer gets nothing,
    // while size still tells the caller what to provide.
    if (data && length && length <= capacity)
        std::memcpy(data, chunk, length);
}

bool CFakeHostVST2::SetState(uint32_t size, const void* data)
{
    // The extra that GetState added is taken off again, so 1060 hands 1000 bytes to the effect. A
    // smaller size than the extra is refused, because the unsigned subtraction would wrap.
    if (!effect_ || size < kStateSizeExtra)
        return false;
    return Call(vst2::request::kSetChunk, 0, static_cast<vst2::IntPtr>(size - kStateSizeExtra), const_cast<void*>(data)) != 0;
}

vst2::IntPtr CFakeHostVST2::HostCallback(vst2::Effect* effect, int32_t opcode, int32_t index, vst2::IntPtr value, void* ptr, float opt)
{
    switch (opcode) {
    case vst2::host::kVersion:
        // Announces a VST 2.4 host.
        return 2400;
    case kHostIdle:
        return 1;
    case kHostGetVendorString:
    case kHostGetProductString:
        if (ptr) {
            std::strncpy(static_cast<char*>(ptr), "Norvak AAX Wrapper", vst2::kMaxVendorTextLength - 1);
            // strncpy writes no terminator when the text fills the whole count, so the last byte
            // is set by hand.
            static_cast<char*>(ptr)[vst2::kMaxVendorTextLength - 1] = 0;
        }
        return 1;
    default:
        break;
    }
    // Requests made before Init has stored the object, with user still null, are answered with 0.
    auto* self = effect ? static_cast<CFakeHostVST2*>(effect->user) : nullptr;
    return self ? self->Answer(opcode, index, value, ptr, opt) : 0;
}

vst2::IntPtr CFakeHostVST2::Answer(int32_t opcode, int32_t index, vst2::IntPtr value, void* ptr, float opt)
{
    switch (opcode) {
    case vst2::host::kAutomate:
        CLog::Log("fakehost", CLog::eDebug, "Plugin asked us to automate parameter ", index, " ", opt);
        // The owner identifies a parameter by its index written as text: index 12 becomes "12".
        if (owner_)
            owner_->SetParameterFromEditor(std::to_string(index), static_cast<double>(opt));
        return 0;
    case kHostGetTime:
        // The pointer travels as an integer. It refers to a member, so it stays valid as long as
        // this object, while Process rewrites the contents.
        return reinterpret_cast<vst2::IntPtr>(&timeInfo_);
    case kHostProcessEvents:
        // Events are dropped when no block has been processed yet or the context has no MIDI
        // output.
        if (context_ && context_->midiOutput && ptr) {
            const auto* events = static_cast<const vst2::Events*>(ptr);
            for (int32_t i = 0; i < events->numEvents; ++i) {
                const vst2::Event* e = events->events[i];
                if (!e)
                    continue;
                MidiPacket packet;
                packet.timestamp = static_cast<uint32_t>(e->deltaFrames);
                packet.length = static_cast<uint32_t>(e->byteSize);
                const auto* midi = reinterpret_cast<const vst2::MidiEvent*>(e);
                std::memcpy(packet.data, midi->midiData, std::min<size_t>(4, static_cast<size_t>(std::max(0, e->byteSize))));
                context_->midiOutput->PostPacket(packet);
            }
        }
        return 0;
    case vst2::host::kSizeWindow:
        CLog::Log("fakehost", CLog::eInfo, "VST2 - staticHostCallback - audioMasterSizeWindow ", index, " ", value);
        // The request carries the width in index and the height in value; sizes of zero or less do
        // not reach the container.
        if (container_ && index > 0 && value > 0)
            container_->SetViewSize({static_cast<float>(index), static_cast<float>(value)});
        return 1;
    case vst2::host::kGetProcessLevel:
        // Asked on every block, on the audio thread: answered without a log line.
        // 0, a level not known: the effect renders as in real time.
        return 0;
    case kHostGetSampleRate:
        CLog::Log("fakehost", CLog::eWarning, "VST2 - audioMasterGetSampleRate ");
        // The fraction is cut off, and the answer is 0 until Process has seen a rate.
        return static_cast<vst2::IntPtr>(timeInfo_.sampleRate);
    default:
        CLog::Log("fakehost", CLog::eDebug, "VST2 - staticHostCallback - .. opcode = ", opcode);
        return 0;
    }
}

void CFakeHostVST2::CreateGUI(IViewContainer* container)
{
    // Asks FlushParameters to fit the container to the editor once, after the editor has been
    // opened.
    pendingResize_ = true;
    container_ = container;
    if (!effect_ || !container)
        return;
    Rect* rect = nullptr;
    // The rectangle is not used here; GetGUISize and FlushParameters ask for it again.
    Call(vst2::request::kEditorGetRect, 0, 0, &rect);
    Call(vst2::request::kCanDo, 0, 0, const_cast<char*>("hasCockosViewAsConfig"));
    Call(vst2::request::kEditorOpen, 0, 0, container->NativeView());
}

void CFakeHostVST2::DestroyGUI()
{
    // The editor is closed while container_ is still set, so a resize request made during closing
    // finds it. After Quit no close request can be sent, so this has to come before Quit.
    if (effect_) {
        CLog::Log("gui", CLog::eInfo, "HOST> Close editor...");
        Call(vst2::request::kEditorClose);
    }
    container_ = nullptr;
    pendingResize_ = false;
}

void CFakeHostVST2::GetGUISize(float& width, float& height)
{
    if (!effect_)
        return;
    CLog::Log("gui", CLog::eInfo, "Ask Get View Size...");
    Rect* eRect = nullptr;
    Call(vst2::request::kEditorGetRect, 0, 0, &eRect);
    NORVAK_LOG_ASSERT("gui", eRect != 0);
    // The caller's width and height stay as they were when the effect gives no rectangle.
    if (!eRect)
        return;
    width = static_cast<float>(eRect->right - eRect->left);
    height = static_cast<float>(eRect->bottom - eRect->top);
    CLog::Log("gui", CLog::eInfo, "VST2 Get View Size Width = ", width, " - Height = ", height);
}

// Meant to be called repeatedly: it passes the effect its editor idle request and carries out a
// pending resize. An editor rectangle from left 10 to right 810 makes the container 800 wide.
int32_t CFakeHostVST2::FlushParameters()
{
    if (!effect_)
        return 0;
    Call(vst2::request::kEditorIdle);
    if (pendingResize_ && container_) {
        Rect* eRect = nullptr;
        Call(vst2::request::kEditorGetRect, 0, 0, &eRect);
        NORVAK_LOG_ASSERT("gui", eRect != 0);
        // pendingResize_ stays set, so the next call tries again.
        if (!eRect)
            return 0;
        const int32_t width = eRect->right - eRect->left, height = eRect->bottom - eRect->top;
        CLog::Log("gui", CLog::eInfo, "VST2 - TimerWakeup set view size to ", width, "x", height);
        container_->SetViewSize({static_cast<float>(width), static_cast<float>(height)});
        pendingResize_ = false;
    }
    return 0;
}

} // namespace Fennick
