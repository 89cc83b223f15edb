// The facet through which a widget (or an action) is bound to plug-in parameters.
// For each bound parameter the view owns one IParameterController made by the
// generator; the parameter model calls UpdateViewFromModel when a value changes, and
// the widget writes user gestures back through the controllers:
//   BeginEdit, SetValueNormalizedToAll(value, true), EndEdit, then the signal
//   "ParameterValueChangedWithParamId".
// Only the first binding is selected after construction; "Parameter_NotifyAll"
// selects all of them.
#pragma once

#include "IParameterController.h"
#include "Signals.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

class SmartComponent;

class IViewControlled {
public:
    static const std::string SIGNAL_PARAMETER_VALUE_CHANGED, SIGNAL_PARAMETER_VALUE_CHANGED_WITH_PARAM_ID,
        SIGNAL_DISCRETE_PARAMETER_VALUE_CHANGED;
    static const std::string SLOT_SWITCH_PARAM, SLOT_RESET_PARAM, SLOT_SET_PARAM_VALUE, SLOT_PARAMETER_NOTIFY_ALL,
        SLOT_PARAMETER_NOTIFY_FIRST, SLOT_PARAMETER_NOTIFY_IDX, SLOT_SET_PARAM_ID_FOR_INDEX;

    struct ParamBinding {
        bool selected = false;
        std::unique_ptr<IParameterController> controller;
        int32_t paramId = -1;
    };

    // The registries the signals and slots go to (the owner component's); null for
    // views that are not components.
    IViewControlled(IParameterControllerGenerator* generator, const std::vector<int32_t>& paramIds,
        SmartComponent* owner);
    IViewControlled(IParameterControllerGenerator* generator, int32_t paramId, SmartComponent* owner);
    virtual ~IViewControlled();

    virtual void UpdateViewFromModel(int32_t paramId) = 0;
    // What the controller reports of a MIDI hardware control that takes the parameter
    // over: its position, or -1 when the parameter's assignment changed. It is the
    // view's ghost.
    virtual void SetFeedbackValue(int32_t paramId, float value) { SetGhostValue(paramId, value); }
    // The position of a MIDI hardware control for the parameter (-1 hides it).
    virtual void SetGhostValue(int32_t paramId, float value) {}
    // A bound parameter's value as text: here the normalised value in decimal.
    virtual std::string GetValueString(int32_t paramId);
    virtual int GetProcessorParamIndex(int32_t paramId);
    virtual std::string GetParamName(int32_t paramId);
    virtual std::string GetParamDisplayName(int32_t paramId);
    virtual std::string GetParamValueText(int32_t paramId);
    virtual std::string GetParamValueString(int32_t paramId);
    virtual float GetParamDefaultValue(int32_t paramId);
    virtual bool IsParamDiscrete(int32_t paramId);
    virtual int GetParamNbDiscreteValues(int32_t paramId);
    virtual std::vector<std::string> GetSelectedParamNames();
    virtual std::vector<std::string> GetSelectedParamValueTexts();
    virtual std::vector<float> GetSelectedParamValues();
    virtual std::string GetTooltipName(int32_t paramId);
    virtual int GetTooltipParamId() { return -1; }
    virtual std::string GetTooltipText();
    // Before a binding moves to another parameter (a gesture open on it ends there).
    virtual void OnParamIdChanging(int bindingIndex) {}
    virtual void OnParamIdChanged(int bindingIndex, int32_t paramId) {}
    virtual IParameterController* GetParameterController(int32_t paramId);
    virtual void SetDataToAll(ParamData data, bool notify);
    virtual void SetValueNormalizedToAll(float value, bool notify);
    virtual void SetData(int32_t paramId, ParamData data, bool notify);
    virtual void SetValueNormalized(int32_t paramId, float value, bool notify);
    virtual void ResetToDefault(bool notify);

    int32_t GetParamIdFromIdx(int index) const;
    int GetParamIdxFromId(int32_t paramId) const;
    void SwitchParam(int index);
    void SetBindingSelected(int index, int state);
    bool IsBindingSelected(int index) const;
    void RebuildBindings(const std::vector<int32_t>& paramIds);
    void SetParamIdForIndex(int index, int32_t paramId);
    void OffsetParamIds(int32_t delta);
    void OffsetParamIdsPerBinding(const std::function<int32_t(int)>& offsetOf);
    void RefreshAllBindings();
    int GetDiscreteValuesCount(int32_t paramId);
    void CheckDiscreteValuesCount(int32_t paramId, int expected);

    // A user gesture: BeginEdit, write to the selected bindings, EndEdit, signal.
    void WriteGesture(float value);

    size_t GetBindingCount() const { return bindings.size(); }
    int GetCurrentIndex() const { return currentIndex; }
    void SetMacroController(IParameterController* controller) { macroController.reset(controller); }
    IParameterController* GetMacroController() const { return macroController.get(); }
    IParameterControllerGenerator* GetGenerator() const { return generator; }
    SmartComponent* GetOwner() const { return owner; }

    std::string tooltipName;
    bool hoverEnabled = true;

protected:
    SignalDouble parameterValueChanged;
    SignalIntFloat parameterValueChangedWithParamId;
    SignalInt discreteParameterValueChanged;

private:
    void CreateBindings(const std::vector<int32_t>& paramIds);
    void RegisterSignalsAndSlots();
    std::string OwnerName(const char* fallback) const;

    IParameterControllerGenerator* generator;
    SmartComponent* owner;
    int currentIndex = -1;
    std::vector<ParamBinding> bindings;
    std::unique_ptr<IParameterController> macroController;
};

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
