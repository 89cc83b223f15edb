/*
 * Checks the stretched tuning of the piano first at the solver and then through the model. The
 * StretchSolver tests pass solveStretchSystem a 128-entry inharmonicity table and read back log2
 * frequencies, where entry i belongs to MIDI note i + 8. The NoteFrequencies tests update a
 * ModelPiano instead, first its inharmonicite and then its frequencies, and read the resulting
 * notes. Results are judged in cents against equal temperament, against a stored reference
 * solution, or against bands of measured piano stretch.
 */
#include "eng/piano/inharmonicity.h"

#include <cmath>

#include <gtest/gtest.h>

#include "bas/error.h"
#include "eng/piano/model_piano.h"
#include "piano_fixture.h"

namespace {

// Deviation of f from the equal-tempered pitch of the note with A4 = 440 Hz. For note 69, 444 Hz
// gives 1200 * log2(444 / 440), about 15.7 cents.
double cents(double f, int note) { return 1200.0 * std::log2(f / (440.0 * std::exp2((note - 69) / 12.0))); }

} // namespace

TEST(StretchSolver, WithoutInharmonicityOctaveMatchingIsEqualTemperament)
{
    const std::vector<double> zero(128, 0.0);
    for (float stretching : {0.0f, 1.0f, 3.0f}) {
        std::vector<double> x;
        // Starts far above the limit, so a solver that returned true without writing the residual
        // would fail the check.
        double residual = 1.0;
        ASSERT_TRUE(kelm::solveStretchSystem(zero, stretching, 2.0f, 440.0f, x, residual));
        EXPECT_LE(residual, 1e-6);
        for (int note = 8; note <= 114; ++note)
            EXPECT_NEAR(cents(std::exp2(x[size_t(note - 8)]), note), 0.0, 1e-4) << note;
    }
}

TEST(StretchSolver, MatchesTheDenseSolveOfScipyWithTheGrandsInharmonicity)
{
    // scipy.linalg.solve of the same system (reference/stretch_reference.py),
    // log2 frequency of MIDI notes 8..114, stretching 1, matched partial 2.
    const double expected[107] = {3.6968558467503754, 3.7802131601067304, 3.863564972139353, 3.9469181648046585,
        4.030272826295588, 4.113616876948272, 4.196959584431672, 4.280300723052294, 4.363643529229102,
        4.446968493150812, 4.530324436475812, 4.613680783025624, 4.697037588160793, 4.780394901517146,
        4.86374671354972, 4.947099906215072, 5.030454567705981, 5.113798618358717, 5.197141325842101,
        5.280482464462555, 5.363825270639448, 5.447150234560651, 5.5305061778861875, 5.613862524435878,
        5.69721932957144, 5.780576642927698, 5.863923016568759, 5.94727093354748, 6.030620477191114,
        6.1139595631144426, 6.197297454409199, 6.28063392093626, 6.363945353466542, 6.447245441960071,
        6.530602968046378, 6.6139609236648695, 6.697319364615579, 6.78067834097887, 6.86402683368203,
        6.947376913871057, 7.030728665796626, 7.1140691752370895, 7.197408508777888, 7.280746436522357,
        7.36409980883426, 7.447457466185056, 7.530801281037724, 7.614146411913568, 7.6974928573192205,
        7.780840613746657, 7.864205434606776, 7.9475734855394915, 8.030945015969357, 8.114311196602426,
        8.19767924641872, 8.28104929648635, 8.364431124104874, 8.447819909170882, 8.531197774906074,
        8.614580154082718, 8.697967345132017, 8.78135967254646, 8.864770688444704, 8.948189042746446,
        9.031615349699939, 9.115046950015424, 9.198486798038564, 9.281935645537132, 9.365397713515117,
        9.44887399417767, 9.532347265077039, 9.61583367201959, 9.699334290377287, 9.782850291128689,
        9.866393048762415, 9.949954764442472, 10.033537072883927, 10.117169479097527, 10.20083105886668,
        10.284524732137905, 10.368239072107041, 10.451992116636355, 10.535769002984374, 10.619588460330089,
        10.703454391533782, 10.787371061338726, 10.87130660616841, 10.955295025296804, 11.03934084386424,
        11.123493827385447, 11.207722305435349, 11.292033249958466, 11.376423905980005, 11.460913554027481,
        11.545492587317426, 11.630185427151467, 11.715002136749542, 11.799953643101034, 11.884979802608703,
        11.970151733187809, 12.055481579554385, 12.140974587207511, 12.226651884698345, 12.312528856501295,
        12.398425001741076, 12.48452767109524, 12.570834478859169};
    std::vector<double> x;
    double residual = 1.0;
    ASSERT_TRUE(kelm::solveStretchSystem(kelm_test::grandInharmonicityTable(), 1.0f, 2.0f, 440.0f, x, residual));
    // The tolerance is in octaves, so 1e-9 is roughly a millionth of a cent. Even a slight change
    // in how the equations are weighted would show.
    for (size_t i = 0; i < 107; ++i) EXPECT_NEAR(x[i], expected[i], 1e-9) << i + 8;
}

