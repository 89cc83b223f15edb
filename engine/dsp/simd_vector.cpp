/*
 * Manages float storage in whole blocks of four and passes the arithmetic on it to the kernels
 * chosen by simdKernels(). The flags decide what may happen to the storage: only a vector marked
 * Owned frees its memory or grows, while views and arena storage just forget their pointer. The
 * block count follows from the size, so vectors of equal size can be run through a kernel
 * together. Kernels also process the padding after the last element, which is why resizing and
 * copying zero it. The free functions on float counts serve buffers that may be misaligned or end
 * in a partial block.
 */
#include "dsp/simd_vector.h"

#include "bas/cpu.h"
#include "bas/env.h"
#include "bas/error.h"
#include "dsp/simd_kernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace kelm {

namespace {

// Rounds up to whole blocks: 5 floats give (5 + 3) / 4 = 2 blocks, 0 floats give none.
size_t blocksFor(size_t n) { return (n + 3) / 4; }

bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }

// Null (after the fatal report) when the allocation fails.
float* allocateBlocks(size_t blocks)
{
    // The kernels need only 16 bytes; 32 keeps 256-bit loads from straddling cache lines when AVX
    // is on.
    void* p = alignedMalloc(blocks * 16, avxEnabled() ? 32 : 16);
    if (!p) fatalError("badl", "bad_alloc");
    return static_cast<float*>(p);
}

} // namespace

void simdZero(float* p, size_t blocks)
{
    // The test matters for empty vectors: memset must not be given a null pointer, even for zero
    // bytes.
    if (blocks) std::memset(p, 0, blocks * 16);
}

void simdCopy(float* destination, const float* source, size_t blocks)
{
    // memmove rather than memcpy, so source and destination may overlap.
    if (blocks && destination != source) std::memmove(destination, source, blocks * 16);
}

void simdAdd(float* destination, const float* source, size_t blocks)
{
    simdKernels().add(destination, source, blocks);
}

void simdPoison(float* p, size_t blocks)
{
    static const uint32_t pattern[4] = {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x7FC00001u};
    for (size_t b = 0; b < blocks; ++b) std::memcpy(p + 4 * b, pattern, 16);
}

void simdAddFloats(float* d, const float* s, size_t n)
{
    size_t i = 0;
    if (aligned16(d) && aligned16(s)) {
        // Rounds down to whole blocks: for n = 10 the kernel adds 8 floats and the loop below the
        // last 2. If either pointer is misaligned, i stays 0 and that loop does all of them.
        i = n & ~size_t(3);
        simdKernels().add(d, s, i / 4);
    }
    for (; i < n; ++i) d[i] += s[i];
}

void simdAddScaledFloats(float* d, const float* s, float gain, size_t n)
{
    size_t i = 0;
    if (aligned16(d) && aligned16(s)) {
        i = n & ~size_t(3);
        simdKernels().addScaled(d, s, gain, i / 4);
    }
    for (; i < n; ++i) d[i] += s[i] * gain;
}

void simdAddSumFloats(float* d, const float* a, const float* b, size_t n)
{
    size_t i = 0;
    // a + b is formed first and then added to d, in the order of the plain loop below; (d + a) + b
    // could round differently.
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(d + i, _mm_add_ps(_mm_loadu_ps(d + i), _mm_add_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i))));
    for (; i < n; ++i) d[i] += a[i] + b[i];
}

float simdPeakOrInfinity(const float* s, size_t n)
{
    // Four at a time: the largest of the magnitudes is the same in any order, and
    // a sample that is not a number is seen apart from it.
    size_t i = 0;
    __m128 most = _mm_setzero_ps(), unordered = _mm_setzero_ps();
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    for (; i + 4 <= n; i += 4) {
        const __m128 a = _mm_and_ps(_mm_loadu_ps(s + i), magnitude);
        // Only NaN compares unordered with itself. It has to be remembered separately because
        // _mm_max_ps returns its second operand when either is NaN, so a later ordinary block
        // would wipe the NaN out of most.
        unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(a, a));
        most = _mm_max_ps(most, a);
    }
    if (_mm_movemask_ps(unordered) != 0) return std::numeric_limits<float>::infinity();
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, most);
    float peak = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; i < n; ++i) {
        const float a = std::fabs(s[i]);
        // The negated comparison is true for a larger value and for NaN alike. Once peak is
        // infinity no ordinary sample can lower it.
        if (!(a <= peak)) peak = std::isnan(a) ? std::numeric_limits<float>::infinity() : a;
    }
    return peak;
}

