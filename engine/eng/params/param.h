// The complete parameter set of one sound as the model and the real-time code
// read it: instrument data, user record, render settings and reverb data, with
// the tables derived from them and every per-note quantity of the model.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "eng/params/all_user_params.h"
#include "eng/params/instrument_data.h"
#include "eng/params/interpolated_data.h"
#include "eng/params/time_stamped.h"
#include "eng/storage/samples_manager.h"

namespace kelm {

class ReverbParams; // the reverb data of a sound, owned by the preset store

// 32-bit MurmurHash2 with seed 0x36363636 over the words (w0, w1, w2), little-endian.
uint32_t hashWords(int32_t w0, int32_t w1, uint32_t w2);
// Plain vector helpers of the per-note family.
float largestEntry(const std::vector<float>& v);
float smallestEntry(const std::vector<float>& v);
float interiorPosition(const std::vector<float>& v);
void addScaled(std::vector<float>& y, float a, const std::vector<float>& v);

class Param {
public:
    static constexpr uint32_t kGuardStart = 0x98765432u;
    static constexpr uint32_t kGuardEnd = 0x1f2e3c4du;

    Param();
    virtual const InstrumentData& instrumentData() const = 0;
    virtual const AllUserParams& userParams() const = 0;
    virtual const RenderSettings& renderSettings() const = 0;
    virtual const ReverbParams* reverbData() const = 0;
    virtual ~Param() = default;

    // ---- set-up -------------------------------------------------------------
    // Instrument range check, user record check, then the guard words. False
    // when the set must not be used.
    bool checkConsistency(const char* label) const;
    bool setup(uint32_t registerIndex, uint32_t registerCount);
    bool computeVelocityTables();
    void buildChannelMap();
    float internalRenderRate() const;
    float clampRates();

    // ---- per-note quantities (x: key position) --------------------------------
    struct KeyBlend {
        float t;
        size_t pos;
        size_t out;
    };
    bool keyBlend(float x, KeyBlend& b) const;
    float blendPerKey(const std::vector<float>& table, const KeyBlend& b) const;
    static int roundedKey(float x) { return int(std::floor(double(x) + 0.5)); }
    float conditionRandom(int32_t salt, float x) const;
    std::array<int32_t, 2> conditionSaltPair(int32_t salt) const;
    float lidPosition() const;

    float noteGain(float x) const;
    float characterAt(float x) const;
    // Centre (Hz) and width (Hz) of the window in which "Character" acts.
    float characterCentreAt(float x) const;
    float characterWidthAt(float x) const;
    // Output layers a note mixes into: the instrument's layer list when the
    // output mode uses layers, else 1.
    uint32_t outputLayerCount() const;
    float pickupDistanceAt(float x) const;
    float pickupSymmetryAt(float x) const;
    float pickupSymmetryShift(float x) const;
    float aftertouchRange(float x) const;
    float cutoffAt(float x) const;
    float qFactorAt(float x) const;
    float impedanceAt(float x, float& userFactor) const;
    float damperPositionAt(float x) const;
    float pinchHarmonicPointAt(float x) const;
    float bloomingEnergyAt(float x) const;
    float bloomingInertiaAt(float x) const;
    float stringLengthAt(float x) const;
    float quadraticEffectAt(float x) const;
    float directSoundAt(float x) const;
    float duplexAt(float x) const;
    float sympatheticAt(float x) const;
    float hammerNoiseAt(float x) const;
    float damperNoiseAt(float x) const;
    float keyReleaseNoiseGain(float x) const;
    float hammerTineNoiseLog(float x) const;
    float conditionFactor(float x) const;
    float dampingAt(float x) const;
    bool hasDamper(float x) const;
    bool registerBuffSwitch() const;
    int clavinetSwitchCode() const;
    std::vector<float> unisonDetunes(float x) const;

    struct HardnessVectors {
        std::vector<float> levels, a, shape, b;
    };
    bool hardnessVectors(float x, HardnessVectors& out) const;
    float inharmonicityCents(int k) const;
    float modelInharmonicity(int k) const;
    float measuredInharmonicity(int k) const;
    std::vector<std::vector<float>> profileAt(const std::vector<float>& positions) const;
    std::vector<float> partialCurve(float x, const InterpolatedSurfaceData& surface) const;
    void surfaceAt(float x, InterpolatedData& out) const;

