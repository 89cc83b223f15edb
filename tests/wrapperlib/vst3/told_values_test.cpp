// The told-values ledger against scripts of values told and handed back, on a
// clock the test moves.
#include "vst3/ToldValues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Norvak::test::told_values_test {
namespace {

using WrapperLib::ToldValues;
using Back = ToldValues::Back;

enum class Op {
    kTell,
    kBack,
    kForget,
};

// One line of a script. atMs counts from the start of the case, not from the step before, so a
// step without it happens at the start; value means nothing for kForget.
struct Step {
    Op op;
    uint32_t id;
    double value = 0.0;
    int atMs = 0;
    Back expect = Back::kNotTold; // kBack only
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

Step Tell(uint32_t id, double value, int atMs = 0) { return {Op::kTell, id, value, atMs}; }
Step BackIs(Back expect, uint32_t id, double value, int atMs = 0) { return {Op::kBack, id, value, atMs, expect}; }
Step Forget(uint32_t id) { return {Op::kForget, id}; }

// Takes first by value, so appending changes only this copy and calls can be nested in the table
// of cases.
std::vector<Step> Then(std::vector<Step> first, const std::vector<Step>& more)
{
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// Values of parameter 1 from 0.1 up, a tenth apart: eight (as many as are kept)
// and one more.
std::vector<Step> EightTold()
{
    std::vector<Step> steps;
    for (int i = 1; i <= 8; ++i) steps.push_back(Tell(1, i / 10.0));
    return steps;
}

// All nine are told at the same moment, so when 0.1 is gone afterwards the limit of eight pushed
// it out, not its age.
std::vector<Step> NineTold() { return Then(EightTold(), {Tell(1, 0.9)}); }

TEST(ToldValues, AnswersEachValueHandedBackAsItsScriptSays)
{
    // A value is the latest when no newer one of its parameter is held, and a match drops it
    // together with the older ones. After 0.5, 0.6, 0.5 the first 0.5 back matches the oldest
    // copy, with two newer ones held, so it is kOlder; 0.6 is kOlder too, as the last 0.5 remains,
    // which is then kLatest. At 1100 ms a value told at 0 is past its 1000 ms, while one told at
    // 600 is only 500 ms old.
    const std::vector<Case> cases = {
        {"the value told comes back once", {Tell(1, 0.5), BackIs(Back::kLatest, 1, 0.5), BackIs(Back::kNotTold, 1, 0.5)}},
        {"a copy in the host's units is the value told", {Tell(1, 0.5), BackIs(Back::kLatest, 1, 0.5004)}},
        {"a value never told is the host's own", {Tell(1, 0.5), BackIs(Back::kNotTold, 1, 0.7), BackIs(Back::kLatest, 1, 0.5)}},
        {"an older value back before the newer one",
            {Tell(1, 0.2), Tell(1, 0.3), BackIs(Back::kOlder, 1, 0.2), BackIs(Back::kLatest, 1, 0.3)}},
        {"the newer value back forgets the older one",
            {Tell(1, 0.2), Tell(1, 0.3), BackIs(Back::kLatest, 1, 0.3), BackIs(Back::kNotTold, 1, 0.2)}},
        {"a value told twice matches its oldest copy first",
            {Tell(1, 0.5), Tell(1, 0.6), Tell(1, 0.5), BackIs(Back::kOlder, 1, 0.5), BackIs(Back::kOlder, 1, 0.6),
                BackIs(Back::kLatest, 1, 0.5)}},
        {"another parameter's value is no newer one",
            {Tell(1, 0.2), Tell(2, 0.2), Tell(2, 0.9), BackIs(Back::kLatest, 1, 0.2), BackIs(Back::kOlder, 2, 0.2)}},
        {"a value lives for its life, no longer",
            {Tell(1, 0.2), Tell(2, 0.2), BackIs(Back::kLatest, 1, 0.2, 1000), BackIs(Back::kNotTold, 2, 0.2, 1001)}},
        {"only the values past their life go",
            {Tell(1, 0.2), Tell(1, 0.3, 600), BackIs(Back::kNotTold, 1, 0.2, 1100), BackIs(Back::kLatest, 1, 0.3, 1100)}},
        {"the ninth value of a parameter pushes out its first",
            Then(NineTold(), {BackIs(Back::kNotTold, 1, 0.1), BackIs(Back::kOlder, 1, 0.2)})},
        {"other parameters' values leave a parameter its eight",
            Then({Tell(2, 0.5)}, Then(EightTold(), {BackIs(Back::kOlder, 1, 0.1), BackIs(Back::kLatest, 2, 0.5)}))},
        {"forgetting a parameter forgets its values alone",
            {Tell(1, 0.5), Tell(2, 0.5), Forget(1), BackIs(Back::kNotTold, 1, 0.5), BackIs(Back::kLatest, 2, 0.5)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
        const auto start = now;
        // The ledger reads now through the reference, so now has to be set before each call for
        // the step to happen at its time.
        ToldValues told([&now] { return now; });
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            now = start + std::chrono::milliseconds(s.atMs);
            if (s.op == Op::kTell) told.Told(s.id, s.value);
            if (s.op == Op::kForget) told.Forget(s.id);
            if (s.op != Op::kBack) continue;
            // The ledger passes in a value it was told and the lambda decides whether that is the
            // one handed back: 0.5004 is 0.0004 away from 0.5 and matches, values a tenth apart do
            // not.
            const Back back = told.CameBack(s.id, [&](double t) { return std::abs(t - s.value) < 1e-3; });
            EXPECT_EQ(back, s.expect) << "step " << i;
        }
    }
}

} // namespace
} // namespace Norvak::test::told_values_test
