// The per-key values a note reads when it starts: extra mode sets with their
// equalisers, mode curves, sends, output layers, the equaliser slope and the
// per-partial peaks; the shared block's bloom lengths; refusals.
#include "eng/piano/note_model.h"

#include <cmath>

#include <gtest/gtest.h>

#include "bas/error.h"
#include "eng/piano/model_piano.h"
#include "piano_fixture.h"

namespace {

// Nepers per decibel, ln(10) / 20: a level of -20 dB becomes -2.3026, the natural log of 0.1.
constexpr float kNeper = 0.115129255f;

// Each test edits inst or param and then calls model.update(param). The edits to inst count
// because param was built on that same instrument, so inst has to be declared before param:
// members initialise in declaration order. GoogleTest constructs a new fixture per test, so edits
// do not carry over.
struct KeyModel : ::testing::Test {
    std::shared_ptr<kelm::InstrumentData> inst = kelm_test::makePianoInstrument();
    kelm::RParam param = kelm_test::makePianoParam(inst);
    kelm::ModelPiano model;

    // Index 0 is key 21, so key(60) reads notes[39]. There is no range check: a note below 21
    // wraps round in the unsigned subtraction. Call it only after an update has filled the notes.
    const kelm::NoteModel& key(uint32_t note) const { return model.notes[note - 21]; }
};

kelm::InterpolatedData line(float x0, float y0, float x1, float y1)
{
    kelm::InterpolatedData c;
    c.setLine(x0, y0, x1, y1);
    return c;
}

} // namespace

TEST(EqualizerSlope, PositiveSlopesAreHalvedNegativeOnesKeptAndNoEqualizerGivesNone)
{
    auto inst = kelm_test::makePianoInstrument();
    kelm::RParam param = kelm_test::makePianoParam(inst);
    // A straight user equaliser (dB over Hz) has its own slope as the fit.
    const struct {
        float f0;
        int on;
        float slope; // dB per kHz
        float expected;
    } cases[] = {
        {110.0f, 1, 3.0f, 1.5f},
        {440.0f, 1, -3.0f, -3.0f},
        {3000.0f, 1, 2.0f, 1.0f}, // two harmonics only
        {440.0f, 0, 3.0f, 0.0f}, // switch off
        {0.0f, 1, 3.0f, 0.0f}, // no fundamental
    };
    for (const auto& c : cases) {
        // The line runs over 20 kHz, so it rises by 20 times the slope per kHz: 3 dB per kHz goes
        // from -10 to 50 dB. The -10 dB offset must not affect the result.
        param.user.equalizer = line(0.0f, -10.0f, 20000.0f, -10.0f + 20.0f * c.slope);
        param.user.equalizerOn = c.on;
        // A start value no case expects, so the cases that want 0 prove that the function writes
        // its result even when there is nothing to fit.
        float slope = 99.0f;
        ASSERT_TRUE(kelm::equalizerSlope(param, c.f0, slope));
        // The result is in dB per Hz, hence the factor 1000 against the table's dB per kHz.
        EXPECT_NEAR(slope * 1000.0f, c.expected, 1e-4f) << c.f0 << " " << c.slope;
    }
}

TEST(PartialPeaks, AtMostThirtyTwoClampedPeaksBelowNyquist)
{
    std::vector<float> gains(40, 6.0f), frequencies(40);
    for (size_t i = 0; i < 40; ++i) frequencies[i] = 100.0f * float(i + 1);
    gains[1] = 0.0f; // no peak
    gains[2] = 30.0f;
    gains[3] = -30.0f;
    const auto list = kelm::partialPeaks(gains, frequencies, 48000.0f);
    // The limit counts partials looked at, not peaks made: of the 40 partials the first 32 are
    // taken, and the one with 0 dB drops out, leaving 31. The last peak is therefore partial 32,
    // at 3200 Hz.
    ASSERT_EQ(list.bands.size(), 31u);
    EXPECT_EQ(list.bands[0].frequency, 100.0f);
    // The skipped partial leaves no gap, so from here on a band's index no longer matches its
    // partial: band 1 is the third partial, its 30 dB held to 20.
    EXPECT_EQ(list.bands[1].frequency, 300.0f);
    EXPECT_EQ(list.bands[1].gainDb, 20.0f);
    EXPECT_EQ(list.bands[2].gainDb, -20.0f);
    EXPECT_EQ(list.bands.back().frequency, 3200.0f);
    // 0.4 octave at a low frequency: the analog peak's Q, 1 / (2 sinh(ln 2 / 2 x 0.4)).
    EXPECT_NEAR(list.bands[0].q, 3.5952, 1e-3);
    for (const auto& b : list.bands) EXPECT_EQ(b.type, int32_t(kelm::SectionType::Peak));

    // A partial at or above half the rate gets no peak (its Q would be negative).
    const auto high = kelm::partialPeaks({6.0f, 6.0f, 6.0f}, {10000.0f, 20000.0f, 30000.0f}, 44100.0f);
    // Half of 44100 is 22050 Hz, so 20000 Hz still gets a peak and 30000 Hz does not.
    ASSERT_EQ(high.bands.size(), 2u);
    for (const auto& b : high.bands) EXPECT_GT(b.q, 0.0f);
}

