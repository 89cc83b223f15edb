/*
 * Checks the aligned float vector and the SIMD routines beneath it. Sums and peaks over any count
 * and alignment must equal plain loops bit for bit, while the block kernels are held to a
 * double-precision reference at the scalar, SSE and AVX levels. The vector tests follow storage
 * through growing, shrinking, borrowing, arena allocation, moving, swapping and release, and check
 * which of these zero the padding up to the next block of four floats. Forbidden calls go through
 * EXPECT_REFUSED, in places followed by a check that the vector is unchanged.
 */
#include "bas/cpu.h"
#include "bas/env.h"
#include "dsp/simd_kernels.h"
#include "dsp/simd_vector.h"

#include "dsp_test_support.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace kelm {
namespace {

// Gives the float's bit pattern, because == calls 0 and -0 equal and a NaN unequal to itself.
// Going through memcpy avoids the undefined behaviour of reading a float through an integer
// pointer.
uint32_t bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// One word for each float of a block, as found in grown storage before it is written. Some are
// NaNs, so tests compare them through bits.
const uint32_t kPoison[4] = {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x7FC00001u};

// The sums over any count at any alignment round every element exactly as the
// plain loops do, under each vector level the machine offers.
TEST(SimdVector, FloatSumsEqualThePlainLoopsAtAnyAlignmentAndCount)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    alignas(32) float a[80], b[80], base[80];
    // The largest offset and count reach index 70, so the last elements of each array stay outside
    // every sum and reveal writes past the end.
    for (int i = 0; i < 80; ++i) a[i] = value(random), b[i] = value(random), base[i] = value(random);
    const float gain = 0.7071f;
    for (const char* avx : {"0", "1"}) {
        ScopedEnv env("KELM_AVX", avx);
        // The variable takes effect through detection, so detectCpu has to run after each change
        // of it.
        detectCpu();
        // An offset of one float breaks 16-byte alignment; four floats keep it but break 32-byte
        // alignment.
        for (size_t offset : {0u, 1u, 4u}) {
            // The counts cover nothing, less than a block, whole blocks and blocks with a tail,
            // such as 67 = 64 + 3.
            for (size_t n : {0u, 1u, 3u, 4u, 5u, 8u, 64u, 67u}) {
                alignas(32) float d[3][80], expected[3][80];
                for (int k = 0; k < 3; ++k) {
                    std::memcpy(d[k], base, sizeof base);
                    std::memcpy(expected[k], base, sizeof base);
                }
                float* t = d[0] + offset;
                simdAddFloats(t, a + offset, n);
                simdAddScaledFloats(d[1] + offset, a + offset, gain, n);
                // The second source is passed without the offset, so the two sources can differ in
                // alignment within one call.
                simdAddSumFloats(d[2] + offset, a + offset, b, n);
                for (size_t i = 0; i < n; ++i) {
                    expected[0][offset + i] += a[offset + i];
                    expected[1][offset + i] += a[offset + i] * gain;
                    expected[2][offset + i] += a[offset + i] + b[i];
                }
                // All 80 elements are compared, not just the n summed ones, so a stray write
                // before the offset or after the count fails as well.
                for (int k = 0; k < 3; ++k)
                    for (int i = 0; i < 80; ++i)
                        ASSERT_EQ(bits(d[k][i]), bits(expected[k][i]))
                            << "sum " << k << ", AVX " << avx << ", offset " << offset << ", count " << n << ", at " << i;
            }
        }
    }
    // Detection runs once more without the override; otherwise the last pass's setting would stay
    // in force for later tests.
    ScopedEnv unset("KELM_AVX", nullptr);
    detectCpu();
}

