// A bank of two-pole resonators that all hear one input and add their ring
// into one output, y[n] = c0 x[n] + c1 y[n-1] + c2 y[n-2] per resonator: the
// string set runs three of them. Resonators are stored four to a group (the
// four c0, then the four c1, then the four c2; the state as the four older
// values, then the four newer) and run two groups at a time with four-lane
// vectors, or eight (the last four alone) with eight-lane vectors where the CPU
// has AVX; a plain scalar form serves as the reference.
//
// setCount and the constructor allocate (control side); setResonator, process
// and clearState do not and may run on the audio thread. process takes blocks
// of an even number of frames, at most kMaxFrames; anything else is refused
// with one report and leaves the output as it was.
#pragma once

#include <cstdint>

#include "dsp/simd_vector.h"

namespace kelm {

class ObfHImpB {
public:
    virtual ~ObfHImpB() = default;
    virtual void setCount(uint32_t n) = 0;
    // Resonator i gets c0, c1 = -b and c2 = -c.
    virtual void setResonator(uint32_t i, float c0, float b, float c) = 0;
    virtual bool process(const float* input, float* output, uint32_t frames) = 0;
    virtual void clearState() = 0;
};

class HarpImpl_SIMD : public ObfHImpB {
public:
    static constexpr uint32_t kMaxFrames = 4096;
    // Four or eight lanes, or 1 for the scalar reference; 0 picks eight lanes when
    // the CPU feature word marks AVX usable, else four. Eight lanes asked for on a
    // processor without AVX give four.
    explicit HarpImpl_SIMD(int lanes = 0);

    void setCount(uint32_t n) override;
    void setResonator(uint32_t i, float c0, float b, float c) override;
    bool process(const float* input, float* output, uint32_t frames) override;
    void clearState() override;

    int lanes() const { return lanes_; }
    uint32_t resonatorCount = 0;
    uint32_t groupCount = 0;
    SimdVector coeffs; // 12 floats per group
    SimdVector state; // 8 floats per group
    uint32_t blockCounter = 0;
    bool useAvx = false;

private:
    void processScalar(const float* input, float* output, uint32_t frames);
    void processFour(const float* input, float* output, uint32_t frames);

    int lanes_ = 4;
    SimdVector accumulators_; // one vector of lanes per frame
};

// The eight-lane pass (compiled for AVX): groups eight at a time, the last four
// alone when the count is not a multiple of eight.
void harpBankProcessEight(const float* coeffs, float* state, uint32_t groupCount, const float* input, float* output,
    uint32_t frames, float* accumulators);

// Four entries of one key's group of the string set (Harp), one lane each: the
// input's gain times c0, the recursion's coefficients -a1 and -a2 and the two
// newest outputs; the group's sum per frame is subtracted from `output`.
struct alignas(32) KeyLanes {
    float g[4], c1[4], c2[4], s0[4], s1[4];
    const float* input = nullptr; // null: no input this block
    float* output = nullptr;
};

// Runs `count` groups over `frames` (a multiple of 4), two to an eight-lane
// register and up to eight at once, so that one group's recursion fills the
// wait for another's. Per frame the groups' sums leave their outputs in list
// order, and each lane computes as the four-lane kernel does, so the samples are
// the same bit for bit.
// Compiled for AVX: call only where it is usable.
void harpKeyGroupsEight(KeyLanes* groups, uint32_t count, uint32_t frames);

} // namespace kelm
