/*
 * Checks a set of 116 elementary flags, numbered 0 to 115, that can also be addressed through
 * higher numbers standing for groups of them. The tests switch a group on or off and read the
 * elementary flags back one by one, so membership is compared as a plain set of numbers. Queries,
 * set operations and the refusal of unknown numbers are checked in the same way.
 */
#include <gtest/gtest.h>

#include <set>

#include "bas/error.h"
#include "eng/params/param_group.h"

using kelm::ParamGroup;

namespace {

std::set<int> setFlags(const ParamGroup& g)
{
    std::set<int> s;
    for (int i = 0; i < ParamGroup::kElementaryCount; ++i)
        if (g.flag(i)) s.insert(i);
    return s;
}

// Both ends are included, so span(0, 107) has 108 members.
std::set<int> span(int a, int b)
{
    std::set<int> s;
    for (int i = a; i <= b; ++i) s.insert(i);
    return s;
}

} // namespace

TEST(ParamGroup, CompositeMembership)
{
    struct Case {
        int group;
        std::set<int> flags;
    } cases[] = {
        {5, {5}},
        {117, {61, 62}},
        {121, {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 28, 29, 30, 64}},
        {123, {54, 56, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93}},
        {125, {11, 31, 55, 63, 80, 81, 82, 83, 95}},
        {131, {32, 57, 59, 60, 61, 62, 65, 66, 68, 69}},
        {133, {42, 43, 44, 45, 46, 47, 48, 49, 50, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83}},
        {138, span(0, 107)},
        {139, {28, 55, 61, 74, 75, 76, 108}},
        {143, {109, 110}},
        {144, span(0, 115)},
        {145, {}},
    };
    for (const auto& c : cases) {
        ParamGroup g;
        ASSERT_TRUE(g.set(c.group, true));
        EXPECT_EQ(setFlags(g), c.flags) << c.group;
        EXPECT_TRUE(g.allSet(c.group)) << c.group;
        // The empty group 145 is the edge case: all of its flags count as set, yet none is.
        EXPECT_EQ(g.anySet(c.group), !c.flags.empty()) << c.group;
        // count visits what set touched, nothing more
        ParamGroup full;
        // The reverse direction: start from all 116 flags and clear the group. For 117, which
        // covers two flags, 114 must remain.
        full.set(144, true);
        full.set(c.group, false);
        EXPECT_EQ(full.count(c.group).set, 0) << c.group;
        EXPECT_EQ(int(setFlags(full).size()), 116 - int(c.flags.size())) << c.group;
    }
}

TEST(ParamGroup, ModelRebuildSelection)
{
    ParamGroup g;
    g.set(ParamGroup::kModel, true);
    // Has to follow the line above, since in the other order the model group would switch the
    // shared flags back on.
    g.set(ParamGroup::kNoRebuild, false);
    std::set<int> want = span(0, 107);
    for (int i : {28, 55, 61, 74, 75, 76}) want.erase(i);
    EXPECT_EQ(setFlags(g), want);
    EXPECT_FALSE(g.flag(108));
}

TEST(ParamGroup, AllSetOfEverythingButExceptions)
{
    ParamGroup g;
    g.set(144, true);
    EXPECT_FALSE(g.anySet(145));
    EXPECT_TRUE(g.allSet(145));
    // The three groups leave out different flags. 113 matters to 144 alone, 108 also to 141 but
    // not to 142, and 0 to all three, so each clearing turns one more answer false.
    g.setFlag(113, false);
    EXPECT_TRUE(g.allSet(141));
    EXPECT_TRUE(g.allSet(142));
    EXPECT_FALSE(g.allSet(144));
    g.setFlag(108, false);
    EXPECT_FALSE(g.allSet(141));
    EXPECT_TRUE(g.allSet(142));
    g.setFlag(0, false);
    EXPECT_FALSE(g.allSet(142));
}

TEST(ParamGroup, IntersectUniteEquals)
{
    ParamGroup a, b;
    a.set(128, true); // 71, 74, 77
    b.set(139, true); // 28, 55, 61, 74, 75, 76, 108
    ParamGroup i = a;
    i.intersect(b);
    EXPECT_EQ(setFlags(i), (std::set<int>{74}));
    ParamGroup u = a;
    u.unite(b);
    EXPECT_EQ(setFlags(u), (std::set<int>{28, 55, 61, 71, 74, 75, 76, 77, 108}));
    EXPECT_FALSE(u == a);
    a.unite(b);
    EXPECT_TRUE(u.equals(a));
}

TEST(ParamGroup, BadNumberIsRefused)
{
    // Static, because the lambda captures nothing and could not reach an ordinary local variable.
    static int reports = 0;
    kelm::ReportFn old = kelm::setReportHook([](int, const char*, const char*) { ++reports; });
    bool oldAbort = kelm::abortOnError();
    kelm::setAbortOnError(false);
    ParamGroup g;
    // Uses only EXPECT in the loop: an ASSERT would return early and skip the two lines at the end
    // that restore the settings for later tests.
    for (int bad : {116, 146, -1, 1000}) {
        reports = 0;
        EXPECT_FALSE(g.set(bad, true)) << bad;
        EXPECT_EQ(g.count(bad).set + g.count(bad).unset, 0) << bad;
        EXPECT_FALSE(g.allSet(bad)) << bad;
        EXPECT_GE(reports, 1) << bad;
    }
    EXPECT_TRUE(setFlags(g).empty());
    kelm::setAbortOnError(oldAbort);
    kelm::setReportHook(old);
}
