// A program the host chose, against scripts of what the preset loader holds at the
// ticks and restores that follow.
#include "vst3/HostProgramLoad.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace Norvak::test::host_program_load_test {
namespace {

using WrapperLib::HostProgramLoad;

// Replays scripted calls against a fresh HostProgramLoad for each case, then checks its Applying
// scopes on their own. Chosen records the program's file and whether the loader holds it; Settle
// and Drop are then asked with whatever the loader holds at that moment, and answer whether the
// load still waits or was dropped. What one call leaves waiting decides the answers of the next.
enum class Op {
    kChosen,
    kSettle,
    kDrop,
};

struct Step {
    Op op;
    std::optional<std::string> path; // kChosen: the program's; otherwise what the loader holds
    bool flag; // kChosen: the loader holds it; otherwise the answer
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// Stands for an empty loader; the loop turns it into a null pointer for Settle and Drop.
const std::optional<std::string> kNothing;

Step Chosen(const std::string& path, bool held = true) { return {Op::kChosen, path, held}; }
Step SettleIs(bool waits, std::optional<std::string> held) { return {Op::kSettle, std::move(held), waits}; }
Step DropIs(bool drops, std::optional<std::string> held) { return {Op::kDrop, std::move(held), drops}; }

TEST(HostProgramLoad, WaitsAndGivesWayAsItsScriptSays)
{
    // A wait that has ended does not come back: after Chosen("a"), settling on "b" answers false,
    // and so does "a" afterwards. Drop ends the wait even when it answers false, as the row with
    // "b" in the loader shows. A newer choice replaces the older one even if the loader does not
    // hold it.
    const std::vector<Case> cases = {
        {"the load waits while the loader holds its file",
            {Chosen("a"), SettleIs(true, "a"), SettleIs(true, "a"), SettleIs(false, kNothing)}},
        {"another load took its place", {Chosen("a"), SettleIs(false, "b"), SettleIs(false, "a")}},
        {"a load the loader does not hold never waits", {Chosen("a", false), SettleIs(false, "a")}},
        {"a newer choice waits for its own file", {Chosen("a"), Chosen("b"), SettleIs(false, "a"), SettleIs(false, "b")}},
        {"a newer choice the loader does not hold leaves nothing waiting", {Chosen("a"), Chosen("b", false), DropIs(false, "b")}},
        {"a restore drops the waiting load once", {Chosen("a"), DropIs(true, "a"), DropIs(false, "a"), SettleIs(false, "a")}},
        {"a restore leaves another file in the loader", {Chosen("a"), DropIs(false, "b"), SettleIs(false, "a")}},
        {"a restore leaves a load that waits no more",
            {Chosen("a"), SettleIs(false, kNothing), DropIs(false, "a"), Chosen("b", false), DropIs(false, "b")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostProgramLoad load;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            const std::string* held = s.path ? &*s.path : nullptr;
            // Reading the path without a check relies on Chosen() being the one maker of kChosen
            // steps, as it takes a plain string.
            if (s.op == Op::kChosen) load.Chosen(*s.path, s.flag);
            if (s.op == Op::kSettle) EXPECT_EQ(load.Settle(held), s.flag) << "step " << i;
            if (s.op == Op::kDrop) EXPECT_EQ(load.Drop(held), s.flag) << "step " << i;
        }
    }
}

TEST(HostProgramLoad, ApplyingNestsAndEndsWithItsOutermostScope)
{
    HostProgramLoad load;
    {
        const HostProgramLoad::Applying outer(load, true);
        {
            // An inner scope given false must neither hide the outer one now nor end it when it is
            // destroyed, which the check after this block shows.
            const HostProgramLoad::Applying inner(load, false);
            EXPECT_TRUE(load.IsApplying());
        }
        EXPECT_TRUE(load.IsApplying());
    }
    EXPECT_FALSE(load.IsApplying());
    {
        // With no outer scope open, a scope given false leaves the state off.
        const HostProgramLoad::Applying off(load, false);
        EXPECT_FALSE(load.IsApplying());
    }
}

} // namespace
} // namespace Norvak::test::host_program_load_test
