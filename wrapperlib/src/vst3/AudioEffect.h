// Our base of an audio processor component: the component, audio-processor and
// connection-point interfaces of the plug-in SDK with reference counting, four bus
// lists (audio in/out, event in/out), the stored processing set-up (32-bit samples
// only), the host context and the peer connection. A derived class adds its buses
// in initialize and implements process.
//
// Contract: initialize stores the host context once (a second call without a
// terminate answers kResultFalse); terminate releases the context and the peer and
// empties the bus lists. setupProcessing refuses 64-bit samples and a rate that is
// not positive and finite, keeping the stored set-up. Host-facing calls run on the
// host's user-interface thread, process on its audio thread.
#pragma once

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <array>
#include <atomic>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

class AudioEffect : public Steinberg::Vst::IComponent,
                    public Steinberg::Vst::IAudioProcessor,
                    public Steinberg::Vst::IConnectionPoint {
public:
    struct Bus {
        std::u16string name;
        Steinberg::Vst::BusType type = Steinberg::Vst::kMain;
        Steinberg::Vst::SpeakerArrangement arrangement = 0; // audio buses
        Steinberg::int32 channels = 0;
        Steinberg::uint32 flags = Steinberg::Vst::BusInfo::kDefaultActive;
        bool active = true;
    };

    AudioEffect();
    virtual ~AudioEffect();
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // FUnknown
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // IPluginBase
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;

    // IComponent
    Steinberg::tresult PLUGIN_API getControllerClassId(Steinberg::TUID classId) override;
    Steinberg::tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) override;
    Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir) override;
    Steinberg::tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
        Steinberg::int32 index, Steinberg::Vst::BusInfo& bus) override;
    Steinberg::tresult PLUGIN_API getRoutingInfo(
        Steinberg::Vst::RoutingInfo& inInfo, Steinberg::Vst::RoutingInfo& outInfo) override;
    Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
        Steinberg::int32 index, Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;

    // IAudioProcessor
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
        Steinberg::int32 numIns, Steinberg::Vst::SpeakerArrangement* outputs, Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API getBusArrangement(
        Steinberg::Vst::BusDirection dir, Steinberg::int32 index, Steinberg::Vst::SpeakerArrangement& arr) override;
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

    // IConnectionPoint
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    const Steinberg::Vst::ProcessSetup& GetProcessSetup() const { return setup_; }
    Steinberg::FUnknown* GetHostContext() const { return hostContext_; }
    Steinberg::Vst::IConnectionPoint* GetPeer() const { return peer_; }

protected:
    void SetControllerClass(const Steinberg::TUID classId);
    void AddAudioInput(const std::u16string& name, Steinberg::Vst::SpeakerArrangement arrangement);
    void AddAudioOutput(const std::u16string& name, Steinberg::Vst::SpeakerArrangement arrangement);
    void AddEventInput(const std::u16string& name, Steinberg::int32 channels);
    void RemoveAllBuses();
    // The list of buses of a kind, or null for an unknown kind.
    std::vector<Bus>* Buses(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir);

private:
    std::atomic<int32_t> refCount_{1};
    Steinberg::FUnknown* hostContext_ = nullptr;
    Steinberg::Vst::IConnectionPoint* peer_ = nullptr;
    Steinberg::Vst::ProcessSetup setup_{};
    std::array<char, 16> controllerClass_{};
    bool hasControllerClass_ = false;
    std::vector<Bus> audioInputs_;
    std::vector<Bus> audioOutputs_;
    std::vector<Bus> eventInputs_;
    std::vector<Bus> eventOutputs_;
};

} // namespace WrapperLib
} // namespace Norvak
