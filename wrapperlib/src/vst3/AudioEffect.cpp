/*
 * Gives a processor component its host-facing bookkeeping: reference counting, the bus lists, the
 * stored processing set-up, and counted pointers to the host context and the peer. Bus queries and
 * activation go through Buses(), which maps a media type and a direction to one of four lists, so
 * an index has a meaning only within its list. Adding a bus appends to a list and terminate
 * empties all four, so a component that is initialised again has to add its buses again. State,
 * arrangement, latency and tail requests get fixed answers here, which a derived class can
 * override.
 */
#include "vst3/AudioEffect.h"

#include "pluginterfaces/base/ipluginbase.h"

#include <cmath>
#include <cstring>

namespace Norvak {
namespace WrapperLib {

using namespace Steinberg;
using namespace Steinberg::Vst;
using FUnknownPrivate::iidEqual;

AudioEffect::AudioEffect()
{
    // These values hold until a setupProcessing call is accepted, and GetProcessSetup returns them
    // in the meantime.
    setup_.processMode = kRealtime;
    setup_.symbolicSampleSize = kSample32;
    setup_.maxSamplesPerBlock = 1024;
    setup_.sampleRate = 44100.0;
}

AudioEffect::~AudioEffect()
{
    // terminate nulls both pointers after releasing them, so these releases act only when the
    // component goes without it.
    if (peer_)
        peer_->release();
    if (hostContext_)
        hostContext_->release();
}

tresult PLUGIN_API AudioEffect::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    void* found = nullptr;
    // FUnknown is a base of all three interfaces, so the cast has to name one path. Answering it
    // through IComponent gives callers that compare FUnknown pointers a single identity.
    if (iidEqual(iid, FUnknown_iid) || iidEqual(iid, IPluginBase_iid) || iidEqual(iid, IComponent_iid))
        found = static_cast<IComponent*>(this);
    else if (iidEqual(iid, IAudioProcessor_iid))
        found = static_cast<IAudioProcessor*>(this);
    else if (iidEqual(iid, IConnectionPoint_iid))
        found = static_cast<IConnectionPoint*>(this);
    *obj = found;
    // *obj is already null at this point, so a caller that ignores the result finds no stale
    // pointer.
    if (!found)
        return kNoInterface;
    addRef();
    return kResultOk;
}

// fetch_add returns the count before the addition, hence the + 1: the first addRef on a new object
// answers 2.
uint32 PLUGIN_API AudioEffect::addRef() { return static_cast<uint32>(refCount_.fetch_add(1) + 1); }

uint32 PLUGIN_API AudioEffect::release()
{
    // The count goes into a local because the member is gone after the delete. A new object starts
    // at 1, so its creator's single release deletes it.
    const int32_t left = refCount_.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return static_cast<uint32>(left);
}

tresult PLUGIN_API AudioEffect::initialize(FUnknown* context)
{
    if (hostContext_)
        return kResultFalse;
    // The reference taken here keeps the context alive until terminate or the destructor gives it
    // back.
    hostContext_ = context;
    if (hostContext_)
        hostContext_->addRef();
    return kResultOk;
}

tresult PLUGIN_API AudioEffect::terminate()
{
    // Each pointer is nulled after its release, so a second terminate or the destructor releases
    // nothing twice, and initialize is accepted again.
    RemoveAllBuses();
    if (peer_)
        peer_->release();
    peer_ = nullptr;
    if (hostContext_)
        hostContext_->release();
    hostContext_ = nullptr;
    return kResultOk;
}

void AudioEffect::SetControllerClass(const TUID classId)
{
    std::memcpy(controllerClass_.data(), classId, controllerClass_.size());
    hasControllerClass_ = true;
}

tresult PLUGIN_API AudioEffect::getControllerClassId(TUID classId)
{
    // Until SetControllerClass has run, the host is told there is no class rather than given an
    // unset id.
    if (!hasControllerClass_ || !classId)
        return kResultFalse;
    std::memcpy(classId, controllerClass_.data(), controllerClass_.size());
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::setIoMode(IoMode) { return kNotImplemented; }

std::vector<AudioEffect::Bus>* AudioEffect::Buses(MediaType type, BusDirection dir)
{
    if (type == kAudio)
        return dir == kInput ? &audioInputs_ : &audioOutputs_;
    if (type == kEvent)
        return dir == kInput ? &eventInputs_ : &eventOutputs_;
    return nullptr;
}

int32 PLUGIN_API AudioEffect::getBusCount(MediaType type, BusDirection dir)
{
    const auto* list = Buses(type, dir);
    return list ? static_cast<int32>(list->size()) : 0;
}

tresult PLUGIN_API AudioEffect::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info)
{
    const auto* list = Buses(type, dir);
    if (!list || index < 0 || index >= static_cast<int32>(list->size()))
        return kInvalidArgument;
    const Bus& bus = (*list)[static_cast<size_t>(index)];
    std::memset(&info, 0, sizeof(info));
    info.mediaType = type;
    info.direction = dir;
    info.channelCount = bus.channels;
    // One character is kept back for the terminator the memset wrote: the SDK's name field holds
    // 128, so a name of 200 is cut to 127.
    const size_t n = std::min(bus.name.size(), sizeof(info.name) / sizeof(info.name[0]) - 1);
    for (size_t i = 0; i < n; ++i)
        info.name[i] = static_cast<TChar>(bus.name[i]);
    info.busType = bus.type;
    info.flags = bus.flags;
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

tresult PLUGIN_API AudioEffect::activateBus(MediaType type, BusDirection dir, int32 index, TBool state)
{
    auto* list = Buses(type, dir);
    if (!list || index < 0 || index >= static_cast<int32>(list->size()))
        return kInvalidArgument;
    (*list)[static_cast<size_t>(index)].active = state != 0;
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::setActive(TBool) { return kResultOk; }
tresult PLUGIN_API AudioEffect::setState(IBStream*) { return kNotImplemented; }
tresult PLUGIN_API AudioEffect::getState(IBStream*) { return kNotImplemented; }

tresult PLUGIN_API AudioEffect::setBusArrangements(SpeakerArrangement*, int32, SpeakerArrangement*, int32)
{
    // The refusal leaves the arrangements given when the buses were added, which getBusArrangement
    // reports.
    return kResultFalse;
}

tresult PLUGIN_API AudioEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    const auto* list = Buses(kAudio, dir);
    if (!list || index < 0 || index >= static_cast<int32>(list->size()))
        return kInvalidArgument;
    arr = (*list)[static_cast<size_t>(index)].arrangement;
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API AudioEffect::getLatencySamples() { return 0; }

tresult PLUGIN_API AudioEffect::setupProcessing(ProcessSetup& setup)
{
    // This is a virtual call, so a derived class that overrides canProcessSampleSize also changes
    // what is accepted here.
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue)
        return kResultFalse;
    // The isfinite test is needed for NaN, since NaN <= 0.0 is false and would otherwise pass.
    if (!std::isfinite(setup.sampleRate) || setup.sampleRate <= 0.0 || setup.maxSamplesPerBlock <= 0)
        return kResultFalse;
    setup_ = setup;
    return kResultOk;
}

tresult PLUGIN_API AudioEffect::setProcessing(TBool) { return kResultOk; }
uint32 PLUGIN_API AudioEffect::getTailSamples() { return 0; }

tresult PLUGIN_API AudioEffect::connect(IConnectionPoint* other)
{
    if (!other)
        return kInvalidArgument;
    // There is one peer at a time: overwriting it would lose the reference held on the first.
    if (peer_)
        return kResultFalse;
    peer_ = other;
    peer_->addRef();
    return kResultOk;
}

tresult PLUGIN_API AudioEffect::disconnect(IConnectionPoint* other)
{
    if (!peer_ || peer_ != other)
        return kResultFalse;
    peer_->release();
    peer_ = nullptr;
    return kResultOk;
}

tresult PLUGIN_API AudioEffect::notify(IMessage*) { return kResultFalse; }

void AudioEffect::AddAudioInput(const std::u16string& name, SpeakerArrangement arrangement)
{
    // The channel count follows from the arrangement, so a stereo one gives 2. Flags and the
    // active state keep the defaults of Bus.
    audioInputs_.push_back(Bus{name, kMain, arrangement, SpeakerArr::getChannelCount(arrangement)});
}

void AudioEffect::AddAudioOutput(const std::u16string& name, SpeakerArrangement arrangement)
{
    audioOutputs_.push_back(Bus{name, kMain, arrangement, SpeakerArr::getChannelCount(arrangement)});
}

void AudioEffect::AddEventInput(const std::u16string& name, int32 channels)
{
    // An event bus has no speaker arrangement, so that field is 0 and the caller gives the channel
    // count.
    eventInputs_.push_back(Bus{name, kMain, 0, channels});
}

void AudioEffect::RemoveAllBuses()
{
    audioInputs_.clear();
    audioOutputs_.clear();
    eventInputs_.clear();
    eventOutputs_.clear();
}

} // namespace WrapperLib
} // namespace Norvak
