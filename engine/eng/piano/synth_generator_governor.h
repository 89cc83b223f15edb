// The main resonator bank of a note and what changes in it while the note
// sounds. Before every block the governor turns the note's inputs (pitch bend
// and key cents, damper lift and position, key held, half-pedal mark, rattle
// contact) and the time since the strike into the bank's control settings: extra
// damping that takes the remaining level down by 90 dB within a time set by the
// damper lift, shaped over the partials by where the damper touches the string;
// the bloom (a temporary decay profile after the strike that holds and then
// fades); a pitch glide after the strike and a drop while damped; the smoothed
// pitch. It also keeps the release ramp, the damping's progress from 0 to 1.
//
// Contract: the note writes the inputs through the setters, calls start() once
// per note and renderBlock() once per block, all on the thread that holds the
// note. Neither start() nor renderBlock() allocates (the curves keep storage
// reserved at construction, the bank's arrays come from the note's arena) or
// waits; broken inputs are refused through the engine's checks.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "eng/params/interpolated_data.h"
#include "eng/piano/pitch_smoother.h"
#include "eng/piano/synth_generator.h"

namespace kelm {

class SamplesChunk;

// What the governor reads of the key's model when a note starts.
struct GovernorModel {
    float sampleRate = 48000.0f;
    uint32_t blockLength = 256;
    uint32_t noteNumber = 60;
    float dampingTime = 1.0f; // s: c0 of the damping-time polynomial
    float fundamental = 0.0f; // Hz
    // 0 damper damping maximum, 2 tilt scale (Hz), 7 contact damping, 8 contact
    // lift, 11 glide amount, 12 glide time factor, 13 damped pitch factor.
    std::array<float, 14> governorSettings{};
    std::vector<float> quadValues; // c1..c4 of the damping-time polynomial
    const InterpolatedData* bloomShape = nullptr; // over normalised time
    const InterpolatedData* spectralTiltCurve = nullptr; // over frequency
    const InterpolatedData* harmonicTiltCurve = nullptr; // over the harmonic number
    const InterpolatedData* bloomVelocityCurve = nullptr; // over velocity
    float surfaceEnd = 1.0f; // the bloom's normalised end at this key
    std::array<float, 2> pairValues{}; // bloom release fraction: base, velocity slope
    std::array<float, 4> attackSettings{}; // low damping energy, value, start, end
    bool typeIs3WithPickups = false;
    bool typeIs0 = false;
};

class SynthGeneratorGovernor : public SynthGenerator {
public:
    static constexpr uint32_t kCurvePoints = 50;
    static constexpr float kUnset = -1e6f;

    SynthGeneratorGovernor();

    void setDamper(float lift, bool isDamped, bool isKeyHeld);
    void setDamperPosition(float x) { damperPosition = x; }
    void setHalfPedal(float x) { halfPedal = x; }
    void setContact(float x) { contact = x; }
    // False (internal error, nothing changed) for |cents| of 100000 or more.
    bool setPitch(float cents, float keyCentsIn);

    bool start(const GovernorModel& model, bool driven, float velocity, float velocityResponse, float fadePeriods,
        bool squaredFade, float bloomDepth, float bloomTime, int quality, uint32_t delay, PartialSet& set,
        Arena& arena);
    // One block through the bank (`io` is read and written).
    uint32_t renderBlock(SamplesChunk& io);
    // The control step alone: true when a setting of the bank changed.
    bool control();

    // Inputs.
    PitchSmoother pitchSmoother;
    float keyCents = 0.0f, appliedKeyCents = 0.0f;
    float damperLift = kUnset, damperPosition = kUnset, halfPedal = 0.0f, contact = 0.0f;
    bool damped = false, keyHeld = true;
    float previousLift = kUnset, previousPosition = kUnset, previousHalfPedal = 0.0f, previousContact = 0.0f;

    // Note constants.
    float samplePeriodSeconds = 0.0f, bloomTimeScale = 0.0f;
    float dampingTimeValue = 0.0f, fundamental = 0.0f, remainingDb = 0.0f;
    float damperDampingMax = 0.0f, tiltScale = 1.0f, contactDampingFactor = 0.0f, contactLiftFactor = 0.0f;
    float glideAmount = 0.0f, glideTimeFactor = 0.0f, dampedPitchFactor = 1.0f, glideLevel = 0.0f;
    float dampingTimePoly[5] = {};
    InterpolatedDataRt bloomCurve, tiltCurve;
    float bloomMin = 0.0f, bloomMax = 0.0f, bloomReleaseFraction = 0.0f;
    uint32_t bloomLength = 0;
    float lowDampingEnergy = 0.0f, lowDampingValue = 1.0f;
    bool pickups = false, glideAfterStrike = false;
    int refreshCountdown = 0;

    // State.
    uint32_t lastBlockFrames = 0;
    float currentDampingTime = 0.0f;
    float releaseRamp = 0.0f;
    bool bloomDone = false, bloomReleasing = false, glideDone = false, tiltRefreshed = false;
    bool firstBlock = false;

private:
    void refreshTilt();
};

} // namespace kelm
