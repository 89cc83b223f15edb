// The resonator bank of one note: a list of partials turned into damped two-pole
// resonators and rendered block by block through a kernel, either driven by an
// input signal or ringing out freely. Around the kernel: pruning of inaudible
// partials, an onset fade, an output delay, an energy check that retires decayed
// modes, and extra damping whose spectral tilt keeps the bank's energy decay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dsp/simd_vector.h"
#include "eng/piano/synth_generator_impl_sse.h"

namespace kelm {

struct PartialTable;

class Arena;
class LockedBuffer;
class SamplesChunk;

// Staging list of partials: row p holds the stringCount strings of partial p.
class PartialSet {
public:
    // Capacity and size of the four arrays (n a multiple of 4).
    void reserve(uint32_t n);
    // Sets the counts; more entries than the capacity is the fatal error "oPo2".
    bool resize(uint32_t strings, uint32_t partials);
    // Smallest decay of the first row, at least 1.
    float minDecay() const;
    // Copies a key's partial table (strings x partials) into the rows of
    // this set, partial by partial. Refused (internal error, false, set
    // unchanged) when the table does not fit the capacity or is ragged.
    bool load(const PartialTable& table);

    uint32_t stringCount = 0;
    uint32_t partialCount = 0;
    SimdVector frequencies, decays, amplitudes, phases;
};

// Quarter-sine onset fade, optionally squared, else followed by a short low-pass
// that smooths the corner at its end.
struct FadeInRamp {
    void setup(uint32_t preZeroSamples, uint32_t length, bool squaredFade, float sampleRate);
    void apply(float* block, uint32_t frames);

    uint32_t remaining = 0;
    uint32_t tail = 0;
    uint32_t preZero = 0;
    bool squared = false;
    double rotSin = 0.0, rotCos = 1.0;
    double stepSin = 0.0, stepCos = 1.0;
    bool smoothing = false;
    float b1 = 0.0f, b0 = 0.0f, a1 = 0.0f;
    float lastOut = 0.0f, lastIn = 0.0f;
};

class SynthGenerator {
public:
    // Longest internal block the generator accepts.
    static constexpr uint32_t kMaxBlock = 1024;

    SynthGenerator();
    virtual ~SynthGenerator();
    SynthGenerator(const SynthGenerator&) = delete;
    SynthGenerator& operator=(const SynthGenerator&) = delete;

    // Once per voice: creates the SIMD kernel and grows the voice's buffer by this
    // generator's share plus `extraBytes` for the caller (one grow, as each grow
    // allocates and zeroes the whole buffer anew).
    void init(uint32_t maxModes, uint32_t maxBlockLength, LockedBuffer& buffer, size_t extraBytes = 0);
    // Arena bytes that init reserves for (maxModes, maxBlockLength).
    static size_t arenaBytes(uint32_t maxModes, uint32_t maxBlockLength);
    // 0 scalar, 1 scalar two frames per step, 2 (and 3) SIMD; false when refused.
    bool createKernel(int type);

    // Prepares a note. modeType 1: driven (takes input), 0: free. False when refused.
    bool setup(float sampleRate, uint32_t modeType, float fadePeriods, bool squaredFade, uint32_t blockLen,
        uint32_t delay, int quality, PartialSet& partials, Arena& arena);

    // Renders one block (mono, blockLength frames); the output is written.
    uint32_t process(const SamplesChunk& in, SamplesChunk& out);
    uint32_t processInPlace(SamplesChunk& io);

    SGenImpl_Base* kernelPtr() { return kernel.get(); }
    uint32_t activeModes() const { return kernel ? kernel->activeCount : 0; }

    // Kept modes of the last setup (pruning).
    uint32_t prunePartials(PartialSet& partials, float sampleRate) const;
    void updateCoefficients();
    void cullModes(bool driven);
    void restoreModes();
    float modeEnergies();
    // Asks for the lines of the arrays modeEnergies reads and writes beside the state.
    void prefetchModeArrays() const;

    std::unique_ptr<SGenImpl_Base> kernel;
    float samplePeriod = 0.0f;
    uint32_t samplesRendered = 0;
    uint32_t modeCount = 0;
    bool firstRun = false;
    // Per mode: versine = 1 - cos w (kept apart from cos w for its precision at
    // low frequencies), sinOmega = sin w, invOmega = 1 / w, radius = r.
    SimdVector frequency, decay, versine, sinOmega, invOmega, radius, energy, gainCos, gainSin;
    SimdVector delayBuffer;
    float totalEnergy = 1.0f;
    float firstDecay = 0.0f;
    FadeInRamp fade;
    uint32_t blockLength = ~0u;
    uint32_t outputDelay = 0;
    float threshold = 1e-4f;
    // A free bank's mode whose energy is under this share of the loudest mode's
    // (-80 dB) and that decays at least as fast stops.
    static constexpr float kMaskedEnergyRatio = 1e-8f;
    // Free passes measure and cull the modes once in this many blocks.
    static constexpr uint32_t kCullPeriod = 4;
    uint32_t cullCountdown = 0;
    float lastInput = 0.0f;

    // Control settings, written by the owner between blocks.
    float pitchFactor = 1.0f;
    SimdVector tiltA;
    float tiltWeightA = 0.0f;
    SimdVector tiltB;
    float tiltWeightB = 0.0f;
    float extraDamping = 0.0f;
    float lowDampingFactor = 1.0f;
    float lowDampingStart = 0.0f;
    float lowDampingEnd = 0.0f;

    float dampingOffset = 0.0f;
    float lastPitchFactor = -1e6f;
    bool dirty = false;
    uint32_t refreshInterval = 1;
    uint32_t refreshCounter = 0;

private:
    bool driven() const { return kernel && kernel->modeType == 1; }
    void releaseArrays();
    void computeAngles();
};

} // namespace kelm