// The peak of any count at any alignment is the plain loop's: the largest
// magnitude, or infinity once a sample is not a number, wherever it lies.
TEST(SimdVector, PeakOrInfinityEqualsThePlainLoop)
{
    auto plain = [](const float* s, size_t n) {
        float peak = 0.0f;
        for (size_t i = 0; i < n; ++i) {
            const float a = std::fabs(s[i]);
            // The negated comparison is also true for NaN, which a > peak would miss. Once the
            // peak is infinity, later finite samples cannot lower it.
            if (!(a <= peak)) peak = std::isnan(a) ? std::numeric_limits<float>::infinity() : a;
        }
        return peak;
    };
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Special {
        int at; // -1: none
        float v;
    } specials[] = {{-1, 0.0f}, {0, nan}, {5, -nan}, {66, nan}, {2, -inf}, {64, -3.0f}, {7, -0.0f}};
    for (size_t offset : {0u, 1u, 3u}) {
        for (size_t n : {0u, 1u, 3u, 4u, 7u, 8u, 64u, 67u}) {
            for (const Special& sp : specials) {
                alignas(16) float x[80];
                for (float& v : x) v = value(random);
                // A special beyond the count is left out. Position 66 is used only with 67
                // samples, where it is the last one of the tail.
                if (sp.at >= 0 && size_t(sp.at) < n) x[offset + sp.at] = sp.v;
                // -0.0f equals 0.0f here, so the position tells the negative-zero case from the
                // entry without a special. The peak must then be +0, which the bit comparison
                // checks.
                if (sp.v == 0.0f && sp.at >= 0)
                    for (float& v : x) v = -0.0f; // a silent block of negative zeros
                const float got = simdPeakOrInfinity(x + offset, n), want = plain(x + offset, n);
                ASSERT_EQ(bits(got), bits(want)) << "offset " << offset << ", count " << n << ", special at " << sp.at;
            }
        }
    }
}

TEST(SimdVector, SizedVectorIsZeroedAndPadded)
{
    SimdVector v(5);
    EXPECT_EQ(v.size, 5u);
    // vectors and capacity count blocks of four floats, not floats: 5 elements need 2 blocks.
    EXPECT_EQ(v.vectors, 2u);
    EXPECT_EQ(v.capacity, 2u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(v[i], 0.0f) << i;
    const size_t alignment = avxEnabled() ? 32 : 16;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data) % alignment, 0u);
}

TEST(SimdVector, GrowingPoisonsNewStorageAndZeroesPadding)
{
    SimdVector v(8);
    v.fill(3);
    // Nine elements need a third block, so the storage is replaced. The old values of 3 are not
    // carried over: all nine elements read as poison.
    v.resize(9);
    EXPECT_EQ(v.capacity, 3u);
    EXPECT_EQ(v.vectors, 3u);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(bits(v[i]), kPoison[i % 4]) << i;
    for (int i = 9; i < 12; ++i) EXPECT_EQ(v[i], 0.0f) << i;

    // Shrinking keeps the storage and zeroes the new padding.
    v.fill(1);
    float* before = v.data;
    // Six elements need only two of the three blocks. The fill before had set the padding to 1, so
    // the zeros at 6 and 7 come from this resize.
    v.resize(6);
    EXPECT_EQ(v.data, before);
    EXPECT_EQ(v.capacity, 3u);
    EXPECT_EQ(v.vectors, 2u);
    EXPECT_EQ(v[5], 1.0f);
    EXPECT_EQ(v[6], 0.0f);
    EXPECT_EQ(v[7], 0.0f);
    EXPECT_TRUE(v.isPaddingZero());
}

TEST(SimdVector, CopiesAreOwnedWithZeroPadding)
{
    // The 9s lie behind the five borrowed elements; a copy has to put zeros there instead of
    // taking them along.
    alignas(16) float raw[8] = {1, 2, 3, 4, 5, 9, 9, 9};
    SimdVector view;
    view.borrow(5, raw);
    SimdVector copy(view);
    EXPECT_TRUE(copy.flags & SimdVector::Owned);
    EXPECT_FALSE(copy.flags & SimdVector::Borrowed);
    EXPECT_NE(copy.data, raw);
    EXPECT_EQ(copy[4], 5.0f);
    EXPECT_TRUE(copy.isPaddingZero());

    // The move hands over the storage and leaves the source empty with a null pointer, so the
    // block has a single owner.
    SimdVector moved(std::move(copy));
    EXPECT_EQ(moved[4], 5.0f);
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(copy.size, 0u);

    // Only three floats exist, without a full block or a promised alignment, so the constructor
    // may not read a whole block from the range.
    const float range[3] = {7, 8, 9};
    SimdVector fromRange(range, 3);
    EXPECT_EQ(fromRange.size, 3u);
    EXPECT_EQ(fromRange[2], 9.0f);
    EXPECT_TRUE(fromRange.isPaddingZero());
}

