// The host parameters' values the controller told the host (performEdit) and the
// host has not handed back yet, so that a copy the host hands back is known for
// the controller's own and not taken as the host's change.
//
// The rule: values are kept in the order told, each for kLife and only the latest
// kKept of a parameter (an older one goes when a newer one comes). A host hands
// values back in the order it was told them, so a value back is the oldest kept
// value of its parameter that it is a copy of; that one and every older one of the
// parameter are forgotten then (they came back or never will), and the answer says
// whether a newer one was told after it. A value back that matches none is the
// host's own; what the host was told of that parameter is then its past, which the
// caller forgets (Forget) once the host's value replaces the parameter's.
// The caller's isCopy is IsCopyOf, which takes values for the same by SameValue
// (or the parameter's own round trip through plain units).
//
// The processor's echo memory (MidiValueEchoes) answers the same question on the
// audio thread for the values MIDI controllers' helpers give there: it is bounded
// by blocks on the host's sample clock and fixed storage, since it runs in the
// block; this list by the controller's ticks and the steady clock, since it runs
// where the controller tells the host (a tick tells at most one value of a
// parameter, so kKept values cover kKept ticks of copies in flight).
// Message thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Norvak {
namespace WrapperLib {

class ToldValues {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr size_t kKept = 8;
    static constexpr std::chrono::milliseconds kLife{1000};

    // What a value handed back is.
    enum class Back {
        kNotTold, // no kept value of its parameter matches: the host's own
        kLatest, // the newest value told of its parameter
        kOlder, // a value told before a newer one of its parameter
    };

    // `clock` reads the time (the steady clock without one).
    explicit ToldValues(Clock clock = {}) : clock_(std::move(clock)) {}

    // The host is told `value` of parameter `id` now (kept before the host hears it:
    // a host may hand it back from inside the call).
    void Told(uint32_t id, double value);
    // Parameter `id`'s `value` came back from the host; `isCopy(told)` says whether
    // it is a copy of a value told. Forgets what came back and what is older.
    Back CameBack(uint32_t id, const std::function<bool(double told)>& isCopy);
    // Forgets every value of parameter `id` the host was told.
    void Forget(uint32_t id);

private:
    struct Value {
        uint32_t id;
        double value;
        std::chrono::steady_clock::time_point when;
    };
    // Drops the values older than kLife; the time now.
    std::chrono::steady_clock::time_point ForgetExpired();

    Clock clock_;
    std::vector<Value> values_;
};

} // namespace WrapperLib
} // namespace Norvak