SimdVector::SimdVector(size_t n)
{
    reallocate(n);
    // Null after a failed allocation and also for n = 0; in both cases the counts keep their
    // default of zero.
    if (!data) return;
    size = n;
    vectors = capacity = blocksFor(n);
    simdZero(data, vectors);
}

SimdVector::SimdVector(size_t n, Arena& arena) : flags(Borrowed)
{
    const size_t blocks = blocksFor(n);
    float* p = static_cast<float*>(arena.allocBytes(blocks * 16, 32));
    if (!p || !KELM_CHECK(aligned16(p))) return;
    data = p;
    size = n;
    vectors = capacity = blocks;
    simdZero(data, vectors);
}

// Starts as an empty owned vector, so the copy has its own storage even when the source is a view.
SimdVector::SimdVector(const SimdVector& other) { assign(other); }

SimdVector::SimdVector(const float* first, size_t count)
{
    resize(count);
    // Copies count floats, not whole blocks, because the source need not extend to a block
    // boundary; resize has already zeroed the padding.
    if (size == count && count) std::memcpy(data, first, count * sizeof(float));
}

void SimdVector::release()
{
    if ((flags & Owned) && data) alignedFree(data);
    data = nullptr;
    // A released vector is empty: keeping the old counts over a null pointer
    // would let a later resize or kernel write through it.
    size = vectors = capacity = 0;
}

// Replaces the storage without keeping its contents. The old block is poisoned before it is freed
// and the new one after it is allocated, so a read of stale or unset data shows up as infinities
// and NaNs. The counts are left alone: the caller sets them, and capacity must still describe the
// old block on entry.
void SimdVector::reallocate(size_t n)
{
    if (!KELM_CHECK(flags & Owned) || !KELM_CHECK(n < 0x7FFFFFFF)) return;
    if (data) {
        simdPoison(data, capacity);
        alignedFree(data);
        data = nullptr;
    }
    if (n == 0) return;
    const size_t blocks = blocksFor(n);
    data = allocateBlocks(blocks);
    if (data) simdPoison(data, blocks);
}

void SimdVector::resize(size_t n)
{
    // Storage is replaced only when n exceeds the capacity, and then the old elements are lost;
    // otherwise they stay. With a capacity of 2 blocks, resize(7) allocates nothing, sets vectors
    // to 2 and zeroes the eighth float.
    if (4 * capacity < n) {
        if (!KELM_CHECK((flags & Owned) && !(flags & Borrowed)) || !KELM_CHECK(n < 0x7FFFFFFF)) return;
        reallocate(n);
        if (!data) {
            // The old block is already freed here, so the vector has to become empty rather than
            // keep its former counts.
            size = vectors = capacity = 0;
            return;
        }
        capacity = blocksFor(n);
    }
    size = n;
    vectors = blocksFor(n);
    zeroPadding();
}

void SimdVector::setSizeWithinCapacity(size_t n)
{
    // Unlike resize this never allocates and leaves the padding as it is, so kernels may meet old
    // values behind the new end.
    if (!KELM_CHECK(n <= 4 * capacity)) return;
    size = n;
    vectors = blocksFor(n);
}

void SimdVector::allocateFromArena(size_t n, Arena& arena)
{
    if (!KELM_CHECK(!(flags & Borrowed)) || !KELM_CHECK(!((flags & Owned) && data))) return;
    const size_t blocks = blocksFor(n);
    float* p = static_cast<float*>(arena.allocBytes(blocks * 16, 32));
    if (!p) return;
    // Neither flag is set afterwards: release will not free the memory, resize will not grow it,
    // and a later call may take fresh arena storage. Elements are left unset, only the padding is
    // zeroed.
    flags &= ~uint32_t(Owned);
    data = p;
    size = n;
    vectors = capacity = blocks;
    zeroPadding();
}

