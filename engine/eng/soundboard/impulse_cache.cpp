/*
 * Looks up soundboard impulse responses by parameter record, computes the missing ones and copies
 * the result into a caller's impulse set. On a miss getOrCompute claims the record in inFlight_
 * under mutex_, computes without the lock, then inserts the entry and wakes the waiters on done_.
 * Entries are const and shared by pointer, so publish can read one without the lock even if it has
 * been evicted meanwhile. Separately, acquire and release count the users of one process-wide
 * instance under the library mutex.
 */
#include "eng/soundboard/impulse_cache.h"

#include "bas/error.h"
#include "bas/mutex.h"
#include "eng/soundboard/soundboard_compute.h"

#include <algorithm>
#include <atomic>

namespace kelm {

namespace {
std::atomic<SoundboardIRCache*> gCache{nullptr};
int gUsers = 0;

bool computeImpulses(const SoundboardIRParams& params, std::vector<SoundboardImpulse>& out)
{
    SoundboardIRCompute computation;
    return computation.compute(params, out);
}
} // namespace

// The capacity is at least 1: with 0, the eviction in getOrCompute would call back() on an empty
// list.
SoundboardIRCache::SoundboardIRCache(int capacity, ComputeFn compute)
    : capacity_(std::max(1, capacity)), compute_(compute ? std::move(compute) : ComputeFn(computeImpulses))
{
}

void SoundboardIRCache::acquire()
{
    MutexLocker lock(libraryMutex());
    // The release store pairs with the acquire load in instance(), so a thread that sees the
    // pointer also sees the constructed cache.
    if (!gCache.load(std::memory_order_relaxed)) gCache.store(new SoundboardIRCache(), std::memory_order_release);
    ++gUsers;
}

bool SoundboardIRCache::release()
{
    SoundboardIRCache* last = nullptr;
    {
        MutexLocker lock(libraryMutex());
        if (!KELM_CHECK(gCache.load(std::memory_order_relaxed) && gUsers > 0)) return false;
        if (--gUsers == 0) last = gCache.exchange(nullptr, std::memory_order_acq_rel);
    }
    // The pointer was already cleared under the mutex, so the destructor can run without holding
    // it.
    delete last;
    return true;
}

int SoundboardIRCache::userCount()
{
    MutexLocker lock(libraryMutex());
    return gUsers;
}

SoundboardIRCache* SoundboardIRCache::instance()
{
    // Written under the library mutex, read without it: a model update asks
    // for the cache while its piano object holds one of the counted uses.
    SoundboardIRCache* cache = gCache.load(std::memory_order_acquire);
    KELM_CHECK(cache != nullptr);
    return cache;
}

size_t SoundboardIRCache::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

uint64_t SoundboardIRCache::computeCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return computations_;
}

void SoundboardIRCache::clear()
{
    // Swapping the list out lets the entries be destroyed after the lock is dropped.
    std::list<std::shared_ptr<const Entry>> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old.swap(entries_);
    }
}

// The caller must hold mutex_. The splice relinks the node without copying it and keeps the list
// in eviction order.
std::shared_ptr<const SoundboardIRCache::Entry> SoundboardIRCache::findAndTouch(const SoundboardIRParams& params)
{
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if ((*it)->params == params) {
            if (it != entries_.begin()) entries_.splice(entries_.begin(), entries_, it);
            return entries_.front();
        }
    return nullptr;
}

bool SoundboardIRCache::pendingFor(const SoundboardIRParams& params) const
{
    return std::any_of(inFlight_.begin(), inFlight_.end(), [&](const SoundboardIRParams* p) { return *p == params; });
}

void SoundboardIRCache::publish(const Entry& entry, int32_t entryIndex, ImpulseSet& set, std::vector<float>& levels)
{
    const uint64_t n = entry.impulses.size();
    levels.assign(entry.levels.begin(), entry.levels.end());
    // With 2 impulses and entryIndex 3, first is 6 and the entry owns inputs 6 and 7.
    const uint64_t first = n * uint64_t(int64_t(entryIndex));
    // The entry's earlier routes and the impulses only they used go first, so
    // that publishing the same entry again gives the same set.
    std::erase_if(set.routes, [&](const ImpulseSet::Route& r) { return r.input >= first && r.input < first + n; });
    set.compact();
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t input = first + i;
        set.impulses.push_back(entry.impulses[i]);
        set.addRoute(input, i, set.impulses.size() - 1, 1.0f);
    }
}

bool SoundboardIRCache::getOrCompute(const SoundboardIRParams& params, ImpulseSet& impulseSet,
    std::vector<float>& levels)
{
    if (!KELM_CHECK(params.entryIndex >= 0)) return false;
    std::shared_ptr<const Entry> found;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Someone else computing the same record: wait for its outcome.
        done_.wait(lock, [&] { return !pendingFor(params); });
        // After a failed computation a waiter finds nothing here and claims the record itself.
        found = findAndTouch(params);
        if (!found) {
            // The claim is the address of the caller's record, which stays valid because this call
            // removes it before returning.
            inFlight_.push_back(&params);
            ++computations_;
        }
    }
    if (!found) {
        auto entry = std::make_shared<Entry>();
        std::vector<SoundboardImpulse> impulses;
        const bool ok = compute_(params, impulses);
        if (ok) {
            entry->params = params;
            ImpulseSet digests;
            for (SoundboardImpulse& imp : impulses) {
                digests.addImpulse(std::make_shared<const SimdVector>(std::move(imp.samples)));
                entry->levels.push_back(imp.level);
            }
            entry->impulses = std::move(digests.impulses);
        }
        // Declared outside the lock scope, so that a last reference to the evicted entry is
        // dropped without the mutex held.
        std::shared_ptr<const Entry> evicted;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The claim goes and the entry arrives under one lock, so no waiter can find both
            // missing after a success.
            std::erase(inFlight_, &params);
            if (ok) {
                if (int(entries_.size()) >= capacity_) {
                    evicted = entries_.back();
                    entries_.pop_back();
                }
                entries_.push_front(entry);
            }
        }
        done_.notify_all();
        if (!ok) return false;
        found = entry;
    }
    publish(*found, params.entryIndex, impulseSet, levels);
    return true;
}

} // namespace kelm
