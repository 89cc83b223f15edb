// The values MIDI controllers' helpers gave plug-in parameters lately, so that the
// audio thread knows the host's copy of one when it comes back.
//
// The controller tells the host, once a tick, what a helper gave a parameter, and
// the host hands that value back with a later block. By then the controller may
// have moved on: the copy is older than what plays. A host value equal to one of
// the parameter's recent helper values, with a newer one given after it, is such a
// copy (an echo): it changes nothing, and it and the older values are forgotten. A
// value equal to the newest is no change either way. Any other host value is the
// host's own (its automation, its slider): it plays, and the parameter's recent
// values are forgotten. A value stays recent for `life` samples, so a host that
// plays back automation it recorded of the controller is heard.
//
// The controller is told at most the last value a block gave a parameter (its tick
// reads the newest), so a parameter keeps one value per block: a later one of the
// same block replaces it. The bounds are blocks and parameters, not messages: the
// latest kValues blocks' values of kParams parameters (the oldest go first): a copy
// may come back up to kValues - 1 blocks after the value it copies, whatever the
// controller's rate (at 48 kHz: the whole life at blocks of 768 samples or more,
// 168 ms at blocks of 128).
//
// The controller's own list of what it told the host (ToldValues) answers the same
// question on the message thread, for the host's copies of the values the
// controller performed; its bounds are the controller's (a tick's values, a second
// on the steady clock), these the audio thread's (blocks, on the host's sample
// clock), and both take values for the same by SameValue.
//
// Audio thread only: fixed storage, no allocation, no lock.
#pragma once

#include "Params/SameValue.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Norvak::WrapperLib {

class MidiValueEchoes {
public:
    static constexpr size_t kParams = 64;
    static constexpr size_t kValues = 64;
    enum class Host : uint8_t {
        kUntracked, // no helper gave the parameter a value lately
        kOwn, // the host's own value, or the newest helper value
        kEcho, // a copy of an older helper value: changes nothing
    };

    // A helper gave parameter `id` the value `value` at sample `at` of the block
    // that starts at sample `block`.
    void Given(uint32_t id, float value, uint64_t at, uint64_t block) noexcept
    {
        Param* p = Find(id);
        if (!p) {
            // A free record, else the one given a value longest ago, sparing those
            // claimed in this block if it can.
            p = nullptr;
            for (Param& q : params_) {
                if (q.count == 0) {
                    p = &q;
                    break;
                }
                if (!p || (p->claimed == block) > (q.claimed == block) ||
                    ((p->claimed == block) == (q.claimed == block) && q.last < p->last))
                    p = &q;
            }
            p->id = id;
            p->count = 0;
        }
        if (p->count > 0 && p->values[p->count - 1].block == block) {
            p->values[p->count - 1] = Entry{value, at, block};
            p->last = at;
            return;
        }
        if (p->count == kValues)
            Drop(*p, 1);
        p->values[p->count++] = Entry{value, at, block};
        p->last = at;
    }

    // Whether the host's value of parameter `id` in the block that starts at sample
    // `block` has a record to be sorted against (FromHost, later in the block): the
    // record is then kept through the block's end if the memory can.
    bool Claims(uint32_t id, uint64_t block) noexcept
    {
        Param* p = Find(id);
        if (p)
            p->claimed = block;
        return p != nullptr;
    }

    // The host handed `value` for parameter `id` at sample `at`.
    Host FromHost(uint32_t id, float value, uint64_t at, uint64_t life) noexcept
    {
        Param* p = Find(id);
        if (!p)
            return Host::kUntracked;
        uint32_t old = 0;
        while (old < p->count && at > p->values[old].at && at - p->values[old].at > life)
            ++old;
        Drop(*p, old);
        for (uint32_t i = 0; i < p->count; ++i) {
            if (!SameValue(p->values[i].value, value))
                continue;
            const bool newer = i + 1 < p->count;
            Drop(*p, i + 1);
            return newer ? Host::kEcho : Host::kOwn;
        }
        p->count = 0;
        return Host::kOwn;
    }

    void Clear() noexcept
    {
        for (Param& p : params_)
            p.count = 0;
    }

private:
    struct Entry {
        float value = 0.0f;
        uint64_t at = 0;
        uint64_t block = 0;
    };
    struct Param {
        uint32_t id = 0;
        uint32_t count = 0; // 0: the record is free
        uint64_t last = 0;
        uint64_t claimed = ~uint64_t{0}; // the block that claimed it last
        std::array<Entry, kValues> values{};
    };

    Param* Find(uint32_t id) noexcept
    {
        for (Param& p : params_)
            if (p.count > 0 && p.id == id)
                return &p;
        return nullptr;
    }
    // The `n` oldest values go.
    static void Drop(Param& p, uint32_t n) noexcept
    {
        if (n == 0)
            return;
        for (uint32_t i = n; i < p.count; ++i)
            p.values[i - n] = p.values[i];
        p.count -= n < p.count ? n : p.count;
    }

    std::array<Param, kParams> params_{};
};

} // namespace Norvak::WrapperLib