TEST_F(KeyModel, ModeSetsTakeTheLidEqualizerAndBecomeNepers)
{
    // Set A at every key: modes at 1, 2.5 and 0 times f0; set B only on
    // keys 60..72.
    inst->voiceValues.modeRatiosA.setConstantVector({1.0f, 2.5f, 0.0f});
    inst->voiceValues.modeLevels1A.setConstantVector({-6.0f, -12.0f, -3.0f});
    inst->voiceValues.modeLevels2A.setConstantVector({-1.0f, -2.0f, -3.0f});
    inst->voiceValues.modeExtraA.setConstantVector({0.0f, 0.0f, 0.0f});
    kelm::InterpolatedData ratiosB;
    // Set B's levels are constant over the whole keyboard, so the ratios alone decide where the
    // set exists. Outside their end points they must give no modes, not the held end value.
    ratiosB.setPoints({60.0f, 72.0f}, {2.0f, 2.0f}, false);
    inst->voiceValues.modeRatiosB = ratiosB;
    inst->voiceValues.modeLevels1B.setConstantVector({-20.0f});
    inst->voiceValues.modeLevels2B.setConstantVector({-20.0f});
    inst->voiceValues.modeExtraB.setConstantVector({0.0f});
    // The instrument equaliser rises 6 dB per e-fold of frequency from 0 dB at 100 Hz.
    inst->curve43 = line(std::log(100.0f), 0.0f, std::log(100000.0f), 6.0f * std::log(1000.0f));
    // The equaliser is weighted by 1 - lid: three quarters of it remains at 0.25 and nothing at 1.
    for (float lid : {0.25f, 1.0f}) {
        param.user.lidPosition = lid;
        ASSERT_TRUE(model.update(param));
        // One key outside set B's range and one inside it.
        for (uint32_t note : {48u, 66u}) {
            const kelm::NoteModel& n = key(note);
            const float f0 = n.fundamental.value();
            // The shaping gain in dB. It is taken off every mode level, whether or not the
            // equaliser applies to that mode.
            const float c = 20.0f * std::log10(n.epTrans.shapingGain);
            // The equaliser is read at the mode's own frequency, not the key's fundamental. With
            // f0 = 200 Hz, ratio 2.5 and lid 0.25: 6 ln(5) = 9.66 dB, of which 7.24 dB is applied.
            const auto eq = [&](float ratio) { return 6.0f * std::log(f0 * ratio / 100.0f) * (1.0f - lid); };
            ASSERT_EQ(n.modeLevels1A.size(), 3u);
            EXPECT_NEAR(n.modeLevels1A[0], (-6.0f + eq(1.0f) - c) * kNeper, 1e-4f) << note;
            EXPECT_NEAR(n.modeLevels1A[1], (-12.0f + eq(2.5f) - c) * kNeper, 1e-4f) << note;
            EXPECT_NEAR(n.modeLevels2A[1], (-2.0f + eq(2.5f) - c) * kNeper, 1e-4f) << note;
            // A mode at 0 Hz takes no equaliser, but the profile still applies.
            EXPECT_NEAR(n.modeLevels1A[2], (-3.0f - c) * kNeper, 1e-4f) << note;
            EXPECT_EQ(n.modeRatiosB.size(), note == 66u ? 1u : 0u) << note;
            EXPECT_EQ(n.modeLevels1B.size(), n.modeRatiosB.size()) << note;
        }
    }
}

