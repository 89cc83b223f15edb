// The current values of the internal parameters of one slot, as the processor keeps
// them: value i belongs to the internal parameter with index i, addressed by the id
// (i | 0x80000000) with the slot offset already removed.
//
// GetValue and SetValue run on the audio thread: they never allocate, lock, throw or
// log; faults are counted (ParamFaults.h). Resize and InitFromDescriptors allocate
// and belong to the thread that sets the slot up, before the audio thread uses it.
#pragma once

#include "Params/ParamValue.h"

#include <cstdint>
#include <vector>

namespace Norvak {
namespace WrapperLib {

class InstrumentParamDesc;

class InternalParamValues {
public:
    // The value of an internal id, or null (an id without the top bit is a counted
    // fault; an index beyond the list is silent).
    ParamValue* GetValue(uint32_t id) noexcept;
    const ParamValue* GetValue(uint32_t id) const noexcept;
    // Overwrites the value of an internal id with `size` bytes, the kind taken from
    // the stored value. False for an index outside the list, a negative size, null
    // bytes, or whatever ParamValue::Overwrite refuses.
    bool SetValue(uint32_t id, int32_t size, const void* bytes) noexcept;
    void Resize(size_t count);
    // One value per internal description, each assigned the description's default.
    bool InitFromDescriptors(const InstrumentParamDesc& descriptors);
    // Empties the list: no value, not initialised (the next initialisation of the
    // slot fills it again from the defaults).
    void Clear()
    {
        values_.clear();
        initialized_ = false;
    }
    bool IsInitialized() const noexcept { return initialized_; }
    size_t Size() const noexcept { return values_.size(); }

private:
    std::vector<ParamValue> values_;
    bool initialized_ = false;
};

} // namespace WrapperLib
} // namespace Norvak
