// Fennick's binding to the AAX SDK: the SDK's effect-parameters, effect-GUI and
// description classes forward to the wrapper's own objects (fennick_core), and the
// SDK's algorithm context is read through our context record, whose nine pointer-
// sized fields it matches. Built only against a licensed SDK (see CMakeLists.txt);
// no build of this repository has compiled it.
#include "Description.h"
#include "FennickConstants.h"
#include "FennickParameters.h"
#include "Timer.h"
#include "WrapperGUI.h"

#include "AAX_CBinaryDisplayDelegate.h"
#include "AAX_CBinaryTaperDelegate.h"
#include "AAX_CEffectGUI.h"
#include "AAX_CEffectParameters.h"
#include "AAX_CLinearTaperDelegate.h"
#include "AAX_CNumberDisplayDelegate.h"
#include "AAX_CParameter.h"
#include "AAX_ICollection.h"
#include "AAX_IComponentDescriptor.h"
#include "AAX_IEffectDescriptor.h"
#include "AAX_IMIDINode.h"
#include "AAX_IPropertyMap.h"
#include "AAX_ITransport.h"
#include "AAX_IViewContainer.h"

#include <cstring>
#include <memory>

namespace {

using namespace Fennick;

// --- The host's MIDI nodes and transport, seen through our interface (no allocation).

class TransportAdapter final : public ITransport {
public:
    // The pointer is borrowed; MidiNodeAdapter::Transport turns a null one away before building
    // this object. In the getters, each local starts with a fallback that is returned if the host
    // call writes nothing, so a tempo left unwritten reads as 120.
    explicit TransportAdapter(const AAX_ITransport* t) : t_(t) {}
    double CurrentTempo() const override
    {
        double tempo = 120.0;
        t_->GetCurrentTempo(&tempo);
        return tempo;
    }
    void CurrentMeter(int32_t& n, int32_t& d) const override { t_->GetCurrentMeter(&n, &d); }
    bool IsPlaying() const override
    {
        bool playing = false;
        t_->IsTransportPlaying(&playing);
        return playing;
    }
    int64_t CurrentTickPosition() const override
    {
        int64_t ticks = 0;
        t_->GetCurrentTickPosition(&ticks);
        return ticks;
    }
    int64_t CurrentNativeSampleLocation() const override
    {
        int64_t samples = 0;
        t_->GetCurrentNativeSampleLocation(&samples);
        return samples;
    }

private:
    const AAX_ITransport* t_;
};

// A null node is allowed: NodeBuffer and Transport then return null, and PostPacket drops the
// packet and reports success. The stream and the transport adapter are members, so a returned
// pointer lasts only as long as this object, and the next call of the same method overwrites its
// target.
class MidiNodeAdapter final : public IMidiNode {
public:
    explicit MidiNodeAdapter(AAX_IMIDINode* node) : node_(node) {}
    MidiStream* NodeBuffer() override
    {
        const AAX_CMidiStream* s = node_ ? node_->GetNodeBuffer() : nullptr;
        if (!s)
            return nullptr;
        // The SDK's packet has our packet's layout (timestamp, length, four bytes, flag).
        static_assert(sizeof(AAX_CMidiPacket) == sizeof(MidiPacket));
        stream_.bufferSize = s->mBufferSize;
        // The host's packets are reinterpreted in place, not copied, so both packet types must
        // agree in field order as well as in the asserted size.
        stream_.buffer = reinterpret_cast<MidiPacket*>(s->mBuffer);
        return &stream_;
    }
    ITransport* Transport() override
    {
        const AAX_ITransport* t = node_ ? node_->GetTransport() : nullptr;
        if (!t)
            return nullptr;
        transport_.reset(t);
        return &*transport_;
    }
    Result PostPacket(const MidiPacket& packet) override
    {
        AAX_CMidiPacket p{};
        p.mTimestamp = packet.timestamp;
        p.mLength = packet.length;
        std::memcpy(p.mData, packet.data, 4);
        p.mIsImmediate = packet.isImmediate;
        return node_ ? node_->PostMIDIPacket(&p) : kSuccess;
    }

private:
    // Raw storage avoids a heap allocation on the audio thread. reset builds over the previous
    // adapter without destroying it; the adapter holds only a borrowed pointer, so there is
    // nothing to release. Dereferencing is valid only after a reset.
    struct TransportSlot {
        void reset(const AAX_ITransport* t) { new (&storage) TransportAdapter(t); }
        TransportAdapter& operator*() { return *reinterpret_cast<TransportAdapter*>(&storage); }
        alignas(TransportAdapter) unsigned char storage[sizeof(TransportAdapter)];
    } transport_;
    AAX_IMIDINode* node_;
    MidiStream stream_;
};

// The SDK's context record: the fields the component description declares.
struct SdkContext {
    // Member order follows the ContextField numbers declared to the host in
    // Fennick_DescribeAlgorithmComponent: the transport is field 4, so it is the fifth pointer.
    // Moving a member without its number would make the host fill the wrong one.
    int32_t* bypass;
    float* sampleRate;
    AAX_IMIDINode* midiInput;
    AAX_IMIDINode* midiOutput;
    AAX_IMIDINode* transport;
    float** inputs;
    float** outputs;
    int32_t* bufferLength;
    void** privateData;
};
static_assert(sizeof(SdkContext) == sizeof(AlgorithmContext));

// The adapters and the translated context live on the stack for one pass of the loop, so nothing
// called from here may keep their addresses.
void AAX_CALLBACK ProcessProc(SdkContext* const inInstancesBegin[], const void* inInstancesEnd)
{
    for (SdkContext* const* it = inInstancesBegin; it != inInstancesEnd; ++it) {
        SdkContext& sdk = **it;
        MidiNodeAdapter in(sdk.midiInput), out(sdk.midiOutput), transport(sdk.transport);
        AlgorithmContext context{sdk.bypass, sdk.sampleRate, &in, &out, &transport, sdk.inputs, sdk.outputs,
            sdk.bufferLength, sdk.privateData};
        AlgorithmContext* one = &context;
        // The range holds exactly one context, so a return inside Fennick_AlgorithmProcessProc,
        // such as the one after a caught exception, ends only this instance's block and the loop
        // goes on with the next.
        Fennick_AlgorithmProcessProc(&one, &one + 1);
    }
}

// --- The effect-parameters object.

class SdkParameters final : public AAX_CEffectParameters, public IController, public IPacketSink {
public:
    static AAX_CEffectParameters* AAX_CALLBACK Create() { return new SdkParameters; }

