// The host-visible parameter object: a parameter as the plug-in SDK's edit controller
// shows it to the host (ParameterInfo, a normalised double value, plain/normalised
// conversions, text conversions) and, at the same time, a BaseParameter with
// listeners. Discrete parameters map the normalised range onto their item texts;
// continuous ones go through the description's Mapping.
//
// HostParameter is our small stand-in for the SDK's parameter class (the SDK ships
// only its interfaces here): the info, the value, setNormalized with clamping and a
// change notification. The value is atomic: a host may read it on any thread.
#pragma once

#include "Params/BaseParameter.h"
#include "math/mapping/PotardMappingUtils.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/vsttypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

// UTF-8 <-> UTF-16 (malformed UTF-8 sequences become U+FFFD).
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const Steinberg::Vst::TChar* text);
// Copies at most 127 units of `text` into a cleared 128-unit buffer.
void CopyToString128(const std::u16string& text, Steinberg::Vst::String128 out);

class HostParameter {
public:
    HostParameter(const Steinberg::Vst::ParameterInfo& info);
    virtual ~HostParameter() = default;

    const Steinberg::Vst::ParameterInfo& getInfo() const { return info; }
    Steinberg::Vst::ParameterInfo& getInfo() { return info; }
    Steinberg::Vst::ParamValue getNormalized() const { return valueNormalized.load(std::memory_order_acquire); }
    // Clamps to 0..1; when the value changes, stores it and calls changed().
    virtual bool setNormalized(Steinberg::Vst::ParamValue v);
    virtual void toString(Steinberg::Vst::ParamValue valueNormalized, Steinberg::Vst::String128 string) const = 0;
    virtual bool fromString(const Steinberg::Vst::TChar* string, Steinberg::Vst::ParamValue& valueNormalized) const = 0;
    virtual Steinberg::Vst::ParamValue toPlain(Steinberg::Vst::ParamValue valueNormalized) const = 0;
    virtual Steinberg::Vst::ParamValue toNormalized(Steinberg::Vst::ParamValue plainValue) const = 0;
    int32_t getPrecision() const { return precision; }

    // The SDK's class identity.
    static const char* getClassName() { return "Parameter"; }
    static const char* getParentClassName() { return "FObject"; }

    // How often changed() ran; observers (the controller) may hook it.
    uint64_t ChangeCount() const { return changes; }
    std::function<void(HostParameter&)> onChanged;

protected:
    void changed();

    Steinberg::Vst::ParameterInfo info;
    std::atomic<Steinberg::Vst::ParamValue> valueNormalized{0.0};
    int32_t precision = 4;

private:
    uint64_t changes = 0;
};

class VstParam : public HostParameter, public BaseParameter {
public:
    VstParam(uint32_t id, bool discrete, const std::string& displayName, const std::string& unitText,
        float defaultValue, uint32_t vst3Flags, const std::vector<std::string>& itemTexts, int32_t vst3UnitId,
        const MappingTools::Mapping& mapping);

    // The current normalised value as a float value (a waiting host value first).
    const ParamValue* GetValue() override;
    // The normalised value, or the host value that waits for the message thread.
    Steinberg::Vst::ParamValue CurrentNormalized() const noexcept;
    // A value a host set on a thread other than the message thread: kept until the
    // message thread takes it, and read as the parameter's value meanwhile. Neither
    // locks nor allocates.
    void HoldHostValue(Steinberg::Vst::ParamValue v) noexcept;
    // Takes the held host value; false when none waits.
    bool TakeHostValue(Steinberg::Vst::ParamValue& v) noexcept;
    // Origins 0 and 1 store the float as it is (no clamping, no change
    // notification); other origins go through setNormalized.
    void SetValue(const ParamValue& value, uint32_t origin) override;
    void SetName(const std::string& name) override;

    void toString(Steinberg::Vst::ParamValue valueNormalized, Steinberg::Vst::String128 string) const override;
    bool fromString(const Steinberg::Vst::TChar* string, Steinberg::Vst::ParamValue& valueNormalized) const override;
    Steinberg::Vst::ParamValue toPlain(Steinberg::Vst::ParamValue valueNormalized) const override;
    Steinberg::Vst::ParamValue toNormalized(Steinberg::Vst::ParamValue plainValue) const override;

    const MappingTools::Mapping& GetMapping() const { return mapping; }

private:
    MappingTools::Mapping mapping;
    std::atomic<Steinberg::Vst::ParamValue> heldValue{0.0};
    std::atomic<bool> held{false};
};

} // namespace WrapperLib
} // namespace Norvak
