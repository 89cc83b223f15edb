/*
 * Gathers an instrument's stored records, the user's parameters and the microphone layout into the
 * structures that the cabinet build consumes. readCabinetInputs drives the work: for each cabinet
 * entry it reads the geometry first, then the reverb settings of the note record, and last, where
 * needed, a soundboard request built from that same geometry. The record index travels in the
 * geometry as noteRecord, so both steps pick the same cabinet. A failed check ends the reading
 * with false and can leave the output partly filled. Impulse samples are not copied here but
 * fetched later through a callback.
 */
#include "eng/soundboard/cabinet_inputs.h"

#include "bas/error.h"
#include "eng/params/param.h"
#include "eng/soundboard/mic_models.h"
#include "eng/storage/instrument_records.h"
#include "eng/storage/samples_manager.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelm {

namespace {

std::vector<float> valuesAt(const InterpolatedData& c, float x)
{
    std::vector<float> v;
    c.valuesAt(x, v, kCurveHoldEnds);
    return v;
}

bool layeredMode(const InstrumentData& inst) { return !inst.cabinets.empty(); }

} // namespace

bool hasCabinet(const Param& param)
{
    const InstrumentData& inst = param.instrumentData();
    if (inst.modelEntries.empty()) return false;
    if (layeredMode(inst)) return true;
    // Outside layered mode the first record needs fixed rays or impulse items.
    const ModelEntryRecord& first = inst.modelEntries[0];
    return !first.fixedDelaysFirst().empty() || !first.impulseItems().empty();
}

bool readCabinetGeometry(const Param& param, uint32_t record, CabinetRays::Geometry& g)
{
    const InstrumentData& inst = param.instrumentData();
    g = CabinetRays::Geometry{};
    g.noteRecord = record;
    // Without cabinet records (outside layered mode) the default cabinet stands in.
    const CabinetRecord fallback;
    // A record past the last cabinet uses the last one: record 3 with two cabinets gives index 1.
    // The empty case is split off because size() - 1 would wrap around.
    const size_t c = std::min<size_t>(record, inst.cabinets.empty() ? 0 : inst.cabinets.size() - 1);
    const CabinetRecord& r = inst.cabinets.empty() ? fallback : inst.cabinets[c];
    const std::array<float, 3> d = inst.cabinets.empty() ? r.dimensions : param.cabinetDimensions(c);
    g.width = d[0];
    g.length = d[1];
    g.boardHeight = d[2];
    g.hammerLine = r.integerWord;
    // The lid position scales the maximum angle before the change from degrees to radians: 40
    // degrees at position 0.5 is 20 degrees, about 0.349.
    g.lidAngle = r.lidMaxAngle * param.lidPosition() * float(std::numbers::pi) / 180.0f;
    // The first two values are fractions of the cabinet's width and length; the third is used as a
    // height, unscaled.
    g.referencePoint = {r.floats[0] * d[0], r.floats[1] * d[1], r.floats[2]};
    // The last element of vector4 is not taken: four elements fill all three gains, three fill two
    // and leave the floor gain at 1.
    for (size_t k = 0; k < 3 && k + 1 < r.vector4.size(); ++k) g.pathGain[k] = r.vector4[k];
    const std::vector<float> feedback = valuesAt(r.lidCurveA, param.lidPosition());
    const std::vector<float> spread = valuesAt(r.lidCurveB, param.lidPosition());
    // A curve that does not yield exactly three values is passed over, which keeps the defaults of
    // feedback 0 and delay scale 1.
    for (size_t k = 0; k < 3; ++k) {
        if (feedback.size() == 3) g.feedback[k] = feedback[k];
        if (spread.size() == 3) g.delayScale[k] = spread[k];
    }
    for (uint32_t key : inst.keyPositions) g.keys.push_back(float(key));
    // The ray model interpolates between keys and refuses fewer than two, so a shorter list is
    // replaced by the ends of the 88-key range.
    if (g.keys.size() < 2) g.keys = {21.0f, 108.0f};
    if (!KELM_CHECK(r.intA > 0 && r.intB > 0)) return false;
    g.gridColumns = uint32_t(r.intA);
    g.gridMask.assign(size_t(r.intA) * size_t(r.intB), 1.0f);
    if (!KELM_CHECK(param.channelMapReady != 0)) return false;
    for (uint32_t i = 0; i < param.channelMap.size(); ++i) {
        std::vector<float> p = param.micPositionInCabinet(i);
        if (!KELM_CHECK(p.size() == 3)) return false;
        g.microphones.push_back(std::move(p));
        // CabinetRays::compute demands one kind per microphone, so this list grows in step with
        // the positions.
        g.microphoneKinds.push_back(0);
    }
    return true;
}