    // Creates the wrapper, which is null until then, so this must run before the parameter and
    // chunk calls that dereference it. The loop mirrors the wrapper's parameters into the SDK's
    // manager and has to follow Initialize, whose EffectInit hook may still add some.
    AAX_Result EffectInit() override
    {
        // The loader's timer ticks on the host's main thread, from TimerWakeup.
        SetTimerFactory(timers_.Factory());
        wrapper_ = std::unique_ptr<Fennick_Parameters>(static_cast<Fennick_Parameters*>(Fennick_Parameters::Create()));
        // The factory is cleared before Initialize, so only timers requested while Create runs are
        // routed to this instance's timers_.
        SetTimerFactory({});
        wrapper_->Initialize(this, this);
        const ParameterManager& parameters = wrapper_->Parameters();
        for (size_t i = 0; i < parameters.Count(); ++i) {
            const Parameter& p = parameters.At(i);
            if (p.isBoolean) {
                auto* bypass = new AAX_CParameter<bool>(p.id.c_str(), AAX_CString(p.name.c_str()), false,
                    AAX_CBinaryTaperDelegate<bool>(), AAX_CBinaryDisplayDelegate<bool>("bypass", "on"), true);
                bypass->SetNumberOfSteps(2);
                bypass->SetType(AAX_eParameterType_Discrete);
                mParameterManager.AddParameter(bypass);
                // Ties the identifier to its context field, so that the SDK base class's update of
                // this parameter sends the new value to the algorithm. The wrapper's own packets
                // cannot do it, since Post below is empty.
                mPacketDispatcher.RegisterPacket(p.id.c_str(), p.packetField);
            } else {
                // The taper maps 0..1 onto 0..1, so the SDK's real value equals the wrapper's
                // normalized one: a default of 0.25 is 0.25 on both sides.
                auto* param = new AAX_CParameter<float>(p.id.c_str(), AAX_CString(p.name.c_str()),
                    static_cast<float>(p.defaultValue), AAX_CLinearTaperDelegate<float, 0>(0.0f, 1.0f),
                    AAX_CNumberDisplayDelegate<float, 2, 0>(), p.automatable);
                param->SetNumberOfSteps(static_cast<uint32_t>(p.steps));
                mParameterManager.AddParameter(param);
            }
        }
        return AAX_SUCCESS;
    }
    AAX_Result TimerWakeup() override
    {
        timers_.Tick();
        return AAX_SUCCESS;
    }
    // The wrapper goes first because it can refuse: its error is returned and the SDK's copy stays
    // unchanged. On success the base class updates its own parameter, which keeps the two values
    // in step.
    AAX_Result UpdateParameterNormalizedValue(AAX_CParamID id, double value, AAX_EUpdateSource source) override
    {
        const Result r = wrapper_->UpdateParameterNormalizedValue(id, value, static_cast<int32_t>(source));
        if (r != kSuccess)
            return r;
        return AAX_CEffectParameters::UpdateParameterNormalizedValue(id, value, source);
    }
    // Fennick_AlgorithmProcessProc reads the private-data field as a Fennick_Parameters pointer,
    // so the wrapper, not this object, has to fill it.
    AAX_Result ResetFieldData(AAX_CFieldIndex field, void* block, uint32_t size) const override
    {
        return wrapper_->ResetFieldData(field, block, size);
    }
    AAX_Result GetNumberOfChunks(int32_t* count) const override { return wrapper_->GetNumberOfChunks(*count); }
    AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* id) const override
    {
        uint32_t chunkId = 0;
        const Result r = wrapper_->GetChunkIDFromIndex(index, chunkId);
        *id = chunkId;
        return r;
    }
    AAX_Result GetChunkSize(AAX_CTypeID id, uint32_t* size) const override
    {
        // The controls chunk is left to the SDK base class, which works from the mirrored
        // parameters. GetChunk and SetChunk make the same split; changing one alone would mix the
        // SDK's layout with the one BuildControlsChunk writes.
        if (id == EffectParameters::kControlsChunkId)
            return AAX_CEffectParameters::GetChunkSize(id, size);
        return wrapper_->GetChunkSize(id, *size);
    }
    AAX_Result GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) const override
    {
        if (id == EffectParameters::kControlsChunkId)
            return AAX_CEffectParameters::GetChunk(id, chunk);
        // On entry fSize is the room available, with a negative value treated as 0. On success it
        // becomes the size the wrapper wrote in the record's header; on failure the host's chunk
        // stays untouched.
        ChunkRecord record(static_cast<size_t>(std::max(0, chunk->fSize)));
        const Result r = wrapper_->GetChunk(id, record);
        if (r == kSuccess) {
            std::memcpy(chunk->fData, record.Data(), static_cast<size_t>(record.Header().size));
            chunk->fSize = record.Header().size;
        }
        return r;
    }
    AAX_Result SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk) override
    {
        if (id == EffectParameters::kControlsChunkId)
            return AAX_CEffectParameters::SetChunk(id, chunk);
        ChunkRecord record(static_cast<size_t>(std::max(0, chunk->fSize)));
        std::memcpy(record.Data(), chunk->fData, record.Capacity());
        // The size must be set because EffectParameters::SetChunk takes the data length from it;
        // the record's other header fields stay zero. An fSize of 100 gives 100 data bytes behind
        // the 56-byte header.
        record.Header().size = chunk->fSize;
        return wrapper_->SetChunk(id, record);
    }

    // IController
    Result SampleRate(float& rate) const override
    {
        AAX_CSampleRate sdkRate = 0;
        const AAX_Result r = Controller() ? Controller()->GetSampleRate(&sdkRate) : AAX_ERROR_NULL_OBJECT;
        rate = static_cast<float>(sdkRate);
        return r;
    }
    // IPacketSink: the bypass state reaches the algorithm through the packet dispatcher.
    void Post(int32_t, int32_t) override {}

    Fennick_Parameters* Wrapper() const { return wrapper_.get(); }

