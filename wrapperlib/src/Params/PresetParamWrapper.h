// The converter between presets and the plug-in's parameters: applies a preset's
// values to the parameters of a parameters modifier (the edit controller's or the
// processor's) and fills a preset from their current values. Which parameters take
// part is chosen by their storage flags: a parameter is selected when its flags hold
// every flag of the selection (an empty selection selects nothing). A parameter of
// slot n >= 1 is stored in a preset under "_Slot<n>_" + its name.
//
// Values are checked on the way in: a value that is not a finite number is refused
// (the parameter keeps its value, a log line says why), host-visible values are held
// to [0, 1], and variable-size data larger than kMaxPresetDataBytes is refused.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Params/IParametersModifier.h"
#include "Params/ParameterDescriptors.h"
#include "Preset/IPresetManager.h"

namespace Norvak {
namespace WrapperLib {

inline constexpr uint64_t kMaxPresetDataBytes = uint64_t{1} << 20;

class PresetParamWrapper : public JuceNorvakLib::IPresetParamWrapper {
public:
    PresetParamWrapper(JuceNorvakLib::IPresetManager& owner, IParametersModifier& modifier);

    void SetSelection(std::initializer_list<StorageFlag> flags);
    uint32_t GetSelection() const { return selection_; }
    void SetOrigin(uint32_t origin) { origin_ = origin; }
    uint32_t GetOrigin() const { return origin_; }

    void ResetSelection() override { selection_ = 0; }
    // {"savedinstate"}, origin 1.
    void PrepareStateTransfer() override;
    // {"savedinpreset"}, origin 4.
    void PrepareLoad(const JuceNorvakLib::PresetData& preset, int32_t slot) override;
    void PrepareSave() override;

    void ApplyParameter(const JuceNorvakLib::PresetData& preset, uint32_t id) override;
    void FillParameter(JuceNorvakLib::PresetData& preset, uint32_t id) override;
    std::string GetParameterName(uint32_t id) override;
    uint32_t GetParameterSingleId(uint32_t id) override;
    // Slot n >= 1 alone; slot 0 with every mapped slot after it. Per slot: internal
    // parameters in index order, then host-visible ones.
    std::vector<uint32_t> GetParameterIds(int32_t slot) override;
    std::string GetInstrumentVersion(int32_t instrumentId) override;

    // True when version `a` comes before `b`; each is read as three integers.
    static bool IsVersionBefore(const std::string& a, const std::string& b);

private:
    void WriteDefault(uint32_t id, const ParamDescriptor& d);
    // The current-list value of a discrete float stored under an older item list;
    // false (logged) when its item is gone.
    bool TranslateItem(const JuceNorvakLib::PresetData& preset, uint32_t slot, const ParamDescriptor& d, float& v);

    IParametersModifier& modifier_;
    uint32_t selection_ = 0;
    uint32_t origin_ = 0;
};

} // namespace WrapperLib
} // namespace Norvak
