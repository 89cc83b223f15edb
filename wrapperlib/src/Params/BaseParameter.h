// The parameter objects of the edit controller. Every parameter has an id, a name,
// a current value (ParamValue), a default value and a list of listeners that are told
// of every change, in registration order, synchronously on the changing thread.
// InternalParam is the object of an internal parameter; the host-visible kind
// (VstParam) lives with the plug-in SDK layer.
//
// Parameter objects belong to the message thread. A listener must not add or remove
// listeners of the same parameter while it is being notified; listeners are not
// owned and remove themselves before they are destroyed.
#pragma once

#include "Params/ParamValue.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

class IParamListener {
public:
    virtual ~IParamListener() = default;
    virtual void OnParamChanged(uint32_t id, const ParamValue* value, uint32_t origin) = 0;
};

class ParamInterface {
public:
    virtual ~ParamInterface() = default;
    virtual void AddListener(IParamListener* listener) = 0;
    virtual bool RemoveListener(IParamListener* listener) = 0;
    virtual const ParamValue* GetValue() = 0;
    virtual std::string GetName() const = 0;
    virtual uint32_t GetId() const = 0;
    virtual float GetDefaultValue() const = 0;
};

// Counts the changes of parameter values in the process, from any thread (lock
// free): what is built from values can tell whether it may differ since it was built.
uint64_t ParamValueGeneration() noexcept;
void NoteParamValueChanged() noexcept;

class BaseParameter : public ParamInterface {
public:
    BaseParameter(uint32_t id, const std::string& name, bool discrete, const std::vector<std::string>& itemTexts,
        const std::string& unitText, float defaultValue);

    void AddListener(IParamListener* listener) override;
    // Removes the first registration; false (and a warning) when absent.
    bool RemoveListener(IParamListener* listener) override;
    std::string GetName() const override { return name_; }
    uint32_t GetId() const override { return id_; }
    float GetDefaultValue() const override { return defaultValue_; }
    virtual void NotifyListeners(uint32_t origin);
    virtual void SetValue(const ParamValue& value, uint32_t origin) = 0;
    virtual void SetName(const std::string& name) { name_ = name; }
    virtual void SetDefaultValue(float value) { defaultValue_ = value; }
    virtual void NotifyListenersWith(const ParamValue& value, uint32_t origin);

    // Stores the value, passes it to SetValue, then notifies with the origin.
    void SetValueAndNotify(const ParamValue& value, uint32_t origin);

    bool IsDiscrete() const { return discrete_; }
    const std::vector<std::string>& ItemTexts() const { return itemTexts_; }
    const std::string& UnitText() const { return unitText_; }
    size_t ListenerCount() const { return listeners_.size(); }

protected:
    ParamValue value_{0.0f};

private:
    uint32_t id_;
    std::string name_;
    bool discrete_;
    std::vector<IParamListener*> listeners_;
    std::vector<std::string> itemTexts_;
    std::string unitText_;
    float defaultValue_;
};

// An internal parameter: its value is what SetValueAndNotify stored.
class InternalParam : public BaseParameter {
public:
    InternalParam(uint32_t id, bool discrete, const std::string& name, const std::string& unitText,
        const ParamValue& defaultValue, const std::vector<std::string>& itemTexts);

    const ParamValue* GetValue() override { return &value_; }
    void SetValue(const ParamValue&, uint32_t) override {}
};

} // namespace WrapperLib
} // namespace Norvak
