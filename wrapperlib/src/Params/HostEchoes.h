// The values the plug-in told the host of its parameters and the host has not
// handed back yet, so that the host's copy of one (an echo) is known for the
// plug-in's own and not taken as the host's change. The processor keeps one for
// what MIDI controllers' helpers give there (a target and the sources that mirror
// it), the controller one for what it tells the host (performEdit).
//
// A host hands back what it was told (to the processor with a later block, to the
// controller through setParamNormalized), and the plug-in may have moved on by
// then: the copy is older than what plays. The rule, one for both:
// - Told: a value told waits, in the order told. A later value of the parameter in
//   the same round replaces it. The processor's round is its block: the controller
//   tells at most the last value a block gave a parameter (its tick reads the
//   newest). The controller's round is each value it tells: each one can come back.
// - CameBack: a host value is matched with the values of its parameter that wait,
//   oldest first (a host hands back in the order it was told). A copy of one is
//   kOlder when a newer one was told after it (it changes nothing), else kLatest;
//   it and every older one are forgotten (they came back or never will). A value
//   that copies none is the host's own (kNotTold, it plays): what waits of the
//   parameter is its past and is forgotten, unless the value is the one that plays
//   (a copy of that changes nothing either way).
// - A value waits for `life` on the caller's clock (the processor's host samples,
//   the controller's steady milliseconds; a second for both): a copy later than
//   that is the host's own, so that automation the host recorded of the plug-in's
//   values plays.
// - The bounds are rounds and parameters, not messages: the latest kRounds rounds of
//   kParams parameters. A parameter's oldest round goes first; when every record is
//   taken, the parameter told a value least lately, sparing those claimed (Claims)
//   in the round being told.
// - A restore forgets everything (Clear): the host's values after it are no copies
//   of what was told before.
// Whether a host value is a copy of a value told is the caller's test: SameValue,
// and for the controller also the parameter's round trip through plain units.
//
// Fixed storage: no allocation, no lock, no exception. One thread at a time (the
// processor's on the audio thread, the controller's on the message thread).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Norvak::WrapperLib {

class HostEchoes {
public:
    static constexpr size_t kParams = 64;
    static constexpr size_t kRounds = 64;

    // What a value handed back is.
    enum class Back : uint8_t {
        kNotTold, // a copy of nothing that waits: the host's own
        kLatest, // a copy of the newest value told of its parameter
        kOlder, // a copy of a value told before a newer one: changes nothing
    };

    // Parameter `id` is told `value` at time `at`, in round `round`.
    void Told(uint32_t id, double value, uint64_t at, uint64_t round) noexcept
    {
        Param* p = Find(id);
        if (!p) {
            p = Free(round);
            p->id = id;
            p->count = 0;
        }
        p->last = at;
        if (p->count > 0 && p->values[p->count - 1].round == round) {
            p->values[p->count - 1] = Entry{value, at, round};
            return;
        }
        if (p->count == kRounds)
            Drop(*p, 1);
        p->values[p->count++] = Entry{value, at, round};
    }

    // Whether values of parameter `id` wait for their copies.
    bool Waits(uint32_t id) const noexcept
    {
        for (const Param& p : params_)
            if (p.count > 0 && p.id == id)
                return true;
        return false;
    }

    // Waits, for a value of the host that is handed back later in round `round`
    // (after values told in it): the parameter's record is kept through the round if
    // the memory can.
    bool Claims(uint32_t id, uint64_t round) noexcept
    {
        Param* p = Find(id);
        if (p)
            p->claimed = round;
        return p != nullptr;
    }

    // The host handed parameter `id` a value at time `at`; `isCopy(told)` says whether
    // it is a copy of a value told, and `current` is the value that plays.
    template <class IsCopy>
    Back CameBack(uint32_t id, double current, uint64_t at, uint64_t life, IsCopy&& isCopy) noexcept
    {
        Param* p = Find(id);
        if (!p)
            return Back::kNotTold;
        uint32_t expired = 0;
        while (expired < p->count && at > p->values[expired].at && at - p->values[expired].at > life)
            ++expired;
        Drop(*p, expired);
        for (uint32_t i = 0; i < p->count; ++i) {
            if (!isCopy(p->values[i].value))
                continue;
            const bool newer = i + 1 < p->count;
            Drop(*p, i + 1);
            return newer ? Back::kOlder : Back::kLatest;
        }
        if (!isCopy(current))
            p->count = 0;
        return Back::kNotTold;
    }

    // Forgets every value told of parameter `id`.
    void Forget(uint32_t id) noexcept
    {
        if (Param* p = Find(id))
            p->count = 0;
    }

    void Clear() noexcept
    {
        for (Param& p : params_)
            p.count = 0;
    }

private:
    struct Entry {
        double value = 0.0;
        uint64_t at = 0;
        uint64_t round = 0;
    };
    struct Param {
        uint32_t id = 0;
        uint32_t count = 0; // 0: the record is free
        uint64_t last = 0; // when it was told a value last
        uint64_t claimed = ~uint64_t{0}; // the round that claimed it last
        std::array<Entry, kRounds> values{};
    };

    Param* Find(uint32_t id) noexcept
    {
        for (Param& p : params_)
            if (p.count > 0 && p.id == id)
                return &p;
        return nullptr;
    }
    // A free record, else the one told a value least lately, sparing those claimed
    // in `round` if it can.
    Param* Free(uint64_t round) noexcept
    {
        Param* best = nullptr;
        for (Param& q : params_) {
            if (q.count == 0)
                return &q;
            const bool spared = q.claimed == round;
            if (!best || (best->claimed == round) > spared || ((best->claimed == round) == spared && q.last < best->last))
                best = &q;
        }
        return best;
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
