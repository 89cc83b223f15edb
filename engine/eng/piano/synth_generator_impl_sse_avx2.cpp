// The free resonator-bank kernel with the mode sums on the multiply units
// (compiled with -mavx2 -mfma, and no contraction of products into sums). Each
// mode's ring is summed as fma(p, 1, acc): p * 1 is exact, so the one rounding
// of the fused form is that of acc + p, and the samples are those of the AVX
// kernel bit for bit. Processors with separate add and multiply pipes (two
// each) then run the four additions and two products of a mode-sample three on
// each kind instead of four on the adders.
#include <immintrin.h>

#include "eng/piano/synth_generator_impl_sse.h"
#include "eng/piano/synth_generator_lanes8.h"

namespace kelm::detail {

namespace {

struct FusedSum {
    static __m256 add(__m256 acc, __m256 p) { return _mm256_fmadd_ps(p, _mm256_set1_ps(1.0f), acc); }
};

} // namespace

void sgenFreeFma(float* state, const float* coeffs, uint32_t groups, float* output, uint32_t frames)
{
    freeKernel<FusedSum>(state, coeffs, groups, output, frames);
}

} // namespace kelm::detail
