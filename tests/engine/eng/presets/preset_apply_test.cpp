/*
 * Checks which parameter groups a preset covers and what applyTo writes into a target. The part
 * type, the kind and, for effects, the slot choose the groups; applyTo then copies those and
 * leaves the rest of the target alone. A recognisable volume, tuning and effect in each test
 * preset show what was copied.
 */
#include "eng/presets/presets.h"

#include <gtest/gtest.h>

#include "bas/error.h"

namespace kelm {
namespace {

Preset presetOf(int32_t kind, uint32_t partType)
{
    Preset p;
    // Comes first, so that the values set below are the ones the preset ends up with.
    p.reset(kind, partType);
    p.params.volume = -3.0f;
    p.params.tuning.layout.referenceFrequency = 442.0f;
    p.params.effectSlots[0].type = 7;
    p.params.effectSlots[0].on = 1;
    return p;
}

ParamGroup groupsOf(std::initializer_list<int> ids)
{
    // An empty id list gives an empty group, which is what the unknown part type 42 must yield.
    ParamGroup g;
    for (int id : ids)
        g.set(id, true);
    return g;
}

TEST(PresetApply, PartGroupsFollowThePartType)
{
    struct Case {
        int32_t kind;
        uint32_t partType;
        uint32_t slot;
        std::initializer_list<int> groups;
    };
    const Case cases[] = {
        {2, kPartWhole, 0, {ParamGroup::kEverything}},
        {2, 1, 0, {34}},
        {2, 2, 0, {134}},
        {0, 2, 0, {35}}, // an engine sub-preset of group 134 alone stands for group 35
        {2, 3, 0, {123}},
        {2, 4, 0, {126}},
        {2, 5, 0, {120}},
        {2, 6, 0, {128, 129, 130, 126}},
        {2, kPartEffectSlot, 2, {ParamGroup::kEffectSlot0 + 2}},
        {2, 42, 0, {}},
    };
    for (const Case& c : cases) {
        const Preset p = presetOf(c.kind, c.partType);
        EXPECT_TRUE(p.partGroups(c.slot) == groupsOf(c.groups)) << "kind " << c.kind << " part " << c.partType;
    }
}

TEST(PresetApply, WholeAndEffectPresets)
{
    const Preset whole = presetOf(2, kPartWhole);
    AllUserParams target;
    ASSERT_TRUE(whole.applyTo(target, 0));
    EXPECT_EQ(target.volume, -3.0f);
    EXPECT_EQ(target.tuning.layout.referenceFrequency, 442.0f);

    const Preset effect = presetOf(2, kPartEffectSlot);
    AllUserParams other;
    const AllUserParams before = other;
    // The preset holds its effect in its own slot 0; the argument 2 names the target's slot, so
    // type 7 arrives in slot 2 and slot 0 keeps its old type.
    ASSERT_TRUE(effect.applyTo(other, 2));
    EXPECT_EQ(other.effectSlots[2].type, 7);
    EXPECT_EQ(other.effectSlots[2].on, 1);
    EXPECT_EQ(other.effectSlots[0].type, before.effectSlots[0].type);
    EXPECT_EQ(other.volume, before.volume) << "an effect preset changes nothing but its slot";
}

TEST(PresetApply, TuningPresetWithoutDiapasonKeepsTheTargets)
{
    Preset tuning = presetOf(2, 5);
    // Zero marks a tuning without a reference frequency, so the target's 438 must survive.
    tuning.params.tuning.layout.referenceFrequency = 0.0f;
    AllUserParams target;
    target.tuning.layout.referenceFrequency = 438.0f;
    ASSERT_TRUE(tuning.applyTo(target, 0));
    EXPECT_EQ(target.tuning.layout.referenceFrequency, 438.0f);

    // With a diapason of its own, the preset's value is taken.
    tuning.params.tuning.layout.referenceFrequency = 442.0f;
    ASSERT_TRUE(tuning.applyTo(target, 0));
    EXPECT_EQ(target.tuning.layout.referenceFrequency, 442.0f);
}

TEST(PresetApply, SlotOutsideItsPartIsRefusedAndTargetKept)
{
    ScopedReportCapture capture;
    AllUserParams target;
    target.volume = -1.0f;
    // A part other than an effect has only slot 0, and effects have slots 0 to 2. Each refusal
    // makes one report and leaves the volume at -1, not the preset's -3.
    EXPECT_FALSE(presetOf(2, 1).applyTo(target, 1));
    EXPECT_FALSE(presetOf(2, kPartEffectSlot).applyTo(target, 3));
    EXPECT_EQ(target.volume, -1.0f);
    EXPECT_EQ(capture.count(), 2u);
}

} // namespace
} // namespace kelm
