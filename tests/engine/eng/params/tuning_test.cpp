/*
 * Checks tuning computation from scale steps to the frequency and position of each key. The
 * keyboard tests go through one helper, which fills in a missing key mapping and computes all 128
 * keys; the others call the slot table, the position spreader, the temperament tables and the
 * preset list directly. Expected numbers are worked out independently, as closed formulas or cents
 * tables, so an error in the engine cannot hide in the expectation.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "bas/error.h"

#include "eng/params/microtuning_layout.h"
#include "eng/params/tuning_presets.h"

using namespace kelm;

namespace {

// Takes the tuning by value because it may add an identity mapping, which must not reach the
// caller's copy. A mapping the test has set, such as one with silent slots, is left alone.
TunedKeyboard tune(MicrotonalTuning t, float concert = 440.0f, bool onlyListed = false,
    std::vector<unsigned> listed = {})
{
    if (t.layout.mapping.empty()) t.layout.setIdentityMapping(int(t.steps.size()));
    TunedKeyboard kb;
    computeTunedKeyboard(kb, t, 0, 127, listed, onlyListed, concert);
    return kb;
}

} // namespace

TEST(MicrotuningLayout, DefaultTuningIsTwelveToneEqualAt440)
{
    const TunedKeyboard kb = tune(MicrotonalTuning());
    // The scale root is key 60 and the 440 Hz reference is key 69, nine steps of 100 cents higher,
    // hence 900.
    EXPECT_FLOAT_EQ(kb.referenceCents, 900.0f);
    ASSERT_EQ(kb.notes.size(), 128u);
    for (int k = 0; k < 128; ++k) {
        const TunedNote& n = kb.notes[size_t(k)];
        const double expected = 440.0 * std::pow(2.0, (k - 69) / 12.0);
        // The tolerance is relative, one millionth of the frequency, so low and high keys are held
        // to the same pitch accuracy.
        EXPECT_NEAR(n.frequency, expected, expected * 1e-6) << k;
        EXPECT_FLOAT_EQ(n.position, float(k));
        ASSERT_EQ(n.keys.size(), 1u);
        EXPECT_EQ(n.keys[0], std::make_pair(uint32_t(k), kBaseChannelKey));
        EXPECT_EQ(kb.noteMap.noteOf(0, unsigned(k)), k);
    }
    EXPECT_NEAR(kb.notes[60].frequency, 261.6256, 1e-3);

    // Placing keys by pitch gives the same positions for the default scale.
    MicrotonalTuning byPitch;
    byPitch.keyAssignment = 1;
    const TunedKeyboard kb2 = tune(byPitch);
    ASSERT_EQ(kb2.notes.size(), 128u);
    for (int k = 0; k < 128; ++k) EXPECT_NEAR(kb2.notes[size_t(k)].position, float(k), 1e-4) << k;
}

TEST(MicrotuningLayout, SilentSlotsMirroringAndOnlyListedNotes)
{
    MicrotonalTuning t;
    t.layout.mapping = {0, 1, -1, 3, 4, 5, 6, 7, 8, 9, 10, 11}; // slot 2 silent
    const KeySlotTable table = KeySlotTable::build(t);
    EXPECT_FLOAT_EQ(table.entries[2].cents, 200.0f); // on the line between slots 1 (100) and 3 (300)
    // A silent slot still gets interpolated cents, (100 + 300) / 2 = 200, so degree -1 is what
    // marks it as silent, not its pitch.
    EXPECT_EQ(table.entries[2].degree, -1);
    const TunedKeyboard kb = tune(t);
    EXPECT_EQ(kb.notes.size(), 128u - 11u); // keys 2, 14, ..., 122 are silent
    EXPECT_EQ(kb.noteMap.noteOf(0, 62), ChannelKeyMap::kNoNote);
    EXPECT_NE(kb.noteMap.noteOf(0, 61), ChannelKeyMap::kNoNote);

    MicrotonalTuning m;
    m.layout.mirrored = true;
    m.layout.setIdentityMapping(12);
    const KeySlotTable mt = KeySlotTable::build(m);
    EXPECT_FLOAT_EQ(mt.centsOfKey(61), -100.0f); // one step below the root
    EXPECT_FLOAT_EQ(mt.centsOfKey(59), 100.0f);

    const TunedKeyboard only = tune(MicrotonalTuning(), 440.0f, true, {21, 60, 108});
    ASSERT_EQ(only.notes.size(), 3u);
    EXPECT_EQ(only.notes[1].nearestNote, 60);
    EXPECT_TRUE(only.notes[1].listed);
}

TEST(MicrotuningLayout, MultiChannelShiftsOneRepeatPerChannel)
{
    MicrotonalTuning t;
    t.layout.multiChannel = 1;
    t.layout.baseChannel = 0;
    const TunedKeyboard kb = tune(t);
    ASSERT_EQ(kb.noteMap.offsets.size(), 16u);
    // Keys start at 12 because the matching key on channel 0 is m - 12, which would wrap around as
    // an unsigned number for anything lower.
    for (unsigned m : {12u, 40u, 100u}) EXPECT_EQ(kb.noteMap.noteOf(1, m), kb.noteMap.noteOf(0, m - 12)) << m;
    // Channel 15 counts as one repeat in the other direction, like channel -1: key 40 there sounds
    // as 40 + 12 = 52 on channel 0.
    EXPECT_EQ(kb.noteMap.noteOf(15, 40), kb.noteMap.noteOf(0, 52));
}

TEST(MicrotuningLayout, IndianShrutiPositionsAreSpreadAndIncreasing)
{
    std::vector<MicrotonalTuning> list;
    std::vector<std::string> names;
    TuningPresets::buildList(list, names);
    MicrotonalTuning shruti = list[18];
    ASSERT_EQ(names[18], "Indian shruti");
    // Presets carry a reference frequency of 0, so the test sets one before computing the
    // keyboard.
    shruti.layout.referenceFrequency = 440.0f;
    shruti.keyAssignment = 1;
    const TunedKeyboard kb = tune(shruti);
    ASSERT_GT(kb.notes.size(), 100u);
    // The comparison is strict, so two notes sharing one position would fail as well as two in the
    // wrong order.
    for (size_t j = 1; j < kb.notes.size(); ++j) EXPECT_LT(kb.notes[j - 1].position, kb.notes[j].position) << j;
}

TEST(SpreadPositions, Cases)
{
    // In the first case the middle note moves from 60.4 to 60.5, halfway between its neighbours.
    // Two notes 0.2 apart stay as they are, but with three notes at that spacing the lowest moves
    // down from 59.8 to 59.6.
    struct Case {
        std::vector<float> in, out;
    } cases[] = {
        {{60.0f, 60.4f, 61.0f}, {60.0f, 60.5f, 61.0f}},
        {{60.0f, 60.2f}, {60.0f, 60.2f}},
        {{59.8f, 60.0f, 60.2f}, {59.6f, 60.0f, 60.2f}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<float> out;
        spreadPositions(c.in, out);
        ASSERT_EQ(out.size(), c.out.size());
        for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.out[i], 1e-5) << i;
    }
    ScopedReportCapture capture;
    std::vector<float> out;
    spreadPositions({61.0f, 60.0f}, out); // decreasing input is refused
    EXPECT_EQ(capture.count(), 1u);
    // Refused input still fills the output, with an unchanged copy of the positions, so a caller
    // gets one value per note either way.
    EXPECT_EQ(out, (std::vector<float>{61.0f, 60.0f}));
}

TEST(Temperaments, CentsOfTheBuiltInTables)
{
    // Expected values: 1200 * log2 of each key's ratio to C, rounded to three
    // decimals (python3: 1200*math.log2(r) over the ratio lists of each temperament).
    const float expected[7][11] = {
        {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100},
        {90.225f, 203.91f, 294.135f, 407.82f, 498.045f, 611.73f, 701.955f, 792.18f, 905.865f, 996.09f, 1109.775f},
        {70.672f, 203.91f, 294.135f, 386.314f, 498.045f, 590.224f, 701.955f, 772.627f, 884.359f, 996.09f,
            1088.269f},
        {76.049f, 193.157f, 310.265f, 386.314f, 503.422f, 579.471f, 696.578f, 772.627f, 889.735f, 1006.843f,
            1082.892f},
        {90.28f, 194.557f, 294.168f, 389.114f, 498.056f, 588.336f, 697.278f, 792.224f, 891.835f, 996.112f,
            1091.058f},
        {90.225f, 192.175f, 294.135f, 390.187f, 498.045f, 588.27f, 696.059f, 792.18f, 888.232f, 996.09f, 1092.142f},
        {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100},
    };
    for (unsigned k = 0; k < kTemperamentCount; ++k) {
        std::vector<float> steps;
        temperamentCents(k, steps);
        ASSERT_EQ(steps.size(), 12u);
        EXPECT_EQ(steps[11], 1200.0f);
        for (int i = 0; i < 11; ++i) EXPECT_NEAR(steps[size_t(i)], expected[k][i], 2e-3) << temperamentName(k) << " " << i;
    }
}

TEST(Temperaments, MakeAndSetTemperament)
{
    MicrotonalTuning t;
    // Starts from a scale that matches no temperament, so the check on the steps passes only if
    // makeTemperament replaces them.
    t.steps = {1, 2};
    EXPECT_EQ(makeTemperament(0, t), "Equal");
    EXPECT_EQ(t.steps, MicrotonalTuning::defaultSteps());
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(t.text.rfind("Equal temperament\n", 0), 0u);
    EXPECT_EQ(t.stretchFlag, 1u);
    EXPECT_EQ(makeTemperament(6, t), "Flat");
    EXPECT_EQ(t.steps, MicrotonalTuning::defaultSteps());
    // Equal and Flat have identical steps; the stretch flag is what separates them here.
    EXPECT_EQ(t.stretchFlag, 0u);

    t.layout.referenceFrequency = 415.0f;
    t.setTemperament(-1.0f, 1);
    EXPECT_EQ(t.layout.referenceFrequency, 415.0f);
    // Every ordered comparison with NaN is false, so a plain test for negative values would not
    // catch this input.
    t.setTemperament(std::nanf(""), 2);
    EXPECT_EQ(t.layout.referenceFrequency, 415.0f); // not a number keeps it too
    t.setTemperament(442.0f, 3);
    EXPECT_EQ(t.layout.referenceFrequency, 442.0f);
    ScopedReportCapture capture;
    const MicrotonalTuning before = t;
    EXPECT_FALSE(t.setTemperament(440.0f, 7));
    // Index 7 is one past the last temperament. The whole object is compared, so the valid 440
    // passed with it must not be stored either.
    EXPECT_TRUE(t == before);
    EXPECT_EQ(capture.count(), 1u);
}

TEST(TuningPresets, ListOfTwentyThree)
{
    std::vector<MicrotonalTuning> list;
    std::vector<std::string> names;
    TuningPresets::buildList(list, names);
    ASSERT_EQ(list.size(), 23u);
    ASSERT_EQ(names.size(), 23u);
    const char* first[] = {"Equal", "Pythagore", "Zarlino", "Well temperament", "Werckmeister III",
        "Flat", "Meantone (1/4 comma)", "Meantone (1/3-comma)"};
    // Preset order is not temperament order: Flat is entry 5 here but index 6 for makeTemperament.
    for (size_t i = 0; i < std::size(first); ++i) EXPECT_EQ(names[i], first[i]);
    for (const MicrotonalTuning& t : list) EXPECT_EQ(t.layout.referenceFrequency, 0.0f);
    // The last step is the interval at which the scale repeats, and it need not be an octave: 1902
    // cents is close to a 3:1 ratio.
    struct Scale {
        size_t index;
        size_t steps;
        float last;
    } scales[] = {{18, 22, 1200.0f}, {19, 18, 1404.0f}, {20, 22, 1403.6f}, {21, 35, 1228.465f}, {22, 13, 1902.0f}};
    for (const Scale& s : scales) {
        EXPECT_EQ(list[s.index].steps.size(), s.steps) << names[s.index];
        EXPECT_EQ(list[s.index].steps.back(), s.last) << names[s.index];
        EXPECT_EQ(list[s.index].stretchFlag, 0u);
    }
    EXPECT_EQ(list[18].text, "Indian shruti");
    // Element 0 is the first step above the root, so element 1 is two steps up: 2 * 63.8 = 127.6,
    // in line with 22 * 63.8 = 1403.6 for the last step.
    EXPECT_EQ(list[20].steps[1], 127.6f);
}
