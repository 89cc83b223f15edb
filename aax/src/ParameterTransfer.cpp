/*
 * Hands parameter changes from producer threads to one consumer: Push numbers each change, stores
 * it in its slot, then queues it in the producer's ring, raising the overflow flag when that ring
 * is full.
 */
#include "ParameterTransfer.h"

namespace Fennick {

ParameterTransfer::ParameterTransfer(size_t parameters, size_t ringSize, size_t producers)
    : count_(parameters), producers_(producers), rings_(new TransferRing[producers]),
      slots_(new Slot[producers * parameters]), overflow_(new std::atomic<bool>[producers]),
      sequences_(new uint64_t[producers]()), delivered_(new uint64_t[producers * parameters]())
{
    for (size_t p = 0; p < producers; ++p) {
        rings_[p].Resize(parameters ? ringSize : 0);
        overflow_[p].store(false);
    }
}

bool ParameterTransfer::Push(size_t producer, const ParameterChange& change)
{
    if (producer >= producers_)
        return false;
    const uint64_t sequence = ++sequences_[producer];
    // The slot is written before the overflow flag is raised, so a consumer that sees the flag
    // finds this value.
    if (change.id < count_)
        slots_[producer * count_ + change.id].Write(change.value, sequence);
    if (rings_[producer].Push(change, sequence))
        return true;
    overflow_[producer].store(true, std::memory_order_release);
    return false;
}

} // namespace Fennick
