/*
 * Steers the damping and pitch of one note block by block on top of the resonator bank it
 * inherits. The owner gives damper and pitch settings between blocks; start then takes the note's
 * model, prepares the bank and resets the per-note state. From there renderBlock runs control,
 * which turns the settings and the samples rendered so far into tilt weights, extra damping and a
 * pitch factor, and then lets the bank render. The damper settings must be in place before start,
 * which refuses unset ones.
 */
#include "eng/piano/synth_generator_governor.h"

#include <algorithm>
#include <cmath>

#include "bas/error.h"
#include "dsp/samples_chunk.h"

namespace kelm {

namespace {
constexpr double kGovernorPi = 3.14159265358979323846;
// One decibel in nepers, ln(10) / 20; it turns a level in dB into the exponent of an exponential
// decay.
constexpr float kNepersPerDb = 0.11512925464970229f;
constexpr float kMaxCents = 100000.0f;

// A null or empty curve gives the fallback, so callers can pass optional curves unchecked.
float curveAt(const InterpolatedData* c, float x, float fallback)
{
    return c && c->hasPoints() ? c->valueAt(x, 0, kCurveHoldEnds) : fallback;
}
} // namespace

SynthGeneratorGovernor::SynthGeneratorGovernor()
{
    for (InterpolatedDataRt* c : {&bloomCurve, &tiltCurve}) {
        c->reserve(kCurvePoints);
        c->lockStorage();
        c->setConstant(0.0f);
    }
}

void SynthGeneratorGovernor::setDamper(float lift, bool isDamped, bool isKeyHeld)
{
    // A pickup instrument whose damper rests fully lifted on a damped note: the
    // damper acts as if down.
    damperLift = (pickups && isDamped && lift == 1.0f) ? 0.0f : lift;
    damped = isDamped;
    keyHeld = isKeyHeld;
}

// Only sets the smoother's target, which control steps towards block by block, while keyCents
// applies in full at the next control. Out-of-range and NaN cents fail the comparison, and both
// old values stay.
bool SynthGeneratorGovernor::setPitch(float cents, float keyCentsIn)
{
    if (!KELM_CHECK(std::fabs(cents) < kMaxCents)) return false;
    pitchSmoother.target = cents;
    keyCents = keyCentsIn;
    return true;
}

bool SynthGeneratorGovernor::start(const GovernorModel& m, bool driven, float velocity, float velocityResponse,
    float fadePeriods, bool squaredFade, float bloomDepth, float bloomTime, int quality, uint32_t delay,
    PartialSet& set, Arena& arena)
{
    if (!KELM_CHECK(damperLift != kUnset && damperPosition != kUnset)) return false;
    if (!KELM_CHECK(m.quadValues.size() == 4)) return false;
    if (!pitchSmoother.configure(m.sampleRate, m.blockLength)) return false;
    if (pitchSmoother.target == PitchSmoother::kUnset) pitchSmoother.target = 0.0f;

    previousLift = damperLift;
    previousPosition = damperPosition;
    previousHalfPedal = halfPedal;
    previousContact = contact;
    appliedKeyCents = 0.0f;
    keyHeld = true;
    lastBlockFrames = 0;

    pickups = m.typeIs3WithPickups;
    glideAfterStrike = m.typeIs0;
    // Read before setup, which gets the set as a mutable reference and may change it.
    const float minDecay = set.minDecay();
    if (!setup(m.sampleRate, driven ? 1 : 0, fadePeriods, squaredFade, m.blockLength, delay, quality, set, arena))
        return false;

    samplePeriodSeconds = 1.0f / m.sampleRate;
    bloomTimeScale = 1.0f / (std::max(bloomTime, 0.001f) * m.sampleRate);
    dampingTimeValue = m.dampingTime;
    fundamental = m.fundamental;
    // The part of a 90 dB fall that the slowest partial does not manage by itself within the
    // damping time. With a decay of 2 per second and 1.5 s it loses 20 * 2 * 1.5 * 0.4343 = 26 dB,
    // which leaves 64 dB; the clamp covers partials that fall faster.
    remainingDb = std::max(90.0f - 20.0f * minDecay * m.dampingTime * 0.4342944622039795f, 0.0f);
    const auto& g = m.governorSettings;
    damperDampingMax = g[0];
    tiltScale = g[2];
    contactDampingFactor = g[7];
    contactLiftFactor = g[8];
    glideAmount = g[11];
    glideTimeFactor = g[12];
    dampedPitchFactor = g[13];
    glideLevel = velocityResponse;
    dampingTimePoly[0] = m.dampingTime;
    for (int i = 0; i < 4; ++i) dampingTimePoly[i + 1] = m.quadValues[size_t(i)];

    // Overrides what setDamper stored before the start: each note begins undamped, with its key
    // held.
    damped = false;
    tiltRefreshed = false;
    // Gives 8 to 47 blocks depending on the note, so the notes of a chord tend to refresh their
    // tilt in different blocks. Note 60 gives (60 ^ 0x3A9) % 40 + 8 = 917 % 40 + 8 = 45.
    refreshCountdown = int((m.noteNumber ^ 0x3A9u) % 40u) + 8;
    glideDone = false;
    currentDampingTime = 0.0f;
    releaseRamp = 0.0f;

    tiltA.setSizeWithinCapacity(modeCount);
    tiltB.setSizeWithinCapacity(modeCount);
    std::fill(tiltA.begin(), tiltA.end(), 0.0f);
    std::fill(tiltB.begin(), tiltB.end(), 0.0f);
    tiltWeightB = 0.0f;

    // The bloom: per-mode extra decay over the harmonic number, its weight over
    // time from the key's bloom shape.
    const float a = curveAt(m.bloomVelocityCurve, velocity, 0.0f) * bloomDepth / std::max(bloomTime, 0.001f);
    if (a != 0.0f) {
        const float f0 = std::max(m.fundamental, 0.1f);
        for (uint32_t i = 0; i < modeCount; ++i) tiltB[i] = curveAt(m.harmonicTiltCurve, frequency[i] / f0, 0.0f) * a;
        if (!(m.bloomShape && m.bloomShape->hasPoints() && bloomCurve.assign(*m.bloomShape))) bloomCurve.setConstant(0.0f);
    } else {
        bloomCurve.setConstant(0.0f);
    }
    if (!(m.spectralTiltCurve && m.spectralTiltCurve->hasPoints() && tiltCurve.assign(*m.spectralTiltCurve)))
        tiltCurve.setConstant(0.0f);
    bloomDone = bloomReleasing = false;

    if (a != 0.0f && modeCount > 0) {
        const auto range = std::minmax_element(tiltB.begin(), tiltB.end());
        const float d = bloomCurve.value(m.surfaceEnd, kCurveHoldEnds);
        bloomMin = d * *range.first;
        bloomMax = d * *range.second;
        if (bloomMin > bloomMax) std::swap(bloomMin, bloomMax);
        // Makes bloomMax + dampingOffset start at zero, the sum that control compares with the
        // release threshold.
        dampingOffset = -bloomMax;
        // The sample at which the curve reaches surfaceEnd. With surfaceEnd 1, a bloom time of 0.5
        // s and 48000 Hz this is 24000, and bloomTimeScale maps that sample back to 1.
        bloomLength = uint32_t(std::lround(std::max(0.0, double(m.surfaceEnd) * m.sampleRate * bloomTime)));
        bloomReleaseFraction =
            std::min(m.pairValues[0] + velocity * m.pairValues[1] * bloomDepth, 0.98f);
    } else {
        bloomMin = bloomMax = bloomReleaseFraction = 0.0f;
        bloomLength = 0;
        dampingOffset = 0.0f;
    }

    lowDampingEnergy = m.attackSettings[0];
    lowDampingValue = m.attackSettings[1];
    lowDampingStart = m.attackSettings[2];
    lowDampingEnd = m.attackSettings[3];
    firstBlock = true;
    return true;
}

// Fills tiltA from the damper position x: a mode at n times the fundamental gets -cos(2 pi n x),
// faded towards high frequencies. At x = 0.125 the fundamental gets -0.71 and the fourth harmonic
// +1 before the fade. The tilt curve only counts below x = 0.125, where s is above zero.
void SynthGeneratorGovernor::refreshTilt()
{
    const uint32_t active = activeModes();
    const float w = damperPosition * float(2.0 * kGovernorPi) / fundamental;
    const float s = std::max(1.0f - 8.0f * damperPosition, 0.0f);
    for (uint32_t i = 0; i < active && i < tiltA.size; ++i) {
        const float f = frequency[i];
        tiltA[i] = -std::cos(f * w) * std::exp(-f / tiltScale);
        if (s > 0.0f) tiltA[i] += tiltCurve.value(f, kCurveHoldEnds) * s;
    }
    tiltRefreshed = true;
}

// Returns whether the bank's coefficients need an update. The previous* fields hold the settings
// last acted on, so a resting damper costs no recomputation.
bool SynthGeneratorGovernor::control()
{
    bool changed = firstBlock;
    firstBlock = false;
    const uint32_t active = activeModes();
    if (active == 0) return false;
    if (!KELM_CHECK(tiltA.size == active)) return false;

    const float weightA = tiltWeightA, weightB = tiltWeightB;
    // Bloom.
    if (!bloomDone) {
        if (samplesRendered >= bloomLength) bloomDone = true;
        tiltWeightB = bloomCurve.value(float(samplesRendered) * bloomTimeScale, kCurveHoldEnds);
    } else if (bloomReleasing) {
        // Falls at 6000 dB per second.
        tiltWeightB *= std::pow(10.0f, -6000.0f * float(lastBlockFrames) * samplePeriodSeconds / 20.0f);
        if (tiltWeightB < 1e-10f) tiltWeightB = 0.0f;
    } else if (bloomMax + dampingOffset > (bloomMax - bloomMin) * bloomReleaseFraction) {
        bloomReleasing = true;
    }
    // previousHalfPedal is updated further down, so a pedal move reaches the bloom one block
    // later.
    tiltWeightB *= 1.0f - previousHalfPedal;

    const float lowFactor = (damped && lowDampingEnergy > totalEnergy) ? lowDampingValue : 1.0f;
    if (lowFactor != lowDampingFactor) {
        lowDampingFactor = lowFactor;
        changed = true;
    }

    // Prepares the tilt ahead of the first damper contact, which then skips the refresh if the
    // position has not moved.
    if (refreshCountdown == 0 && !tiltRefreshed)
        refreshTilt();
    else
        --refreshCountdown;

    // Damper and rattle contact.
    const bool touching = damped || contact > 0.0f;
    if (touching != (tiltWeightA != 0.0f) || damperLift != previousLift || damperPosition != previousPosition ||
        contact != previousContact) {
        const float extra = extraDamping;
        if (!touching) {
            tiltWeightA = extraDamping = currentDampingTime = 0.0f;
        } else {
            const float k3 = contact * contact * contact;
            if (!tiltRefreshed || damperPosition != previousPosition) {
                refreshTilt();
                changed = true;
            }
            const float u = std::min(std::max(k3 * contactLiftFactor, 0.0f), 1.0f);
            // Contact limits the lift: the damping time follows the lower of the damper's lift and
            // 1 - u.
            const float t = std::min(damperLift, 1.0f - u);
            const float t4 = t * t * t * t;
            const float* c = dampingTimePoly;
            // A polynomial in the fourth power of the lift, so the time stays near c[0] until the
            // damper is well up. With c[0] = 0.2, c[1] = 1.6 and the rest zero, a lift of 0.5
            // gives 0.2 + 0.0625 * 1.6 = 0.3 s.
            currentDampingTime = c[0] + t4 * (c[1] + t4 * (c[2] + t4 * (c[3] + t4 * c[4])));
            // The decay per second that removes the remaining level in that time.
            extraDamping = currentDampingTime > 0.0f ? remainingDb * kNepersPerDb / currentDampingTime : 0.0f;
            tiltWeightA = std::max(k3 * contactDampingFactor, (1.0f - damperLift) * damperDampingMax);
        }
        previousLift = damperLift;
        previousPosition = damperPosition;
        previousContact = contact;
        previousHalfPedal = halfPedal;
        if (extra != extraDamping) changed = true;
    } else {
        previousHalfPedal = halfPedal;
    }
    // Comparing with the weights from the start of the call also catches the block in which a
    // weight drops to zero.
    if (tiltWeightA != 0.0f || tiltWeightB != 0.0f || tiltWeightA != weightA || tiltWeightB != weightB) changed = true;

    // Pitch.
    if (pitchSmoother.step()) changed = true;
    if (keyCents != appliedKeyCents) {
        appliedKeyCents = keyCents;
        changed = true;
    }
    if (!KELM_CHECK(!pitchSmoother.resetPending)) return changed;
    const float cents = pitchSmoother.value + appliedKeyCents;
    // Rebuilt from the cents in each block, so the glide factors below never accumulate. 1200
    // cents give a factor of 2.
    pitchFactor = cents == 0.0f ? 1.0f : std::exp2(cents / 1200.0f);

    const float t = float(samplesRendered) * samplePeriodSeconds;
    if (glideAfterStrike) {
        if (glideAmount != 0.0f && !glideDone) {
            const float e = std::exp(-t * firstDecay) * glideLevel;
            // The glide follows the square of the decaying level. With glideLevel 0.8 and
            // glideAmount 0.001 it starts at 0.00064, about 1.1 cents, and ends for good once it
            // is within 1e-5.
            const float g = e * e * glideAmount / (t * glideTimeFactor + 1.0f);
            if (std::fabs(g) <= 1e-5f) {
                glideDone = true;
            } else {
                pitchFactor *= 1.0f + g;
                changed = true;
            }
        }
    } else if (damped) {
        // With pickups, a held key or a half pedal from 0.05 up keeps the damped pitch factor
        // away. Otherwise glideDone is set too, so the glide does not resume if the damper lifts
        // again.
        if (!(pickups && (keyHeld || previousHalfPedal >= 0.05f))) {
            glideDone = true;
            pitchFactor *= dampedPitchFactor;
            if (dampedPitchFactor != 1.0f) changed = true;
        }
    } else if (!glideDone) {
        const float g = glideLevel * glideLevel * glideAmount / (t * glideTimeFactor + 1.0f);
        if (std::fabs(g) <= 1e-5f) {
            glideDone = true;
        } else {
            pitchFactor *= 1.0f + g;
            changed = true;
        }
    }
    return changed;
}

uint32_t SynthGeneratorGovernor::renderBlock(SamplesChunk& io)
{
    // Only raises the flag, so an update already asked for is not lost. Control must come before
    // process for the new settings to act on this block.
    if (control()) dirty = true;
    const uint32_t frames = process(io, io);
    // Used by the next control to scale the bloom's fall; it is zero after start.
    lastBlockFrames = frames;
    // Counts the damped time as a fraction from 0 to 1. With a damping time of 0.5 s, 48 frames at
    // 48000 Hz add 0.002, provided five times dampingTimeValue is not shorter. Lifting the damper
    // pauses it, and start resets it.
    if (currentDampingTime != 0.0f && releaseRamp < 1.0f)
        releaseRamp = std::min(releaseRamp + float(frames) * samplePeriodSeconds / std::min(currentDampingTime, 5.0f * dampingTimeValue),
            1.0f);
    return frames;
}

} // namespace kelm
