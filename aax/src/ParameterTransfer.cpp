#include "ParameterTransfer.h"

namespace Fennick {

ParameterTransfer::ParameterTransfer(size_t parameters, size_t ringSize, size_t producers)
    : slots_(parameters ? new Slot[parameters] : nullptr), count_(parameters), rings_(new TransferRing[producers]),
      producers_(producers)
{
    for (size_t p = 0; p < producers; ++p)
        rings_[p].Resize(parameters ? ringSize : 0);
}

bool ParameterTransfer::Push(size_t producer, const ParameterChange& change)
{
    if (change.id < count_) {
        slots_[change.id].value.store(change.value, std::memory_order_release);
        slots_[change.id].dirty.store(true, std::memory_order_release);
    }
    if (producer < producers_ && rings_[producer].Push(change))
        return true;
    overflow_.store(true, std::memory_order_release);
    return false;
}

void ParameterTransfer::ForgetLatest()
{
    for (size_t id = 0; id < count_; ++id)
        slots_[id].dirty.store(false, std::memory_order_release);
}

} // namespace Fennick
