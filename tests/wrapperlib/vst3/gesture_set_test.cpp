// The gestures held open at the host against scripts of the editor's gestures and
// the followed sources told in rounds.
#include "vst3/GestureSet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace Norvak::test::gesture_set_test {
namespace {

using WrapperLib::GestureSet;
using Wrap = GestureSet::Wrap;

// Replays scripted calls against a fresh GestureSet for each case, so what is tested is how an
// answer depends on the calls before it. Begin and End count the editor's gestures, Followed marks
// a source for a round, StartRound moves on to the next round, and Tell answers how the source's
// value is to be wrapped. Each Step carries a call together with its expected answer, and the loop
// at the end compares the two.
enum class Op {
    kBegin,
    kEnd,
    kFollowed,
    kRound,
    kTell,
    kTakeOpen,
};

// The helpers below fill this by position, so the order of the fields matters; fields left out
// keep their defaults, which the loop does not read for that op.
struct Step {
    Op op;
    uint32_t id = 0;
    bool flag = false; // kEnd: the answer; kFollowed: by the host's program
    Wrap wrap = Wrap::kNone; // kTell
    std::vector<uint32_t> ids = {}; // kTakeOpen
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

Step Begin(uint32_t id) { return {Op::kBegin, id}; }
// The expected answer comes first but lands in flag, the field where Followed keeps byProgram; the
// op decides which meaning holds.
Step EndIs(bool last, uint32_t id) { return {Op::kEnd, id, last}; }
Step Followed(uint32_t id, bool byProgram = false) { return {Op::kFollowed, id, byProgram}; }
Step Round() { return {Op::kRound}; }
Step TellIs(Wrap wrap, uint32_t id) { return {Op::kTell, id, false, wrap}; }
Step OpenSources(std::vector<uint32_t> ids) { return {Op::kTakeOpen, 0, false, Wrap::kNone, std::move(ids)}; }

TEST(GestureSet, WrapsEachToldSourceAsItsScriptSays)
{
    // End answers true just when it closes the last open gesture: two Begin(1) give false, then
    // true, and a third End(1) gives false again. That true does not close the sources: 5 is still
    // told kInside a round later, and turns kShort only once TakeOpenSources has handed over {5}.
    // In the last script 5 is marked before the first Round and told kNone, while 6, marked after
    // it, is kShort until the next Round.
    const std::vector<Case> cases = {
        {"without the editor's gesture each value is a short gesture",
            {Followed(5), Round(), TellIs(Wrap::kShort, 5), Round(), TellIs(Wrap::kShort, 5), OpenSources({})}},
        {"during the editor's gesture the source's gesture opens and lasts",
            {Begin(1), Followed(5), Round(), TellIs(Wrap::kOpen, 5), TellIs(Wrap::kOpen, 6), Round(),
                TellIs(Wrap::kInside, 5), EndIs(true, 1), OpenSources({5, 6}), Round(), TellIs(Wrap::kShort, 5)}},
        {"the editor's last gesture ending tells an open source inside its gesture",
            {Begin(1), Round(), TellIs(Wrap::kOpen, 5), EndIs(true, 1), Round(), TellIs(Wrap::kInside, 5),
                OpenSources({5}), Round(), TellIs(Wrap::kShort, 5)}},
        {"the source's gesture ends with the editor's last",
            {Begin(1), Begin(2), Round(), TellIs(Wrap::kOpen, 5), EndIs(false, 1), Round(), TellIs(Wrap::kInside, 5),
                EndIs(true, 2)}},
        {"one entry per gesture of the same parameter",
            {Begin(1), Begin(1), EndIs(false, 1), Round(), TellIs(Wrap::kOpen, 5), EndIs(true, 1), EndIs(false, 1)}},
        {"ending a gesture not open leaves the others open",
            {Begin(1), EndIs(false, 3), Round(), TellIs(Wrap::kOpen, 5), EndIs(true, 1)}},
        {"a source a program moved is told with no gesture, once",
            {Begin(1), Followed(5, true), Round(), TellIs(Wrap::kNone, 5), OpenSources({}), Round(),
                TellIs(Wrap::kOpen, 5)}},
        {"a change of the user's after the program's wraps it again",
            {Followed(5, true), Followed(5), Round(), TellIs(Wrap::kShort, 5)}},
        {"the program's marks count from the round after them",
            {Followed(5, true), Round(), Followed(6, true), TellIs(Wrap::kShort, 6), TellIs(Wrap::kNone, 5), Round(),
                TellIs(Wrap::kNone, 6)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GestureSet gestures;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            switch (s.op) {
            case Op::kBegin: gestures.Begin(s.id); break;
            // A mismatch does not stop the script, so one early wrong answer can bring further
            // failures at later steps.
            case Op::kEnd: EXPECT_EQ(gestures.End(s.id), s.flag) << "step " << i; break;
            case Op::kFollowed: gestures.Followed(s.id, s.flag); break;
            case Op::kRound: gestures.StartRound(); break;
            case Op::kTell: EXPECT_EQ(gestures.Tell(s.id), s.wrap) << "step " << i; break;
            // Compares whole vectors, so the order counts too: 5 was told before 6 and must come
            // out first.
            case Op::kTakeOpen: EXPECT_EQ(gestures.TakeOpenSources(), s.ids) << "step " << i; break;
            }
        }
    }
}

} // namespace
} // namespace Norvak::test::gesture_set_test
