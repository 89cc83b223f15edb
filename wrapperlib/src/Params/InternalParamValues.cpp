/*
 * Keeps one slot's internal parameter values in a vector indexed by the id without its top bit, so
 * id 0x80000003 reaches values_[3]. Setup sizes the vector from the descriptors and assigns the
 * defaults; after that the real-time calls read or overwrite elements in place and count faults
 * instead of logging them. Resizing may move the elements, so a pointer from GetValue must not be
 * kept across it.
 */
#include "Params/InternalParamValues.h"

#include "Params/ParamFaults.h"
#include "Params/ParameterDescriptors.h"

namespace Norvak {
namespace WrapperLib {

ParamValue* InternalParamValues::GetValue(uint32_t id) noexcept
{
    if (!IsInternalParamId(id)) {
        NoteParamFault(ParamFault::NotInternalId, id);
        return nullptr;
    }
    const uint32_t index = id & ~kInternalParamBit;
    return index < values_.size() ? &values_[index] : nullptr;
}

const ParamValue* InternalParamValues::GetValue(uint32_t id) const noexcept
{
    // The cast only shares the lookup: the non-const overload changes no member.
    return const_cast<InternalParamValues*>(this)->GetValue(id);
}

bool InternalParamValues::SetValue(uint32_t id, int32_t size, const void* bytes) noexcept
{
    if (!IsInternalParamId(id)) NoteParamFault(ParamFault::NotInternalId, id);
    const uint32_t index = id & ~kInternalParamBit;
    if (index >= values_.size()) {
        NoteParamFault(ParamFault::InternalIndexOutOfRange, id, static_cast<int64_t>(values_.size()));
        return false;
    }
    if (size < 0) {
        NoteParamFault(ParamFault::NegativeSize, id, size);
        return false;
    }
    ParamValue& value = values_[index];
    // An oversized write is counted but not refused here; Overwrite gets the full size and decides
    // the result.
    if (static_cast<int64_t>(value.GetDataSize()) < size)
        NoteParamFault(ParamFault::SizeAboveStored, static_cast<int64_t>(value.GetDataSize()), size);
    if (!bytes) NoteParamFault(ParamFault::NullData, id);
    return value.Overwrite(bytes, value.GetType(), static_cast<uint64_t>(size));
}

void InternalParamValues::Resize(size_t count)
{
    // Existing values survive; added ones start as float 0.
    values_.resize(count, ParamValue(0.0f));
}

bool InternalParamValues::InitFromDescriptors(const InstrumentParamDesc& descriptors)
{
    Resize(descriptors.mInternalParamDescriptors.size());
    for (size_t i = 0; i < values_.size(); ++i) values_[i].Assign(descriptors.mInternalParamDescriptors[i].mData);
    initialized_ = true;
    return true;
}

} // namespace WrapperLib
} // namespace Norvak
