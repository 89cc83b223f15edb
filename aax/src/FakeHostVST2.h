// The fake host of a VST2 plug-in: loads the library, creates the effect through its
// entry, answers its host callback, converts the AAX transport and MIDI for it,
// processes audio, keeps its state as one chunk (the effect's bank chunk; size
// reported plus 60) and embeds its editor.
#pragma once

#include "IFakeHost.h"

#include "DynamicLibrary.h"
#include "vst2/Vst2Abi.h"

#include <atomic>
#include <string>

namespace Fennick {

namespace vst2 = Norvak::WrapperLib::vst2;

// The effect's time information, as the VST 2.4 interface lays it out.
struct Vst2TimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags;
};
static_assert(sizeof(Vst2TimeInfo) == 88);

class CFakeHostVST2 : public IFakeHost {
public:
    CFakeHostVST2(EffectParameters* owner, const std::string& path);
    ~CFakeHostVST2() override;

    void Init() override;
    void SetupProcessing() override {}
    void Quit() override;
    std::string GetVendor() override;
    std::string GetVersion() override;
    int32_t GetUniqueId() override { return effect_ ? effect_->uniqueId : -1; }
    int32_t GetParameterCount() override { return effect_ ? effect_->numParams : -1; }
    bool GetParameterInfo(int32_t index, std::string& name, float& value, bool& automatable) override;
    bool GetParameterValue(int32_t index, double& value) override;
    void Process(const AlgorithmContext& context) override;
    void SetParameter(int32_t index, double value) override;
    void SetControllerParameter(int32_t, double) override {}
    void DestroyGUI() override;
    void CreateGUI(IViewContainer* container) override;
    void GetGUISize(float& width, float& height) override;
    int32_t FlushParameters() override;
    void GetState(uint32_t& size, void* data) override;
    bool SetState(uint32_t size, const void* data) override;

    // "V" and the version's bytes from the most significant non-zero one, joined by ".".
    static std::string VersionText(int32_t version);
    const Vst2TimeInfo& TimeInfo() const { return timeInfo_; }
    vst2::Effect* Effect() const { return effect_; }

private:
    static vst2::IntPtr HostCallback(vst2::Effect* effect, int32_t opcode, int32_t index, vst2::IntPtr value, void* ptr, float opt);
    vst2::IntPtr Answer(int32_t opcode, int32_t index, vst2::IntPtr value, void* ptr, float opt);
    vst2::IntPtr Call(int32_t opcode, int32_t index = 0, vst2::IntPtr value = 0, void* ptr = nullptr, float opt = 0.0f);
    std::string Text(int32_t opcode, int32_t index = 0);
    void CheckSequence();

    EffectParameters* owner_;
    Norvak::WrapperLib::DynamicLibrary library_;
    vst2::Effect* effect_ = nullptr;
    Vst2TimeInfo timeInfo_{};
    struct OneEvent {
        int32_t numEvents;
        vst2::IntPtr reserved;
        vst2::Event* events[1];
    };
    OneEvent eventList_{};
    vst2::MidiEvent* midiEvent_ = nullptr;
    IViewContainer* container_ = nullptr;
    bool pendingResize_ = true;
    const AlgorithmContext* context_ = nullptr;
};

} // namespace Fennick
