// The plug-in's own preset manager: the editor-side manager bound to the edit
// controller. It mirrors the loading state to the processor through the loading
// parameters ("VST_PresetLoading", "PresetLoading"), records the preset mode and the
// build number, waits for the engine to load the instruments of a multi before such
// a preset is applied, detects sound-design mode, imports SysEx banks through the
// controller's converter, and applies the host's saved state.
//
// The controller is reached only through IPresetManagerController, so that the
// manager can be built and tested without it; the processor makes a manager with no
// controller, for one state call, only to move values through the wrapper.
//
// Threads: everything runs on the message thread except ReceiveHostState, which a
// host may call on any thread. The state travels inside the task posted to the
// message thread, so the manager's fields are only ever written there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Params/IParametersModifier.h"
#include "Params/PresetParamWrapper.h"
#include "Preset/IPresetManager.h"

namespace Norvak {
namespace WrapperLib {

// A converter of a SysEx bank into presets.
class ISysexConverter {
public:
    virtual ~ISysexConverter() = default;
    virtual uint32_t GetPresetCount() = 0;
    virtual std::string GetPresetName(uint32_t index) = 0;
    virtual std::vector<std::pair<std::string, float>> GetPresetValues(uint32_t index) = 0;
    virtual std::vector<std::pair<std::string, std::string>> GetPresetDataValues(uint32_t index) = 0;
};

// What the preset manager uses of the edit controller.
class IPresetManagerController {
public:
    virtual ~IPresetManagerController() = default;
    // Sets parameter `id` as if it were edited (through the controller's parameter
    // manager, with `origin`): at once on the message thread, else posted there.
    virtual void SetParamAsEdited(uint32_t origin, uint32_t id, float value) = 0;
    // Loads instrument `instrumentId` into slot `slot` (1 to 3) unless it is there.
    virtual void ReloadContent(int32_t slot, int32_t instrumentId) = 0;
    // Shows the instrument view of slot `slot` (1 to 3).
    virtual void RefreshSlotView(int32_t slot) = 0;
    // Asks the host to restart the component with the given flags.
    virtual void RestartComponent(int32_t flags) = 0;
    // The editor preference `name`; false when absent.
    virtual bool GetGuiPreference(const std::string& name, float& value) = 0;
    virtual void SetGuiPreference(const std::string& name, float value) = 0;
    // A converter that has loaded `file`, or null when the controller offers none.
    virtual std::unique_ptr<ISysexConverter> CreateSysexConverter(const std::string& file) = 0;
    virtual bool OffersSysexConverter() = 0;
    virtual void AddPresetSampleFilesToExport(JuceNorvakLib::PresetData& preset,
        std::vector<JuceNorvakLib::FileToExport>& files) = 0;
    virtual void ImportPresetSampleFiles(JuceNorvakLib::PresetData& preset,
        std::vector<JuceNorvakLib::FileToImport>& files) = 0;
};

class PresetManager : public JuceNorvakLib::IPresetManager {
public:
    // "2.0.0.1183" as a build number: 1183 / 100000.
    static constexpr float kBuildNumberValue = 0.01183f;
    // The data value of the controller's state that carries the modified flag.
    static constexpr const char* kModifiedKey = "__STATE__RESERVED__MODIFIED";
    // The host restart flag: MIDI controller assignments changed.
    static constexpr int32_t kMidiCcAssignmentChanged = 32;

    // `controller` may be null (the processor's manager). `messageThread` tells how
    // work reaches the message thread (null: everything runs there).
    PresetManager(IParametersModifier& modifier, IPresetManagerController* controller,
        JuceNorvakLib::IMessageThread* messageThread = nullptr);
    ~PresetManager() override;