private:
    TickedTimers timers_; // declared first: it outlives the loader's timer
    std::unique_ptr<Fennick_Parameters> wrapper_;
};

// --- The effect-GUI object.

class SdkViewContainer final : public IViewContainer {
public:
    explicit SdkViewContainer(AAX_IViewContainer* c) : c_(c) {}
    int32_t Type() const override
    {
        // The host's window on this platform is an X11 window identifier.
        return c_ && c_->GetType() != AAX_eViewContainer_Type_NULL ? kViewTypeX11 : kViewTypeNone;
    }
    void* NativeView() const override { return c_ ? c_->GetPtr() : nullptr; }
    Result SetViewSize(const ViewSize& size) override
    {
        // AAX_Point takes the vertical extent first: a view 800 wide and 600 high becomes (600,
        // 800).
        AAX_Point point(size.vertical, size.horizontal);
        return c_ ? c_->SetViewSize(point) : kSuccess;
    }

private:
    AAX_IViewContainer* c_;
};

class SdkGUI final : public AAX_CEffectGUI {
public:
    static AAX_IEffectGUI* AAX_CALLBACK Create() { return new SdkGUI; }
    AAX_Result GetViewSize(AAX_Point* size) const override
    {
        ViewSize s{size->horz, size->vert};
        gui_->GetViewSize(s);
        size->horz = s.horizontal;
        size->vert = s.vertical;
        return AAX_SUCCESS;
    }
    AAX_Result TimerWakeup() override { return gui_->TimerWakeup(); }

protected:
    void CreateViewContents() override { gui_->CreateViewContents(); }
    // The editor is given its parameters and its container before its own CreateViewContainer
    // runs, as that call takes no arguments. A parameters object of another class gives the editor
    // a null pointer.
    void CreateViewContainer() override
    {
        container_ = std::make_unique<SdkViewContainer>(GetViewContainer());
        auto* parameters = dynamic_cast<SdkParameters*>(GetEffectParameters());
        gui_->SetEffectParameters(parameters ? parameters->Wrapper() : nullptr);
        gui_->SetViewContainer(container_.get());
        gui_->CreateViewContainer();
    }
    void DeleteViewContainer() override { gui_->DeleteViewContainer(); }

private:
    std::unique_ptr<EffectGUI> gui_{CWrapperGUI::Create()};
    std::unique_ptr<SdkViewContainer> container_;
};