TEST(StretchSolver, TwelfthMatchingOfTheGrandLiesInTheRailsbackBandFromA2Up)
{
    // Railsback's average stretch (cents against equal temperament, A4 = 0).
    struct Band {
        // The band of note 69 has no width, so the slack of 1e-3 cents in the checks is all that
        // A4 may deviate.
        int note;
        double low, high;
    } bands[] = {{45, -6, -3}, {57, -2, -1}, {69, 0, 0}, {81, 2, 5}, {93, 8, 15}, {105, 15, 25}, {108, 25, 40}};
    std::vector<double> x;
    double residual = 1.0;
    ASSERT_TRUE(kelm::solveStretchSystem(kelm_test::grandInharmonicityTable(), 0.75f, 3.0f, 440.0f, x, residual));
    for (const Band& b : bands) {
        const double c = cents(std::exp2(x[size_t(b.note - 8)]), b.note);
        EXPECT_GE(c, b.low - 1e-3) << b.note;
        EXPECT_LE(c, b.high + 1e-3) << b.note;
    }
}

TEST(NoteFrequencies, TheBassStretchBringsTheWholeKeyboardIntoTheRailsbackBand)
{
    // Railsback's average stretch (cents against equal temperament, A4 = 0), A0 to C8.
    struct Band {
        int note;
        double low, high;
    } bands[] = {{21, -35, -20}, {33, -15, -8}, {45, -6, -3}, {57, -2, -1}, {69, 0, 0}, {81, 2, 5}, {93, 8, 15},
        {105, 15, 25}, {108, 25, 40}};
    auto inst = kelm_test::makePianoInstrument();
    inst->value24 = 3.0f; // twelfths
    kelm::RParam param = kelm_test::makePianoParam(inst);
    param.user.octaveStretching = 0.75f;
    // Changes the bass stretch in the shared instrument, from which param was made, and builds a
    // fresh model so that nothing computed for an earlier value is reused. A note without a band
    // counts as out of band.
    const auto inBand = [&](float bassStretch, int note) {
        inst->voiceValues.bassStretch = bassStretch;
        kelm::ModelPiano model;
        EXPECT_TRUE(model.inharmonicite.update(param));
        EXPECT_TRUE(model.frequencies.update(param, model));
        for (const Band& b : bands) {
            if (b.note != note) continue;
            // The notes of this model start at key 21, so the index is the key minus 21: A4 is
            // entry 48.
            const double c = cents(model.notes[size_t(note - 21)].fundamental.value(), note);
            return c >= b.low - 1e-2 && c <= b.high + 1e-2;
        }
        return false;
    };
    // The same settings are tried with and without the bass stretch, so the two failures expected
    // below show that it is what brings the lowest notes into their bands.
    for (const Band& b : bands) EXPECT_TRUE(inBand(-14.0f, b.note)) << b.note;
    // Partial matching alone leaves A0 and A1 too high.
    EXPECT_FALSE(inBand(0.0f, 21));
    EXPECT_FALSE(inBand(0.0f, 33));
}

