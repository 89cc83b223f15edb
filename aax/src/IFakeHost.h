// The host of one plug-in that the wrapper presents to the AAX host. Every AAX-side
// object reaches the hosted plug-in only through this interface; there is one
// implementation per plug-in format.
#pragma once

#include "AaxInterface.h"

#include <cstdint>
#include <string>

namespace Fennick {

class Fennick_Parameters;

class IFakeHost {
public:
    virtual ~IFakeHost() = default;

    virtual void Init() = 0;
    virtual void SetupProcessing() = 0;
    virtual void Quit() = 0;
    // Valid right after construction.
    virtual std::string GetVendor() = 0;
    virtual std::string GetVersion() = 0;
    virtual int32_t GetUniqueId() = 0;
    virtual int32_t GetParameterCount() = 0;
    // True when the parameter is to be exposed to the AAX host.
    virtual bool GetParameterInfo(int32_t index, std::string& name, float& value, bool& automatable) = 0;
    // Audio thread: one block of the instance.
    virtual void Process(const AlgorithmContext& context) = 0;
    // The parameter's current normalized value, when the plug-in can tell it.
    virtual bool GetParameterValue(int32_t index, double& value) { return false; }
    virtual void SetParameter(int32_t index, double value) = 0;
    virtual void SetControllerParameter(int32_t index, double value) = 0;
    virtual void DestroyGUI() = 0;
    virtual void CreateGUI(IViewContainer* container) = 0;
    virtual void GetGUISize(float& width, float& height) = 0;
    // Both run on every periodic wake-up of the GUI object (user-interface thread):
    // the editor's own events and timers, then the values that reached the plug-in.
    virtual void PumpGUI() {}
    virtual int32_t FlushParameters() { return 0; }
    // Answers in `size` the data area the state needs: the plug-in's state plus at
    // most 60 bytes (kStateSizeExtra). With data, which holds `size` bytes on entry,
    // the state is also written at its start when it fits (a state asked for once,
    // so it cannot grow between the size and the copy).
    virtual void GetState(uint32_t& size, void* data) = 0;
    // `data` holds `size` bytes, a size GetState reported. False when the state was
    // refused (nothing changed then).
    virtual bool SetState(uint32_t size, const void* data) = 0;
};

// What GetState adds to the payload's size.
constexpr uint32_t kStateSizeExtra = 60;

} // namespace Fennick