TEST_F(KeyModel, ModeCurvesFollowTheLevelListsOverLogFrequency)
{
    // 0 dB at 100 Hz falling to -20 dB at 1000 Hz: -20 log10(f / 100) between.
    inst->voiceValues.modeCurvePositions = {100.0f, 1000.0f};
    inst->voiceValues.modeCurveValues1.setConstantVector({0.0f, -20.0f});
    inst->voiceValues.modeCurveValues2.setConstantVector({-3.0f, -3.0f});
    ASSERT_TRUE(model.update(param));
    const kelm::NoteModel& n = key(45); // A2, 110 Hz
    const kelm::FloatMatrix& f = n.fdp.table.frequencies;
    ASSERT_EQ(n.modeCurve1.size(), f.cols);
    // Ensures that both parts of the curve are met: near 110 Hz per partial, the tenth already
    // lies beyond 1000 Hz, where the last value is held.
    ASSERT_GT(f.cols, 12u);
    for (uint32_t h = 0; h < f.cols; ++h) {
        const float fh = f.at(0, h);
        // Linear in dB over log frequency: 220 Hz gives -20 log10(2.2) = -6.85 dB. Interpolating
        // over plain Hz would give -2.67 dB.
        const float dB = fh >= 1000.0f ? -20.0f : -20.0f * std::log10(fh / 100.0f);
        EXPECT_NEAR(n.modeCurve1[h], dB * kNeper, 1e-4f) << h;
        EXPECT_NEAR(n.modeCurve2[h], -3.0f * kNeper, 1e-6f) << h;
    }
}

TEST_F(KeyModel, SendsFollowTheirTablesAndAZeroDuplexGainSilencesThree)
{
    inst->voiceValues.sympatheticSendA = {1.0f, 2.0f, 3.0f, 4.0f}; // at keys 21, 48, 72, 108
    inst->voiceValues.sympatheticSendB = {100.0f, 100.0f, 100.0f, 100.0f}; // clamped to 50
    inst->voiceValues.duplexSend = {10.0f, 10.0f, 10.0f, 10.0f};
    inst->voiceValues.resonanceTablePositions = {21.0f, 108.0f};
    inst->voiceValues.resonanceTableValues = {1.0f, 1.0f};
    kelm_test::constant(param.user.sympatheticResonanceFine, 1.0f);
    param.user.sympatheticResonance = 2.0f;
    kelm_test::constant(param.user.duplexScaleFine, 1.0f);
    param.user.duplexScaleResonance = 1.5f;
    // The second pass updates the same model, so the sends must be overwritten with zero and not
    // keep their earlier values.
    for (float total : {1.0f, 0.0f}) {
        inst->voiceValues.duplexGainTotal = total;
        ASSERT_TRUE(model.update(param));
        const kelm::NoteModel& n = key(60); // halfway between keys 48 and 72
        // Key 60 lies midway between 2 and 3, giving 2.5, and the user's resonance of 2 doubles it
        // to 5. Send B below takes no such factor, only its limit of 50.
        EXPECT_FLOAT_EQ(n.sympatheticSendA, total * 2.5f * 2.0f);
        EXPECT_FLOAT_EQ(n.sympatheticSendB, total * 50.0f);
        EXPECT_FLOAT_EQ(n.duplexSend, total * 15.0f);
        // This value and the duplex amount do not carry the total gain, so they stay the same when
        // it is 0.
        EXPECT_FLOAT_EQ(n.resonanceSend, 2.0f);
        EXPECT_FLOAT_EQ(n.duplexAmount, 1.5f);
    }
}

TEST_F(KeyModel, OutputLayersWeighTheKeyCurveAtTheNoteByTheLidGain)
{
    inst->cabinets.assign(2, kelm::CabinetRecord());
    inst->cabinets[0].lidLevelCurve = line(0.0f, 0.0f, 100.0f, 1.0f); // key curve; at lid 0.5: 0.005
    inst->cabinets[1].lidLevelCurve = line(0.0f, 1.0f, 100.0f, 1.0f);
    inst->cabinets[1].flagWord = 1; // lid-independent
    param.user.lidPosition = 0.5f;
    ASSERT_TRUE(model.update(param));
    const kelm::NoteModel& n = key(60);
    ASSERT_EQ(n.outputLayerWeights.size(), 2u);
    // One curve is read twice: at the key, 60 / 100 = 0.6, and at the lid position, 0.5 / 100 =
    // 0.005. The weight is the product.
    EXPECT_FLOAT_EQ(n.outputLayerWeights[0], 0.6f * 0.005f);
    EXPECT_FLOAT_EQ(n.outputLayerWeights[1], 1.0f);
    param.render.renderFlagB = 0;
    ASSERT_TRUE(model.update(param));
    // With the flag at 0 the layers keep their entries and only the weights become zero, so the
    // list still matches the cabinets in length.
    EXPECT_EQ(key(60).outputLayerWeights, (std::vector<float>{0.0f, 0.0f}));
}

