// Block kernels behind SimdVector and the convolution blocks.
//
// Every kernel works on whole 16-byte blocks of four floats (a count of blocks is
// passed, not of floats). Pointers need only 16-byte alignment: a channel of a
// multichannel block starts on any 16-byte boundary, so the AVX kernels use
// unaligned loads, which cost nothing extra on aligned data.
//
// Three implementations exist: plain scalar code, SSE and AVX. The engine uses
// AVX when its processor detection allows it (the AVX bit of the feature word,
// which KELM_AVX can switch off), SSE otherwise; the scalar one is kept as the
// reference for tests and benchmarks. All three give
// the same results within float rounding.
#pragma once

#include <cstddef>

namespace kelm {

enum class SimdLevel { Scalar = 0,
    Sse = 1,
    Avx = 2 };

struct SimdKernels {
    // d += s
    void (*add)(float* d, const float* s, size_t blocks);
    // d += s * gain
    void (*addScaled)(float* d, const float* s, float gain, size_t blocks);
    // d = s * gain
    void (*setScaled)(float* d, const float* s, float gain, size_t blocks);
    // d *= gain
    void (*scale)(float* d, float gain, size_t blocks);
    // Sum of squares; four lane sums combined as (l0 + l2) + (l1 + l3).
    float (*energy)(const float* p, size_t blocks);
    // Largest magnitude, starting from 0.
    float (*peak)(const float* p, size_t blocks);
    // Largest magnitude of a - b, starting from 0.
    float (*maxAbsDifference)(const float* a, const float* b, size_t blocks);
    // x is kept when x > 1e-20 or x <= -1e-20, else (NaN too) becomes 0.
    void (*flushDenormals)(float* p, size_t blocks);
    // Split-complex multiply-accumulate over n bins (n a multiple of 4):
    // real parts at [0, n), imaginary parts at [n, 2n) of each operand;
    // w += a * b * gain.
    void (*complexMac)(float* w, const float* a, const float* b, float gain, size_t n);
};

// The kernels of one implementation. Asking for AVX on a processor without it
// gives the SSE kernels.
const SimdKernels& simdKernels(SimdLevel level);

// The implementation the engine runs with now (from the engine's feature word).
SimdLevel activeSimdLevel();
// The kernels of activeSimdLevel(), in one call: the per-block paths ask often.
const SimdKernels& simdKernels();

// True when the processor can run AVX code at all (whatever the engine decided):
// the guard before calling any AVX kernel directly.
bool simdAvxEnabled();
// True when it can also run AVX2 with fused multiply-add (files named *_avx2.cpp).
bool simdFmaEnabled();
// True when it can also run AVX-512F code (files named *_avx512.cpp), the whole
// ZMM state saved by the operating system.
bool simdAvx512Enabled();

// AVX kernels (separate translation unit, compiled for AVX).
const SimdKernels& simdKernelsAvx();

} // namespace kelm
