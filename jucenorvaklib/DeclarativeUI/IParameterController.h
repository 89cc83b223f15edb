// The parameter access object a parameter-bound view owns, one per bound parameter,
// and the generator that makes them (the builder of the editor). The plug-in's
// controller implements both; tests use fakes.
#pragma once

#include "math/mapping/PotardMappingUtils.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

class IViewControlled;
class MidiAssignable;

// A data value: the bytes of the parameter's stored value.
struct ParamData {
    const void* data = nullptr;
    uint32_t size = 0;
};

class IParameterController {
public:
    explicit IParameterController(int32_t id = -1) : paramId(id) {}
    virtual ~IParameterController() = default;

    virtual float GetValueNormalized() const = 0;
    virtual ParamData GetData() const = 0;
    virtual std::string GetDataAsString() const = 0;
    virtual bool IsDiscrete() const = 0;
    virtual int GetNbDiscreteValues() const = 0;
    // 0 without values, else max(0, min(int(n * v), n - 1)).
    virtual int GetDiscreteIndex() const
    {
        const int n = GetNbDiscreteValues();
        if (n < 1)
            return 0;
        const int k = static_cast<int>(n * GetValueNormalized());
        return k < 0 ? 0 : (k > n - 1 ? n - 1 : k);
    }
    virtual float GetDefaultValueNormalized() const = 0;
    virtual int GetProcessorParamIndex() const = 0;
    virtual std::string GetName() const = 0;
    virtual std::string GetDisplayName() const = 0;
    virtual std::string GetValueText() const = 0;
    virtual std::vector<std::string> GetTextArray() const = 0;
    // The unit text of the parameter's description; none by default.
    virtual std::string GetUnit() const { return {}; }
    virtual bool IsData() const = 0;
    virtual void BeginEdit() = 0;
    virtual void EndEdit() = 0;
    virtual void SetValueNormalized(float value, bool notify) = 0;
    virtual void SetData(ParamData data, bool notify) = 0;
    // The parameter's value range, curve and display precisions (plain 0..1 by default).
    virtual MappingTools::Mapping GetMapping() const { return {}; }
    // Whether a double click may bring the parameter back to its default.
    virtual bool IsResetable() const { return true; }
    // A press on a widget that shows the parameter; true when it was handled.
    virtual bool OnParamClicked(bool rightButton) { return false; }
    // The binding's MIDI-learn facet; none by default.
    virtual MidiAssignable* GetMidiAssignable() { return nullptr; }

    // Slot * 60000 + index; internal parameters have the top bit set.
    int32_t paramId;
};

class IParameterControllerGenerator {
public:
    virtual ~IParameterControllerGenerator() = default;
    // A new controller for `paramId`, owned by the caller.
    virtual IParameterController* CreateParameterController(int32_t paramId, void* owner, IViewControlled* view) = 0;
    // Points an existing controller at another parameter.
    virtual void RebindParameterController(IParameterController* controller, int32_t paramId) = 0;
};

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