TEST_F(KeyModel, KeysAndTheSharedBlockTakeTheVoiceRoles)
{
    kelm::VoiceValuesRecord& v = inst->voiceValues;
    for (size_t i = 0; i < 12; ++i) v.governorCurves[i].setConstant(float(100 + i));
    v.directLevel.setConstant(0.75f);
    v.bankLevel.setConstant(-20.0f);
    v.levelA.setConstant(-6.0f);
    v.levelB.setConstant(6.0f);
    v.tailPair.setConstant2(-3.0f, -9.0f);
    v.bloomVelocityCurve.setConstant3(0.2f, 0.4f, 0.9f);
    v.velocityTablePositions = {21.0f, 108.0f};
    v.velocityTableValues = {0.0f, 87.0f}; // dB: one per key
    v.maxDurationLow = 20.0f;
    v.maxDurationHigh = 2.6f;
    v.bloomShape.layerPositions = {21.0f, 60.0f, 108.0f};
    kelm::InterpolatedData flat;
    flat.setConstant(0.3f);
    v.bloomShape.layers = {line(0.0f, 1.0f, 2.0f, 0.0f), flat, line(0.0f, 1.0f, 0.5f, 0.0f)};
    ASSERT_TRUE(model.update(param));
    const kelm::NoteModel& n = key(64);
    EXPECT_EQ(n.governorSettings[0], 100.0f);
    EXPECT_EQ(n.governorSettings[2], 101.0f);
    // The twelve curves are not packed from slot 0: curves 0 and 1 go to slots 0 and 2, and curves
    // 2 to 11 to slots 4 to 13. Slot 4 thus holds 102 = 98 + 4.
    for (size_t i = 4; i < 14; ++i) EXPECT_EQ(n.governorSettings[i], float(98 + i)) << i;
    EXPECT_FLOAT_EQ(n.directLevel, 10.0f);
    EXPECT_FLOAT_EQ(n.bankLevelNepers, -20.0f * kNeper);
    EXPECT_FLOAT_EQ(n.levelA, 0.5011872f);
    // Level B is stored relative to level A: 6 - (-6) = 12 dB, a factor of 3.981.
    EXPECT_FLOAT_EQ(n.levelRatioB, 3.9810717f);
    // The tail pair lands in slots 3 and 4; the other four values do not come from anything set in
    // this test.
    EXPECT_EQ(n.tailSettings, (std::array<float, 6>{0.01f, 0.1f, 440.0f, -3.0f, -9.0f, 1.0f}));
    // The three values sit at 0, 0.5 and 1, so 0.75 is midway between 0.4 and 0.9.
    EXPECT_FLOAT_EQ(n.bloomVelocityCurve.value(0.75f, kelm::kCurveHoldEnds), 0.65f);
    // The table rises 1 dB per key from key 21, so key 64 reads 43 dB.
    EXPECT_FLOAT_EQ(n.velocityTableNepers, 43.0f * kNeper);
    // The duration falls linearly over the 87 steps from key 21 to key 108: 20 - 8.6 = 11.4 at key
    // 64.
    EXPECT_FLOAT_EQ(n.maxDuration, 20.0f - 17.4f * 43.0f / 87.0f);
    // Bloom lengths: where each curve of the bloom surface ends, over the keys.
    EXPECT_FLOAT_EQ(model.shared.surfaceEnds.value(21.0f, kelm::kCurveHoldEnds), 2.0f);
    // A constant curve has no extent, so its length counts as 0.
    EXPECT_FLOAT_EQ(model.shared.surfaceEnds.value(60.0f, kelm::kCurveHoldEnds), 0.0f);
    EXPECT_FLOAT_EQ(model.shared.surfaceEnds.value(108.0f, kelm::kCurveHoldEnds), 0.5f);
}

TEST_F(KeyModel, ModelTypeFiveBuildsAPeakPerProfiledPartial)
{
    param.user.hammer.profil = {3.0f, 0.0f, 30.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f};
    inst->modelKind = 5;
    ASSERT_TRUE(model.update(param));
    const kelm::NoteModel& n = key(60);
    const kelm::FloatMatrix& f = n.fdp.table.frequencies;
    // Entries of the profile belong to partials by index and zeros make no peak, so partials 0, 2
    // and 7 remain.
    ASSERT_EQ(n.equalizerBands.bands.size(), 3u);
    EXPECT_EQ(n.equalizerBands.bands[0].frequency, f.at(0, 0));
    EXPECT_EQ(n.equalizerBands.bands[1].frequency, f.at(0, 2));
    EXPECT_EQ(n.equalizerBands.bands[1].gainDb, 20.0f);
    EXPECT_EQ(n.equalizerBands.bands[2].frequency, f.at(0, 7));
    // The filters run inside the note, so they are designed for its internal rate.
    EXPECT_EQ(n.equalizer.sampleRate, n.internalRate.value());
    inst->modelKind = 0;
    ASSERT_TRUE(model.update(param));
    // Going back to another kind on the same model must clear the peaks built before.
    EXPECT_TRUE(key(60).equalizerBands.bands.empty());
}

