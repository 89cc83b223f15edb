/*
 * Moves samples between two threads through a ring indexed by two growing counters, and maps
 * handles to shared rings under a mutex. Push stores only `written` and Pop only `read`, so
 * neither needs a lock.
 */
#include "ScopeTap.h"

#include <algorithm>

namespace Norvak {

// At least one slot is kept, so the modulo by the storage size never divides by zero.
ScopeSource::ScopeSource(size_t capacity, float rate) : storage(std::max<size_t>(capacity, 1), 0.0f), sampleRate(rate) {}

size_t ScopeSource::Push(const float* samples, size_t count) noexcept
{
    const uint64_t w = written.load(std::memory_order_relaxed);
    // Acquire pairs with the release in Pop: a slot is reused only after its sample was copied
    // out. With 4 slots, w = 6 and r = 3, room is 1.
    const uint64_t r = read.load(std::memory_order_acquire);
    const size_t room = storage.size() - static_cast<size_t>(w - r);
    const size_t n = std::min(room, count);
    for (size_t i = 0; i < n; ++i)
        storage[static_cast<size_t>((w + i) % storage.size())] = samples[i];
    // Stored after the samples, so a consumer that sees the new count also sees the data.
    written.store(w + n, std::memory_order_release);
    return n;
}

size_t ScopeSource::Pop(float* out, size_t count) noexcept
{
    const uint64_t r = read.load(std::memory_order_relaxed);
    const uint64_t w = written.load(std::memory_order_acquire);
    const size_t n = std::min(static_cast<size_t>(w - r), count);
    for (size_t i = 0; i < n; ++i)
        out[i] = storage[static_cast<size_t>((r + i) % storage.size())];
    read.store(r + n, std::memory_order_release);
    return n;
}

size_t ScopeSource::Available() const noexcept
{
    return static_cast<size_t>(written.load(std::memory_order_acquire) - read.load(std::memory_order_acquire));
}

ScopeTapRegistry& ScopeTapRegistry::Instance()
{
    static ScopeTapRegistry registry;
    return registry;
}

ScopeTapRegistry::Handle ScopeTapRegistry::Register(std::shared_ptr<ScopeSource> source)
{
    std::lock_guard<std::mutex> lock(mutex);
    const Handle handle = next++;
    taps[handle] = std::move(source);
    return handle;
}

void ScopeTapRegistry::Unregister(Handle handle)
{
    std::lock_guard<std::mutex> lock(mutex);
    taps.erase(handle);
}

std::shared_ptr<ScopeSource> ScopeTapRegistry::Find(Handle handle) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = taps.find(handle);
    // The returned shared_ptr keeps the ring alive even if the handle is unregistered meanwhile.
    return it == taps.end() ? nullptr : it->second;
}

} // namespace Norvak
