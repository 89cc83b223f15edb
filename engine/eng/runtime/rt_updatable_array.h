// A list of owned objects handed to the audio thread (RtUpdatable).
//
// The control side publishes a new list of object pointers with update() inside a
// transaction of the list's context; the audio side takes it over with
// beginBlock() at the start of a block and reads it through list(). The list owns
// its objects: an object that leaves the list is retired under the version of the
// list that dropped it and deleted on the control side once the audio side has
// adopted a newer list than that one, during a later update or at destruction.
// An object that comes back into the list before it was deleted is kept. Null
// entries are allowed and own nothing.
//
// Control side: update, items, version, retiredCount. Audio side: beginBlock,
// list. adoptedVersion may be read anywhere.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "eng/runtime/rt_updatable.h"

namespace kelm {

template <class T>
class RtUpdatableArray : public RtUpdatable {
public:
    static constexpr std::int32_t kFirstVersion = -100;

    struct Data : Payload {
        std::vector<T*> items;
        std::int32_t version = 0;
    };

    explicit RtUpdatableArray(RtUpdateContext* context = nullptr) : RtUpdatable(context) {}

    // Deletes every listed and every retired object.
    ~RtUpdatableArray() override
    {
        adoptedVersion_.store(version_ + 1, std::memory_order_relaxed);
        retire(std::vector<T*>(), version_);
        KELM_CHECK(retired_.empty());
    }

    // Control side, inside a transaction: publishes `list` unless a list was
    // published before and `list` equals it (same pointers in the same order).
    // False when the publication was refused; nothing changed then.
    bool update(const std::vector<T*>& list)
    {
        if (published_ && list == items_) return true;
        const std::int32_t next = version_ + 1;
        auto* data = new Data;
        data->items = list;
        data->version = next;
        if (!setPayload(data)) return false;
        published_ = true;
        version_ = next;
        retire(list, next);
        items_ = list;
        return true;
    }

    // Audio side, once at the start of every block: takes over a pending list.
    void beginBlock()
    {
        auto* pending = static_cast<Data*>(pendingPayload());
        if (!pending) return;
        const std::int32_t version = pending->version;
        adopt(1);
        adoptedVersion_.store(version, std::memory_order_release);
    }

    // Audio side: the adopted list, or null before the first adoption.
    const Data* list() const { return static_cast<const Data*>(payload(0)); }

    // Control side: the list as last published.
    const std::vector<T*>& items() const { return items_; }
    std::int32_t version() const { return version_; }
    std::size_t retiredCount() const { return retired_.size(); }
    std::int32_t adoptedVersion() const { return adoptedVersion_.load(std::memory_order_acquire); }

private:
    // Retires the listed objects that `list` drops under `version`, takes back
    // those that `list` holds again, and deletes the retired objects that the audio
    // side can no longer reach.
    void retire(const std::vector<T*>& list, std::int32_t version)
    {
        auto listed = [&list](T* object) { return std::find(list.begin(), list.end(), object) != list.end(); };
        for (T* object : items_) {
            if (!object || listed(object)) continue;
            const auto range = retired_.equal_range(version);
            const bool twice =
                std::any_of(range.first, range.second, [object](const auto& entry) { return entry.second == object; });
            if (!KELM_CHECK(!twice)) continue; // listed twice
            retired_.emplace(version, object);
        }
        for (auto it = retired_.begin(); it != retired_.end();)
            it = listed(it->second) ? retired_.erase(it) : std::next(it);
        const std::int32_t adopted = adoptedVersion_.load(std::memory_order_acquire);
        for (auto it = retired_.begin(); it != retired_.end();) {
            // Signed difference of the 32-bit versions, so that it survives wrapping.
            if (std::int32_t(std::uint32_t(it->first) - std::uint32_t(adopted)) < 0) {
                delete it->second;
                it = retired_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::vector<T*> items_;
    std::multimap<std::int32_t, T*> retired_;
    std::int32_t version_ = kFirstVersion;
    std::atomic<std::int32_t> adoptedVersion_{kFirstVersion};
    bool published_ = false;
};

} // namespace kelm