TEST_F(KeyModel, VoiceValuesOfTheWrongShapeAreRefusedWithOneReport)
{
    struct Case {
        const char* what;
        void (*spoil)(kelm::VoiceValuesRecord&);
    } cases[] = {
        {"attack filter of two", [](kelm::VoiceValuesRecord& v) { v.attackFilterTriple.setConstant2(1, 2); }},
        {"cutoffs of one", [](kelm::VoiceValuesRecord& v) { v.cutoffTriple.setConstant(1000); }},
        {"pair of three", [](kelm::VoiceValuesRecord& v) { v.pairValues.setConstant3(1, 2, 3); }},
        {"bloom velocity of two", [](kelm::VoiceValuesRecord& v) { v.bloomVelocityCurve.setConstant2(1, 2); }},
        {"velocity table counts", [](kelm::VoiceValuesRecord& v) { v.velocityTablePositions = {21, 60}; }},
        {"low bound counts", [](kelm::VoiceValuesRecord& v) {
             v.velocityBoundPositions = {21, 60};
             v.velocityTableLow = {1};
         }},
        {"mode levels short", [](kelm::VoiceValuesRecord& v) {
             // Only the first level list is short; the second matches the two ratios, so the
             // refusal can have just one cause.
             v.modeRatiosA.setConstantVector({1, 2});
             v.modeLevels1A.setConstantVector({0});
             v.modeLevels2A.setConstantVector({0, 0});
         }},
        {"mode extras short", [](kelm::VoiceValuesRecord& v) {
             // Both level lists fit here, which leaves the untouched extras as the mismatch.
             v.modeRatiosA.setConstantVector({1, 2});
             v.modeLevels1A.setConstantVector({0, 0});
             v.modeLevels2A.setConstantVector({0, 0});
         }},
        {"mode curve counts", [](kelm::VoiceValuesRecord& v) {
             v.modeCurvePositions = {100, 1000};
             v.modeCurveValues1.setConstantVector({0});
         }},
    };
    // The unspoiled instrument must pass first, otherwise the refusals below would prove nothing.
    ASSERT_TRUE(model.update(param));
    for (const Case& c : cases) {
        // A new instrument per case keeps one case's damage out of the next.
        auto spoiled = kelm_test::makePianoInstrument();
        c.spoil(spoiled->voiceValues);
        kelm::RParam p = kelm_test::makePianoParam(spoiled);
        kelm::ModelPiano m;
        // The capture must exist before the update and lives for one case, so each count starts at
        // zero.
        kelm::ScopedReportCapture capture;
        EXPECT_FALSE(m.update(p)) << c.what;
        // One report per failed update, not one per key.
        EXPECT_EQ(capture.count(), 1u) << c.what;
    }
}

TEST_F(KeyModel, ModeRowsAndPhantomPartnersLeaveRoomInTheNotesTable)
{
    inst->voiceValues.modeRatiosA.setConstantVector({1.0f, 2.5f, 4.2f});
    inst->voiceValues.modeLevels1A.setConstantVector({0.0f, 0.0f, 0.0f});
    inst->voiceValues.modeLevels2A.setConstantVector({0.0f, 0.0f, 0.0f});
    // The extras need one entry per ratio, or the update is refused.
    inst->voiceValues.modeExtraA.setConstantVector({0.0f, 0.0f, 0.0f});
    inst->list27 = {1.0f, 0.0f}; // phantom mode 1
    inst->voiceValues.phantomPartnerCount = 2;
    ASSERT_TRUE(model.update(param));
    // Three strings: 682 rows each, less twice the three modes, over 1 + 2 rows per partial.
    EXPECT_EQ(key(60).fdp.partialLimit.value(), (682u - 6u) / 3u);
    // Integer division rounds down: 2042 / 3 gives 680 partials here, and 676 / 3 gives 225 for
    // the three strings above.
    EXPECT_EQ(key(21).fdp.partialLimit.value(), (2048u - 6u) / 3u); // one string
}