TEST(SimdVector, ViewsGrowOnlyWithinCapacity)
{
    alignas(16) float raw[8] = {};
    SimdVector view;
    view.borrow(5, raw);
    EXPECT_TRUE(view.flags & SimdVector::Borrowed);
    view.resize(8); // within the two blocks
    EXPECT_EQ(view.size, 8u);
    // Nine elements need a third block, and a view cannot replace memory it does not own.
    EXPECT_REFUSED(view.resize(9), "dsp/simd_vector");
    EXPECT_EQ(view.size, 8u); // refused: unchanged
    EXPECT_EQ(view.data, raw);
}

TEST(SimdVector, MisuseIsAnInternalError)
{
    alignas(16) float raw[12] = {};
    SimdVector v;
    EXPECT_REFUSED(v.borrow(4, raw + 2), "dsp/simd_vector"); // 8 mod 16

    SimdVector owned(4), view;
    view.borrow(4, raw);
    // An owning vector and a view may not trade storage; both sides of a swap have to be of the
    // same kind.
    EXPECT_REFUSED(owned.swap(view), "dsp/simd_vector");
    EXPECT_EQ(view.data, raw);

    SimdVector a(4), b(5);
    EXPECT_TRUE(a.differs(b)); // sizes differ: no error
    EXPECT_REFUSED(a.maxAbsDifference(b), "dsp/simd_vector");
    a.fill(1);
    EXPECT_REFUSED(a.add(b), "dsp/simd_vector");
    EXPECT_EQ(a[0], 1.0f);
    // Four elements gave one block of capacity, so a fifth does not fit without new storage.
    EXPECT_REFUSED(a.setSizeWithinCapacity(5), "dsp/simd_vector");
    EXPECT_REFUSED(a.reallocate(0x7FFFFFFF), "dsp/simd_vector");
}

TEST(SimdVector, ArenaStorage)
{
    Arena arena(4096);
    SimdVector a(5, arena);
    // Arena storage is checked for 32 bytes whatever level is enabled, unlike the vector's own
    // allocation above.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data) % 32, 0u);
    // The arena keeps the memory, so the vector is flagged as a view and obeys a view's limits: 5
    // elements hold two blocks, enough for 8 but not 9.
    EXPECT_EQ(a.flags, uint32_t(SimdVector::Borrowed));
    EXPECT_TRUE(a.isZero());
    EXPECT_REFUSED(a.resize(9), "dsp/simd_vector"); // never grows
    a.resize(8); // within capacity
    EXPECT_EQ(a.size, 8u);

    const float values[6] = {1, 2, 3, 4, 5, 6};
    SimdVector source(values, 6), b;
    // The empty vector takes its storage from the arena here. The result may not grow past its two
    // blocks either, as the resize to 12 below shows.
    b.assign(source, arena);
    EXPECT_EQ(b.flags, 0u); // arena storage: neither owned nor borrowed
    EXPECT_EQ(b[5], 6.0f);
    EXPECT_TRUE(b.isPaddingZero());
    EXPECT_GE(reinterpret_cast<uint8_t*>(b.data), arena.begin());
    EXPECT_REFUSED(b.resize(12), "dsp/simd_vector");
    EXPECT_REFUSED(a.allocateFromArena(4, arena), "dsp/simd_vector"); // a view
    SimdVector owned(4);
    EXPECT_REFUSED(owned.allocateFromArena(4, arena), "dsp/simd_vector"); // holds storage
}