    float cabinetCurve(size_t c, float x) const;
    float cabinetLidGain(size_t c) const;
    std::vector<float> cabinetVectorA(size_t c) const;
    std::vector<float> cabinetVectorB(size_t c) const;
    std::vector<float> cabinetVectorC(size_t c) const;
    std::vector<float> cabinetConstants(size_t c) const;
    std::array<float, 3> cabinetDimensions(size_t c) const;

    // ---- output mode and microphones (index: output channel) ---------------
    std::vector<float> micPosition(uint32_t index) const;
    std::vector<float> micPositionInCabinet(uint32_t index) const;
    std::vector<std::array<float, 3>> micDirections(uint32_t index) const;
    int32_t micModel(uint32_t index) const;
    bool proximityCompensationOn(uint32_t index) const;
    const Microphone* userMicrophone(uint32_t i) const;
    int32_t userMicChannels() const;
    int32_t soloMicChannel() const;
    bool noSoloMic() const;
    bool isMono() const { return userParams().outputMode == 2; }
    bool isBinaural() const { return userParams().outputMode == 4; }
    bool hasPositionalOutput() const;
    std::vector<int32_t> channelTable() const;
    std::vector<float> channelGains() const;
    bool instrumentSwitch() const { return instrumentData().flagWord != 0; }

    // ---- members ------------------------------------------------------------
    uint32_t guardStart = kGuardStart;
    std::vector<float> noteOnVelocityTable;
    std::vector<float> sustainPedalTable;
    std::vector<float> noteOffVelocityTable;
    std::vector<float> aftertouchTable;
    int32_t firstKey = -1;
    int32_t lastKey = std::numeric_limits<int32_t>::max();
    float carried = 0.5f;
    InterpolatedData equalizerCurve; // positions are natural logarithms of frequencies
    std::vector<uint32_t> channelMap;
    int32_t channelMapReady = 0;
    uint32_t registerIndex = 0;
    uint32_t registerCount = 1;
    uint32_t guardEnd = kGuardEnd;

protected:
    virtual RenderSettings& writableRenderSettings() = 0;

private:
    bool mapReady() const;
    bool firstCabinetFlagged() const;
    const CabinetRecord* cabinet(size_t c) const;
    float userLevelGain(float dB) const;
};

class RParam : public Param {
public:
    const InstrumentData& instrumentData() const override { return *instrument; }
    const AllUserParams& userParams() const override { return user; }
    const RenderSettings& renderSettings() const override { return render; }
    const ReverbParams* reverbData() const override;
    AllUserParams& writableUserParams() { return user; }

    const InstrumentData* instrument = nullptr; // shared, not owned
    const ReverbParams* reverb = nullptr; // shared, not owned
    AllUserParams user;
    RenderSettings render;
    std::shared_ptr<const void> samples; // keeps the instrument's samples alive
    SamplesHandle sampleSet; // the sound's sample set, counted; bound by MultiRParam::attachSamples

protected:
    RenderSettings& writableRenderSettings() override { return render; }
};

class MultiParam {
public:
    virtual size_t count() const = 0;
    virtual const Param* item(size_t i) const = 0;
    virtual ~MultiParam() = default;
};

class MultiRParam : public MultiParam {
public:
    size_t count() const override { return sets.size(); }
    // Null (and an internal error) past the end.
    const Param* item(size_t i) const override;
    // Copies another multi-set and prepares every register; on any refusal
    // this set keeps its previous contents and false is returned.
    bool assignFrom(const MultiRParam& source);
    // Checks every sound before a model is built from the set: false after a
    // report when the set is empty or a sound fails its consistency check.
    bool checkAll() const;
    // Binds every sound's sample set to `manager`, in order, loading what is
    // missing; false when a sound has no sample set or it is bound elsewhere
    // (the other sounds are still bound).
    bool attachSamples(SamplesManager& manager);

    std::vector<RParam> sets;
};

} // namespace kelm