TEST(StretchSolver, RefusesAMatchedPartialOutsideTwoToTwelveAndANonPositiveReference)
{
    // A plain table of zeros is accepted by the solver in the first test, so each refusal here is
    // due to the one argument that is out of range.
    const std::vector<double> zero(128, 0.0);
    std::vector<double> x;
    double residual = 0.0;
    kelm::ScopedReportCapture capture;
    EXPECT_FALSE(kelm::solveStretchSystem(zero, 1.0f, 1.0f, 440.0f, x, residual));
    EXPECT_FALSE(kelm::solveStretchSystem(zero, 1.0f, 13.0f, 440.0f, x, residual));
    EXPECT_FALSE(kelm::solveStretchSystem(zero, 1.0f, 2.0f, 0.0f, x, residual));
    // Three refused calls must give exactly three reports, so one that stayed silent or reported
    // twice would fail.
    EXPECT_EQ(capture.count(), 3u);
}

TEST(NoteFrequencies, KeysOutsideTheSolvedRangeTakeTheNearestSolvedRatio)
{
    auto inst = kelm_test::makePianoInstrument();
    kelm::RParam param = kelm_test::makePianoParam(inst);
    param.firstKey = 0;
    param.lastKey = 127;
    kelm::ModelPiano model;
    ASSERT_TRUE(model.inharmonicite.update(param));
    ASSERT_TRUE(model.frequencies.update(param, model));
    // With the key range widened to 0..127 the index into notes is the key itself, which the fixed
    // indices 8 and 114 below rely on.
    ASSERT_EQ(model.notes.size(), 128u);
    const float low = model.notes[8].stretchRatio, high = model.notes[114].stretchRatio;
    // Without this, a model that left every ratio at 1 would pass the comparisons below.
    EXPECT_NE(low, 1.0f);
    for (const kelm::NoteModel& n : model.notes) {
        EXPECT_GT(n.fundamental.value(), 0.0f) << n.note;
        // Keys 0 to 7 must repeat the ratio of key 8 and keys 115 to 127 that of key 114. The
        // comparison is exact because the ratio is to be carried over, not extrapolated.
        if (n.note < 8) {
            EXPECT_EQ(n.stretchRatio, low);
        }
        if (n.note > 114) {
            EXPECT_EQ(n.stretchRatio, high);
        }
    }
    // The model's coefficients are the instrument's B.
    for (int m : {21, 60, 108})
        EXPECT_NEAR(model.inharmonicite.coefficients[size_t(m)].value() / kelm_test::grandInharmonicity(m), 1.0, 1e-3);
}

TEST(NoteFrequencies, OctaveStretchingWithoutTheCurveWidensEachOctaveByAnEighthOfASemitone)
{
    auto inst = kelm_test::makePianoInstrument();
    kelm::RParam param = kelm_test::makePianoParam(inst);
    param.user.tuning.stretchFlag = 0;
    param.user.octaveStretching = 2.0f;
    kelm::ModelPiano model;
    ASSERT_TRUE(model.inharmonicite.update(param));
    ASSERT_TRUE(model.frequencies.update(param, model));
    // The key map supplies the indices here, so the test does not depend on which key the model
    // starts at.
    const uint16_t a5 = model.keyMap.noteOf(0, 81), a4 = model.keyMap.noteOf(0, 69);
    // An eighth of a semitone is 12.5 cents, or 1/96 of an octave, so one octave above A4 the
    // ratio is 2^(1/96), about 1.00725. A4 itself must stay at 440 Hz.
    EXPECT_NEAR(model.notes[a5].stretchRatio, std::exp2(1.0 / 96.0), 1e-6);
    EXPECT_NEAR(model.notes[a4].fundamental.value(), 440.0f, 1e-3);
}