TEST(SimdVector, SwapExchangesStorageOfSameKind)
{
    // Both vectors own their storage, which makes the swap legal even though the sizes differ.
    SimdVector a(4), b(9);
    a.fill(1);
    b.fill(2);
    a.swap(b);
    EXPECT_EQ(a.size, 9u);
    EXPECT_EQ(a[8], 2.0f);
    EXPECT_EQ(b.size, 4u);
    EXPECT_EQ(b[0], 1.0f);
}

TEST(SimdVector, ReleasedVectorIsEmptyAndCanGrowAgain)
{
    SimdVector v(16);
    v.release();
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(v.size, 0u);
    v.resize(6);
    ASSERT_NE(v.data, nullptr);
    // Growing leaves poison in the elements, so they have to be written before the peak means
    // anything.
    v.fill(2);
    EXPECT_EQ(v.peak(), 2.0f);
}

TEST(SimdVector, Measures)
{
    struct Case {
        std::vector<float> values;
        float smallest, largest, peak;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5}, 1, 5, 5}, // zero padding takes no part in minMax
        {{7, 1, 2, 3}, 1, 7, 7},
        {{-3, 2}, -3, 2, 3},
        {{}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SimdVector v(c.values.data(), c.values.size());
        // Values that no case yields show that minMax writes both results, even for the empty
        // vector, which gives 0 and 0.
        float lo = -99, hi = -99;
        v.minMax(lo, hi);
        EXPECT_EQ(lo, c.smallest);
        EXPECT_EQ(hi, c.largest);
        EXPECT_EQ(v.peak(), c.peak);
        // The bound is inclusive, so a vector passes against its own peak.
        EXPECT_TRUE(v.allBelow(c.peak));
    }

    const float e[5] = {1, 2, 3, 4, 5};
    SimdVector v(e, 5);
    // 1 + 4 + 9 + 16 + 25 = 55.
    EXPECT_EQ(v.energy(), 55.0f);
    EXPECT_FALSE(v.isZero());
    EXPECT_FALSE(v.allBelow(4.5f));
    SimdVector z(7);
    EXPECT_TRUE(z.isZero());
}

TEST(SimdVector, FlushDenormalsKeepsOnlyValuesOutsideTheBand)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The band is open below and closed above: 1e-20 becomes 0, while -1e-20 is kept. NaN is
    // flushed as well, and the small negative value becomes +0, since the results are compared as
    // bits.
    const float in[8] = {1e-20f, -1e-20f, 2e-20f, nan, 1e-30f, -2e-20f, 0.5f, -1e-25f};
    const float out[8] = {0, -1e-20f, 2e-20f, 0, 0, -2e-20f, 0.5f, 0};
    for (SimdLevel level : {SimdLevel::Scalar, SimdLevel::Sse, SimdLevel::Avx}) {
        SimdVector v(in, 8);
        simdKernels(level).flushDenormals(v.data, v.vectors);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(bits(v[i]), bits(out[i])) << int(level) << " " << i;
    }
}