// The memory must cover whole blocks, 8 floats for n = 5, since kernels also write the padding.
// The previous pointer is dropped without being freed; borrowReplacing is the form for a vector
// that owns storage.
void SimdVector::borrow(size_t n, float* pointer)
{
    if (!KELM_CHECK(aligned16(pointer))) return;
    data = pointer;
    size = n;
    vectors = capacity = blocksFor(n);
    flags = (flags | Borrowed) & ~uint32_t(Owned);
}

void SimdVector::borrowReplacing(size_t n, float* pointer)
{
    // Checked before the release, so a misaligned pointer is refused while the old storage is
    // still in place.
    if (!KELM_CHECK(aligned16(pointer))) return;
    if (flags & Owned) release();
    borrow(n, pointer);
}

void SimdVector::assign(const SimdVector& other)
{
    if (this == &other) return;
    resize(other.size);
    // The sizes still differ when resize was refused or its allocation failed; copying would then
    // overrun this vector.
    if (size != other.size) return;
    simdCopy(data, other.data, vectors);
    // The block copy brings the source's padding along, which need not be zero.
    zeroPadding();
}

void SimdVector::assign(const SimdVector& other, Arena& arena)
{
    allocateFromArena(other.size, arena);
    assign(other);
}

bool SimdVector::swap(SimdVector& other)
{
    const bool a = flags & Owned, b = other.flags & Owned;
    // The flags are not exchanged, so both sides must agree on Owned; otherwise one vector would
    // free memory it does not own and the other would leak.
    if (!KELM_CHECK(a == b) || !KELM_CHECK(!(a && ((flags | other.flags) & Borrowed)))) return false;
    std::swap(data, other.data);
    std::swap(size, other.size);
    std::swap(vectors, other.vectors);
    std::swap(capacity, other.capacity);
    return true;
}

void SimdVector::add(const SimdVector& other)
{
    if (!KELM_CHECK(size == other.size)) return;
    simdAdd(data, other.data, vectors);
}

void SimdVector::addScaled(const SimdVector& other, float gain)
{
    if (!KELM_CHECK(size == other.size)) return;
    simdKernels().addScaled(data, other.data, gain, vectors);
}

void SimdVector::setScaled(const SimdVector& other, float gain)
{
    if (!KELM_CHECK(size == other.size)) return;
    simdKernels().setScaled(data, other.data, gain, vectors);
}

void SimdVector::scale(float gain) { simdKernels().scale(data, gain, vectors); }

void SimdVector::fill(float value)
{
    // Padding is filled too: a vector of 5 elements filled with 1 has an energy of 8.
    for (size_t i = 0, n = 4 * vectors; i < n; ++i) data[i] = value;
}

void SimdVector::flushDenormals() { simdKernels().flushDenormals(data, vectors); }

float SimdVector::energy() const { return vectors ? simdKernels().energy(data, vectors) : 0.0f; }

float SimdVector::peak() const { return vectors ? simdKernels().peak(data, vectors) : 0.0f; }

void SimdVector::minMax(float& smallest, float& largest) const
{
    smallest = largest = 0;
    if (size == 0) return;
    // Seeding with the first element keeps 0 out of the result: {3, 5} gives 3 and 5. Padding is
    // not looked at.
    smallest = largest = data[0];
    for (size_t i = 1; i < size; ++i) {
        if (data[i] < smallest) smallest = data[i];
        if (data[i] > largest) largest = data[i];
    }
}

float SimdVector::maxAbsDifference(const SimdVector& other) const
{
    // Infinity makes a size mismatch fail a comparison against a finite tolerance.
    if (!KELM_CHECK(size == other.size)) return std::numeric_limits<float>::infinity();
    return vectors ? simdKernels().maxAbsDifference(data, other.data, vectors) : 0.0f;
}

bool SimdVector::differs(const SimdVector& other) const
{
    // Testing the sizes first keeps vectors of different length from being reported as misuse.
    return size != other.size || maxAbsDifference(other) > 0;
}

bool SimdVector::allBelow(float level) const
{
    for (size_t i = 0; i < size; ++i)
        if (!(data[i] <= level && -data[i] <= level)) return false;
    return true;
}

bool SimdVector::isPaddingZero() const
{
    for (size_t i = size; i < 4 * vectors; ++i)
        if (data[i] != 0) return false;
    return true;
}

void SimdVector::zeroPadding()
{
    for (size_t i = size; i < 4 * vectors; ++i) data[i] = 0;
}

} // namespace kelm
