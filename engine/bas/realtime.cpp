#include "bas/realtime.h"

#include <pthread.h>

#include <atomic>

namespace kelm {

namespace {
// The mark is a thread-specific value rather than a thread_local: a library that
// is loaded at run time (the engine, the processor) must not need the static TLS
// block, which the dynamic loader keeps small. The first keys of a process live
// in every thread's own fixed table, so reading or setting the mark never
// allocates. The key is made on the first mark; before that no thread is marked.
constexpr unsigned kNoKey = ~0u;
std::atomic<unsigned> g_key{kNoKey};

unsigned markKey() noexcept
{
    unsigned key = g_key.load(std::memory_order_acquire);
    if (key != kNoKey) return key;
    pthread_key_t made;
    if (pthread_key_create(&made, nullptr) != 0) return kNoKey;
    if (!g_key.compare_exchange_strong(key, unsigned(made), std::memory_order_acq_rel)) {
        pthread_key_delete(made); // another thread made it first
        return key;
    }
    return unsigned(made);
}
} // namespace

bool isRealTimeThread() noexcept
{
    const unsigned key = g_key.load(std::memory_order_acquire);
    return key != kNoKey && pthread_getspecific(pthread_key_t(key)) != nullptr;
}

bool setRealTimeThread(bool realTime) noexcept
{
    const unsigned key = markKey();
    if (key == kNoKey) return false;
    const bool previous = pthread_getspecific(pthread_key_t(key)) != nullptr;
    static int marked;
    pthread_setspecific(pthread_key_t(key), realTime ? &marked : nullptr);
    return previous;
}

} // namespace kelm
