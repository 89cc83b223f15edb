// Kernels of the resonator bank: the inner loops that advance every mode of a
// note by one internal block and sum the modes into a mono signal.
//
// Each mode is a damped two-pole resonator kept as a value p (the sample it adds
// to the output at this frame) and a step d (the difference to its next sample).
// Its coefficients are B = 1 - r^2 and K = 1 - 2 r cos w + r^2 = |1 - r e^(iw)|^2,
// its input gains Ga and Gb. At every frame the kernel adds p to the output, then
//   p <- p + d
//   d <- (d - B*d) - K*p + Ga*x[n] + Gb*x[n-1]
// which is y[n+2] = 2 r cos w y[n+1] - r^2 y[n] + input terms. B and K are small
// for low, slowly decaying modes and keep their relative precision in single
// precision, so frequency and decay are off by about 1e-7 of themselves; a stored
// 2 r cos w would put a 27.5 Hz mode cents off, a stored r^2 its decay a
// thousandth. The step d stays small at low frequencies, so its own rounding does
// not swamp the mode either.
//
// Arrays hold two slots per mode: (p, d), (B, K) and (Ga, Gb). In the four-lane
// layout (laneShift 2) a group of four modes takes eight floats: the four first
// slots, then the four second slots; in the pair layout (laneShift 0) each mode
// takes (first, second). Spare modes
// past the active count have zero gains and state, so they add nothing.
#pragma once

#include <cstdint>

#include "dsp/simd_vector.h"

namespace kelm {

class Arena;

class SGenImpl_Base {
public:
    virtual ~SGenImpl_Base();
    SGenImpl_Base(const SGenImpl_Base&) = delete;
    SGenImpl_Base& operator=(const SGenImpl_Base&) = delete;

    // Converts the selected arrays from the four-lane layout to the kernel's own.
    virtual void relayout(bool coefficients, bool gainArrays, bool stateArray);
    // Advances all modes by `frames` samples driven by input[0..frames); input[-1]
    // (the last input of the previous block) must be readable. Writes the output.
    virtual void runDriven(const float* input, float* output, uint32_t frames) = 0;
    // The same without input.
    virtual void runFree(float* output, uint32_t frames) = 0;

    // Carves the three arrays for `count` modes (rounded up to the granule) from the
    // arena; every slot starts at zero.
    void resize(uint32_t count, uint32_t type, Arena& arena);
    // Moves the last active mode into mode i and silences the freed slot (its
    // coefficients stay).
    void removeMode(uint32_t i);

    // Index of the first slot of mode i; the second slot is laneWidth() further.
    uint32_t slotIndex(uint32_t i) const
    {
        return (((i >> laneShift) * 2) << laneShift) + (i & (laneWidth() - 1));
    }
    uint32_t laneWidth() const { return 1u << laneShift; }

    SimdVector coeffs, gains, state;
    uint32_t activeCount = 0;
    uint32_t fullCount = 0;
    uint32_t laneShift = 0;
    uint32_t modeGranule = 4;
    uint32_t modeType = 0;
    // The eight-lane paths are in use (only the SIMD kernel has them), the free
    // one with fused sums where the processor has FMA, and on sixteen lanes where
    // it has AVX-512 and the feature word keeps it.
    bool useAvx = false;
    bool useFma = false;
    bool useAvx512 = false;

protected:
    SGenImpl_Base(uint32_t shift, uint32_t granule);
};

// Base of the two scalar kernels.
class SGenImpl_FPU : public SGenImpl_Base {
public:
    void relayout(bool coefficients, bool gainArrays, bool stateArray) override;

protected:
    SGenImpl_FPU() : SGenImpl_Base(0, 4) {}
};

// One frame per step.
class SGenImpl_FPU_std : public SGenImpl_FPU {
public:
    void runDriven(const float* input, float* output, uint32_t frames) override;
    void runFree(float* output, uint32_t frames) override;
};

// Two frames per step (frames must be even); bit-identical to SGenImpl_FPU_std.
class SGenImpl_FPU_fast : public SGenImpl_FPU {
public:
    void runDriven(const float* input, float* output, uint32_t frames) override;
    void runFree(float* output, uint32_t frames) override;
};

// Four-lane kernel, with eight-lane paths when the processor has AVX. Frames must
// be a multiple of 4.
class SGenImpl_SSE : public SGenImpl_Base {
public:
    SGenImpl_SSE();
    void runDriven(const float* input, float* output, uint32_t frames) override;
    void runFree(float* output, uint32_t frames) override;

    // Chooses the paths (AVX only when the processor allows it, AVX-512 with it when
    // the feature word also has it); sets the granule. Call before resize.
    void setUseAvx(bool on);
};

namespace detail {
// Eight-lane bodies (synth_generator_impl_sse_avx.cpp). `groups` is the number of
// four-mode groups to run, a multiple of 2.
void sgenDrivenAvx(float* state, const float* coeffs, const float* gains, uint32_t groups, const float* input,
    float* output, uint32_t frames);
void sgenFreeAvx(float* state, const float* coeffs, uint32_t groups, float* output, uint32_t frames);
// sgenFreeAvx with the mode sums fused (synth_generator_impl_sse_avx2.cpp; needs
// simdFmaEnabled()): the same samples and states bit for bit.
void sgenFreeFma(float* state, const float* coeffs, uint32_t groups, float* output, uint32_t frames);
// The free kernel on sixteen lanes with fused products and lane-wise sums
// (synth_generator_impl_sse_avx512.cpp; needs simdAvx512Enabled()): sgenFreeAvx's
// samples and states but for rounding. It runs whole sixteen-mode registers: the
// arrays hold (groups / 2 + 1) / 2 * 32 floats, the modes past the bank's zero.
void sgenFreeAvx512(float* state, const float* coeffs, uint32_t groups, float* output, uint32_t frames);
// Energies of the modes of `pairs` pairs of groups (the four-lane layout), as
// SynthGenerator::modeEnergies computes them; returns the least of them and `least`.
float sgenEnergiesAvx(const float* state, const float* radius, const float* invOmega, float* energy, uint32_t pairs,
    float least);
} // namespace detail

} // namespace kelm
