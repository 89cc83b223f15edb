// How the editor's widgets reach the controller's parameters: set values, wrap
// gestures, listen, rename, select a parameter for MIDI learn and find the
// parameters the wrapper addresses by name. The order of the operations is the
// interface's layout and must not change. Every operation belongs to the message
// thread.
#pragma once

#include "Params/BaseParameter.h"
#include "Params/ParamValue.h"

#include <cstdint>
#include <string>

namespace Norvak {
namespace WrapperLib {

class IMidiAssignmentManager;

class IParamManager {
public:
    virtual ~IParamManager() = default;
    virtual IMidiAssignmentManager* GetMidiAssignmentManager() = 0;
    virtual void SetLastSelectedParameterId(int32_t id, bool unassign, int32_t context) = 0;
    virtual void BeginEdit(uint32_t origin, uint32_t id) = 0;
    virtual void EndEdit(uint32_t origin, uint32_t id) = 0;
    // False when the value does not fit the parameter or could not be delivered.
    virtual bool SetValue(uint32_t origin, uint32_t id, const ParamValue& value) = 0;
    virtual void ViewNotification1(int64_t a, int64_t b) = 0;
    virtual void ViewNotification2(int64_t a, int64_t b) = 0;
    virtual void ViewNotification3(int64_t a, int64_t b) = 0;
    virtual void SetParamName(uint32_t id, const std::string& name) = 0;
    virtual void SetParamDefaultValue(uint32_t id, float value) = 0;
    // Registers the listener with the parameter; the listener's origin token.
    virtual uint32_t AddListener(uint32_t id, IParamListener* listener) = 0;
    virtual void RemoveListener(uint32_t id, IParamListener* listener) = 0;
    virtual void ChangeRegisteredController(IParamListener* listener, uint32_t oldId, uint32_t newId) = 0;
    // Throws std::out_of_range for an unknown id.
    virtual BaseParameter* GetParamInterface(uint32_t id) = 0;
    // Null when the product has no such parameter.
    virtual BaseParameter* GetWellKnownParam(uint32_t index) = 0;
    // Throw std::out_of_range when the product has no such parameter.
    virtual BaseParameter* GetReservedVstParam(uint32_t index) = 0;
    virtual BaseParameter* GetReservedInternalParam(uint32_t index) = 0;
    virtual void NoOperation() = 0;
};

} // namespace WrapperLib
} // namespace Norvak