bool makeSoundboardRequest(const Param& param, const ModelEntryRecord& record, const CabinetRays::Geometry& g,
    SoundboardIRParams& out)
{
    using D = ModelEntryDetail;
    if (!KELM_CHECK(record.hasSoundboard() != 0)) return false;
    const D& s = record.soundboard();
    if (!KELM_CHECK(s.bridgeLine().size() == 4 && s.reflectionGains().size() == 3)) return false;
    const InstrumentData& inst = param.instrumentData();
    const size_t c = std::min<size_t>(g.noteRecord, inst.cabinets.empty() ? 0 : inst.cabinets.size() - 1);
    // lidMaxAngle goes over in its stored degrees, next to the opening, while the geometry's
    // lidAngle already combines the two in radians.
    const float lidMaxAngle = inst.cabinets.empty() ? CabinetRecord().lidMaxAngle : inst.cabinets[c].lidMaxAngle;

    out = SoundboardIRParams{};
    out.entryIndex = int32_t(g.noteRecord);
    out.simulationRate = s.soundboardValue(D::kSimulationRate);
    out.stencilWeight = s.soundboardValue(D::kStencilWeight);
    out.engineRate = param.internalRenderRate();
    // The board spans the cabinet's footprint: its length runs along x.
    out.boardLength = g.width;
    out.boardWidth = g.length;
    out.boardHeight = g.boardHeight;
    out.lidMaxAngle = lidMaxAngle;
    out.lidOpening = param.lidPosition();
    out.reflectionGains = s.reflectionGains();
    out.rimHeight = s.soundboardValue(D::kRimHeight);
    out.bridgeLine = s.bridgeLine();
    out.excitationRow = s.soundboardValue(D::kExcitationRow);
    out.thickness = s.soundboardValue(D::kThickness);
    out.soundSpeed = g.speedOfSound;
    out.driveScale = s.soundboardValue(D::kDriveScale);
    out.cutX = s.soundboardValue(D::kCutX);
    out.cutY = s.soundboardValue(D::kCutY);
    out.waveSpeed = s.soundboardValue(D::kWaveSpeed);
    out.bridgeWaveSpeed = s.soundboardValue(D::kBridgeWaveSpeed);
    out.edgeRatio = s.soundboardValue(D::kEdgeRatio);
    out.damping = s.soundboardValue(D::kDamping);
    out.stiffnessDamping = s.soundboardValue(D::kStiffnessDamping);
    out.duration = s.soundboardValue(D::kDuration);
    out.spectralExponent = s.soundboardValue(D::kSpectralExponent);
    out.radiationMode = int32_t(s.soundboardValue(D::kRadiationMode));
    out.pulseWidth = s.soundboardValue(D::kPulseWidth);
    out.positionCurve = s.positionCurve();
    out.curveBandwidth = s.soundboardValue(D::kCurveBandwidth);
    out.flattenBandwidth = s.soundboardValue(D::kFlattenBandwidth);
    out.targetLevel = s.soundboardValue(D::kTargetLevel);
    out.integratorCorner = s.soundboardValue(D::kIntegratorCorner);

    // Positions and the per-microphone lists below share one order, so index i means the same
    // microphone in all of them.
    out.micPositions = g.microphones;
    for (uint32_t i = 0; i < g.microphones.size(); ++i) {
        // A model type the table lacks takes the type-0 model.
        const MicrophoneModel* model = MicrophoneModelTable::find(param.micModel(i));
        if (model == nullptr) model = MicrophoneModelTable::find(0);
        if (!KELM_CHECK(model != nullptr)) return false;
        // Outside the user's microphones every spectrum is flattened; a user
        // microphone follows its proximity-compensation switch. The type-0
        // model keeps its contrast either way.
        const bool flat = param.proximityCompensationOn(i);
        out.micFlatFlags.push_back(flat ? 1 : 0);
        out.micContrast.push_back(flat && model->type != 0 ? 0.0f : model->contrast);
        out.micPattern.push_back(model->pattern);
        out.micResponse.push_back(model->response);
        // Capsules of all microphones lie in one flat list with their owner beside them:
        // microphones with one and two directions give capsuleMic 0, 1, 1.
        for (const std::array<float, 3>& d : param.micDirections(i)) {
            out.capsuleOffsets.push_back({d[0], d[1], d[2]});
            out.capsuleMic.push_back(int32_t(i));
        }
    }
    return true;
}

