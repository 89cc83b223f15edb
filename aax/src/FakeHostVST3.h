// The fake host of a VST3 plug-in: loads the module, chooses its processor class,
// exposes its parameters, turns the AAX transport and MIDI into a VST3 process
// context, events and parameter changes, packs its state for the AAX chunk, and
// embeds its editor. The hosting proper is the loader's (VST3Loader.h).
//
// State payload: u32 C, the component's state (C bytes), u32 K, the controller's
// state (K bytes), integers little-endian. Its size is reported as C + K + 60: the
// chunk's data area is that large, the payload's C + K + 8 bytes at its start.
#pragma once

#include "IFakeHost.h"
#include "ParameterTransfer.h"
#include "VST3Loader.h"
#include "WrapperRunLoop.h"

#include "DynamicLibrary.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"

#include <atomic>
#include <memory>
#include <string>

namespace Fennick {

// The frame through which the plug-in's view asks the AAX view container to resize,
// and finds the run loop that drives its user interface (when one is given).
class CPlugFrame : public Steinberg::IPlugFrame {
public:
    explicit CPlugFrame(IViewContainer* container, CRunLoop* runLoop = nullptr) : container_(container), runLoop_(runLoop) {}
    virtual ~CPlugFrame() = default;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refCount_; }
    Steinberg::uint32 PLUGIN_API release() override;
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* rect) override;

private:
    std::atomic<Steinberg::uint32> refCount_{1};
    IViewContainer* container_;
    CRunLoop* runLoop_;
};

class CFakeHostVST3 : public IFakeHost {
public:
    // Slots of the controller-notification ring (at most one less wait); beyond
    // that, each parameter's latest value still reaches the controller.
    static constexpr size_t kNotificationSlots = 129;

    CFakeHostVST3(EffectParameters* owner, const std::string& path);
    ~CFakeHostVST3() override;

    void Init() override;
    void SetupProcessing() override;
    void Quit() override;
    std::string GetVendor() override;
    std::string GetVersion() override;
    int32_t GetUniqueId() override { return 0; }
    int32_t GetParameterCount() override;
    bool GetParameterInfo(int32_t index, std::string& name, float& value, bool& automatable) override;
    void Process(const AlgorithmContext& context) override;
    bool GetParameterValue(int32_t index, double& value) override;
    void SetParameter(int32_t index, double value) override;
    void SetControllerParameter(int32_t index, double value) override;
    void DestroyGUI() override;
    void CreateGUI(IViewContainer* container) override;
    void GetGUISize(float& width, float& height) override;
    void PumpGUI() override;
    int32_t FlushParameters() override;
    void GetState(uint32_t& size, void* data) override;
    bool SetState(uint32_t size, const void* data) override;

    CVST3Loader* Loader() const { return loader_.get(); }
    bool HasView() const { return view_ != nullptr; }
    // The loader's run loop, which the editor is offered (with a loader only).
    const CRunLoop& RunLoop() const { return loader_->RunLoop(); }
    // The MIDI of one block into the loader's event list and parameter changes.
    void PushInputMidiEvents(IMidiNode* node);

private:
    void Notify(const ParameterChange& change);

    EffectParameters* owner_;
    Norvak::WrapperLib::DynamicLibrary module_;
    bool moduleEntered_ = false;
    Steinberg::IPluginFactory* factory_ = nullptr;
    Steinberg::PClassInfo classInfo_{};
    Steinberg::PClassInfo2 classInfo2_{};
    std::unique_ptr<CVST3Loader> loader_;
    Steinberg::IPlugView* view_ = nullptr;
    CPlugFrame* frame_ = nullptr;
    std::unique_ptr<ParameterTransfer> notifications_; // audio thread to user-interface thread
};

} // namespace Fennick