TEST(SimdVector, FillCoversPadding)
{
    // Filling writes whole blocks, so elements 5 to 7 become 1 too and the padding is no longer
    // zero.
    SimdVector v(5);
    v.fill(1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(v[i], 1.0f);
    EXPECT_FALSE(v.isPaddingZero());
}

TEST(SimdVector, ArithmeticRunsOverWholeBlocks)
{
    const float a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {10, 20, 30, 40, 50, 60};
    SimdVector x(a, 6), y(b, 6);
    // The last element goes 6 + 60 = 66, then 66 - 60 = 6. Element 1 is then set to 20 * 0.5 = 10
    // and doubled to 20, which makes x equal to y again.
    x.add(y);
    EXPECT_EQ(x[5], 66.0f);
    x.addScaled(y, -1);
    EXPECT_EQ(x[5], 6.0f);
    x.setScaled(y, 0.5f);
    EXPECT_EQ(x[1], 10.0f);
    x.scale(2);
    EXPECT_EQ(x[1], 20.0f);
    // Whole-block arithmetic keeps the padding at zero here because both operands had zero
    // padding.
    EXPECT_TRUE(x.isPaddingZero());
    EXPECT_EQ(x.maxAbsDifference(y), 0.0f);
    EXPECT_FALSE(x.differs(y));
}

// Every implementation of every kernel against a double-precision reference, on
// pointers that are 16- but not 32-byte aligned and on odd block counts.
TEST(SimdKernels, AllImplementationsAgreeWithReference)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1, 1);
    for (size_t blocks : {1u, 2u, 3u, 5u, 8u, 37u}) {
        const size_t n = 4 * blocks;
        // The extra four floats make room for moving the start by one block.
        SimdVector sa(n + 4), sb(n + 4), sw(n + 4);
        float* a = sa.data + 4; // 16 mod 32
        float* b = sb.data + 4;
        for (size_t i = 0; i < n; ++i) a[i] = dist(rng), b[i] = dist(rng);
        double energy = 0, peak = 0, diff = 0;
        for (size_t i = 0; i < n; ++i) {
            energy += double(a[i]) * a[i];
            peak = std::max(peak, std::fabs(double(a[i])));
            diff = std::max(diff, std::fabs(double(a[i]) - b[i]));
        }
        for (SimdLevel level : {SimdLevel::Scalar, SimdLevel::Sse, SimdLevel::Avx}) {
            const SimdKernels& k = simdKernels(level);
            SCOPED_TRACE(testing::Message() << "level " << int(level) << " blocks " << blocks);
            // The levels may add the squares in a different order and round differently, so energy
            // gets a relative tolerance. The peak only selects a sample and has to match exactly.
            EXPECT_NEAR(k.energy(a, blocks), energy, 1e-5 * energy);
            EXPECT_EQ(k.peak(a, blocks), float(peak));
            EXPECT_NEAR(k.maxAbsDifference(a, b, blocks), diff, 1e-6);

            float* w = sw.data + 4;
            std::memcpy(w, a, n * 4);
            k.add(w, b, blocks);
            k.addScaled(w, b, 0.5f, blocks);
            k.scale(w, 2, blocks);
            // The three calls chain: a + b, then + 0.5 b, then doubled, which gives 2 * (a + 1.5
            // b).
            for (size_t i = 0; i < n; ++i) ASSERT_NEAR(w[i], 2 * (a[i] + 1.5 * b[i]), 1e-5) << i;
            k.setScaled(w, a, -3, blocks);
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(w[i], -3 * a[i]) << i;

            // Split complex: n/2 bins, real parts first.
            const size_t bins = n / 2;
            // Only bin counts that are a multiple of four are tried: 2 blocks give 4 bins and 8
            // give 16, while the odd block counts are skipped.
            if (bins % 4 == 0) {
                // complexMac adds to its target, so the target has to start from zero.
                std::memset(w, 0, n * 4);
                k.complexMac(w, a, b, 0.25f, bins);
                for (size_t j = 0; j < bins; ++j) {
                    const double re = double(a[j]) * b[j] - double(a[bins + j]) * b[bins + j];
                    const double im = double(a[j]) * b[bins + j] + double(a[bins + j]) * b[j];
                    ASSERT_NEAR(w[j], 0.25 * re, 1e-6);
                    ASSERT_NEAR(w[bins + j], 0.25 * im, 1e-6);
                }
            }
        }
    }
}

TEST(SimdKernels, BlockHelpers)
{
    SimdVector v(8);
    // The count is in blocks: 2 covers all eight floats.
    simdPoison(v.data, 2);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bits(v[i]), kPoison[i % 4]);
    SimdVector w(8);
    w.fill(2);
    // The copy has to replace all the poison first, since adding to an infinity or a NaN could
    // never give 2 + 2 = 4.
    simdCopy(v.data, w.data, 2);
    simdAdd(v.data, w.data, 2);
    EXPECT_EQ(v[7], 4.0f);
    simdZero(v.data, 2);
    EXPECT_TRUE(v.isZero());
}

} // namespace
} // namespace kelm
