// The soundboard computation record a cabinet entry asks for: every value of
// the note record's soundboard section, the cabinet's geometry and lid, the
// sound's microphones with their models, and the type-0 model for a type the
// table does not know.
#include "eng/soundboard/cabinet_inputs.h"

#include <gtest/gtest.h>

#include "eng/soundboard/mic_models.h"
#include "eng/soundboard/soundboard_params.h"
#include "tests/engine/eng/piano/cabinet_fixture.h"

using namespace kelm;
using Detail = ModelEntryDetail;

TEST(SoundboardRequest, CopiesEverySectionValueAndFallsBackToTheTypeZeroMicrophone)
{
    auto inst = kelm_test::grandWithCabinet();
    // Every value of the section distinct, so that a value read from the wrong
    // slot shows.
    auto& v = inst->modelEntries[0].detail.values;
    const Detail::Value slots[] = {Detail::kSimulationRate, Detail::kStencilWeight, Detail::kRimHeight,
        Detail::kExcitationRow, Detail::kThickness, Detail::kDriveScale, Detail::kCutX, Detail::kCutY,
        Detail::kWaveSpeed, Detail::kBridgeWaveSpeed, Detail::kEdgeRatio, Detail::kDamping, Detail::kStiffnessDamping,
        Detail::kDuration, Detail::kSpectralExponent, Detail::kRadiationMode, Detail::kPulseWidth,
        Detail::kCurveBandwidth, Detail::kFlattenBandwidth, Detail::kTargetLevel, Detail::kIntegratorCorner};
    for (size_t k = 0; k < std::size(slots); ++k) v[slots[k]] = 100.0f + float(k);
    inst->modelEntries[0].detail.curve.setConstant(-3.0f); // the position curve
    for (const int32_t type : {MicrophoneModelTable::instance().back().type, 9999}) {
        SCOPED_TRACE(type);
        inst->stereoMicModel = type;
        RParam param = kelm_test::makeCabinetParam(inst);
        param.user.lidPosition = 0.6f;
        CabinetRays::Geometry g;
        ASSERT_TRUE(readCabinetGeometry(param, 1, g));
        SoundboardIRParams r;
        ASSERT_TRUE(makeSoundboardRequest(param, inst->modelEntries[0], g, r));

        const float copied[] = {r.simulationRate, r.stencilWeight, r.rimHeight, r.excitationRow, r.thickness,
            r.driveScale, r.cutX, r.cutY, r.waveSpeed, r.bridgeWaveSpeed, r.edgeRatio, r.damping, r.stiffnessDamping,
            r.duration, r.spectralExponent, float(r.radiationMode), r.pulseWidth, r.curveBandwidth,
            r.flattenBandwidth, r.targetLevel, r.integratorCorner};
        for (size_t k = 0; k < std::size(copied); ++k) EXPECT_EQ(copied[k], 100.0f + float(k)) << "value " << k;
        EXPECT_EQ(r.entryIndex, 1);
        EXPECT_EQ(r.bridgeLine, inst->modelEntries[0].detail.list1);
        EXPECT_EQ(r.reflectionGains, inst->modelEntries[0].detail.list2);
        EXPECT_FLOAT_EQ(r.positionCurve.value(1000.0f, kCurveHoldEnds), -3.0f);
        EXPECT_EQ(r.engineRate, param.internalRenderRate());
        // The board spans the cabinet's footprint, its length along x.
        EXPECT_EQ(r.boardLength, g.width);
        EXPECT_EQ(r.boardWidth, g.length);
        EXPECT_EQ(r.boardHeight, g.boardHeight);
        EXPECT_EQ(r.soundSpeed, g.speedOfSound);
        EXPECT_EQ(r.lidMaxAngle, 40.0f);
        EXPECT_EQ(r.lidOpening, param.lidPosition());
        EXPECT_EQ(r.micPositions, g.microphones);

        const MicrophoneModel* expected = MicrophoneModelTable::find(type);
        if (expected == nullptr) expected = MicrophoneModelTable::find(0);
        ASSERT_NE(expected, nullptr);
        ASSERT_EQ(r.micPattern.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(r.micPattern[i], expected->pattern) << i;
            EXPECT_FLOAT_EQ(r.micResponse[i].value(1000.0f, kCurveHoldEnds), expected->response.value(1000.0f, kCurveHoldEnds));
            // Outside the user's microphones the spectrum is flattened; the
            // type-0 model keeps its contrast.
            EXPECT_EQ(r.micFlatFlags[i], 1);
            EXPECT_EQ(r.micContrast[i], expected->type == 0 ? expected->contrast : 0.0f) << i;
        }
    }
}
