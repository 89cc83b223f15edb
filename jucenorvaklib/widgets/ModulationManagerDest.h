// What a modulation destination widget offers the modulation manager: which of its
// bindings holds the modulation amount, the amount that means no modulation, and a
// switch that shows it usable or not.
#pragma once

namespace Norvak::JuceNorvakLib {

class ModulationManagerDest {
public:
    virtual ~ModulationManagerDest() = default;
    // Binding index, in the widget's own parameter bindings, of the amount parameter.
    virtual int GetModulationAmountIdx() = 0;
    // The normalised amount that means no modulation.
    virtual float GetZeroModulationValue() = 0;
    virtual void SetModulationActive(bool active) = 0;
};

} // namespace Norvak::JuceNorvakLib
