// The 88-key grand with a cabinet: a grand's case (1.5 m along the keyboard,
// 2.7 m deep, board 0.7 m above the floor, lid up to 40 degrees) in layered
// mode with two layers. The first is convolved with the soundboard model's
// impulses, on a coarse board (a grid of about 7 cm, 50 ms) so that the
// simulation stays short; the second takes optimized rays. Two microphones
// above the open side.
#pragma once

#include <cmath>
#include <memory>

#include "eng/storage/instrument_records.h"
#include "piano_fixture.h"

namespace kelm_test {

inline std::shared_ptr<kelm::InstrumentData> grandWithCabinet()
{
    auto inst = kelm_test::makePianoInstrument();
    kelm::CabinetRecord c;
    c.dimensions = {1.5f, 2.7f, 0.7f}; // along the keyboard, deep, board height
    c.integerWord = 0.2f; // the hammers' line
    c.floats = {0.5f, 0.48f, 0.7f}; // reference point
    c.lidMaxAngle = 40.0f;
    c.intA = 3; // a 3 x 2 grid of radiating points
    c.intB = 2;
    c.vector4 = {1.0f, 0.7f, 0.4f, 0.0f};
    c.lidCurveA.setConstant3(0.3f, 0.25f, 0.2f); // feedback per path
    inst->cabinets = {c, c};

    kelm::ModelEntryRecord board;
    board.settings[0] = 1; // soundboard model
    board.hasDetail = 1;
    auto& v = board.detail.values;
    v[kelm::ModelEntryDetail::kSimulationRate] = 8000.0f; // a grid of about 7 cm
    v[kelm::ModelEntryDetail::kStencilWeight] = 1.0f;
    v[kelm::ModelEntryDetail::kRimHeight] = 0.3f;
    v[kelm::ModelEntryDetail::kExcitationRow] = 0.5f;
    v[kelm::ModelEntryDetail::kThickness] = 0.009f;
    v[kelm::ModelEntryDetail::kDriveScale] = 1.0f;
    v[kelm::ModelEntryDetail::kCutX] = 0.6f;
    v[kelm::ModelEntryDetail::kCutY] = 0.5f;
    v[kelm::ModelEntryDetail::kWaveSpeed] = 5345.0f; // spruce along the grain
    v[kelm::ModelEntryDetail::kBridgeWaveSpeed] = 500.0f;
    v[kelm::ModelEntryDetail::kEdgeRatio] = 2.0f;
    v[kelm::ModelEntryDetail::kDamping] = 20.0f;
    v[kelm::ModelEntryDetail::kStiffnessDamping] = 0.001f;
    v[kelm::ModelEntryDetail::kDuration] = 0.05f;
    v[kelm::ModelEntryDetail::kSpectralExponent] = 1.0f;
    v[kelm::ModelEntryDetail::kRadiationMode] = 2.0f;
    v[kelm::ModelEntryDetail::kPulseWidth] = 0.0005f;
    v[kelm::ModelEntryDetail::kCurveBandwidth] = 100.0f;
    v[kelm::ModelEntryDetail::kFlattenBandwidth] = 200.0f;
    v[kelm::ModelEntryDetail::kTargetLevel] = 1.0f;
    v[kelm::ModelEntryDetail::kIntegratorCorner] = 20.0f;
    board.detail.list1 = {0.3f, 0.6f, 0.85f, 0.15f}; // bridge line
    board.detail.list2 = {1.0f, 0.5f, 0.3f}; // direct, lid and floor images
    board.lists[5] = {1.0f, 0.5f, 0.25f}; // soundboard level target 0.5

    kelm::ModelEntryRecord rays;
    rays.curves[4].setConstant2(0.0011f, 0.0017f); // all-pass delays
    rays.curves[5].setConstant2(0.5f, -0.4f); // all-pass gains
    rays.lists[7] = {-2.0f, 2.0f};
    rays.values[6] = 1e30f; // cost limit
    inst->modelEntries = {board, rays};

    inst->rate1 = 48000.0f;
    inst->frequencies.clear();
    for (int k = 0; k < 32; ++k) inst->frequencies.push_back(80.0f * std::pow(1.15f, float(k)));
    inst->stereoMics[0].position = {0.4f, -0.6f, 1.5f};
    inst->stereoMics[1].position = {1.1f, -0.6f, 1.5f};
    return inst;
}

// Its sound: the stereo pair, the lid fully open.
inline kelm::RParam makeCabinetParam(const std::shared_ptr<kelm::InstrumentData>& inst)
{
    kelm::RParam p = makePianoParam(inst);
    p.user.outputMode = 1;
    p.user.lidPosition = 1.0f;
    p.buildChannelMap();
    return p;
}

} // namespace kelm_test