    bool IsSoundDesignMode() override { return soundDesignMode_; }
    bool IsPresetLoading() override { return presetLoading_; }
    void SetPresetLoading(bool loading, int32_t slot) override;
    void UpdatePresetModeParam(int32_t slot) override;
    void SetCurrentPreset(const JuceNorvakLib::PresetData& preset, int32_t slot) override;
    // True when the preset may be loaded now; for a preset of the multi-instrument
    // product, starts the engine's loading of its instruments and answers false
    // until "EngineLoading" reads 0 again.
    bool Preload(const JuceNorvakLib::PresetData& preset, int32_t slot) override;
    bool Load(const JuceNorvakLib::PresetData& preset, int32_t slot) override;
    // Records the build number before the values are gathered.
    bool Save(const JuceNorvakLib::PresetData& preset, int32_t slot, int32_t flags) override;
    bool ConvertSingleToMulti() override;
    bool ConvertMultiToSingle(int32_t slot) override;
    void SetCurrentSlot(int32_t slot) override;
    void ConvertCurrentEditedPresetFromSingleToMulti(bool copyParts) override;
    bool GetGuiPreference(const std::string& name, float& value) override;
    void SetGuiPreference(const std::string& name, float value) override;
    // The name of the first host-visible slot-0 parameter shown under `displayName`.
    std::string GetParameterNameFromDisplayName(const std::string& displayName) override;
    void AddExtraFilesToExport(JuceNorvakLib::PresetData& preset,
        std::vector<JuceNorvakLib::FileToExport>& files) override;
    void ImportExtraFiles(JuceNorvakLib::PresetData& preset, std::vector<JuceNorvakLib::FileToImport>& files) override;

    // Imports a SysEx bank as presets of the pack `baseName` + "_Sysex" ("01 name",
    // "02 name", ...). Nothing when the controller offers no converter.
    void ImportSysexFile(const std::string& file, std::vector<JuceNorvakLib::PresetData>& presets,
        const std::string& baseName);
    bool IsSysexImportSupported();
    void ResetEngineLoading();
    // Empties slot `slot` of the current preset when that preset has a name and a pack.
    void RemoveSlot(int32_t slot);
    bool IsPreloadPending() const { return preloadPending_; }
    // The preset of a running engine preload or of the host state being applied.
    const JuceNorvakLib::PresetData& GetPendingPreset() const { return pending_; }
    PresetParamWrapper& Wrapper() { return static_cast<PresetParamWrapper&>(*mPresetParamWrapper); }

    // ---- the host state

    // The controller's state: the "savedinstate" values with the current preset's
    // identity, children and groups, and the modified flag under kModifiedKey.
    JuceNorvakLib::PresetData GetControllerState();
    // Any thread: applies a state the host restored to the controller, on the
    // message thread (at once when called there). With `makeCurrent` (the
    // controller's own state) the state becomes current, its identity included: one
    // without a name and a pack leaves no preset current. Without it (the
    // processor's state) the current preset stays. With `restoreModified` the
    // modified flag becomes the state's ("1" set, any other text clear; a state
    // without the mark leaves it). The engine loading is reset afterwards.
    void ReceiveHostState(JuceNorvakLib::PresetData state, bool makeCurrent, bool restoreModified);
    // The processor's state: the values stored in the state and sent to the processor.
    JuceNorvakLib::PresetData GetProcessorState();
    // Applies a processor state (origin 1: values reach the engine).
    void ApplyProcessorState(const JuceNorvakLib::PresetData& state);

private:
    void ApplyHostState(const JuceNorvakLib::PresetData& state, bool makeCurrent, bool restoreModified);
    // Sets the well-known parameter `index` of `slot` through the controller; false
    // when the slot does not define it.
    bool SetWellKnown(uint32_t index, uint32_t slot, uint32_t origin, float value);
    bool IsVelmoraProduct() const;
    void RestartForMidiAssignments();

    IParametersModifier& modifier_;
    IPresetManagerController* controller_;
    bool soundDesignMode_ = false;
    bool presetLoading_ = false;
    bool preloadPending_ = false;
    JuceNorvakLib::PresetData pending_;
};

// True when "sounddesignmode.txt" exists in the maker's folder of the system data
// folder or in a resource search folder.
bool DetectSoundDesignMode();

} // namespace WrapperLib
} // namespace Norvak