bool readCabinetInputs(const Param& param, const SampleSet* samples, float layerWeightMean, PolyCabinet::Inputs& in)
{
    const InstrumentData& inst = param.instrumentData();
    const AllUserParams& user = param.userParams();
    if (!KELM_CHECK(!inst.modelEntries.empty())) return false;
    in = PolyCabinet::Inputs{};
    in.layered = layeredMode(inst);
    // In layered mode every cabinet record (an output layer of the notes) is an
    // entry, and each needs its note record.
    const size_t n = in.layered ? inst.cabinets.size() : 1;
    // Entry c reads modelEntries[c], so too few note records are refused before the loop.
    if (!KELM_CHECK(inst.modelEntries.size() >= n)) return false;
    const float lid = param.lidPosition();
    for (uint32_t c = 0; c < n; ++c) {
        const ModelEntryRecord& e = inst.modelEntries[c];
        PolyCabinet::Record r;
        if (!readCabinetGeometry(param, c, r.geometry)) return false;
        r.soundboardModel = e.soundboardSwitch() != 0;
        for (float item : e.impulseItems()) {
            // Checked as a float before the cast, since converting a value outside the integer's
            // range is undefined; NaN fails the comparison as well.
            if (!KELM_CHECK(item >= 0.0f && item < 65536.0f)) return false;
            r.impulseItems.push_back(uint32_t(item));
        }
        r.fixedDelaysFirst = e.fixedDelaysFirst();
        r.fixedDelaysOthers = e.fixedDelaysOthers();
        r.fixedFeedbacks = e.fixedFeedbacks();
        r.fixedGains = e.fixedGains();
        r.allpassDelays = valuesAt(e.allpassDelayCurve(), lid);
        r.allpassGains = valuesAt(e.allpassGainCurve(), lid);
        r.percentages = e.optimizerPercentages();
        r.costLimit = e.optimizerCostLimit();
        r.grouping = float(e.optimizerGrouping());
        if (!KELM_CHECK(e.referenceNote() >= 0.0f && e.referenceNote() < 128.0f)) return false;
        r.referenceNote = uint32_t(e.referenceNote());
        // Stored impulse items take precedence over the soundboard model; a request is built just
        // for a layered record that has none. It must run before the move below, as it reads
        // r.geometry.
        if (r.soundboardModel && in.layered && r.impulseItems.empty())
            if (!makeSoundboardRequest(param, e, r.geometry, r.soundboard)) return false;
        in.records.push_back(std::move(r));
    }
    const std::vector<float>& level = inst.modelEntries[0].levelSetting();
    if (level.size() == 3) in.levelSetting = {level[0], level[1], level[2]};
    in.keepRays = inst.keepCabinetRays() != 0;
    in.instrumentMode = user.outputMode;
    in.alignment = user.micDelayCompensation != 0;
    in.delayScale = 1.0f; // the user record has no delay scale of its own
    for (uint32_t key : inst.keyPositions) in.keys.push_back(float(key));
    in.keyDelaysFirst = inst.keyDelaysFirstMic();
    in.keyDelaysOthers = inst.keyDelaysOtherMics();
    in.referenceRate = inst.rate1;
    in.frequencies = inst.frequencies;
    // Raised to at least 1 before the cast, so a zero or negative block size ends as 1.
    in.blockLength = uint32_t(std::max(param.renderSettings().blockSize, 1));
    in.layerWeightMean = layerWeightMean;
    // Captures the raw pointer, so the sample set must outlive every use of this callback. A null
    // set, an absent item or one without channels gives null.
    in.impulseItem = [samples](uint32_t item) -> SharedSamples {
        const InterleavedSampleData* data = samples ? samples->findItem(5, int32_t(item)) : nullptr;
        if (data == nullptr || data->channelCount == 0) return nullptr;
        const size_t frames = data->frameCount();
        auto first = std::make_shared<SimdVector>(frames);
        // Keeps the first channel of the interleaved frames: with two channels it reads samples 0,
        // 2, 4 and so on.
        for (size_t f = 0; f < frames; ++f) first->data[f] = data->samples.data[f * data->channelCount];
        return first;
    };
    return true;
}

} // namespace kelm
