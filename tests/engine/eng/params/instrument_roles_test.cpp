// Writing an instrument by role: each role lands where its accessor reads it,
// and a refused text leaves the instrument as it was.
#include "eng/params/instrument_roles.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "eng/params/instrument_data.h"
#include "eng/params/interpolated_data.h"

namespace kelm {
namespace {

// Writes one role in each text form, then reads it through the accessor. A role bound to the wrong
// member fails here even though the text itself was accepted.
TEST(InstrumentRoles, EachFormLandsWhereItsAccessorReads)
{
    InstrumentData d;
    std::string error;
    ASSERT_TRUE(setInstrumentRole(d, "velocityScale", "1.8", error)) << error;
    // Whole-number roles also take hexadecimal, so "0x10" reads back as 16. This role is unsigned
    // and refuses "-1", while pickupWord below accepts a negative number.
    ASSERT_TRUE(setInstrumentRole(d, "alignedPartialsWord", "0x10", error)) << error;
    ASSERT_TRUE(setInstrumentRole(d, "pickupWord", "-2", error)) << error;
    ASSERT_TRUE(setInstrumentRole(d, "quadValues", "25 75 0 900", error)) << error;
    // A curve is written as position:value points separated by spaces, with positions rising.
    ASSERT_TRUE(setInstrumentRole(d, "velocityCurve", "0:-6 0.5:-1 1:0", error)) << error;
    // Commas separate the components of one point. With no position in front, the text is a
    // constant curve, here of three components.
    ASSERT_TRUE(setInstrumentRole(d, "unisonBlendACurve", "0.1,0.2,0.3", error)) << error;
    ASSERT_TRUE(setInstrumentRole(d, "complexBCurve", "21:1,0 108:0,1", error)) << error;
    ASSERT_TRUE(setInstrumentRole(d, "extraSettingsCurve[2]", "3000", error)) << error;
    ASSERT_TRUE(setInstrumentRole(d, "bankSettingsCurves[4]", "21:1 108:3", error)) << error;
    // Writing row 59 of an empty table makes it grow to 60 rows, with the text stored in the last
    // one.
    ASSERT_TRUE(setInstrumentRole(d, "energyTable[59]", "1 0.5 0.25", error)) << error;

    EXPECT_EQ(d.velocityScale(), 1.8f);
    EXPECT_EQ(d.alignedPartialsWord(), 16u);
    EXPECT_EQ(d.pickupWord(), -2);
    EXPECT_EQ(d.quadValues(), (std::vector<float>{25, 75, 0, 900}));
    // 0.75 lies halfway between the points 0.5:-1 and 1:0, which gives -0.5. A position before the
    // first point holds the end value, -6.
    EXPECT_FLOAT_EQ(d.velocityCurve().value(0.75f, kCurveHoldEnds), -0.5f);
    EXPECT_FLOAT_EQ(d.velocityCurve().value(-1.0f, kCurveHoldEnds), -6.0f);
    EXPECT_EQ(d.unisonBlendACurve().dim, 3u);
    EXPECT_FLOAT_EQ(d.unisonBlendACurve().valueAt(60.0f, 2, kCurveHoldEnds), 0.3f);
    EXPECT_EQ(d.complexBCurve().dim, 2u);
    EXPECT_FLOAT_EQ(d.complexBCurve().valueAt(108.0f, 1, kCurveHoldEnds), 1.0f);
    EXPECT_FLOAT_EQ(d.extraSettingsCurve(2).value(60.0f, kCurveHoldEnds), 3000.0f);
    // Key 64.5 is the middle of 21 and 108, so the value is halfway between 1 and 3.
    EXPECT_FLOAT_EQ(d.bankSettingsCurves()[4].value(64.5f, kCurveHoldEnds), 2.0f);
    ASSERT_EQ(d.energyTable().size(), 60u);
    EXPECT_EQ(d.energyTable()[59], (std::vector<float>{1, 0.5f, 0.25f}));

    // Indexed roles are listed under their bare name: "energyTable" appears without brackets,
    // although writing it needs an index.
    const std::vector<std::string> names = instrumentRoleNames();
    for (const char* name : {"velocityScale", "energyTable", "noteSettingsCurves", "impedancePeakGains"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

// The string scale, the per-key tables and factor curves and the hammer
// hardness are written by their member names.
TEST(InstrumentRoles, MembersWithoutAccessorsByName)
{
    // These names lead straight to public members, so the results are read from the fields and not
    // through accessors.
    InstrumentData d;
    std::string error;
    ASSERT_TRUE(setInstrumentRole(d, "stringsPerKey", "1 1 2 3", error)) << error;
    ASSERT_TRUE(setInstrumentRole(d, "keyPositions", "21 60 108", error)) << error;
    ASSERT_TRUE(setInstrumentRole(d, "inharmonicityTableLog10", "-4 -3.5 -1.7", error)) << error;
    ASSERT_TRUE(setInstrumentRole(d, "inharmonicityReferenceKey", "12", error)) << error;
    ASSERT_TRUE(setInstrumentRole(d, "impedanceCurve", "21:2 108:1", error)) << error;
    // Index 4 is the last hardness curve; index 5 is among the refused texts below. The single
    // number makes the curve constant, so it reads 0.9 at key 60 too.
    ASSERT_TRUE(setInstrumentRole(d, "hardnessCurvesA[4]", "0.9", error)) << error;
    ASSERT_TRUE(setInstrumentRole(d, "lastDamperKey", "90", error)) << error;
    EXPECT_EQ(d.stringsPerKey, (std::vector<uint32_t>{1, 1, 2, 3}));
    EXPECT_EQ(d.keyPositions, (std::vector<uint32_t>{21, 60, 108}));
    EXPECT_EQ(d.inharmonicityTableLog10, (std::vector<float>{-4, -3.5f, -1.7f}));
    EXPECT_EQ(d.inharmonicityReferenceKey, 12.0f);
    EXPECT_FLOAT_EQ(d.impedanceCurve.value(21.0f, kCurveHoldEnds), 2.0f);
    EXPECT_FLOAT_EQ(d.hardnessCurvesA[4].value(60.0f, kCurveHoldEnds), 0.9f);
    EXPECT_EQ(d.lastDamperKey, 90.0f);
    ASSERT_TRUE(setInstrumentRole(d, "synthesizedDamperNoise", "1", error)) << error;
    ASSERT_TRUE(setInstrumentRole(d, "damperNoiseEqualizer", "200 0 0.7 5", error)) << error;
    // A dot in the name reaches a member of a nested record, here shelfScale inside head.
    ASSERT_TRUE(setInstrumentRole(d, "head.shelfScale", "7.5", error)) << error;
    EXPECT_EQ(d.synthesizedDamperNoise, 1);
    EXPECT_EQ(d.damperNoiseEqualizer, (std::vector<float>{200, 0, 0.7f, 5}));
    EXPECT_EQ(d.head.shelfScale, 7.5f);
    const std::vector<std::string> names = instrumentRoleNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "dampingPerKey"), names.end());
}

// Goes through wrong names, wrong indexes and malformed texts. Each must return false, fill in the
// error and leave the whole instrument equal to its earlier copy.
TEST(InstrumentRoles, RefusedTextsChangeNothing)
{
    // Several texts go wrong only after a valid start, such as "25 x" or "21 -1". They show that a
    // text has to be read to its end before anything is stored.
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"velocityScal", "2"}, // no such role
        {"velocityScale", "two"},
        {"velocityScale", "1e99"}, // beyond float
        {"velocityScale[0]", "2"}, // not indexed
        {"bankSettingsCurves", "1"}, // needs an index
        {"bankSettingsCurves[5]", "1"},
        {"energyTable[127]", "1"},
        {"energyTable[1", "1"},
        {"alignedPartialsWord", "-1"},
        {"alignedPartialsWord", "1.5"},
        {"quadValues", "25 x"},
        {"velocityCurve", ""},
        {"velocityCurve", "1:0 0:1"}, // descending
        {"velocityCurve", "0:1 1:1,2"}, // mixed components
        {"velocityCurve", "1 2"}, // two constants
        {"velocityCurve", "0:1 2"},
        {"velocityCurve", "nan:1"},
        {"bloomShapeSurface", "@60 0:1 @21 0:1"}, // keys descending
        {"bloomShapeSurface", "0:1 @21 0:1"}, // a curve before the first key
        {"bloomShapeSurface", "@x 0:1"},
        {"bloomShapeSurface", "@21"}, // a key without its curve
        {"governorCurves[12]", "1"},
        {"regionList", "0.5 0.2 0.1,0.2,0.3"}, // t0 above t1
        {"regionList", "0.1 0.2 0.1,0.2"}, // two components
        {"regionList", "0.1 0:1,2,3"},
        {"partialProfile", "@108 0:0 @21 0:0"},
        {"stringsPerKey", "1 2.5 3"}, // whole numbers only
        {"keyPositions", "21 -1"},
        {"hardnessCurvesA[5]", "1"},
    };
    for (const auto& c : cases) {
        // A new instrument for each case keeps the cases independent: a text wrongly accepted in
        // one can't affect the comparison in the next.
        InstrumentData d;
        const InstrumentData before = d;
        std::string error;
        EXPECT_FALSE(setInstrumentRole(d, c.name, c.text, error)) << c.name << " = " << c.text;
        EXPECT_FALSE(error.empty()) << c.name;
        // Compares the complete instrument and not just the named role, so a stray write to
        // another member, or a table grown before the refusal, is caught as well.
        EXPECT_TRUE(d == before) << c.name << " = " << c.text;
    }
}

TEST(InstrumentRoles, SurfacesAndTheVoiceValuesByName)
{
    InstrumentData d;
    std::string error;
    // In a surface text, "@21" opens the layer at key 21 and the points after it form that layer's
    // curve, until the next "@". Layer keys have to rise.
    ASSERT_TRUE(setInstrumentRole(d, "softPedalProfile", "@21 1:0 10:-6 @108 1:0 10:-12", error)) << error;
    // Without any "@" the text is a single curve that applies at every key, and the surface keeps
    // no layer positions.
    ASSERT_TRUE(setInstrumentRole(d, "extraSurface", "1:2 3:4", error)) << error;
    // Index 11 is the highest governor curve, as index 12 is refused in the test above.
    ASSERT_TRUE(setInstrumentRole(d, "governorCurves[11]", "21:1 108:0.5", error)) << error;
    ASSERT_TRUE(setInstrumentRole(d, "bassStretch", "-14", error)) << error;
    ASSERT_TRUE(setInstrumentRole(d, "phantomPartnerOffset", "-3", error)) << error;
    ASSERT_TRUE(setInstrumentRole(d, "sympatheticSendATable", "1 2 3", error)) << error;

    EXPECT_EQ(d.softPedalProfile().layerPositions, (std::vector<float>{21, 108}));
    // Blends across keys: at position 10 the layers give -6 and -12, and key 64.5 is midway
    // between them, hence -9.
    EXPECT_FLOAT_EQ(d.softPedalProfile().valueAt(64.5f, 10.0f), -9.0f);
    EXPECT_TRUE(d.extraSurface().layerPositions.empty());
    // The key has no effect here; position 2 lies midway between 1:2 and 3:4, so the value is 3.
    EXPECT_FLOAT_EQ(d.extraSurface().valueAt(60.0f, 2.0f), 3.0f);
    EXPECT_FLOAT_EQ(d.governorCurves()[11].value(64.5f, kCurveHoldEnds), 0.75f);
    EXPECT_EQ(d.bassStretch(), -14.0f);
    EXPECT_EQ(d.phantomPartnerOffset(), -3);
    EXPECT_EQ(d.sympatheticSendATable(), (std::vector<float>{1, 2, 3}));

    // Uses the same "@key" notation as a surface, but each key becomes a profile entry with its
    // own `mid` and curve.
    ASSERT_TRUE(setInstrumentRole(d, "partialProfile", "@21 0:0 9:-9 @108 0:-1", error)) << error;
    ASSERT_EQ(d.partialProfile().size(), 2u);
    EXPECT_EQ(d.partialProfile()[1].mid, 108.0f);
    // The line from 0:0 to 9:-9 passes through -3 at position 3.
    EXPECT_FLOAT_EQ(d.partialProfile()[0].ctrl.value(3.0f, kCurveHoldEnds), -3.0f);
    // Regions are separated by semicolons. Each has a lower bound, an upper bound and a curve of
    // three components, either constant or by points. Equal bounds, as in the second region, are
    // accepted; a lower bound above the upper one is refused.
    ASSERT_TRUE(setInstrumentRole(d, "regionList", "0.1 0.4 0:1,0,0 1:0,1,0; 0.5 0.5 0.2,0.3,0.4", error)) << error;
    ASSERT_EQ(d.regionList().size(), 2u);
    EXPECT_EQ(d.regionList()[0].range, (std::vector<float>{0.1f, 0.4f}));
    // Component 1 rises from 0 to 1 between the two points, so it is 0.5 in the middle.
    EXPECT_FLOAT_EQ(d.regionList()[0].curve.valueAt(0.5f, 1, kCurveHoldEnds), 0.5f);
    EXPECT_FLOAT_EQ(d.regionList()[1].curve.valueAt(0.9f, 2, kCurveHoldEnds), 0.4f);
    // An empty text is valid for this role and clears the list, whereas a curve role such as
    // velocityCurve refuses it.
    ASSERT_TRUE(setInstrumentRole(d, "regionList", "", error)) << error;
    EXPECT_TRUE(d.regionList().empty());
}

TEST(InstrumentRoles, NoteRecordRolesWriteTheRecordTheyIndex)
{
    InstrumentData d;
    // Starts without records, so the count checked below comes only from the writes that follow.
    d.modelEntries.clear();
    std::string error;
    // Index 1 on an empty list creates records 0 and 1. The later writes to either index reuse
    // them, so the count stays at two.
    ASSERT_TRUE(setInstrumentRole(d, "soundboardThickness[1]", "0.009", error)) << error;
    ASSERT_TRUE(setInstrumentRole(d, "cabinetSoundboardSwitch[1]", "1", error)) << error;
    ASSERT_TRUE(setInstrumentRole(d, "soundboardReflectionGains[1]", "1 0.5 0.3", error)) << error;
    ASSERT_TRUE(setInstrumentRole(d, "cabinetImpulseItems[0]", "7 9", error)) << error;
    // Belongs to the instrument and not to one record, so it takes no index.
    ASSERT_TRUE(setInstrumentRole(d, "keyDelaysFirstMic", "0.002 0.004", error)) << error;
    ASSERT_EQ(d.modelEntries.size(), 2u);
    const ModelEntryRecord& r = d.modelEntries[1];
    EXPECT_EQ(r.soundboard().soundboardValue(ModelEntryDetail::kThickness), 0.009f);
    EXPECT_EQ(r.soundboardSwitch(), 1u);
    EXPECT_EQ(r.soundboard().reflectionGains(), (std::vector<float>{1.0f, 0.5f, 0.3f}));
    EXPECT_EQ(d.modelEntries[0].impulseItems(), (std::vector<float>{7.0f, 9.0f}));
    EXPECT_EQ(d.keyDelaysFirstMic(), (std::vector<float>{0.002f, 0.004f}));
    // Layered instruments have at most four records.
    EXPECT_FALSE(setInstrumentRole(d, "soundboardDamping[4]", "20", error));
    // Index 4 would need a fifth record. The refusal has to come before the list grows, so there
    // are still two.
    EXPECT_EQ(d.modelEntries.size(), 2u);
}

} // namespace
} // namespace kelm
