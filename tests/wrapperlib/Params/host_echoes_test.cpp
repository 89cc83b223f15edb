// The values told to the host waiting for its copies: scripts of values told and
// handed back, as the controller tells them (each value a round of its own) and as
// the processor's helpers give them (a round per block), and a fast sweep at the
// host's block sizes. Every call stays off the allocator and the locks.
#include "Params/HostEchoes.h"
#include "Params/SameValue.h"
#include "tests/support/RtGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace Norvak::test::host_echoes_test {
namespace {

using WrapperLib::HostEchoes;
using Back = HostEchoes::Back;
constexpr uint64_t kLife = 1000;

// What a value handed back is taken for; kNothingWaits and kHostsOwn are both
// Back::kNotTold, without and with values of the parameter waiting.
enum class Is {
    kNothingWaits,
    kHostsOwn,
    kLatest,
    kOlder,
};

enum class Op {
    kTell,
    kBack,
    kClaim,
    kForget,
    kRestore,
    kPlays, // the value that plays changes without being told (yet)
};

constexpr uint64_t kOwnRound = ~uint64_t{0};

struct Step {
    Op op;
    uint32_t id = 0;
    double value = 0.0;
    uint64_t at = 0;
    uint64_t round = kOwnRound; // kTell, kClaim
    Is expect = Is::kNothingWaits; // kBack
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// A value told; without a round, one of its own (as the controller tells).
Step Tell(uint32_t id, double value, uint64_t at = 0, uint64_t round = kOwnRound) { return {Op::kTell, id, value, at, round}; }
// A helper's value in the block that starts at `at` (as the processor tells).
Step Given(uint32_t id, double value, uint64_t at) { return Tell(id, value, at, at); }
Step BackIs(Is expect, uint32_t id, double value, uint64_t at = 0)
{
    return {Op::kBack, id, value, at, kOwnRound, expect};
}
Step Claim(uint32_t id, uint64_t round) { return {Op::kClaim, id, 0.0, 0, round}; }
Step Forget(uint32_t id) { return {Op::kForget, id}; }
Step Restore() { return {Op::kRestore}; }
Step Plays(uint32_t id, double value) { return {Op::kPlays, id, value}; }

// Runs f on a thread marked real-time and adds what it did to `used`.
template <class F>
void Measured(rtguard::Counts& used, F&& f)
{
    const rtguard::Counts c = rtguard::measure(f);
    used = {used.allocations + c.allocations, used.frees + c.frees, used.blockingWaits + c.blockingWaits};
}

std::vector<Step> Then(std::vector<Step> first, const std::vector<Step>& more)
{
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// Values of parameter 1 from 0.01 up, each a round of its own: as many as are
// kept, with `more` after them.
std::vector<Step> RoundsTold(uint32_t more)
{
    std::vector<Step> steps;
    for (uint32_t i = 1; i <= HostEchoes::kRounds + more; ++i)
        steps.push_back(Tell(1, i / 100.0));
    return steps;
}

// Helper values of parameter 7 in blocks 0 to kRounds (one more than are kept).
std::vector<Step> BlocksGiven()
{
    std::vector<Step> steps;
    for (uint32_t k = 0; k <= HostEchoes::kRounds; ++k)
        steps.push_back(Given(7, k / 100.0, k));
    return steps;
}

// Two values of each of parameters 0 to kParams (one more than are kept), the
// first of all told least lately.
std::vector<Step> ParamsGiven()
{
    std::vector<Step> steps;
    for (uint32_t id = 0; id <= HostEchoes::kParams; ++id) {
        steps.push_back(Given(id, 0.3, id));
        steps.push_back(Given(id, 0.6, id + 100));
    }
    return steps;
}

// kRounds * 10 values of parameter 7 in one block, then 0.9 in the next.
std::vector<Step> OneBlockOfMany()
{
    std::vector<Step> steps;
    for (uint32_t k = 0; k < 10 * HostEchoes::kRounds; ++k)
        steps.push_back(Tell(7, k / 1000.0, 100 + k, 1));
    steps.push_back(Tell(7, 0.9, 800, 2));
    return steps;
}

// Parameters 0 to kParams - 1 with a value each, parameter 0 told least lately
// and claimed in the round in which parameter kParams is told.
std::vector<Step> AllTakenOneClaimed()
{
    std::vector<Step> steps;
    for (uint32_t id = 0; id < HostEchoes::kParams; ++id)
        steps.push_back(Given(id, 0.3, id));
    return Then(steps, {Claim(0, 500), Given(HostEchoes::kParams, 0.3, 500)});
}

TEST(HostEchoes, AnswersEachValueHandedBackAsItsScriptSays)
{
    const double last = (10 * HostEchoes::kRounds - 1) / 1000.0;
    const std::vector<Case> cases = {
        // As the controller tells the host.
        {"the value told comes back once", {Tell(1, 0.5), BackIs(Is::kLatest, 1, 0.5), BackIs(Is::kNothingWaits, 1, 0.5)}},
        {"a copy in the host's units is the value told", {Tell(1, 0.5), BackIs(Is::kLatest, 1, 0.5004)}},
        {"a value never told is the host's own, and what was told its past",
            {Tell(1, 0.5), BackIs(Is::kHostsOwn, 1, 0.7), BackIs(Is::kNothingWaits, 1, 0.5)}},
        {"an older value back before the newer one",
            {Tell(1, 0.2), Tell(1, 0.3), BackIs(Is::kOlder, 1, 0.2), BackIs(Is::kLatest, 1, 0.3)}},
        {"the newer value back forgets the older one",
            {Tell(1, 0.2), Tell(1, 0.3), BackIs(Is::kLatest, 1, 0.3), BackIs(Is::kNothingWaits, 1, 0.2)}},
        {"a value told twice matches its oldest copy first",
            {Tell(1, 0.5), Tell(1, 0.6), Tell(1, 0.5), BackIs(Is::kOlder, 1, 0.5), BackIs(Is::kOlder, 1, 0.6),
                BackIs(Is::kLatest, 1, 0.5)}},
        {"another parameter's value is no newer one",
            {Tell(1, 0.2), Tell(2, 0.2), Tell(2, 0.9), BackIs(Is::kLatest, 1, 0.2), BackIs(Is::kOlder, 2, 0.2)}},
        {"a value lives for its life, no longer",
            {Tell(1, 0.2), Tell(2, 0.2), BackIs(Is::kLatest, 1, 0.2, 1000), BackIs(Is::kHostsOwn, 2, 0.2, 1001)}},
        {"only the values past their life go",
            {Tell(1, 0.2), Tell(1, 0.3, 600), Tell(1, 0.2, 700), BackIs(Is::kLatest, 1, 0.2, 1100)}},
        {"a value within its life stays",
            {Tell(1, 0.2), Tell(1, 0.3, 600), Tell(1, 0.4, 700), BackIs(Is::kOlder, 1, 0.3, 1100),
                BackIs(Is::kLatest, 1, 0.4, 1100)}},
        {"a round past the bound pushes out the parameter's first", Then(RoundsTold(1), {BackIs(Is::kHostsOwn, 1, 0.01)})},
        {"a round past the bound keeps the parameter's second", Then(RoundsTold(1), {BackIs(Is::kOlder, 1, 0.02)})},
        {"other parameters' values leave a parameter its rounds",
            Then({Tell(2, 0.5)}, Then(RoundsTold(0), {BackIs(Is::kOlder, 1, 0.01), BackIs(Is::kLatest, 2, 0.5)}))},
        {"the value that plays, not told yet, handed back keeps what waits",
            {Tell(1, 0.2), Tell(1, 0.3), Plays(1, 0.5), BackIs(Is::kHostsOwn, 1, 0.5), BackIs(Is::kOlder, 1, 0.2)}},
        {"forgetting a parameter forgets its values alone",
            {Tell(1, 0.5), Tell(2, 0.5), Forget(1), BackIs(Is::kNothingWaits, 1, 0.5), BackIs(Is::kLatest, 2, 0.5)}},
        // As the processor's helpers give values, a round per block.
        {"an older value coming back is an echo once",
            {BackIs(Is::kNothingWaits, 7, 0.3, 0), Given(7, 0.3, 10), Given(7, 0.6, 20),
                BackIs(Is::kNothingWaits, 8, 0.3, 30), // another parameter
                BackIs(Is::kOlder, 7, 0.3 + 4e-6, 30), // a few units of the seventh digit off
                BackIs(Is::kHostsOwn, 7, 0.3, 40), // forgotten once back: the host's own now
                BackIs(Is::kNothingWaits, 7, 0.6, 50)}},
        {"the newest value back is no change",
            {Given(7, 0.3, 10), Given(7, 0.6, 20), BackIs(Is::kLatest, 7, 0.6, 30), BackIs(Is::kNothingWaits, 7, 0.3, 40)}},
        {"the host's own value forgets the past",
            {Given(7, 0.3, 10), Given(7, 0.6, 20), BackIs(Is::kHostsOwn, 7, 0.45, 30),
                BackIs(Is::kNothingWaits, 7, 0.3, 40)}},
        {"a copy within its life is an echo", {Given(7, 0.3, 0), Given(7, 0.6, 10), BackIs(Is::kOlder, 7, 0.3, kLife)}},
        {"a copy past its life is the host's own (automation it recorded)",
            {Given(7, 0.3, 0), Given(7, 0.6, 10), BackIs(Is::kHostsOwn, 7, 0.3, kLife + 1)}},
        {"the oldest block's value of a parameter goes first", Then(BlocksGiven(), {BackIs(Is::kHostsOwn, 7, 0.0, 100)})},
        {"the second oldest block's value stays", Then(BlocksGiven(), {BackIs(Is::kOlder, 7, 0.01, 100)})},
        {"the parameter told least lately goes when every record is taken",
            Then(ParamsGiven(), {BackIs(Is::kNothingWaits, 0, 0.3, 500), BackIs(Is::kOlder, 1, 0.3, 500)})},
        {"a block's last value stands for its block", Then(OneBlockOfMany(), {BackIs(Is::kOlder, 7, last, 900)})},
        {"a value replaced within its block was never told",
            Then(OneBlockOfMany(), {BackIs(Is::kHostsOwn, 7, 0.001, 900)})},
        {"a parameter claimed in the round being told keeps its record",
            Then(AllTakenOneClaimed(), {BackIs(Is::kLatest, 0, 0.3, 501), BackIs(Is::kNothingWaits, 1, 0.3, 501)})},
        {"a restore forgets what waits",
            {Given(7, 0.3, 10), Given(7, 0.6, 20), Restore(), BackIs(Is::kNothingWaits, 7, 0.3, 30)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostEchoes echoes;
        std::map<uint32_t, double> current; // what plays: the newest told, or the host's own
        uint64_t ownRounds = uint64_t{1} << 40;
        rtguard::Counts used;
        auto measured = [&used](auto&& f) { Measured(used, f); };
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            switch (s.op) {
            case Op::kTell:
                current[s.id] = s.value;
                measured([&] { echoes.Told(s.id, s.value, s.at, s.round == kOwnRound ? ++ownRounds : s.round); });
                break;
            case Op::kClaim:
                measured([&] { echoes.Claims(s.id, s.round); });
                break;
            case Op::kForget:
                measured([&] { echoes.Forget(s.id); });
                break;
            case Op::kRestore:
                measured([&] { echoes.Clear(); });
                break;
            case Op::kPlays:
                current[s.id] = s.value;
                break;
            case Op::kBack: {
                const double plays = current.count(s.id) ? current[s.id] : -1.0;
                bool waits = false;
                Back back = Back::kNotTold;
                // A host keeps the value in units of a thousandth of the range.
                measured([&] {
                    waits = echoes.Waits(s.id);
                    back = echoes.CameBack(s.id, plays, s.at, kLife, [&s](double told) noexcept {
                        return std::round(told * 1000.0) == std::round(s.value * 1000.0);
                    });
                });
                const Is is = back == Back::kOlder ? Is::kOlder
                    : back == Back::kLatest        ? Is::kLatest
                    : waits                        ? Is::kHostsOwn
                                                   : Is::kNothingWaits;
                EXPECT_EQ(is, s.expect) << "step " << i;
                if (back == Back::kNotTold)
                    current[s.id] = s.value;
                break;
            }
            }
        }
        EXPECT_TRUE(used.clean()) << used;
    }
}

// A controller moves `params` parameters at `rate` messages a second each, in host
// blocks of `block` samples at 48 kHz; every 20 ms the controller tells the host
// the newest value of each, and the host hands it back `lateMs` later, at the start
// of a block, after that block's controller messages (as the VST2 entry reads
// them). With `knobs` each parameter also has a hardware knob that mirrors it (the
// product's mapping gives each parameter one), told and handed back as well. No
// copy of a value older than the newest plays as the host's own. The rows hold the
// bounds to what the product needs: 20 controllers at once with their knobs, and a
// copy that comes back within its life at blocks of 768 samples.
TEST(HostEchoes, NoCopyOfAFastSweepStepsBack)
{
    struct Row {
        uint32_t block, rate, lateMs, params;
        bool knobs = false;
    };
    const Row rows[] = {
        {4096, 400, 85, 1}, // a fast knob at a large buffer
        {2048, 1000, 43, 1},
        {512, 200, 170, 1},
        {128, 400, 85, 1},
        {128, 1000, 160, 1},
        {256, 200, 10, 17},
        {256, 200, 10, 20},
        {512, 400, 85, 20},
        {512, 400, 85, 20, true},
        {768, 400, 950, 1},
    };
    constexpr uint64_t kSecond = 48000;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.block << "-sample blocks, " << r.rate << " messages a second, copies "
                                        << r.lateMs << " ms late, " << r.params << " parameters"
                                        << (r.knobs ? " with their knobs" : ""));
        HostEchoes echoes;
        struct Copy {
            uint32_t id;
            float value;
            uint64_t due;
        };
        std::vector<Copy> copies;
        // Parameter i's knob is value i + params.
        const uint32_t ids = r.knobs ? 2 * r.params : r.params;
        std::vector<float> newest(ids, -1.0f), told(ids, -1.0f);
        const uint64_t gap = kSecond / r.rate, tick = 960, late = 48 * r.lateMs;
        uint64_t next = 0, nextTick = tick, count = 0;
        uint32_t back = 0, steppedBack = 0;
        rtguard::Counts used;
        for (uint64_t start = 0; start < kSecond * 5; start += r.block) {
            for (; next < start + r.block; next += gap, ++count)
                for (uint32_t id = 0; id < ids; ++id) {
                    newest[id] = static_cast<float>(count) * 1e-4f + static_cast<float>(id % r.params) * 1e-6f;
                    Measured(used, [&] { echoes.Told(id, newest[id], next, start); });
                }
            for (size_t i = 0; i < copies.size();) {
                if (copies[i].due > start) {
                    ++i;
                    continue;
                }
                ++back;
                Back answer = Back::kNotTold;
                const double value = copies[i].value;
                Measured(used, [&] {
                    answer = echoes.CameBack(copies[i].id, newest[copies[i].id], start, kSecond,
                        [value](double told) noexcept { return WrapperLib::SameValue(told, value); });
                });
                steppedBack += answer != Back::kOlder && copies[i].value != newest[copies[i].id];
                copies.erase(copies.begin() + static_cast<std::ptrdiff_t>(i));
            }
            for (; nextTick <= start + r.block; nextTick += tick)
                for (uint32_t id = 0; id < ids; ++id)
                    if (newest[id] != told[id]) { // a tick tells changes only
                        told[id] = newest[id];
                        copies.push_back({id, newest[id], nextTick + late});
                    }
        }
        EXPECT_GT(back, 50u);
        EXPECT_EQ(steppedBack, 0u) << "of " << back << " copies";
        EXPECT_TRUE(used.clean()) << used;
    }
}

} // namespace
} // namespace Norvak::test::host_echoes_test
