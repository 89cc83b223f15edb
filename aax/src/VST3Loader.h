// The VST3 host proper: creates the plug-in's processor and edit controller from the
// factory, initialises and connects them, sizes the transfers between the AAX side,
// the processor and the controller, reads the plug-in's MIDI mapping and program-
// change parameters, and runs one process call per AAX block (cut into pieces of the
// announced maximum when longer). It answers the plug-in's calls to its host and
// drains the controller-bound changes on its 50 ms timer.
//
// Threads: construction, setupProcessing, the timer and destruction on the user-
// interface thread; ProcessBlock on the audio thread; edits on the editor's thread.
//
// Run loop: one Linux run loop (IRunLoop) serves the plug-in's user interface. The
// component handler offers it to the edit controller, so that the controller ticks
// (what it held back, the work posted to its thread) with no editor open, and the
// fake host offers the same one to the editor through its frame. It is pumped only
// on the user-interface thread: by the GUI object's wake-ups and by the timer's
// ticks when they run there (the AAX binding's do; the timer of our own thread
// does not pump). A due timer runs once, whoever pumps. It is offered from
// setComponentHandler on, not to the processor's initialize: the processor ticks
// with the controller's tick.
#pragma once

#include "AaxInterface.h"
#include "ParameterTransfer.h"
#include "Timer.h"
#include "WrapperRunLoop.h"
#include "vst3/HostObjects.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace Fennick {

using Norvak::WrapperLib::EventList;
using Norvak::WrapperLib::MemoryStream;
using Norvak::WrapperLib::ParameterChanges;
using Norvak::WrapperLib::ParamQueue;

class CVST3Loader : public Steinberg::Vst::IHostApplication,
                    public Steinberg::Vst::IComponentHandler,
                    public Steinberg::Vst::IUnitHandler {
public:
    static constexpr int32_t kMidiChannels = 16;
    static constexpr int32_t kMidiControllers = 130; // 0..127, 128 aftertouch, 129 pitch bend
    static constexpr int32_t kEventCapacity = 2048;
    // Announced to the processor; longer AAX blocks are cut into pieces of this size.
    static constexpr int32_t kMaxSamplesPerBlock = 4096;
    static constexpr int kTimerIntervalMs = 50;
    // Channels of the AAX context's arrays: the stereo input, the 32 outputs.
    static constexpr size_t kAaxInputChannels = 2;
    static constexpr size_t kAaxOutputChannels = 32;

    // `factory` is released when construction ends.
    CVST3Loader(Steinberg::IPluginFactory* factory, const Steinberg::TUID processorClass, EffectParameters* owner);
    virtual ~CVST3Loader();
    CVST3Loader(const CVST3Loader&) = delete;
    CVST3Loader& operator=(const CVST3Loader&) = delete;

    bool setupProcessing();

    // Audio thread, per block: the context is filled by the fake host, MIDI goes into
    // InputEvents() and InputChanges(), then BindBuses, then ProcessBlock.
    Steinberg::Vst::ProcessContext& Context() { return context_; }
    EventList* InputEvents() { return inputEvents_.get(); }
    ParameterChanges& InputChanges() { return inputChanges_; }
    void BindBuses(float* const* inputs, float* const* outputs);
    // Processes n samples; false when nothing was processed (no processor, not set up).
    bool ProcessBlock(int32_t n, float rate);
    // Processor-bound changes from the host and the editor.
    bool PushToProcessor(ParameterTransfer::Producer producer, const ParameterChange& change);

    // The timer's work (user-interface thread).
    void onTimer();

    Steinberg::Vst::IAudioProcessor* Processor() const { return processor_; }
    Steinberg::Vst::IComponent* Component() const { return component_; }
    Steinberg::Vst::IEditController* Controller() const { return controller_; }
    int32_t ParameterCount() const { return parameterCount_; }
    // -1 when not mapped or no mapping.
    int32_t MappedParameter(int32_t channel, int32_t controller) const;
    bool HasMidiMapping() const { return !midiTables_.empty(); }
    int32_t ProgramChangeParameter(int32_t channel) const { return programChange_[static_cast<size_t>(channel & 15)]; }
    uint64_t InputBusMask() const { return inputMask_; }
    uint64_t OutputBusMask() const { return outputMask_; }
    const Steinberg::Vst::ProcessData& Data() const { return data_; }
    double SetupRate() const { return setupRate_; }
    // The run loop of the plug-in's user interface (see above). User-interface thread.
    CRunLoop& RunLoop() { return runLoop_; }

    // IHostApplication
    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID cid, Steinberg::TUID iid, void** obj) override;
    // IComponentHandler
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override;
    // IUnitHandler
    Steinberg::tresult PLUGIN_API notifyUnitSelection(Steinberg::Vst::UnitID unitId) override;
    Steinberg::tresult PLUGIN_API notifyProgramListChange(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex) override;
    // FUnknown, the same answer from every part; counts are not kept.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    void StartUp();
    void SetUpParameters();
    void SetUpBuses();
    void FillMidiTables();
    void RunSetup(double rate);
    void Activate();
    void Deactivate();
    Steinberg::int32 ProcessMode() const;
    static std::string IdText(Steinberg::Vst::ParamID id);

    EffectParameters* owner_;
    Steinberg::Vst::IAudioProcessor* processor_ = nullptr;
    Steinberg::Vst::IComponent* component_ = nullptr;
    Steinberg::Vst::IEditController* controller_ = nullptr;
    Steinberg::Vst::IUnitInfo* unitInfo_ = nullptr;
    Steinberg::Vst::IMidiMapping* midiMapping_ = nullptr;
    Steinberg::Vst::IConnectionPoint* componentPoint_ = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint_ = nullptr;
    bool componentInitialized_ = false;
    bool controllerInitialized_ = false;
    bool connected_ = false;
    bool processing_ = false;
    bool active_ = false;

    int32_t parameterCount_ = 0;
    Steinberg::Vst::ProcessData data_{};
    Steinberg::Vst::ProcessContext context_{};
    std::vector<Steinberg::Vst::AudioBusBuffers> inputBuses_, outputBuses_;
    // Our copies of the channel pointers the buses use; channels the AAX arrays do not
    // have read silence or write into scratch.
    std::vector<float*> inputChannels_, outputChannels_;
    std::vector<float> silence_, scratch_;
    ParameterChanges inputChanges_{1};
    ParameterChanges outputChanges_{1};
    std::unique_ptr<EventList> inputEvents_, outputEvents_;
    uint64_t inputMask_ = 0, outputMask_ = 0;

    std::unique_ptr<ParameterTransfer> toProcessor_;
    std::unique_ptr<ParameterTransfer> toController_; // from the audio thread alone
    std::vector<std::array<int32_t, kMidiControllers>> midiTables_;
    std::array<int32_t, kMidiChannels> programChange_{};
    std::unique_ptr<PeriodicTimer> timer_;
    CRunLoop runLoop_; // outlives the controller, which unregisters at terminate
    bool runLoopOffered_ = false;
    const std::thread::id uiThread_ = std::this_thread::get_id(); // the thread that made the loader

    // Set-up: without a host rate the first block's rate is asked for, and the timer
    // sets the processor up at it; blocks stay silent meanwhile.
    std::atomic<bool> setUp_{false};
    std::atomic<float> wantedRate_{0.0f};
    double setupRate_ = 0.0;
};

} // namespace Fennick
