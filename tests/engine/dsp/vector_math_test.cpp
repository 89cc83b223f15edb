/*
 * Compares the vectorised exp, sine and cosine with double-precision libm and with the scalar
 * path, on the instruction levels this machine can run. paths() supplies the levels and ramp()
 * evenly spaced inputs; the tests hand both to the array functions, which fill buffers as long as
 * the input. The four- and eight-lane kernels are also called directly, for exact results at zero
 * and for input outside the usable range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/vector_math.h"

using namespace kelm;

namespace {

std::vector<SimdLevel> paths()
{
    std::vector<SimdLevel> p{SimdLevel::Scalar, SimdLevel::Sse};
    if (simdAvxEnabled()) p.push_back(SimdLevel::Avx);
    return p;
}

std::vector<float> ramp(float lo, float hi, size_t n)
{
    std::vector<float> v(n);
    // n must be at least 2, since n - 1 is the divisor; ramp(-100, 100, 2001) steps by 200 / 2000
    // = 0.1.
    for (size_t i = 0; i < n; ++i) v[i] = lo + (hi - lo) * float(i) / float(n - 1);
    return v;
}

} // namespace

TEST(VectorMath, ExpMatchesLibmOnEveryPath)
{
    const std::vector<float> x = ramp(-87.0f, 88.0f, 1003); // odd length exercises the tails
    for (SimdLevel p : paths()) {
        std::vector<float> y(x.size());
        vecExp(y.data(), x.data(), x.size(), p);
        for (size_t i = 0; i < x.size(); ++i) {
            const double want = std::exp(double(x[i]));
            // The bound is relative because the results run from about 1.6e-38 to 1.7e38; a fixed
            // one would accept nonsense at the low end.
            EXPECT_NEAR(y[i], want, want * 3e-7) << int(p) << " x=" << x[i];
        }
    }
}

TEST(VectorMath, ExpClampsItsInput)
{
    alignas(16) float in[4] = {100.0f, 0.0f, -100.0f, 1.0f}, out[4];
    _mm_store_ps(out, expApprox4(_mm_load_ps(in)));
    // e^88.3762626647949 in single precision
    EXPECT_NEAR(out[0], 2.4061436e38f, 2.4061436e38f * 1e-6f);
    EXPECT_EQ(out[1], 1.0f);
    EXPECT_NEAR(out[2], 0.0f, 1e-38f); // underflows to (almost) nothing
    EXPECT_NEAR(out[3], 2.7182817f, 1e-6);
    const Float8 e = expApprox8({_mm_set1_ps(0.0f), _mm_set1_ps(2.0f)});
    EXPECT_EQ(_mm_cvtss_f32(e.lo), 1.0f);
    EXPECT_NEAR(_mm_cvtss_f32(e.hi), 7.3890561f, 1e-5);
}

TEST(VectorMath, SinCosMatchLibmOnEveryPath)
{
    const std::vector<float> x = ramp(-100.0f, 100.0f, 2001);
    for (SimdLevel p : paths()) {
        std::vector<float> s(x.size()), c(x.size()), c2(x.size());
        vecSinCos(s.data(), c.data(), x.data(), x.size(), p);
        vecCos(c2.data(), x.data(), x.size(), p);
        for (size_t i = 0; i < x.size(); ++i) {
            EXPECT_NEAR(s[i], std::sin(double(x[i])), 2e-6) << int(p) << " x=" << x[i];
            EXPECT_NEAR(c[i], std::cos(double(x[i])), 2e-6) << int(p) << " x=" << x[i];
            // The cosine-only function has to give exactly the values of the combined one on the
            // same path.
            EXPECT_EQ(c2[i], c[i]);
        }
    }
    __m128 s, c;
    sinCosApprox4(_mm_setr_ps(0.0f, 1.5707964f, -0.5f, 3.1415927f), s, c);
    alignas(16) float sv[4], cv[4];
    _mm_store_ps(sv, s);
    _mm_store_ps(cv, c);
    EXPECT_EQ(sv[0], 0.0f);
    EXPECT_EQ(cv[0], 1.0f);
    EXPECT_NEAR(sv[1], 1.0f, 1e-7);
    EXPECT_NEAR(sv[2], std::sin(-0.5), 1e-7);
    EXPECT_NEAR(cv[3], -1.0f, 1e-7);
    alignas(16) float co[4];
    _mm_store_ps(co, cosApprox4(_mm_set1_ps(2.0f)));
    EXPECT_NEAR(co[0], std::cos(2.0), 1e-7);
}

TEST(VectorMath, PathsAgree)
{
    const std::vector<float> x = ramp(-30.0f, 30.0f, 517);
    std::vector<float> ref(x.size()), refS(x.size()), refC(x.size());
    vecExp(ref.data(), x.data(), x.size(), SimdLevel::Scalar);
    vecSinCos(refS.data(), refC.data(), x.data(), x.size(), SimdLevel::Scalar);
    for (SimdLevel p : paths()) {
        std::vector<float> y(x.size()), s(x.size()), c(x.size());
        vecExp(y.data(), x.data(), x.size(), p);
        vecSinCos(s.data(), c.data(), x.data(), x.size(), p);
        for (size_t i = 0; i < x.size(); ++i) {
            // A relative 1e-7 is less than two steps of the last float digit, so two paths may
            // differ by one rounding at most.
            EXPECT_NEAR(y[i], ref[i], std::fabs(ref[i]) * 1e-7) << int(p);
            EXPECT_NEAR(s[i], refS[i], 1e-7) << int(p);
            EXPECT_NEAR(c[i], refC[i], 1e-7) << int(p);
        }
    }
}
