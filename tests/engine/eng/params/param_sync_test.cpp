/*
 * Tests how parameter records are compared, merged and copied group by group. A ParamGroup serves
 * both as the mask of what to look at and as the result of what differed: the diff functions flag
 * the changed groups, the copy functions carry selected groups across, and the merge functions
 * compare two sides with a common base and pass the changes between them. The plain numbers in the
 * expectations are elementary group numbers. Bare records come first, then EngineSettings, whose
 * parts are reached under a ReadLock or WriteLock, and then user parameter lists, which need the
 * parameter registry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "eng/params/all_user_params.h"
#include "eng/params/param_group.h"
#include "eng/params/param_ref.h"

using kelm::AllUserParams;
using kelm::ParamGroup;

namespace {

// For cases where the selection should not limit anything. set() accepts numbers that stand for
// many elementary groups, as kEverything does, whereas flag() and setFlag() are used here with
// elementary ones.
ParamGroup all()
{
    ParamGroup g;
    g.set(ParamGroup::kEverything, true);
    return g;
}

// Turns the elementary flags into a set, so that an expectation fails on an extra flag as well as
// on an absent one.
std::set<int> flags(const ParamGroup& g)
{
    std::set<int> s;
    for (int i = 0; i < ParamGroup::kElementaryCount; ++i)
        if (g.flag(i)) s.insert(i);
    return s;
}

} // namespace

// A change on one side goes to the other. When both sides changed differently, A's value wins and
// both are reported as having taken changes; when both made the same change, just A's flag and A's
// report are set.
TEST(ParamSync, VolumeMergeScenarios)
{
    // change of A, change of B (NaN: unchanged), expected volumes, flags, bytes
    struct Case {
        const char* name;
        float a, b;
        float wantA, wantB;
        // outA and outB are the volume flag in the two result groups; byte0 and byte1 are
        // aTookChanges and bTookChanges of the returned result.
        bool outA, outB, byte0, byte1;
    } cases[] = {
        {"only A", -3, -10, -3, -3, true, true, false, true},
        {"only B", -10, -5, -5, -5, true, true, true, false},
        {"both, different", -3, -5, -3, -3, true, true, true, true},
        {"both, same", -4, -4, -4, -4, true, false, true, false},
        {"neither", -10, -10, -10, -10, false, false, false, false},
        {"NaN on A", NAN, -10, NAN, -10, false, false, false, false},
    };
    for (const auto& c : cases) {
        AllUserParams a, b, base;
        // The base stays at -10, so a case value of -10 means that this side changed nothing.
        a.volume = b.volume = base.volume = -10;
        a.volume = c.a;
        b.volume = c.b;
        ParamGroup outA, outB;
        kelm::MergeResult r = ParamGroup::mergeUserParams(all(), a, b, base, outA, outB);
        // NaN is not equal to itself, so EXPECT_EQ could not confirm that A kept it. NaN counts as
        // no change: it is neither passed to B nor replaced by B's -10.
        if (std::isnan(c.wantA))
            EXPECT_TRUE(std::isnan(a.volume)) << c.name;
        else
            EXPECT_EQ(a.volume, c.wantA) << c.name;
        EXPECT_EQ(b.volume, c.wantB) << c.name;
        EXPECT_EQ(outA.flag(55), c.outA) << c.name;
        EXPECT_EQ(outB.flag(55), c.outB) << c.name;
        EXPECT_EQ(r.aTookChanges, c.byte0) << c.name;
        EXPECT_EQ(r.bTookChanges, c.byte1) << c.name;
        // Adding up the sizes proves that no group besides 55 was flagged, since a stray flag
        // would make the sum too large.
        EXPECT_EQ(flags(outA).size() + flags(outB).size(), size_t(c.outA) + size_t(c.outB)) << c.name;
    }
}

// A slot whose effect type changed on one side is handed over as a whole. A turns type 1 into 3,
// so B's edits to params[3] and to the switch, made for the old effect, give way to A's slot.
TEST(ParamSync, ChangedEffectTypeCarriesTheWholeSlot)
{
    AllUserParams a, b, base;
    // With the same type 1 in all three records, A's 3 is the only change of type.
    for (auto* p : {&a, &b, &base}) p->effectSlots[1].type = 1;
    a.effectSlots[1].type = 3;
    a.effectSlots[1].params[0] = 0.5f;
    b.effectSlots[1].params[3] = 9.0f;
    b.effectSlots[1].on = 1;
    ParamGroup outA, outB;
    kelm::MergeResult r = ParamGroup::mergeUserParams(all(), a, b, base, outA, outB);
    EXPECT_EQ(b.effectSlots[1].type, 3);
    EXPECT_EQ(b.effectSlots[1].params[0], 0.5f);
    EXPECT_EQ(b.effectSlots[1].params[3], 0.0f); // B's change is lost
    EXPECT_EQ(b.effectSlots[1].on, 0);
    EXPECT_EQ(a.effectSlots[1].params[3], 0.0f);
    // The slot spans several groups, and its parameters are split between two of them: for slot 2
    // the diff test below finds params[0] in 76 and params[15] in 79.
    EXPECT_EQ(flags(outA), (std::set<int>{72, 75, 78}));
    EXPECT_EQ(flags(outB), (std::set<int>{72, 75, 78}));
    // Nothing of B's went to A, so only B is reported as changed, although the flags are set on
    // both sides.
    EXPECT_FALSE(r.aTookChanges);
    EXPECT_TRUE(r.bTookChanges);
}

// Each case alters a fresh record in one way, compares it with an untouched one, and then copies
// the flagged groups back to see whether the difference goes away.
TEST(ParamSync, DiffFlagsOnlyWhatItCompares)
{
    struct Case {
        const char* name;
        std::function<void(AllUserParams&)> change;
        // Empty for changes that the comparison passes over: the short reverb name, the display
        // name of the instrument, and a NaN.
        std::set<int> groups;
    } cases[] = {
        {"reverb short name only", [](AllUserParams& p) { p.reverb.reverbKey.name = "x"; }, {}},
        {"reverb long name", [](AllUserParams& p) { p.reverb.reverbKey.longName = "x"; }, {43}},
        {"instrument display name", [](AllUserParams& p) { p.instrumentKey.displayName = "x"; }, {}},
        {"instrument name", [](AllUserParams& p) { p.instrumentKey.name = "x"; }, {0}},
        {"strike point", [](AllUserParams& p) { p.hammer.strikePoint = 0.2f; }, {28}},
        {"strike point curve", [](AllUserParams& p) { p.hammer.strikePointFine.setConstant(2); }, {30}},
        {"diapason", [](AllUserParams& p) { p.tuning.layout.referenceFrequency = 442; }, {1}},
        {"layout name", [](AllUserParams& p) { p.tuning.layout.name = "x"; }, {3}},
        {"tuning steps", [](AllUserParams& p) { p.tuning.steps.push_back(1); }, {2}},
        {"hammer deviation", [](AllUserParams& p) { p.hammer.hammerDeviation.high = 2; }, {29}},
        {"NaN deviation", [](AllUserParams& p) { p.hammer.hammerDeviation.high = NAN; }, {}},
        {"mic 4 on", [](AllUserParams& p) { p.microphones[4].on = 1; }, {85}},
        {"mic 2 model", [](AllUserParams& p) { p.microphones[2].model = 3; }, {86}},
        {"mic 0 y", [](AllUserParams& p) { p.microphones[0].position[1] = 3; }, {87}},
        {"mic 1 polarity", [](AllUserParams& p) { p.microphones[1].reversePolarity[0] = 1; }, {88}},
        {"mic 3 delays", [](AllUserParams& p) { p.microphones[3].delays.clear(); }, {89}},
        {"slot 2 param 0", [](AllUserParams& p) { p.effectSlots[2].params[0] = 1; }, {76}},
        {"slot 2 param 15", [](AllUserParams& p) { p.effectSlots[2].params[15] = 1; }, {79}},
        {"bounce", [](AllUserParams& p) { p.bounceHumanization = 1; }, {70}},
        {"extra keys", [](AllUserParams& p) { p.extraInstrumentKeys.push_back({"f", "n"}); }, {94}},
        {"volume and mute", [](AllUserParams& p) { p.volume = 1; p.muteFine.setConstant(1); }, {55, 62}},
    };
    for (const auto& c : cases) {
        AllUserParams l, r;
        c.change(r);
        ParamGroup out;
        // The diff returns true when nothing selected differs, so true goes together with an empty
        // set of groups.
        EXPECT_EQ(ParamGroup::diffUserParams(all(), l, r, out), c.groups.empty()) << c.name;
        EXPECT_EQ(flags(out), c.groups) << c.name;
        // nothing is reported for groups outside the mask
        ParamGroup none, out2;
        EXPECT_TRUE(ParamGroup::diffUserParams(none, l, r, out2)) << c.name;
        // copying the flagged groups makes the records equal
        ParamGroup sel;
        for (int g : c.groups) sel.setFlag(g, true);
        // The direction is from r, the changed record, to l. For an empty selection nothing is
        // copied, and the records already compare as equal.
        ParamGroup::copySelected(sel, r, l);
        ParamGroup out3;
        // A field that the diff compares but the copy leaves out of its group would still differ
        // here.
        EXPECT_TRUE(ParamGroup::diffUserParams(all(), l, r, out3)) << c.name;
    }
}

// Copying moves more than the diff compares: the short reverb name travels with group 43, although
// a change of it alone is not flagged. The fine volume curve goes with the volume in group 55.
TEST(ParamSync, CopyTakesTheWholeGroup)
{
    AllUserParams from, to;
    from.reverb.reverbKey = {"short", "long"};
    from.volume = 2;
    from.volumeFine.setConstant(3);
    from.stereoWidth = 4;
    ParamGroup sel;
    sel.setFlag(43, true);
    sel.setFlag(55, true);
    ParamGroup::copySelected(sel, from, to);
    EXPECT_EQ(to.reverb.reverbKey.name, "short");
    EXPECT_EQ(to.reverb.reverbKey.longName, "long");
    EXPECT_EQ(to.volume, 2);
    EXPECT_EQ(to.volumeFine, from.volumeFine);
    // The stereo width lies in neither selected group, so the target keeps its own.
    EXPECT_NE(to.stereoWidth, 4);
    ParamGroup::copySelected(all(), to, to); // onto itself: unchanged
    EXPECT_EQ(to.volume, 2);
}

TEST(ParamSync, OtherParts)
{
    kelm::PresetHeader p, q;
    q.name = "renamed";
    q.bank = "renamed too";
    ParamGroup out;
    // Name and bank are not compared, so renaming a program does not by itself make the two
    // headers differ.
    EXPECT_TRUE(ParamGroup::diffProgramInfo(all(), p, q, out));
    q.date = "x";
    q.items.push_back({1, 2, "a", "b"});
    EXPECT_FALSE(ParamGroup::diffProgramInfo(all(), p, q, out));
    EXPECT_EQ(flags(out), (std::set<int>{109, 110}));
    ParamGroup only109;
    // The items belong to group 110 and therefore stay behind, while the name comes along with 109
    // even though it was never flagged.
    only109.setFlag(109, true);
    ParamGroup::copyProgramInfo(only109, q, p);
    EXPECT_EQ(p.name, "renamed"); // carried once the group is copied
    EXPECT_TRUE(p.items.empty());

    kelm::ProgramState s, t;
    t.transport.tempo = 90;
    ParamGroup ps;
    // A tempo change is not seen by this diff. The tempo can still be carried over by selecting
    // kProgramStateSecondary, as the copyHolder test below does.
    EXPECT_TRUE(ParamGroup::diffProgramState(all(), s, t, ps));
    t.programNumber = 4;
    EXPECT_FALSE(ParamGroup::diffProgramState(all(), s, t, ps));
    EXPECT_EQ(flags(ps), (std::set<int>{114}));

    kelm::RenderSettings r1, r2;
    r2.soloMic = 2;
    // Even a reserved field takes part in the comparison; the two changes give the two flags
    // expected below.
    r2.reserved2 = 1;
    ParamGroup rs;
    EXPECT_FALSE(ParamGroup::diffRenderSettings(all(), r1, r2, rs));
    EXPECT_EQ(flags(rs), (std::set<int>{96, 104}));

    kelm::LiveControls l1, l2, l0;
    l2.sustainPedal = 1;
    l2.leading = 5; // in no group
    ParamGroup oa, ob;
    // l0 is the common base and l1 equals it, so the pedal of l2 is the only change with a group.
    // It goes to l1, while the 5 in leading stays where it is.
    kelm::MergeResult m = ParamGroup::mergeLiveControls(all(), l1, l2, l0, oa, ob);
    EXPECT_EQ(l1.sustainPedal, 1);
    EXPECT_EQ(l1.leading, 0);
    EXPECT_TRUE(m.aTookChanges);
}

TEST(ParamSync, CopyHolderCopiesSelectedPartsAndCountsOneChange)
{
    kelm::EngineSettings from, to;
    {
        // 15 is 1 + 2 + 4 + 8, one bit for each of the four parts. The lock ends with the block,
        // before the copy begins.
        kelm::WriteLock lock(from, 15);
        from.userParams().volume = 1;
        from.userParams().stereoWidth = 2;
        from.liveControls().bow = 0.5f;
        from.renderSettings().blockSize = 77;
        from.programState().transport.tempo = 99;
    }
    ParamGroup sel;
    // Selects one group of the user parameters, the whole live controls and part of the program
    // state. The stereo width and the render settings are filled in above to show that they stay
    // behind.
    sel.set(55, true);
    sel.set(ParamGroup::kLiveControls, true);
    sel.set(ParamGroup::kProgramStateSecondary, true);
    int32_t before = to.changeCount();
    ParamGroup::copyHolder(sel, from, to);
    // Several parts are copied, but the counter rises by one, so whoever watches it sees a single
    // change.
    EXPECT_EQ(to.changeCount(), before + 1);
    kelm::ReadLock lock(to, 15);
    EXPECT_EQ(to.userParams().volume, 1);
    EXPECT_NE(to.userParams().stereoWidth, 2);
    EXPECT_EQ(to.liveControls().bow, 0.5f);
    EXPECT_NE(to.renderSettings().blockSize, 77);
    EXPECT_EQ(to.programState().transport.tempo, 99);
}

namespace {

// Small user parameter lists named through the parameter registry.
class UserParamListSync : public ::testing::Test {
protected:
    // The lists are built inside the test bodies and destroyed with them, so the registry is held
    // for as long as they exist.
    void SetUp() override { ASSERT_TRUE(kelm::ParamRegistry::acquire()); }
    void TearDown() override { kelm::ParamRegistry::release(); }

    // Another label or the additional condition entry gives a list that compares as different from
    // the base.
    static kelm::UserParamList list(const char* volumeLabel, bool withCondition = false)
    {
        kelm::UserParamList l;
        l.add({kelm::pid::Volum}, volumeLabel);
        if (withCondition) l.add({kelm::pid::Cond}, "Instrument Condition");
        return l;
    }
};

} // namespace

TEST_F(UserParamListSync, DiffFlagsOnlyChangedListsUnderTheirGroup)
{
    struct Case {
        const char* name;
        kelm::UserParamList other;
        bool selected;
        bool flagged;
    } cases[] = {
        {"equal", list(""), true, false},
        {"changed entry", list("Output"), true, true},
        {"longer", list("", true), true, true},
        {"changed, not selected", list("Output"), false, false},
    };
    const kelm::UserParamList base = list("");
    for (const auto& c : cases) {
        ParamGroup mask = c.selected ? all() : ParamGroup{};
        // The mask is not left empty: it selects the MIDI mappings, which shows that the list is
        // skipped because its own group is not selected.
        if (!c.selected) mask.set(ParamGroup::kMidiMappings, true);
        ParamGroup out;
        EXPECT_EQ(ParamGroup::diffUserParamList(mask, base, c.other, out), !c.flagged) << c.name;
        EXPECT_EQ(flags(out), c.flagged ? std::set<int>{ParamGroup::kUserParamList} : std::set<int>{}) << c.name;
    }
}

// Lists merge as a whole: their entries are not mixed, and the list of the side that changed
// replaces the other.
TEST_F(UserParamListSync, MergeCarriesTheChangedListToTheOtherSide)
{
    // which side changed its list since the base, what both end up holding
    struct Case {
        const char* name;
        bool aChanged, bChanged;
        bool outA, outB, byte0, byte1;
    } cases[] = {
        {"only A", true, false, true, true, false, true},
        {"only B", false, true, true, true, true, false},
        {"neither", false, false, false, false, false, false},
    };
    const kelm::UserParamList base = list(""), changed = list("Output", true);
    for (const auto& c : cases) {
        kelm::UserParamList a = c.aChanged ? changed : base, b = c.bChanged ? changed : base;
        ParamGroup outA, outB;
        kelm::MergeResult r = ParamGroup::mergeUserParamList(all(), a, b, base, outA, outB);
        const kelm::UserParamList& want = (c.aChanged || c.bChanged) ? changed : base;
        EXPECT_EQ(a, want) << c.name;
        EXPECT_EQ(b, want) << c.name;
        // Both sides get the flag whichever of them changed; the two result fields tell which side
        // received the new list.
        EXPECT_EQ(outA.flag(ParamGroup::kUserParamList), c.outA) << c.name;
        EXPECT_EQ(outB.flag(ParamGroup::kUserParamList), c.outB) << c.name;
        EXPECT_EQ(r.aTookChanges, c.byte0) << c.name;
        EXPECT_EQ(r.bTookChanges, c.byte1) << c.name;
    }

    // both changed, differently: A's list wins
    kelm::UserParamList a = changed, b = list("Pedals"), mine = changed;
    ParamGroup outA, outB;
    kelm::MergeResult r = ParamGroup::mergeUserParamList(all(), a, b, base, outA, outB);
    EXPECT_EQ(a, mine);
    EXPECT_EQ(b, mine);
    // As with volumes that were changed differently on both sides, both are reported although A
    // ends up with the list it already had.
    EXPECT_TRUE(r.aTookChanges);
    EXPECT_TRUE(r.bTookChanges);
}

TEST_F(UserParamListSync, CopyHolderTakesTheWholeListOnlyWhenSelected)
{
    kelm::EngineSettings from, to;
    {
        kelm::WriteLock lock(from, kelm::kPartMappings);
        from.userParamList() = list("Output", true);
    }
    ParamGroup other;
    other.set(ParamGroup::kMidiMappings, true);
    // A selection without kUserParamList must leave the target's list empty, even when it selects
    // another group.
    ParamGroup::copyHolder(other, from, to);
    {
        kelm::ReadLock lock(to, kelm::kPartMappings);
        EXPECT_EQ(to.userParamList().size(), 0u);
    }
    ParamGroup sel;
    sel.set(ParamGroup::kUserParamList, true);
    ParamGroup::copyHolder(sel, from, to);
    // The comparison reads both holders, so both must be locked while it runs.
    kelm::ReadLock a(from, kelm::kPartMappings), b(to, kelm::kPartMappings);
    EXPECT_EQ(to.userParamList(), from.userParamList());
    EXPECT_EQ(to.userParamList().size(), 2u);
}