// --- The description.

class PropertiesAdapter final : public IPropertyMap {
public:
    explicit PropertiesAdapter(AAX_IPropertyMap* p) : p_(p) {}
    Result AddProperty(int32_t property, int32_t value) override
    {
        return p_->AddProperty(static_cast<AAX_EProperty>(property), value);
    }
    AAX_IPropertyMap* p_;
};

class ComponentAdapter final : public IComponentDescriptor {
public:
    explicit ComponentAdapter(AAX_IComponentDescriptor* c) : c_(c) {}
    Result AddAudioIn(int32_t f) override { return c_->AddAudioIn(f); }
    Result AddAudioOut(int32_t f) override { return c_->AddAudioOut(f); }
    Result AddAudioBufferLength(int32_t f) override { return c_->AddAudioBufferLength(f); }
    Result AddSampleRate(int32_t f) override { return c_->AddSampleRate(f); }
    Result AddMidiNode(int32_t f, int32_t type, const std::string& name, uint32_t mask) override
    {
        return c_->AddMIDINode(f, static_cast<AAX_EMIDINodeType>(type), name.c_str(), mask);
    }
    Result AddDataInPort(int32_t f, uint32_t size, int32_t type) override
    {
        return c_->AddDataInPort(f, size, static_cast<AAX_EDataInPortType>(type));
    }
    Result AddPrivateData(int32_t f, int32_t size, int32_t options) override { return c_->AddPrivateData(f, size, options); }
    Result AddAuxOutputStem(int32_t f, int32_t format, const std::string& name) override
    {
        return c_->AddAuxOutputStem(f, format, name.c_str());
    }
    IPropertyMap* NewPropertyMap() override
    {
        AAX_IPropertyMap* p = c_->NewPropertyMap();
        if (!p)
            return nullptr;
        properties_ = std::make_unique<PropertiesAdapter>(p);
        return properties_.get();
    }
    // The procedure passed in expects our context records, so it is ignored and the SDK gets the
    // ProcessProc above, which translates each context first. properties must come from
    // NewPropertyMap, because the cast recovers the SDK's map from it.
    Result AddProcessProc(ProcessProc, IPropertyMap* properties) override
    {
        return c_->AddProcessProc_Native(reinterpret_cast<AAX_CProcessProc>(&ProcessProc),
            static_cast<PropertiesAdapter*>(properties)->p_);
    }
    AAX_IComponentDescriptor* c_;
    std::unique_ptr<PropertiesAdapter> properties_;
};

class EffectAdapter final : public IEffectDescriptor {
public:
    explicit EffectAdapter(AAX_IEffectDescriptor* e) : e_(e) {}
    IComponentDescriptor* NewComponentDescriptor() override
    {
        AAX_IComponentDescriptor* c = e_->NewComponentDescriptor();
        if (!c)
            return nullptr;
        component_ = std::make_unique<ComponentAdapter>(c);
        return component_.get();
    }
    Result AddName(const std::string& n) override { return e_->AddName(n.c_str()); }
    Result AddCategory(int32_t c) override { return e_->AddCategory(c); }
    Result AddComponent(IComponentDescriptor* c) override { return e_->AddComponent(static_cast<ComponentAdapter*>(c)->c_); }
    // The host must receive an SDK-derived object, so the passed factory is ignored; SdkParameters
    // creates the wrapper itself in EffectInit.
    Result AddCreateParametersProc(CreateParametersProc) override
    {
        return e_->AddProcPtr(reinterpret_cast<void*>(&SdkParameters::Create), kAAX_ProcPtrID_Create_EffectParameters);
    }
    Result AddCreateGUIProc(CreateGUIProc) override
    {
        return e_->AddProcPtr(reinterpret_cast<void*>(&SdkGUI::Create), kAAX_ProcPtrID_Create_EffectGUI);
    }
    AAX_IEffectDescriptor* e_;
    std::unique_ptr<ComponentAdapter> component_;
};

// Holds one effect adapter, which in turn holds one component adapter. A second NewDescriptor
// destroys the first adapter, so an effect has to be described and added before the next is
// requested.
class CollectionAdapter final : public IEffectDescriptorCollection {
public:
    explicit CollectionAdapter(AAX_ICollection* c) : c_(c) {}
    IEffectDescriptor* NewDescriptor() override
    {
        AAX_IEffectDescriptor* e = c_->NewDescriptor();
        if (!e)
            return nullptr;
        effect_ = std::make_unique<EffectAdapter>(e);
        return effect_.get();
    }
    Result AddEffect(const std::string& id, IEffectDescriptor* e) override
    {
        return c_->AddEffect(id.c_str(), static_cast<EffectAdapter*>(e)->e_);
    }
    Result SetManufacturerName(const std::string& n) override { return c_->SetManufacturerName(n.c_str()); }
    Result AddPackageName(const std::string& n) override { return c_->AddPackageName(n.c_str()); }
    Result SetPackageVersion(uint32_t v) override { return c_->SetPackageVersion(v); }
    AAX_ICollection* c_;
    std::unique_ptr<EffectAdapter> effect_;
};

} // namespace

// The describe entry the SDK's exported registration calls.
AAX_Result GetEffectDescriptions(AAX_ICollection* collection)
{
    // The whole adapter chain ends with this call; the SDK is handed only its own objects.
    CollectionAdapter adapter(collection);
    return Fennick::GetEffectDescriptions(&adapter);
}
